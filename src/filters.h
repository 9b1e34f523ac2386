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

// The loop an entry point picks for a record (dispatch.cpp).
FilterFn chosen_filter(Filter f, const DCR_State& st);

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

// ---- Lanes: many channels side by side --------------------------------------
//
// A lane loop filters `frames` whole frames of `channels` interleaved
// samples, each channel with its own mono record (channel k's at records +
// k * kRecordBytes, any alignment; dcr_multi.h), straight on the interleaved
// block. run[k] says whether channel k is filtered (its record's histories
// updated) or passed through, its samples copied unchanged and its record
// untouched. fade (null when no channel fades) gives each channel's
// fade-out of the filtered block, applied to its outputs as they are
// written (the record's fade-out fields are the caller's). Every channel's
// outputs and record are those of its mono instance's portable loop and
// fade-out.
using LanesFn = void (*)(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                         uint32_t frames, const uint8_t* run, const LaneFade* fade);

// Channel samples `channels` apart, copied through (nothing to do in place).
inline void copy_lane(const unsigned char* in, unsigned char* out, uint32_t frames, uint32_t channels,
                      size_t sample_bytes) {
    if (in == out) return;
    const size_t step = size_t{channels} * sample_bytes;
    for (uint32_t n = 0; n < frames; ++n) std::memcpy(out + n * step, in + n * step, sample_bytes);
}

// The per-channel portable loops, the reference of every lane loop.
void lanes_16_portable(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
void lanes_24_portable(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
void lanes_hp_portable(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
#if defined(__x86_64__)
// 16-bit: pmaddwd lanes, 8 (or 4) channels a vector in SSE2, 16 in AVX2.
void lanes_16_x86_sse2(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
// 32-bit and high precision without AVX2: each channel through the mono loops.
void lanes_24_x86_chain(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                        const LaneFade*);
void lanes_hp_x86_steps(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                        const LaneFade*);
// 32-bit and high precision in SSE2 alone: two channels a vector in 64-bit
// lanes (pmuludq with the sign taken apart), four a pass's vector.
void lanes_24_x86_sse2(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
void lanes_hp_x86_sse2(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
#if defined(DCR_SIMD_AVX2)
void lanes_16_x86_avx2(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
// 32-bit and high precision: four channels a vector in 64-bit lanes (vpmuldq).
void lanes_24_x86_avx2(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
void lanes_hp_x86_avx2(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
#endif
#endif

#if defined(__arm__)
// High precision on armv7 (with NEON or not): each channel through the mono
// loop (filters_arm.cpp); without NEON the 16-bit and 32-bit filters too.
void lanes_hp_armv7_mono(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                         const LaneFade*);
#if !defined(DCR_SIMD_NEON)
void lanes_16_armv7_mono(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                         const LaneFade*);
void lanes_24_armv7_mono(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                         const LaneFade*);
#endif
#elif defined(__aarch64__)
// High precision on aarch64: each channel through the mono step chain.
void lanes_hp_a64_mono(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);
#endif

// The lane loop a multichannel entry point picks (dispatch.cpp).
LanesFn chosen_lanes(Filter f, uint32_t channels);
#if defined(DCR_SIMD_NEON)
// NEON (armv7 with NEON, aarch64): 16-bit vmlal_s16 / vqshrn_n_s32 lanes, 32-bit
// vmlal_s32 / vqshrn_n_s64 lanes (filters_arm.cpp, its last section).
void lanes_16_neon(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                   const LaneFade*);
void lanes_24_neon(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                   const LaneFade*);
// High precision: two channels a 64-bit vector, four lanes a pass's vector
// (vmull_s32 / vmull_u32 halves, vqrshrn_n_s64).
void lanes_hp_neon(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                   const LaneFade*);
#endif

struct LaneLoop {
    const char* name;
    Filter filter;
    LanesFn run;
    bool (*usable)() = nullptr;  // set where the processor may lack its instructions
};

inline constexpr LaneLoop kLaneLoops[] = {
    {"lanes_16_portable", Filter::k16, lanes_16_portable},
    {"lanes_24_portable", Filter::k24, lanes_24_portable},
    {"lanes_hp_portable", Filter::kHp, lanes_hp_portable},
#if defined(__x86_64__)
    {"lanes_16_x86_sse2", Filter::k16, lanes_16_x86_sse2},
    {"lanes_24_x86_chain", Filter::k24, lanes_24_x86_chain},
    {"lanes_hp_x86_steps", Filter::kHp, lanes_hp_x86_steps},
    {"lanes_24_x86_sse2", Filter::k24, lanes_24_x86_sse2},
    {"lanes_hp_x86_sse2", Filter::kHp, lanes_hp_x86_sse2},
#if defined(DCR_SIMD_AVX2)
    {"lanes_16_x86_avx2", Filter::k16, lanes_16_x86_avx2, avx2_usable},
    {"lanes_24_x86_avx2", Filter::k24, lanes_24_x86_avx2, avx2_usable},
    {"lanes_hp_x86_avx2", Filter::kHp, lanes_hp_x86_avx2, avx2_usable},
#endif
#endif
#if defined(DCR_SIMD_NEON)
    {"lanes_16_neon", Filter::k16, lanes_16_neon},
    {"lanes_24_neon", Filter::k24, lanes_24_neon},
    {"lanes_hp_neon", Filter::kHp, lanes_hp_neon},
#endif
#if defined(__arm__)
    {"lanes_hp_armv7_mono", Filter::kHp, lanes_hp_armv7_mono},
#if !defined(DCR_SIMD_NEON)
    {"lanes_16_armv7_mono", Filter::k16, lanes_16_armv7_mono},
    {"lanes_24_armv7_mono", Filter::k24, lanes_24_armv7_mono},
#endif
#elif defined(__aarch64__)
    {"lanes_hp_a64_mono", Filter::kHp, lanes_hp_a64_mono},
#endif
};

}  // namespace dcr

#endif  // DCR_FILTERS_H
