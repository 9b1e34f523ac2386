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
// audio (noise at a quarter of full scale, 480-frame blocks; x86-64: ns per
// sample, portable/lib, scripts/bench's "Worst case" table, gcc and clang;
// ARM: instructions and modelled cycles per sample against the reference
// model, scripts/arm-cost's first table, lib/ref):
//
// FIGURES_TABLE
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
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
    return stereo ? filter_16_x86_chain_stereo : filter_16_x86_chain_mono;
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
    return stereo ? filter_24_a64_chain_stereo : filter_24_a64_chain_mono;
#elif defined(__x86_64__)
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
    return stereo ? filter_hp_x86_steps_stereo : filter_hp_x86_steps_mono;
#else
    (void)stereo;
    return filter_hp_portable;
#endif
}

constexpr BlockFormat k16 = {2, has_signal_16, scan_copy_16, dcr_fade_out_16, choose_16};
constexpr BlockFormat k24 = {4, has_signal_32, scan_copy_32, dcr_fade_out_32, choose_24};
constexpr BlockFormat kHp = {4, has_signal_32, scan_copy_32, dcr_fade_out_32, choose_hp};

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
