# The version of the Debian packages, DVK_PACKAGE_VERSION: the top entry of
# packaging/debian/changelog, the project's version and a Debian revision. Known
# before the folders are added, for the package test.
set(DVK_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DVK_CHANGELOG})
file(STRINGS ${DVK_CHANGELOG} DVK_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT DVK_CHANGELOG_TOP MATCHES "^dvksetup \\(([^)]+)-([^-)]+)\\) ")
    message(FATAL_ERROR "${DVK_CHANGELOG}: the top entry is not 'dvksetup (VERSION-REVISION) ...'")
endif()
set(DVK_PACKAGE_UPSTREAM_VERSION ${CMAKE_MATCH_1})
set(DVK_PACKAGE_REVISION ${CMAKE_MATCH_2})
if(NOT DVK_PACKAGE_UPSTREAM_VERSION STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${DVK_CHANGELOG}: the top entry is for ${DVK_PACKAGE_UPSTREAM_VERSION}, "
                        "the project is ${PROJECT_VERSION}: add an entry for the new version")
endif()
set(DVK_PACKAGE_VERSION ${PROJECT_VERSION}-${DVK_PACKAGE_REVISION})
