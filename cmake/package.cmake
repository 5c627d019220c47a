# The Debian package: `cpack -G DEB` in the build directory makes
# velmo_<version>_<arch>.deb, which holds what the install step installs
# (the binary and its manual page) and what a Debian package holds besides:
# the manual page compressed, the copyright file, the changelog and, for the
# static binary, the lintian override that gives its reason. The texts are
# in cmake/debian; cmake/debian-files.cmake puts them into cpack's staging
# tree before the package is made.
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "The velmo developers")
set(CPACK_PACKAGE_CONTACT "velmo developers <velmo@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of the long description stay under 80 columns; an empty line is a
# paragraph break.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "velmo cuts a range of frames out of an MPEG audio elementary stream"
  "(Layer I, II or III: .mp1, .mp2, .mp3; MPEG-1, and the MPEG-2 half-rate"
  "and MPEG-2.5 frames of speech, podcast and DAB recordings) and copies it"
  "byte for byte, without decoding or re-encoding, so nothing is lost."
  ""
  "The range is given in frame numbers or in play time (seconds or a clock"
  "time), and may be split into pieces of a number of frames or seconds."
  "velmo reports the stream's format and the range's start and length in"
  "frames, seconds and bytes. The Xing, LAME or VBRI header frame of an MP3"
  "cut is rewritten to describe the cut.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# A static binary depends on no package. Otherwise the libraries it links,
# as dpkg-shlibdeps finds them; without it, the C and C++ runtimes that g++
# links.
find_program(VELMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMO_STATIC_BINARY)
  # nothing to depend on
elseif(VELMO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()

# What cmake/debian-files.cmake reads when cpack runs it.
find_program(VELMO_GZIP gzip REQUIRED)
set(CPACK_VELMO_GZIP "${VELMO_GZIP}")
set(CPACK_VELMO_STRIP "${CMAKE_STRIP}")
set(CPACK_VELMO_DEBIAN_DIR "${PROJECT_SOURCE_DIR}/cmake/debian")
set(CPACK_VELMO_STATIC_BINARY ${VELMO_STATIC_BINARY})
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debian-files.cmake")

include(CPack)
