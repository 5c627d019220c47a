# GoogleTest built from source for the target, where no build of it for the
# target is installed (a cross build): Debian's googletest package puts the
# sources in /usr/src/googletest. Its build defines the same target names
# as find_package gives (GTest::gtest, GTest::gtest_main).
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# SYSTEM: the tests' warnings stay off its headers, as off the installed ones
add_subdirectory(${VELMO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# gmock's header-only parts (the matchers), which the tests include as the
# installed package has them in the same include folder
target_include_directories(gtest SYSTEM INTERFACE ${VELMO_GTEST_SOURCE_DIR}/googlemock/include)
