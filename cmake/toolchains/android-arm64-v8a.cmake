# SPDX-License-Identifier: MIT
# Android arm64-v8a (64-bit ARM), API level 21, clang + lld, no NDK.
set(DCR_ANDROID_TRIPLE aarch64-linux-android21)
set(DCR_ANDROID_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/android-clang.cmake)
