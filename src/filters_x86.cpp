// SPDX-License-Identifier: MIT
// The filter loops of x86-64. The first-order filters take the step chain of
// recurrence.h with its step terms computed ahead, a chunk at a time
// (chain_ahead below): in SSE2 for 16-bit samples, in AVX2 for 32-bit ones
// (without AVX2, recurrence.h's step chain). The high-precision filter takes
// its split form in AVX2 (hp_split below), or recurrence.h's 64-bit steps.
// The table at the end says which runs where; docs/loops.md what each wins.
//
// The file ends in its table of loops, in order of preference (filters.h,
// LoopRow), which dispatch.cpp reads with DCR_LOOP_TABLE_ONLY defined.
#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "silence_scan.h"
#include "simd.h"

#if defined(__x86_64__)
#if !defined(DCR_LOOP_TABLE_ONLY)
#include "fixed_point.h"
#include "lane_passes.h"
#include "recurrence.h"

namespace dcr {
namespace {

// The step chain of first_order_chain (recurrence.h), with the work off the
// chain done ahead. For each chunk of up to kChunkFrames frames a
// data-parallel pass reads the chunk's inputs and the frame after it, and
// writes per sample (frame j of the chunk, t_j = a * (x_j - x_{j-1})):
//   E[j] = 2^15 - 1 + (t_j - t_{j+1}) on even frames,
//          2^15 - 1 - (t_j - t_{j+1}) on odd ones   (the step term e)
//   T[j] = t_j on even frames, -t_j on odd ones     (for a clamp, and T[m]
//                                                    for the next chunk)
// Then the chain loop runs the chunk: each step reads its step term, one
// load, and tests its output as first_order_chain does; an output outside
// the range is recomputed from the sum (t_j from T) and the chain starts
// again from it, so a clamp costs that sample's few operations, never a
// second pass. The pass reads every input of the chunk before the chain
// writes its outputs, and the chunk's last input (the next chunk's x_{-1})
// is kept before them, so in place works.
constexpr uint32_t kChunkFrames = 128;
constexpr int32_t kTermA = 32766;  // a = -b, the coefficient DCR_Open writes
constexpr uint32_t kOddTerm = 0x7FFF;

// The terms of chunk frames [j0, j1) one sample at a time (the pass's head
// and tail, and chunks too short for a vector); x_before holds x_{-1}.
template <class Sample, int Channels>
inline void scalar_terms(const unsigned char* in, const Sample* x_before, uint32_t j0, uint32_t j1,
                         typename SumOf<Sample>::U* T, typename SumOf<Sample>::U* E) {
    using U = typename SumOf<Sample>::U;
    using S = typename SumOf<Sample>::S;
    auto x = [&](uint32_t j, int k) {
        return S{load_sample<Sample>(in + (size_t{j} * Channels + static_cast<uint32_t>(k)) * sizeof(Sample))};
    };
    for (uint32_t j = j0; j < j1; ++j) {
        for (int k = 0; k < Channels; ++k) {
            const S x0 = x(j, k);
            const S xm = j == 0 ? S{x_before[k]} : x(j - 1, k);
            const U tj = static_cast<U>(S{kTermA} * (x0 - xm));
            const U tn = static_cast<U>(S{kTermA} * (x(j + 1, k) - x0));
            const bool odd = j % 2 != 0;
            T[j * Channels + static_cast<uint32_t>(k)] = odd ? U{0} - tj : tj;
            E[j * Channels + static_cast<uint32_t>(k)] = U{kOddTerm} + (odd ? tn - tj : tj - tn);
        }
    }
}

// T[m], the term of the frame after the chunk (m >= 1).
template <class Sample, int Channels>
inline void next_term(const unsigned char* in, uint32_t m, typename SumOf<Sample>::U* T) {
    using U = typename SumOf<Sample>::U;
    using S = typename SumOf<Sample>::S;
    for (int k = 0; k < Channels; ++k) {
        const size_t at = (size_t{m} * Channels + static_cast<uint32_t>(k)) * sizeof(Sample);
        const S d = S{load_sample<Sample>(in + at)} - S{load_sample<Sample>(in + at - Channels * sizeof(Sample))};
        const U t = static_cast<U>(S{kTermA} * d);
        T[m * Channels + static_cast<uint32_t>(k)] = m % 2 != 0 ? U{0} - t : t;
    }
}

// The 16-bit pass in SSE2, eight samples a vector: pmaddwd of the pairs
// (x_j, x_{j-1}) and (x_j, x_{j+1}) with (a, -a) on even frames and (-a, a)
// on odd ones gives T and T + E - (2^15 - 1) (each product pair is exact;
// their sum wraps modulo 2^32 as the chain's arithmetic does). The first
// vector takes x_{-1} from x_before; where whole vectors do not fill the
// chunk, the last one starts m - L frames in and overlaps the one before.
template <int Channels>
void terms_16_sse2(const unsigned char* in, uint32_t m, const int16_t* x_before, uint32_t* T, uint32_t* E) {
    constexpr uint32_t L = 8 / Channels;  // frames a vector
    constexpr size_t kFrame = 2 * Channels;
    if (m < L) {
        scalar_terms<int16_t, Channels>(in, x_before, 0, m, T, E);
        next_term<int16_t, Channels>(in, m, T);
        return;
    }
    constexpr int16_t a = kTermA, na = -kTermA;
    const __m128i even = Channels == 1 ? _mm_setr_epi16(a, na, na, a, a, na, na, a)
                                       : _mm_setr_epi16(a, na, a, na, na, a, na, a);
    const __m128i odd = _mm_sub_epi16(_mm_setzero_si128(), even);
    const __m128i base = _mm_set1_epi32(static_cast<int32_t>(kOddTerm));
    auto vector = [&](uint32_t j, __m128i xm, __m128i c) DCR_INLINE {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * kFrame));
        const __m128i xp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (j + 1) * kFrame));
        const __m128i t_lo = _mm_madd_epi16(_mm_unpacklo_epi16(x0, xm), c);
        const __m128i t_hi = _mm_madd_epi16(_mm_unpackhi_epi16(x0, xm), c);
        const __m128i n_lo = _mm_madd_epi16(_mm_unpacklo_epi16(x0, xp), c);
        const __m128i n_hi = _mm_madd_epi16(_mm_unpackhi_epi16(x0, xp), c);
        uint32_t* const tp = T + j * Channels;
        uint32_t* const ep = E + j * Channels;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tp), t_lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tp + 4), t_hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ep), _mm_add_epi32(_mm_add_epi32(t_lo, n_lo), base));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ep + 4), _mm_add_epi32(_mm_add_epi32(t_hi, n_hi), base));
    };
    uint32_t before = static_cast<uint16_t>(x_before[0]);
    if constexpr (Channels == 2) before |= uint32_t{static_cast<uint16_t>(x_before[1])} << 16;
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    vector(0, _mm_or_si128(_mm_slli_si128(first, kFrame), _mm_cvtsi32_si128(static_cast<int32_t>(before))), even);
    uint32_t j = L;
    for (; j + L <= m; j += L) {
        vector(j, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (j - 1) * kFrame)), even);
    }
    if (j < m) {
        j = m - L;
        vector(j, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (j - 1) * kFrame)), j % 2 != 0 ? odd : even);
    }
    next_term<int16_t, Channels>(in, m, T);
}

#if defined(DCR_SIMD_AVX2)
// The 32-bit pass in AVX2, four samples a vector in 64-bit lanes: vpmuldq of
// x_{j-1}, x_j and x_{j+1} with a on even frames and -a on odd ones (exact
// 32 x 32-bit products) gives T = c x_j - c x_{j-1} and
// E - (2^15 - 1) = T + c x_j - c x_{j+1}. First and last vectors as in
// terms_16_sse2.
// One vector: the four samples from frame j, with x_{j-1} in xm.
template <int Channels>
DCR_TARGET_AVX2 inline void terms_24_vector(const unsigned char* in, uint32_t j, __m128i xm, __m256i c,
                                            uint64_t* T, uint64_t* E) {
    constexpr size_t kFrame = 4 * Channels;
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * kFrame));
    const __m128i xp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (j + 1) * kFrame));
    const __m256i p0 = _mm256_mul_epi32(_mm256_cvtepu32_epi64(x0), c);
    const __m256i pm = _mm256_mul_epi32(_mm256_cvtepu32_epi64(xm), c);
    const __m256i pp = _mm256_mul_epi32(_mm256_cvtepu32_epi64(xp), c);
    const __m256i t = _mm256_sub_epi64(p0, pm);
    const __m256i base = _mm256_set1_epi64x(kOddTerm);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(T + j * Channels), t);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(E + j * Channels),
                        _mm256_add_epi64(_mm256_add_epi64(t, _mm256_sub_epi64(p0, pp)), base));
}

template <int Channels>
DCR_TARGET_AVX2 void terms_24_avx2(const unsigned char* in, uint32_t m, const int32_t* x_before, uint64_t* T,
                                   uint64_t* E) {
    constexpr uint32_t L = 4 / Channels;  // frames a vector
    constexpr size_t kFrame = 4 * Channels;
    if (m < L) {
        scalar_terms<int32_t, Channels>(in, x_before, 0, m, T, E);
        next_term<int32_t, Channels>(in, m, T);
        return;
    }
    constexpr int64_t a = kTermA, na = -kTermA;
    const __m256i even = Channels == 1 ? _mm256_setr_epi64x(a, na, a, na) : _mm256_setr_epi64x(a, a, na, na);
    const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), even);
    auto at = [in](uint32_t j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j * kFrame)); };
    uint64_t before = static_cast<uint32_t>(x_before[0]);
    if constexpr (Channels == 2) before |= uint64_t{static_cast<uint32_t>(x_before[1])} << 32;
    const __m128i first = _mm_or_si128(_mm_slli_si128(at(0), kFrame), _mm_cvtsi64_si128(static_cast<int64_t>(before)));
    terms_24_vector<Channels>(in, 0, first, even, T, E);
    uint32_t j = L;
    for (; j + L <= m; j += L) terms_24_vector<Channels>(in, j, at(j - 1), even, T, E);
    if (j < m) {
        j = m - L;
        terms_24_vector<Channels>(in, j, at(j - 1), j % 2 != 0 ? odd : even, T, E);
    }
    next_term<int32_t, Channels>(in, m, T);
}
#endif

template <class Sample, int Channels>
using TermsPass = void (*)(const unsigned char*, uint32_t, const Sample*, typename SumOf<Sample>::U*,
                           typename SumOf<Sample>::U*);

// The chain loop over the chunks (see above): the recurrence and the clamp
// are first_order_chain's, the terms come from the pass.
// v, e, kOdd, t and u are StepChain's (recurrence.h).
template <class Sample, int Channels, TermsPass<Sample, Channels> Pass>
void chain_ahead(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    using Chain = StepChain<Sample>;
    using U = typename Chain::U;
    using S = typename Chain::S;
    constexpr int kBits = Chain::kBits;
    constexpr size_t kBytes = sizeof(Sample);
    constexpr size_t kFrame = kBytes * Channels;
    constexpr U kC = Chain::kC, kRound = Chain::kRound, kOdd = Chain::kOdd, kBias = Chain::kBias;
    static_assert(kOdd == kOddTerm);
    if (frames == 0) return;
    auto shift15 = [](U v) { return static_cast<U>(static_cast<S>(v) >> 15); };

    U y[Channels], v[Channels], t_last[Channels];
    Sample x_before[Channels];
    for (int k = 0; k < Channels; ++k) {
        const U acc = static_cast<U>(sizeof(Sample) == 2 ? S{st.acc32[k]} : static_cast<S>(st.acc64[k]));
        y[k] = Chain::saturate(acc + kRound);
        x_before[k] = static_cast<Sample>(st.x1[k]);  // only the sample's bits count
        const S d = S{load_sample<Sample>(in + k * kBytes)} - S{x_before[k]};
        t_last[k] = static_cast<U>(S{kTermA} * d);
        v[k] = t_last[k] + kRound - (y[k] << 2);  // frame 0 is even
    }
    // One buffer, so that the chain reads both through one pointer.
    alignas(16) U terms[(2 * kChunkFrames + 1) * Channels];
    U* const E = terms;
    U* const T = terms + kChunkFrames * Channels;
    // Frame j of the chunk into q.
    auto frame = [&](const U* e, unsigned char* q, bool odd) DCR_INLINE {
        for (int k = 0; k < Channels; ++k) {
            const U sh = shift15(v[k]);
            y[k] = odd ? y[k] - sh : y[k] + sh;
            // In range: y + bias < 2^bits. Two channels test it with a
            // compare (one operation fewer: their loop is bound by what it
            // issues), one with a shift (measured faster where the chain's
            // latency bounds the loop).
            const bool in_range = Channels == 2 ? y[k] + kBias <= 2 * kBias - 1 : (y[k] + kBias) >> kBits == 0;
            if (DCR_LIKELY(in_range)) {
                U w = e[k] - v[k];
                DCR_KEEP(w);
                v[k] = w + (sh << 2);
            } else {
                const U y_prev = odd ? y[k] + sh : y[k] - sh;
                const U* const t = e + kChunkFrames * Channels;  // T at e's frame
                const U tj = odd ? U{0} - t[k] : t[k];
                const U tn = odd ? t[Channels + k] : U{0} - t[Channels + k];
                y[k] = Chain::saturate(tj + kRound + kC * y_prev);
                const U z1 = tn + kRound - (y[k] << 2);
                v[k] = odd ? z1 : kOdd - z1;
            }
            store_sample<Sample>(q + k * kBytes, static_cast<Sample>(y[k]));
        }
    };
    // Every frame but the last, in chunks of an even number of frames (so
    // that the chunk's frames have the block's parities), two a pass.
    const uint32_t chained = frames - 1;
    for (uint32_t f0 = 0; f0 < chained;) {
        const uint32_t m = min_of(kChunkFrames, chained - f0);
        const unsigned char* const p = in + size_t{f0} * kFrame;
        unsigned char* q = out + size_t{f0} * kFrame;
        Pass(p, m, x_before, T, E);
        for (int k = 0; k < Channels; ++k) x_before[k] = load_sample<Sample>(p + (m - 1) * kFrame + k * kBytes);
        const U* e = E;
        for (const U* const pairs_end = E + (m & ~1u) * Channels; e != pairs_end; e += 2 * Channels, q += 2 * kFrame) {
            frame(e, q, false);
            frame(e + Channels, q + kFrame, true);
        }
        if (m % 2 != 0) frame(e, q, false);
        for (int k = 0; k < Channels; ++k) {
            const U t = T[m * Channels + static_cast<uint32_t>(k)];
            t_last[k] = m % 2 != 0 ? U{0} - t : t;
        }
        f0 += m;
    }
    unsigned char* const last = out + size_t{chained} * kFrame;
    for (int k = 0; k < Channels; ++k) {
        const U u = t_last[k] + kRound + kC * y[k];
        st.x1[k] = static_cast<int32_t>(load_sample<Sample>(in + size_t{chained} * kFrame + k * kBytes));
        store_sample<Sample>(last + k * kBytes, static_cast<Sample>(Chain::saturate(u)));
        if constexpr (sizeof(Sample) == 2) {
            st.acc32[k] = static_cast<int32_t>(u - kRound);
        } else {
            st.acc64[k] = static_cast<int64_t>(u - kRound);
        }
    }
}

#if defined(DCR_SIMD_AVX2)
// The high-precision filter split in three passes over chunks of
// kHpChunk samples: the input terms g * d in AVX2 (d = q - 2 q1 + q2, q = x >> 3),
// the chains of hp_steps (recurrence.h) alone, whose sums go to the chunk's
// buffer, and the outputs from the sums in AVX2. The histories keep the sums
// before the clamp, so a clamp acts on the written sample only: a vector of
// eight with one outside the range is written again one sample at a time
// (the saturation alone), never a chain run again. A chunk's outputs are
// written after the next chunk's terms have read its inputs, so in place works.
constexpr uint32_t kHpChunk = 64;

struct HpChannel {
    int32_t q1, q2;  // the last two inputs, each shifted right by 3
    int64_t s1, s2;  // 4 * acc of the last two samples
};

// The terms of m samples (a multiple of Channels) into t; updates the inputs in ch.
template <int Channels>
DCR_TARGET_AVX2 void hp_terms_avx2(const unsigned char* in, uint32_t m, HpChannel* ch, int64_t g, uint64_t* t) {
    constexpr uint32_t C = Channels;
    auto q = [in](uint32_t i) { return load_sample<int32_t>(in + 4 * i) >> 3; };
    auto term = [g](int32_t q0, int32_t q1, int32_t q2) { return static_cast<uint64_t>(g * (q0 - 2 * q1 + q2)); };
    uint32_t i = 0;
    for (; i < min_of(2 * C, m); ++i) {
        HpChannel& c = ch[i % C];
        const int32_t q0 = q(i);
        t[i] = term(q0, c.q1, c.q2);
        c.q2 = c.q1;
        c.q1 = q0;
    }
    if (i == m) return;
    const __m256i vg = _mm256_set1_epi64x(g);
    for (; i + 8 <= m; i += 8) {
        const __m256i q0 = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i)), 3);
        const __m256i q1 = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (i - C))), 3);
        const __m256i q2 =
            _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * (i - 2 * C))), 3);
        // |d| < 2^31: each q is within +-2^28.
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

// The chains of hp_steps over m samples: v holds the terms, then the sums.
template <int Channels>
void hp_chains(int64_t a1, int64_t a2, HpChannel* ch, uint64_t* v, uint32_t m) {
    int64_t s1[Channels], s2[Channels];
    for (int c = 0; c < Channels; ++c) {
        s1[c] = ch[c].s1;
        s2[c] = ch[c].s2;
    }
    for (uint64_t* const end = v + m; v != end; v += Channels) {
        for (int c = 0; c < Channels; ++c) {
            const uint64_t rest = static_cast<uint64_t>(floor_mul_q32(s2[c], a2)) + v[c];
            const uint64_t f1 = static_cast<uint64_t>(floor_mul_q32(s1[c], a1));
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

// The outputs sat32((acc + 2^27) >> 28) of m sums; a vector of eight with
// one outside the range (r = acc + 2^27 outside [-2^59, 2^59)) is written
// again with the saturation.
DCR_TARGET_AVX2 void hp_outputs_avx2(const uint64_t* acc, unsigned char* out, uint32_t m) {
    auto one = [acc, out](uint32_t i) {
        store_sample<int32_t>(out + 4 * i, sat32(pshr64_q28(static_cast<int64_t>(acc[i]))));
    };
    const __m256i round = _mm256_set1_epi64x(kQ28Round);
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 59);
    const __m256i out_of_range = _mm256_set1_epi64x(-(int64_t{1} << 60));
    uint32_t i = 0;
    for (; i + 8 <= m; i += 8) {
        const __m256i r0 = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i)), round);
        const __m256i r1 = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(acc + i + 4)), round);
        // The low 32 bits of each r >> 28, in order.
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

template <int Channels>
void hp_split(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    if (frames == 0) return;
    const int64_t a1 = coef_q32(st.coef_a1), a2 = coef_q32(st.coef_a2), g = st.coef_g;
    HpChannel ch[Channels];
    // The record keeps the unshifted inputs: the last frame's are read before
    // any output is written.
    int32_t last[Channels], before_last[Channels];
    const unsigned char* const last_frame = in + size_t{frames - 1} * Channels * 4;
    for (int k = 0; k < Channels; ++k) {
        ch[k] = {st.x1[k] >> 3, st.x2[k] >> 3, st.acc64[k], st.acc64_prev[k]};
        last[k] = load_sample<int32_t>(last_frame + 4 * k);
        before_last[k] = frames >= 2 ? load_sample<int32_t>(last_frame - 4 * Channels + 4 * k) : st.x1[k];
    }
    alignas(32) uint64_t chunk[2][kHpChunk];
    const uint32_t samples = frames * Channels;
    uint32_t prev_s = 0, prev_m = 0;
    int cur = 0;
    for (uint32_t s = 0; s < samples; s += prev_m, cur ^= 1) {
        const uint32_t m = min_of(kHpChunk, samples - s);  // a multiple of Channels
        hp_terms_avx2<Channels>(in + 4 * size_t{s}, m, ch, g, chunk[cur]);
        hp_chains<Channels>(a1, a2, ch, chunk[cur], m);
        if (prev_m != 0) hp_outputs_avx2(chunk[cur ^ 1], out + 4 * size_t{prev_s}, prev_m);
        prev_s = s;
        prev_m = m;
    }
    hp_outputs_avx2(chunk[cur ^ 1], out + 4 * size_t{prev_s}, prev_m);
    for (int k = 0; k < Channels; ++k) {
        st.x1[k] = last[k];
        st.x2[k] = before_last[k];
        st.acc64[k] = ch[k].s1;
        st.acc64_prev[k] = ch[k].s2;
    }
}
#endif

}  // namespace

void filter_16_x86_ahead_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    chain_ahead<int16_t, 1, terms_16_sse2<1>>(st, in, out, frames);
}
void filter_16_x86_ahead_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    chain_ahead<int16_t, 2, terms_16_sse2<2>>(st, in, out, frames);
}
#if defined(DCR_SIMD_AVX2)
void filter_24_x86_avx2_ahead_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    chain_ahead<int32_t, 1, terms_24_avx2<1>>(st, in, out, frames);
}
void filter_24_x86_avx2_ahead_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    chain_ahead<int32_t, 2, terms_24_avx2<2>>(st, in, out, frames);
}
#endif
void filter_24_x86_chain_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    first_order_chain<int32_t, 1>(st, in, out, frames);
}
void filter_24_x86_chain_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    first_order_chain<int32_t, 2>(st, in, out, frames);
}
#if defined(DCR_SIMD_AVX2)
void filter_hp_x86_avx2_split_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_split<1>(st, in, out, frames);
}
void filter_hp_x86_avx2_split_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_split<2>(st, in, out, frames);
}
#endif
void filter_hp_steps_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<1>(st, in, out, frames);
}
void filter_hp_steps_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<2>(st, in, out, frames);
}

// ---- Lanes: many channels side by side (filters.h) -------------------------
//
// Each vector holds one frame's samples of w consecutive channels, one
// channel a lane, and runs the filter's recurrence frame after frame on the
// interleaved block. A layout of n channels takes vectors at channels 0, w,
// 2w, ... and its last at n - w, which overlaps the one before it when w
// does not divide n: the overlapping lanes compute the same channels from the
// same inputs and write the same values, and as every vector of a frame is
// loaded before any is stored, in place works too. Up to four vectors run
// in one pass over the block (their chains overlap); a vector that overlaps
// another runs in its pass. Channels that are passed through (run[k] == 0)
// take their input in a blend as they are stored, and keep their records.
//
// Fading channels: a pass runs its block in segments between the frames
// where one of its channels' fade-out changes from held to ramped to
// cleared; within a segment each lane's mode is fixed, so a segment in which
// no lane ramps or clears runs the plain loop, and one that does multiplies
// the ramped lanes' outputs by their gains (a lane-wise product, the
// fade-out's own arithmetic) and clears the cleared ones as they are stored.
// The passes and segments are lane_passes.h's.
namespace {
using namespace lanes;

// 16-bit: per lane u = a x + b x_prev + c y_prev + 2^14 (modulo 2^32, as the
// portable loop's sum) is two pmaddwd, (x, x_prev) . (a, b) off the chain and
// (y_prev, 2^14) . (c, 1) on it; y = sat16(u >> 15) is psrad and packssdw.
// The record keeps u - 2^14. Lanes hold a channel's low 16 coefficient bits,
// as the portable loop takes them. The fade's product floor(y g / 2^15) is
// the high and low halves of y g (pmulhw, pmullw), taken in every lane of a
// vector that fades: a cleared lane and one that does not fade have g = 0,
// and the latter's output comes back through a mask (or). Half: four lanes
// in the low half (movq).
// How a segment's frames fade: not at all, with any gains (the high and low
// halves of the product), or with every ramped gain within [0, 2^15) over
// the segment: the lanes then hold 2g modulo 2^16, and the high half of
// y (2g - 2^16) is floor(y g / 2^15) - y where 2g >= 2^15, so one pmulhw and
// y added back where the sign of 2g is set give the product.
constexpr int kFadeNone = 0, kFadeAny = 1, kFadeDoubled = 2;
// The step chain's doubled gains when every vector of the pass holds the
// same gains, steps and masks: one set for all (registers for the chain).
constexpr int kFadeDoubledShared = 3;

inline bool gains_doubled(const LaneFade* fade, uint32_t lo, uint32_t hi, uint32_t s0, uint32_t s1,
                          uint32_t frames) {
    for (uint32_t k = lo; k < hi; ++k) {
        const LaneMode m = lane_mode(fade, k, s0, frames);
        if (!m.ramp) continue;
        const int64_t last = int64_t{m.gain} + int64_t{s1 - s0 - 1} * m.step;
        if (m.gain < 0 || m.gain > INT16_MAX || last < 0 || last > INT16_MAX) return false;
    }
    return true;
}

// Segment [s0, s1) of doubled gains split where a ramped gain of channels
// [lo, hi) crosses 2^14 (once at most within the segment), so that the
// lanes where y is added back stay fixed: at[0] = s0 < ... < at[count] = s1.
inline uint32_t doubled_splits(const LaneFade* fade, uint32_t lo, uint32_t hi, uint32_t s0, uint32_t s1,
                               uint32_t frames, uint32_t* at) {
    uint32_t count = 0;
    at[count++] = s0;
    if (fade != nullptr) {
        for (uint32_t k = lo; k < hi; ++k) {
            const LaneMode m = lane_mode(fade, k, s0, frames);
            if (!m.ramp || m.step == 0) continue;
            const int64_t g0 = m.gain, step = m.step;
            int64_t n = 0;
            if (step < 0 && g0 >= 16384) n = (g0 - 16384) / -step + 1;
            if (step > 0 && g0 < 16384) n = (16383 - g0) / step + 1;
            if (n <= 0 || n >= int64_t{s1 - s0}) continue;
            const uint32_t b = s0 + static_cast<uint32_t>(n);
            uint32_t j = count;
            while (j > 1 && at[j - 1] > b) {
                at[j] = at[j - 1];
                --j;
            }
            if (at[j - 1] == b) {
                for (; j < count; ++j) at[j] = at[j + 1];
                continue;
            }
            at[j] = b;
            ++count;
        }
    }
    at[count] = s1;
    return count;
}

// A lane that is passed through runs with zero coefficients from y_prev = 0,
// so that its output stays 0 (faded or not) and its input comes in with an
// and and an or. A segment with doubled gains is split where a ramped gain
// crosses 2^14, so that the lanes where y is added back (mask) stay fixed.
template <int NV>
struct Lanes16Sse2 {
    __m128i xp[NV], y[NV], ab_lo[NV], ab_hi[NV], c_lo[NV], c_hi[NV], keep[NV], u_lo[NV], u_hi[NV];
    __m128i g[NV], dg[NV], pass[NV], mask[NV];
};

template <int NV, bool Blend, bool Half, int Fade>
DCR_INLINE inline void lanes16_sse2_frames(Lanes16Sse2<NV>& s, const unsigned char* in, unsigned char* out,
                                           size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 2;
    const __m128i round = _mm_set1_epi16(1 << 14);
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + f * row;
        unsigned char* const q = out + f * row;
        __m128i x[NV];
        for (int v = 0; v < NV; ++v) {
            const auto* src = reinterpret_cast<const __m128i*>(p + off[v]);
            x[v] = Half ? _mm_loadl_epi64(src) : _mm_loadu_si128(src);
        }
        // The sums live for one frame (the record takes the last one's), so
        // that four vectors and their gains stay in the registers.
        __m128i u_lo[NV], u_hi[NV];
        for (int v = 0; v < NV; ++v) {
            u_lo[v] = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x[v], s.xp[v]), s.ab_lo[v]),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(s.y[v], round), s.c_lo[v]));
            if constexpr (!Half) {
                u_hi[v] = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x[v], s.xp[v]), s.ab_hi[v]),
                                        _mm_madd_epi16(_mm_unpackhi_epi16(s.y[v], round), s.c_hi[v]));
            } else {
                u_hi[v] = _mm_setzero_si128();
            }
            s.y[v] = _mm_packs_epi32(_mm_srai_epi32(u_lo[v], 15), _mm_srai_epi32(u_hi[v], 15));
            s.xp[v] = x[v];
        }
        if (f + 1 == f1) {
            for (int v = 0; v < NV; ++v) {
                s.u_lo[v] = u_lo[v];
                s.u_hi[v] = u_hi[v];
            }
        }
        for (int v = 0; v < NV; ++v) {
            __m128i o = s.y[v];
            if constexpr (Fade == kFadeDoubled) {
                o = _mm_add_epi16(_mm_mulhi_epi16(o, s.g[v]), _mm_and_si128(s.mask[v], o));
                s.g[v] = _mm_add_epi16(s.g[v], s.dg[v]);
            } else if constexpr (Fade == kFadeAny) {
                const __m128i faded = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(o, s.g[v]), 1),
                                                   _mm_srli_epi16(_mm_mullo_epi16(o, s.g[v]), 15));
                o = _mm_or_si128(faded, _mm_and_si128(s.pass[v], o));
                s.g[v] = _mm_add_epi16(s.g[v], s.dg[v]);
            }
            if constexpr (Blend) o = _mm_or_si128(o, _mm_and_si128(s.keep[v], x[v]));
            auto* dst = reinterpret_cast<__m128i*>(q + off[v]);
            if constexpr (Half) {
                _mm_storel_epi64(dst, o);
            } else {
                _mm_storeu_si128(dst, o);
            }
        }
    }
}

template <int NV, bool Blend, bool Half>
void lanes16_sse2_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    constexpr uint32_t W = Half ? 4 : 8;
    const size_t row = size_t{channels} * 2;
    Lanes16Sse2<NV> s;
    const __m128i ones = _mm_set1_epi16(1);
    auto ld = [](const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    for (int v = 0; v < NV; ++v) {
        Lanes16Fields f = {};
        load_lanes_16(records, run, offsets[v], W, f);
        for (uint32_t l = 0; l < W; ++l) {
            if (Blend && f.keep[l] != 0) f.y[l] = f.a[l] = f.b[l] = f.c[l] = 0;
        }
        s.xp[v] = ld(f.x);
        s.y[v] = ld(f.y);
        s.ab_lo[v] = _mm_unpacklo_epi16(ld(f.a), ld(f.b));
        s.ab_hi[v] = _mm_unpackhi_epi16(ld(f.a), ld(f.b));
        s.c_lo[v] = _mm_unpacklo_epi16(ld(f.c), ones);
        s.c_hi[v] = _mm_unpackhi_epi16(ld(f.c), ones);
        s.keep[v] = ld(f.keep);
        s.u_lo[v] = s.u_hi[v] = _mm_setzero_si128();
    }
    const uint32_t lo = offsets[0], hi = offsets[NV - 1] + W;
    Segments seg;
    pass_segments(fade, lo, hi, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        const bool doubled = gains_doubled(fade, lo, hi, s0, s1, frames);
        // With doubled gains, the frames where a ramped gain crosses 2^14
        // (once at most within the segment) split it further.
        uint32_t at[2 + 16 * kMaxPassVectors];
        const uint32_t count = doubled ? doubled_splits(fade, lo, hi, s0, s1, frames, at) : 1;
        if (!doubled) {
            at[0] = s0;
            at[1] = s1;
        }
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t t0 = at[j], t1 = at[j + 1];
            bool fades = false;
            for (int v = 0; v < NV; ++v) {
                alignas(16) int16_t ga[8] = {}, da[8] = {}, pa[8] = {}, ma[8] = {};
                for (uint32_t l = 0; l < W; ++l) {
                    const LaneMode m = lane_mode(fade, offsets[v] + l, t0, frames);
                    ga[l] = gain_q15(doubled ? add32_wrap(m.gain, m.gain) : m.gain);
                    da[l] = gain_q15(doubled ? add32_wrap(m.step, m.step) : m.step);
                    pa[l] = m.ramp || m.clear ? 0 : -1;
                    ma[l] = static_cast<int16_t>(pa[l] | (ga[l] < 0 ? -1 : 0));
                    fades = fades || m.ramp || m.clear;
                }
                s.g[v] = ld(ga);
                s.dg[v] = ld(da);
                s.pass[v] = ld(pa);
                s.mask[v] = ld(ma);
            }
            if (!fades) {
                lanes16_sse2_frames<NV, Blend, Half, kFadeNone>(s, in, out, row, offsets, t0, t1);
            } else if (doubled) {
                lanes16_sse2_frames<NV, Blend, Half, kFadeDoubled>(s, in, out, row, offsets, t0, t1);
            } else {
                lanes16_sse2_frames<NV, Blend, Half, kFadeAny>(s, in, out, row, offsets, t0, t1);
            }
        }
    }
    for (int v = 0; v < NV; ++v) {
        alignas(16) int16_t xa[8];
        alignas(16) int32_t ua[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(xa), s.xp[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(ua), s.u_lo[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(ua + 4), s.u_hi[v]);
        store_lanes_16(records, run, offsets[v], W, xa, ua);
    }
}

template <bool Half>
constexpr PassSet kLanes16Sse2 = {
    {lanes16_sse2_pass<1, false, Half>, lanes16_sse2_pass<2, false, Half>, lanes16_sse2_pass<3, false, Half>,
     lanes16_sse2_pass<4, false, Half>},
    {lanes16_sse2_pass<1, true, Half>, lanes16_sse2_pass<2, true, Half>, lanes16_sse2_pass<3, true, Half>,
     lanes16_sse2_pass<4, true, Half>}};

// Four to seven channels, where one vector's chain bounds the loop: the
// step chain of first_order_chain (recurrence.h) in four 32-bit lanes, for
// records with DCR_Open's coefficients. With z = t + 2^14 - 4 y_prev (t =
// a (x - x_prev)) the output is y = y_prev + (z >> 15) while in range, and
// z' = z + (t' - t) - 4 (z >> 15): a chain of a shift, a shift and a
// subtraction, where the pmaddwd form has a multiply on it. A frame in
// which a lane leaves the sample range (a rarely taken branch) is computed
// from the sum itself, u = t + c y_prev modulo 2^32, and the chain starts
// again from it; the last frame takes the sum too, which the record keeps.
// Fading segments whose ramped gains stay within [0, 2^15) may take the
// doubled gains of the pmaddwd loop (one pmulhw and y added back under a
// mask, which `ramp` holds then).
template <int NV>
struct Lanes16Z {
    __m128i z[NV], y[NV], t[NV], x[NV];
    __m128i keep[NV], g[NV], dg[NV], ramp[NV], clear[NV];
};

// a (x - x_prev), without the rounding constant (the chain takes differences of terms).
DCR_INLINE inline __m128i term16(__m128i x, __m128i x_prev) {
    const __m128i ab = _mm_set1_epi32(static_cast<int32_t>((uint32_t{static_cast<uint16_t>(-kTermA)} << 16) |
                                                           static_cast<uint16_t>(kTermA)));
    return _mm_madd_epi16(_mm_unpacklo_epi16(x, x_prev), ab);
}

// u = t + 2^14 + c y_prev for y_prev in the 16-bit range (its low half times c).
DCR_INLINE inline __m128i sum16(__m128i t, __m128i y_prev) {
    return _mm_add_epi32(_mm_add_epi32(t, _mm_set1_epi32(kQ15Round)), _mm_madd_epi16(y_prev, _mm_set1_epi32(32764)));
}

// sat16(u >> 15), sign-extended to 32 bits.
DCR_INLINE inline __m128i output16(__m128i u) {
    const __m128i y16 = _mm_packs_epi32(_mm_srai_epi32(u, 15), _mm_setzero_si128());
    return _mm_srai_epi32(_mm_unpacklo_epi16(y16, y16), 16);
}

template <int NV, bool Blend, int Fade>
DCR_INLINE inline __m128i store16(Lanes16Z<NV>& s, int v, __m128i y, unsigned char* q) {
    __m128i o = _mm_packs_epi32(y, y);
    if constexpr (Fade == kFadeDoubled) {
        o = _mm_add_epi16(_mm_mulhi_epi16(o, s.g[v]), _mm_and_si128(s.ramp[v], o));
        s.g[v] = _mm_add_epi16(s.g[v], s.dg[v]);
    } else if constexpr (Fade == kFadeDoubledShared) {
        o = _mm_add_epi16(_mm_mulhi_epi16(o, s.g[0]), _mm_and_si128(s.ramp[0], o));  // stepped by the frame
    } else if constexpr (Fade == kFadeAny) {
        const __m128i faded = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(o, s.g[v]), 1),
                                           _mm_srli_epi16(_mm_mullo_epi16(o, s.g[v]), 15));
        o = _mm_or_si128(_mm_andnot_si128(s.ramp[v], o), _mm_and_si128(s.ramp[v], faded));
        o = _mm_andnot_si128(s.clear[v], o);
        s.g[v] = _mm_add_epi16(s.g[v], s.dg[v]);
    }
    if constexpr (Blend && Fade >= kFadeDoubled) {
        o = _mm_or_si128(o, _mm_and_si128(s.keep[v], s.x[v]));  // the doubled gains clear the kept lanes
    } else if constexpr (Blend) {
        o = _mm_or_si128(_mm_andnot_si128(s.keep[v], o), _mm_and_si128(s.keep[v], s.x[v]));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), o);
    return o;
}

// Frames [f0, f1) of the chain, each with the frame after it.
template <int NV, bool Blend, int Fade>
DCR_INLINE inline void lanes16_z_frames(Lanes16Z<NV>& s, const unsigned char* in, unsigned char* out, size_t row,
                                        const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    const __m128i bias = _mm_set1_epi32(32768);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 2
#endif
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + (f + 1) * row;
        __m128i x1[NV], t1[NV], y[NV], sh[NV];
        __m128i outside = _mm_setzero_si128();
        for (int v = 0; v < NV; ++v) {
            x1[v] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * size_t{offsets[v]}));
            t1[v] = term16(x1[v], s.x[v]);
            sh[v] = _mm_srai_epi32(s.z[v], 15);
            y[v] = _mm_add_epi32(s.y[v], sh[v]);
            outside = _mm_or_si128(outside, _mm_srli_epi32(_mm_add_epi32(y[v], bias), 16));
        }
        if (DCR_LIKELY(_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) == 0xFFFF)) {
            for (int v = 0; v < NV; ++v) {
                s.z[v] = _mm_sub_epi32(_mm_add_epi32(s.z[v], _mm_sub_epi32(t1[v], s.t[v])), _mm_slli_epi32(sh[v], 2));
            }
        } else {
            for (int v = 0; v < NV; ++v) {
                y[v] = output16(sum16(s.t[v], s.y[v]));
                s.z[v] = _mm_sub_epi32(_mm_add_epi32(t1[v], _mm_set1_epi32(kQ15Round)), _mm_slli_epi32(y[v], 2));
            }
        }
        unsigned char* const q = out + f * row;
        for (int v = 0; v < NV; ++v) {
            store16<NV, Blend, Fade>(s, v, y[v], q + 2 * size_t{offsets[v]});
            s.y[v] = y[v];
            s.t[v] = t1[v];
            s.x[v] = x1[v];
        }
        if constexpr (Fade == kFadeDoubledShared) s.g[0] = _mm_add_epi16(s.g[0], s.dg[0]);
    }
}

template <int NV, bool Blend, bool Doubled>
void lanes16_z_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                    uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 2;
    Lanes16Z<NV> s;
    for (int v = 0; v < NV; ++v) {
        alignas(16) int16_t xa[8] = {}, ka[8] = {};
        alignas(16) int32_t ya[4];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            xa[i] = static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, x1)));
            ya[i] = sat16(pshr32_q15_wrap(record_field<int32_t>(records, k, offsetof(DCR_State, acc32))));
            ka[i] = run[k] != 0 ? 0 : -1;
        }
        const __m128i x_prev = _mm_load_si128(reinterpret_cast<const __m128i*>(xa));
        s.x[v] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * size_t{offsets[v]}));
        s.y[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ya));
        s.t[v] = term16(s.x[v], x_prev);
        s.z[v] = _mm_sub_epi32(_mm_add_epi32(s.t[v], _mm_set1_epi32(kQ15Round)), _mm_slli_epi32(s.y[v], 2));
        s.keep[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ka));
    }
    auto load_modes = [&](uint32_t s0) {
        bool fades = false;
        for (int v = 0; v < NV; ++v) {
            alignas(16) int16_t ga[8] = {}, da[8] = {}, ra[8] = {}, za[8] = {};
            for (uint32_t l = 0; l < W; ++l) {
                const LaneMode m = lane_mode(fade, offsets[v] + l, s0, frames);
                ga[l] = gain_q15(m.gain);
                da[l] = gain_q15(m.step);
                ra[l] = m.ramp ? -1 : 0;
                za[l] = m.clear ? -1 : 0;
                fades = fades || m.ramp || m.clear;
            }
            s.g[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ga));
            s.dg[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(da));
            s.ramp[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ra));
            s.clear[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(za));
        }
        return fades;
    };
    // The doubled gains at s0: 2g modulo 2^16 in ramped lanes and 0 in the
    // others; ramp is the mask of the lanes where y is added back (those
    // that run and do not fade, and the ramped ones where 2g >= 2^15).
    auto load_doubled = [&](Lanes16Z<NV>& d, uint32_t s0) {
        for (int v = 0; v < NV; ++v) {
            alignas(16) int16_t ga[8] = {}, da[8] = {}, ma[8] = {};
            for (uint32_t l = 0; l < W; ++l) {
                const uint32_t k = offsets[v] + l;
                if (run[k] == 0) continue;  // gain 0 and no y: the kept input comes in with an or
                const LaneMode m = lane_mode(fade, k, s0, frames);
                ga[l] = gain_q15(add32_wrap(m.gain, m.gain));
                da[l] = gain_q15(add32_wrap(m.step, m.step));
                ma[l] = static_cast<int16_t>((m.ramp || m.clear ? 0 : -1) | (ga[l] < 0 ? -1 : 0));
            }
            d.g[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ga));
            d.dg[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(da));
            d.ramp[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ma));
        }
    };
    // Every frame but the last through the chain, by segments.
    const uint32_t last = frames - 1;
    const uint32_t lo = offsets[0], hi = offsets[NV - 1] + W;
    Segments seg;
    pass_segments(fade, lo, hi, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = min_of(seg.at[i + 1], last);
        if (s0 >= s1) break;
        if (load_modes(s0)) {
            if (Doubled && gains_doubled(fade, lo, hi, s0, s1, frames)) {
                uint32_t at[2 + 16 * kMaxPassVectors];
                const uint32_t count = doubled_splits(fade, lo, hi, s0, s1, frames, at);
                for (uint32_t j = 0; j < count; ++j) {
                    load_doubled(s, at[j]);
                    bool shared = true;
                    for (int v = 1; v < NV; ++v) {
                        const __m128i d =
                            _mm_or_si128(_mm_or_si128(_mm_xor_si128(s.g[v], s.g[0]), _mm_xor_si128(s.dg[v], s.dg[0])),
                                         _mm_xor_si128(s.ramp[v], s.ramp[0]));
                        shared = shared && _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
                    }
                    if (shared) {
                        lanes16_z_frames<NV, Blend, kFadeDoubledShared>(s, in, out, row, offsets, at[j], at[j + 1]);
                    } else {
                        lanes16_z_frames<NV, Blend, kFadeDoubled>(s, in, out, row, offsets, at[j], at[j + 1]);
                    }
                }
            } else {
                lanes16_z_frames<NV, Blend, kFadeAny>(s, in, out, row, offsets, s0, s1);
            }
        } else {
            lanes16_z_frames<NV, Blend, kFadeNone>(s, in, out, row, offsets, s0, s1);
        }
    }
    // The last frame from the sum, which the record keeps.
    const bool fades = load_modes(last);
    for (int v = 0; v < NV; ++v) {
        const __m128i u = sum16(s.t[v], s.y[v]);
        unsigned char* const q = out + last * row + 2 * size_t{offsets[v]};
        if (fades) {
            store16<NV, Blend, kFadeAny>(s, v, output16(u), q);
        } else {
            store16<NV, Blend, kFadeNone>(s, v, output16(u), q);
        }
        alignas(16) int16_t xa[8];
        alignas(16) int32_t ua[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xa), s.x[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(ua), u);
        for (uint32_t l = 0; l < W; ++l) {
            const uint32_t k = offsets[v] + l;
            if (run[k] == 0) continue;
            set_record_field<int32_t>(records, k, offsetof(DCR_State, x1), xa[l]);
            set_record_field<int32_t>(records, k, offsetof(DCR_State, acc32), add32_wrap(ua[l], -kQ15Round));
        }
    }
}

// Doubled: fading segments whose ramped gains stay within [0, 2^15) take
// the doubled gains (a separate instance, for blocks in which a channel
// fades: beside it the plain loop loses registers).
template <bool Doubled>
constexpr PassSet kLanes16Z = {
    {lanes16_z_pass<1, false, Doubled>, lanes16_z_pass<2, false, Doubled>, lanes16_z_pass<3, false, Doubled>,
     lanes16_z_pass<4, false, Doubled>},
    {lanes16_z_pass<1, true, Doubled>, lanes16_z_pass<2, true, Doubled>, lanes16_z_pass<3, true, Doubled>,
     lanes16_z_pass<4, true, Doubled>}};

// All channels with DCR_Open's first-order coefficients (their low 16 bits).
inline bool standard_16(const unsigned char* records, uint32_t channels) {
    for (uint32_t k = 0; k < channels; ++k) {
        if (static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, coef_a))) != kTermA ||
            static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, coef_b))) != -kTermA ||
            static_cast<int16_t>(record_field<int32_t>(records, k, offsetof(DCR_State, coef_c))) != 32764) {
            return false;
        }
    }
    return true;
}

void lanes16_sse2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                  uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    // The step chain for records with DCR_Open's coefficients; a block in
    // which a channel fades runs its instance with the doubled gains.
    if (channels >= 8 && channels < 16 && standard_16(records, channels)) {
        if (fade == nullptr) {
            run_passes(kLanes16Z<false>, 4, 2, records, channels, in, out, frames, run, fade);
        } else {
            run_passes(kLanes16Z<true>, 4, 2, records, channels, in, out, frames, run, fade);
        }
    } else if (channels >= 8) {
        run_passes(kLanes16Sse2<false>, 8, 2, records, channels, in, out, frames, run, fade);
    } else if (channels >= 4) {
        run_passes(standard_16(records, channels) ? kLanes16Z<false> : kLanes16Sse2<true>, 4, 2, records, channels, in, out,
                   frames, run, fade);
    } else {
        lanes_16_portable(records, channels, in, out, frames, run, fade);
    }
}

#if defined(DCR_SIMD_AVX2)
// The same in AVX2, sixteen lanes a vector. unpack and pack work within each
// 128-bit half alike, so packssdw puts the lanes back in order.
template <int NV>
struct Lanes16Avx2 {
    __m256i xp[NV], y[NV], ab_lo[NV], ab_hi[NV], c_lo[NV], c_hi[NV], keep[NV], u_lo[NV], u_hi[NV];
    __m256i g[NV], dg[NV], pass[NV];
};

DCR_TARGET_AVX2 inline __m256i ld16(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
DCR_TARGET_AVX2 inline __m256i ld(const int64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
DCR_TARGET_AVX2 inline __m128i ld4(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

template <int NV, bool Blend, int Fade>
DCR_TARGET_AVX2 DCR_INLINE inline void lanes16_avx2_frames(Lanes16Avx2<NV>& s, const unsigned char* in,
                                                           unsigned char* out, size_t row, const uint32_t* offsets,
                                                           uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 2;
    const __m256i round = _mm256_set1_epi16(1 << 14);
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + f * row;
        unsigned char* const q = out + f * row;
        __m256i x[NV];
        for (int v = 0; v < NV; ++v) {
            x[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + off[v]));
        }
        __m256i u_lo[NV], u_hi[NV];  // for one frame, as in SSE2
        for (int v = 0; v < NV; ++v) {
            u_lo[v] = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(x[v], s.xp[v]), s.ab_lo[v]),
                                       _mm256_madd_epi16(_mm256_unpacklo_epi16(s.y[v], round), s.c_lo[v]));
            u_hi[v] = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(x[v], s.xp[v]), s.ab_hi[v]),
                                       _mm256_madd_epi16(_mm256_unpackhi_epi16(s.y[v], round), s.c_hi[v]));
            s.y[v] = _mm256_packs_epi32(_mm256_srai_epi32(u_lo[v], 15), _mm256_srai_epi32(u_hi[v], 15));
            s.xp[v] = x[v];
        }
        if (f + 1 == f1) {
            for (int v = 0; v < NV; ++v) {
                s.u_lo[v] = u_lo[v];
                s.u_hi[v] = u_hi[v];
            }
        }
        for (int v = 0; v < NV; ++v) {
            __m256i o = s.y[v];
            if constexpr (Fade == kFadeDoubled) {
                const __m256i m = _mm256_or_si256(_mm256_srai_epi16(s.g[v], 15), s.pass[v]);
                o = _mm256_add_epi16(_mm256_mulhi_epi16(o, s.g[v]), _mm256_and_si256(m, o));
                s.g[v] = _mm256_add_epi16(s.g[v], s.dg[v]);
            } else if constexpr (Fade == kFadeAny) {
                const __m256i faded = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(o, s.g[v]), 1),
                                                      _mm256_srli_epi16(_mm256_mullo_epi16(o, s.g[v]), 15));
                o = _mm256_or_si256(faded, _mm256_and_si256(s.pass[v], o));
                s.g[v] = _mm256_add_epi16(s.g[v], s.dg[v]);
            }
            if constexpr (Blend) o = _mm256_blendv_epi8(o, x[v], s.keep[v]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + off[v]), o);
        }
    }
}

template <int NV, bool Blend>
DCR_TARGET_AVX2 void lanes16_avx2_pass(unsigned char* records, uint32_t channels, const unsigned char* in,
                                       unsigned char* out, uint32_t frames, const uint8_t* run, const LaneFade* fade,
                                       const uint32_t* offsets) {
    constexpr uint32_t W = 16;
    const size_t row = size_t{channels} * 2;
    Lanes16Avx2<NV> s;
    const __m256i ones = _mm256_set1_epi16(1);
    for (int v = 0; v < NV; ++v) {
        Lanes16Fields f;
        load_lanes_16(records, run, offsets[v], W, f);
        s.xp[v] = ld16(f.x);
        s.y[v] = ld16(f.y);
        s.ab_lo[v] = _mm256_unpacklo_epi16(ld16(f.a), ld16(f.b));
        s.ab_hi[v] = _mm256_unpackhi_epi16(ld16(f.a), ld16(f.b));
        s.c_lo[v] = _mm256_unpacklo_epi16(ld16(f.c), ones);
        s.c_hi[v] = _mm256_unpackhi_epi16(ld16(f.c), ones);
        s.keep[v] = ld16(f.keep);
        s.u_lo[v] = s.u_hi[v] = _mm256_setzero_si256();
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        const bool doubled = gains_doubled(fade, offsets[0], offsets[NV - 1] + W, s0, s1, frames);
        bool fades = false;
        for (int v = 0; v < NV; ++v) {
            alignas(32) int16_t ga[W], da[W], pa[W];
            for (uint32_t l = 0; l < W; ++l) {
                const LaneMode m = lane_mode(fade, offsets[v] + l, s0, frames);
                ga[l] = gain_q15(doubled ? add32_wrap(m.gain, m.gain) : m.gain);
                da[l] = gain_q15(doubled ? add32_wrap(m.step, m.step) : m.step);
                pa[l] = m.ramp || m.clear ? 0 : -1;
                fades = fades || m.ramp || m.clear;
            }
            s.g[v] = ld16(ga);
            s.dg[v] = ld16(da);
            s.pass[v] = ld16(pa);
        }
        if (!fades) {
            lanes16_avx2_frames<NV, Blend, kFadeNone>(s, in, out, row, offsets, s0, s1);
        } else if (doubled) {
            lanes16_avx2_frames<NV, Blend, kFadeDoubled>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes16_avx2_frames<NV, Blend, kFadeAny>(s, in, out, row, offsets, s0, s1);
        }
    }
    for (int v = 0; v < NV; ++v) {
        alignas(32) int16_t xa[W];
        alignas(32) int32_t lo[8], hi[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(xa), s.xp[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lo), s.u_lo[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(hi), s.u_hi[v]);
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            if (run[k] == 0) continue;
            // Lane i of the sums: its half (i / 8), then lo or hi (i % 8 < 4).
            const uint32_t h = i / 8, j = i % 8;
            const int32_t u = j < 4 ? lo[h * 4 + j] : hi[h * 4 + j - 4];
            set_record_field<int32_t>(records, k, offsetof(DCR_State, x1), xa[i]);
            set_record_field<int32_t>(records, k, offsetof(DCR_State, acc32), add32_wrap(u, -kQ15Round));
        }
    }
}

constexpr PassSet kLanes16Avx2 = {
    {lanes16_avx2_pass<1, false>, lanes16_avx2_pass<2, false>, lanes16_avx2_pass<3, false>,
     lanes16_avx2_pass<4, false>},
    {lanes16_avx2_pass<1, true>, lanes16_avx2_pass<2, true>, lanes16_avx2_pass<3, true>,
     lanes16_avx2_pass<4, true>}};

// The 32-bit lanes' fade state, in 64-bit lanes beside the outputs: the
// gains as 64-bit values, their steps and a mask. Every lane of a vector
// that fades takes the product: (y g) >> 15 with the bit the mask clears,
// which is 2 floor(y g / 2^16) in a ramped lane (mask ~1, vpmuldq of y and
// g, exact where the gain lies in the 16-bit range, as every gain of a
// ramp does), y itself in a lane that does not fade (g = 2^15, step 0, mask
// ~0) and 0 in a cleared one (g = 0). A segment whose gains leave the range
// (only a record not written by the library has such a gain) runs the plain
// loop and is faded afterwards, one sample at a time.
struct Fade32 {
    __m256i g, dg, mask;
    bool on;  // some lane of the vector ramps or is cleared
};

// Loads the lanes' modes at s0; `simple` is cleared when a ramped lane's
// gain leaves the 16-bit range before s1.
// With `run`, a lane that is passed through does not fade.
DCR_TARGET_AVX2 inline void load_fade32(Fade32& fs, const LaneFade* fade, uint32_t k0, uint32_t s0, uint32_t s1,
                                        uint32_t frames, bool& fades, bool& simple, const uint8_t* run = nullptr) {
    alignas(32) int64_t ga[4], da[4], ma[4];
    bool on = false;
    for (uint32_t l = 0; l < 4; ++l) {
        const LaneMode m =
            run != nullptr && run[k0 + l] == 0 ? LaneMode{false, false, 0, 0} : lane_mode(fade, k0 + l, s0, frames);
        ga[l] = m.ramp ? m.gain : m.clear ? 0 : int64_t{1} << 15;
        da[l] = m.ramp ? m.step : 0;
        ma[l] = m.ramp ? ~int64_t{1} : ~int64_t{0};
        on = on || m.ramp || m.clear;
        if (m.ramp) {
            const int64_t last = int64_t{m.gain} + int64_t{s1 - s0 - 1} * m.step;
            simple = simple && m.gain >= INT16_MIN && m.gain <= INT16_MAX && last >= INT16_MIN && last <= INT16_MAX;
        }
    }
    fades = fades || on;
    fs = {ld(ga), ld(da), ld(ma), on};
}

// y (the output in the low halves of the 64-bit lanes) faded as fs says;
// advances the gains.
DCR_TARGET_AVX2 DCR_INLINE inline __m256i fade32(Fade32& fs, __m256i y) {
    const __m256i faded = _mm256_and_si256(_mm256_srli_epi64(_mm256_mul_epi32(y, fs.g), 15), fs.mask);
    fs.g = _mm256_add_epi64(fs.g, fs.dg);
    return faded;
}

// Frames [s0, s1) of the 32-bit outputs of channels [lo, hi) faded one
// sample at a time (segments with gains outside the 16-bit range); each
// channel once, however many vectors hold it.
inline void fade32_after(const LaneFade* fade, uint32_t lo, uint32_t hi, uint32_t s0, uint32_t s1, uint32_t frames,
                         unsigned char* out, size_t row, const uint8_t* run = nullptr) {
    for (uint32_t k = lo; k < hi; ++k) {
        if (run != nullptr && run[k] == 0) continue;
        const LaneMode m = lane_mode(fade, k, s0, frames);
        if (!m.ramp && !m.clear) continue;
        int32_t gain = m.gain;
        for (uint32_t f = s0; f < s1; ++f) {
            unsigned char* const p = out + f * row + 4 * size_t{k};
            store_sample<int32_t>(p, m.clear ? 0 : fade_mul32(load_sample<int32_t>(p), gain_q15(gain)));
            gain = add32_wrap(gain, m.step);
        }
    }
}

// The low 32 bits of the four 64-bit lanes, in order.
DCR_TARGET_AVX2 inline __m128i low_halves(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// 32-bit: four channels a vector in 64-bit lanes. u = a x + b x_prev + 2^14
// + c y_prev (modulo 2^64, each product exact from vpmuldq, which takes a
// lane's low 32 bits as signed); y is the low 32 bits of u >> 15 when u lies
// within [-2^46, 2^46), tested for all lanes at once, and otherwise u is
// clamped to that range first (a compare and a blend), a rarely taken branch.
// The record keeps u - 2^14.
template <int Shift>
DCR_TARGET_AVX2 inline __m256i clamp_shift(__m256i u, __m256i lo, __m256i hi) {
    const __m256i over = _mm256_cmpgt_epi64(u, hi);
    const __m256i under = _mm256_cmpgt_epi64(lo, u);
    return _mm256_srli_epi64(_mm256_blendv_epi8(_mm256_blendv_epi8(u, hi, over), lo, under), Shift);
}

// A lane that is passed through runs with a = 2^15, b = -2^15, c = 2^15 from
// x_prev = y_prev = 0: then y_prev = x_prev from frame to frame and u = 2^15 x
// + 2^14, so its output is its input (and b = -a keeps the chain form),
// without a blend; it does not fade.
template <int NV>
struct Lanes24Avx2 {
    __m256i xp[NV], y[NV], A[NV], B[NV], C[NV], u[NV], ax[NV];
    Fade32 fade[NV];
};

// How a segment of the 32-bit loop fades: not at all, each vector by its own
// gains, or every vector by the first one's (all of the pass's vectors hold
// the same gains, steps and masks, as when the channels fall silent together
// or every vector has its fading lanes at the same places in the same phase):
// then one gain vector steps for all, and the fade's state takes three
// registers instead of three a vector.
enum Fade32Kind { kFade32None, kFade32Each, kFade32Shared };

template <int NV, bool Blend, int Fade, bool Chain>
DCR_TARGET_AVX2 DCR_INLINE inline void lanes24_avx2_frames(Lanes24Avx2<NV>& s, const unsigned char* in,
                                                           unsigned char* out, size_t row, const uint32_t* offsets,
                                                           uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 4;
    const __m256i round = _mm256_set1_epi64x(kQ15Round);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 46));
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 46) - 1);
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 46);
    const __m256i outside = _mm256_set1_epi64x(-(int64_t{1} << 47));
    __m256i gain = s.fade[0].g;
    const __m256i gain_step = s.fade[0].dg, gain_mask = s.fade[0].mask;
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + f * row;
        unsigned char* const q = out + f * row;
        __m256i x[NV];
        for (int v = 0; v < NV; ++v) {
            x[v] = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off[v])));
        }
        __m256i test = _mm256_setzero_si256();
        __m256i u[NV];  // for one frame: the record keeps the last one's
        for (int v = 0; v < NV; ++v) {
            const __m256i ax = _mm256_mul_epi32(x[v], s.A[v]);
            __m256i terms;
            if constexpr (Chain) {
                terms = _mm256_add_epi64(_mm256_sub_epi64(ax, s.ax[v]), round);
                s.ax[v] = ax;
            } else {
                terms = _mm256_add_epi64(_mm256_add_epi64(ax, _mm256_mul_epi32(s.xp[v], s.B[v])), round);
                s.xp[v] = x[v];
            }
            u[v] = _mm256_add_epi64(terms, _mm256_mul_epi32(s.y[v], s.C[v]));
            s.y[v] = _mm256_srli_epi64(u[v], 15);
            test = _mm256_or_si256(test, _mm256_add_epi64(u[v], bias));
        }
        if (DCR_UNLIKELY(!_mm256_testz_si256(test, outside))) {
            for (int v = 0; v < NV; ++v) s.y[v] = clamp_shift<15>(u[v], lo, hi);
        }
        if (f + 1 == f1) {
            for (int v = 0; v < NV; ++v) {
                s.u[v] = u[v];
                if constexpr (Chain) s.xp[v] = x[v];
            }
        }
        for (int v = 0; v < NV; ++v) {
            __m256i y = s.y[v];
            if constexpr (Fade == kFade32Each) {
                y = fade32(s.fade[v], y);
            } else if constexpr (Fade == kFade32Shared) {
                y = _mm256_and_si256(_mm256_srli_epi64(_mm256_mul_epi32(y, gain), 15), gain_mask);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + off[v]), low_halves(y));
        }
        if constexpr (Fade == kFade32Shared) gain = _mm256_add_epi64(gain, gain_step);
    }
}

// Whether two vectors' fades are the same.
DCR_TARGET_AVX2 inline bool same_fade32(const Fade32& a, const Fade32& b) {
    const __m256i d = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a.g, b.g), _mm256_xor_si256(a.dg, b.dg)),
                                      _mm256_xor_si256(a.mask, b.mask));
    return _mm256_testz_si256(d, d) != 0;
}

template <int NV, bool Blend>
DCR_TARGET_AVX2 void lanes24_avx2_pass(unsigned char* records, uint32_t channels, const unsigned char* in,
                                       unsigned char* out, uint32_t frames, const uint8_t* run, const LaneFade* fade,
                                       const uint32_t* offsets) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 4;
    Lanes24Avx2<NV> s;
    // Where b = -a in every lane, b x_prev is the frame before's a x negated,
    // so the loop keeps that product instead of taking it again.
    bool chain = true;
    for (int v = 0; v < NV; ++v) {
        alignas(32) int64_t xa[W], ya[W], aa[W], ba[W], ca[W];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            if (Blend && run[k] == 0) {
                xa[i] = ya[i] = 0;
                aa[i] = ca[i] = int64_t{1} << 15;
                ba[i] = -aa[i];
                continue;
            }
            const uint64_t acc = static_cast<uint64_t>(record_field<int64_t>(records, k, offsetof(DCR_State, acc64)));
            xa[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x1));
            ya[i] = sat32(static_cast<int64_t>(acc + kQ15Round) >> 15);
            aa[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a));
            ba[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_b));
            ca[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_c));
        }
        s.xp[v] = ld(xa);
        s.y[v] = ld(ya);
        s.A[v] = ld(aa);
        s.B[v] = ld(ba);
        s.C[v] = ld(ca);
        s.u[v] = _mm256_setzero_si256();
        s.ax[v] = _mm256_mul_epi32(s.xp[v], s.A[v]);
        for (uint32_t i = 0; i < W; ++i) chain = chain && ba[i] == -aa[i];
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false, simple = true;
        for (int v = 0; v < NV; ++v) load_fade32(s.fade[v], fade, offsets[v], s0, s1, frames, fades, simple, run);
        bool shared = true;
        for (int v = 1; v < NV; ++v) shared = shared && same_fade32(s.fade[v], s.fade[0]);
        if (fades && simple && shared) {
            if (chain) {
                lanes24_avx2_frames<NV, Blend, kFade32Shared, true>(s, in, out, row, offsets, s0, s1);
            } else {
                lanes24_avx2_frames<NV, Blend, kFade32Shared, false>(s, in, out, row, offsets, s0, s1);
            }
        } else if (fades && simple) {
            if (chain) {
                lanes24_avx2_frames<NV, Blend, kFade32Each, true>(s, in, out, row, offsets, s0, s1);
            } else {
                lanes24_avx2_frames<NV, Blend, kFade32Each, false>(s, in, out, row, offsets, s0, s1);
            }
        } else {
            if (chain) {
                lanes24_avx2_frames<NV, Blend, kFade32None, true>(s, in, out, row, offsets, s0, s1);
            } else {
                lanes24_avx2_frames<NV, Blend, kFade32None, false>(s, in, out, row, offsets, s0, s1);
            }
            if (fades) {
                fade32_after(fade, offsets[0], offsets[NV - 1] + W, s0, s1, frames, out, row, run);
            }
        }
    }
    for (int v = 0; v < NV; ++v) {
        alignas(32) int64_t xa[W], ua[W];
        _mm256_store_si256(reinterpret_cast<__m256i*>(xa), s.xp[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ua), s.u[v]);
        store_lanes_24(records, run, offsets[v], W, xa, ua);
    }
}

constexpr PassSet kLanes24Avx2 = {
    {lanes24_avx2_pass<1, false>, lanes24_avx2_pass<2, false>, lanes24_avx2_pass<3, false>,
     lanes24_avx2_pass<4, false>},
    {lanes24_avx2_pass<1, true>, lanes24_avx2_pass<2, true>, lanes24_avx2_pass<3, true>,
     lanes24_avx2_pass<4, true>}};

// High precision: four channels a vector in 64-bit lanes, the histories
// s1, s2 in full. floor(s a / 2^32) = hi a + floor(lo a / 2^32) with hi the
// upper half of s (signed) and lo the lower (unsigned): vpmuldq of hi and
// a, and the upper half of vpmuludq of lo and a mod 2^32, less lo where a is
// negative. The inputs' second difference d is formed in 32-bit lanes (exact)
// and g d is one vpmuldq. y is the low 32 bits of (acc + 2^27) >> 28 when
// that sum lies within [-2^59, 2^59), else clamped first, as for 32-bit.
DCR_TARGET_AVX2 inline __m256i floor_mul_lanes(__m256i s, __m256i a, __m256i a_negative) {
    const __m256i high = _mm256_mul_epi32(_mm256_srli_epi64(s, 32), a);
    const __m256i low = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_mul_epu32(s, a), 32), _mm256_and_si256(s, a_negative));
    return _mm256_add_epi64(high, low);
}

template <int NV>
struct LanesHpAvx2 {
    __m256i s1[NV], s2[NV], A1[NV], A2[NV], N1[NV], N2[NV], G[NV];
    __m128i x1[NV], x2[NV], keep[NV];
    Fade32 fade[NV];
};

template <int NV, bool Blend, bool Fade>
DCR_TARGET_AVX2 DCR_INLINE inline void lanes_hp_avx2_frames(LanesHpAvx2<NV>& s, const unsigned char* in,
                                                            unsigned char* out, size_t row, const uint32_t* offsets,
                                                            uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 4;
    const __m256i round = _mm256_set1_epi64x(kQ28Round);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 59));
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 59) - 1);
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 59);
    const __m256i outside = _mm256_set1_epi64x(-(int64_t{1} << 60));
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + f * row;
        unsigned char* const q = out + f * row;
        __m128i x[NV];
        __m256i acc[NV], y[NV];
        for (int v = 0; v < NV; ++v) x[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off[v]));
        __m256i test = _mm256_setzero_si256();
        for (int v = 0; v < NV; ++v) {
            const __m128i q1 = _mm_srai_epi32(s.x1[v], 3);
            const __m128i d = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(_mm_srai_epi32(x[v], 3), q1), q1),
                                            _mm_srai_epi32(s.x2[v], 3));
            const __m256i rest = _mm256_add_epi64(floor_mul_lanes(s.s2[v], s.A2[v], s.N2[v]),
                                                  _mm256_mul_epi32(_mm256_cvtepi32_epi64(d), s.G[v]));
            acc[v] = _mm256_add_epi64(floor_mul_lanes(s.s1[v], s.A1[v], s.N1[v]), rest);
            const __m256i r = _mm256_add_epi64(acc[v], round);
            y[v] = _mm256_srli_epi64(r, 28);
            test = _mm256_or_si256(test, _mm256_add_epi64(r, bias));
            s.s2[v] = s.s1[v];
            s.s1[v] = _mm256_slli_epi64(acc[v], 2);
            s.x2[v] = s.x1[v];
            s.x1[v] = x[v];
        }
        if (DCR_UNLIKELY(!_mm256_testz_si256(test, outside))) {
            for (int v = 0; v < NV; ++v) y[v] = clamp_shift<28>(_mm256_add_epi64(acc[v], round), lo, hi);
        }
        for (int v = 0; v < NV; ++v) {
            __m128i o = low_halves(Fade && s.fade[v].on ? fade32(s.fade[v], y[v]) : y[v]);
            if constexpr (Blend) o = _mm_blendv_epi8(o, x[v], s.keep[v]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + off[v]), o);
        }
    }
}

template <int NV, bool Blend>
DCR_TARGET_AVX2 void lanes_hp_avx2_pass(unsigned char* records, uint32_t channels, const unsigned char* in,
                                        unsigned char* out, uint32_t frames, const uint8_t* run, const LaneFade* fade,
                                        const uint32_t* offsets) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 4;
    LanesHpAvx2<NV> s;
    for (int v = 0; v < NV; ++v) {
        alignas(32) int64_t s1a[W], s2a[W], a1[W], a2[W], n1[W], n2[W], ga[W];
        alignas(16) int32_t x1a[W], x2a[W], ka[W];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            s1a[i] = record_field<int64_t>(records, k, offsetof(DCR_State, acc64));
            s2a[i] = record_field<int64_t>(records, k, offsetof(DCR_State, acc64_prev));
            x1a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x1));
            x2a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x2));
            const int32_t c1 = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a1));
            const int32_t c2 = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a2));
            a1[i] = c1;
            a2[i] = c2;
            n1[i] = c1 < 0 ? 0xFFFFFFFF : 0;
            n2[i] = c2 < 0 ? 0xFFFFFFFF : 0;
            ga[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_g));
            ka[i] = run[k] != 0 ? 0 : -1;
        }
        s.s1[v] = ld(s1a);
        s.s2[v] = ld(s2a);
        s.A1[v] = ld(a1);
        s.A2[v] = ld(a2);
        s.N1[v] = ld(n1);
        s.N2[v] = ld(n2);
        s.G[v] = ld(ga);
        s.x1[v] = ld4(x1a);
        s.x2[v] = ld4(x2a);
        s.keep[v] = ld4(ka);
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false, simple = true;
        for (int v = 0; v < NV; ++v) load_fade32(s.fade[v], fade, offsets[v], s0, s1, frames, fades, simple);
        if (fades && simple) {
            lanes_hp_avx2_frames<NV, Blend, true>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes_hp_avx2_frames<NV, Blend, false>(s, in, out, row, offsets, s0, s1);
            if (fades) {
                fade32_after(fade, offsets[0], offsets[NV - 1] + W, s0, s1, frames, out, row);
            }
        }
    }
    for (int v = 0; v < NV; ++v) {
        alignas(32) int64_t s1a[W], s2a[W];
        alignas(16) int32_t x1a[W], x2a[W];
        _mm256_store_si256(reinterpret_cast<__m256i*>(s1a), s.s1[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(s2a), s.s2[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(x1a), s.x1[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(x2a), s.x2[v]);
        store_lanes_hp(records, run, offsets[v], W, 0, x1a, x2a, s1a, s2a);
    }
}

constexpr PassSet kLanesHpAvx2 = {
    {lanes_hp_avx2_pass<1, false>, lanes_hp_avx2_pass<2, false>, lanes_hp_avx2_pass<3, false>,
     lanes_hp_avx2_pass<4, false>},
    {lanes_hp_avx2_pass<1, true>, lanes_hp_avx2_pass<2, true>, lanes_hp_avx2_pass<3, true>,
     lanes_hp_avx2_pass<4, true>}};
#endif

}  // namespace

// ---- Lanes in SSE2 alone: 32-bit and high precision ------------------------
//
// Four channels a 128-bit load, run as two vectors of 64-bit lanes: the even
// channels (0, 2) in the low halves of the loaded lanes as they are, the odd
// ones (1, 3) shifted down, since pmuludq reads only the low half of each
// 64-bit lane. pmuludq is unsigned; the signed product x c comes from the
// biased operand x + 2^31 (x with its sign bit flipped, within [0, 2^32))
// and |c| (within [0, 2^31]): (x + 2^31) |c| is exact, x |c| is that less
// 2^31 |c|, and x c is x |c| negated where c < 0. Taken modulo 2^64,
//   x c = ((x + 2^31) |c| XOR m) + k,  m = c < 0 ? ~0 : 0,
//   k = c < 0 ? 2^31 |c| + 1 : -2^31 |c|,
// so a product is one pmuludq and one pxor (none in the 32-bit chain form
// where no coefficient of the pass is negative), and the k of all of a
// sum's products fold into one constant a lane. The outputs go back in
// order through shufps and pshufd. A sum outside the range of the clamp
// (tested for all lanes at once) takes a rarely run branch that clamps in
// the vectors (sse2_clamp); fades are applied in the vectors as the outputs
// are stored (sse2_fade). The records, passes, segments and blends are those
// of the AVX2 forms.
namespace {

constexpr int64_t kSse2Bias = int64_t{1} << 31;  // in the low half of a 64-bit lane

// A coefficient of lanes k0, k0 + 2 (even) or k0 + 1, k0 + 3 (odd) as
// pmuludq takes it: |c|, the sign mask m and the constant k of the product.
struct Sse2Coef {
    __m128i mag, sign;
    int64_t k[2];
};
inline void sse2_coef(Sse2Coef& out, int32_t c0, int32_t c1) {
    alignas(16) int64_t mag[2], sign[2];
    const int32_t c[2] = {c0, c1};
    for (int i = 0; i < 2; ++i) {
        const uint64_t m = c[i] < 0 ? 0u - static_cast<uint64_t>(c[i]) : static_cast<uint64_t>(c[i]);
        mag[i] = static_cast<int64_t>(m);
        sign[i] = c[i] < 0 ? -1 : 0;
        out.k[i] = static_cast<int64_t>(c[i] < 0 ? (m << 31) + 1 : 0u - (m << 31));
    }
    out.mag = _mm_load_si128(reinterpret_cast<const __m128i*>(mag));
    out.sign = _mm_load_si128(reinterpret_cast<const __m128i*>(sign));
}

inline __m128i sse2_ld64(const int64_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// x c modulo 2^64 less the coefficient's constant, from the biased operand xb.
template <bool Signed>
DCR_INLINE inline __m128i sse2_prod(__m128i xb, __m128i mag, __m128i sign) {
    const __m128i p = _mm_mul_epu32(xb, mag);
    if constexpr (Signed) return _mm_xor_si128(p, sign);
    return p;
}

// The low halves of the even lanes' e and the odd lanes' o, in channel order.
DCR_INLINE inline __m128i sse2_join(__m128i e, __m128i o) {
    const __m128 t = _mm_shuffle_ps(_mm_castsi128_ps(e), _mm_castsi128_ps(o), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_shuffle_epi32(_mm_castps_si128(t), _MM_SHUFFLE(3, 1, 2, 0));
}

// Whether some 64-bit lane of test has a bit of outside set.
DCR_INLINE inline bool sse2_any(__m128i test, __m128i outside) {
    const __m128i t = _mm_and_si128(test, outside);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(t, _mm_setzero_si128())) != 0xFFFF;
}

DCR_INLINE inline __m128i sse2_select(__m128i o, __m128i x, __m128i keep) {
    return _mm_xor_si128(o, _mm_and_si128(_mm_xor_si128(o, x), keep));
}

// y (the low halves) with the lanes whose sum r lies outside the range
// (r + bias has a bit of outside set) at the range's edge: INT32_MIN where
// r < 0, else INT32_MAX. SSE2 has no 64-bit compare: a lane is within the
// range where both its 32-bit halves of the test are 0, and r's sign is its
// upper half's sign bit.
DCR_INLINE inline __m128i sse2_clamp(__m128i r, __m128i y, __m128i bias, __m128i outside) {
    const __m128i z = _mm_cmpeq_epi32(_mm_and_si128(_mm_add_epi64(r, bias), outside), _mm_setzero_si128());
    const __m128i within = _mm_and_si128(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i negative = _mm_srai_epi32(_mm_shuffle_epi32(r, _MM_SHUFFLE(3, 3, 1, 1)), 31);
    return sse2_select(_mm_xor_si128(negative, _mm_set1_epi32(INT32_MAX)), y, within);
}

// The fade of a half vector's lanes, as for AVX2 (Fade32): (y g) >> 15 with
// the bit the mask clears, g = 2^15 and mask ~0 in a lane that does not
// fade, g = 0 in a cleared one. The product comes from the biased output
// yb: y g = yb g - 2^31 g for g >= 0, so a segment fades in the vectors
// where every ramped gain lies within [0, 2^15) over it (as every gain of a
// ramp does); other segments are faded afterwards, one sample at a time.
struct Sse2Fade {
    __m128i g, g31, dg, dg31, mask;
    int mode;  // kSse2Plain: no lane fades; kSse2Cleared: no lane ramps, mask clears
};
constexpr int kSse2Plain = 0, kSse2Cleared = 1, kSse2Ramp = 2;

inline void sse2_load_fade(Sse2Fade& fs, const LaneFade* fade, uint32_t k0, uint32_t k1, uint32_t s0, uint32_t s1,
                           uint32_t frames, bool& fades, bool& simple) {
    alignas(16) int64_t g[2], g31[2], dg[2], dg31[2], mask[2];
    const uint32_t ks[2] = {k0, k1};
    int mode = kSse2Plain;
    for (int l = 0; l < 2; ++l) {
        const LaneMode m = lane_mode(fade, ks[l], s0, frames);
        g[l] = m.ramp ? m.gain : m.clear ? 0 : int64_t{1} << 15;
        dg[l] = m.ramp ? m.step : 0;
        g31[l] = static_cast<int64_t>(static_cast<uint64_t>(g[l]) << 31);
        dg31[l] = static_cast<int64_t>(static_cast<uint64_t>(dg[l]) << 31);
        mask[l] = m.ramp ? ~int64_t{1} : ~int64_t{0};
        if (m.clear && mode == kSse2Plain) mode = kSse2Cleared;
        if (m.clear) mask[l] = 0;
        if (m.ramp) mode = kSse2Ramp;
        fades = fades || m.ramp || m.clear;
        if (m.ramp) {
            const int64_t last = int64_t{m.gain} + int64_t{s1 - s0 - 1} * m.step;
            simple = simple && m.gain >= 0 && m.gain <= INT16_MAX && last >= 0 && last <= INT16_MAX;
        }
    }
    fs = {sse2_ld64(g), sse2_ld64(g31), sse2_ld64(dg), sse2_ld64(dg31), sse2_ld64(mask), mode};
}

// The faded output (low halves) from the biased output yb and the output y
// (either may be given where the other is wanted: only the mode that takes
// it reads it); advances the gains.
DCR_INLINE inline __m128i sse2_fade(Sse2Fade& fs, __m128i yb, __m128i y) {
    if (fs.mode == kSse2Plain) return y;
    if (fs.mode == kSse2Cleared) return _mm_and_si128(y, fs.mask);
    const __m128i p = _mm_sub_epi64(_mm_mul_epu32(yb, fs.g), fs.g31);
    fs.g = _mm_add_epi64(fs.g, fs.dg);
    fs.g31 = _mm_add_epi64(fs.g31, fs.dg31);
    return _mm_and_si128(_mm_srli_epi64(p, 15), fs.mask);
}

// Frames [s0, s1) of the 32-bit outputs of the running channels of
// [lo, hi) faded, one sample at a time; each channel once, however many
// vectors hold it.
inline void sse2_fade_after(const LaneFade* fade, const uint8_t* run, uint32_t lo, uint32_t hi, uint32_t s0,
                            uint32_t s1, uint32_t frames, unsigned char* out, size_t row) {
    for (uint32_t k = lo; k < hi; ++k) {
        if (run[k] == 0) continue;
        const LaneMode m = lane_mode(fade, k, s0, frames);
        if (!m.ramp && !m.clear) continue;
        int32_t gain = m.gain;
        for (uint32_t f = s0; f < s1; ++f) {
            unsigned char* const p = out + f * row + 4 * size_t{k};
            store_sample<int32_t>(p, m.clear ? 0 : fade_mul32(load_sample<int32_t>(p), gain_q15(gain)));
            gain = add32_wrap(gain, m.step);
        }
    }
}

// The fade of a whole vector's four lanes for the 32-bit loop, the gains in
// 32-bit lanes in channel order: pmuludq of the even half's biased outputs
// and g takes channels 0 and 2, of the odd half's and g shifted down 1 and 3.
// With yb = y + 2^31 and g within [0, 2^15], (yb g) >> 15 is
// floor(y g / 2^15) + 2^16 g, so after the halves are joined one subtraction
// of g << 16 (in 32-bit lanes) leaves the product, and the mask clears its
// low bit in a ramped lane (as in Sse2Fade). A vector's lanes share their
// gain register: three registers a vector instead of ten.
struct Sse2Fade4 {
    __m128i g, dg, mask;
    int mode;  // as Sse2Fade's
};

inline void sse2_load_fade4(Sse2Fade4& fs, const LaneFade* fade, uint32_t k0, uint32_t s0, uint32_t s1,
                            uint32_t frames, bool& fades, bool& simple, const uint8_t* run) {
    alignas(16) int32_t g[4], dg[4], mask[4];
    int mode = kSse2Plain;
    for (uint32_t l = 0; l < 4; ++l) {
        const uint32_t k = k0 + l;
        const LaneMode m = run[k] == 0 ? LaneMode{false, false, 0, 0} : lane_mode(fade, k, s0, frames);
        g[l] = m.ramp ? m.gain : m.clear ? 0 : int32_t{1} << 15;
        dg[l] = m.ramp ? m.step : 0;
        mask[l] = m.ramp ? ~int32_t{1} : m.clear ? 0 : ~int32_t{0};
        if (m.clear && mode == kSse2Plain) mode = kSse2Cleared;
        if (m.ramp) mode = kSse2Ramp;
        fades = fades || m.ramp || m.clear;
        if (m.ramp) {
            const int64_t last = int64_t{m.gain} + int64_t{s1 - s0 - 1} * m.step;
            simple = simple && m.gain >= 0 && m.gain <= INT16_MAX && last >= 0 && last <= INT16_MAX;
        }
    }
    fs = {_mm_load_si128(reinterpret_cast<const __m128i*>(g)), _mm_load_si128(reinterpret_cast<const __m128i*>(dg)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(mask)), mode};
}

// Vector v's outputs in channel order from its halves' biased outputs,
// faded as fs says; advances the gains.
DCR_INLINE inline __m128i sse2_fade4(Sse2Fade4& fs, __m128i ybe, __m128i ybo, __m128i flip) {
    if (fs.mode == kSse2Plain) return _mm_xor_si128(sse2_join(ybe, ybo), flip);
    if (fs.mode == kSse2Cleared) return _mm_and_si128(_mm_xor_si128(sse2_join(ybe, ybo), flip), fs.mask);
    const __m128i pe = _mm_srli_epi64(_mm_mul_epu32(ybe, fs.g), 15);
    const __m128i po = _mm_srli_epi64(_mm_mul_epu32(ybo, _mm_srli_epi64(fs.g, 32)), 15);
    const __m128i o = _mm_and_si128(_mm_sub_epi32(sse2_join(pe, po), _mm_slli_epi32(fs.g, 16)), fs.mask);
    fs.g = _mm_add_epi32(fs.g, fs.dg);
    return o;
}

// 32-bit: u = a x + b x_prev + c y_prev + 2^14 as for AVX2 (the record keeps
// u - 2^14), the feedback y_prev kept biased. Where b = -a in every lane the
// loop keeps the frame before's a x (t) instead of taking b x_prev.
// Vector v's even half is [2v], its odd half [2v + 1].
template <int NV>
struct Lanes24Sse2 {
    __m128i A[2 * NV], SA[2 * NV], B[2 * NV], SB[2 * NV], C[2 * NV], SC[2 * NV], K[2 * NV];
    __m128i t[2 * NV], yb[2 * NV], u[2 * NV];
    __m128i xb[NV], x[NV], keep[NV];
    Sse2Fade4 fade[NV];
};

template <int NV, bool Blend, bool Chain, bool Signed, bool Fade>
DCR_INLINE inline void lanes24_sse2_frames(Lanes24Sse2<NV>& s, const unsigned char* in, unsigned char* out,
                                           size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 4;
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i bias = _mm_set1_epi64x(int64_t{1} << 46);
    const __m128i outside = _mm_set1_epi64x(-(int64_t{1} << 47));
    const __m128i ybias = _mm_set1_epi64x(kSse2Bias);
    // The histories as locals for the frames, so that they stay in registers.
    __m128i t[2 * NV], yb[2 * NV], xp[NV];
    Sse2Fade4 fd[NV];
    for (int h = 0; h < 2 * NV; ++h) {
        t[h] = s.t[h];
        yb[h] = s.yb[h];
    }
    if constexpr (Fade) {
        for (int v = 0; v < NV; ++v) fd[v] = s.fade[v];
    }
    for (int v = 0; v < NV; ++v) xp[v] = s.xb[v];
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + f * row;
        unsigned char* const q = out + f * row;
        __m128i x[NV], xb[2 * NV];
        for (int v = 0; v < NV; ++v) {
            x[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off[v]));
            xb[2 * v] = _mm_xor_si128(x[v], flip);
            xb[2 * v + 1] = _mm_srli_epi64(xb[2 * v], 32);
        }
        __m128i test = _mm_setzero_si128();
        __m128i u[2 * NV];
        for (int h = 0; h < 2 * NV; ++h) {
            const __m128i ax = sse2_prod<Signed>(xb[h], s.A[h], s.SA[h]);
            __m128i terms;
            if constexpr (Chain) {
                terms = _mm_sub_epi64(ax, t[h]);
                t[h] = ax;
            } else {
                const __m128i xpb = (h & 1) != 0 ? _mm_srli_epi64(xp[h / 2], 32) : xp[h / 2];
                terms = _mm_add_epi64(ax, sse2_prod<Signed>(xpb, s.B[h], s.SB[h]));
            }
            u[h] = _mm_add_epi64(_mm_add_epi64(terms, s.K[h]), sse2_prod<Signed>(yb[h], s.C[h], s.SC[h]));
            yb[h] = _mm_xor_si128(_mm_srli_epi64(u[h], 15), ybias);
            test = _mm_or_si128(test, _mm_add_epi64(u[h], bias));
        }
        if constexpr (!Chain) {
            for (int v = 0; v < NV; ++v) xp[v] = xb[2 * v];
        }
        if (DCR_UNLIKELY(sse2_any(test, outside))) {
            for (int h = 0; h < 2 * NV; ++h) {
                yb[h] = _mm_xor_si128(sse2_clamp(u[h], _mm_srli_epi64(u[h], 15), bias, outside), ybias);
            }
        }
        if (f + 1 == f1) {
            for (int h = 0; h < 2 * NV; ++h) s.u[h] = u[h];
            for (int v = 0; v < NV; ++v) s.x[v] = x[v];
        }
        for (int v = 0; v < NV; ++v) {
            __m128i o;
            if constexpr (Fade) {
                o = sse2_fade4(fd[v], yb[2 * v], yb[2 * v + 1], flip);
            } else {
                o = _mm_xor_si128(sse2_join(yb[2 * v], yb[2 * v + 1]), flip);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + off[v]), o);
        }
    }
    for (int h = 0; h < 2 * NV; ++h) {
        s.t[h] = t[h];
        s.yb[h] = yb[h];
    }
    if constexpr (Fade) {
        for (int v = 0; v < NV; ++v) s.fade[v] = fd[v];
    }
    for (int v = 0; v < NV; ++v) s.xb[v] = xp[v];
}

// From three vectors on, out of line: each instance's loop has the
// registers to itself (inlined in the pass, the plain loop ran about 10%
// slower beside the fading one); one or two vectors run faster inlined.
template <int NV, bool Blend, bool Chain, bool Signed, bool Fade>
[[gnu::noinline]] void lanes24_sse2_frames_apart(Lanes24Sse2<NV>& s, const unsigned char* in, unsigned char* out,
                                                 size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    lanes24_sse2_frames<NV, Blend, Chain, Signed, Fade>(s, in, out, row, offsets, f0, f1);
}
template <int NV, bool Blend, bool Chain, bool Signed, bool Fade>
DCR_INLINE inline void lanes24_sse2_segment(Lanes24Sse2<NV>& s, const unsigned char* in, unsigned char* out,
                                            size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    if constexpr (NV >= 3) {
        lanes24_sse2_frames_apart<NV, Blend, Chain, Signed, Fade>(s, in, out, row, offsets, f0, f1);
    } else {
        lanes24_sse2_frames<NV, Blend, Chain, Signed, Fade>(s, in, out, row, offsets, f0, f1);
    }
}

template <int NV, bool Blend>
void lanes24_sse2_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 4;
    Lanes24Sse2<NV> s;
    // Where b = -a in every lane the chain form runs; where no a or c is
    // negative, the products need no sign.
    bool chain = true, negative = false;
    for (int v = 0; v < NV; ++v) {
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            if (Blend && run[k] == 0) continue;
            const int32_t a = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a));
            const int32_t b = record_field<int32_t>(records, k, offsetof(DCR_State, coef_b));
            const int32_t c = record_field<int32_t>(records, k, offsetof(DCR_State, coef_c));
            chain = chain && int64_t{b} == -int64_t{a};
            negative = negative || a < 0 || c < 0;
        }
    }
    for (int v = 0; v < NV; ++v) {
        int32_t xa[W], a[W], b[W], c[W];
        int64_t ya[W];
        alignas(16) int32_t ka[W], xv[W];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            ka[i] = run[k] != 0 ? 0 : -1;
            if (Blend && run[k] == 0) {
                xa[i] = xv[i] = 0;
                ya[i] = 0x80000000;  // 0, biased
                a[i] = c[i] = int32_t{1} << 15;
                b[i] = -a[i];
                continue;
            }
            const uint64_t acc = static_cast<uint64_t>(record_field<int64_t>(records, k, offsetof(DCR_State, acc64)));
            xa[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x1));
            ya[i] = static_cast<int64_t>(static_cast<uint32_t>(sat32(static_cast<int64_t>(acc + kQ15Round) >> 15)) ^
                                         0x80000000u);
            a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a));
            b[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_b));
            c[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_c));
            xv[i] = xa[i];
        }
        s.x[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(xv));
        s.xb[v] = _mm_xor_si128(s.x[v], _mm_set1_epi32(INT32_MIN));
        s.keep[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ka));
        for (int h = 0; h < 2; ++h) {
            const int j = 2 * v + h;
            Sse2Coef ca, cb, cc;
            sse2_coef(ca, a[h], a[h + 2]);
            sse2_coef(cb, b[h], b[h + 2]);
            sse2_coef(cc, c[h], c[h + 2]);
            s.A[j] = ca.mag;
            s.SA[j] = ca.sign;
            s.B[j] = cb.mag;
            s.SB[j] = cb.sign;
            s.C[j] = cc.mag;
            s.SC[j] = cc.sign;
            alignas(16) int64_t ya2[2] = {ya[h], ya[h + 2]};
            s.yb[j] = sse2_ld64(ya2);
            s.u[j] = _mm_setzero_si128();
            // t: a x_prev less a's constant, the chain's term of the frame
            // before; K: the constants of the sum's products and 2^14 (the
            // chain's a x - a x_prev has none).
            alignas(16) int64_t ta[2], kk[2];
            for (int i = 0; i < 2; ++i) {
                const int l = h + 2 * i;
                const int64_t ax = int64_t{a[l]} * xa[l];
                ta[i] = static_cast<int64_t>(static_cast<uint64_t>(ax) - static_cast<uint64_t>(ca.k[i]));
                uint64_t sum = static_cast<uint64_t>(cc.k[i]) + static_cast<uint64_t>(kQ15Round);
                if (!chain) sum += static_cast<uint64_t>(ca.k[i]) + static_cast<uint64_t>(cb.k[i]);
                kk[i] = static_cast<int64_t>(sum);
            }
            s.t[j] = sse2_ld64(ta);
            s.K[j] = sse2_ld64(kk);
        }
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false, simple = true;
        if (fade != nullptr) {
            for (int v = 0; v < NV; ++v) {
                sse2_load_fade4(s.fade[v], fade, offsets[v], s0, s1, frames, fades, simple, run);
            }
        }
        const bool vf = fades && simple;
        if (chain && negative) {
            if (vf) {
                lanes24_sse2_segment<NV, Blend, true, true, true>(s, in, out, row, offsets, s0, s1);
            } else {
                lanes24_sse2_segment<NV, Blend, true, true, false>(s, in, out, row, offsets, s0, s1);
            }
        } else if (chain) {
            if (vf) {
                lanes24_sse2_segment<NV, Blend, true, false, true>(s, in, out, row, offsets, s0, s1);
            } else {
                lanes24_sse2_segment<NV, Blend, true, false, false>(s, in, out, row, offsets, s0, s1);
            }
        } else if (vf) {
            lanes24_sse2_segment<NV, Blend, false, true, true>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes24_sse2_segment<NV, Blend, false, true, false>(s, in, out, row, offsets, s0, s1);
        }
        if (fades && !simple) sse2_fade_after(fade, run, offsets[0], offsets[NV - 1] + W, s0, s1, frames, out, row);
    }
    for (int v = 0; v < NV; ++v) {
        alignas(16) int64_t ue[2], uo[2];
        alignas(16) int32_t xa[W];
        _mm_store_si128(reinterpret_cast<__m128i*>(ue), s.u[2 * v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(uo), s.u[2 * v + 1]);
        _mm_store_si128(reinterpret_cast<__m128i*>(xa), s.x[v]);
        const int64_t ua[W] = {ue[0], uo[0], ue[1], uo[1]};
        store_lanes_24(records, run, offsets[v], W, xa, ua);
    }
}

constexpr PassSet kLanes24Sse2 = {
    {lanes24_sse2_pass<1, false>, lanes24_sse2_pass<2, false>, lanes24_sse2_pass<3, false>,
     lanes24_sse2_pass<4, false>},
    {lanes24_sse2_pass<1, true>, lanes24_sse2_pass<2, true>, lanes24_sse2_pass<3, true>,
     lanes24_sse2_pass<4, true>}};

// High precision: floor(s a / 2^32) = hi a + floor(lo a / 2^32) as for
// AVX2, the signed hi a from the biased hi (s with its sign bit flipped,
// shifted down) and |a|, the second term the upper half of lo (a mod 2^32)
// less lo where a < 0; g d from the biased d. The constants of hi a1, hi a2
// and g d fold into K.
template <int NV>
struct LanesHpSse2 {
    __m128i s1[2 * NV], s2[2 * NV], A1[2 * NV], M1[2 * NV], S1[2 * NV], N1[2 * NV], A2[2 * NV], M2[2 * NV],
        S2[2 * NV], N2[2 * NV], G[2 * NV], SG[2 * NV], K[2 * NV];
    __m128i x1[NV], x2[NV], keep[NV];
    Sse2Fade fade[2 * NV];
};

// floor(s a / 2^32) less the constant of hi a.
DCR_INLINE inline __m128i sse2_floor_mul(__m128i s, __m128i a, __m128i mag, __m128i sign, __m128i a_negative,
                                         __m128i top) {
    const __m128i hb = _mm_srli_epi64(_mm_xor_si128(s, top), 32);
    const __m128i high = _mm_xor_si128(_mm_mul_epu32(hb, mag), sign);
    const __m128i low = _mm_sub_epi64(_mm_srli_epi64(_mm_mul_epu32(s, a), 32), _mm_and_si128(s, a_negative));
    return _mm_add_epi64(high, low);
}

template <int NV, bool Blend, bool Fade>
DCR_INLINE inline void lanes_hp_sse2_frames(LanesHpSse2<NV>& s, const unsigned char* in, unsigned char* out,
                                            size_t row, const uint32_t* offsets, uint32_t f0, uint32_t f1) {
    // The vectors' byte offsets in a frame, kept in registers (a store through
    // the output could otherwise alias the caller's array).
    size_t off[NV];
    for (int v = 0; v < NV; ++v) off[v] = size_t{offsets[v]} * 4;
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i top = _mm_set1_epi64x(INT64_MIN);
    const __m128i round = _mm_set1_epi64x(kQ28Round);
    const __m128i bias = _mm_set1_epi64x(int64_t{1} << 59);
    const __m128i outside = _mm_set1_epi64x(-(int64_t{1} << 60));
    // The histories as locals for the frames, so that they stay in registers.
    __m128i s1[2 * NV], s2[2 * NV], x1[NV], x2[NV];
    Sse2Fade fd[2 * NV];
    for (int h = 0; h < 2 * NV; ++h) {
        s1[h] = s.s1[h];
        s2[h] = s.s2[h];
        if constexpr (Fade) fd[h] = s.fade[h];
    }
    for (int v = 0; v < NV; ++v) {
        x1[v] = s.x1[v];
        x2[v] = s.x2[v];
    }
    for (uint32_t f = f0; f < f1; ++f) {
        const unsigned char* const p = in + f * row;
        unsigned char* const q = out + f * row;
        __m128i x[NV], db[2 * NV];
        for (int v = 0; v < NV; ++v) {
            x[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off[v]));
            const __m128i q1 = _mm_srai_epi32(x1[v], 3);
            const __m128i d = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(_mm_srai_epi32(x[v], 3), q1), q1),
                                            _mm_srai_epi32(x2[v], 3));
            db[2 * v] = _mm_xor_si128(d, flip);
            db[2 * v + 1] = _mm_srli_epi64(db[2 * v], 32);
            x2[v] = x1[v];
            x1[v] = x[v];
        }
        __m128i test = _mm_setzero_si128();
        __m128i r[2 * NV];
        for (int h = 0; h < 2 * NV; ++h) {
            const __m128i gd = _mm_xor_si128(_mm_mul_epu32(db[h], s.G[h]), s.SG[h]);
            const __m128i rest = _mm_add_epi64(sse2_floor_mul(s2[h], s.A2[h], s.M2[h], s.S2[h], s.N2[h], top),
                                               _mm_add_epi64(gd, s.K[h]));
            const __m128i acc = _mm_add_epi64(sse2_floor_mul(s1[h], s.A1[h], s.M1[h], s.S1[h], s.N1[h], top), rest);
            r[h] = _mm_add_epi64(acc, round);
            test = _mm_or_si128(test, _mm_add_epi64(r[h], bias));
            s2[h] = s1[h];
            s1[h] = _mm_slli_epi64(acc, 2);
        }
        __m128i y[2 * NV];
        for (int h = 0; h < 2 * NV; ++h) y[h] = _mm_srli_epi64(r[h], 28);
        if (DCR_UNLIKELY(sse2_any(test, outside))) {
            for (int h = 0; h < 2 * NV; ++h) y[h] = sse2_clamp(r[h], y[h], bias, outside);
        }
        if constexpr (Fade) {
            for (int h = 0; h < 2 * NV; ++h) y[h] = sse2_fade(fd[h], _mm_xor_si128(y[h], flip), y[h]);
        }
        for (int v = 0; v < NV; ++v) {
            __m128i o = sse2_join(y[2 * v], y[2 * v + 1]);
            if constexpr (Blend) o = sse2_select(o, x[v], s.keep[v]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + off[v]), o);
        }
    }
    for (int h = 0; h < 2 * NV; ++h) {
        s.s1[h] = s1[h];
        s.s2[h] = s2[h];
        if constexpr (Fade) s.fade[h] = fd[h];
    }
    for (int v = 0; v < NV; ++v) {
        s.x1[v] = x1[v];
        s.x2[v] = x2[v];
    }
}

template <int NV, bool Blend>
void lanes_hp_sse2_pass(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                        uint32_t frames, const uint8_t* run, const LaneFade* fade, const uint32_t* offsets) {
    constexpr uint32_t W = 4;
    const size_t row = size_t{channels} * 4;
    LanesHpSse2<NV> s;
    for (int v = 0; v < NV; ++v) {
        int64_t s1a[W], s2a[W];
        int32_t a1[W], a2[W], g[W];
        alignas(16) int32_t x1a[W], x2a[W], ka[W];
        for (uint32_t i = 0; i < W; ++i) {
            const uint32_t k = offsets[v] + i;
            s1a[i] = record_field<int64_t>(records, k, offsetof(DCR_State, acc64));
            s2a[i] = record_field<int64_t>(records, k, offsetof(DCR_State, acc64_prev));
            x1a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x1));
            x2a[i] = record_field<int32_t>(records, k, offsetof(DCR_State, x2));
            a1[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a1));
            a2[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_a2));
            g[i] = record_field<int32_t>(records, k, offsetof(DCR_State, coef_g));
            ka[i] = run[k] != 0 ? 0 : -1;
        }
        s.x1[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(x1a));
        s.x2[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(x2a));
        s.keep[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(ka));
        for (int h = 0; h < 2; ++h) {
            const int j = 2 * v + h;
            Sse2Coef c1, c2, cg;
            sse2_coef(c1, a1[h], a1[h + 2]);
            sse2_coef(c2, a2[h], a2[h + 2]);
            sse2_coef(cg, g[h], g[h + 2]);
            alignas(16) int64_t e1[2] = {s1a[h], s1a[h + 2]}, e2[2] = {s2a[h], s2a[h + 2]};
            alignas(16) int64_t u1[2], u2[2], n1[2], n2[2], kk[2];
            for (int i = 0; i < 2; ++i) {
                const int l = h + 2 * i;
                u1[i] = static_cast<uint32_t>(a1[l]);
                u2[i] = static_cast<uint32_t>(a2[l]);
                n1[i] = a1[l] < 0 ? 0xFFFFFFFF : 0;
                n2[i] = a2[l] < 0 ? 0xFFFFFFFF : 0;
                kk[i] = static_cast<int64_t>(static_cast<uint64_t>(c1.k[i]) + static_cast<uint64_t>(c2.k[i]) +
                                             static_cast<uint64_t>(cg.k[i]));
            }
            s.s1[j] = sse2_ld64(e1);
            s.s2[j] = sse2_ld64(e2);
            s.A1[j] = sse2_ld64(u1);
            s.M1[j] = c1.mag;
            s.S1[j] = c1.sign;
            s.N1[j] = sse2_ld64(n1);
            s.A2[j] = sse2_ld64(u2);
            s.M2[j] = c2.mag;
            s.S2[j] = c2.sign;
            s.N2[j] = sse2_ld64(n2);
            s.G[j] = cg.mag;
            s.SG[j] = cg.sign;
            s.K[j] = sse2_ld64(kk);
        }
    }
    Segments seg;
    pass_segments(fade, offsets[0], offsets[NV - 1] + W, frames, seg);
    for (uint32_t i = 0; i + 1 < seg.count; ++i) {
        const uint32_t s0 = seg.at[i], s1 = seg.at[i + 1];
        bool fades = false, simple = true;
        if (fade != nullptr) {
            for (int v = 0; v < NV; ++v) {
                for (int h = 0; h < 2; ++h) {
                    const uint32_t k = offsets[v] + static_cast<uint32_t>(h);
                    sse2_load_fade(s.fade[2 * v + h], fade, k, k + 2, s0, s1, frames, fades, simple);
                }
            }
        }
        if (fades && simple) {
            lanes_hp_sse2_frames<NV, Blend, true>(s, in, out, row, offsets, s0, s1);
        } else {
            lanes_hp_sse2_frames<NV, Blend, false>(s, in, out, row, offsets, s0, s1);
            if (fades) sse2_fade_after(fade, run, offsets[0], offsets[NV - 1] + W, s0, s1, frames, out, row);
        }
    }
    for (int v = 0; v < NV; ++v) {
        alignas(16) int64_t e1[2], o1[2], e2[2], o2[2];
        alignas(16) int32_t x1a[W], x2a[W];
        _mm_store_si128(reinterpret_cast<__m128i*>(e1), s.s1[2 * v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(o1), s.s1[2 * v + 1]);
        _mm_store_si128(reinterpret_cast<__m128i*>(e2), s.s2[2 * v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(o2), s.s2[2 * v + 1]);
        _mm_store_si128(reinterpret_cast<__m128i*>(x1a), s.x1[v]);
        _mm_store_si128(reinterpret_cast<__m128i*>(x2a), s.x2[v]);
        const int64_t s1a[W] = {e1[0], o1[0], e1[1], o1[1]}, s2a[W] = {e2[0], o2[0], e2[1], o2[1]};
        store_lanes_hp(records, run, offsets[v], W, 0, x1a, x2a, s1a, s2a);
    }
}

constexpr PassSet kLanesHpSse2 = {
    {lanes_hp_sse2_pass<1, false>, lanes_hp_sse2_pass<2, false>, lanes_hp_sse2_pass<3, false>,
     lanes_hp_sse2_pass<4, false>},
    {lanes_hp_sse2_pass<1, true>, lanes_hp_sse2_pass<2, true>, lanes_hp_sse2_pass<3, true>,
     lanes_hp_sse2_pass<4, true>}};

}  // namespace

// Where the SSE2 lanes do not win (under 4 channels for the 32-bit filter,
// under 16 for high precision), each channel runs through the mono loops of
// this file (lanes_via_mono, lane_passes.h: the first-order chain where the
// record has DCR_Open's coefficients, else the portable loop).
void lanes_24_x86_chain(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                        uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes_via_mono<filter_24_x86_chain_mono, filter_24_portable, true>(records, channels, in, out, frames, run, fade);
}

void lanes_hp_steps(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                    uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes_via_mono<filter_hp_steps_mono, filter_hp_portable, false>(records, channels, in, out, frames, run, fade);
}

void lanes_24_x86_sse2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 4) return lanes_24_x86_chain(records, channels, in, out, frames, run, fade);
    run_passes(kLanes24Sse2, 4, 4, records, channels, in, out, frames, run, fade);
}
void lanes_hp_x86_sse2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 4) return lanes_hp_steps(records, channels, in, out, frames, run, fade);
    run_passes(kLanesHpSse2, 4, 4, records, channels, in, out, frames, run, fade);
}

void lanes_16_x86_sse2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    lanes16_sse2(records, channels, in, out, frames, run, fade);
}

#if defined(DCR_SIMD_AVX2)
void lanes_16_x86_avx2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 16) return lanes16_sse2(records, channels, in, out, frames, run, fade);
    run_passes(kLanes16Avx2, 16, 2, records, channels, in, out, frames, run, fade);
}

void lanes_24_x86_avx2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 4) return lanes_24_portable(records, channels, in, out, frames, run, fade);
    run_passes(kLanes24Avx2, 4, 4, records, channels, in, out, frames, run, fade);
}

void lanes_hp_x86_avx2(unsigned char* records, uint32_t channels, const unsigned char* in, unsigned char* out,
                       uint32_t frames, const uint8_t* run, const LaneFade* fade) {
    if (frames == 0) return;
    if (channels < 4) return lanes_hp_portable(records, channels, in, out, frames, run, fade);
    run_passes(kLanesHpAvx2, 4, 4, records, channels, in, out, frames, run, fade);
}
#endif

}  // namespace dcr

#endif  // !DCR_LOOP_TABLE_ONLY

// ---- The x86-64 table ----------------------------------------------------------
// In order of preference: dispatch.cpp takes the first row of an entry point
// and layout whose check passes (docs/loops.md: what each wins). SSE2 is
// always there; AVX2 is checked on each call.
namespace dcr {

FilterBody filter_16_x86_ahead_mono, filter_16_x86_ahead_stereo, filter_24_x86_chain_mono,
    filter_24_x86_chain_stereo, filter_hp_steps_mono, filter_hp_steps_stereo;
LanesBody lanes_16_x86_sse2, lanes_24_x86_sse2, lanes_hp_x86_sse2, lanes_24_x86_chain, lanes_hp_steps;
#if defined(DCR_SIMD_AVX2)
FilterBody filter_24_x86_avx2_ahead_mono, filter_24_x86_avx2_ahead_stereo, filter_hp_x86_avx2_split_mono,
    filter_hp_x86_avx2_split_stereo;
LanesBody lanes_16_x86_avx2, lanes_24_x86_avx2, lanes_hp_x86_avx2;
#endif

inline constexpr LoopRow kX86Loops[] = {
    // DCR_Process: chain_ahead with the SSE2 terms pass.
    {"filter_16_x86_ahead_mono", Filter::k16, Layout::kMono, filter_16_x86_ahead_mono},
    {"filter_16_x86_ahead_stereo", Filter::k16, Layout::kStereo, filter_16_x86_ahead_stereo},
    // DCR_Process_24: chain_ahead with the AVX2 terms pass, else
    // first_order_chain (recurrence.h).
#if defined(DCR_SIMD_AVX2)
    {"filter_24_x86_avx2_ahead_mono", Filter::k24, Layout::kMono, filter_24_x86_avx2_ahead_mono, avx2_usable},
    {"filter_24_x86_avx2_ahead_stereo", Filter::k24, Layout::kStereo, filter_24_x86_avx2_ahead_stereo, avx2_usable},
#endif
    {"filter_24_x86_chain_mono", Filter::k24, Layout::kMono, filter_24_x86_chain_mono},
    {"filter_24_x86_chain_stereo", Filter::k24, Layout::kStereo, filter_24_x86_chain_stereo},
    // High precision: hp_split in AVX2, else hp_steps (recurrence.h).
#if defined(DCR_SIMD_AVX2)
    {"filter_hp_x86_avx2_split_mono", Filter::kHp, Layout::kMono, filter_hp_x86_avx2_split_mono, avx2_usable},
    {"filter_hp_x86_avx2_split_stereo", Filter::kHp, Layout::kStereo, filter_hp_x86_avx2_split_stereo, avx2_usable},
#endif
    {"filter_hp_steps_mono", Filter::kHp, Layout::kMono, filter_hp_steps_mono},
    {"filter_hp_steps_stereo", Filter::kHp, Layout::kStereo, filter_hp_steps_stereo},
    // The lanes: AVX2 vectors (narrow layouts through the SSE2 or portable
    // forms), else SSE2 vectors (high precision from 16 channels, where they
    // win on mixed blocks too), else each channel through the mono loops
    // above.
#if defined(DCR_SIMD_AVX2)
    {"lanes_16_x86_avx2", Filter::k16, lanes_16_x86_avx2, avx2_usable},
    {"lanes_24_x86_avx2", Filter::k24, lanes_24_x86_avx2, avx2_usable},
    {"lanes_hp_x86_avx2", Filter::kHp, lanes_hp_x86_avx2, avx2_usable},
#endif
    {"lanes_16_x86_sse2", Filter::k16, lanes_16_x86_sse2},
    {"lanes_24_x86_sse2", Filter::k24, lanes_24_x86_sse2, nullptr, 4},
    {"lanes_hp_x86_sse2", Filter::kHp, lanes_hp_x86_sse2, nullptr, 16},
    {"lanes_24_x86_chain", Filter::k24, lanes_24_x86_chain},
    {"lanes_hp_steps", Filter::kHp, lanes_hp_steps},
};

// The silence scans (silence_scan.h) with AVX2 chunks where avx2_usable()
// (each scan checks once, at its first wide chunk) and SSE2 for the rest;
// the fade-out's ramp in SSE2 (fade_out.cpp).
FadeOutBody fade_out_16_sse2, fade_out_32_sse2;
#if defined(DCR_SIMD_AVX2)
namespace sd = scan_detail;
inline constexpr BlockForms kX86Forms = {
    "scans in AVX2 where avx2_usable(), else SSE2; ramp in SSE2",
    sd::has_signal<sd::Kind16, avx2_usable>,
    sd::has_signal<sd::Kind32, avx2_usable>,
    sd::scan_copy<sd::Kind16, avx2_usable>,
    sd::scan_copy<sd::Kind32, avx2_usable>,
    sd::lanes_signal<sd::Kind16, avx2_usable>,
    sd::lanes_signal<sd::Kind32, avx2_usable>,
    fade_out_16_sse2,
    fade_out_32_sse2,
};
#else
inline constexpr BlockForms kX86Forms = {"scans and ramp in SSE2", has_signal_16,   has_signal_32,   scan_copy_16,
                                         scan_copy_32,             lanes_signal_16, lanes_signal_32, fade_out_16_sse2,
                                         fade_out_32_sse2};
#endif

}  // namespace dcr

#endif  // __x86_64__
