# SPDX-License-Identifier: MIT
# Android without an NDK: clang and lld only, for the library alone.
#
# There is no sysroot, so host headers are kept out (-nostdlibinc; the library
# then declares the three memory functions itself and takes the integer types
# from clang's own headers) and libdcr.so is linked against a stub libc.so
# built for the target, which gives it NEEDED libc.so and lets --no-undefined
# check the link. Without exceptions and RTTI the library needs no C++
# runtime. Only the dcr target can be built this way (cmake --build ... --target dcr).
#
# CMAKE_SYSTEM_NAME stays Linux: "Android" would make CMake look for an NDK.
# With an NDK, use its own build/cmake/android.toolchain.cmake instead.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DCR_ANDROID_PROCESSOR})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${DCR_ANDROID_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${DCR_ANDROID_TRIPLE})
# Compiler checks cannot link an executable without a C library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "-nostdlibinc")
set(CMAKE_CXX_FLAGS_INIT "-nostdlibinc -nostdinc++")
# The compile-only -nostdlibinc also reaches the link line; no need to hear so.
set(CMAKE_SHARED_LINKER_FLAGS_INIT
  "-fuse-ld=lld -nostdlib -Wl,--build-id=sha1 -Wno-unused-command-line-argument")

set(DCR_FREESTANDING ON CACHE BOOL "Compile the library against the compiler's own headers only")
set(DCR_STUB_LIBC ON CACHE BOOL "Link libdcr.so against a stub libc.so built here")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
