# Cross-builds for 64-bit Windows with Debian's mingw-w64 and runs what it
# builds (the tests, and the test discovery) under wine.
#
# The compilers are the posix threading model's (g++-mingw-w64-x86-64-posix):
# GCC 12's win32 model has no std::thread, std::mutex or
# std::condition_variable. Its threads come from winpthreads, which the
# static link puts into the binary like libgcc and libstdc++: velmo.exe
# needs no DLL beside it.
#
# What it needs on Debian 12:
#   apt-get install --no-install-recommends g++-mingw-w64-x86-64-posix wine wine64 googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(velmo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${velmo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${velmo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${velmo_mingw}-windres)

# Headers, libraries and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${velmo_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and gtest_discover_tests run every target program through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
