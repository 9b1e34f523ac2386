# SPDX-License-Identifier: MIT
# Android armeabi-v7a (32-bit ARM, softfp), API level 21, clang + lld, no NDK.
set(DCR_ANDROID_TRIPLE armv7a-linux-androideabi21)
set(DCR_ANDROID_PROCESSOR armv7-a)
include(${CMAKE_CURRENT_LIST_DIR}/android-clang.cmake)
