# Install rules: the program, the driver libraries, the host-installer library and
# its header, the tools, the man pages, the data directory and the log rotation.
# Every rule stands behind its target, so the tree installs whatever it builds.
#
# dvksetup is a system program: it reads /var/drovik and writes /var/log whatever
# the prefix, and it loads its drivers by name. So a build that is not told
# otherwise installs under /usr, as the Debian package does; GNUInstallDirs then
# gives the multiarch library directory (lib/x86_64-linux-gnu), /etc and /var.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
    include(GNUInstallDirs) # again: the directories of the new prefix
endif()

set(DVK_DATA_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/drovik)
set(DVK_LOGROTATE_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
if(NOT DVK_DATA_DIR STREQUAL "/var/drovik")
    message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: the data directory goes to "
                   "${DVK_DATA_DIR}, but dvksetup reads /var/drovik")
endif()

if(TARGET dvksetup)
    install(TARGETS dvksetup RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()

# Found by the dynamic loader by name: dvksetup loads the drivers named in a
# configuration record, a host installer loads libdvkcomp.so.
foreach(library dvkabase dvkrom dvkcomp)
    if(TARGET ${library})
        install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
endforeach()
if(TARGET dvkcomp)
    install(FILES ${PROJECT_SOURCE_DIR}/include/dvkcomp.h
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

foreach(tool dvkimage dvkcfg dvksim)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# Man pages, each with its program, compressed as Debian installs them.
find_program(DVK_GZIP gzip)
set(DVK_MAN_OUTPUTS)
foreach(page dvksetup.8 dvkimage.1 dvkcfg.1 dvksim.1)
    string(REGEX REPLACE "\\.[0-9]$" "" program ${page})
    string(REGEX REPLACE "^.*\\.([0-9])$" "man\\1" section ${page})
    if(NOT TARGET ${program})
        continue()
    endif()
    set(source ${PROJECT_SOURCE_DIR}/man/${page})
    if(DVK_GZIP)
        set(copy ${CMAKE_BINARY_DIR}/man/${page})
        add_custom_command(OUTPUT ${copy}.gz
                           COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                           COMMAND ${DVK_GZIP} -9 -n -f ${copy}
                           DEPENDS ${source}
                           COMMENT "Compressing man page ${page}"
                           VERBATIM)
        list(APPEND DVK_MAN_OUTPUTS ${copy}.gz)
        install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${section})
    else()
        install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section})
    endif()
endforeach()
if(DVK_MAN_OUTPUTS)
    add_custom_target(dvkman ALL DEPENDS ${DVK_MAN_OUTPUTS})
endif()

# The data directory: configuration records and images come from the
# administrator, the backups from dvksetup. Installed as empty directories.
set(DVK_DATA_STAGE ${CMAKE_BINARY_DIR}/packaging/data/drovik)
file(MAKE_DIRECTORY ${DVK_DATA_STAGE}/backup)
install(DIRECTORY ${DVK_DATA_STAGE}
        DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Rotation of the session log; every session appends to it and closes it again.
if(TARGET dvksetup)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate/dvksetup
            DESTINATION ${DVK_LOGROTATE_DIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
