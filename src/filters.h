// SPDX-License-Identifier: MIT
// Every filter loop of the library, by name. Each one filters `frames` whole
// frames of a block and updates the channel histories in the record; the
// block contract around it (counts, silence, fade-out) is block_contract.h,
// and dispatch.cpp picks the loop each entry point runs on each target.
//
//   filters_portable.cpp  the filters as written, one sample at a time: any
//                         record, any processor
//   filters_arm.cpp       32-bit ARM (with and without NEON) and aarch64
//   filters_x86.cpp       x86-64
//   recurrence.h          the loops ARM and x86-64 share, with the
//                         derivations of their recurrences
//
// The fast first-order loops take the coefficients DCR_Open writes (the
// dispatch checks them); the high-precision ones take any.
#ifndef DCR_FILTERS_H
#define DCR_FILTERS_H

#include "dcr_libc.h"
#include "dcr_state.h"
#include "simd.h"

namespace dcr {

using FilterFn = void (*)(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);

// The portable loops: either layout (the record's), any coefficients.
void filter_16_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);
void filter_24_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);
void filter_hp_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);

// One layout each: _mono and _stereo.
#if defined(__arm__) || defined(__aarch64__)
// 16-bit, the product chain (armv7 and aarch64).
void filter_16_arm_products_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_16_arm_products_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#endif
#if defined(__arm__)
// 32-bit, the product chain; high precision, the steps in 32-bit halves.
void filter_24_armv7_products_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_24_armv7_products_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_hp_armv7_halves_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_hp_armv7_halves_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#endif
#if defined(__aarch64__)
// 32-bit, the step chain with its terms computed two frames ahead in the
// loop (filters_arm.cpp); high precision, the 64-bit steps (recurrence.h).
void filter_24_a64_ahead_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_24_a64_ahead_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_hp_a64_steps_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_hp_a64_steps_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#endif
#if defined(__x86_64__)
// 16-bit, the step chain with its terms computed ahead (SSE2); 32-bit, the
// same with AVX2 terms where the processor has AVX2, the step chain of
// recurrence.h where not; high precision, the 64-bit steps (recurrence.h).
void filter_16_x86_ahead_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_16_x86_ahead_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#if defined(DCR_SIMD_AVX2)
void filter_24_x86_avx2_ahead_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_24_x86_avx2_ahead_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#endif
void filter_24_x86_chain_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_24_x86_chain_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#if defined(DCR_SIMD_AVX2)
void filter_hp_x86_avx2_split_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_hp_x86_avx2_split_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#endif
void filter_hp_x86_steps_mono(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
void filter_hp_x86_steps_stereo(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
#endif

// The same list as a table, for the tests and the benchmarks, which run
// every loop by name against the reference model.
enum class Filter { k16, k24, kHp };

inline const char* filter_name(Filter f) {
    return f == Filter::k16 ? "DCR_Process" : f == Filter::k24 ? "DCR_Process_24" : "DCR_Process_24_High_Precision";
}

struct FilterLoop {
    const char* name;
    Filter filter;
    int channels;  // the layout it takes
    FilterFn run;
    bool (*usable)() = nullptr;  // set where the processor may lack its instructions
};

inline constexpr FilterLoop kFilterLoops[] = {
    {"filter_16_portable mono", Filter::k16, 1, filter_16_portable},
    {"filter_16_portable stereo", Filter::k16, 2, filter_16_portable},
    {"filter_24_portable mono", Filter::k24, 1, filter_24_portable},
    {"filter_24_portable stereo", Filter::k24, 2, filter_24_portable},
    {"filter_hp_portable mono", Filter::kHp, 1, filter_hp_portable},
    {"filter_hp_portable stereo", Filter::kHp, 2, filter_hp_portable},
#if defined(__arm__) || defined(__aarch64__)
    {"filter_16_arm_products_mono", Filter::k16, 1, filter_16_arm_products_mono},
    {"filter_16_arm_products_stereo", Filter::k16, 2, filter_16_arm_products_stereo},
#endif
#if defined(__arm__)
    {"filter_24_armv7_products_mono", Filter::k24, 1, filter_24_armv7_products_mono},
    {"filter_24_armv7_products_stereo", Filter::k24, 2, filter_24_armv7_products_stereo},
    {"filter_hp_armv7_halves_mono", Filter::kHp, 1, filter_hp_armv7_halves_mono},
    {"filter_hp_armv7_halves_stereo", Filter::kHp, 2, filter_hp_armv7_halves_stereo},
#endif
#if defined(__aarch64__)
    {"filter_24_a64_ahead_mono", Filter::k24, 1, filter_24_a64_ahead_mono},
    {"filter_24_a64_ahead_stereo", Filter::k24, 2, filter_24_a64_ahead_stereo},
    {"filter_hp_a64_steps_mono", Filter::kHp, 1, filter_hp_a64_steps_mono},
    {"filter_hp_a64_steps_stereo", Filter::kHp, 2, filter_hp_a64_steps_stereo},
#endif
#if defined(__x86_64__)
    {"filter_16_x86_ahead_mono", Filter::k16, 1, filter_16_x86_ahead_mono},
    {"filter_16_x86_ahead_stereo", Filter::k16, 2, filter_16_x86_ahead_stereo},
#if defined(DCR_SIMD_AVX2)
    {"filter_24_x86_avx2_ahead_mono", Filter::k24, 1, filter_24_x86_avx2_ahead_mono, avx2_usable},
    {"filter_24_x86_avx2_ahead_stereo", Filter::k24, 2, filter_24_x86_avx2_ahead_stereo, avx2_usable},
#endif
    {"filter_24_x86_chain_mono", Filter::k24, 1, filter_24_x86_chain_mono},
    {"filter_24_x86_chain_stereo", Filter::k24, 2, filter_24_x86_chain_stereo},
#if defined(DCR_SIMD_AVX2)
    {"filter_hp_x86_avx2_split_mono", Filter::kHp, 1, filter_hp_x86_avx2_split_mono, avx2_usable},
    {"filter_hp_x86_avx2_split_stereo", Filter::kHp, 2, filter_hp_x86_avx2_split_stereo, avx2_usable},
#endif
    {"filter_hp_x86_steps_mono", Filter::kHp, 1, filter_hp_x86_steps_mono},
    {"filter_hp_x86_steps_stereo", Filter::kHp, 2, filter_hp_x86_steps_stereo},
#endif
};

}  // namespace dcr

#endif  // DCR_FILTERS_H
