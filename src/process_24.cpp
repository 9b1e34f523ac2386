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

    // The standard coefficients have b = -a: then a * x + b * x_prev is
    // a * (x - x_prev), one multiply (|x - x_prev| < 2^32 and |a| <= 2^31,
    // so the product is exact in 64 bits).
    static bool opposite_coefs(const DCR_State& st) {
        return int64_t{st.coef_b} == -int64_t{st.coef_a};
    }

    // One chunk of m samples of the fast recurrence without the clamp: the
    // input terms t = a * x + b * x_prev + 2^14 (kept in t), the chains, the
    // outputs (bits 15..46 of u). Returns the OR of u + 2^46 over the chunk
    // with its low 47 bits cleared: non-zero when some u >> 15 lies outside
    // the 32-bit range, that is when that sample needs the clamp.
    template <int Channels, bool Opposite>
    static U fused_chunk(const DCR_State& st, const unsigned char* in, unsigned char* out,
                         uint32_t m, Sample* x_prev, U* u, U* t) {
        const int64_t a = st.coef_a;
        const int32_t b = st.coef_b;
        const U round = U{dcr::kQ15Round};
        const U bias = U{1} << 46;
        U over = 0;
        int64_t xp[Channels];
        for (int k = 0; k < Channels; ++k) xp[k] = x_prev[k];
        auto sample = [&](uint32_t i, int k) {
            const int64_t x = dcr::load_sample<int32_t>(in + 4 * i);
            const U ti = Opposite ? static_cast<U>(a * (x - xp[k])) + round
                                  : product(static_cast<int32_t>(a), static_cast<int32_t>(x)) +
                                        product(b, static_cast<int32_t>(xp[k])) + round;
            xp[k] = x;
            t[i] = ti;
            u[k] = dcr::FirstOrder<Width32>::chain(u[k], ti);
            over |= u[k] + bias;
            dcr::store_sample<int32_t>(out + 4 * i, static_cast<int32_t>(u[k] >> 15));
        };
        uint32_t i = 0;
        if constexpr (Channels == 1) {
            for (; i + 2 <= m; i += 2) {  // two samples per turn: fewer loop operations
                sample(i, 0);
                sample(i + 1, 0);
            }
        }
        for (; i < m; i += Channels) {
            for (int k = 0; k < Channels; ++k) sample(i + static_cast<uint32_t>(k), k);
        }
        for (int k = 0; k < Channels; ++k) x_prev[k] = static_cast<int32_t>(xp[k]);
        return over & ~((U{1} << 47) - 1);
    }
};

using Format24 = dcr::FirstOrder<Width32>;

}  // namespace

extern "C" DCR_EXPORT uint32_t DCR_Process_24(void* handle, const int32_t* in, uint32_t* in_bytes,
                                              int32_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format24>(handle, in, in_bytes, out, out_bytes);
}
