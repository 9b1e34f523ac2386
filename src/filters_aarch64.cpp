// SPDX-License-Identifier: MIT
// The filter loops of aarch64. The table at the end says which runs where;
// docs/loops.md what each wins.
//
//   products_16_a64<Channels>    the 16-bit filter as a product chain
//   steps_ahead<Channels>        the step chain for 32-bit samples with its
//                                terms two frames ahead
//   aarch64 also names recurrence.h's 64-bit high-precision steps.
//
// The file ends in its table of loops, in order of preference (filters.h,
// LoopRow), which dispatch.cpp reads with DCR_LOOP_TABLE_ONLY defined.
#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "silence_scan.h"
#include "simd.h"

#if defined(__aarch64__)
#if !defined(DCR_LOOP_TABLE_ONLY)
#include "fixed_point.h"
#include "lane_passes.h"
#include "recurrence.h"

namespace dcr {
namespace {

// The product chain for 16-bit samples on aarch64: the chain carries the
// last output y itself, in one register, and each sum
//   u = 2^14 + a * x + b * x_prev + c * y
// is three multiply-accumulates onto the rounding constant, the last one on
// the chain. The chain is one multiply and y's extraction deep, with the
// clamp tested off the chain and taken in a rarely taken branch, so a
// clamped sample costs no more than another. It takes any coefficients.
template <int Channels>
void products_16_a64(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    constexpr size_t kFrame = Channels * 2;
    constexpr uint32_t kRound = 1u << 14;
    if (frames == 0) return;
    // Each factor is opaque to the compiler, which would otherwise turn the
    // product by the standard c into shifts and additions on the chain (16.3
    // instructions a sample against 14.3).
    auto factor = [](int32_t c) {
        int32_t f = static_cast<int16_t>(c);
        DCR_KEEP(f);
        return f;
    };
    // u as computed where it stands, so that only the feedback product waits
    // for y.
    auto keep_order = [](uint32_t v) {
        DCR_KEEP(v);
        return v;
    };
    // y = sat(u >> 15): the low 16 bits of u >> 15 (one bit-field extract),
    // tested against the whole shift off the chain.
    auto output = [](uint32_t u) -> int16_t {
        const int16_t y = static_cast<int16_t>(u >> 15);
        if (DCR_LIKELY(static_cast<int32_t>(u) >> 15 == y)) return y;
        return sat16(static_cast<int32_t>(u) >> 15);
    };
    const int32_t a = factor(st.coef_a), b = factor(st.coef_b), c = factor(st.coef_c);
    int16_t y[Channels], xp[Channels];
    uint32_t u[Channels];
    for (int k = 0; k < Channels; ++k) {
        u[k] = static_cast<uint32_t>(st.acc32[k]) + kRound;
        y[k] = sat16(static_cast<int32_t>(u[k]) >> 15);
        xp[k] = static_cast<int16_t>(st.x1[k]);
    }
    auto term = [&](int k, const unsigned char* p) {
        const int16_t x = load_sample<int16_t>(p);
        const uint32_t t = kRound + static_cast<uint32_t>(a * x) + static_cast<uint32_t>(b * xp[k]);
        xp[k] = x;
        return t;
    };
    auto step = [&](int k, uint32_t t, unsigned char* q) {
        u[k] = keep_order(t) + static_cast<uint32_t>(c * y[k]);
        y[k] = output(u[k]);
        store_sample<int16_t>(q, y[k]);
    };
    // The input terms go a frame ahead, where they fill the chain's wait for
    // the multiply on an in-order core.
    uint32_t v[Channels] = {};
    auto frame = [&](const unsigned char* p, unsigned char* q) DCR_INLINE {
        for (int k = 0; k < Channels; ++k) {
            const uint32_t next = term(k, p + kFrame + k * 2);
            step(k, v[k], q + k * 2);
            v[k] = next;
        }
    };
    for (int k = 0; k < Channels; ++k) v[k] = term(k, in + k * 2);
    // Two frames a pass, so that x and x_prev swap registers, not values;
    // the last frame has none after it and goes alone.
    const uint32_t paired = frames - 1;
    const unsigned char* const pairs_end = in + (paired & ~1u) * kFrame;
    for (; in != pairs_end; in += 2 * kFrame, out += 2 * kFrame) {
        frame(in, out);
        frame(in + kFrame, out + kFrame);
    }
    if (paired % 2 != 0) {
        frame(in, out);
        out += kFrame;
    }
    for (int k = 0; k < Channels; ++k) step(k, v[k], out + k * 2);
    for (int k = 0; k < Channels; ++k) {
        st.acc32[k] = static_cast<int32_t>(u[k] - kRound);
        st.x1[k] = xp[k];  // sign-extended
    }
}

// The step chain of first_order_chain (recurrence.h) for 32-bit samples with
// its step terms computed two frames ahead, in the chain loop itself, where
// they fill the chain's wait on an in-order core. The step term of frame j
// (t[j] = a * (x[j] - x[j-1])) is
//   e[j] = (2^15 - 1) + a * (2 x[j] - x[j-1] - x[j+1])  on even frames,
//          (2^15 - 1) - a * (2 x[j] - x[j-1] - x[j+1])  on odd ones,
// that is t[j] - t[j+1] or t[j+1] - t[j] plus the constant: one addition,
// one subtraction and one multiply-add a frame. A pass of four frames
// j..j+3 first loads the inputs of frames j+2..j+5 and makes the terms of
// frames j+1..j+4, then steps; each output is tested with one compare
// against its own sign extension, and one outside the range is recomputed
// from the sum (the chain value v, the output before it and e give t[j] and
// t[j+1]) and the chain starts again from it, as in first_order_chain: a
// clamp costs that sample's few operations. The inputs are read before the
// outputs of their frames are written, so in place works. v, e, kOdd, t and
// u are StepChain's (recurrence.h).
template <int Channels>
void steps_ahead(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    using Sample = int32_t;
    using Chain = StepChain<Sample>;
    using U = Chain::U;  // the sum, modulo 2^64
    using S = Chain::S;
    constexpr size_t kBytes = sizeof(Sample);
    constexpr size_t kFrame = kBytes * Channels;
    constexpr U kC = Chain::kC, kRound = Chain::kRound, kOdd = Chain::kOdd;
    if (frames == 0) return;
    S a = 32766;
    DCR_KEEP(a);  // one multiply, not the shifts and subtractions of 32766
    auto x_at = [in](uint32_t j, int k) { return S{load_sample<Sample>(in + size_t{j} * kFrame + kBytes * k)}; };
    // e of a frame from its input and its neighbours'.
    // (The multiply-add written out: gcc takes a multiply and an addition.)
    U odd_constant = kOdd;
    DCR_KEEP(odd_constant);
    auto term = [&a, odd_constant](S before, S x, S after, bool odd) DCR_INLINE {
        const U n = static_cast<U>(before + after) - 2 * static_cast<U>(x);
        U e;
        if (odd) {
            __asm__("madd %0, %1, %2, %3" : "=r"(e) : "r"(a), "r"(n), "r"(odd_constant));
        } else {
            __asm__("msub %0, %1, %2, %3" : "=r"(e) : "r"(a), "r"(n), "r"(odd_constant));
        }
        return e;
    };
    U y[Channels], v[Channels], shift[Channels], e0[Channels];  // shift: v >> 15 (mono); e0: e of frame j
    S xa[Channels], xb[Channels];                                // the inputs of frames j and j + 1
    const uint32_t chained = frames - 1;  // every frame but the last steps the chain
    for (int k = 0; k < Channels; ++k) {
        y[k] = Chain::output_before(st, k);
        const S x0 = x_at(0, k);
        v[k] = Chain::first_value(static_cast<U>(a * (x0 - S{st.x1[k]})), y[k]);  // frame 0 is even
        shift[k] = static_cast<U>(static_cast<S>(v[k]) >> 15);
        xa[k] = x0;
        if (chained != 0) {
            xb[k] = x_at(1, k);
            e0[k] = term(S{st.x1[k]}, x0, xb[k], false);
        } else {
            xb[k] = 0;
            e0[k] = 0;
        }
    }
    // Frame j (its output into q). Before it, v = t[j] + 2^14 - 4 y[j-1] on
    // even frames and (2^15 - 1) - 2^14 - t[j] + 4 y[j-1] on odd ones.
    auto step = [&](int k, U e, unsigned char* q, bool odd) DCR_INLINE {
        const U sh = Channels == 1 ? shift[k] : static_cast<U>(static_cast<S>(v[k]) >> 15);
        y[k] = odd ? y[k] - sh : y[k] + sh;
        // Mono stores y as soon as it is made (the clamp stores again),
        // which keeps gcc from copying it to another register first; stereo
        // stores it after the test, which costs it 0.9 instructions a sample
        // and saves A53 and A55 cycles (11.5 / 10.5 against 12.4 / 12.0).
        if constexpr (Channels == 1) store_sample<Sample>(q + kBytes * k, static_cast<Sample>(y[k]));
        // The next frame's chain value is made before the test, and in mono
        // its shift too, carried to the next step, so that on an in-order
        // core that step need not wait for the branch (mono A55 cycles 11.6
        // against 12.2 a sample).
        U w = e - v[k];
        DCR_KEEP(w);
        const U v_next = w + (sh << 2);
        U sh_next = static_cast<U>(static_cast<S>(v_next) >> 15);
        if constexpr (Channels == 1) DCR_KEEP(sh_next);
        if (DCR_LIKELY(static_cast<S>(static_cast<Sample>(y[k])) == static_cast<S>(y[k]))) {
            v[k] = v_next;
            shift[k] = sh_next;
        } else {
            const U y_prev = odd ? y[k] + sh : y[k] - sh;
            const U t_j = odd ? kOdd - kRound + (y_prev << 2) - v[k] : v[k] - kRound + (y_prev << 2);
            const U t_n = odd ? e + t_j - kOdd : t_j + kOdd - e;  // t[j + 1]
            y[k] = Chain::saturate(t_j + kRound + kC * y_prev);
            const U z1 = t_n + kRound - (y[k] << 2);
            v[k] = odd ? z1 : kOdd - z1;
            shift[k] = static_cast<U>(static_cast<S>(v[k]) >> 15);
            if constexpr (Channels == 1) store_sample<Sample>(q + kBytes * k, static_cast<Sample>(y[k]));
        }
        if constexpr (Channels != 1) store_sample<Sample>(q + kBytes * k, static_cast<Sample>(y[k]));
    };
    // Four frames a pass while the inputs up to frame j+5 are in the block,
    // two passes a turn of the loop, so that the carried values change
    // registers rather than move (mono: 12.6 against 13.8 instructions a
    // sample, before the inputs were kept as 64-bit values).
    auto pass = [&](const unsigned char* p, unsigned char* q) DCR_INLINE {
        U e1[Channels], e2[Channels], e3[Channels], e4[Channels];
        for (int k = 0; k < Channels; ++k) {
            // Each input as a 64-bit value once: otherwise gcc loads 32 bits
            // and extends them again where the terms use them.
            S x2 = load_sample<Sample>(p + kBytes * k);
            S x3 = load_sample<Sample>(p + kFrame + kBytes * k);
            S x4 = load_sample<Sample>(p + 2 * kFrame + kBytes * k);
            S x5 = load_sample<Sample>(p + 3 * kFrame + kBytes * k);
            DCR_KEEP(x2);
            DCR_KEEP(x3);
            DCR_KEEP(x4);
            DCR_KEEP(x5);
            e1[k] = term(xa[k], xb[k], x2, true);
            e2[k] = term(xb[k], x2, x3, false);
            e3[k] = term(x2, x3, x4, true);
            e4[k] = term(x3, x4, x5, false);
            xa[k] = x4;
            xb[k] = x5;
        }
        for (int k = 0; k < Channels; ++k) step(k, e0[k], q, false);
        for (int k = 0; k < Channels; ++k) step(k, e1[k], q + kFrame, true);
        for (int k = 0; k < Channels; ++k) step(k, e2[k], q + 2 * kFrame, false);
        for (int k = 0; k < Channels; ++k) step(k, e3[k], q + 3 * kFrame, true);
        for (int k = 0; k < Channels; ++k) e0[k] = e4[k];
    };
    uint32_t j = 0;
    if (frames >= 6) {
        const unsigned char* p = in + 2 * kFrame;  // the input of frame j + 2
        unsigned char* q = out;
        if (frames >= 10) {
            for (const unsigned char* const end = in + size_t{frames - 7} * kFrame; p < end;
                 p += 8 * kFrame, q += 8 * kFrame) {
                pass(p, q);
                pass(p + 4 * kFrame, q + 4 * kFrame);
            }
        }
        if (p < in + size_t{frames - 3} * kFrame) {
            pass(p, q);
            q += 4 * kFrame;
        }
        j = static_cast<uint32_t>((q - out) / kFrame);
    }
    // The frames left, one at a time.
    for (; j < chained; ++j) {
        const bool odd = j % 2 != 0;
        for (int k = 0; k < Channels; ++k) {
            step(k, e0[k], out + size_t{j} * kFrame, odd);
            if (j + 2 <= chained) {
                const S x2 = x_at(j + 2, k);
                e0[k] = term(xa[k], xb[k], x2, !odd);  // frame j + 1
                xa[k] = xb[k];
                xb[k] = x2;
            }
        }
    }
    for (int k = 0; k < Channels; ++k) {
        // u of the last frame from v and the output before it.
        const U u = (chained % 2 != 0 ? kOdd - v[k] : v[k]) + (y[k] << 15);
        st.x1[k] = static_cast<int32_t>(x_at(chained, k));  // read before its frame is written (in place)
        Chain::finish(st, k, u, out + size_t{chained} * kFrame + kBytes * k);
    }
}

}  // namespace

void filter_16_a64_products_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    products_16_a64<1>(st, in, out, frames);
}
void filter_16_a64_products_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    products_16_a64<2>(st, in, out, frames);
}
void filter_24_a64_steps_ahead_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    steps_ahead<1>(st, in, out, frames);
}
void filter_24_a64_steps_ahead_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    steps_ahead<2>(st, in, out, frames);
}
void filter_hp_steps_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<1>(st, in, out, frames);
}
void filter_hp_steps_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<2>(st, in, out, frames);
}

// ============================================================================
// High-precision lanes through the mono steps (lane_passes.h,
// lanes_via_mono), where NEON's lanes do not win (under four channels).

void lanes_hp_steps(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                    uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes::lanes_via_mono<filter_hp_steps_mono, filter_hp_portable, false>(records, channels, in, out, frames, run,
                                                                           fade);
}

}  // namespace dcr

#include "lanes_neon.h"

#endif  // !DCR_LOOP_TABLE_ONLY

// ---- The aarch64 table ---------------------------------------------------------
// In order of preference (docs/loops.md: what each wins). NEON is always
// there: no run-time checks.
namespace dcr {

FilterBody filter_16_a64_products_mono, filter_16_a64_products_stereo, filter_24_a64_steps_ahead_mono,
    filter_24_a64_steps_ahead_stereo, filter_hp_steps_mono, filter_hp_steps_stereo;
LanesBody lanes_hp_steps;
#if defined(DCR_SIMD_NEON)
LanesBody lanes_16_neon, lanes_24_neon, lanes_hp_neon;
#endif

inline constexpr LoopRow kA64Loops[] = {
    // DCR_Process: the product chain (products_16_a64 above).
    {"filter_16_a64_products_mono", Filter::k16, Layout::kMono, filter_16_a64_products_mono},
    {"filter_16_a64_products_stereo", Filter::k16, Layout::kStereo, filter_16_a64_products_stereo},
    // DCR_Process_24: the step chain with its terms two frames ahead
    // (steps_ahead above).
    {"filter_24_a64_steps_ahead_mono", Filter::k24, Layout::kMono, filter_24_a64_steps_ahead_mono},
    {"filter_24_a64_steps_ahead_stereo", Filter::k24, Layout::kStereo, filter_24_a64_steps_ahead_stereo},
    // High precision: the 64-bit steps (hp_steps, recurrence.h).
    {"filter_hp_steps_mono", Filter::kHp, Layout::kMono, filter_hp_steps_mono},
    {"filter_hp_steps_stereo", Filter::kHp, Layout::kStereo, filter_hp_steps_stereo},
    // The lanes: NEON (lanes_neon.h; high precision from 4 channels, under
    // 4 each channel through the mono steps).
#if defined(DCR_SIMD_NEON)
    {"lanes_16_neon", Filter::k16, lanes_16_neon},
    {"lanes_24_neon", Filter::k24, lanes_24_neon},
    {"lanes_hp_neon", Filter::kHp, lanes_hp_neon, nullptr, 4},
#endif
    {"lanes_hp_steps", Filter::kHp, lanes_hp_steps},
};

// The silence scans (silence_scan.h) and the fade-out's ramp (fade_out.cpp)
// in NEON.
FadeOutBody fade_out_16_neon, fade_out_32_neon;
inline constexpr BlockForms kA64Forms = {"scans and ramp in NEON", has_signal_16,   has_signal_32,   scan_copy_16,
                                         scan_copy_32,             lanes_signal_16, lanes_signal_32, fade_out_16_neon,
                                         fade_out_32_neon};

}  // namespace dcr

#endif  // __aarch64__
