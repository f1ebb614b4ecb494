# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build directory makes
# ritmolino_<version>_<arch>.deb from the same install rules as
# `cmake --install`, laid out under /usr. tests/packaging builds it and runs
# lintian over it; the settings below are the ones lintian asks for of a
# package that CPack, not debhelper, puts together: stripped programs, 0755
# folders whatever the umask, control files with the usual modes, and the
# copyright file, changelog and manual pages from data/.
#
# The package is native: this tree is both the upstream source and its
# packaging, so the version has no Debian revision and one changelog,
# data/debian/changelog, serves for both.

# The offline tool installs itself; the program exists only in GUI builds.
if(TARGET ritmolino)
  install(TARGETS ritmolino RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME ritmolino)
set(CPACK_PACKAGE_VENDOR "The Ritmolino developers")
set(CPACK_PACKAGE_CONTACT "The Ritmolino developers <ritmolino@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live tempo detection that sends the beat as MIDI")
set(CPACK_PACKAGE_DESCRIPTION [[
Ritmolino listens to live audio, finds its tempo in real time and turns it
into MIDI: a note on every beat and a controller that follows the beat phase
as a sawtooth. For musicians, DJs, VJs and lighting operators.
ritmolino-analyse runs the same analysis on recordings.]])
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageDirectoryModes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The changelog's top entry is the version the package says it is.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^ritmolino \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog begins \"${changelog_top}\", but this builds "
                      "${PROJECT_VERSION}: add an entry for it at the top")
endif()

find_program(RITMOLINO_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(RITMOLINO_DPKG_SHLIBDEPS)
if(RITMOLINO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libwxgtk3.2-1, libportaudio2, libportmidi0, libjack-jackd2-0 | libjack0, libsndfile1, libstdc++6, libc6")
endif()
# FFTW is opened at run time when present, so no linker tool can see it; the
# built-in transform takes over without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libfftw3-single3)

include(CPack)
