// SPDX-License-Identifier: MIT
// What a filter loop is, and the row of a table of loops. A loop filters
// `frames` whole frames of a block and updates the channel histories in the
// record; the block contract around it (counts, silence, fade-out) is
// block_contract.h. The loops and their tables are in the target files:
//
//   filters_portable.cpp  the filters as written, one sample at a time: any
//                         record, any processor
//   filters_x86.cpp       x86-64
//   filters_armv7.cpp     32-bit ARM (with and without NEON)
//   filters_aarch64.cpp   aarch64
//   lanes_neon.h          the NEON lane loops of both ARM targets
//   recurrence.h          the steps the loops of several targets share, with
//                         the derivations of their recurrences
//
// dispatch.cpp picks the table of the target and a row of it for each entry
// point. The fast first-order loops take the coefficients DCR_Open writes
// (the dispatch checks them); the high-precision ones take any.
#ifndef DCR_FILTERS_H
#define DCR_FILTERS_H

#include "dcr_libc.h"
#include "dcr_state.h"
#include "simd.h"

namespace dcr {

using FilterFn = void (*)(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);

// The portable loops (filters_portable.cpp): either layout (the record's),
// any coefficients; the reference of every other loop and the one the
// others fall back to.
void filter_16_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);
void filter_24_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);
void filter_hp_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames);

enum class Filter { k16, k24, kHp };

inline const char* filter_name(Filter f) {
    return f == Filter::k16 ? "DCR_Process" : f == Filter::k24 ? "DCR_Process_24" : "DCR_Process_24_High_Precision";
}

// The loop an entry point picks for a record (dispatch.cpp).
FilterFn chosen_filter(Filter f, const DCR_State& st);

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

// The lane loop a multichannel entry point picks (dispatch.cpp).
LanesFn chosen_lanes(Filter f, uint32_t channels);

// ---- The tables of loops ----------------------------------------------------
//
// Each target file (filters_portable.cpp, filters_x86.cpp,
// filters_armv7.cpp, filters_aarch64.cpp) ends in its table: one row a loop,
// in order of preference, each naming the entry point and layout it serves,
// its body (the row's name is the name of the function it runs) and the
// run-time check it needs, if any. dispatch.cpp takes the first usable row
// (a row without a check ends the search, at compile time); the tests and
// the benchmarks run every row. A target file also names its silence scans
// and fade-outs (BlockForms).
enum class Layout { kMono, kStereo, kLanes };

struct LoopRow {
    const char* name;  // the body: the function run and this name are one
    Filter filter;     // the entry point
    Layout layout;
    FilterFn run = nullptr;        // mono and stereo rows
    LanesFn lanes = nullptr;       // lane rows
    bool (*usable)() = nullptr;    // the run-time check; none: always usable
    uint32_t min_channels = 1;     // lane rows: the pick from this many channels

    constexpr LoopRow(const char* n, Filter f, Layout l, FilterFn fn, bool (*check)() = nullptr)
        : name(n), filter(f), layout(l), run(fn), usable(check) {}
    constexpr LoopRow(const char* n, Filter f, LanesFn fn, bool (*check)() = nullptr, uint32_t from = 1)
        : name(n), filter(f), layout(Layout::kLanes), lanes(fn), usable(check), min_channels(from) {}
    int channels() const { return layout == Layout::kMono ? 1 : layout == Layout::kStereo ? 2 : 0; }
};

// The declarations a table needs: FilterBody f, g; declares f and g.
using FilterBody = void(DCR_State&, const unsigned char*, unsigned char*, uint32_t);
using LanesBody = void(unsigned char*, uint32_t, const unsigned char*, unsigned char*, uint32_t, const uint8_t*,
                       const LaneFade*);

// A fade-out of a filtered silent block, in place (fade_out.cpp): block
// holds `samples` samples (16-bit or 32-bit, any alignment). Returns 1 when
// the block reaches the end of the ramp, else 0. Reads silence_frames,
// writes only ramp_gain. The forms differ in their ramp: the portable ones
// (the reference of the others) scalar, the others in vectors (their
// declarations are in their tables).
using FadeOutBody = uint32_t(DCR_State* st, void* block, int32_t samples);
FadeOutBody fade_out_16_portable, fade_out_32_portable;

// The silence scans and fade-outs of a target (a form's run-time check, if
// any, is its own template argument: the x86-64 scans take avx2_usable).
struct BlockForms {
    const char* name;
    // Whether a block of `samples` samples has one with signal.
    bool (*has_signal_16)(const unsigned char* in, uint32_t samples);
    bool (*has_signal_32)(const unsigned char* in, uint32_t samples);
    // The same, copying each silent chunk (up to copy_limit bytes) as it is scanned.
    bool (*scan_copy_16)(const unsigned char* in, unsigned char* out, uint32_t samples, size_t copy_limit,
                         size_t& copied);
    bool (*scan_copy_32)(const unsigned char* in, unsigned char* out, uint32_t samples, size_t copy_limit,
                         size_t& copied);
    // Per channel of an interleaved block: whether it has signal.
    void (*lanes_signal_16)(const unsigned char* in, uint32_t channels, uint32_t frames, uint8_t* signal);
    void (*lanes_signal_32)(const unsigned char* in, uint32_t channels, uint32_t frames, uint8_t* signal);
    uint32_t (*fade_out_16)(DCR_State* st, void* block, int32_t samples);
    uint32_t (*fade_out_32)(DCR_State* st, void* block, int32_t samples);
};

// A table, for the tests and the benchmarks (dispatch.cpp): the portable
// one and this target's (empty where the target has none of its own).
template <class Row>
struct RowSpan {
    const Row* rows;
    size_t count;
    const Row* begin() const { return rows; }
    const Row* end() const { return rows + count; }
};
using LoopTable = RowSpan<LoopRow>;
LoopTable portable_loops();
LoopTable target_loops();
// The forms the entry points take on this target.
const BlockForms& target_forms();

}  // namespace dcr

#endif  // DCR_FILTERS_H
