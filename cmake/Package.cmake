# The Debian packages, built by CPack from the install rules (cmake/Install.cmake,
# included first), one package per install component: `make deb`, or
# cpack --config <build>/CPackConfig.cmake.
#   dvksetup      the program, the flash and ROM drivers, libdvkcomp.so, dvkimage, dvkcfg
#   dvksetup-dev  dvkcomp.h, the interface of libdvkcomp.so for host installers
#   dvksim        the simulated server with its flash and ROM drivers (rehearsals)
#   dvksetup-ansible  the Ansible collection drovik.firmware (when ansible-galaxy is here)
# Every package carries the copyright file (DEP-5) and changelog.Debian.gz in
# /usr/share/doc/<package>/, and its lintian overrides, each with its reason.
#
# The version, DVK_PACKAGE_VERSION, comes from cmake/PackageVersion.cmake.
set(DVK_PACKAGE_MAINTAINER "Drovik Server Firmware Team <firmware@drovik.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

# Each package: name, component, section, summary, description.
set(DVK_PACKAGES dvksetup dvksetup-dev dvksim)
set(DVK_PACKAGE_dvksetup_COMPONENT setup)
set(DVK_PACKAGE_dvksetup-dev_COMPONENT dev)
set(DVK_PACKAGE_dvksim_COMPONENT sim)
set(DVK_PACKAGE_dvksetup-ansible_COMPONENT ansible)

# The Ansible collection drovik.firmware (contrib/ansible): ansible-galaxy builds
# <build>/ansible/drovik-firmware-<version>.tar.gz and installs it into
# <build>/ansible/collections, which the package dvksetup-ansible ships below Ansible's
# system collections path and the tests use as their collections path.
find_program(DVK_ANSIBLE_GALAXY ansible-galaxy)
set(DVK_COLLECTION_SOURCE ${PROJECT_SOURCE_DIR}/contrib/ansible)
file(STRINGS ${DVK_COLLECTION_SOURCE}/galaxy.yml DVK_COLLECTION_VERSION REGEX "^version: ")
if(NOT DVK_COLLECTION_VERSION STREQUAL "version: ${PROJECT_VERSION}")
    message(FATAL_ERROR "contrib/ansible/galaxy.yml has '${DVK_COLLECTION_VERSION}', the project "
                        "version is ${PROJECT_VERSION}")
endif()
set(DVK_COLLECTION_TARBALL ${CMAKE_BINARY_DIR}/ansible/drovik-firmware-${PROJECT_VERSION}.tar.gz)
set(DVK_COLLECTIONS_PATH ${CMAKE_BINARY_DIR}/ansible/collections)
set(DVK_COLLECTION_INSTALLED ${DVK_COLLECTIONS_PATH}/ansible_collections/drovik/firmware)
if(DVK_ANSIBLE_GALAXY)
    file(GLOB_RECURSE DVK_COLLECTION_FILES CONFIGURE_DEPENDS ${DVK_COLLECTION_SOURCE}/*)
    list(FILTER DVK_COLLECTION_FILES EXCLUDE REGEX "/__pycache__/|\\.pyc$")
    # ansible-galaxy keeps its settings and caches in the build tree, not in HOME.
    file(WRITE ${CMAKE_BINARY_DIR}/ansible/ansible.cfg "[defaults]\n")
    set(galaxy ${CMAKE_COMMAND} -E env ANSIBLE_HOME=${CMAKE_BINARY_DIR}/ansible/home
               ANSIBLE_LOCAL_TEMP=${CMAKE_BINARY_DIR}/ansible/home/tmp ANSIBLE_NOCOLOR=1
               ANSIBLE_COLLECTIONS_PATH=${DVK_COLLECTIONS_PATH}
               ANSIBLE_CONFIG=${CMAKE_BINARY_DIR}/ansible/ansible.cfg ${DVK_ANSIBLE_GALAXY}
               collection)
    add_custom_command(
        OUTPUT ${DVK_COLLECTION_TARBALL} ${DVK_COLLECTION_INSTALLED}/MANIFEST.json
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${DVK_COLLECTIONS_PATH}
        COMMAND ${galaxy} build --force --output-path ${CMAKE_BINARY_DIR}/ansible
                ${DVK_COLLECTION_SOURCE}
        COMMAND ${galaxy} install --force -p ${DVK_COLLECTIONS_PATH} ${DVK_COLLECTION_TARBALL}
        COMMAND ${CMAKE_COMMAND} -E touch ${DVK_COLLECTION_INSTALLED}/MANIFEST.json
        DEPENDS ${DVK_COLLECTION_FILES}
        COMMENT "Building the Ansible collection drovik.firmware"
        VERBATIM)
    add_custom_target(dvkcollection ALL DEPENDS ${DVK_COLLECTION_INSTALLED}/MANIFEST.json)
    list(APPEND DVK_PACKAGES dvksetup-ansible)
    install(DIRECTORY ${DVK_COLLECTION_INSTALLED}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/drovik
            COMPONENT ansible USE_SOURCE_PERMISSIONS)
else()
    message(STATUS "ansible-galaxy not found: the Ansible collection and its package are left out")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME dvksetup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DVK_PACKAGE_REVISION})
set(CPACK_PACKAGE_VENDOR Drovik)
set(CPACK_PACKAGE_CONTACT ${DVK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DVK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # <package>_<version>-<revision>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package is laid out for the prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: a Debian package wants /usr "
                   "(make deb configures it)")
endif()
set(CPACK_STRIP_FILES ON)

# Depends of each package: what dpkg-shlibdeps (dpkg-dev) finds for the libraries its
# programs and libraries link, plus DVK_PACKAGE_<package>_DEPENDS (a list) for what no
# linked library tells. Without dpkg-shlibdeps, what every C++ program of this tree needs,
# libsodium (the image signatures) and libssl3 (libcrypto: SHA-256) included.
find_program(DVK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DVK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(DVK_PACKAGE_BINARY_DEPENDS)
else()
    set(DVK_PACKAGE_BINARY_DEPENDS libc6 libgcc-s1 libstdc++6 libsodium23 libssl3)
endif()
list(APPEND DVK_PACKAGE_dvksetup-dev_DEPENDS "dvksetup (= ${DVK_PACKAGE_VERSION})")
list(APPEND DVK_PACKAGE_dvksim_DEPENDS bubblewrap)

set(CPACK_DEBIAN_SETUP_PACKAGE_NAME dvksetup)
set(CPACK_DEBIAN_SETUP_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_SETUP_DESCRIPTION "system firmware update for Drovik servers
dvksetup updates the system firmware (the BIOS flash ROM) of a Drovik x86
server. It identifies the machine from its SMBIOS tables, reads the
configuration record of the machine's ROM family and the firmware image from
/var/drovik, compares the image's release date with the installed one, backs
up the current flash, writes and verifies every sector and offers a reboot.
Every session is appended to /var/log/dvksetup.log.
.
The package also holds the flash sector driver libdvkabase.so, the ROM driver
libdvkrom.so for platforms without flash write protection, the host-installer
library libdvkcomp.so, and the tools dvkimage (firmware image files) and
dvkcfg (configuration records).")
set(CPACK_DEBIAN_SETUP_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_SETUP_PACKAGE_SUGGESTS dvksim)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME dvksetup-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "system firmware update for Drovik servers - host-installer interface
This package holds dvkcomp.h, the C interface of libdvkcomp.so (package
dvksetup): the entry points GetInterfaceVersion, GetProperty and Install
through which a host installer updates the system firmware of a Drovik
server.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME dvksim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_SIM_DESCRIPTION "simulated Drovik server for rehearsing firmware updates
dvksim makes a simulated Drovik server in a directory (SMBIOS tables, an
emulated JEDEC flash chip, a data directory, a session log) and runs a
command in it under bubblewrap, so that a whole dvksetup session, its
failures and a fleet rollout can be rehearsed without touching the host.
.
The package holds the simulated flash driver libdvksimflash.so and ROM
driver libdvksimrom.so that a simulated server's configuration record names,
in a private directory that dvksim gives the sandboxed command.")
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS "dvksetup (= ${DVK_PACKAGE_VERSION})")

set(CPACK_DEBIAN_ANSIBLE_PACKAGE_NAME dvksetup-ansible)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_ANSIBLE_DESCRIPTION "Ansible collection for Drovik system firmware updates
The collection drovik.firmware rolls a system firmware update out over a
fleet of Drovik servers in batches, a canary first, with dvksetup on each
server: the module dvksetup (install, dry run and flash comparison, every
fact from dvksetup's JSON result), the role dvksetup_update and the
playbook drovik.firmware.rollout, which reboot with ansible.builtin.reboot
and write a summary of every host after every batch. The connection
drovik.firmware.dvksim and the script dvksim_fleet.py rehearse a rollout
on simulated servers (package dvksim).")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_RECOMMENDS "dvksim (= ${DVK_PACKAGE_VERSION})")
# Nothing of it is compiled: it needs Ansible and Python only.
set(DVK_PACKAGE_dvksetup-ansible_NO_BINARY_DEPENDS ON)
list(APPEND DVK_PACKAGE_dvksetup-ansible_DEPENDS "ansible-core (>= 2.14) | ansible (>= 7)" python3)

# changelog.Debian.gz, made at build time (gzip: cmake/Install.cmake).
set(DVK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${DVK_CHANGELOG_GZ}
                   COMMAND ${DVK_GZIP} -9 -n -c ${DVK_CHANGELOG} > ${DVK_CHANGELOG_GZ}
                   DEPENDS ${DVK_CHANGELOG}
                   COMMENT "Compressing the Debian changelog")
add_custom_target(dvkchangelog ALL DEPENDS ${DVK_CHANGELOG_GZ})

set(CPACK_COMPONENTS_ALL)
foreach(package ${DVK_PACKAGES})
    set(component ${DVK_PACKAGE_${package}_COMPONENT})
    string(TOUPPER ${component} COMPONENT)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    set(depends ${DVK_PACKAGE_${package}_DEPENDS})
    if(NOT DVK_PACKAGE_${package}_NO_BINARY_DEPENDS)
        list(PREPEND depends ${DVK_PACKAGE_BINARY_DEPENDS})
    endif()
    list(JOIN depends ", " CPACK_DEBIAN_${COMPONENT}_PACKAGE_DEPENDS)

    # /usr/share/doc/<package>/: copyright and the compressed changelog.
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${doc}
            COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
    install(FILES ${DVK_CHANGELOG_GZ} DESTINATION ${doc}
            COMPONENT ${component})
endforeach()


# dvksetup's maintainer scripts: the ldconfig trigger for the driver libraries, which
# are loaded by name; postinst takes the permissions for others from a session log that
# an earlier version created; postrm deletes the session log on purge. (A postinst of
# our own also keeps CPack from adding one that calls ldconfig.) The log rotation file
# is a conffile: an administrator's changes survive upgrades.
set(CPACK_DEBIAN_SETUP_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
                                             ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                             ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/debian/conffiles
     CONTENT "${DVK_LOGROTATE_DIR}/dvksetup\n")
list(APPEND CPACK_DEBIAN_SETUP_PACKAGE_CONTROL_EXTRA
     ${CMAKE_BINARY_DIR}/packaging/debian/conffiles)

include(CPack)
