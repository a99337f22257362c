# The Debian package: `cpack -G DEB` in a build directory packs what
# `cmake --install` lays out under /usr. Dependencies come from the
# executable's shared libraries (dpkg-shlibdeps) plus the programs it runs:
# xdg-open for the desktop opener and gdbus for the idle and lock queries.
# A package installs no maintainer scripts: removing it leaves only what the
# program wrote into each user's data directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
# A dev build carries the dev CA, certificate and release key: its package
# says so in its version (sorting before the release of the same number) and
# its description. The program's own version stays the project's.
if(KESTROVA_RELEASE)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(kestrova_build_note "")
else()
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}~dev)
  set(kestrova_build_note "
.
This is a development build: it trusts the development certificate authority
and release key and reaches only a local dev server. It is not a release.")
endif()
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The summary is the first line of the Debian description; the rest follows it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "earn Robux with an NVIDIA graphics card")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrova puts an NVIDIA graphics card to work while it is not needed and
pays in Robux on a Roblox account. It opens the Kestrova dashboard in its
own window, where mining is started and stopped and payouts are followed.
.
It asks for consent before every start, downloads the pinned miner once and
checks it against a built-in fingerprint, and can run only within chosen
hours or while the user is away. Installed from this package it is updated
through the package.${kestrova_build_note}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrova Desktop Team <desktop@kestrova.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kestrova.com)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libglib2.0-bin")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
