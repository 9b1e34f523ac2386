// SPDX-License-Identifier: MIT
// The filter loops of x86-64. The first-order filters take the step chain of
// recurrence.h with its step terms computed ahead, a chunk at a time
// (chain_ahead below): in SSE2 for 16-bit samples, in AVX2 for 32-bit ones
// (without AVX2, recurrence.h's step chain). The high-precision filter takes
// its split form in AVX2 (hp_split below), or recurrence.h's 64-bit steps.
// dispatch.cpp says which runs where, with the figures.
#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "fixed_point.h"
#include "recurrence.h"
#include "simd.h"

#if defined(__x86_64__)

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
template <class Sample, int Channels, TermsPass<Sample, Channels> Pass>
void chain_ahead(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    using U = typename SumOf<Sample>::U;
    using S = typename SumOf<Sample>::S;
    constexpr int kBits = static_cast<int>(8 * sizeof(Sample));
    constexpr size_t kBytes = sizeof(Sample);
    constexpr size_t kFrame = kBytes * Channels;
    constexpr U kC = 32764, kRound = U{1} << 14, kOdd = kOddTerm;
    constexpr U kBias = U{1} << (kBits - 1);  // y + bias < 2^bits exactly in the sample range
    if (frames == 0) return;
    auto shift15 = [](U v) { return static_cast<U>(static_cast<S>(v) >> 15); };
    auto saturate = [](U u) {  // sat(u >> 15) as U
        const S y = static_cast<S>(u) >> 15;
        const S lo = -static_cast<S>(kBias), hi = static_cast<S>(kBias) - 1;
        return static_cast<U>(y < lo ? lo : (y > hi ? hi : y));
    };

    U y[Channels], v[Channels], t_last[Channels];
    Sample x_before[Channels];
    for (int k = 0; k < Channels; ++k) {
        const U acc = static_cast<U>(sizeof(Sample) == 2 ? S{st.acc32[k]} : static_cast<S>(st.acc64[k]));
        y[k] = saturate(acc + kRound);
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
                y[k] = saturate(tj + kRound + kC * y_prev);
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
        store_sample<Sample>(last + k * kBytes, static_cast<Sample>(saturate(u)));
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
void filter_hp_x86_steps_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<1>(st, in, out, frames);
}
void filter_hp_x86_steps_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<2>(st, in, out, frames);
}

}  // namespace dcr

#endif  // __x86_64__
