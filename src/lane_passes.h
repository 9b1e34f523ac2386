// SPDX-License-Identifier: MIT
// What the vector lane loops of every target share (filters_x86.cpp,
// lanes_neon.h): a layout of n channels in vectors of w lanes at
// channels 0, w, 2w, ... and the last at n - w (overlapping the one before
// it when w does not divide n), run in passes of up to four vectors; each
// pass in segments between the frames where one of its channels' fade-out
// changes mode (filters.h, LaneFade).
#ifndef DCR_LANE_PASSES_H
#define DCR_LANE_PASSES_H

#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "fixed_point.h"

namespace dcr {
namespace lanes {

constexpr int kMaxPassVectors = 4;
using PassFn = void (*)(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                        uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets);

template <class T>
inline T record_field(const unsigned char* records, uint32_t k, size_t offset) {
    return load_field<T>(records + size_t{k} * kRecordBytes, offset);
}
template <class T>
inline void set_record_field(unsigned char* records, uint32_t k, size_t offset, T v) {
    store_field<T>(records + size_t{k} * kRecordBytes, offset, v);
}

// The 16-bit filter's state of lanes k0 .. k0 + w - 1 (w <= 16) as 16-bit
// lanes, for the pmaddwd and NEON lane loops: the last input, the last
// output (the record's sum rounded and clamped as the loop's output is), the
// three coefficients, and keep: -1 for a lane that does not run (its output
// is its input), else 0. Lanes from w on keep what they held.
struct Lanes16Fields {
    alignas(32) int16_t x[16];
    alignas(32) int16_t y[16];
    alignas(32) int16_t a[16];
    alignas(32) int16_t b[16];
    alignas(32) int16_t c[16];
    alignas(32) int16_t keep[16];
};
inline void load_lanes_16(const unsigned char* records, const uint8_t* run, uint32_t k0, uint32_t w,
                          Lanes16Fields& f) {
    for (uint32_t i = 0; i < w; ++i) {
        const uint32_t k = k0 + i;
        f.x[i] = static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, x1)));
        f.y[i] = sat16(pshr32_q15_wrap(record_field<int32_t>(records, k, offsetof(DCR_State, acc32))));
        f.a[i] = static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, coef_a)));
        f.b[i] = static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, coef_b)));
        f.c[i] = static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, coef_c)));
        f.keep[i] = run[k] != 0 ? 0 : -1;
    }
}
// The histories of the running lanes k0 .. k0 + w - 1 back into their
// records: the last input x, and the sum from the lane's chain value u,
// which carries the rounding constant.
inline void store_lanes_16(unsigned char* records, const uint8_t* run, uint32_t k0, uint32_t w, const int16_t* x,
                           const int32_t* u) {
    for (uint32_t i = 0; i < w; ++i) {
        const uint32_t k = k0 + i;
        if (run[k] == 0) continue;
        set_record_field<int32_t>(records, k, offsetof(DCR_State, x1), x[i]);
        set_record_field<int32_t>(records, k, offsetof(DCR_State, acc32), add32_wrap(u[i], -kQ15Round));
    }
}

// The 32-bit filter's histories of the running lanes k0 .. k0 + w - 1 back
// into their records: the last input x (held in 32- or 64-bit lanes), and
// the sum from the lane's chain value u, which carries the rounding constant.
template <class X>
inline void store_lanes_24(unsigned char* records, const uint8_t* run, uint32_t k0, uint32_t w, const X* x,
                           const int64_t* u) {
    for (uint32_t i = 0; i < w; ++i) {
        const uint32_t k = k0 + i;
        if (run[k] == 0) continue;
        set_record_field<int32_t>(records, k, offsetof(DCR_State, x1), static_cast<int32_t>(x[i]));
        set_record_field<int64_t>(records, k, offsetof(DCR_State, acc64),
                                  static_cast<int64_t>(static_cast<uint64_t>(u[i]) - kQ15Round));
    }
}

// The high-precision histories of the running lanes k0 .. k0 + w - 1 from
// owned_from on back into their records: the last two inputs and the two
// 64-bit sums.
inline void store_lanes_hp(unsigned char* records, const uint8_t* run, uint32_t k0, uint32_t w, uint32_t owned_from,
                           const int32_t* x1, const int32_t* x2, const int64_t* s1, const int64_t* s2) {
    for (uint32_t i = 0; i < w; ++i) {
        const uint32_t k = k0 + i;
        if (run[k] == 0 || k < owned_from) continue;
        set_record_field<int32_t>(records, k, offsetof(DCR_State, x1), x1[i]);
        set_record_field<int32_t>(records, k, offsetof(DCR_State, x2), x2[i]);
        set_record_field<int64_t>(records, k, offsetof(DCR_State, acc64), s1[i]);
        set_record_field<int64_t>(records, k, offsetof(DCR_State, acc64_prev), s2[i]);
    }
}

// The segments of a pass over channels [lo, hi): at[0] = 0 < ... < at[count - 1] = frames.
constexpr uint32_t kMaxSegments = 2 * 16 * kMaxPassVectors + 2;
struct Segments {
    uint32_t at[kMaxSegments];
    uint32_t count;
};

inline void pass_segments(const LaneFade* fade, uint32_t lo, uint32_t hi, uint32_t frames, Segments& s) {
    s.at[0] = 0;
    s.count = 1;
    auto add = [&s, frames](uint32_t b) {
        if (b == 0 || b >= frames) return;
        uint32_t i = s.count;
        while (i > 1 && s.at[i - 1] > b) --i;
        if (s.at[i - 1] == b) return;
        for (uint32_t j = s.count; j > i; --j) s.at[j] = s.at[j - 1];
        s.at[i] = b;
        ++s.count;
    };
    if (fade != nullptr) {
        for (uint32_t k = lo; k < hi; ++k) {
            if (fade[k].held >= frames) continue;
            add(fade[k].held);
            add(fade[k].ramp_end);
        }
    }
    s.at[s.count++] = frames;
}

// Channel k's fade-out mode from frame s0 of a segment on, and its gain there.
struct LaneMode {
    bool ramp, clear;
    int32_t gain, step;
};

inline LaneMode lane_mode(const LaneFade* fade, uint32_t k, uint32_t s0, uint32_t frames) {
    if (fade == nullptr || fade[k].held >= frames || s0 < fade[k].held) return {false, false, 0, 0};
    if (s0 >= fade[k].ramp_end) return {false, true, 0, 0};
    const uint32_t gain = static_cast<uint32_t>(fade[k].gain) + (s0 - fade[k].held) * static_cast<uint32_t>(fade[k].step);
    return {true, false, static_cast<int32_t>(gain), fade[k].step};
}

// The passes over a layout of `channels` channels with vectors of `width`
// lanes (channels >= width); plain[v - 1] and blend[v - 1] run v vectors.
struct PassSet {
    PassFn plain[kMaxPassVectors];
    PassFn blend[kMaxPassVectors];
};

inline void run_passes(const PassSet& ps, uint32_t width, size_t sample_bytes, unsigned char* records,
                       uint32_t channels, const unsigned char* in, unsigned char* out, uint32_t frames,
                       const uint8_t* run, const LaneFade* fade) {
    constexpr uint32_t max_vectors = kMaxPassVectors;
    uint32_t n = 0;  // vectors (no division: armv7 cores may lack one)
    for (uint32_t c = 0; c < channels; c += width) ++n;
    for (uint32_t i = 0; i < n;) {
        // Passes of max_vectors while more are left, the last two vectors in
        // one pass (five left of four a pass go as three and two), so that
        // the last vector shares the pass of the one it overlaps.
        const uint32_t left = n - i;
        const uint32_t take = left > max_vectors ? (left - max_vectors < 2 ? left - 2 : max_vectors) : left;
        uint32_t offsets[kMaxPassVectors];
        for (uint32_t j = 0; j < take; ++j) offsets[j] = i + j == n - 1 ? channels - width : (i + j) * width;
        const uint32_t lo = offsets[0], hi = offsets[take - 1] + width;
        bool any = false, all = true;
        for (uint32_t k = lo; k < hi; ++k) {
            any = any || run[k] != 0;
            all = all && run[k] != 0;
        }
        if (!any) {
            if (in != out) {
                const size_t row = size_t{channels} * sample_bytes;
                for (uint32_t f = 0; f < frames; ++f) {
                    std::memcpy(out + f * row + lo * sample_bytes, in + f * row + lo * sample_bytes,
                                (hi - lo) * sample_bytes);
                }
            }
        } else {
            (all ? ps.plain : ps.blend)[take - 1](records, channels, in, out, frames, run, fade, offsets);
        }
        i += take;
    }
}

// Each running channel through a target's mono loop, a chunk at a time in a
// stack buffer of its own (gathered, filtered in place, scattered back),
// then its fade-out on its outputs where it fades: for targets whose vectors
// win nothing over their mono loops. Mono runs records with DCR_Open's
// first-order coefficients where NeedsStandard is set (as the mono
// dispatch picks it), General any other; SampleBytes is 2 (16-bit samples)
// or 4.
template <FilterFn Mono, FilterFn General, bool NeedsStandard, size_t SampleBytes = 4>
void lanes_via_mono(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                    uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    static_assert(SampleBytes == 2 || SampleBytes == 4);
    if (frames == 0) return;
    constexpr uint32_t kChunk = 256;
    constexpr size_t sb = SampleBytes;
    alignas(16) unsigned char scratch[kChunk * sb];
    const size_t row = size_t{channels} * sb;
    for (uint32_t k = 0; k < channels; ++k) {
        const size_t at = size_t{k} * sb;
        if (run[k] == 0) {
            copy_lane(in + at, out + at, frames, channels, sb);
            continue;
        }
        unsigned char* const record = records + size_t{k} * kRecordBytes;
        DCR_State st = load_state(record);
        const bool standard = st.coef_a == kCoefA && st.coef_b == kCoefB && st.coef_c == kCoefC;
        const FilterFn fn = !NeedsStandard || standard ? Mono : General;
        const unsigned char* src = in + at;
        unsigned char* dst = out + at;
        for (uint32_t f0 = 0; f0 < frames;) {
            const uint32_t n = min_of(kChunk, frames - f0);
            uint32_t i = 0;
            for (; i + 4 <= n; i += 4, src += 4 * row) {  // four a step: a load and a store a sample
                std::memcpy(scratch + i * sb, src, sb);
                std::memcpy(scratch + (i + 1) * sb, src + row, sb);
                std::memcpy(scratch + (i + 2) * sb, src + 2 * row, sb);
                std::memcpy(scratch + (i + 3) * sb, src + 3 * row, sb);
            }
            for (; i < n; ++i, src += row) std::memcpy(scratch + i * sb, src, sb);
            fn(st, scratch, scratch, n);
            for (i = 0; i + 4 <= n; i += 4, dst += 4 * row) {
                std::memcpy(dst, scratch + i * sb, sb);
                std::memcpy(dst + row, scratch + (i + 1) * sb, sb);
                std::memcpy(dst + 2 * row, scratch + (i + 2) * sb, sb);
                std::memcpy(dst + 3 * row, scratch + (i + 3) * sb, sb);
            }
            for (; i < n; ++i, dst += row) std::memcpy(dst, scratch + i * sb, sb);
            f0 += n;
        }
        if (fade != nullptr && fade[k].held < frames) {
            DCR_State faded = st;  // the record's fade-out fields are the caller's
            (sb == 2 ? dcr_fade_out_lane_16 : dcr_fade_out_lane_32)(&faded, out + at, static_cast<int32_t>(frames),
                                                                  channels);
        }
        store_state(record, st);
    }
}

}  // namespace lanes
}  // namespace dcr

#endif  // DCR_LANE_PASSES_H
