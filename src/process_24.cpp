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
#include "simd.h"

namespace {

struct Channel24 {
    int64_t acc;     // last unrounded sum
    int32_t x_prev;  // last input
    int32_t y_prev;  // last output, recomputed from acc at the start of a block
};

// Fast recurrence for c = 32764 = 2^15 - 4, as in the 16-bit filter but in
// 64 bits: the chain carries u = acc + 2^14, and while y = u >> 15 needs no
// clamp, c * y = (u with its low 15 bits cleared) - 4 * (u >> 15). A clamped y
// (rare) replaces u by y << 15. The input terms come off the chain.

// u >> 15 lies outside the 32-bit range when u + 2^46 (mod 2^64) is 2^47 or more.
inline bool needs_clamp_32(uint64_t u) { return ((u + (uint64_t{1} << 46)) >> 47) != 0; }

struct Chain24 {
    uint64_t u;   // u >> 15 is y_prev
    uint64_t bx;  // b * x_prev
    int32_t x;    // x_prev
};

inline uint64_t wide_product(int32_t a, int32_t b) {
    return static_cast<uint64_t>(dcr::mul32x32_64(a, b));
}

struct Format24 {
    using Sample = int32_t;

    static bool has_signal(const unsigned char* in, uint32_t samples) {
        return dcr::has_signal_32(in, samples);
    }

    static bool scan_copy(const unsigned char* in, unsigned char* out, uint32_t samples,
                          size_t copy_limit, size_t& copied) {
        return dcr::scan_copy_32(in, out, samples, copy_limit, copied);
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
    static uint64_t step_fast(Chain24& ch, int32_t x, int32_t a, int32_t b, unsigned char* out) {
        uint64_t t = wide_product(a, x) + ch.bx + uint64_t{dcr::kQ15Round};
        ch.bx = wide_product(b, x);
        ch.x = x;
        DCR_KEEP(t);
        uint64_t v = (ch.u & ~uint64_t{0x7FFF}) + t;  // off the y4 path, in parallel with it
        DCR_KEEP(v);
        const uint64_t u =
            v - (static_cast<uint64_t>(static_cast<int64_t>(ch.u) >> 13) & ~uint64_t{3});
        ch.u = u;
        int64_t y = static_cast<int64_t>(u) >> 15;
        if (DCR_UNLIKELY(needs_clamp_32(u))) {
            y = dcr::sat32(y);
            ch.u = static_cast<uint64_t>(y) << 15;
        }
        dcr::store_sample<int32_t>(out, static_cast<int32_t>(y));
        return u;
    }

    template <int Channels>
    static void run_fast(DCR_State& st, const unsigned char* in, unsigned char* out,
                         uint32_t frames) {
        const int32_t a = st.coef_a;
        const int32_t b = st.coef_b;
        Chain24 ch[Channels];
        for (int k = 0; k < Channels; ++k) {
            const int32_t y = dcr::sat32(dcr::pshr64_q15(st.acc64[k]));
            ch[k].x = st.x1[k];
            ch[k].u = static_cast<uint64_t>(int64_t{y}) << 15;
            ch[k].bx = wide_product(b, ch[k].x);
        }
        // All frames but the last; the last one also yields the sums to keep.
        for (uint32_t n = 1; n < frames; ++n) {
            for (int k = 0; k < Channels; ++k) {
                step_fast(ch[k], dcr::load_sample<int32_t>(in), a, b, out);
                in += 4;
                out += 4;
            }
        }
        for (int k = 0; k < Channels; ++k) {
            const uint64_t u = step_fast(ch[k], dcr::load_sample<int32_t>(in), a, b, out);
            in += 4;
            out += 4;
            st.acc64[k] = static_cast<int64_t>(u - uint64_t{dcr::kQ15Round});
            st.x1[k] = ch[k].x;
        }
    }

    // Any coefficients: the recurrence as written.
    template <int Channels>
    static void run_plain(DCR_State& st, const unsigned char* in, unsigned char* out,
                          uint32_t frames) {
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
