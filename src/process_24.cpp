// DCR_Process_24: 32-bit PCM through the first-order Q15 filter
//   y[n] = sat32((a*x[n] + b*x[n-1] + c*y[n-1] + 2^14) >> 15)
// with 32 x 32-bit products and the sum in 64 bits. With the Q15 coefficients
// no product reaches 2^46, so the sum is exact; only the output saturates.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_state.h"
#include "fixed_point.h"
#include "silence_scan.h"

namespace {

struct Channel24 {
    int64_t acc;     // last unrounded sum
    int32_t x_prev;  // last input
    int32_t y_prev;  // last output, recomputed from acc at the start of a block
};

struct Format24 {
    using Sample = int32_t;

    static bool has_signal(const unsigned char* in, uint32_t samples) {
        return dcr::has_signal_32(in, samples);
    }

    // Filters `frames` whole frames; the channel state lives in locals for the block.
    template <int Channels>
    static void run(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
        const int32_t a = st.coef_a;
        const int32_t b = st.coef_b;
        const int32_t c = st.coef_c;
        Channel24 ch[Channels];
        for (int k = 0; k < Channels; ++k) {
            ch[k].acc = st.acc64[k];
            ch[k].x_prev = st.x1[k];
            ch[k].y_prev = dcr::sat32(dcr::pshr64_q15(ch[k].acc));
        }
        for (uint32_t n = 0; n < frames; ++n) {
            for (int k = 0; k < Channels; ++k) {
                const int32_t x = dcr::load_sample<int32_t>(in);
                const int64_t acc = dcr::mul32x32_64(c, ch[k].y_prev) +
                                    dcr::mul32x32_64(b, ch[k].x_prev) + dcr::mul32x32_64(a, x);
                const int32_t y = dcr::sat32(dcr::pshr64_q15(acc));
                dcr::store_sample<int32_t>(out, y);
                ch[k].acc = acc;
                ch[k].x_prev = x;
                ch[k].y_prev = y;
                in += 4;
                out += 4;
            }
        }
        if (frames == 0) return;
        for (int k = 0; k < Channels; ++k) {
            st.acc64[k] = ch[k].acc;
            st.x1[k] = ch[k].x_prev;
        }
    }

    static constexpr auto fade_out = dcr_fade_out_32;
};

}  // namespace

extern "C" DCR_EXPORT uint32_t DCR_Process_24(void* handle, const int32_t* in, uint32_t* in_bytes,
                                              int32_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format24>(handle, in, in_bytes, out, out_bytes);
}
