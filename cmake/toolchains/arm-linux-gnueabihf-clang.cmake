# SPDX-License-Identifier: MIT
# 32-bit ARM code generated as the Android armeabi-v7a build generates it
# (clang, ARMv7-A with NEON, frame pointer kept), but linked as a Linux armhf
# program against Debian's arm-linux-gnueabihf libraries so that qemu-arm can
# run it. The library's code takes only integers and pointers, so the
# hard-float calling convention changes none of it. clang's own default here
# is ARM state; DCR_ARM_MODE chooses (the armhf-neon-thumb and armhf-neon-arm
# presets, scripts/arm-cost).
set(DCR_CROSS_TRIPLE arm-linux-gnueabihf)
set(DCR_QEMU_NAME qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -fno-omit-frame-pointer")
