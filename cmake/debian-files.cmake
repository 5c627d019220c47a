# Run by cpack after its staging install and before it makes the package
# (CPACK_PRE_BUILD_SCRIPTS): compresses the manual page and adds the files
# a Debian package holds besides what the install step installs, and strips
# the binary as far as Debian does. Every compressed file is made with
# gzip -9n from standard input, so it holds no name and no time and is the
# same on every build.

# The staging tree holds <prefix>/share/man/man1/velmo.1, whatever the prefix.
file(GLOB_RECURSE velmo_man_page LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/velmo.1")
list(FILTER velmo_man_page INCLUDE REGEX "/share/man/man1/velmo\\.1$")
list(LENGTH velmo_man_page velmo_man_pages)
if(NOT velmo_man_pages EQUAL 1)
  message(FATAL_ERROR "velmo.1 is not in the staging tree ${CPACK_TEMPORARY_DIRECTORY} once: '${velmo_man_page}'")
endif()
cmake_path(GET velmo_man_page PARENT_PATH velmo_man_dir)
cmake_path(GET velmo_man_dir PARENT_PATH velmo_share)
cmake_path(GET velmo_share PARENT_PATH velmo_share)

set(velmo_file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(velmo_dir_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

function(velmo_make_dir dir)
  file(MAKE_DIRECTORY "${dir}")
  file(CHMOD "${dir}" DIRECTORY_PERMISSIONS ${velmo_dir_permissions})
endfunction()

function(velmo_gzip source target)
  execute_process(COMMAND "${CPACK_VELMO_GZIP}" -9n
                  INPUT_FILE "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n of ${source} failed: ${status}")
  endif()
  file(CHMOD "${target}" PERMISSIONS ${velmo_file_permissions})
endfunction()

function(velmo_copy source target)
  file(COPY_FILE "${source}" "${target}")
  file(CHMOD "${target}" PERMISSIONS ${velmo_file_permissions})
endfunction()

# What dh_strip removes besides the symbols: the compilers' .comment notes.
if(CPACK_STRIP_FILES)
  execute_process(COMMAND "${CPACK_VELMO_STRIP}" --remove-section=.comment
                          "${velmo_share}/../bin/velmo"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip --remove-section=.comment of velmo failed: ${status}")
  endif()
endif()

velmo_gzip("${velmo_man_page}" "${velmo_man_page}.gz")
file(REMOVE "${velmo_man_page}")

set(velmo_doc_dir "${velmo_share}/doc/velmo")
velmo_make_dir("${velmo_share}/doc")
velmo_make_dir("${velmo_doc_dir}")
velmo_copy("${CPACK_VELMO_DEBIAN_DIR}/copyright" "${velmo_doc_dir}/copyright")
velmo_gzip("${CPACK_VELMO_DEBIAN_DIR}/changelog" "${velmo_doc_dir}/changelog.gz")

if(CPACK_VELMO_STATIC_BINARY)
  velmo_make_dir("${velmo_share}/lintian")
  velmo_make_dir("${velmo_share}/lintian/overrides")
  velmo_copy("${CPACK_VELMO_DEBIAN_DIR}/lintian-overrides" "${velmo_share}/lintian/overrides/velmo")
endif()
