# SPDX-License-Identifier: MIT
# 32-bit ARM (ARMv7-A, hard-float, Thumb-2) Linux with Debian's
# g++-arm-linux-gnueabihf; tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DCR_CROSS_TRIPLE arm-linux-gnueabihf)
set(DCR_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
