# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build directory makes
# ritmolino_<version>-1_<arch>.deb from the same install rules as
# `cmake --install`, laid out under /usr.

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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(RITMOLINO_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(RITMOLINO_DPKG_SHLIBDEPS)
if(RITMOLINO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libwxgtk3.2-1, libportaudio2, libportmidi0, libsndfile1, libstdc++6, libc6")
endif()
# FFTW is opened at run time when present, so no linker tool can see it; the
# built-in transform takes over without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libfftw3-single3)

include(CPack)
