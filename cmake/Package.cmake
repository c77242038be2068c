# The Debian package dvksetup, built by CPack from the install rules
# (cmake/Install.cmake, included first): `make deb`, or
# cpack --config <build>/CPackConfig.cmake.
# The simulated server's driver libraries are test doubles and are never
# installed, so the package cannot hold them.
set(DVK_PACKAGE_MAINTAINER "Drovik Server Firmware Team <firmware@drovik.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dvksetup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Drovik)
set(CPACK_PACKAGE_CONTACT ${DVK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system firmware update for Drovik servers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "dvksetup updates the system firmware (the BIOS flash ROM) of a Drovik x86
server. It identifies the machine from its SMBIOS tables, reads the
configuration record of the machine's ROM family and the firmware image from
/var/drovik, compares the image's release date with the installed one, backs
up the current flash, writes and verifies every sector and offers a reboot.
Every session is appended to /var/log/dvksetup.log.

The package also holds the flash sector driver libdvkabase.so, the ROM driver
libdvkrom.so for platforms without flash write protection, the host-installer
library libdvkcomp.so with its header, and the tools dvkimage (firmware image
files), dvkcfg (configuration records) and dvksim (a simulated server to
rehearse a session in; it needs bubblewrap).")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # dvksetup_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bubblewrap)

# The package is laid out for the prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: a Debian package wants /usr "
                   "(make deb configures it)")
endif()
set(CPACK_STRIP_FILES ON)

# Depends from the libraries the programs link; without dpkg-shlibdeps
# (dpkg-dev) the libraries every C++ program of this tree needs.
find_program(DVK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DVK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# Maintainer scripts: ldconfig for the libraries loaded by name. The log
# rotation file is a conffile: an administrator's changes survive upgrades.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
if(TARGET dvksetup)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/debian/conffiles
         CONTENT "${DVK_LOGROTATE_DIR}/dvksetup\n")
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/debian/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
