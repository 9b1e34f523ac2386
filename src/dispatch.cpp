// SPDX-License-Identifier: MIT
// The six processing entry points, and the one place that picks the loop
// each of them runs: the target's table of loops (the one #if below), whose
// first usable row for the entry point and layout runs. A record whose
// first-order coefficients are not the ones DCR_Open writes takes the
// portable row. The rows are constexpr: a row without a run-time check ends
// the search at compile time, so a call pays at most the checks of the rows
// before it (AVX2 on x86-64), as a hand-written choice would.
//
// Which loop runs where, what each wins and the commands that measure it:
// docs/loops.md.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_multi.h"
#include "dcr_state.h"
#include "filters.h"

// The tables alone, not the loops (each target file is built on its own).
#define DCR_LOOP_TABLE_ONLY
#include "filters_portable.cpp"
#if defined(__x86_64__)
#include "filters_x86.cpp"
#define DCR_LOOPS kX86Loops
#define DCR_FORMS kX86Forms
#elif defined(__aarch64__)
#include "filters_aarch64.cpp"
#define DCR_LOOPS kA64Loops
#define DCR_FORMS kA64Forms
#elif defined(__arm__)
#include "filters_armv7.cpp"
#define DCR_LOOPS kArmv7Loops
#define DCR_FORMS kArmv7Forms
#else
#define DCR_LOOPS kPortableLoops
#define DCR_FORMS kPortableForms
#endif
#undef DCR_LOOP_TABLE_ONLY

namespace dcr {
namespace {

constexpr const auto& kLoops = DCR_LOOPS;
constexpr const BlockForms& kForms = DCR_FORMS;

template <class T, size_t N>
constexpr size_t rows_in(const T (&)[N]) {
    return N;
}

constexpr bool serves(const LoopRow& r, Filter f, Layout l) { return r.filter == f && r.layout == l; }

// The first row of Table from row I on for the entry point and layout whose
// check passes; the portable row where the table has none.
template <const auto& Table, Filter F, Layout L, size_t I = 0>
DCR_INLINE inline FilterFn pick() {
    if constexpr (I == rows_in(Table)) {
        static_assert(&Table[0] != &kPortableLoops[0], "the portable table serves every entry point and layout");
        return pick<kPortableLoops, F, L>();
    } else if constexpr (!serves(Table[I], F, L)) {
        return pick<Table, F, L, I + 1>();
    } else if constexpr (Table[I].usable == nullptr) {
        return Table[I].run;
    } else {
        return Table[I].usable() ? Table[I].run : pick<Table, F, L, I + 1>();
    }
}

// The same for the lanes: a row may also ask for a number of channels.
template <const auto& Table, Filter F, size_t I = 0>
DCR_INLINE inline LanesFn pick_lanes(uint32_t channels) {
    if constexpr (I == rows_in(Table)) {
        static_assert(&Table[0] != &kPortableLoops[0], "the portable table serves every entry point");
        return pick_lanes<kPortableLoops, F>(channels);
    } else if constexpr (!serves(Table[I], F, Layout::kLanes)) {
        return pick_lanes<Table, F, I + 1>(channels);
    } else if constexpr (Table[I].usable == nullptr && Table[I].min_channels <= 1) {
        (void)channels;
        return Table[I].lanes;
    } else if constexpr (Table[I].usable == nullptr) {
        return channels >= Table[I].min_channels ? Table[I].lanes : pick_lanes<Table, F, I + 1>(channels);
    } else if constexpr (Table[I].min_channels <= 1) {
        return Table[I].usable() ? Table[I].lanes : pick_lanes<Table, F, I + 1>(channels);
    } else {
        return Table[I].usable() && channels >= Table[I].min_channels ? Table[I].lanes
                                                                        : pick_lanes<Table, F, I + 1>(channels);
    }
}

bool standard_first_order(const DCR_State& st) {
    return st.coef_a == kCoefA && st.coef_b == kCoefB && st.coef_c == kCoefC;
}

// The high-precision loops take any coefficients.
template <Filter F>
FilterFn choose(const DCR_State& st) {
    const bool stereo = st.channels == 2;
    if constexpr (F != Filter::kHp) {
        if (!standard_first_order(st)) {
            return stereo ? pick<kPortableLoops, F, Layout::kStereo>() : pick<kPortableLoops, F, Layout::kMono>();
        }
    }
    return stereo ? pick<kLoops, F, Layout::kStereo>() : pick<kLoops, F, Layout::kMono>();
}

template <Filter F>
LanesFn choose_lanes(uint32_t channels) {
    return pick_lanes<kLoops, F>(channels);
}

// The target's silence scans and fade-outs, as its file names them.
constexpr BlockFormat k16 = {1, kForms.has_signal_16, kForms.scan_copy_16, kForms.fade_out_16, choose<Filter::k16>};
constexpr BlockFormat k24 = {2, kForms.has_signal_32, kForms.scan_copy_32, kForms.fade_out_32, choose<Filter::k24>};
constexpr BlockFormat kHp = {2, kForms.has_signal_32, kForms.scan_copy_32, kForms.fade_out_32, choose<Filter::kHp>};

constexpr LanesFormat kLanes16 = {1, kForms.lanes_signal_16, choose_lanes<Filter::k16>};
constexpr LanesFormat kLanes24 = {2, kForms.lanes_signal_32, choose_lanes<Filter::k24>};
constexpr LanesFormat kLanesHp = {2, kForms.lanes_signal_32, choose_lanes<Filter::kHp>};

}  // namespace

// For the tests and the benchmarks: the tables, and what the entry points pick.
FilterFn chosen_filter(Filter f, const DCR_State& st) {
    return f == Filter::k16 ? choose<Filter::k16>(st) : f == Filter::k24 ? choose<Filter::k24>(st)
                                                                         : choose<Filter::kHp>(st);
}

LanesFn chosen_lanes(Filter f, uint32_t channels) {
    if (f == Filter::k16) return choose_lanes<Filter::k16>(channels);
    return f == Filter::k24 ? choose_lanes<Filter::k24>(channels) : choose_lanes<Filter::kHp>(channels);
}

LoopTable portable_loops() { return {kPortableLoops, rows_in(kPortableLoops)}; }
LoopTable target_loops() {
    if (&kLoops[0] == &kPortableLoops[0]) return {kLoops, 0};  // no loops of its own
    return {kLoops, rows_in(kLoops)};
}
const BlockForms& target_forms() { return kForms; }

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
