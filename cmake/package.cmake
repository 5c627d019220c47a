# The Debian package: `cpack -G DEB` in the build directory makes
# velmo_<version>_<arch>.deb, which holds what the install step installs:
# the binary and its manual page.
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "velmo")
set(CPACK_PACKAGE_CONTACT "velmo maintainers <maintainers@velmo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "velmo cuts a range of frames out of an MPEG-1 audio elementary stream (Layer I, II or III) and copies it byte for byte, without decoding. The range is given in frame numbers or in seconds of play time; velmo reports the stream's format and the range's start and length in frames, seconds and bytes.")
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

include(CPack)
