# Driver libraries that link against the C library only: the setup program loads them
# by name on servers that need not have the C++ runtime, and a sanitizer build must not
# leave them needing the sanitizer runtime.

# Builds target without the C++ runtime (no exceptions, no RTTI; the code uses no
# standard library) and without the sanitizer options a DVK_SANITIZE build gives every
# target, so that it can go into such a library.
#
# With DVK_HARDENING the stack protector guards every function (-fstack-protector-all):
# the drivers' functions hold no arrays, so -fstack-protector-strong would guard none
# of them. The guard needs only __stack_chk_fail of the C library.
function(dvk_use_c_runtime_only target)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    if(DVK_HARDENING AND NOT DVK_GIVEN_COMPILE_FLAGS MATCHES "-fno-stack-protector")
        target_compile_options(${target} PRIVATE -fstack-protector-all)
    endif()
    dvk_without_sanitizers(${target})
endfunction()

# Takes the sanitizer options a DVK_SANITIZE build gives every target off target: for what
# is loaded into programs that have no sanitizer runtime (a library preloaded into every
# program of a simulated server, say).
function(dvk_without_sanitizers target)
    foreach(property COMPILE_OPTIONS LINK_OPTIONS)
        get_target_property(options ${target} ${property})
        if(options)
            list(FILTER options EXCLUDE REGEX "sanitize")
            set_target_properties(${target} PROPERTIES ${property} "${options}")
        endif()
    endforeach()
endfunction()

# dvk_add_c_driver_library(name SOURCES source... VERSION_SCRIPT file.map)
# A shared library linked by the C compiler driver, undefined symbols refused. CMake
# still appends the C++ compiler's implicit libraries; --as-needed drops them, since
# nothing refers to them. The version script names the exported entry points.
function(dvk_add_c_driver_library name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "VERSION_SCRIPT" "SOURCES")
    if(NOT ARG_SOURCES OR NOT ARG_VERSION_SCRIPT OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "dvk_add_c_driver_library(${name} SOURCES ... VERSION_SCRIPT ...)")
    endif()
    cmake_path(ABSOLUTE_PATH ARG_VERSION_SCRIPT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C LINK_DEPENDS
                                             ${ARG_VERSION_SCRIPT})
    target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,--no-undefined
                        -Wl,--version-script=${ARG_VERSION_SCRIPT})
    dvk_use_c_runtime_only(${name})
endfunction()
