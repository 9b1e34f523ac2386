/* SPDX-License-Identifier: MIT */
// The plain scalar loop of the 16-bit filter that the library's mono filter
// path is measured against (a "plain" row beside "lib" and "ref"): one
// loop, one sample a step, one channel after the other, the standard record's coefficients (b = -a,
// c = 32764). It carries A = acc + 2^14 and steps
//   A = ((A & ~0x7FFF) + T) - ((A >> 15) << 2),  T = a * (x - x_prev) + 2^14
// with T off the chain and the clamp a rarely taken branch on A + 2^30 < 0:
// about 3 cycles a sample, three operations on the chain. Bit-exact with
// DCR_Process on a block with signal (the benchmark checks it once).
#ifndef DCR_BENCH_PLAIN_LOOP_H
#define DCR_BENCH_PLAIN_LOOP_H

#include <cstdint>
#include <cstring>

#include "dcr_state.h"

namespace dcr_bench {

inline uint32_t plain_process_16(void* handle, const int16_t* in, uint32_t* in_bytes, int16_t* out,
                                 uint32_t* out_bytes) {
    DCR_State st;
    std::memcpy(&st, handle, sizeof st);
    const uint32_t bytes = *in_bytes < *out_bytes ? *in_bytes : *out_bytes;
    const uint32_t ch = st.channels;
    const uint32_t frames = bytes / 2 / ch;
    const int32_t a = st.coef_a;
    for (uint32_t k = 0; k < ch; ++k) {
        uint32_t acc = static_cast<uint32_t>(st.acc32[k]) + 0x4000u;
        int32_t xp = static_cast<int16_t>(st.x1[k]);
        uint32_t raw = acc;
        const int16_t* p = in + k;
        int16_t* q = out + k;
        for (uint32_t n = 0; n < frames; ++n, p += ch, q += ch) {
            const int32_t x = *p;
            uint32_t t = static_cast<uint32_t>(a * (x - xp)) + 0x4000u;
#if defined(__GNUC__)
            __asm__("" : "+r"(t));  // T stays off the chain
#endif
            raw = ((acc & ~0x7FFFu) + t) - static_cast<uint32_t>((static_cast<int32_t>(acc) >> 15) * 4);
            acc = raw;
            int32_t y = static_cast<int32_t>(raw) >> 15;
            if (static_cast<int32_t>(raw + 0x40000000u) < 0) [[unlikely]] {
                y = y < 0 ? -32768 : 32767;
                acc = static_cast<uint32_t>(y) << 15;
            }
            *q = static_cast<int16_t>(y);
            xp = x;
        }
        if (frames > 0) {
            st.acc32[k] = static_cast<int32_t>(raw - 0x4000u);
            st.x1[k] = xp;
        }
    }
    st.idle = 0;
    std::memcpy(handle, &st, sizeof st);
    *in_bytes -= bytes;
    *out_bytes = bytes;
    return bytes;
}

}  // namespace dcr_bench

#endif  // DCR_BENCH_PLAIN_LOOP_H
