// SPDX-License-Identifier: MIT
// The steps and loops that the filter loops of x86-64 and aarch64 share,
// with the derivation of each recurrence beside it (the armv7 loops and the
// portable ones use none of it):
//   first_order_chain  the first-order filters for the coefficients DCR_Open
//                      writes, with a chain of one shift and one addition:
//                      filter_24_x86_chain_* (filters_x86.cpp)
//   StepChain          its names (v, e, kOdd ...), its clamp, and the steps
//                      that start the chain from the record and end it in
//                      the last frame, which first_order_chain, x86-64's
//                      chain_ahead (filter_16_x86_ahead_*,
//                      filter_24_x86_avx2_ahead_*) and aarch64's
//                      steps_ahead (filter_24_a64_steps_ahead_*) share
//   hp_steps           the high-precision filter with 64-bit products:
//                      filter_hp_steps_* on x86-64 without AVX2 and on
//                      aarch64 (and lanes_hp_steps through them)
// The loops keep each channel's state in registers for the block, write
// each output as it is computed (after its input was read, so in place
// works) and handle a clamp where it occurs: a clamped sample costs a few
// operations more, never a second pass.
#ifndef DCR_RECURRENCE_H
#define DCR_RECURRENCE_H

#include "dcr_libc.h"
#include "dcr_state.h"
#include "fixed_point.h"
#include "simd.h"

namespace dcr {

// The first-order filter with a = 32766, b = -a, c = 32764 = 2^15 - 4:
//   u[n] = acc[n] + 2^14 = t[n] + c * y[n-1],  t[n] = a * (x[n] - x[n-1]) + 2^14
//   y[n] = sat(u[n] >> 15)
// As c * y = y * 2^15 - 4 * y, while no clamp is needed
//   y[n] = y[n-1] + floor(z[n] / 2^15),  z[n] = t[n] - 4 * y[n-1],
// and z follows from the one before it:
//   z[n+1] = z[n] + (t[n+1] - t[n]) - 4 * floor(z[n] / 2^15).
// The chain carries v = z on even frames and v = Z = 2^15 - 1 - z on odd
// ones; floor(Z / 2^15) = -floor(z / 2^15), so every step has one form,
//   s = v >> 15,  v' = (e - v) + 4 * s,
//   e = 2^15 - 1 + (t[n] - t[n+1]) from an even frame,
//       2^15 - 1 - (t[n] - t[n+1]) from an odd one,
// one shift and one shift-and-add deep (e - v is formed beside the shift),
// and y moves by s: + on even frames, - on odd ones, off the chain.
//
// Each output is tested for the range as it is made. One outside it (a
// branch that clean audio never takes) is recomputed from the sum itself,
// u = t[n] + c * y[n-1] in the filter's own arithmetic (modulo 2^32 for
// 16-bit samples), and clamped; the chain starts again from it,
// z[n+1] = t[n+1] - 4 * y[n], which needs nothing of the chain: a run of
// clamped samples (a clipped input) does not wait on the chain at all. The
// sum modulo 2^32 of the 16-bit filter can differ from y[n-1] * 2^15 + z[n]
// only when that lies outside the 32-bit range, and then the y the chain
// gives lies outside the sample range and takes the same branch.
//
// The last frame takes the sum itself as well, which the record keeps.
//
// StepChain names the values of the derivation and the steps off the chain
// that every loop of this form takes:
//   v       the chain value: z on even frames, Z = kOdd - z on odd ones
//   e       the step term, kOdd + (t[n] - t[n+1]) on even frames,
//           kOdd - (t[n] - t[n+1]) on odd ones
//   kOdd    2^15 - 1, the constant of the odd frames' form
//   t       a * (x[n] - x[n-1]), the term (without the rounding constant)
//   u       the sum t[n] + 2^14 + c * y[n-1], modulo 2^bits
template <class Sample>
struct StepChain {
    using U = typename SumOf<Sample>::U;  // the sum, modulo 2^bits
    using S = typename SumOf<Sample>::S;
    static constexpr int kBits = static_cast<int>(8 * sizeof(Sample));
    static constexpr U kC = 32764, kRound = U{1} << 14, kOdd = 0x7FFF;
    static constexpr U kBias = U{1} << (kBits - 1);  // y + bias < 2^bits exactly in the sample range

    // sat(u >> 15) as U: the output of the sum u.
    DCR_INLINE static U saturate(U u) {
        const S y = static_cast<S>(u) >> 15;
        const S lo = -static_cast<S>(kBias), hi = static_cast<S>(kBias) - 1;
        return static_cast<U>(y < lo ? lo : (y > hi ? hi : y));
    }
    // y[-1] of channel k, from the record's sum.
    DCR_INLINE static U output_before(const DCR_State& st, int k) {
        const U acc = static_cast<U>(sizeof(Sample) == 2 ? S{st.acc32[k]} : static_cast<S>(st.acc64[k]));
        return saturate(acc + kRound);
    }
    // v of frame 0 (an even frame) from its t and y[-1].
    DCR_INLINE static U first_value(U t, U y_before) { return t + kRound - (y_before << 2); }
    // The last frame of channel k: its output from the sum u into q, and the
    // sum into the record.
    DCR_INLINE static void finish(DCR_State& st, int k, U u, unsigned char* q) {
        store_sample<Sample>(q, static_cast<Sample>(saturate(u)));
        if constexpr (sizeof(Sample) == 2) {
            st.acc32[k] = static_cast<int32_t>(u - kRound);
        } else {
            st.acc64[k] = static_cast<int64_t>(u - kRound);
        }
    }
};

template <class Sample, int Channels>
inline void first_order_chain(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    using Chain = StepChain<Sample>;
    using U = typename Chain::U;
    using S = typename Chain::S;
    constexpr int kBits = Chain::kBits;
    constexpr size_t kBytes = sizeof(Sample);
    constexpr size_t kFrame = kBytes * Channels;
    constexpr U kA = 32766, kC = Chain::kC, kRound = Chain::kRound, kOdd = Chain::kOdd, kBias = Chain::kBias;
    if (frames == 0) return;
    auto shift15 = [](U v) { return static_cast<U>(static_cast<S>(v) >> 15); };
    auto term = [](S x, S x_prev) { return static_cast<U>(static_cast<S>(kA) * (x - x_prev)); };  // t - 2^14

    U y[Channels], v[Channels], t[Channels];
    S x[Channels];
    for (int k = 0; k < Channels; ++k) {
        y[k] = Chain::output_before(st, k);
        const S x_prev = static_cast<Sample>(st.x1[k]);  // only the sample's bits count
        x[k] = load_sample<Sample>(in + k * kBytes);
        t[k] = term(x[k], x_prev);
        v[k] = Chain::first_value(t[k], y[k]);  // frame 0 is even
    }
    // One frame at p into q: its outputs, and the chain into the next frame.
    auto frame = [&](const unsigned char* p, unsigned char* q, bool odd) DCR_INLINE {
        for (int k = 0; k < Channels; ++k) {
            const U sh = shift15(v[k]);  // first: the loads and terms after it fill the chain's gaps
            y[k] = odd ? y[k] - sh : y[k] + sh;
            const S x1 = load_sample<Sample>(p + kFrame + k * kBytes);
            const U t1 = term(x1, x[k]);
            if (DCR_LIKELY((y[k] + kBias) >> kBits == 0)) {
                U e = odd ? (t1 - t[k]) + kOdd : (t[k] - t1) + kOdd;
                DCR_KEEP(e);
                U w = e - v[k];
                DCR_KEEP(w);
                v[k] = w + (sh << 2);
            } else {
                const U y_prev = odd ? y[k] + sh : y[k] - sh;
                y[k] = Chain::saturate(t[k] + kRound + kC * y_prev);
                const U z1 = t1 + kRound - (y[k] << 2);
                v[k] = odd ? z1 : kOdd - z1;
            }
            store_sample<Sample>(q + k * kBytes, static_cast<Sample>(y[k]));
            x[k] = x1;
            t[k] = t1;
        }
    };
    // Every frame but the last, two a pass (even, odd), so that the values
    // swap registers rather than move.
    const uint32_t chained = frames - 1;
    const unsigned char* const pairs_end = in + size_t{chained / 2} * 2 * kFrame;
    for (; in != pairs_end; in += 2 * kFrame, out += 2 * kFrame) {
        frame(in, out, false);
        frame(in + kFrame, out + kFrame, true);
    }
    if (chained % 2 != 0) {
        frame(in, out, false);
        out += kFrame;
    }
    for (int k = 0; k < Channels; ++k) {
        Chain::finish(st, k, t[k] + kRound + kC * y[k], out + k * kBytes);
        st.x1[k] = static_cast<int32_t>(x[k]);
    }
}

// The high-precision filter where a 64 x 64-bit product's upper half is one
// instruction (floor_mul_q32, fixed_point.h). The chain is s1 ->
// floor(s1 * a1 / 2^32) -> the next s1: one multiply and one shift-and-add,
// as 4 * acc = 4 * f1 + 4 * rest. The second feedback term, the feed-forward
// product, the rounding and the clamp of the written sample all hang off it.
// The inputs are kept shifted, so each is shifted once; the clamp acts on
// the written sample only (the histories keep the sum), a rarely taken
// branch. Two frames a pass, so that the histories swap registers.
template <int Channels>
inline void hp_steps(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    if (frames == 0) return;
    const int64_t a1 = coef_q32(st.coef_a1), a2 = coef_q32(st.coef_a2), g = st.coef_g;
    int32_t q1[Channels], q2[Channels];
    int64_t s1[Channels], s2[Channels];
    // The record keeps the unshifted inputs: the last frame's are read before
    // it is written (in place, the output overwrites them).
    int32_t last[Channels], before_last[Channels];
    const unsigned char* const last_frame = in + size_t{frames - 1} * Channels * 4;
    for (int k = 0; k < Channels; ++k) {
        q1[k] = st.x1[k] >> 3;
        q2[k] = st.x2[k] >> 3;
        s1[k] = st.acc64[k];
        s2[k] = st.acc64_prev[k];
        last[k] = load_sample<int32_t>(last_frame + 4 * k);
        before_last[k] = frames >= 2 ? load_sample<int32_t>(last_frame - 4 * Channels + 4 * k) : st.x1[k];
    }
    auto frame = [&](const unsigned char* p, unsigned char* o) DCR_INLINE {
        for (int k = 0; k < Channels; ++k) {
            const int32_t q = load_sample<int32_t>(p + 4 * k) >> 3;
            const int32_t d = q - 2 * q1[k] + q2[k];
            const uint64_t rest = static_cast<uint64_t>(floor_mul_q32(s2[k], a2)) + static_cast<uint64_t>(g * d);
            const uint64_t f1 = static_cast<uint64_t>(floor_mul_q32(s1[k], a1));
            const int64_t acc = static_cast<int64_t>(f1 + rest);
            s2[k] = s1[k];
            s1[k] = static_cast<int64_t>((f1 << 2) + (rest << 2));
            q2[k] = q1[k];
            q1[k] = q;
            int64_t y = pshr64_q28(acc);
            // y lies outside the 32-bit range when y + 2^31 is 2^32 or more.
            if (DCR_UNLIKELY((static_cast<uint64_t>(y) + 0x80000000u) >> 32 != 0)) y = sat32(y);
            store_sample<int32_t>(o + 4 * k, static_cast<int32_t>(y));
        }
    };
    const unsigned char* const pairs_end = in + size_t{frames / 2} * 2 * Channels * 4;
    for (; in != pairs_end; in += 8 * Channels, out += 8 * Channels) {
        frame(in, out);
        frame(in + 4 * Channels, out + 4 * Channels);
    }
    if (frames % 2 != 0) frame(in, out);
    for (int k = 0; k < Channels; ++k) {
        st.x1[k] = last[k];
        st.x2[k] = before_last[k];
        st.acc64[k] = s1[k];
        st.acc64_prev[k] = s2[k];
    }
}

}  // namespace dcr

#endif  // DCR_RECURRENCE_H
