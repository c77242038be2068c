# Install rules: the program, the driver libraries, the host-installer library and
# its header, the tools, the simulated server with its drivers, the man pages, the
# data directory and the log rotation. The prefix is /usr unless told otherwise
# (cmake/InstallPrefix.cmake).
#
# Each rule names the Debian package it belongs to (cmake/Package.cmake):
#   setup  dvksetup      the program, the drivers, libdvkcomp.so, dvkimage, dvkcfg
#   dev    dvksetup-dev  dvkcomp.h, for writers of host installers
#   sim    dvksim        the simulated server and its flash and ROM drivers
set(DVK_DATA_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/drovik)
set(DVK_LOGROTATE_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
if(NOT DVK_DATA_DIR STREQUAL "/var/drovik")
    message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: the data directory goes to "
                   "${DVK_DATA_DIR}, but dvksetup reads /var/drovik")
endif()

install(TARGETS dvksetup RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT setup)

# Found by the dynamic loader by name: dvksetup loads the drivers named in a
# configuration record, a host installer loads libdvkcomp.so.
install(TARGETS dvkabase dvkrom dvkcomp LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT setup)
install(FILES ${PROJECT_SOURCE_DIR}/include/dvkcomp.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(TARGETS dvkimage dvkcfg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT setup)

# The simulated server finds its drivers beside itself (sim/dvksim/SimDriverDir.cpp):
# in the build tree in lib/, installed in DVK_SIM_DRIVER_DIR, outside the loader's path.
install(TARGETS dvksim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(TARGETS dvksimflash dvksimrom LIBRARY DESTINATION ${DVK_SIM_DRIVER_DIR} COMPONENT sim)
install(TARGETS dvksimwait RUNTIME DESTINATION ${DVK_SIM_DRIVER_DIR} COMPONENT sim)

# Man pages, each with its program, compressed as Debian installs them. Their .TH
# line carries the version and the date of the build (SOURCE_DATE_EPOCH when set, for
# a reproducible build): the pages in man/ are templates filled in at configure time.
string(TIMESTAMP DVK_BUILD_DATE "%Y-%m-%d" UTC)
find_program(DVK_GZIP gzip REQUIRED)
set(DVK_MAN_OUTPUTS)
set(DVK_MAN_PAGES)
foreach(page dvksetup.8 dvkimage.1 dvkcfg.1 dvksim.1)
    string(REGEX REPLACE "\\.[0-9]$" "" program ${page})
    string(REGEX REPLACE "^.*\\.([0-9])$" "man\\1" section ${page})
    set(component setup)
    if(program STREQUAL "dvksim")
        set(component sim)
    endif()
    set(filled ${CMAKE_BINARY_DIR}/man/${page})
    configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${filled} @ONLY)
    list(APPEND DVK_MAN_PAGES ${filled})
    set(packed ${CMAKE_BINARY_DIR}/man/gz/${page}.gz)
    add_custom_command(OUTPUT ${packed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/gz
                       COMMAND ${DVK_GZIP} -9 -n -c ${filled} > ${packed}
                       DEPENDS ${filled}
                       COMMENT "Compressing man page ${page}")
    list(APPEND DVK_MAN_OUTPUTS ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section} COMPONENT ${component})
endforeach()
add_custom_target(dvkman ALL DEPENDS ${DVK_MAN_OUTPUTS})

# The data directory: configuration records and images come from the
# administrator, the backups from dvksetup, which wants the backup folder root's and
# closed to group and others (0700). Installed as empty directories.
set(DVK_DATA_STAGE ${CMAKE_BINARY_DIR}/packaging/data)
file(MAKE_DIRECTORY ${DVK_DATA_STAGE}/drovik ${DVK_DATA_STAGE}/backup ${DVK_DATA_STAGE}/trusted.d
     ${DVK_DATA_STAGE}/dvksetup)
set(DVK_DIRECTORY_0755 OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                       WORLD_EXECUTE)
install(DIRECTORY ${DVK_DATA_STAGE}/drovik DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}
        COMPONENT setup DIRECTORY_PERMISSIONS ${DVK_DIRECTORY_0755})
install(DIRECTORY ${DVK_DATA_STAGE}/backup DESTINATION ${DVK_DATA_DIR} COMPONENT setup
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# The trusted signing keys' folder, empty: with no *.pub in it signing stays off.
install(DIRECTORY ${DVK_DATA_STAGE}/trusted.d DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/dvksetup
        COMPONENT setup DIRECTORY_PERMISSIONS ${DVK_DIRECTORY_0755})
# The folder of the update history, 0750 as dvksetup makes it (postinst gives it the
# group adm; its file is made by dvksetup or postinst).
install(DIRECTORY ${DVK_DATA_STAGE}/dvksetup DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib
        COMPONENT setup
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

# Rotation of the session log; every session appends to it and closes it again.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate/dvksetup
        DESTINATION ${DVK_LOGROTATE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT setup)
