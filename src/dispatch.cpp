// SPDX-License-Identifier: MIT
// The three processing entry points, and the one place that picks the filter
// loop each of them runs for a layout on a target (the #if ladders below;
// filters.h lists the loops). A record whose first-order coefficients are
// not the ones DCR_Open writes takes the portable loop, as does any
// processor without loops of its own.
//
// FIGURES
//
// The loop that runs, and what it wins over the portable loop on clean
// audio (x86-64: noise at a quarter of full scale, ns per sample; ARM:
// full-scale noise, instructions and llvm-mca cycles per sample; 480-frame
// blocks):
//
// entry, layout     target                  loop                             win on clean audio
// DCR_Process        armv7 (NEON or not)     filter_16_arm_products_{mono,    instr 8.8 / 8.1 against 36.7 / 30.4
//   mono / stereo                              stereo}                          (clang Thumb-2), 9.2 / 8.9 against
//                                                                               32.5 / 23.8 (gcc Thumb-2, NEON or not);
//                                                                               A57 cycles 5.3 / 4.1 against 12.3 / 10.2
//                                                                               (clang), 5.2 / 4.1 against 14.2 / 7.3 (gcc);
//                                                                               A9 4.6 / 4.3 against 18.6 / 15.3 (clang),
//                                                                               5.6 / 5.3 against 15.5 / 11.0 (gcc); the
//                                                                               plain loop (bench/plain_loop.h): instr
//                                                                               22.5 / 22.3, A57 7.7 / 7.6, A9 11.4 / 11.2
//                                                                               (clang Thumb-2)
//                    aarch64                 filter_16_arm_products_*         instr 0.64x / 0.68x; A57 6.1 / 4.1
//                                                                               against 11.1 / 6.6 (the step chain
//                                                                               with its terms ahead, as for 32-bit
//                                                                               samples: instr 14.7 / 14.2 against
//                                                                               14.3 / 11.7, A55 14.9 / 12.1 against
//                                                                               14.5 / 12.5: no win on both)
//                    x86-64                  filter_16_x86_ahead_*            portable/lib 4.58-4.69x / 5.88-5.96x (gcc),
//                                                                               2.59-2.62x / 2.95-3.00x (clang);
//                                                                               clean 0.82x / 0.71x the step chain's
//                                                                               cost (gcc), 0.73x / 0.64x (clang)
// DCR_Process_24     armv7                   filter_24_armv7_products_*       instr 14.9 / 14.2 against 97.9 / 106.0
//   mono / stereo                                                               (clang Thumb-2), 14.3 / 13.7 against
//                                                                               52.6 / 45.8 (gcc Thumb-2); A57 cycles
//                                                                               8.3 / 8.2 against 35.4 / 46.2 (clang),
//                                                                               9.3 / 8.1 against 23.2 / 15.6 (gcc); A9
//                                                                               10.7 / 9.4 against 46.6 / 81.4 (clang),
//                                                                               9.6 / 9.4 against 25.0 / 21.8 (gcc)
//                    aarch64                 filter_24_a64_ahead_*            instr 0.52x / 0.72x; A57 4.7 / 4.5
//                                                                               against 15.1 / 7.6; A53 12.6 / 11.5,
//                                                                               A55 11.6 / 10.5 against 31.3 / 25.7,
//                                                                               29.4 / 24.2 (before, with the terms
//                                                                               t[j] two frames ahead and the step
//                                                                               term their sum: instr 14.5 / 13.6,
//                                                                               A53 15.2 / 12.5, A55 15.0 / 12.1,
//                                                                               A57 5.2 / 5.3; the step chain with its
//                                                                               terms inline: instr 19.4 / 17.5,
//                                                                               A53 17.6 / 18.1, A55 17.1 / 16.6,
//                                                                               A57 6.9 / 6.2; the product chain:
//                                                                               A57 8.7 / 10.6)
//                    x86-64 with AVX2        filter_24_x86_avx2_ahead_*       portable/lib 4.52-4.90x / 5.50-5.69x (gcc),
//                                                                               2.11-2.16x / 2.33-2.37x (clang);
//                                                                               clean 0.81x / 0.67x the step chain's
//                                                                               cost (gcc), 0.77x / 0.73x (clang)
//                    x86-64 without          filter_24_x86_chain_*            portable/lib 3.63-3.77x / 3.67-3.69x (gcc),
//                      AVX2                                                     1.60-1.62x / 1.69-1.71x (clang)
// DCR_Process_24_    armv7                   filter_hp_armv7_halves_*         instr 30.3 / 34.7 against 134.0 / 126.0
//   High_Precision                                                              (clang Thumb-2), 35.8 / 40.2 against
//                                                                               102.0 / 96.5 (gcc Thumb-2); A57 cycles
//                                                                               13.8 / 13.5 against 44.5 / 41.7 (clang),
//                                                                               15.3 / 16.7 against 35.1 / 33.5 (gcc);
//                                                                               A9 18.1 / 17.6 against 63.9 / 59.6
//                                                                               (clang), 21.6 / 20.9 against 49.8 / 47.6
//                                                                               (gcc)
//   mono / stereo    aarch64                 filter_hp_a64_steps_*            instr 0.31x / 0.30x; A57 10.1 / 6.1
//                                                                               against 23.3 / 21.1
//                    x86-64 with AVX2        filter_hp_x86_avx2_split_*       portable/lib 1.61x / 2.35-2.39x (gcc),
//                                                                               1.32-1.33x / 1.89-1.94x (clang);
//                                                                               clean 0.94-0.95x / 0.78-0.80x the 64-bit
//                                                                               steps' cost (gcc), 0.95-1.00x /
//                                                                               0.95-0.96x (clang)
//                    x86-64 without          filter_hp_x86_steps_*            portable/lib 1.49-1.51x / 1.83-1.84x (gcc),
//                      AVX2                                                     1.28x / 1.76-1.79x (clang)
// any entry          other processors, or    filter_*_portable                (the baseline)
//                    a record with other
//                    first-order coefficients
// DCR_Multi_*        x86-64 (AVX2, SSE2),    lanes_*                          against N mono instances: see "Lanes"
//   (3+ channels)    NEON, ARM (through                                       at the end of this file
//                    the mono loops)
//
// Measured by
//   scripts/bench --benchmark_filter=material       (x86-64, gcc; CC=clang CXX=clang++ for clang),
//                                                    "Worst case" table, portable column
//   scripts/arm-cost                                 (ARM), first table, lib/ref and the cycle columns
// where the ARM figures are against the reference model (tests/reference),
// the portable loops' arithmetic one sample at a time.
//
// The worst case, from the same runs: on every target, entry point and
// layout, a block of material that clamps (full-scale noise, a 440 Hz sine
// clipped on a DC offset, one full-scale swing at a block's start, middle or
// end) costs at most 1.07x a clean block for the first-order filters on
// x86-64 and 1.18x for the high-precision one (its AVX2 split form, the
// clipped sine, stereo; gcc and clang, ns per sample), and at most 1.11x in
// instructions and modelled cycles on ARM (the high-precision filter on
// full-scale noise, clang Thumb-2): every loop clamps the sample that needs
// it where it occurs.
//
// On armv7 the same loops serve Thumb-2, the instruction set the Android
// NDK builds by default (and the android-armeabi-v7a preset), and ARM state
// (-DDCR_ARM_MODE=arm). Their shifts are instructions of their own in the
// 32-bit encoding (filters_arm.cpp), as a flag-setting 16-bit shift would
// issue to a Cortex-A57's multi-cycle pipe with the multiplies. Thumb-2
// against ARM state (scripts/arm-cost, the Thumb-2 table), instructions,
// A57 and A9 cycles a sample, mono / stereo:
//   clang DCR_Process          8.8 / 8.1 against 9.7 / 8.9; 5.3 / 4.1 against 5.3 / 4.1;
//                              4.6 / 4.3 against 8.7 / 7.8
//   clang DCR_Process_24       14.9 / 14.2 against 14.8 / 14.2; 8.3 / 8.2 against 8.3 / 8.2;
//                              10.7 / 9.4 against 13.2 / 16.1
//   clang high precision       30.3 / 34.7 against 36.3 / 37.7; 13.8 / 13.5 against 13.8 / 13.9;
//                              18.1 / 17.6 against 24.7 / 28.9
//   gcc DCR_Process            9.2 / 8.9 against 9.2 / 8.9; 5.2 / 4.1 against 5.3 / 4.1;
//                              5.6 / 5.3 against 10.1 / 13.3
//   gcc DCR_Process_24         14.3 / 13.7 against 14.3 / 13.4; 9.3 / 8.1 against 9.3 / 8.1;
//                              9.6 / 9.4 against 13.7 / 13.4
//   gcc high precision         35.8 / 40.2 against 31.7 / 38.0; 15.3 / 16.7 against 14.3 / 15.9;
//                              21.6 / 20.9 against 25.2 / 35.2
// (before: clang Thumb-2 high precision 41.8 / 42.2 instructions, 19.3 /
// 18.2 A57 cycles; DCR_Process_24 A57 10.3 / 9.4.) One place where a loop
// cannot be the best in both: gcc's high-precision filter in Thumb-2, where
// gcc keeps fewer histories in registers than in ARM state. Its mono loop
// there takes one frame a pass (filters_arm.cpp): 35.8 instructions and
// 15.3 A57 cycles against 31.7 and 14.3 in ARM state, yet fewer than gcc's
// Thumb-2 loop before (41.3, 15.8; A9 21.6 against 21.7); with two frames a
// pass it takes 33.3 instructions but 17.3 A57 cycles. clang, which builds
// for Android, has no such gap. The in-order cores of many 32-bit phones
// (Cortex-A7, A53, A55 in AArch32) have no AArch32 model in LLVM: dcr-selftest
// --bench measures them on the device.
//
// On x86-64 the first-order loops compute their step terms ahead, a chunk
// of 128 frames at a time, data-parallel (pmaddwd in SSE2 for 16-bit
// samples, vpmuldq in AVX2 for 32-bit ones), and the chain loop reads one
// term a step: about 8 operations a sample in the chain and 2 to 3 in the
// pass, against about 16 in the step chain that computes them as it goes.
// The chain loop still tests each output as it makes it and handles a
// clamp there from the input terms the pass keeps, so the terms ahead cost
// the bounded worst case nothing. The high-precision filter's split form
// clamps written samples only (its histories keep the sums), so its clamp
// is a rewrite of at most eight outputs, not a re-run of its chains.
//
// On aarch64 the 32-bit loop computes its step terms two frames ahead in
// the chain loop itself (a second difference and one multiply-add each),
// where they fill the chain's wait on an in-order core (A53, A55), and makes
// the next chain value before it tests the output, so that the next step
// does not wait for the branch. A separate data-parallel pass as on x86-64
// measured slower there, 22.8 / 22.1 A53 cycles a sample with the terms in
// NEON (two 64-bit lanes a multiply) against 17.6 / 18.1 for the terms
// inline.
//
// Forms that went: the x86-64 split forms of the first-order filters that
// tested the clamp in a later vector pass (a chunk of 128 or 256 samples
// run again after a clamp, which made a clipped block cost 3 to 6 times a
// clean one), the x86-64 and aarch64 group loops (a group of four run
// again after a clamp: 2 to 5 times on a clipped block), the aarch64 step
// chain for 32-bit samples with its terms inline (filter_24_a64_ahead_*
// wins on every core model), and the 16-bit step chain on x86-64 (the terms ahead win on every x86-64 processor, as
// SSE2 is always there). There is no 32-bit pass in SSE2: without a signed
// 32 x 32-bit multiply (pmuldq is SSE4.1) its two 64-bit lanes would take
// about as many operations as the step chain's own terms (counted, not
// measured), so x86-64 without AVX2 keeps the step chain.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_multi.h"
#include "dcr_state.h"
#include "filters.h"
#include "silence_scan.h"

namespace dcr {
namespace {

bool standard_first_order(const DCR_State& st) {
    return st.coef_a == kCoefA && st.coef_b == kCoefB && st.coef_c == kCoefC;
}

FilterFn choose_16(const DCR_State& st) {
    if (!standard_first_order(st)) return filter_16_portable;
    const bool stereo = st.channels == 2;
#if defined(__arm__) || defined(__aarch64__)
    return stereo ? filter_16_arm_products_stereo : filter_16_arm_products_mono;
#elif defined(__x86_64__)
    return stereo ? filter_16_x86_ahead_stereo : filter_16_x86_ahead_mono;
#else
    (void)stereo;
    return filter_16_portable;
#endif
}

FilterFn choose_24(const DCR_State& st) {
    if (!standard_first_order(st)) return filter_24_portable;
    const bool stereo = st.channels == 2;
#if defined(__arm__)
    return stereo ? filter_24_armv7_products_stereo : filter_24_armv7_products_mono;
#elif defined(__aarch64__)
    return stereo ? filter_24_a64_ahead_stereo : filter_24_a64_ahead_mono;
#elif defined(__x86_64__)
#if defined(DCR_SIMD_AVX2)
    if (avx2_usable()) return stereo ? filter_24_x86_avx2_ahead_stereo : filter_24_x86_avx2_ahead_mono;
#endif
    return stereo ? filter_24_x86_chain_stereo : filter_24_x86_chain_mono;
#else
    (void)stereo;
    return filter_24_portable;
#endif
}

// The high-precision loops take any coefficients.
FilterFn choose_hp(const DCR_State& st) {
    const bool stereo = st.channels == 2;
#if defined(__arm__)
    return stereo ? filter_hp_armv7_halves_stereo : filter_hp_armv7_halves_mono;
#elif defined(__aarch64__)
    return stereo ? filter_hp_a64_steps_stereo : filter_hp_a64_steps_mono;
#elif defined(__x86_64__)
#if defined(DCR_SIMD_AVX2)
    if (avx2_usable()) return stereo ? filter_hp_x86_avx2_split_stereo : filter_hp_x86_avx2_split_mono;
#endif
    return stereo ? filter_hp_x86_steps_stereo : filter_hp_x86_steps_mono;
#else
    (void)stereo;
    return filter_hp_portable;
#endif
}

}  // namespace

// For the tests: the loop each entry point picks for a record.
FilterFn chosen_filter(Filter f, const DCR_State& st) {
    return f == Filter::k16 ? choose_16(st) : f == Filter::k24 ? choose_24(st) : choose_hp(st);
}

namespace {

constexpr BlockFormat k16 = {1, has_signal_16, scan_copy_16, dcr_fade_out_16, choose_16};
constexpr BlockFormat k24 = {2, has_signal_32, scan_copy_32, dcr_fade_out_32, choose_24};
constexpr BlockFormat kHp = {2, has_signal_32, scan_copy_32, dcr_fade_out_32, choose_hp};

}  // namespace
}  // namespace dcr

extern "C" DCR_EXPORT uint32_t DCR_Process(void* handle, const int16_t* in, uint32_t* in_bytes, int16_t* out,
                                           uint32_t* out_bytes) {
    return dcr::process_block(dcr::k16, handle, in, in_bytes, out, out_bytes);
}

extern "C" DCR_EXPORT uint32_t DCR_Process_24(void* handle, const int32_t* in, uint32_t* in_bytes, int32_t* out,
                                              uint32_t* out_bytes) {
    return dcr::process_block(dcr::k24, handle, in, in_bytes, out, out_bytes);
}

extern "C" DCR_EXPORT uint32_t DCR_Process_24_High_Precision(void* handle, const int32_t* in, uint32_t* in_bytes,
                                                             int32_t* out, uint32_t* out_bytes) {
    return dcr::process_block(dcr::kHp, handle, in, in_bytes, out, out_bytes);
}

// ---- Lanes: the multichannel entry points (dcr_multi.h) -------------------
//
// Which lane loop each multichannel entry point runs (filters.h lists them).
// Every lane loop takes any channel count and any coefficients; the vector
// ones run a layout too narrow for their vectors through a narrower form or
// the portable loop (16-bit: under four channels; 32-bit: under four).
//
// entry               target               loop                   win: the whole call against N mono
//                                                                   instances (gather, DCR_Process*,
//                                                                   scatter), noise, 480-frame blocks,
//                                                                   4 / 8 / 16 / 32 / 64 channels
// DCR_Multi_Process   x86-64 with AVX2     lanes_16_x86_avx2      3.1x / 5.6x / 8.4x / 15.7x / 19.6x
//                                            (16 lanes a vector from 16 channels; the SSE2 forms below)
//                     x86-64 without AVX2  lanes_16_x86_sse2      3.0x / 5.4x / 7.9x / 10.0x / 10.7x
//                                            (the step chain in 32-bit lanes for 4 to 7 channels, and 8
//                                            to 15 in a block where none fades, with DCR_Open's
//                                            coefficients; pmaddwd lanes otherwise)
//                     NEON (armv7, a64)    lanes_16_neon          (tested under qemu; not timed)
//                     armv7 without NEON   lanes_16_armv7_mono    4 / 8 ch: instructions 1.05x / 1.11x,
//                                                                   A57 cycles 1.06x / 1.10x (each channel
//                                                                   through the mono product chain, a
//                                                                   chunk at a time; the portable lanes
//                                                                   lost: 0.90x / 0.95x, A57 0.70x / 0.71x;
//                                                                   the A9 model alone has them ahead,
//                                                                   1.22x / 1.28x against 1.16x / 1.21x)
// DCR_Multi_Process_  x86-64 with AVX2     lanes_24_x86_avx2      4.2x / 7.7x / 12.9x / 14.3x / 14.9x
//   24                x86-64 without AVX2  lanes_24_x86_chain     1.5x (each channel through the
//                                                                   mono step chain, a chunk at a time)
//                     NEON                 lanes_24_neon          (tested under qemu; not timed)
//                     armv7 without NEON   lanes_24_armv7_mono    4 / 8 ch: instructions 1.08x / 1.12x,
//                                                                   A57 cycles 1.07x / 1.10x (portable
//                                                                   lanes: 0.73x / 0.75x, A57 0.54x / 0.55x)
// DCR_Multi_Process_  x86-64 with AVX2     lanes_hp_x86_avx2      3.6x / 5.9x / 6.3x / 6.6x / 6.8x
//   24_High_Precision x86-64 without AVX2  lanes_hp_x86_steps     1.4x
//                     NEON                 lanes_hp_neon          (not timed) against lanes_hp_portable,
//                                            per sample, 480-frame noise blocks, 4 / 8 channels:
//                                            qemu-counted instructions armv7 12.8 / 12.8 against 77.4,
//                                            aarch64 10.9 / 13.5 against 31.2; llvm-mca 14 cycles
//                                            armv7 Cortex-A9 21.4 / 21.3 against 37.4, A57 11.2 /
//                                            11.2 against 26.2; aarch64 Cortex-A53 21.4 / 18.4
//                                            against 39.2, A55 14.4 / 13.2 against 35.2, A57 9.8 /
//                                            5.8 against 20.0 (gcc 12); from 4 channels (under 4,
//                                            and without NEON, the mono loops below)
//                     armv7 (NEON or not)  lanes_hp_armv7_mono    4 / 8 ch: instructions 1.04x / 1.06x,
//                                                                   A57 cycles 1.05x / 1.07x (each channel
//                                                                   through the mono halves; the portable
//                                                                   lanes: 0.58x / 0.58x, A57 0.71x / 0.72x)
//                     aarch64              lanes_hp_a64_mono      4 / 8 ch: instructions 1.11x / 1.14x,
//                                                                   A57 cycles 1.10x / 1.12x, A53 1.22x /
//                                                                   1.26x (the mono steps; the portable
//                                                                   lanes: 0.90x / 0.92x, A57 0.74x / 0.75x)
// any                 anything else        lanes_*_portable       (the reference: one mono channel at a
//                                                                   time, strided)
//
// Measured by
//   scripts/bench --benchmark_filter=lanes    (x86-64, gcc), its "Lanes" table
//   scripts/arm-cost armv7-gcc armv7-neon-gcc aarch64-gcc  (ARM, gcc), its multichannel
//                                             table: N mono's figure over the call's, per sample
//                                             (armv7 hp: the armv7-gcc figures; armv7-neon-gcc
//                                             gives 1.04x / 1.05x, A57 1.04x / 1.06x)
// (the mono instances' own cost moves by about 10% between runs, and the
// ratios with it: 4 channels of 16-bit samples gave 2.9x to 3.3x). The same
// run gives a block in which some channels are idle, fading or clamping
// against an all-signal one (AVX2): a quarter of the channels idle
// 1.0-1.3x, a quarter fading 1.1-1.5x (32-bit from 16 channels 1.5x:
// the fade's product is a third vpmuldq beside the filter's two), a
// quarter clamping 1.0-1.1x; a quarter of each kind 1.1-1.5x, 32-bit from
// 16 channels 1.8x (SSE2 alone, 16-bit: 1.1-1.6x, 1.6x at 32 and 64
// channels). The fade is applied lane-wise as the outputs are written
// (every lane of a vector that holds a fading channel pays for it, a
// vector without one skips it in 32-bit); a silent channel makes the
// silence scan read the whole block, in registers (per-lane flags, tested
// once a chunk).
// The NEON high-precision figures count the lane loop's calls alone under
// qemu-user (bench/arm-cost/insn_count.c) and model the instructions they
// executed with llvm-mca, as scripts/arm-cost does for the mono entry points.
namespace dcr {
namespace {

LanesFn choose_lanes_16(uint32_t channels) {
    (void)channels;
#if defined(__x86_64__)
#if defined(DCR_SIMD_AVX2)
    if (avx2_usable()) return lanes_16_x86_avx2;
#endif
    return lanes_16_x86_sse2;
#elif defined(DCR_SIMD_NEON)
    return lanes_16_neon;
#elif defined(__arm__)
    return lanes_16_armv7_mono;
#else
    return lanes_16_portable;
#endif
}

LanesFn choose_lanes_24(uint32_t channels) {
    (void)channels;
#if defined(DCR_SIMD_AVX2)
    if (avx2_usable()) return lanes_24_x86_avx2;
#endif
#if defined(__x86_64__)
    return lanes_24_x86_sse2;
#elif defined(DCR_SIMD_NEON)
    return lanes_24_neon;
#elif defined(__arm__)
    return lanes_24_armv7_mono;
#else
    return lanes_24_portable;
#endif
}

LanesFn choose_lanes_hp(uint32_t channels) {
    (void)channels;
#if defined(DCR_SIMD_AVX2)
    if (avx2_usable()) return lanes_hp_x86_avx2;
#endif
#if defined(__x86_64__)
    return channels >= 16 ? lanes_hp_x86_sse2 : lanes_hp_x86_steps;
#elif defined(DCR_SIMD_NEON) && defined(__arm__)
    return channels >= 4 ? lanes_hp_neon : lanes_hp_armv7_mono;
#elif defined(DCR_SIMD_NEON)
    return channels >= 4 ? lanes_hp_neon : lanes_hp_a64_mono;
#elif defined(__arm__)
    return lanes_hp_armv7_mono;
#elif defined(__aarch64__)
    return lanes_hp_a64_mono;
#else
    return lanes_hp_portable;
#endif
}

constexpr LanesFormat kLanes16 = {1, lanes_signal_16, choose_lanes_16};
constexpr LanesFormat kLanes24 = {2, lanes_signal_32, choose_lanes_24};
constexpr LanesFormat kLanesHp = {2, lanes_signal_32, choose_lanes_hp};

}  // namespace

// For the tests: the loop each entry point picks for a channel count.
LanesFn chosen_lanes(Filter f, uint32_t channels) {
    return f == Filter::k16 ? choose_lanes_16(channels) : f == Filter::k24 ? choose_lanes_24(channels) : choose_lanes_hp(channels);
}

}  // namespace dcr

extern "C" DCR_MULTI_EXPORT uint32_t DCR_Multi_Process(void* handle, const int16_t* in, uint32_t* in_bytes,
                                                       int16_t* out, uint32_t* out_bytes) {
    return dcr::process_lanes<dcr::kLanes16>(handle, in, in_bytes, out, out_bytes);
}

extern "C" DCR_MULTI_EXPORT uint32_t DCR_Multi_Process_24(void* handle, const int32_t* in, uint32_t* in_bytes,
                                                          int32_t* out, uint32_t* out_bytes) {
    return dcr::process_lanes<dcr::kLanes24>(handle, in, in_bytes, out, out_bytes);
}

extern "C" DCR_MULTI_EXPORT uint32_t DCR_Multi_Process_24_High_Precision(void* handle, const int32_t* in,
                                                                         uint32_t* in_bytes, int32_t* out,
                                                                         uint32_t* out_bytes) {
    return dcr::process_lanes<dcr::kLanesHp>(handle, in, in_bytes, out, out_bytes);
}
