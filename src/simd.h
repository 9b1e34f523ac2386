/* SPDX-License-Identifier: MIT */
// The vector instruction set the data-parallel paths (silence scan, fade
// ramp) use: SSE2 on x86-64 (always present), NEON on aarch64 and on 32-bit
// ARM builds that enable it. Other targets take the portable scalar forms.
// On x86-64 the silence scans also have AVX2 chunks, which the x86-64 table
// (filters_x86.cpp) gives them with avx2_usable() as their check.
#ifndef DCR_SIMD_H
#define DCR_SIMD_H

#if defined(__SSE2__)
#include <emmintrin.h>
#define DCR_SIMD_SSE2 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define DCR_SIMD_NEON 1
#endif

// AVX2 loops are compiled with a target attribute, not for the whole build,
// and taken only where the processor has AVX2. The choice is made on every
// call from the feature bits, which the compiler's runtime reads once at load
// time; the freestanding build (no compiler runtime) leaves them out.
#if defined(DCR_SIMD_SSE2) && defined(__x86_64__) && defined(__GNUC__) && !defined(DCR_FREESTANDING)
#include <immintrin.h>
#define DCR_SIMD_AVX2 1
#define DCR_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace dcr {

#if defined(DCR_SIMD_AVX2)
// False in the shared libraries; the static library's test form may deny
// AVX2 (cpu_features_test.cpp: deny_avx2_for_tests).
bool avx2_denied();
void deny_avx2_for_tests(bool deny);
inline bool avx2_usable() { return __builtin_cpu_supports("avx2") != 0 && !avx2_denied(); }
#endif

}  // namespace dcr

// The branch hints take any expression, template argument lists included.
#if defined(__GNUC__)
#define DCR_INLINE __attribute__((always_inline))
#define DCR_LIKELY(...) __builtin_expect(!!(__VA_ARGS__), 1)
#define DCR_UNLIKELY(...) __builtin_expect(!!(__VA_ARGS__), 0)
#else
#define DCR_INLINE
#define DCR_LIKELY(...) (__VA_ARGS__)
#define DCR_UNLIKELY(...) (__VA_ARGS__)
#endif

// Makes the compiler treat v as computed here: it keeps the order of the
// additions around it on a recurrence's chain instead of reassociating them
// (which would put more work on the chain). No instruction is emitted.
#if defined(__GNUC__)
#define DCR_KEEP(v) __asm__("" : "+r"(v))
#else
#define DCR_KEEP(v) ((void)0)
#endif

#endif  // DCR_SIMD_H
