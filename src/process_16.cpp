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

    // The input terms and outputs are data-parallel on every target.
    static constexpr bool kFused = false;
    static constexpr bool kSplit = true;
    static constexpr uint32_t kChunk = dcr::kFilterChunk;

    // Only the low 16 bits of each coefficient count.
    static U coef(int32_t c) { return static_cast<U>(int32_t{static_cast<int16_t>(c)}); }

    static U plain_sum(const DCR_State& st, Sample x, Sample x_prev, Sample y_prev) {
        return coef(st.coef_c) * static_cast<U>(int32_t{y_prev}) +
               coef(st.coef_b) * static_cast<U>(int32_t{x_prev}) +
               coef(st.coef_a) * static_cast<U>(int32_t{x});
    }

    // t = a * x + b * x_prev + 2^14 modulo 2^32. With SSE2, pmaddwd on the
    // pairs (x, x_prev) gives a * x + b * x_prev for four samples at once,
    // exact modulo 2^32.
    template <int Channels>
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
#if defined(DCR_SIMD_SSE2)
        const __m128i ab = _mm_set1_epi32(static_cast<int32_t>((b << 16) | (a & 0xFFFFu)));
        const __m128i r = _mm_set1_epi32(dcr::kQ15Round);
        // Pointers, not indices, so that the loop takes no address arithmetic.
        const uint32_t vectors = (m - i) / 8;
        U* tp = t + i;
        for (const unsigned char *p = in + 2 * i, *const stop = p + 16 * vectors; p != stop;
             p += 16, tp += 8) {
            const __m128i xc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i xp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2 * Channels));
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xc, xp), ab), r);
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xc, xp), ab), r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(tp), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(tp + 4), hi);
        }
        i += 8 * vectors;
#endif
        for (; i < m; ++i) t[i] = a * x(i) + b * x(i - Channels) + round;
        for (int k = 0; k < Channels; ++k) {
            x_prev[k] = dcr::load_sample<int16_t>(in + 2 * (m - Channels + static_cast<uint32_t>(k)));
        }
    }

    // Writes the outputs y, held as they are or (Sums) as the sums y << 15
    // with their low bits clear; true when one of them lies outside
    // -32768..32767, that is when y + 2^15 (mod 2^32) is 2^16 or more.
    template <bool Sums>
    static bool emit(const U* held, unsigned char* out, uint32_t m) {
        uint32_t i = 0;
        U over = 0;
#if defined(DCR_SIMD_SSE2)
        const __m128i bias = _mm_set1_epi32(0x8000);
        __m128i acc = _mm_setzero_si128();
        auto load_y = [](const U* h) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(h));
            return Sums ? _mm_srai_epi32(v, 15) : v;
        };
        const uint32_t vectors = m / 8;
        unsigned char* o = out;
        for (const U *h = held, *const stop = held + 8 * vectors; h != stop; h += 8, o += 16) {
            const __m128i y0 = load_y(h);
            const __m128i y1 = load_y(h + 4);
            acc = _mm_or_si128(acc, _mm_or_si128(_mm_add_epi32(y0, bias), _mm_add_epi32(y1, bias)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packs_epi32(y0, y1));
        }
        i = 8 * vectors;
        over = static_cast<U>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi32(acc, 16), _mm_setzero_si128())) ^ 0xFFFF);
#endif
        for (; i < m; ++i) {
            const U y = Sums ? static_cast<U>(static_cast<S>(held[i]) >> 15) : held[i];
            over |= (y + 0x8000u) >> 16;
            dcr::store_sample<int16_t>(out + 2 * i, static_cast<int16_t>(y));
        }
        return over != 0;
    }
};

using Format16 = dcr::FirstOrder<Width16>;

}  // namespace

extern "C" DCR_EXPORT uint32_t DCR_Process(void* handle, const int16_t* in, uint32_t* in_bytes,
                                           int16_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format16>(handle, in, in_bytes, out, out_bytes);
}
