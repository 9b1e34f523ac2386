// DCR_Process_24_High_Precision: 32-bit PCM through a second-order high-pass
// with a double zero at DC and Q30 feedback, for rates above 48000 Hz:
//   d   = (x >> 3) - 2 * (x1 >> 3) + (x2 >> 3)            exact in 32 bits
//   acc = floor(s1 * a1 / 2^32) + floor(s2 * a2 / 2^32) + g * d
//   y   = sat32((acc + 2^27) >> 28)
// where s1 and s2 hold 4 * acc of the previous two samples, unclamped.
// From the rest state |acc| stays below 2^61, so no step overflows.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_state.h"
#include "fixed_point.h"
#include "silence_scan.h"
#include "simd.h"

namespace {

struct ChannelHp {
    int32_t q1, q2;  // the last two inputs, each shifted right by 3
    int64_t s1, s2;  // 4 * acc of the last two samples
};

struct FormatHp {
    using Sample = int32_t;

    static bool has_signal(const unsigned char* in, uint32_t samples) {
        return dcr::has_signal_32(in, samples);
    }

    static bool scan_copy(const unsigned char* in, unsigned char* out, uint32_t samples,
                          size_t copy_limit, size_t& copied) {
        return dcr::scan_copy_32(in, out, samples, copy_limit, copied);
    }

    // One sample. The chain is s1 -> floor(s1 * a1 / 2^32) -> the next s1; it
    // takes one multiply (the upper half of a wide product) and one
    // shift-and-add, as 4 * acc = 4 * f1 + 4 * rest. The second feedback
    // term, the feed-forward product, the rounding and the clamp of the
    // written sample all hang off it. The inputs are kept shifted, so each
    // is shifted once; the clamp is a rarely taken branch.
    static void step(ChannelHp& c, int32_t x, int64_t a1, int64_t a2, int64_t g,
                     unsigned char* out) {
        const int32_t q = x >> 3;
        const int32_t d = q - 2 * c.q1 + c.q2;
        const uint64_t rest =
            static_cast<uint64_t>(dcr::floor_mul_q32(c.s2, a2)) + static_cast<uint64_t>(g * d);
        const uint64_t f1 = static_cast<uint64_t>(dcr::floor_mul_q32(c.s1, a1));
        const int64_t acc = static_cast<int64_t>(f1 + rest);
        c.s2 = c.s1;
        c.s1 = static_cast<int64_t>((f1 << 2) + (rest << 2));
        c.q2 = c.q1;
        c.q1 = q;
        int64_t y = dcr::pshr64_q28(acc);
        // y lies outside the 32-bit range when y + 2^31 is 2^32 or more.
        if (DCR_UNLIKELY((static_cast<uint64_t>(y) + 0x80000000u) >> 32 != 0)) y = dcr::sat32(y);
        dcr::store_sample<int32_t>(out, static_cast<int32_t>(y));
    }

    // step() where the registers hold 32 bits (armv7) and a 64 x 32-bit
    // product takes the 32-bit halves of s = hi * 2^32 + lo:
    //   floor(s * a / 2^32) = hi * a + floor(lo * a / 2^32),
    // the second term the upper half of lo * (a mod 2^32), less lo where
    // a < 0 (mask: all ones then). Every part of the sum goes into one
    // 64-bit accumulator, by widening multiply-accumulates and one 64-bit
    // addition for each low half's term, and 4 * acc, one shift, is the
    // next s1. The halves are opaque to the compiler, which would otherwise
    // see the whole 64 x 32-bit product and take it as a 64 x 64-bit one.
    // arm-cost, against step(), mono / stereo: 44.7 / 51.9 instructions a
    // sample against 45.7 / 55.4 and 17.3 / 19.7 Cortex-A57 cycles against
    // 20.3 / 21.2 with clang; 46.7 / 45.4 against 67.7 / 72.4 and 22.2 /
    // 18.2 against 25.3 / 26.1 with gcc.
    struct Halves {
        int32_t a1, a2, g;
        uint32_t mask1, mask2;
        explicit Halves(const DCR_State& st)
            : a1(st.coef_a1), a2(st.coef_a2), g(st.coef_g),
              mask1(st.coef_a1 < 0 ? ~0u : 0u), mask2(st.coef_a2 < 0 ? ~0u : 0u) {}
    };

    // floor(s * a / 2^32) as a sum modulo 2^64.
    static uint64_t floor_term(int64_t s, int32_t a, uint32_t mask) {
        uint32_t lo = static_cast<uint32_t>(s);
        int32_t hi = static_cast<int32_t>(s >> 32);
        DCR_KEEP(lo);
        DCR_KEEP(hi);
        const uint32_t t = static_cast<uint32_t>((uint64_t{lo} * static_cast<uint32_t>(a)) >> 32) - (lo & mask);
        return static_cast<uint64_t>(int64_t{hi} * a) + static_cast<uint64_t>(int64_t{static_cast<int32_t>(t)});
    }

    static void step_halves(ChannelHp& c, int32_t x, const Halves& k, unsigned char* out) {
        const int32_t q = x >> 3;
        const int32_t d = q - 2 * c.q1 + c.q2;
        const uint64_t rest = static_cast<uint64_t>(int64_t{k.g} * d) + floor_term(c.s2, k.a2, k.mask2);
        const uint64_t acc = rest + floor_term(c.s1, k.a1, k.mask1);
        c.s2 = c.s1;
        c.s1 = static_cast<int64_t>(acc << 2);
        c.q2 = c.q1;
        c.q1 = q;
        // y = r >> 28, r = acc + 2^27, lies in the 32-bit range exactly when
        // bits 59..63 of r are equal: when r's high word plus 2^27 is below
        // 2^28.
        const uint64_t r = acc + dcr::kQ28Round;
        int32_t y = static_cast<int32_t>(static_cast<uint32_t>(r >> 28));
        if (DCR_UNLIKELY(static_cast<uint32_t>(r >> 32) + (1u << 27) >= (1u << 28))) {
            y = dcr::sat32(static_cast<int64_t>(r) >> 28);
        }
        dcr::store_sample<int32_t>(out, y);
    }

    // Filters `frames` whole frames; the channel state lives in locals for the
    // block. With AVX2 the feed-forward terms and the outputs go
    // data-parallel, in chunks, and the chains run alone (scripts/bench,
    // stereo: 1.61 ns a sample against 2.03 for the steps, gcc).
    template <int Channels, dcr::Vectors V = dcr::Vectors::kWide>
    static void run(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
        if (frames == 0) return;
        const Coefs coefs(st);
        ChannelHp ch[Channels];
        for (int c = 0; c < Channels; ++c) {
            ch[c] = {st.x1[c] >> 3, st.x2[c] >> 3, st.acc64[c], st.acc64_prev[c]};
        }
        // The record keeps the unshifted inputs: the last frame's are read
        // before it is written (in place, the output overwrites them).
        int32_t last[Channels], before_last[Channels];
        const unsigned char* last_frame = in + (frames - 1) * Channels * 4;
        for (int c = 0; c < Channels; ++c) {
            last[c] = dcr::load_sample<int32_t>(last_frame + 4 * c);
            before_last[c] = frames >= 2 ? dcr::load_sample<int32_t>(last_frame - 4 * Channels + 4 * c)
                                         : st.x1[c];
        }
#if defined(DCR_SIMD_AVX2)
        if (V == dcr::Vectors::kWide && dcr::avx2_usable()) {
            run_split<Channels>(coefs, ch, in, out, frames * Channels);
        } else {
            run_steps<Channels>(coefs, ch, in, out, frames);
        }
#else
        run_steps<Channels>(coefs, ch, in, out, frames);
#endif
        for (int c = 0; c < Channels; ++c) {
            st.x1[c] = last[c];
            st.x2[c] = before_last[c];
            st.acc64[c] = ch[c].s1;
            st.acc64_prev[c] = ch[c].s2;
        }
    }

    // The coefficients in the forms the steps take.
    static constexpr bool kHalves = sizeof(void*) == 4;
    struct Coefs {
        int64_t a1, a2, g;
        Halves halves;
        explicit Coefs(const DCR_State& st)
            : a1(dcr::coef_q32(st.coef_a1)), a2(dcr::coef_q32(st.coef_a2)), g(st.coef_g), halves(st) {}
    };

    template <int Channels>
    static void run_steps(const Coefs& coefs, ChannelHp* ch, const unsigned char* in, unsigned char* out,
                          uint32_t frames) {
        // Two frames a pass for step(), so that the histories swap registers,
        // not values (on aarch64, 19.3 / 18.2 instructions a sample, mono /
        // stereo, against 24.3 / 22.2 a frame a pass; arm-cost).
        ChannelHp c[Channels];
        for (int k = 0; k < Channels; ++k) c[k] = ch[k];
        auto frame = [&](const unsigned char* p, unsigned char* q) DCR_INLINE {
            for (int k = 0; k < Channels; ++k) {
                const int32_t x = dcr::load_sample<int32_t>(p + 4 * k);
                if constexpr (kHalves) {
                    step_halves(c[k], x, coefs.halves, q + 4 * k);
                } else {
                    step(c[k], x, coefs.a1, coefs.a2, coefs.g, q + 4 * k);
                }
            }
        };
        // The steps in halves take one frame a pass: with two, clang runs out
        // of registers (stereo: 51.9 / 19.7 / 32.4 against 53.4 / 29.7 / 63.9
        // instructions / Cortex-A57 / A9 cycles a sample; mono: 44.7 / 17.3 /
        // 28.7 against 40.2 / 16.3 / 34.2).
        constexpr uint32_t kPass = kHalves ? 1 : 2;
        const unsigned char* const passes_end = in + frames / kPass * kPass * Channels * 4;
        for (; in != passes_end; in += 4 * kPass * Channels, out += 4 * kPass * Channels) {
            frame(in, out);
            if constexpr (kPass == 2) frame(in + 4 * Channels, out + 4 * Channels);
        }
        if (frames % kPass != 0) frame(in, out);
        for (int k = 0; k < Channels; ++k) ch[k] = c[k];
    }

    // The split form. Each chunk: the feed-forward terms g * d of all its
    // samples (data-parallel), then the chains, which turn each term into
    // the sum acc in place. The outputs of a chunk are rounded, clamped and
    // written (data-parallel) after the next chunk's chains, when the sums
    // have left the store buffer. The clamp does not feed back (the chains
    // carry the sums unclamped), so no chunk ever runs again. Each input is
    // read before its output is written, so in place works.
#if defined(DCR_SIMD_AVX2)
    static constexpr uint32_t kChunk = 64;  // two chunks' sums take 1 KB of stack

    struct Chunk {
        alignas(32) uint64_t v[kChunk];  // the terms g * d, then the sums
        uint32_t s, m;
    };

    template <int Channels>
    static void run_split(const Coefs& coefs, ChannelHp* ch, const unsigned char* in, unsigned char* out,
                          uint32_t samples) {
        Chunk chunk[2];
        for (Chunk& c : chunk) c.s = c.m = 0;
        Chunk* prev = nullptr;
        Chunk* cur = &chunk[0];
        for (uint32_t s = 0; s < samples; s += cur->m) {
            cur = prev == &chunk[0] ? &chunk[1] : &chunk[0];
            cur->s = s;
            cur->m = dcr::min_of(kChunk, samples - s);  // a multiple of Channels
            terms<Channels>(in + 4 * s, cur->m, ch, coefs.g, cur->v);
            chains<Channels>(coefs, ch, cur->v, cur->m);
            if (prev != nullptr) emit(prev->v, out + 4 * prev->s, prev->m);
            prev = cur;
        }
        emit(cur->v, out + 4 * cur->s, cur->m);
    }

    // The sums, in place of the terms: the chain of step() without its
    // output.
    template <int Channels>
    static void chains(const Coefs& coefs, ChannelHp* ch, uint64_t* v, uint32_t m) {
        int64_t s1[Channels], s2[Channels];
        for (int c = 0; c < Channels; ++c) {
            s1[c] = ch[c].s1;
            s2[c] = ch[c].s2;
        }
        uint64_t* const end = v + m;
        for (; v != end; v += Channels) {
            for (int c = 0; c < Channels; ++c) {
                const uint64_t rest = static_cast<uint64_t>(dcr::floor_mul_q32(s2[c], coefs.a2)) + v[c];
                const uint64_t f1 = static_cast<uint64_t>(dcr::floor_mul_q32(s1[c], coefs.a1));
                v[c] = f1 + rest;
                s2[c] = s1[c];
                s1[c] = static_cast<int64_t>((f1 << 2) + (rest << 2));
            }
        }
        for (int c = 0; c < Channels; ++c) {
            ch[c].s1 = s1[c];
            ch[c].s2 = s2[c];
        }
    }

    // g * d of the chunk's m samples, from the inputs shifted by 3 (each d
    // is exact in 32 bits and the product in 64); leaves the chunk's last
    // two inputs, shifted, in ch.
    template <int Channels>
    DCR_TARGET_AVX2 static void terms(const unsigned char* in, uint32_t m, ChannelHp* ch, int64_t g,
                                      uint64_t* t) {
        constexpr uint32_t C = Channels;
        auto q = [in](uint32_t i) { return dcr::load_sample<int32_t>(in + 4 * i) >> 3; };
        auto term = [g](int32_t q0, int32_t q1, int32_t q2) {
            return static_cast<uint64_t>(g * (q0 - 2 * q1 + q2));
        };
        // The first two frames from the inputs before the chunk.
        uint32_t i = 0;
        for (; i < dcr::min_of(2 * C, m); ++i) {
            ChannelHp& c = ch[i % C];
            const int32_t q0 = q(i);
            t[i] = term(q0, c.q1, c.q2);
            c.q2 = c.q1;
            c.q1 = q0;
        }
        if (i == m) return;
        // vpmuldq multiplies the low 32 bits of each 64-bit lane as signed.
        const __m256i vg = _mm256_set1_epi64x(g);
        for (; i + 8 <= m; i += 8) {
            const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
            const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (i - C)));
            const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (i - 2 * C)));
            const __m256i q0 = _mm256_srai_epi32(x0, 3);
            const __m256i q1 = _mm256_srai_epi32(x1, 3);
            const __m256i q2 = _mm256_srai_epi32(x2, 3);
            const __m256i d = _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(q0, q1), q1), q2);
            const __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(d));
            const __m256i hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(d, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), _mm256_mul_epi32(lo, vg));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i + 4), _mm256_mul_epi32(hi, vg));
        }
        for (; i < m; ++i) t[i] = term(q(i), q(i - C), q(i - 2 * C));
        for (uint32_t c = 0; c < C; ++c) {
            ch[c].q1 = q(m - C + c);
            ch[c].q2 = q(m - 2 * C + c);
        }
    }

    // y = sat32((acc + 2^27) >> 28) of m sums. A vector whose outputs all
    // lie in the range (acc + 2^27 + 2^59 < 2^60) is written from the bits
    // 28..59 of acc + 2^27; any other is written again sample by sample.
    DCR_TARGET_AVX2 static void emit(const uint64_t* acc, unsigned char* out, uint32_t m) {
        auto one = [acc, out](uint32_t i) {
            dcr::store_sample<int32_t>(out + 4 * i, dcr::sat32(dcr::pshr64_q28(static_cast<int64_t>(acc[i]))));
        };
        const __m256i round = _mm256_set1_epi64x(dcr::kQ28Round);
        const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 59);
        const __m256i out_of_range = _mm256_set1_epi64x(-(int64_t{1} << 60));
        uint32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m256i r0 = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i)), round);
            const __m256i r1 = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i + 4)), round);
            // The low halves of y per 128-bit lane (0 2 of r0, 0 2 of r1 |
            // 4 6 of r0, 4 6 of r1), then the middle 64-bit lanes swapped.
            const __m256 low = _mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_srli_epi64(r0, 28)),
                                                 _mm256_castsi256_ps(_mm256_srli_epi64(r1, 28)), 0x88);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                                _mm256_permute4x64_epi64(_mm256_castps_si256(low), 0xD8));
            const __m256i over = _mm256_or_si256(_mm256_add_epi64(r0, bias), _mm256_add_epi64(r1, bias));
            if (DCR_UNLIKELY(!_mm256_testz_si256(over, out_of_range))) {
                for (uint32_t j = i; j < i + 8; ++j) one(j);
            }
        }
        for (; i < m; ++i) one(i);
    }
#endif

    static constexpr auto fade_out = dcr_fade_out_32;
};

}  // namespace

extern "C" DCR_EXPORT uint32_t DCR_Process_24_High_Precision(void* handle, const int32_t* in,
                                                             uint32_t* in_bytes, int32_t* out,
                                                             uint32_t* out_bytes) {
    return dcr::process_block<FormatHp>(handle, in, in_bytes, out, out_bytes);
}

namespace dcr {

void filter_24_hp_base(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    filter_frames<FormatHp, Vectors::kBase>(st, in, out, frames);
}

}  // namespace dcr
