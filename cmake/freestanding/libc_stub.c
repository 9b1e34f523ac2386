/* SPDX-License-Identifier: MIT */
/*
 * Link-time stand-in for the target's libc.so when there is no sysroot (an
 * Android build without the NDK): it defines the only names libdcr.so imports,
 * so that the link records NEEDED libc.so and can refuse undefined symbols.
 * Never installed or loaded; on the device the system's libc provides these.
 */
#include <stddef.h>

void *memcpy(void *dst, const void *src, size_t n) {
    (void)src;
    (void)n;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    (void)src;
    (void)n;
    return dst;
}

void *memset(void *dst, int value, size_t n) {
    (void)value;
    (void)n;
    return dst;
}
