# dvksetup is a system program: it reads /var/drovik and writes /var/log whatever
# the prefix, and it loads its drivers by name. So a build that is not told
# otherwise installs under /usr, as the Debian packages do; GNUInstallDirs then
# gives the multiarch library directory (lib/x86_64-linux-gnu), /etc and /var.
# Set before the folders are added: dvksim is told where its drivers are installed.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
endif()
include(GNUInstallDirs)

# The simulated server's drivers: private to dvksim, so not in the loader's path.
set(DVK_SIM_DRIVER_DIR ${CMAKE_INSTALL_LIBDIR}/dvksim)
