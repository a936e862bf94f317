# The Debian package, made by CPack from what cmake/LintwickInstall.cmake
# installs: `cpack -G DEB` in a build folder (scripts/package.sh does that
# after a Release build).

if (NOT UNIX OR APPLE)
    return()
endif()

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME ${LINTWICK_PACKAGE_NAME})
set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set (CPACK_PACKAGE_VENDOR "the Lintwick developers")
set (CPACK_PACKAGE_CONTACT "${LINTWICK_MAINTAINER}")
set (CPACK_PACKAGE_HOMEPAGE_URL "${LINTWICK_HOMEPAGE}")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)

set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove camera boilerplate descriptions from photos")
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Lintwick finds image files whose Exif description (Exif.Image.ImageDescription)
is not empty, lists them with that text, and with one button erases that one
tag from every listed file, in place. Cameras fill the tag with boilerplate
such as OLYMPUS DIGITAL CAMERA that galleries then show as captions.

Only that one tag is taken out and every other piece of metadata stays as it
was. Each new file is checked and written beside the original before it
replaces it; a file that cannot be changed is left untouched.

The package holds the desktop application and lintwick-cli, which does the
same scan and removal from a terminal.")

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_RELEASE ${LINTWICK_PACKAGE_RELEASE})
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "${LINTWICK_MAINTAINER}")
set (CPACK_DEBIAN_PACKAGE_SECTION graphics)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# dpkg-shlibdeps computes Depends from the libraries the binaries link. It
# cannot see what the framework opens at run time with dlopen: the X11
# client libraries (Xcursor, Xinerama and Xrandr are optional, the window
# works without them) and the fonts it finds through fontconfig's
# configuration. CPack appends the computed list to these.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, fontconfig-config")
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2")

include (CPack)
