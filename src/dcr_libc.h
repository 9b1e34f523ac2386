/* SPDX-License-Identifier: MIT */
// The only parts of the C library that libdcr uses: fixed-width integers and
// the memory copy, move and fill. A freestanding build (DCR_FREESTANDING, for
// targets linked without a C++ runtime or host headers) declares the three
// functions itself and takes the integer types from the compiler's own headers.
#ifndef DCR_LIBC_H
#define DCR_LIBC_H

#if defined(DCR_FREESTANDING)
#include <stddef.h>
#include <stdint.h>
extern "C" {
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
}
namespace std {
using ::memcpy;
using ::memmove;
using ::memset;
using ::size_t;
}  // namespace std
#else
#include <cstddef>
#include <cstdint>
#include <cstring>
#endif

namespace dcr {

template <class T>
constexpr T min_of(T a, T b) {
    return b < a ? b : a;
}

template <class T>
constexpr T max_of(T a, T b) {
    return a < b ? b : a;
}

}  // namespace dcr

#endif  // DCR_LIBC_H
