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

    // Filters `frames` whole frames; the channel state lives in locals for the block.
    template <int Channels>
    static void run(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
        if (frames == 0) return;
        const int64_t a1 = dcr::coef_q32(st.coef_a1);
        const int64_t a2 = dcr::coef_q32(st.coef_a2);
        const int64_t g = st.coef_g;
        ChannelHp ch[Channels];
        int32_t last[Channels];
        for (int k = 0; k < Channels; ++k) {
            ch[k] = {st.x1[k] >> 3, st.x2[k] >> 3, st.acc64[k], st.acc64_prev[k]};
        }
        // The record keeps the unshifted inputs: the last frame's are read
        // before it is written (in place, the output overwrites them).
        const unsigned char* last_frame = in + (frames - 1) * Channels * 4;
        for (int k = 0; k < Channels; ++k) last[k] = dcr::load_sample<int32_t>(last_frame + 4 * k);
        int32_t before_last[Channels];
        for (int k = 0; k < Channels; ++k) {
            before_last[k] = frames >= 2 ? dcr::load_sample<int32_t>(last_frame - 4 * Channels + 4 * k)
                                         : st.x1[k];
        }
        for (uint32_t n = 0; n < frames; ++n) {
            for (int k = 0; k < Channels; ++k) {
                step(ch[k], dcr::load_sample<int32_t>(in), a1, a2, g, out);
                in += 4;
                out += 4;
            }
        }
        for (int k = 0; k < Channels; ++k) {
            st.x1[k] = last[k];
            st.x2[k] = before_last[k];
            st.acc64[k] = ch[k].s1;
            st.acc64_prev[k] = ch[k].s2;
        }
    }

    static constexpr auto fade_out = dcr_fade_out_32;
};

}  // namespace

extern "C" DCR_EXPORT uint32_t DCR_Process_24_High_Precision(void* handle, const int32_t* in,
                                                             uint32_t* in_bytes, int32_t* out,
                                                             uint32_t* out_bytes) {
    return dcr::process_block<FormatHp>(handle, in, in_bytes, out, out_bytes);
}
