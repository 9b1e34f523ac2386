# SPDX-License-Identifier: MIT
# Shared part of the Debian cross toolchains: gcc for DCR_CROSS_TRIPLE, the
# target's libraries and headers under /usr/<triple>, and tests run through
# qemu-user with that directory as the sysroot (binfmt is not needed).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${DCR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DCR_CROSS_TRIPLE}-g++)

# Appended, so that a -DCMAKE_FIND_ROOT_PATH=<prefix> given by the caller
# stays searchable too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${DCR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files (Debian multiarch), as Debian's
# <triple>-pkg-config does, not the host's; unless the caller chose its own.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${DCR_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
endif()

# Without qemu (or with -DDCR_QEMU_<name>= a path that does not exist) the
# build still succeeds; the tests are then skipped.
find_program(DCR_QEMU_${DCR_QEMU_NAME} ${DCR_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(DCR_QEMU_${DCR_QEMU_NAME} AND EXISTS "${DCR_QEMU_${DCR_QEMU_NAME}}")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DCR_QEMU_${DCR_QEMU_NAME}} -L /usr/${DCR_CROSS_TRIPLE})
endif()
