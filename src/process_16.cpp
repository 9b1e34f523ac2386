// DCR_Process: 16-bit PCM through the first-order Q15 filter
//   y[n] = sat16((a*x[n] + b*x[n-1] + c*y[n-1] + 2^14) >> 15)
// with 16 x 16-bit products summed in 32 bits. The sum wraps on overflow (it
// is neither saturated nor widened). From the rest state it never does: the
// clamped output keeps the previous output's sign opposite to a full-scale
// input step, and the largest sum stays near 2.01e9 < 2^31. Only a record
// whose histories the filter did not produce can make it wrap, and the wrap
// is implemented exactly. The histories keep the unrounded sum and the last
// input.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_state.h"
#include "first_order.h"
#include "fixed_point.h"
#include "simd.h"

// The 16-bit filter's form (see Width16): the product chain on ARM, the
// split form elsewhere.
#if defined(__arm__) || defined(__aarch64__)
#define DCR_PRODUCT_CHAIN_16 1
#if defined(__arm__)
#include <arm_acle.h>
#endif
#endif

namespace {

struct Width16 {
    using Sample = int16_t;
    using U = uint32_t;
    using S = int32_t;

    static S first_acc(const DCR_State& st, int k) { return st.acc32[k]; }
    static void keep_acc(DCR_State& st, int k, S acc) { st.acc32[k] = acc; }
    static Sample first_x(const DCR_State& st, int k) {
        return static_cast<int16_t>(st.x1[k]);  // only the low 16 bits count
    }
    static Sample sat(S v) { return dcr::sat16(v); }

    // The forms, from arm-cost (instructions and llvm-mca cycles a sample,
    // 480-frame blocks of full-scale noise) and scripts/bench:
    // - ARM: the product chain (FirstOrder::run_products), with and without
    //   NEON. On armv7 each sum takes three multiply-accumulates (smlabb)
    //   and the clamp one ssat: 9.3-10.6 instructions a sample against
    //   16.7-20.1 for the split form with NEON and 27-36 without; 4.1-5.7
    //   cycles against 5.8-7.9 (NEON) and 11.2-13.2 on the Cortex-A57
    //   model, 5.3-10.1 against 9.6-11.9 and 14.5-19.0 on the A9 (gcc and
    //   clang, mono and stereo). On aarch64,
    //   mono / stereo: 14.3 / 11.7 instructions against 16.4 / 15.6, and
    //   16.4 / 14.0, 14.5 / 11.8, 6.1 / 4.1 cycles on the A53 / A55 / A57
    //   models against 18.7 / 24.4, 16.2 / 19.3, 6.8 / 6.5: the split
    //   form's separate passes are more work, which an in-order core cannot
    //   overlap. A clamped sample costs no more than another, where the
    //   split form runs a chunk again.
    // - x86-64: the split form: 0.75-0.82 ns a sample mono in scripts/bench,
    //   0.55-0.66x the plain scalar loop of the same run (gcc and clang).
#if defined(DCR_PRODUCT_CHAIN_16)
    static constexpr bool kFused = true;
    static constexpr bool kSplit = false;
    static constexpr bool kProductChain = true;
    // On aarch64 the input terms go a frame ahead, for the in-order cores.
#if defined(__aarch64__)
    static constexpr bool kTermsAhead = true;
#else
    static constexpr bool kTermsAhead = false;
#endif
    using Product = int32_t;  // 16 x 16-bit products, exact
    // On aarch64 each factor is opaque to the compiler, which would otherwise
    // turn the product by the standard c into shifts and additions on the
    // chain (16.3 instructions a sample against 14.3).
    static Product factor(int32_t c) {
        Product f = static_cast<int16_t>(c);
#if defined(__aarch64__)
        DCR_KEEP(f);
#endif
        return f;
    }
    static U keep_order(U v) {
        DCR_KEEP(v);
        return v;
    }
    // y = sat16(u >> 15): one instruction (ssat) on 32-bit ARM; on aarch64
    // the low 16 bits of u >> 15 (one bit-field extract), tested against the
    // whole shift off the chain, with the clamp in a rarely taken branch.
    static Sample output(U u) {
#if defined(__arm__)
        return static_cast<Sample>(__ssat(static_cast<S>(u) >> 15, 16));
#else
        const Sample y = static_cast<Sample>(u >> 15);
        if (DCR_LIKELY(static_cast<S>(u) >> 15 == y)) return y;
        return sat(static_cast<S>(u) >> 15);
#endif
    }
#else
    static constexpr bool kFused = false;
    static constexpr bool kSplit = true;
    static constexpr uint32_t kChunk = dcr::kFilterChunk;
    // Ahead, the step terms make stereo faster and mono slower.
    template <int Channels>
    static constexpr dcr::ChainForm kChainForm =
        Channels == 2 ? dcr::ChainForm::kStepTermsAhead : dcr::ChainForm::kStepTerms;
#endif

    // Only the low 16 bits of each coefficient count.
    static U coef(int32_t c) { return static_cast<U>(int32_t{static_cast<int16_t>(c)}); }

    static U plain_sum(const DCR_State& st, Sample x, Sample x_prev, Sample y_prev) {
        return coef(st.coef_c) * static_cast<U>(int32_t{y_prev}) +
               coef(st.coef_b) * static_cast<U>(int32_t{x_prev}) +
               coef(st.coef_a) * static_cast<U>(int32_t{x});
    }

#if !defined(DCR_PRODUCT_CHAIN_16)
#if defined(DCR_SIMD_SSE2)
    // Eight input terms at a time: pmaddwd on the pairs (x, x_prev) gives
    // a * x + b * x_prev, exact modulo 2^32.
    struct TermVectors {
        __m128i ab, r;
        TermVectors(U a, U b)
            : ab(_mm_set1_epi32(static_cast<int32_t>((b << 16) | (a & 0xFFFFu)))),
              r(_mm_set1_epi32(dcr::kQ15Round)) {}
        void eight(const unsigned char* x, const unsigned char* x_prev, U* t) const {
            const __m128i xc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
            const __m128i xp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x_prev));
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xc, xp), ab), r);
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xc, xp), ab), r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4), hi);
        }
    };

    // Eight outputs at a time, narrowed to 16 bits; collects the test of
    // each y + 2^15 for bits from 16 up.
    struct OutputVectors {
        __m128i acc = _mm_setzero_si128();
        void eight(const U* y, unsigned char* out) {
            const __m128i bias = _mm_set1_epi32(0x8000);
            const __m128i y0 = _mm_load_si128(reinterpret_cast<const __m128i*>(y));
            const __m128i y1 = _mm_load_si128(reinterpret_cast<const __m128i*>(y + 4));
            acc = _mm_or_si128(acc, _mm_or_si128(_mm_add_epi32(y0, bias), _mm_add_epi32(y1, bias)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(y0, y1));
        }
        bool any_over() const {
            return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi32(acc, 16), _mm_setzero_si128())) != 0xFFFF;
        }
    };
#endif

#if defined(DCR_SIMD_AVX2)
    // Sixteen input terms at a time, as TermVectors does eight: the 64-bit
    // quarters of x are put in the order 0 2 1 3 first, so that the
    // unpacking (within each 128-bit lane) gives the pairs of samples 0-7
    // and 8-15. Returns where the base loops go on from.
    template <int Channels>
    DCR_TARGET_AVX2 static uint32_t wide_terms(const unsigned char* in, uint32_t i, uint32_t m,
                                               U a, U b, U* t) {
        const __m256i ab = _mm256_set1_epi32(static_cast<int32_t>((b << 16) | (a & 0xFFFFu)));
        const __m256i r = _mm256_set1_epi32(dcr::kQ15Round);
        const uint32_t count = (m - i) / 16;
        U* tp = t + i;
        for (const unsigned char *p = in + 2 * i, *const stop = p + 32 * count; p != stop;
             p += 32, tp += 16) {
            const __m256i xc = _mm256_permute4x64_epi64(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 0xD8);
            const __m256i xp = _mm256_permute4x64_epi64(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2 * Channels)), 0xD8);
            const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(xc, xp), ab), r);
            const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(xc, xp), ab), r);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tp), lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tp + 8), hi);
        }
        return i + 16 * count;
    }

    // Sixteen outputs at a time, as OutputVectors does eight: the packing
    // (within each 128-bit lane) gives the samples in the order 0-3 8-11
    // 4-7 12-15, which the permute of 64-bit quarters puts right. Returns
    // true when an output lies outside the range; `i` receives where the
    // base loops go on from.
    DCR_TARGET_AVX2 static bool wide_outputs(const U* y, unsigned char* out, uint32_t m, uint32_t& i) {
        const __m256i bias = _mm256_set1_epi32(0x8000);
        __m256i acc = _mm256_setzero_si256();
        const uint32_t count = m / 16;
        unsigned char* o = out;
        for (const U *h = y, *const stop = y + 16 * count; h != stop; h += 16, o += 32) {
            const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
            const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 8));
            acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_add_epi32(y0, bias), _mm256_add_epi32(y1, bias)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                                _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8));
        }
        i = 16 * count;
        return !_mm256_testz_si256(acc, _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u)));
    }
#endif

    // t = a * x + b * x_prev + 2^14 modulo 2^32.
    template <int Channels, dcr::Vectors V>
    static void input_terms(const unsigned char* in, uint32_t m, Sample* x_prev,
                            const DCR_State& st, U* t) {
        const U a = coef(st.coef_a);
        const U b = coef(st.coef_b);
        const U round = U{dcr::kQ15Round};
        auto x = [in](uint32_t i) {
            return static_cast<U>(int32_t{dcr::load_sample<int16_t>(in + 2 * i)});
        };
        uint32_t i = 0;
        for (; i < Channels; ++i) t[i] = a * x(i) + b * static_cast<U>(int32_t{x_prev[i]}) + round;
#if defined(DCR_SIMD_AVX2)
        if constexpr (V == dcr::Vectors::kWide) {
            if (dcr::avx2_usable()) i = wide_terms<Channels>(in, i, m, a, b, t);
        }
#endif
#if defined(DCR_SIMD_SSE2)
        // Pointers, not indices, so that the loop takes no address arithmetic.
        const TermVectors vectors(a, b);
        const uint32_t count = (m - i) / 8;
        U* tp = t + i;
        for (const unsigned char *p = in + 2 * i, *const stop = p + 16 * count; p != stop;
             p += 16, tp += 8) {
            vectors.eight(p, p - 2 * Channels, tp);
        }
        i += 8 * count;
#endif
        for (; i < m; ++i) t[i] = a * x(i) + b * x(i - Channels) + round;
        for (int k = 0; k < Channels; ++k) {
            x_prev[k] = dcr::load_sample<int16_t>(in + 2 * (m - Channels + static_cast<uint32_t>(k)));
        }
    }

    // Writes the outputs y; true when one of them lies outside
    // -32768..32767, that is when y + 2^15 (mod 2^32) is 2^16 or more.
    template <bool Sums, dcr::Vectors V>
    static bool emit(const U* y, unsigned char* out, uint32_t m) {
        static_assert(!Sums, "the 16-bit chains hold their outputs");
        uint32_t i = 0;
        bool over = false;
#if defined(DCR_SIMD_AVX2)
        if constexpr (V == dcr::Vectors::kWide) {
            if (dcr::avx2_usable()) over = wide_outputs(y, out, m, i);
        }
#endif
#if defined(DCR_SIMD_SSE2)
        OutputVectors vectors;
        const uint32_t count = (m - i) / 8;
        unsigned char* o = out + 2 * i;
        for (const U *h = y + i, *const stop = h + 8 * count; h != stop; h += 8, o += 16) {
            vectors.eight(h, o);
        }
        i += 8 * count;
        over = over || vectors.any_over();
#endif
        U tail = 0;
        for (; i < m; ++i) {
            tail |= (y[i] + 0x8000u) >> 16;
            dcr::store_sample<int16_t>(out + 2 * i, static_cast<int16_t>(y[i]));
        }
        return over || tail != 0;
    }

    // The step terms of the chains, four (eight with AVX2) at a time: the
    // lanes of odd frames are all ones in `odd`, whose pattern repeats
    // every two frames. Only stereo takes them, and only on x86-64 (on
    // aarch64 stereo runs the product chain).
    template <int Channels, dcr::Vectors V>
    static void step_terms(const U* t, uint32_t m, U* e) {
        uint32_t i = 0;
#if defined(DCR_SIMD_AVX2)
        if constexpr (V == dcr::Vectors::kWide) {
            if (dcr::avx2_usable()) i = wide_step_terms<Channels>(t, m, e);
        }
#endif
#if defined(DCR_SIMD_SSE2)
        const __m128i odd = Channels == 1 ? _mm_setr_epi32(0, -1, 0, -1) : _mm_setr_epi32(0, 0, -1, -1);
        const __m128i base = _mm_sub_epi32(_mm_set1_epi32(0x7FFF), odd);
        for (; i + 4 <= m; i += 4) {
            const __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + Channels)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(e + i), _mm_add_epi32(_mm_xor_si128(d, odd), base));
        }
#endif
        for (; i < m; ++i) e[i] = dcr::step_term<Channels>(t, i);
    }

#if defined(DCR_SIMD_AVX2)
    template <int Channels>
    DCR_TARGET_AVX2 static uint32_t wide_step_terms(const U* t, uint32_t m, U* e) {
        const __m256i odd = Channels == 1 ? _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1)
                                          : _mm256_setr_epi32(0, 0, -1, -1, 0, 0, -1, -1);
        const __m256i base = _mm256_sub_epi32(_mm256_set1_epi32(0x7FFF), odd);
        uint32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m256i d = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + Channels)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + i), _mm256_add_epi32(_mm256_xor_si256(d, odd), base));
        }
        return i;
    }
#endif
#endif  // !DCR_PRODUCT_CHAIN_16
};

using Format16 = dcr::FirstOrder<Width16>;

}  // namespace

namespace dcr {

void filter_16_base(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    filter_frames<Format16, Vectors::kBase>(st, in, out, frames);
}

}  // namespace dcr

extern "C" DCR_EXPORT uint32_t DCR_Process(void* handle, const int16_t* in, uint32_t* in_bytes,
                                           int16_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format16>(handle, in, in_bytes, out, out_bytes);
}
