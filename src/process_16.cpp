// DCR_Process: 16-bit PCM through the first-order Q15 filter
//   y[n] = sat16((a*x[n] + b*x[n-1] + c*y[n-1] + 2^14) >> 15)
// with 16 x 16-bit products summed in 32 bits. The sum wraps on overflow (it
// is neither saturated nor widened), which full-scale alternating input can
// reach; the histories keep the unrounded sum and the last input.
#include "dcr_libc.h"
#include "block_contract.h"
#include "dcr.h"
#include "dcr_state.h"
#include "fixed_point.h"
#include "silence_scan.h"

namespace {

struct Channel16 {
    int32_t acc;     // last unrounded sum
    int16_t x_prev;  // last input
    int16_t y_prev;  // last output, recomputed from acc at the start of a block
};

struct Format16 {
    using Sample = int16_t;

    static bool has_signal(const unsigned char* in, uint32_t samples) {
        return dcr::has_signal_16(in, samples);
    }

    // Filters `frames` whole frames; the channel state lives in locals for the block.
    template <int Channels>
    static void run(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
        const int16_t a = static_cast<int16_t>(st.coef_a);
        const int16_t b = static_cast<int16_t>(st.coef_b);
        const int16_t c = static_cast<int16_t>(st.coef_c);
        Channel16 ch[Channels];
        for (int k = 0; k < Channels; ++k) {
            ch[k].acc = st.acc32[k];
            ch[k].x_prev = static_cast<int16_t>(st.x1[k]);  // only the low 16 bits count
            ch[k].y_prev = dcr::sat16(dcr::pshr32_q15_wrap(ch[k].acc));
        }
        for (uint32_t n = 0; n < frames; ++n) {
            for (int k = 0; k < Channels; ++k) {
                const int16_t x = dcr::load_sample<int16_t>(in);
                int32_t acc = dcr::add32_wrap(dcr::mul16x16_32(c, ch[k].y_prev),
                                              dcr::mul16x16_32(b, ch[k].x_prev));
                acc = dcr::add32_wrap(acc, dcr::mul16x16_32(a, x));
                const int16_t y = dcr::sat16(dcr::pshr32_q15_wrap(acc));
                dcr::store_sample<int16_t>(out, y);
                ch[k].acc = acc;
                ch[k].x_prev = x;
                ch[k].y_prev = y;
                in += 2;
                out += 2;
            }
        }
        if (frames == 0) return;
        for (int k = 0; k < Channels; ++k) {
            st.acc32[k] = ch[k].acc;
            st.x1[k] = ch[k].x_prev;  // sign-extended
        }
    }

    static constexpr auto fade_out = dcr_fade_out_16;
};

}  // namespace

extern "C" DCR_EXPORT uint32_t DCR_Process(void* handle, const int16_t* in, uint32_t* in_bytes,
                                           int16_t* out, uint32_t* out_bytes) {
    return dcr::process_block<Format16>(handle, in, in_bytes, out, out_bytes);
}
