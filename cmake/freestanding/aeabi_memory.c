/* SPDX-License-Identifier: MIT */
/*
 * The ARM run-time ABI's memory helpers, which clang calls on 32-bit ARM for
 * the library's copies and fills, forwarded to the C library's memcpy, memmove
 * and memset. An NDK build gets the same forwarders from compiler-rt; this
 * file takes their place when the library is linked without one. Compiled
 * with -fno-builtin, so the calls below stay calls and do not turn back into
 * these helpers. Hidden: they never become part of the library's interface.
 */
#include <stddef.h>

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);

#define DCR_AEABI __attribute__((visibility("hidden")))

DCR_AEABI void __aeabi_memcpy(void *dst, const void *src, size_t n) { memcpy(dst, src, n); }
DCR_AEABI void __aeabi_memcpy4(void *dst, const void *src, size_t n) { memcpy(dst, src, n); }
DCR_AEABI void __aeabi_memcpy8(void *dst, const void *src, size_t n) { memcpy(dst, src, n); }

DCR_AEABI void __aeabi_memmove(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
DCR_AEABI void __aeabi_memmove4(void *dst, const void *src, size_t n) { memmove(dst, src, n); }
DCR_AEABI void __aeabi_memmove8(void *dst, const void *src, size_t n) { memmove(dst, src, n); }

/* The fill helpers take the count before the value, unlike memset. */
DCR_AEABI void __aeabi_memset(void *dst, size_t n, int value) { memset(dst, value, n); }
DCR_AEABI void __aeabi_memset4(void *dst, size_t n, int value) { memset(dst, value, n); }
DCR_AEABI void __aeabi_memset8(void *dst, size_t n, int value) { memset(dst, value, n); }

DCR_AEABI void __aeabi_memclr(void *dst, size_t n) { memset(dst, 0, n); }
DCR_AEABI void __aeabi_memclr4(void *dst, size_t n) { memset(dst, 0, n); }
DCR_AEABI void __aeabi_memclr8(void *dst, size_t n) { memset(dst, 0, n); }
