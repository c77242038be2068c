# Warnings, warnings as errors, and the hardening flags every target gets.
#
# -Wall -Wextra always; -Werror only with DVK_WERROR=ON, which make check and CI set for
# the g++ and the clang builds. Anyone else building the tree (a distribution, a newer
# compiler with new warnings) gets the warnings without a broken build.
#
# DVK_HARDENING (on by default) adds what Debian's dpkg-buildflags gives a package with
# hardening=+all: stack protector, _FORTIFY_SOURCE=2 when optimising, stack clash and
# control-flow protection, format-security errors, full RELRO with immediate binding,
# and position-independent programs. The driver libraries get the same: each flag needs
# only the compiler or the C library (__stack_chk_fail, the __*_chk functions). A flag
# that the compiler or linker does not know (another architecture) is left out, and a
# flag the builder already gives in CFLAGS/CXXFLAGS/LDFLAGS (dpkg-buildflags, say) is not
# given a second time, so the distribution's choice stands.
option(DVK_WERROR "Treat compiler warnings as errors (on in make check and CI)" OFF)
option(DVK_HARDENING "Build with the hardening flags of dpkg-buildflags (hardening=+all)" ON)

add_compile_options(-Wall -Wextra)
if(DVK_WERROR)
    add_compile_options(-Werror)
endif()

if(NOT DVK_HARDENING)
    message(STATUS "DVK_HARDENING off: built without the hardening flags")
    return()
endif()

include(CheckCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

string(TOUPPER "${CMAKE_BUILD_TYPE}" DVK_BUILD_TYPE_UPPER)
set(DVK_GIVEN_COMPILE_FLAGS
    "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS_${DVK_BUILD_TYPE_UPPER}} ${CMAKE_CXX_FLAGS_${DVK_BUILD_TYPE_UPPER}}")
set(DVK_GIVEN_LINK_FLAGS
    "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}")

# dvk_harden_compile(FLAG [GIVEN_PATTERN [PROBE_WITH]]): adds FLAG for C and C++ when both
# compilers take it, unless the given flags already match GIVEN_PATTERN (default: FLAG
# itself). PROBE_WITH is given beside FLAG in the probe only: a flag that the compiler
# refuses alone, but not with that one, is still found.
function(dvk_harden_compile flag)
    set(pattern "${flag}")
    if(ARGC GREATER 1)
        set(pattern "${ARGV1}")
    endif()
    set(probe "${flag}")
    if(ARGC GREATER 2)
        set(probe ${ARGV2} ${flag})
    endif()
    if(DVK_GIVEN_COMPILE_FLAGS MATCHES "${pattern}")
        return()
    endif()
    # The cached result is named after the whole probe.
    string(MAKE_C_IDENTIFIER "DVK_HAVE${probe}" var)
    check_compiler_flag(C "${probe}" ${var}_C)
    check_compiler_flag(CXX "${probe}" ${var}_CXX)
    if(${var}_C AND ${var}_CXX)
        add_compile_options(${flag})
    endif()
endfunction()

dvk_harden_compile(-fstack-protector-strong "-f(no-)?stack-protector")
dvk_harden_compile(-fstack-clash-protection)
dvk_harden_compile(-fcf-protection "-fcf-protection")
dvk_harden_compile(-Wformat "-Wformat( |$)")
# g++ 12 refuses -Wformat-security (and so its -Werror= form) without -Wformat, which
# every build gets from the line above or the given flags.
dvk_harden_compile(-Werror=format-security -Werror=format-security -Wformat)

# _FORTIFY_SOURCE works only when optimising (glibc warns otherwise), and the sanitizers
# replace the same library functions with checked ones of their own.
set(DVK_OPTIMIZE_FLAG "")
string(REGEX MATCHALL "(^| )-O[^ ]*" DVK_OPTIMIZE_FLAGS "${DVK_GIVEN_COMPILE_FLAGS}")
if(DVK_OPTIMIZE_FLAGS)
    list(GET DVK_OPTIMIZE_FLAGS -1 DVK_OPTIMIZE_FLAG)
    string(STRIP "${DVK_OPTIMIZE_FLAG}" DVK_OPTIMIZE_FLAG)
endif()
if(NOT DVK_SANITIZE AND DVK_OPTIMIZE_FLAG AND NOT DVK_OPTIMIZE_FLAG STREQUAL "-O0" AND
   NOT DVK_GIVEN_COMPILE_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions(_FORTIFY_SOURCE=2)
endif()

foreach(flag -Wl,-z,relro -Wl,-z,now)
    if(DVK_GIVEN_LINK_FLAGS MATCHES "${flag}")
        continue()
    endif()
    string(MAKE_C_IDENTIFIER "DVK_HAVE${flag}" var)
    check_linker_flag(C "${flag}" ${var})
    if(${var})
        add_link_options(${flag})
    endif()
endforeach()

# Programs as position-independent executables (CMAKE_POSITION_INDEPENDENT_CODE is on).
check_pie_supported(LANGUAGES C CXX)
