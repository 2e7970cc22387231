# Cross-building for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
# SDL2, libpng and zstd come as static libraries from the prefix that
# scripts/install-windows-deps.sh builds (QUENBY_WIN64_PREFIX, else
# /var/cache/quenby-win64); zlib from libz-mingw-w64-dev.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QOR_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOR_MINGW_HOST}-gcc)
set(CMAKE_CXX_COMPILER ${QOR_MINGW_HOST}-g++)
set(CMAKE_ASM_COMPILER ${QOR_MINGW_HOST}-gcc)
set(CMAKE_RC_COMPILER ${QOR_MINGW_HOST}-windres)

# The toolchain file is read again for every compiler check, where cache
# entries may not be seen yet: the environment is the one source.
if(DEFINED ENV{QUENBY_WIN64_PREFIX} AND NOT "$ENV{QUENBY_WIN64_PREFIX}" STREQUAL "")
  set(QOR_WIN64_PREFIX "$ENV{QUENBY_WIN64_PREFIX}")
else()
  set(QOR_WIN64_PREFIX /var/cache/quenby-win64)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QOR_MINGW_HOST} ${QOR_WIN64_PREFIX})
set(CMAKE_PREFIX_PATH ${QOR_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Running what is built, for tests: wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
