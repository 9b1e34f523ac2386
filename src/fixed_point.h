/* SPDX-License-Identifier: MIT */
// Fixed-point helpers shared by the filters and the fade-out.
//
// Each helper names its operand widths and states its result range. Intended
// wrap-around goes through unsigned arithmetic only, so every helper is free
// of undefined behaviour. C++20 makes >> on negative values an arithmetic
// shift and narrowing conversions modular, which the helpers rely on.
#ifndef DCR_FIXED_POINT_H
#define DCR_FIXED_POINT_H

#include "dcr_libc.h"

#if defined(DCR_CHECKED_ARITHMETIC)
#include <cassert>
#define DCR_RANGE_CHECK(cond) assert(cond)
#else
#define DCR_RANGE_CHECK(cond) ((void)0)
#endif

namespace dcr {

static_assert((-1 >> 1) == -1, "arithmetic right shift required");

// Q15 rounding constant: half of the last kept unit before a shift by 15.
constexpr int32_t kQ15Round = 1 << 14;
// High-precision output rounding: half of the last kept unit before a shift by 28.
constexpr int64_t kQ28Round = int64_t{1} << 27;

// The first-order filters' sum for a sample type: unsigned U (the sum modulo
// 2^32 for 16-bit samples, 2^64 for 32-bit ones) and its signed S.
template <class Sample>
struct SumOf;
template <>
struct SumOf<int16_t> {
    using U = uint32_t;
    using S = int32_t;
};
template <>
struct SumOf<int32_t> {
    using U = uint64_t;
    using S = int64_t;
};

// a + b modulo 2^32. Any int32 result.
inline int32_t add32_wrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a * b of two 16-bit values, exact. Result in [-2^30 + 2^15, 2^30].
inline int32_t mul16x16_32(int16_t a, int16_t b) {
    return int32_t{a} * int32_t{b};
}

// a * b of two 32-bit values, exact. Result within +-2^62.
inline int64_t mul32x32_64(int32_t a, int32_t b) {
    return int64_t{a} * int64_t{b};
}

// (acc + 2^14) >> 15 with the addition wrapping in 32 bits. Result in [-2^16, 2^16 - 1].
inline int32_t pshr32_q15_wrap(int32_t acc) {
    return add32_wrap(acc, kQ15Round) >> 15;
}

// (acc + 2^14) >> 15 in 64 bits; |acc| < 2^63 - 2^14. Result within +-2^48.
inline int64_t pshr64_q15(int64_t acc) {
    DCR_RANGE_CHECK(acc <= INT64_MAX - kQ15Round);
    return (acc + kQ15Round) >> 15;
}

// (acc + 2^27) >> 28, rounding halves up; acc <= 2^63 - 2^27. Result within +-2^35.
inline int64_t pshr64_q28(int64_t acc) {
    DCR_RANGE_CHECK(acc <= INT64_MAX - kQ28Round);
    return (acc + kQ28Round) >> 28;
}

// v * 2^k modulo 2^64 (a left shift without signed overflow). Any int64 result.
inline int64_t shl64_wrap(int64_t v, int k) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) << k);
}

// Saturate to a 16-bit sample. Result in [-32768, 32767].
inline int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// Saturate to a 32-bit sample. Result in [-2^31, 2^31 - 1].
inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// floor(s * a / 2^32) through 32-bit halves, the form 32-bit targets use:
// s = hi * 2^32 + lo with hi signed and lo in [0, 2^32), so
//   floor(s * a / 2^32) = hi * a + floor(lo * a / 2^32)
// where hi * a is exact in 64 bits and the second term fits a signed 32-bit
// value. That term is the upper half of the unsigned 32 x 32-bit product
// lo * (a mod 2^32), less lo when a < 0 (as a mod 2^32 = a + 2^32 then):
// one widening multiply, no 64 x 64-bit one.
// Result within +-2^62 for every operand pair (|s * a| < 2^94).
inline int64_t mul64x32_floor32_halves(int64_t s, int32_t a) {
    const int32_t hi = static_cast<int32_t>(s >> 32);
    const uint32_t lo = static_cast<uint32_t>(s);
    const uint32_t lo_hi = static_cast<uint32_t>((uint64_t{lo} * static_cast<uint32_t>(a)) >> 32);
    const uint32_t lo_term = lo_hi - (a < 0 ? lo : 0u);
    return static_cast<int64_t>(static_cast<uint64_t>(int64_t{hi} * a) +
                                static_cast<uint64_t>(int64_t{static_cast<int32_t>(lo_term)}));
}

// floor(s * a / 2^32), exact; a single wide product where the target has one.
// Result within +-2^62.
inline int64_t mul64x32_floor32(int64_t s, int32_t a) {
#if defined(__SIZEOF_INT128__)
    return static_cast<int64_t>((static_cast<__int128>(s) * a) >> 32);
#else
    return mul64x32_floor32_halves(s, a);
#endif
}

// A coefficient prepared for floor_mul_q32: a * 2^32, which fits 64 bits for
// every 32-bit a.
inline int64_t coef_q32(int32_t a) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(a)) << 32);
}

// floor(s * a / 2^32) with a_q32 = coef_q32(a), the form the high-precision
// filter uses: the upper half of one signed 64 x 64-bit product where the
// target has it (one multiply, no shift), otherwise the 32-bit halves. Same
// value as mul64x32_floor32 for every operand pair.
inline int64_t floor_mul_q32(int64_t s, int64_t a_q32) {
#if defined(__SIZEOF_INT128__)
    return static_cast<int64_t>((static_cast<__int128>(s) * a_q32) >> 64);
#else
    return mul64x32_floor32_halves(s, static_cast<int32_t>(a_q32 >> 32));
#endif
}

// Fade gain product for 16-bit samples: floor(x * g / 2^15), truncating, no
// saturation, stored as its low 16 bits. For g in [1, 32767] the magnitude
// never exceeds |x|.
inline int16_t fade_mul16(int16_t x, int16_t g) {
    return static_cast<int16_t>(mul16x16_32(x, g) >> 15);
}

// Fade gain product for 32-bit samples: 2 * floor(x * g / 2^16), that is the
// product shifted by 15 with its lowest bit cleared, stored as its low 32 bits.
// Always even; for g in [1, 32767] the magnitude never exceeds |x| + 1.
inline int32_t fade_mul32(int32_t x, int16_t g) {
    const int64_t half = (int64_t{x} * g) >> 16;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(half) << 1));
}

// The gain a ramped frame applies: the low 16 bits of the 32-bit ramp gain.
inline int16_t gain_q15(int32_t ramp_gain) {
    return static_cast<int16_t>(ramp_gain);
}

// Unaligned sample access: a byte copy that compilers turn into one plain load
// or store, valid at any address.
template <class T>
inline T load_sample(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store_sample(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace dcr

#endif  // DCR_FIXED_POINT_H
