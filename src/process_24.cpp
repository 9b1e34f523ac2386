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

extern "C" DCR_EXPORT uint32_t DCR_Process_24(void* handle, const int32_t* in, uint32_t* in_bytes,
                                              int32_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format24>(handle, in, in_bytes, out, out_bytes);
}
