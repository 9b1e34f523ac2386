// DCR_Process_24: 32-bit PCM through the first-order Q15 filter
//   y[n] = sat32((a*x[n] + b*x[n-1] + c*y[n-1] + 2^14) >> 15)
// with 32 x 32-bit products and the sum in 64 bits. With the Q15 coefficients
// no product reaches 2^46, so the sum is exact; only the output saturates.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_state.h"
#include "first_order.h"
#include "fixed_point.h"
#include "simd.h"

namespace {

struct Width32 {
    using Sample = int32_t;
    using U = uint64_t;
    using S = int64_t;

    static S first_acc(const DCR_State& st, int k) { return st.acc64[k]; }
    static void keep_acc(DCR_State& st, int k, S acc) { st.acc64[k] = acc; }
    static Sample first_x(const DCR_State& st, int k) { return st.x1[k]; }
    static Sample sat(S v) { return dcr::sat32(v); }

    static U product(int32_t c, int32_t v) { return static_cast<U>(dcr::mul32x32_64(c, v)); }

    static U plain_sum(const DCR_State& st, Sample x, Sample x_prev, Sample y_prev) {
        return product(st.coef_c, y_prev) + product(st.coef_b, x_prev) + product(st.coef_a, x);
    }

    static constexpr bool kFused = true;
    // Where the registers hold 32 bits (armv7), the fused form is the
    // product chain (see FirstOrder::run_products): each sum takes three
    // widening multiply-accumulates (smlal) and no 64-bit addition on the
    // chain. arm-cost, mono / stereo, against the group loops: 14.7 / 16.1
    // instructions a sample against 42.2 / 33.5 (clang, ARM state), 16.7 /
    // 14.4 against 56.4 / 40.4 (gcc, Thumb-2); mono 8.8-10.2 cycles on the
    // Cortex-A57 model against 14.8-20.4, 9.6-13.2 on the A9 against 29-32.
    // Where they hold 64 bits, the group loops (FirstOrder::run_groups):
    // on aarch64 13.8 / 12.5 instructions a sample against 16.8 / 15.7 for
    // the product chain (gcc, under qemu); on x86-64 without AVX2.
    static constexpr bool kProductChain = sizeof(void*) == 4;
    // Terms a frame ahead would take registers the chains need.
    [[maybe_unused]] static constexpr bool kTermsAhead = false;
    using Product = int64_t;  // a product's factors, exact
    static Product factor(int32_t c) { return c; }
    // The feedback product last, so that only it waits for y; the sum is
    // held in place word by word (a 64-bit asm operand would cost gcc moves
    // through the stack).
    static U keep_order(U v) {
        uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
        DCR_KEEP(lo);
        DCR_KEEP(hi);
        return (U{hi} << 32) | lo;
    }
    // y = u >> 15 is two operations on two registers. It lies in the sample
    // range exactly when the high word of u is y >> 17 (bits 47..63 of u
    // copy bit 46), one compare; a sample outside it, rare in audio, takes
    // the clamp in a branch.
    static Sample output(U u) {
        const Sample y = static_cast<Sample>(static_cast<uint32_t>(u >> 15));
        if (DCR_LIKELY(static_cast<Sample>(u >> 32) == (y >> 17))) return y;
        return sat(static_cast<S>(u) >> 15);
    }

#if defined(DCR_SIMD_AVX2)
    // With AVX2 the input terms and the outputs go data-parallel, as in the
    // 16-bit filter, and the chains run alone: vpmuldq gives four exact
    // 32 x 32-bit products at once (scripts/bench, mono: 1.01-1.08 ns a
    // sample against 1.31-1.37 for the group loops). Without it the fused
    // form runs.
    static constexpr bool kSplit = true;
    static constexpr uint32_t kChunk = dcr::kFilterChunk / 2;
    template <int Channels, dcr::Vectors V>
    static bool split_usable() { return V == dcr::Vectors::kWide && dcr::avx2_usable(); }
    // Computed ahead, the 64-bit step terms make both layouts slower; for
    // stereo the masked chain issues the fewest operations.
    template <int Channels>
    static constexpr dcr::ChainForm kChainForm =
        Channels == 2 ? dcr::ChainForm::kMasked : dcr::ChainForm::kStepTerms;

    // t = a * x + b * x_prev + 2^14 modulo 2^64 (each product is exact).
    template <int Channels, dcr::Vectors>
    DCR_TARGET_AVX2 static void input_terms(const unsigned char* in, uint32_t m, Sample* x_prev,
                                            const DCR_State& st, U* t) {
        const int32_t a = st.coef_a;
        const int32_t b = st.coef_b;
        const U round = U{dcr::kQ15Round};
        auto x = [in](uint32_t i) { return dcr::load_sample<int32_t>(in + 4 * i); };
        uint32_t i = 0;
        for (; i < Channels; ++i) t[i] = product(a, x(i)) + product(b, x_prev[i]) + round;
        // vpmuldq multiplies the low 32 bits of each 64-bit lane as signed.
        const __m256i va = _mm256_set1_epi64x(a);
        const __m256i vb = _mm256_set1_epi64x(b);
        const __m256i r = _mm256_set1_epi64x(dcr::kQ15Round);
        // Pointers, not indices, so that the loop takes no address arithmetic.
        const uint32_t count = (m - i) / 4;
        U* tp = t + i;
        for (const unsigned char *p = in + 4 * i, *const stop = p + 16 * count; p != stop;
             p += 16, tp += 4) {
            const __m128i xc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i xp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4 * Channels));
            const __m256i ax = _mm256_mul_epi32(_mm256_cvtepu32_epi64(xc), va);
            const __m256i bx = _mm256_mul_epi32(_mm256_cvtepu32_epi64(xp), vb);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tp), _mm256_add_epi64(_mm256_add_epi64(ax, bx), r));
        }
        i += 4 * count;
        for (; i < m; ++i) t[i] = product(a, x(i)) + product(b, x(i - Channels)) + round;
        for (int k = 0; k < Channels; ++k) {
            x_prev[k] = x(m - Channels + static_cast<uint32_t>(k));
        }
    }

    // Writes the outputs y (their low 32 bits), held as they are or (Sums) as
    // the sums y << 15 with their low bits clear; true when one of them lies
    // outside the 32-bit range, that is when y + 2^31 (mod 2^64) is 2^32 or
    // more, or y * 2^15 + 2^46 is 2^47 or more.
    template <bool Sums, dcr::Vectors>
    DCR_TARGET_AVX2 static bool emit(const U* held, unsigned char* out, uint32_t m) {
        constexpr int kLow = Sums ? 15 : 0;  // where y's bits start
        uint32_t i = 0;
        const __m256i bias = _mm256_set1_epi64x(int64_t{1} << (31 + kLow));
        __m256i acc = _mm256_setzero_si256();
        const uint32_t count = m / 8;
        unsigned char* o = out;
        for (const U *h = held, *const stop = held + 8 * count; h != stop; h += 8, o += 32) {
            const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
            const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4));
            acc = _mm256_or_si256(acc, _mm256_or_si256(_mm256_add_epi64(h0, bias), _mm256_add_epi64(h1, bias)));
            // y's 32 bits at the bottom of each lane, then the low halves per
            // 128-bit lane (0 2 of h0, 0 2 of h1 | 4 6 of h0, 4 6 of h1), then
            // the middle 64-bit lanes swapped into order.
            const __m256i y0 = _mm256_srli_epi64(h0, kLow);
            const __m256i y1 = _mm256_srli_epi64(h1, kLow);
            const __m256 low = _mm256_shuffle_ps(_mm256_castsi256_ps(y0), _mm256_castsi256_ps(y1), 0x88);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                                _mm256_permute4x64_epi64(_mm256_castps_si256(low), 0xD8));
        }
        i = 8 * count;
        const __m256i out_of_range = _mm256_set1_epi64x(-(int64_t{1} << (32 + kLow)));
        U over = _mm256_testz_si256(acc, out_of_range) ? 0 : 1;
        for (; i < m; ++i) {
            const U y = static_cast<U>(static_cast<S>(held[i]) >> kLow);
            over |= (y + (U{1} << 31)) >> 32;
            dcr::store_sample<int32_t>(out + 4 * i, static_cast<int32_t>(y));
        }
        return over != 0;
    }
#else
    static constexpr bool kSplit = false;
#endif

    // The input term a * x + b * x_prev (the caller adds the rounding
    // constant). With b = -a it is a * (x - x_prev), one multiply
    // (|x - x_prev| < 2^32 and |a| <= 2^31, so the product is exact in 64 bits).
    struct Terms {
        int64_t a, b;
        explicit Terms(const DCR_State& st) : a(st.coef_a), b(st.coef_b) {}
        template <dcr::Coefs C>
        U at(int64_t x, int64_t x_prev) const {
            if constexpr (C == dcr::Coefs::kOpposite) {
                return static_cast<U>(a * (x - x_prev));
            } else {
                return product(static_cast<int32_t>(a), static_cast<int32_t>(x)) +
                       product(static_cast<int32_t>(b), static_cast<int32_t>(x_prev));
            }
        }
    };
};

using Format24 = dcr::FirstOrder<Width32>;

}  // namespace

namespace dcr {

void filter_24_base(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    filter_frames<Format24, Vectors::kBase>(st, in, out, frames);
}

}  // namespace dcr

extern "C" DCR_EXPORT uint32_t DCR_Process_24(void* handle, const int32_t* in, uint32_t* in_bytes,
                                              int32_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format24>(handle, in, in_bytes, out, out_bytes);
}
