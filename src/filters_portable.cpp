// SPDX-License-Identifier: MIT
// The three filters as they are defined, one sample at a time, each channel
// on its own: the loops for records whose coefficients are not the ones
// DCR_Open writes, for processors without loops of their own, and the
// figure every other loop is measured against. Either layout (the record's).
//
//   16-bit:  acc = a*x + b*x_prev + c*y_prev               (wraps in 32 bits)
//            y   = sat16((acc + 2^14) >> 15)
//   32-bit:  acc = a*x + b*x_prev + c*y_prev               (exact in 64 bits)
//            y   = sat32((acc + 2^14) >> 15)
//   high precision:
//            d   = (x >> 3) - 2*(x1 >> 3) + (x2 >> 3)
//            acc = floor(s1*a1 / 2^32) + floor(s2*a2 / 2^32) + g*d
//            y   = sat32((acc + 2^27) >> 28);  s2 = s1, s1 = 4*acc
// The record keeps, per channel, the last input (and the one before it) and
// the last sum before the clamp; y_prev is recomputed from that sum.
//
// The file ends in its table of loops (filters.h, LoopRow), which
// dispatch.cpp reads with DCR_LOOP_TABLE_ONLY defined: the table alone.
#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "silence_scan.h"

#if !defined(DCR_LOOP_TABLE_ONLY)
#include "fixed_point.h"

namespace dcr {
namespace {

// Channels 0 .. channels - 1 of the record, with `stride` samples a frame.
void filter_16_strided(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames,
                       uint32_t channels, uint32_t stride) {
    // Only the low 16 bits of each coefficient count.
    const int16_t a = static_cast<int16_t>(st.coef_a), b = static_cast<int16_t>(st.coef_b),
                  c = static_cast<int16_t>(st.coef_c);
    for (uint32_t k = 0; k < channels && frames > 0; ++k) {
        int32_t acc = st.acc32[k];
        int16_t y_prev = sat16(pshr32_q15_wrap(acc));
        int16_t x_prev = static_cast<int16_t>(st.x1[k]);
        for (uint32_t n = 0; n < frames; ++n) {
            const size_t at = (size_t{n} * stride + k) * 2;
            const int16_t x = load_sample<int16_t>(in + at);
            acc = add32_wrap(add32_wrap(mul16x16_32(a, x), mul16x16_32(b, x_prev)), mul16x16_32(c, y_prev));
            const int16_t y = sat16(pshr32_q15_wrap(acc));
            store_sample<int16_t>(out + at, y);
            x_prev = x;
            y_prev = y;
        }
        st.acc32[k] = acc;
        st.x1[k] = x_prev;  // sign-extended
    }
}

// Channels 0 .. channels - 1 of the record, with `stride` samples a frame.
void filter_24_strided(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames,
                       uint32_t channels, uint32_t stride) {
    for (uint32_t k = 0; k < channels && frames > 0; ++k) {
        // The sums are taken modulo 2^64, as a record not written by the
        // library may hold any histories and coefficients.
        uint64_t acc = static_cast<uint64_t>(st.acc64[k]);
        int32_t y_prev = sat32(static_cast<int64_t>(acc + kQ15Round) >> 15);
        int32_t x_prev = st.x1[k];
        for (uint32_t n = 0; n < frames; ++n) {
            const size_t at = (size_t{n} * stride + k) * 4;
            const int32_t x = load_sample<int32_t>(in + at);
            acc = static_cast<uint64_t>(mul32x32_64(st.coef_a, x)) + static_cast<uint64_t>(mul32x32_64(st.coef_b, x_prev)) +
                  static_cast<uint64_t>(mul32x32_64(st.coef_c, y_prev));
            const int32_t y = sat32(static_cast<int64_t>(acc + kQ15Round) >> 15);
            store_sample<int32_t>(out + at, y);
            x_prev = x;
            y_prev = y;
        }
        st.acc64[k] = static_cast<int64_t>(acc);
        st.x1[k] = x_prev;
    }
}

// Channels 0 .. channels - 1 of the record, with `stride` samples a frame.
void filter_hp_strided(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames,
                       uint32_t channels, uint32_t stride) {
    for (uint32_t k = 0; k < channels && frames > 0; ++k) {
        int32_t p1 = st.x1[k], p2 = st.x2[k];
        int64_t s1 = st.acc64[k], s2 = st.acc64_prev[k];
        for (uint32_t n = 0; n < frames; ++n) {
            const size_t at = (size_t{n} * stride + k) * 4;
            const int32_t x = load_sample<int32_t>(in + at);
            const int32_t d = (x >> 3) - 2 * (p1 >> 3) + (p2 >> 3);
            const int64_t acc = static_cast<int64_t>(static_cast<uint64_t>(mul64x32_floor32(s1, st.coef_a1)) +
                                                     static_cast<uint64_t>(mul64x32_floor32(s2, st.coef_a2)) +
                                                     static_cast<uint64_t>(mul32x32_64(st.coef_g, d)));
            store_sample<int32_t>(out + at, sat32(pshr64_q28(acc)));
            s2 = s1;
            s1 = shl64_wrap(acc, 2);
            p2 = p1;
            p1 = x;
        }
        st.x1[k] = p1;
        st.x2[k] = p2;
        st.acc64[k] = s1;
        st.acc64_prev[k] = s2;
    }
}


// One lane form for any channel count: channel k's mono record filters its
// samples, `channels` apart; a channel not to run copies its samples through.
using Strided = void (*)(DCR_State&, const unsigned char*, unsigned char*, uint32_t, uint32_t, uint32_t);

template <Strided Filter, size_t SampleBytes>
void lanes_portable(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                    uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    for (uint32_t k = 0; k < channels; ++k) {
        const size_t at = size_t{k} * SampleBytes;
        if (run[k] != 0) {
            DCR_State st = load_state(records + size_t{k} * kRecordBytes);
            Filter(st, in + at, out + at, frames, 1, channels);
            if (fade != nullptr && fade[k].held < frames) {
                // The fade-out itself, on a copy: the record's fade-out fields are the caller's.
                DCR_State faded = st;
                (SampleBytes == 2 ? dcr_fade_out_lane_16 : dcr_fade_out_lane_32)(&faded, out + at,
                                                                               static_cast<int32_t>(frames), channels);
            }
            store_state(records + size_t{k} * kRecordBytes, st);
        } else {
            copy_lane(in + at, out + at, frames, channels, SampleBytes);
        }
    }
}

}  // namespace

void filter_16_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    filter_16_strided(st, in, out, frames, st.channels, st.channels);
}
void filter_24_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    filter_24_strided(st, in, out, frames, st.channels, st.channels);
}
void filter_hp_portable(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    filter_hp_strided(st, in, out, frames, st.channels, st.channels);
}

void lanes_16_portable(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes_portable<filter_16_strided, 2>(records, channels, in, out, frames, run, fade);
}
void lanes_24_portable(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes_portable<filter_24_strided, 4>(records, channels, in, out, frames, run, fade);
}
void lanes_hp_portable(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes_portable<filter_hp_strided, 4>(records, channels, in, out, frames, run, fade);
}

}  // namespace dcr

#endif  // !DCR_LOOP_TABLE_ONLY

// ---- The portable table ------------------------------------------------------
// Every processor: the loops of other processors (the table dispatch.cpp
// takes where it has none of its own) and of a record with first-order
// coefficients other than DCR_Open's. One body serves both layouts.
namespace dcr {

inline constexpr LoopRow kPortableLoops[] = {
    // entry, layout                 body
    {"filter_16_portable", Filter::k16, Layout::kMono, filter_16_portable},
    {"filter_16_portable", Filter::k16, Layout::kStereo, filter_16_portable},
    {"filter_24_portable", Filter::k24, Layout::kMono, filter_24_portable},
    {"filter_24_portable", Filter::k24, Layout::kStereo, filter_24_portable},
    {"filter_hp_portable", Filter::kHp, Layout::kMono, filter_hp_portable},
    {"filter_hp_portable", Filter::kHp, Layout::kStereo, filter_hp_portable},
    {"lanes_16_portable", Filter::k16, lanes_16_portable},
    {"lanes_24_portable", Filter::k24, lanes_24_portable},
    {"lanes_hp_portable", Filter::kHp, lanes_hp_portable},
};

// The scans in 64-bit words (the forms silence_scan.h builds where there is
// no SSE2 or NEON) and the fade-out with the scalar ramp (fade_out.cpp).
inline constexpr BlockForms kPortableForms = {"portable",      has_signal_16,   has_signal_32,  scan_copy_16,
                                              scan_copy_32,    lanes_signal_16, lanes_signal_32, fade_out_16_portable,
                                              fade_out_32_portable};

}  // namespace dcr
