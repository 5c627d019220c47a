# The Windows release zip: `cmake --build --preset windows --target zip`
# makes velmo-<version>-win64.zip in the build folder, holding one folder of
# the same name with velmo.exe, the README as README.txt and the licence as
# LICENSE.txt.
set(velmo_zip_name velmo-${PROJECT_VERSION}-win64)
set(velmo_zip_dir ${CMAKE_BINARY_DIR}/zip/${velmo_zip_name})
file(GLOB velmo_licence ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSE.* ${PROJECT_SOURCE_DIR}/COPYING)
set(velmo_zip_licence_step "")
if(velmo_licence)
  list(GET velmo_licence 0 velmo_licence)
  set(velmo_zip_licence_step COMMAND ${CMAKE_COMMAND} -E copy ${velmo_licence} ${velmo_zip_dir}/LICENSE.txt)
else()
  message(WARNING "no LICENSE or COPYING file in the source folder: the zip goes without a licence")
endif()
add_custom_target(zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${velmo_zip_dir}
  COMMAND ${CMAKE_STRIP} -o ${velmo_zip_dir}/velmo.exe $<TARGET_FILE:velmo>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${velmo_zip_dir}/README.txt
  ${velmo_zip_licence_step}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${velmo_zip_name}.zip --format=zip ${velmo_zip_name}
  DEPENDS velmo
  COMMENT "Making ${velmo_zip_name}.zip"
  VERBATIM)
