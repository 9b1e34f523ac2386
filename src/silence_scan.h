// Silence scans over a block of input samples. Each stops at the first chunk
// that holds a sample with signal.
#ifndef DCR_SILENCE_SCAN_H
#define DCR_SILENCE_SCAN_H


#include "dcr_libc.h"
#include "fixed_point.h"

namespace dcr {

// A 16-bit sample is silent only when it is 0, so the block is silent when
// the OR of its bytes is 0.
inline bool has_signal_16(const unsigned char* in, uint32_t samples) {
    const size_t bytes = size_t{samples} * 2;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        if (load_sample<uint64_t>(in + i) != 0) return true;
    }
    for (; i < bytes; ++i) {
        if (in[i] != 0) return true;
    }
    return false;
}

// A 32-bit sample is silent when it lies within -65536..65535, that is when
// its upper 16 bits are all zeros or all ones: x + 2^16 (mod 2^32) < 2^17.
inline bool is_silent_32(int32_t x) {
    return static_cast<uint32_t>(x) + 0x10000u < 0x20000u;
}

inline bool has_signal_32(const unsigned char* in, uint32_t samples) {
    for (uint32_t i = 0; i < samples; ++i) {
        if (!is_silent_32(load_sample<int32_t>(in + size_t{i} * 4))) return true;
    }
    return false;
}

}  // namespace dcr

#endif  // DCR_SILENCE_SCAN_H
