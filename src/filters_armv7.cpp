// SPDX-License-Identifier: MIT
// The filter loops of 32-bit ARM (ARMv7-A, with and without NEON).
// The table at the end says which runs where; docs/loops.md what each wins.
//
//   products_16_armv7<Channels>  the 16-bit and 32-bit filters as product
//   products_24_armv7<Channels>  chains
//   hp_halves<Channels>          the high-precision filter from 32-bit
//                                halves
//
// The file ends in its table of loops, in order of preference (filters.h,
// LoopRow), which dispatch.cpp reads with DCR_LOOP_TABLE_ONLY defined.
#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "silence_scan.h"
#include "simd.h"

#if defined(__arm__)
#if !defined(DCR_LOOP_TABLE_ONLY)
#include "fixed_point.h"
#include "lane_passes.h"
#include <arm_acle.h>

namespace dcr {
namespace {

// v >> N as an instruction of its own, which the compilers neither fold
// into the operand of the next one (clang: the other word's shift would then
// stand alone on the chain, and a shifted operand is read a cycle early on a
// Cortex-A9) nor, in Thumb-2, take in its 16-bit encoding: that one sets the
// flags, and a Cortex-A57 issues a flag-setting shift to its multi-cycle
// pipe, with the multiplies, rather than to either integer pipe.
#if defined(__clang__)
constexpr bool kClang = true;
#else
constexpr bool kClang = false;
#endif

template <int N>
DCR_INLINE inline uint32_t shift_right(uint32_t v) {
    uint32_t r;
#if defined(__thumb__)
    __asm__("lsr.w %0, %1, #%c2" : "=r"(r) : "r"(v), "i"(N));
#else
    __asm__("lsr %0, %1, #%c2" : "=r"(r) : "r"(v), "i"(N));
#endif
    return r;
}

// v >> N of a signed v (arithmetic), the same way.
template <int N>
DCR_INLINE inline int32_t shift_right_signed(int32_t v) {
    int32_t r;
#if defined(__thumb__)
    __asm__("asr.w %0, %1, #%c2" : "=r"(r) : "r"(v), "i"(N));
#else
    __asm__("asr %0, %1, #%c2" : "=r"(r) : "r"(v), "i"(N));
#endif
    return r;
}

// v << N, the same way.
template <int N>
DCR_INLINE inline uint32_t shift_left(uint32_t v) {
    uint32_t r;
#if defined(__thumb__)
    __asm__("lsl.w %0, %1, #%c2" : "=r"(r) : "r"(v), "i"(N));
#else
    __asm__("lsl %0, %1, #%c2" : "=r"(r) : "r"(v), "i"(N));
#endif
    return r;
}

// The 16-bit product chain on armv7, written with the instructions it takes:
// the feedback product is smlabb, which reads the low half of y, and y is
// the ssat result itself, already sign-extended, so that no sign extension
// lies on the chain (ssat, smlabb, ssat, ...). Left to the compilers, gcc
// takes one frame of two through mla on a sign-extended y (A9 cycles: 6.1
// against 5.6 a sample, mono). The sums wrap modulo 2^32, as smlabb's does.
template <int Channels>
void products_16_armv7(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    constexpr size_t kFrame = Channels * 2;
    constexpr uint32_t kRound = 1u << 14;
    if (frames == 0) return;
    const int32_t a = static_cast<int16_t>(st.coef_a), b = static_cast<int16_t>(st.coef_b),
                  c = static_cast<int16_t>(st.coef_c);
    int32_t y[Channels], xp[Channels];
    uint32_t u[Channels];
    for (int k = 0; k < Channels; ++k) {
        u[k] = static_cast<uint32_t>(st.acc32[k]) + kRound;
        y[k] = sat16(static_cast<int32_t>(u[k]) >> 15);
        xp[k] = static_cast<int16_t>(st.x1[k]);
    }
    auto frame = [&](const unsigned char* p, unsigned char* q) DCR_INLINE {
        for (int k = 0; k < Channels; ++k) {
            const int32_t x = load_sample<int16_t>(p + 2 * k);
            uint32_t t = kRound + static_cast<uint32_t>(a * x) + static_cast<uint32_t>(b * xp[k]);
            DCR_KEEP(t);  // so that only the feedback product waits for y
            xp[k] = x;
            u[k] = static_cast<uint32_t>(__smlabb(c, y[k], static_cast<int32_t>(t)));
            y[k] = __ssat(static_cast<int32_t>(u[k]) >> 15, 16);
            store_sample<int16_t>(q + 2 * k, static_cast<int16_t>(y[k]));
        }
    };
    // Two frames a pass, so that x and x_prev swap registers, not values.
    const unsigned char* const pairs_end = in + (frames & ~1u) * kFrame;
    for (; in != pairs_end; in += 2 * kFrame, out += 2 * kFrame) {
        frame(in, out);
        frame(in + kFrame, out + kFrame);
    }
    if (frames % 2 != 0) frame(in, out);
    for (int k = 0; k < Channels; ++k) {
        st.acc32[k] = static_cast<int32_t>(u[k] - kRound);
        st.x1[k] = xp[k];
    }
}

// The 32-bit product chain on armv7: u = 2^14 + a * x + b * x_prev + c * y
// by smull and two smlal, the feedback one last (the rest of the sum is held
// word by word as computed, so that only it waits for y). y is opaque once
// written, which keeps both channels' y in registers across the pass:
// otherwise clang spills them and reloads them onto the chain (stereo, A9
// cycles: 19.4 against 16.4 a sample).
template <int Channels>
void products_24_armv7(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    constexpr size_t kFrame = Channels * 4;
    constexpr uint64_t kRound = uint64_t{1} << 14;
    if (frames == 0) return;
    const int64_t a = st.coef_a, b = st.coef_b, c = st.coef_c;
    int32_t y[Channels], xp[Channels];
    uint64_t u[Channels];
    for (int k = 0; k < Channels; ++k) {
        u[k] = static_cast<uint64_t>(st.acc64[k]) + kRound;
        y[k] = sat32(static_cast<int64_t>(u[k]) >> 15);
        xp[k] = st.x1[k];
    }
    auto sample = [&](int k, const unsigned char* p, unsigned char* q) DCR_INLINE {
        const int32_t x = load_sample<int32_t>(p + 4 * k);
        const uint64_t t = kRound + static_cast<uint64_t>(a * x) + static_cast<uint64_t>(b * xp[k]);
        xp[k] = x;
        uint32_t lo = static_cast<uint32_t>(t), hi = static_cast<uint32_t>(t >> 32);
        DCR_KEEP(lo);
        DCR_KEEP(hi);
        u[k] = ((uint64_t{hi} << 32) | lo) + static_cast<uint64_t>(c * y[k]);
        // y = u >> 15 lies in the sample range exactly when bits 46..63 of
        // u are equal, that is when u's high word is y >> 17. Mono from
        // clang tests instead that the high word plus 2^14 is below 2^15 (as
        // an unsigned number): an addition and a compare of immediates,
        // which a Cortex-A57 issues to its integer pipes, away from the
        // multiplies that bound it (A57 cycles 8.3 against 9.3 a sample,
        // 14.9 against 13.9 instructions). Stereo, short of registers,
        // compares y as it stands, shifted out of the multi-cycle pipe's
        // way (clang: 14.2 against 16.0 instructions, the same cycles; gcc:
        // A57 cycles 8.1 against 8.9, 13.7 against 13.2 instructions). Mono
        // from gcc is left to gcc, which does best alone (14.3 against 15.3
        // instructions, the same A57 cycles).
        const uint32_t u_hi = static_cast<uint32_t>(u[k] >> 32);
        int32_t v;
        bool in_range;
        if constexpr (Channels == 1 && !kClang) {
            v = static_cast<int32_t>(static_cast<uint32_t>(u[k] >> 15));
            in_range = static_cast<int32_t>(u_hi) == (v >> 17);
        } else if constexpr (Channels == 1) {
            v = static_cast<int32_t>(shift_right<15>(static_cast<uint32_t>(u[k])) | (u_hi << 17));
            uint32_t biased = u_hi + (1u << 14);
            DCR_KEEP(biased);  // compared as it stands: 2^15 is an immediate, -2^15 is not
            in_range = biased < (1u << 15);
        } else {
            v = static_cast<int32_t>(shift_right<15>(static_cast<uint32_t>(u[k])) | (u_hi << 17));
            DCR_KEEP(v);
            in_range = static_cast<int32_t>(u_hi) == (v >> 17);
        }
        if (DCR_UNLIKELY(!in_range)) {
            v = sat32(static_cast<int64_t>(u[k]) >> 15);
        }
        store_sample<int32_t>(q + 4 * k, v);
        DCR_KEEP(v);
        y[k] = v;
    };
    // Two frames a pass, a channel's two samples together, so that x and
    // x_prev swap registers, not values.
    const unsigned char* const pairs_end = in + size_t{frames / 2} * 2 * kFrame;
    for (; in != pairs_end; in += 2 * kFrame, out += 2 * kFrame) {
        for (int k = 0; k < Channels; ++k) {
            sample(k, in, out);
            sample(k, in + kFrame, out + kFrame);
        }
    }
    if (frames % 2 != 0) {
        for (int k = 0; k < Channels; ++k) sample(k, in, out);
    }
    for (int k = 0; k < Channels; ++k) {
        st.acc64[k] = static_cast<int64_t>(u[k] - kRound);
        st.x1[k] = xp[k];
    }
}

// The high-precision filter where the registers hold 32 bits. Each history
// s is held as two words, s = hi * 2^32 + lo with lo signed (hi is s's upper
// word plus lo's sign bit: (s + 2^31) >> 32), and then
//   floor(s * a / 2^32) = hi * a + floor(lo * a / 2^32),
// the first term exact in 64 bits, the second the upper word of a signed
// 32 x 32-bit product (smmul), within -2^30 to 2^30. No term depends on the
// coefficient's sign, and the two histories' second terms add in 32 bits
// before they reach the 64-bit accumulator. 4 * acc, the next s1, is split
// once and serves as s2 a frame later.
struct Halves {
    int32_t hi, lo;
};

Halves split_history(int64_t s) {
    const uint32_t lo = static_cast<uint32_t>(s);
    return {static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s) >> 32) + (lo >> 31)),
            static_cast<int32_t>(lo)};
}

int64_t join_history(Halves h) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(h.hi)) << 32) +
                                static_cast<uint64_t>(int64_t{h.lo}));
}

int32_t low_term(int32_t lo, int32_t a) { return static_cast<int32_t>((int64_t{lo} * a) >> 32); }

// The halves of 4 * acc, from acc's words.
DCR_INLINE inline Halves split_next(uint64_t acc) {
    const uint32_t al = static_cast<uint32_t>(acc), ah = static_cast<uint32_t>(acc >> 32);
    const uint32_t lo = shift_left<2>(al);
    return {static_cast<int32_t>((shift_left<2>(ah) | (al >> 30)) + (lo >> 31)), static_cast<int32_t>(lo)};
}

// The chain is s1 -> its terms -> the next s1. The rest of the sum (the
// feed-forward product and the s2 terms) is held as computed, word by word,
// so that the s1 terms are added last and only they wait for s1; left free,
// the compilers start the accumulator with the s1 products and take all the
// multiplies onto the chain. Two frames a pass, so that the histories swap
// registers rather than move; but one for mono from gcc in Thumb-2, which
// then keeps fewer histories in registers (instructions 35.8 against 33.3 a
// sample, Cortex-A57 cycles 15.3 against 17.3, A9 21.6 against 20.6).
#if defined(__thumb__) && !defined(__clang__)
template <int Channels>
constexpr bool kPairs = Channels != 1;
#else
template <int Channels>
constexpr bool kPairs = true;
#endif

template <int Channels>
void hp_halves(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    if (frames == 0) return;
    const int32_t a1 = st.coef_a1, a2 = st.coef_a2, g = st.coef_g;
    int32_t q1[Channels], q2[Channels];
    Halves h1[Channels], h2[Channels];
    int32_t last[Channels], before_last[Channels];  // read before they are written (in place)
    const unsigned char* const last_frame = in + size_t{frames - 1} * Channels * 4;
    for (int k = 0; k < Channels; ++k) {
        q1[k] = st.x1[k] >> 3;
        q2[k] = st.x2[k] >> 3;
        h1[k] = split_history(st.acc64[k]);
        h2[k] = split_history(st.acc64_prev[k]);
        last[k] = load_sample<int32_t>(last_frame + 4 * k);
        before_last[k] = frames >= 2 ? load_sample<int32_t>(last_frame - 4 * Channels + 4 * k) : st.x1[k];
    }
    auto frame = [&](const unsigned char* p, unsigned char* o) DCR_INLINE {
        for (int k = 0; k < Channels; ++k) {
            const int32_t q = shift_right_signed<3>(load_sample<int32_t>(p + 4 * k));
            const int32_t d = q - 2 * q1[k] + q2[k];
            const uint64_t rest =
                static_cast<uint64_t>(int64_t{g} * d) + static_cast<uint64_t>(int64_t{h2[k].hi} * a2);
            uint32_t rest_lo = static_cast<uint32_t>(rest), rest_hi = static_cast<uint32_t>(rest >> 32);
            int32_t t2 = low_term(h2[k].lo, a2);
            DCR_KEEP(rest_lo);
            DCR_KEEP(rest_hi);
            DCR_KEEP(t2);
            const int32_t t = low_term(h1[k].lo, a1) + t2;
            const uint64_t acc = ((uint64_t{rest_hi} << 32) | rest_lo) +
                                 static_cast<uint64_t>(int64_t{h1[k].hi} * a1) + static_cast<uint64_t>(int64_t{t});
            h2[k] = h1[k];
            h1[k] = split_next(acc);
            q2[k] = q1[k];
            q1[k] = q;
            // y = r >> 28, r = acc + 2^27, lies in the 32-bit range exactly
            // when bits 59..63 of r are equal: when r's high word plus 2^27
            // is below 2^28 (as an unsigned number; at 2^28 or more it lies
            // past the top, and from 2^32 on, wrapped, below the bottom).
            const uint64_t r = acc + kQ28Round;
            const uint32_t r_hi = static_cast<uint32_t>(r >> 32);
            int32_t y = static_cast<int32_t>(shift_right<28>(static_cast<uint32_t>(r)) | (r_hi << 4));
            uint32_t biased = r_hi + (1u << 27);
            DCR_KEEP(biased);  // compared as it stands, with an immediate
            if (DCR_UNLIKELY(biased >= (1u << 28))) {
                y = sat32(static_cast<int64_t>(r) >> 28);
            }
            store_sample<int32_t>(o + 4 * k, y);
        }
    };
    if constexpr (kPairs<Channels>) {
        const unsigned char* const pairs_end = in + size_t{frames / 2} * 2 * Channels * 4;
        for (; in != pairs_end; in += 8 * Channels, out += 8 * Channels) {
            frame(in, out);
            frame(in + 4 * Channels, out + 4 * Channels);
        }
        if (frames % 2 != 0) frame(in, out);
    } else {
        const unsigned char* const end = in + size_t{frames} * Channels * 4;
        for (; in != end; in += 4 * Channels, out += 4 * Channels) frame(in, out);
    }
    for (int k = 0; k < Channels; ++k) {
        st.x1[k] = last[k];
        st.x2[k] = before_last[k];
        st.acc64[k] = join_history(h1[k]);
        st.acc64_prev[k] = join_history(h2[k]);
    }
}

}  // namespace

void filter_24_armv7_products_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    products_24_armv7<1>(st, in, out, frames);
}
void filter_24_armv7_products_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    products_24_armv7<2>(st, in, out, frames);
}
void filter_hp_armv7_halves_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_halves<1>(st, in, out, frames);
}
void filter_hp_armv7_halves_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_halves<2>(st, in, out, frames);
}
void filter_16_armv7_products_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    products_16_armv7<1>(st, in, out, frames);
}
void filter_16_armv7_products_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    products_16_armv7<2>(st, in, out, frames);
}

// ============================================================================
// Lanes through the mono loops (lane_passes.h, lanes_via_mono): each running
// channel gathered a chunk at a time, run through the mono loop above and
// scattered back, where no lane form wins over them: high precision (the
// 64-bit sums take two NEON lanes a multiply), and all three filters without
// NEON. The 16-bit and 32-bit mono loops run records with DCR_Open's
// coefficients; the portable loop any other.

void lanes_hp_armv7_mono(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                         uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes::lanes_via_mono<filter_hp_armv7_halves_mono, filter_hp_portable, false>(records, channels, in, out, frames,
                                                                                  run, fade);
}
#if !defined(DCR_SIMD_NEON)
void lanes_16_armv7_mono(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                         uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes::lanes_via_mono<filter_16_armv7_products_mono, filter_16_portable, true, 2>(records, channels, in, out,
                                                                                      frames, run, fade);
}
void lanes_24_armv7_mono(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                         uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes::lanes_via_mono<filter_24_armv7_products_mono, filter_24_portable, true>(records, channels, in, out, frames,
                                                                                   run, fade);
}
#endif

}  // namespace dcr

#if defined(DCR_SIMD_NEON)
#include "lanes_neon.h"
#endif

#endif  // !DCR_LOOP_TABLE_ONLY

// ---- The armv7 table -----------------------------------------------------------
// In order of preference (docs/loops.md: what each wins). NEON is the
// build's (-mfpu=neon): no run-time checks.
namespace dcr {

FilterBody filter_16_armv7_products_mono, filter_16_armv7_products_stereo, filter_24_armv7_products_mono,
    filter_24_armv7_products_stereo, filter_hp_armv7_halves_mono, filter_hp_armv7_halves_stereo;
LanesBody lanes_hp_armv7_mono;
#if defined(DCR_SIMD_NEON)
LanesBody lanes_16_neon, lanes_24_neon, lanes_hp_neon;
#else
LanesBody lanes_16_armv7_mono, lanes_24_armv7_mono;
#endif

inline constexpr LoopRow kArmv7Loops[] = {
    // The product chains (products_16_armv7, products_24_armv7 above).
    {"filter_16_armv7_products_mono", Filter::k16, Layout::kMono, filter_16_armv7_products_mono},
    {"filter_16_armv7_products_stereo", Filter::k16, Layout::kStereo, filter_16_armv7_products_stereo},
    {"filter_24_armv7_products_mono", Filter::k24, Layout::kMono, filter_24_armv7_products_mono},
    {"filter_24_armv7_products_stereo", Filter::k24, Layout::kStereo, filter_24_armv7_products_stereo},
    // High precision in 32-bit halves (hp_halves above).
    {"filter_hp_armv7_halves_mono", Filter::kHp, Layout::kMono, filter_hp_armv7_halves_mono},
    {"filter_hp_armv7_halves_stereo", Filter::kHp, Layout::kStereo, filter_hp_armv7_halves_stereo},
    // The lanes: NEON (lanes_neon.h; high precision from 4 channels), else
    // each channel through the mono loops above.
#if defined(DCR_SIMD_NEON)
    {"lanes_16_neon", Filter::k16, lanes_16_neon},
    {"lanes_24_neon", Filter::k24, lanes_24_neon},
    {"lanes_hp_neon", Filter::kHp, lanes_hp_neon, nullptr, 4},
#else
    {"lanes_16_armv7_mono", Filter::k16, lanes_16_armv7_mono},
    {"lanes_24_armv7_mono", Filter::k24, lanes_24_armv7_mono},
#endif
    {"lanes_hp_armv7_mono", Filter::kHp, lanes_hp_armv7_mono},
};

// The silence scans (silence_scan.h) and the fade-out's ramp (fade_out.cpp)
// in NEON where the build has it, else the scans in 64-bit words and the
// portable fade-out (scalar ramp).
#if defined(DCR_SIMD_NEON)
FadeOutBody fade_out_16_neon, fade_out_32_neon;
inline constexpr BlockForms kArmv7Forms = {"scans and ramp in NEON", has_signal_16,   has_signal_32,   scan_copy_16,
                                           scan_copy_32,             lanes_signal_16, lanes_signal_32, fade_out_16_neon,
                                           fade_out_32_neon};
#else
inline constexpr BlockForms kArmv7Forms = {"scans in 64-bit words, scalar ramp", has_signal_16,   has_signal_32,
                                           scan_copy_16,    scan_copy_32,         lanes_signal_16, lanes_signal_32,
                                           fade_out_16_portable, fade_out_32_portable};
#endif

}  // namespace dcr

#endif  // __arm__
