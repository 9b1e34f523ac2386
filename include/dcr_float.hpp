/* SPDX-License-Identifier: MIT */
/*
 * dcr_float.hpp: the float rule every host uses for float audio (the LV2
 * plugin, the Python module, the dcr command and the GStreamer element):
 * each float or double sample becomes a 32-bit integer, goes through the
 * 32-bit filter as any 32-bit sample does, and comes back.
 *
 * to_s32: the float x is scaled by 2^31 (exact, in double), rounded to the
 * nearest integer with halves away from zero and clamped to
 * -2147483648..2147483647; NaN and both infinities become 0. So 1.0 and
 * anything above it clip to 2147483647, -1.0 is -2147483648, and the
 * library's silence range -65536..65535 is the floats with |x| < 2^-15
 * (x = -2^-15 itself included).
 *
 * from_s32: the float nearest to y / 2^31 (ties to even). y / 2^31 is exact
 * in double and float has a 24-bit significand, so outputs with |y| >= 2^24
 * are rounded to the nearest multiple of their float spacing; smaller ones
 * are exact.
 *
 * Neither depends on the floating-point environment's rounding mode beyond
 * the default round-to-nearest of the int-to-float conversion, nor raises a
 * floating-point exception anyone reads: the module is compiled with
 * -fno-trapping-math, which lets gcc vectorise to_s32's selects.
 *
 * Doubles take the same rule with their own precision (to_s32(double),
 * from_s32_double). Below them, the block forms the LV2 plugin runs, with an
 * AVX2 path chosen at run time on x86 and the compiler's vectorised loops
 * elsewhere; the code that includes this header should be compiled with
 * -fno-trapping-math for the compiler's loops to vectorise.
 */
#ifndef DCR_FLOAT_HPP
#define DCR_FLOAT_HPP

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DCR_FLOAT_X86_AVX2 1
#else
#define DCR_FLOAT_X86_AVX2 0
#endif

namespace dcr_float {

inline int32_t to_s32(float x) noexcept {
    // Written without branches in 32-bit lanes only, so that a loop of it
    // compiles to vector code (masks, min and max, truncating conversions)
    // whose cost does not depend on the signs of the samples. Checked
    // against the definition above on every float.
    //
    // NaN and both infinities (all exponent bits set) become 0: their bits
    // are masked off.
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t keep = (bits & 0x7F800000u) == 0x7F800000u ? 0u : ~0u;
    float y = std::bit_cast<float>(bits & keep);
    // 1.0 and above give INT32_MAX; the rest is held to -1 .. the float
    // below 1, where v = y * 2^31 is exact and lies in -2^31 .. 2^31 - 128.
    const uint32_t top = y >= 1.0f ? ~0u : 0u;
    y = y > -1.0f ? y : -1.0f;  // the forms of maxps and minps
    y = y < 0x1.fffffep-1f ? y : 0x1.fffffep-1f;
    const float v = y * 2147483648.0f;
    // i = v truncated; v - i is exact (both lie in one binade's grid), so
    // comparing it with +-0.5 rounds halves away from zero.
    const int32_t i = static_cast<int32_t>(v);
    const float frac = v - static_cast<float>(i);
    const int32_t up = frac >= 0.5f ? 1 : 0;
    const int32_t down = frac <= -0.5f ? 1 : 0;
    const uint32_t r = static_cast<uint32_t>(i + up - down);
    return static_cast<int32_t>((r & ~top) | (0x7FFFFFFFu & top));
}

inline float from_s32(int32_t y) noexcept {
    // int32 -> float rounds to nearest; the power-of-two scale is exact.
    return static_cast<float>(y) * (1.0f / 2147483648.0f);
}

// Doubles: x * 2^31 rounded to the nearest integer, halves away from zero,
// clamped; NaN and infinities 0 (std::round is exact for every double, where
// v + 0.5 is not). For a double that is a float it gives exactly to_s32(float).
inline int32_t to_s32(double x) noexcept {
    if (!std::isfinite(x)) return 0;
    const double v = x * 2147483648.0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(std::round(v));
}
// y / 2^31, exact in double.
inline double from_s32_double(int32_t y) noexcept { return static_cast<double>(y) / 2147483648.0; }

// The block forms the plugin runs: mono (one channel to or from a buffer)
// and stereo (two channels to or from one interleaved buffer). Each is the
// scalar conversion above on every sample, bit for bit, whichever path runs.
//
// Portable path: loops of the scalar forms, which the compiler vectorises
// where it can (SSE2 on x86-64).
inline void to_s32_mono_portable(const float* in, int32_t* out, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) out[i] = to_s32(in[i]);
}
inline void from_s32_mono_portable(const int32_t* in, float* out, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) out[i] = from_s32(in[i]);
}
inline void to_s32_stereo_portable(const float* l, const float* r, int32_t* out, size_t n) noexcept {
    // Each channel converted on its own, then interleaved, in chunks that
    // stay on the stack (gcc leaves a loop that converts and interleaves at
    // once scalar).
    constexpr size_t kChunk = 64;
    for (size_t done = 0; done < n; done += kChunk) {
        const size_t m = n - done < kChunk ? n - done : kChunk;
        int32_t cl[kChunk], cr[kChunk];
        for (size_t f = 0; f < m; ++f) cl[f] = to_s32(l[done + f]);
        for (size_t f = 0; f < m; ++f) cr[f] = to_s32(r[done + f]);
        int32_t* to = out + 2 * done;
        for (size_t f = 0; f < m; ++f) {
            to[2 * f] = cl[f];
            to[2 * f + 1] = cr[f];
        }
    }
}
inline void from_s32_stereo_portable(const int32_t* in, float* l, float* r, size_t n) noexcept {
    for (size_t f = 0; f < n; ++f) {
        l[f] = from_s32(in[2 * f]);
        r[f] = from_s32(in[2 * f + 1]);
    }
}

#if DCR_FLOAT_X86_AVX2
// AVX2 path, for processors that have it (have_avx2()): eight samples a
// step, the same operations as to_s32 in the same order; the tail goes
// through the scalar forms. No alignment is assumed.
namespace avx2 {

[[gnu::target("avx2")]] inline __m256i to_s32x8(__m256 x) noexcept {
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i exp_mask = _mm256_set1_epi32(0x7F800000);
    // All exponent bits set (NaN, infinities): the lane becomes +0.
    const __m256i special = _mm256_cmpeq_epi32(_mm256_and_si256(bits, exp_mask), exp_mask);
    __m256 y = _mm256_castsi256_ps(_mm256_andnot_si256(special, bits));
    const __m256 top = _mm256_cmp_ps(y, _mm256_set1_ps(1.0f), _CMP_GE_OQ);
    y = _mm256_max_ps(y, _mm256_set1_ps(-1.0f));  // y > -1 ? y : -1
    y = _mm256_min_ps(y, _mm256_set1_ps(0x1.fffffep-1f));  // y < max ? y : max
    const __m256 v = _mm256_mul_ps(y, _mm256_set1_ps(2147483648.0f));
    const __m256i i = _mm256_cvttps_epi32(v);
    const __m256 frac = _mm256_sub_ps(v, _mm256_cvtepi32_ps(i));
    // The compare masks are -1 where true: i + up - down is i - up_mask + down_mask.
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    const __m256i r = _mm256_add_epi32(_mm256_sub_epi32(i, up), down);
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(0x7FFFFFFF), _mm256_castps_si256(top));
}

[[gnu::target("avx2")]] inline __m256 from_s32x8(__m256i y) noexcept {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(y), _mm256_set1_ps(1.0f / 2147483648.0f));
}

[[gnu::target("avx2")]] inline void to_s32_mono(const float* in, int32_t* out, size_t n) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), to_s32x8(_mm256_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = to_s32(in[i]);
}

[[gnu::target("avx2")]] inline void from_s32_mono(const int32_t* in, float* out, size_t n) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, from_s32x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))));
    for (; i < n; ++i) out[i] = from_s32(in[i]);
}

[[gnu::target("avx2")]] inline void to_s32_stereo(const float* l, const float* r, int32_t* out, size_t n) noexcept {
    size_t f = 0;
    for (; f + 8 <= n; f += 8) {
        const __m256i a = to_s32x8(_mm256_loadu_ps(l + f));  // l0..l7
        const __m256i b = to_s32x8(_mm256_loadu_ps(r + f));  // r0..r7
        const __m256i lo = _mm256_unpacklo_epi32(a, b);      // l0 r0 l1 r1 | l4 r4 l5 r5
        const __m256i hi = _mm256_unpackhi_epi32(a, b);      // l2 r2 l3 r3 | l6 r6 l7 r7
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * f), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * f + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (; f < n; ++f) {
        out[2 * f] = to_s32(l[f]);
        out[2 * f + 1] = to_s32(r[f]);
    }
}

[[gnu::target("avx2")]] inline void from_s32_stereo(const int32_t* in, float* l, float* r, size_t n) noexcept {
    size_t f = 0;
    for (; f + 8 <= n; f += 8) {
        const __m256 a = from_s32x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * f)));
        const __m256 b = from_s32x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * f + 8)));
        // a = l0 r0 l1 r1 | l2 r2 l3 r3, b = l4 r4 l5 r5 | l6 r6 l7 r7
        const __m256 even = _mm256_shuffle_ps(a, b, 0x88);  // l0 l1 l4 l5 | l2 l3 l6 l7
        const __m256 odd = _mm256_shuffle_ps(a, b, 0xDD);   // r0 r1 r4 r5 | r2 r3 r6 r7
        _mm256_storeu_ps(l + f, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8)));
        _mm256_storeu_ps(r + f, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8)));
    }
    for (; f < n; ++f) {
        l[f] = from_s32(in[2 * f]);
        r[f] = from_s32(in[2 * f + 1]);
    }
}

}  // namespace avx2

inline bool have_avx2() noexcept { return __builtin_cpu_supports("avx2"); }
#else
inline bool have_avx2() noexcept { return false; }
#endif

// The block conversions on the fastest path this processor has (avx2 true:
// the caller has checked have_avx2()).
inline void to_s32_mono(const float* in, int32_t* out, size_t n, bool use_avx2) noexcept {
#if DCR_FLOAT_X86_AVX2
    if (use_avx2) return avx2::to_s32_mono(in, out, n);
#endif
    (void)use_avx2;
    to_s32_mono_portable(in, out, n);
}
inline void from_s32_mono(const int32_t* in, float* out, size_t n, bool use_avx2) noexcept {
#if DCR_FLOAT_X86_AVX2
    if (use_avx2) return avx2::from_s32_mono(in, out, n);
#endif
    (void)use_avx2;
    from_s32_mono_portable(in, out, n);
}
inline void to_s32_stereo(const float* l, const float* r, int32_t* out, size_t n, bool use_avx2) noexcept {
#if DCR_FLOAT_X86_AVX2
    if (use_avx2) return avx2::to_s32_stereo(l, r, out, n);
#endif
    (void)use_avx2;
    to_s32_stereo_portable(l, r, out, n);
}
inline void from_s32_stereo(const int32_t* in, float* l, float* r, size_t n, bool use_avx2) noexcept {
#if DCR_FLOAT_X86_AVX2
    if (use_avx2) return avx2::from_s32_stereo(in, l, r, n);
#endif
    (void)use_avx2;
    from_s32_stereo_portable(in, l, r, n);
}

}  // namespace dcr_float

#endif
