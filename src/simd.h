// The vector instruction set the data-parallel paths (silence scan, fade ramp)
// use: SSE2 on x86-64 (always present), NEON on aarch64 and on 32-bit ARM
// builds that enable it. Other targets take the portable scalar forms.
#ifndef DCR_SIMD_H
#define DCR_SIMD_H

#if defined(__SSE2__)
#include <emmintrin.h>
#define DCR_SIMD_SSE2 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define DCR_SIMD_NEON 1
#endif

#if defined(__GNUC__)
#define DCR_NOINLINE __attribute__((noinline))
#define DCR_LIKELY(x) __builtin_expect(!!(x), 1)
#define DCR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define DCR_NOINLINE
#define DCR_LIKELY(x) (x)
#define DCR_UNLIKELY(x) (x)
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
