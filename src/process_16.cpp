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
#include "simd.h"

namespace {

struct Channel16 {
    int32_t acc;     // last unrounded sum
    int16_t x_prev;  // last input
    int16_t y_prev;  // last output, recomputed from acc at the start of a block
};

// Fast recurrence for c = 32764 = 2^15 - 4. The chain carries the rounded
// sum u = acc + 2^14 instead of y: while y = u >> 15 needs no clamp,
// c * y = (u with its low 15 bits cleared) - 4 * (u >> 15), so the next sum is
// two logic operations and two additions away, with no multiply on the chain.
// A clamped y (rare) replaces u by y << 15, which gives the same c * y.
// The input terms t = a * x + b * x_prev + 2^14 come off the chain, and the
// chain is (u & ~0x7FFF) + t alongside 4 * (u >> 15), then one subtraction.

// The rounded sum leaves the 16-bit range when u >> 15 lies outside
// -32768..32767, that is when u + 2^30 (mod 2^32) is 2^31 or more.
inline bool needs_clamp_16(uint32_t u) { return ((u + 0x40000000u) >> 31) != 0; }

struct Chain16 {
    uint32_t u;   // bits 15..31 hold y_prev
    uint32_t bx;  // b * x_prev, mod 2^32
    int16_t x;    // x_prev
};

struct Format16 {
    using Sample = int16_t;

    static bool has_signal(const unsigned char* in, uint32_t samples) {
        return dcr::has_signal_16(in, samples);
    }

    static bool scan_copy(const unsigned char* in, unsigned char* out, uint32_t samples,
                          size_t copy_limit, size_t& copied) {
        return dcr::scan_copy_16(in, out, samples, copy_limit, copied);
    }

    // Filters `frames` whole frames; the channel state lives in locals for the block.
    template <int Channels>
    static void run(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
        if (frames == 0) return;
        if (st.coef_c == dcr::kCoefC) {
            run_fast<Channels>(st, in, out, frames);
        } else {
            run_plain<Channels>(st, in, out, frames);
        }
    }

    // One sample of the fast recurrence; returns the rounded sum before any clamp.
    static uint32_t step_fast(Chain16& ch, int16_t x, uint32_t a, uint32_t b, unsigned char* out) {
        uint32_t t = a * static_cast<uint32_t>(int32_t{x}) + ch.bx + uint32_t{dcr::kQ15Round};
        ch.bx = b * static_cast<uint32_t>(int32_t{x});
        ch.x = x;
        DCR_KEEP(t);
        uint32_t v = (ch.u & 0xFFFF8000u) + t;  // off the y4 path, in parallel with it
        DCR_KEEP(v);
        const uint32_t u = v - (static_cast<uint32_t>(static_cast<int32_t>(ch.u) >> 13) & ~3u);
        ch.u = u;
        int32_t y = static_cast<int32_t>(u) >> 15;
        if (DCR_UNLIKELY(needs_clamp_16(u))) {
            y = dcr::sat16(y);
            ch.u = static_cast<uint32_t>(y) << 15;
        }
        dcr::store_sample<int16_t>(out, static_cast<int16_t>(y));
        return u;
    }

    template <int Channels>
    static void run_fast(DCR_State& st, const unsigned char* in, unsigned char* out,
                         uint32_t frames) {
        const uint32_t a = static_cast<uint32_t>(int32_t{static_cast<int16_t>(st.coef_a)});
        const uint32_t b = static_cast<uint32_t>(int32_t{static_cast<int16_t>(st.coef_b)});
        Chain16 ch[Channels];
        for (int k = 0; k < Channels; ++k) {
            const int16_t y = dcr::sat16(dcr::pshr32_q15_wrap(st.acc32[k]));
            ch[k].x = static_cast<int16_t>(st.x1[k]);  // only the low 16 bits count
            ch[k].u = static_cast<uint32_t>(int32_t{y}) << 15;
            ch[k].bx = b * static_cast<uint32_t>(int32_t{ch[k].x});
        }
        // All frames but the last; the last one also yields the sums to keep.
        for (uint32_t n = 1; n < frames; ++n) {
            for (int k = 0; k < Channels; ++k) {
                step_fast(ch[k], dcr::load_sample<int16_t>(in), a, b, out);
                in += 2;
                out += 2;
            }
        }
        for (int k = 0; k < Channels; ++k) {
            const uint32_t u = step_fast(ch[k], dcr::load_sample<int16_t>(in), a, b, out);
            in += 2;
            out += 2;
            st.acc32[k] = static_cast<int32_t>(u - uint32_t{dcr::kQ15Round});
            st.x1[k] = ch[k].x;  // sign-extended
        }
    }

    // Any coefficients: the recurrence as written.
    template <int Channels>
    static void run_plain(DCR_State& st, const unsigned char* in, unsigned char* out,
                          uint32_t frames) {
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
