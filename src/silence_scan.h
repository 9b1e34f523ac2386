/* SPDX-License-Identifier: MIT */
// Silence scans over a block of input samples. Each stops at the first chunk
// that holds a sample with signal, and reads only the whole samples of the
// block. scan_copy also copies each silent chunk while it is in registers,
// so that an idle pass-through reads the input once.
#ifndef DCR_SILENCE_SCAN_H
#define DCR_SILENCE_SCAN_H


#include "dcr_libc.h"
#include "fixed_point.h"
#include "simd.h"

namespace dcr {

// A 32-bit sample is silent when it lies within -65536..65535, that is when
// its upper 16 bits are all zeros or all ones: x + 2^16 (mod 2^32) < 2^17.
inline bool is_silent_32(int32_t x) {
    return static_cast<uint32_t>(x) + 0x10000u < 0x20000u;
}

namespace scan_detail {

// A run-time check a form takes from its table (null: none).
using Check = bool (*)();

// One vector of samples. The kinds below turn it into bits that are all zero
// exactly when every sample in it is silent.
#if defined(DCR_SIMD_SSE2)
using Vec = __m128i;
inline Vec vload(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void vstore(unsigned char* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vec vor(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline bool any_bits(Vec v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}
#elif defined(DCR_SIMD_NEON)
using Vec = uint8x16_t;
inline Vec vload(const unsigned char* p) { return vld1q_u8(p); }
inline void vstore(unsigned char* p, Vec v) { vst1q_u8(p, v); }
inline Vec vor(Vec a, Vec b) { return vorrq_u8(a, b); }
inline bool any_words(uint32x4_t v) {
#if defined(__aarch64__)
    return vmaxvq_u32(v) != 0;
#else
    const uint32x2_t t = vorr_u32(vget_low_u32(v), vget_high_u32(v));
    return (vget_lane_u32(t, 0) | vget_lane_u32(t, 1)) != 0;
#endif
}
inline bool any_bits(Vec v) { return any_words(vreinterpretq_u32_u8(v)); }
// Lanes equal to zero, all ones (vceqzq is aarch64 only).
inline uint16x8_t vceqzq_u16_compat(uint16x8_t v) { return vceqq_u16(v, vdupq_n_u16(0)); }
#else
using Vec = uint64_t;  // two 32-bit or four 16-bit samples
inline Vec vload(const unsigned char* p) { return load_sample<uint64_t>(p); }
inline void vstore(unsigned char* p, Vec v) { store_sample<uint64_t>(p, v); }
inline Vec vor(Vec a, Vec b) { return a | b; }
inline bool any_bits(Vec v) { return v != 0; }
inline uint32_t fold_sign_word(uint32_t w) {
    return w ^ static_cast<uint32_t>(static_cast<int32_t>(w) >> 31);
}
inline Vec fold_sign_32(Vec v) {
    return fold_sign_word(static_cast<uint32_t>(v)) |
           (uint64_t{fold_sign_word(static_cast<uint32_t>(v >> 32))} << 32);
}
inline bool any_upper_16(Vec v) { return (v & 0xFFFF0000FFFF0000u) != 0; }
#endif

constexpr size_t kVecBytes = sizeof(Vec);
// Vectors per chunk: one test and branch per chunk, so that the loop's
// bookkeeping stays small beside its loads and stores.
constexpr size_t kChunkVecs = 8;
constexpr size_t kChunkBytes = kChunkVecs * kVecBytes;

// 16-bit: silent only when 0, so any set bit is signal.
struct Kind16 {
    static constexpr size_t kSampleBytes = 2;
    static Vec fold(Vec v) { return v; }
    static bool any(Vec v) { return any_bits(v); }
    static bool sample_signal(const unsigned char* p) { return load_sample<uint16_t>(p) != 0; }
    // One sample of an OR of folded vectors.
    static bool folded_signal(const unsigned char* p) { return load_sample<uint16_t>(p) != 0; }
    // Every sample of an OR of folded vectors has signal.
    static bool all(Vec v) {
#if defined(DCR_SIMD_SSE2)
        return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0;
#elif defined(DCR_SIMD_NEON)
        return !any_words(vreinterpretq_u32_u16(vceqzq_u16_compat(vreinterpretq_u16_u8(v))));
#else
        for (int i = 0; i < 4; ++i) {
            if (((v >> (16 * i)) & 0xFFFFu) == 0) return false;
        }
        return true;
#endif
    }
};

// 32-bit: signal when x + 2^16 (mod 2^32) has any of its upper 15 bits set;
// one lane-wise addition per vector. The scalar form, whose lanes share one
// 64-bit word (so an addition would carry between them), folds the sign
// instead: signal when the folded value has any of its upper 16 bits set.
struct Kind32 {
    static constexpr size_t kSampleBytes = 4;
#if defined(DCR_SIMD_SSE2)
    static Vec fold(Vec v) { return _mm_add_epi32(v, _mm_set1_epi32(0x10000)); }
    static bool any(Vec v) { return any_bits(_mm_srli_epi32(v, 17)); }
#elif defined(DCR_SIMD_NEON)
    static Vec fold(Vec v) {
        return vreinterpretq_u8_u32(vaddq_u32(vreinterpretq_u32_u8(v), vdupq_n_u32(0x10000)));
    }
    static bool any(Vec v) { return any_words(vshrq_n_u32(vreinterpretq_u32_u8(v), 17)); }
#else
    static Vec fold(Vec v) { return fold_sign_32(v); }
    static bool any(Vec v) { return any_upper_16(v); }
#endif
    static bool sample_signal(const unsigned char* p) {
        return !is_silent_32(load_sample<int32_t>(p));
    }
#if defined(DCR_SIMD_SSE2) || defined(DCR_SIMD_NEON)
    static constexpr int kFoldedSilentBits = 17;
#else
    static constexpr int kFoldedSilentBits = 16;
#endif
    static bool folded_signal(const unsigned char* p) { return load_sample<uint32_t>(p) >> kFoldedSilentBits != 0; }
    static bool all(Vec v) {
#if defined(DCR_SIMD_SSE2)
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(v, 17), _mm_setzero_si128())) == 0;
#elif defined(DCR_SIMD_NEON)
        return !any_words(vceqq_u32(vshrq_n_u32(vreinterpretq_u32_u8(v), 17), vdupq_n_u32(0)));
#else
        return (v & 0xFFFF0000u) != 0 && (v >> 48) != 0;
#endif
    }
};

// Tests one chunk; when it is silent and Copy is set, stores it at out.
template <class Kind, bool Copy>
inline bool chunk_signal(const unsigned char* in, unsigned char* out) {
    Vec v[kChunkVecs];
    for (size_t k = 0; k < kChunkVecs; ++k) v[k] = vload(in + k * kVecBytes);
    Vec m[kChunkVecs / 2];
    for (size_t k = 0; k < kChunkVecs / 2; ++k) m[k] = vor(Kind::fold(v[2 * k]), Kind::fold(v[2 * k + 1]));
    for (size_t w = kChunkVecs / 4; w > 0; w /= 2) {
        for (size_t k = 0; k < w; ++k) m[k] = vor(m[k], m[k + w]);
    }
    if (Kind::any(m[0])) return true;
    if constexpr (Copy) {
        for (size_t k = 0; k < kChunkVecs; ++k) vstore(out + k * kVecBytes, v[k]);
    }
    return false;
}

#if defined(DCR_SIMD_AVX2)
// On x86-64 processors with AVX2 the whole chunks of a block go through
// 32-byte vectors, which load and store twice the bytes per instruction: the
// scan then keeps pace with the C library's own copy. Other processors take
// the SSE2 loops alone.
constexpr size_t kWideBytes = 32;
constexpr size_t kWideChunkBytes = kChunkVecs * kWideBytes;

// Scans the whole wide chunks of [0, limit) up to the first one with signal
// and, when Copy is set, stores each silent one at out. Returns true when it
// found signal; `done` receives the offset of that chunk, or the end of the
// chunks scanned.
template <size_t SampleBytes, bool Copy>
DCR_TARGET_AVX2 bool wide_chunks_signal(const unsigned char* in, unsigned char* out,
                                                         size_t limit, size_t& done) {
    // 16-bit: any set bit is signal. 32-bit: signal when x + 2^16 has any of
    // its upper 15 bits set, tested on the OR of the biased lanes.
    const __m256i bias = _mm256_set1_epi32(SampleBytes == 2 ? 0 : 0x10000);
    const __m256i signal_bits = _mm256_set1_epi32(SampleBytes == 2 ? -1 : static_cast<int>(0xFFFE0000u));
    size_t i = 0;
    for (; i + kWideChunkBytes <= limit; i += kWideChunkBytes) {
        __m256i v[kChunkVecs];
        for (size_t k = 0; k < kChunkVecs; ++k) {
            v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + k * kWideBytes));
        }
        __m256i m[kChunkVecs / 2];
        for (size_t k = 0; k < kChunkVecs / 2; ++k) {
            m[k] = _mm256_or_si256(_mm256_add_epi32(v[2 * k], bias), _mm256_add_epi32(v[2 * k + 1], bias));
        }
        for (size_t w = kChunkVecs / 4; w > 0; w /= 2) {
            for (size_t k = 0; k < w; ++k) m[k] = _mm256_or_si256(m[k], m[k + w]);
        }
        if (!_mm256_testz_si256(m[0], signal_bits)) {
            done = i;
            return true;
        }
        if constexpr (Copy) {
            for (size_t k = 0; k < kChunkVecs; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + k * kWideBytes), v[k]);
            }
        }
    }
    done = i;
    return false;
}
#endif

// Scans bytes [from, bytes) of whole samples: whole vectors, then samples.
template <class Kind>
inline bool tail_signal(const unsigned char* in, size_t from, size_t bytes) {
    size_t i = from;
    for (; i + kVecBytes <= bytes; i += kVecBytes) {
        if (Kind::any(Kind::fold(vload(in + i)))) return true;
    }
    for (; i < bytes; i += Kind::kSampleBytes) {
        if (Kind::sample_signal(in + i)) return true;
    }
    return false;
}

// Starts a scan of [0, limit) with the wide chunks where the form has them
// and Wide() (the check the target's table gives the form) allows them;
// `done` receives where the base loops go on from. True when it found signal.
template <class Kind, bool Copy, Check Wide>
inline bool wide_start(const unsigned char* in, unsigned char* out, size_t limit, size_t& done) {
    done = 0;
#if defined(DCR_SIMD_AVX2)
    if constexpr (Wide != nullptr) {
        if (limit >= kWideChunkBytes && Wide()) {
            return wide_chunks_signal<Kind::kSampleBytes, Copy>(in, out, limit, done);
        }
    }
#else
    (void)in;
    (void)out;
    (void)limit;
#endif
    return false;
}

template <class Kind, Check Wide = nullptr>
inline bool has_signal(const unsigned char* in, uint32_t samples) {
    const size_t bytes = size_t{samples} * Kind::kSampleBytes;
    size_t i;
    if (wide_start<Kind, false, Wide>(in, nullptr, bytes, i)) return true;
    for (; i + kChunkBytes <= bytes; i += kChunkBytes) {
        if (chunk_signal<Kind, false>(in + i, nullptr)) return true;
    }
    return tail_signal<Kind>(in, i, bytes);
}

// As has_signal, and copies the silent chunks, then the silent vectors,
// that lie within the first copy_limit bytes to out (which must not overlap
// in). copied receives the length of the copied prefix, a multiple of the
// vector size.
template <class Kind, Check Wide = nullptr>
inline bool scan_copy(const unsigned char* in, unsigned char* out, uint32_t samples,
                      size_t copy_limit, size_t& copied) {
    const size_t bytes = size_t{samples} * Kind::kSampleBytes;
    const size_t limit = min_of(bytes, copy_limit);
    size_t i;
    if (wide_start<Kind, true, Wide>(in, out, limit, i)) {
        copied = i;
        return true;
    }
    for (; i + kChunkBytes <= limit; i += kChunkBytes) {
        if (chunk_signal<Kind, true>(in + i, out + i)) {
            copied = i;
            return true;
        }
    }
    for (; i + kVecBytes <= limit; i += kVecBytes) {
        const Vec v = vload(in + i);
        if (Kind::any(Kind::fold(v))) {
            copied = i;
            return true;
        }
        vstore(out + i, v);
    }
    copied = i;
    for (; i + kChunkBytes <= bytes; i += kChunkBytes) {
        if (chunk_signal<Kind, false>(in + i, nullptr)) return true;
    }
    return tail_signal<Kind>(in, i, bytes);
}

// Per-channel flags of an interleaved block: signal[k] = 1 when channel k
// has a sample with signal among the block's `frames` frames. Vectors are
// ORed into accumulators that each keep to the same channels: the block is
// walked in periods of lcm(frame, vector) bytes, one accumulator per vector
// of a period, and tested once a chunk for whether every lane already has
// signal (then the scan ends). Data-parallel in every channel alike.
// Layouts of up to 256 channels have periods of at most 256 vectors; the
// wider ones whose period is longer take rows_signal (below) instead, which
// keeps the accumulators' stack to 4 KB.
constexpr uint32_t kMaxLaneAccumulators = 256;

// The per-channel flags one sample at a time, for layouts too wide for the
// accumulators: ends once every channel has signal.
template <class Kind>
inline void rows_signal(const unsigned char* in, uint32_t channels, uint32_t frames, uint8_t* signal) {
    constexpr size_t b = Kind::kSampleBytes;
    uint32_t left = channels;  // channels without signal so far
    for (uint32_t f = 0; f < frames && left > 0; ++f) {
        const unsigned char* const row = in + size_t{f} * channels * b;
        for (uint32_t k = 0; k < channels; ++k) {
            if (signal[k] == 0 && Kind::sample_signal(row + k * b)) {
                signal[k] = 1;
                --left;
            }
        }
    }
}

// The bytes of the whole periods in a block: period times the quotient,
// found bit by bit from the largest period * 2^j that fits (no division:
// armv7 cores may lack one; a block's rows otherwise cost a step each).
inline size_t whole_periods(size_t bytes, size_t period) {
    if (bytes < period) return 0;
    size_t m = period;
    while (m <= bytes - m) m <<= 1;
    size_t end = 0;
    for (; m >= period; m >>= 1) {
        if (end + m <= bytes) end += m;
    }
    return end;
}

// G accumulators over the whole periods [0, end): vectors j of each period
// at base + j * kVecBytes. Tested once a chunk; true (and the pass ends)
// once every lane has signal.
// 16-bit lanes whose period is one vector (up to 8 channels) take four
// periods a step, each into an accumulator of its own (merged once tested):
// four loads and ORs a step that wait on no other, and a quarter of the
// loop's bookkeeping. (The 32-bit scan keeps the two-period step: there the
// four-way one moves armv7's register allocation, which costs its layouts of
// two vectors a period a few instructions a block.)
template <class Kind>
inline bool single_signal(const unsigned char* base, size_t period, size_t end, Vec* out) {
    constexpr size_t kCheckBytes = 512;
    Vec a0{}, a1{}, a2{}, a3{};
    const size_t step = 4 * period;
    size_t i = 0;
    size_t next_check = kCheckBytes;
    for (; end - i >= step;) {
        a0 = vor(a0, Kind::fold(vload(base + i)));
        a1 = vor(a1, Kind::fold(vload(base + i + period)));
        a2 = vor(a2, Kind::fold(vload(base + i + 2 * period)));
        a3 = vor(a3, Kind::fold(vload(base + i + 3 * period)));
        i += step;
        if (i >= next_check) {
            next_check = i + kCheckBytes;
            a0 = vor(vor(a0, a1), vor(a2, a3));
            if (Kind::all(a0)) {
                out[0] = a0;
                return true;
            }
        }
    }
    for (; i < end; i += period) a0 = vor(a0, Kind::fold(vload(base + i)));
    out[0] = vor(vor(a0, a1), vor(a2, a3));
    return false;
}

// Up to four accumulators take two periods a step, each into a set of its
// own (the sets merged once tested), so that no OR waits on the one before.
template <class Kind, int G>
inline bool group_signal(const unsigned char* base, size_t period, size_t end, Vec* out) {
    constexpr size_t kCheckBytes = 512;
    constexpr int U = G <= 4 ? 2 : 1;
    Vec a[U][G];
    for (int u = 0; u < U; ++u) {
        for (int j = 0; j < G; ++j) a[u][j] = Vec{};
    }
    bool all = false;
    size_t next_check = kCheckBytes;
    for (size_t i = 0; i < end;) {
        const int n = U == 2 && i + 2 * period <= end ? 2 : 1;
        for (int u = 0; u < U; ++u) {
            if (u == 1 && n == 1) break;
            for (int j = 0; j < G; ++j) a[u][j] = vor(a[u][j], Kind::fold(vload(base + i + u * period + j * kVecBytes)));
        }
        i += static_cast<size_t>(n) * period;
        if (i >= next_check) {
            next_check = i + kCheckBytes;
            all = true;
            for (int j = 0; j < G && all; ++j) {
                if constexpr (U == 2) a[0][j] = vor(a[0][j], a[1][j]);
                all = Kind::all(a[0][j]);
            }
            if (all) break;
        }
    }
    for (int j = 0; j < G; ++j) out[j] = U == 2 ? vor(a[0][j], a[U - 1][j]) : a[0][j];
    return all;
}

#if defined(DCR_SIMD_AVX2)
// The same in 32-byte vectors on processors with AVX2, for layouts whose
// period takes at most kWideLaneAccumulators of them (the others take the
// 16-byte form): half the loads and ORs of a block with silent channels.
constexpr size_t kWideLaneAccumulators = 32;

template <size_t SampleBytes>
DCR_TARGET_AVX2 inline __m256i wide_fold(__m256i v) {
    return SampleBytes == 2 ? v : _mm256_add_epi32(v, _mm256_set1_epi32(0x10000));
}

template <size_t SampleBytes>
DCR_TARGET_AVX2 inline bool wide_all(__m256i v) {
    if constexpr (SampleBytes == 2) return _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())) == 0;
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(v, 17), _mm256_setzero_si256())) == 0;
}

// Up to four accumulators take two periods a step, each into a set of its
// own (the sets merged once tested), so that no OR waits on the one before.
template <size_t SampleBytes, int G>
DCR_TARGET_AVX2 bool wide_group_signal(const unsigned char* base, size_t period, size_t end, __m256i* out) {
    constexpr size_t kCheckBytes = 512;
    constexpr int U = G <= 4 ? 2 : 1;
    __m256i a[U][G];
    for (int u = 0; u < U; ++u) {
        for (int j = 0; j < G; ++j) a[u][j] = _mm256_setzero_si256();
    }
    bool all = false;
    size_t next_check = kCheckBytes;
    for (size_t i = 0; i < end;) {
        const int n = U == 2 && i + 2 * period <= end ? 2 : 1;
        for (int u = 0; u < U; ++u) {
            if (u == 1 && n == 1) break;
            for (int j = 0; j < G; ++j) {
                a[u][j] = _mm256_or_si256(a[u][j], wide_fold<SampleBytes>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                       base + i + u * period + j * kWideBytes))));
            }
        }
        i += n * period;
        if (i >= next_check) {
            next_check = i + kCheckBytes;
            all = true;
            for (int j = 0; j < G && all; ++j) {
                if constexpr (U == 2) a[0][j] = _mm256_or_si256(a[0][j], a[1][j]);
                all = wide_all<SampleBytes>(a[0][j]);
            }
            if (all) break;
        }
    }
    for (int j = 0; j < G; ++j) out[j] = U == 2 ? _mm256_or_si256(a[0][j], a[U - 1][j]) : a[0][j];
    return all;
}

// As lanes_signal; false (nothing done) when the period is too long.
template <class Kind>
DCR_TARGET_AVX2 bool wide_lanes_signal(const unsigned char* in, uint32_t channels, uint32_t frames,
                                       uint8_t* signal) {
    constexpr size_t b = Kind::kSampleBytes;
    const size_t row = size_t{channels} * b;
    const size_t bytes = size_t{frames} * row;
    size_t period = row;
    while (period % kWideBytes != 0) period += row;
    const size_t count = period / kWideBytes;
    if (count > kWideLaneAccumulators) return false;
    for (uint32_t k = 0; k < channels; ++k) signal[k] = 0;
    __m256i acc[kWideLaneAccumulators];
    const size_t end = whole_periods(bytes, period);
    bool all_signal = true;
    for (size_t g0 = 0; g0 < count; g0 += 8) {
        const unsigned char* const base = in + g0 * kWideBytes;
        bool all = false;
        switch (min_of<size_t>(8, count - g0)) {
            case 1: all = wide_group_signal<b, 1>(base, period, end, acc + g0); break;
            case 2: all = wide_group_signal<b, 2>(base, period, end, acc + g0); break;
            case 3: all = wide_group_signal<b, 3>(base, period, end, acc + g0); break;
            case 4: all = wide_group_signal<b, 4>(base, period, end, acc + g0); break;
            case 5: all = wide_group_signal<b, 5>(base, period, end, acc + g0); break;
            case 6: all = wide_group_signal<b, 6>(base, period, end, acc + g0); break;
            case 7: all = wide_group_signal<b, 7>(base, period, end, acc + g0); break;
            default: all = wide_group_signal<b, 8>(base, period, end, acc + g0); break;
        }
        all_signal = all_signal && all;
    }
    if (all_signal) {
        for (uint32_t k = 0; k < channels; ++k) signal[k] = 1;
        return true;
    }
    size_t i = end, j = 0;
    uint32_t k = 0;  // the channel of the next sample
    for (; i + kWideBytes <= bytes; i += kWideBytes, ++j) {
        acc[j] = _mm256_or_si256(acc[j], wide_fold<b>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))));
        k += static_cast<uint32_t>(kWideBytes / b);
        while (k >= channels) k -= channels;
    }
    for (; i < bytes; i += b) {
        if (Kind::sample_signal(in + i)) signal[k] = 1;
        if (++k == channels) k = 0;
    }
    alignas(32) unsigned char lanes[kWideBytes];
    k = 0;
    for (j = 0; j < count; ++j) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc[j]);
        for (size_t s = 0; s < kWideBytes; s += b) {
            // 16-bit: any set bit; 32-bit: the biased value's upper 15 bits.
            const bool set = b == 2 ? load_sample<uint16_t>(lanes + s) != 0 : load_sample<uint32_t>(lanes + s) >> 17 != 0;
            if (set) signal[k] = 1;
            if (++k == channels) k = 0;
        }
    }
    return true;
}
#endif

template <class Kind, Check Wide = nullptr>
inline void lanes_signal(const unsigned char* in, uint32_t channels, uint32_t frames, uint8_t* signal) {
    constexpr size_t b = Kind::kSampleBytes;
    const size_t row = size_t{channels} * b;
    const size_t bytes = size_t{frames} * row;
    for (uint32_t k = 0; k < channels; ++k) signal[k] = 0;
    if (bytes == 0) return;
#if defined(DCR_SIMD_AVX2)
    if constexpr (Wide != nullptr) {
        if (Wide() && wide_lanes_signal<Kind>(in, channels, frames, signal)) return;
    }
#endif
    // The period: the smallest number of whole rows that is also whole vectors.
    size_t period = row;
    uint32_t period_rows = 1;  // a power of two, as kVecBytes is
    while (period % kVecBytes != 0) {
        period += row;
        ++period_rows;
    }
    const size_t count = period / kVecBytes;  // accumulators
    if (count > kMaxLaneAccumulators) {
        rows_signal<Kind>(in, channels, frames, signal);
        return;
    }
    Vec acc[kMaxLaneAccumulators];
    // The whole periods, in groups of up to eight accumulators that stay in
    // registers, each group a pass of its own that ends once all its lanes
    // have signal.
    const size_t end = size_t{frames & ~(period_rows - 1)} * row;
    bool all_signal = true;
    for (size_t g0 = 0; g0 < count; g0 += 8) {
        const unsigned char* const base = in + g0 * kVecBytes;
        bool all = false;
        switch (min_of<size_t>(8, count - g0)) {
            case 1:
                if constexpr (b == 2) {
                    all = single_signal<Kind>(base, period, end, acc + g0);
                } else {
                    all = group_signal<Kind, 1>(base, period, end, acc + g0);
                }
                break;
            case 2: all = group_signal<Kind, 2>(base, period, end, acc + g0); break;
            case 3: all = group_signal<Kind, 3>(base, period, end, acc + g0); break;
            case 4: all = group_signal<Kind, 4>(base, period, end, acc + g0); break;
            case 5: all = group_signal<Kind, 5>(base, period, end, acc + g0); break;
            case 6: all = group_signal<Kind, 6>(base, period, end, acc + g0); break;
            case 7: all = group_signal<Kind, 7>(base, period, end, acc + g0); break;
            default: all = group_signal<Kind, 8>(base, period, end, acc + g0); break;
        }
        all_signal = all_signal && all;
    }
    if (all_signal) {
        for (uint32_t k = 0; k < channels; ++k) signal[k] = 1;
        return;
    }
    size_t i = end;
    // What is left: less than a period, from a period's start, so that the
    // accumulators keep their channels.
    size_t j = 0;
    uint32_t k = 0;  // the channel of the next sample
    for (; i + kVecBytes <= bytes; i += kVecBytes, ++j) {
        acc[j] = vor(acc[j], Kind::fold(vload(in + i)));
        k += static_cast<uint32_t>(kVecBytes / b);
        while (k >= channels) k -= channels;
    }
    // Samples after the last whole vector, one at a time.
    for (; i < bytes; i += b) {
        if (Kind::sample_signal(in + i)) signal[k] = 1;
        if (++k == channels) k = 0;
    }
    // The accumulators' lanes, in the order of a period's bytes.
    alignas(16) unsigned char lanes[kVecBytes];
    k = 0;
    for (j = 0; j < count; ++j) {
        vstore(lanes, acc[j]);
        for (size_t s = 0; s < kVecBytes; s += b) {
            if (Kind::folded_signal(lanes + s)) signal[k] = 1;
            if (++k == channels) k = 0;
        }
    }
}

}  // namespace scan_detail

// The base forms: the base vectors of the build (SSE2, NEON, or 64-bit
// words elsewhere). The target tables (BlockForms, filters.h) name these or
// scan_detail's forms with a check for the wide chunks (x86-64: AVX2 where
// avx2_usable()). A 16-bit sample is silent only when it is 0.
inline constexpr auto has_signal_16 = scan_detail::has_signal<scan_detail::Kind16>;
inline constexpr auto has_signal_32 = scan_detail::has_signal<scan_detail::Kind32>;
inline constexpr auto scan_copy_16 = scan_detail::scan_copy<scan_detail::Kind16>;
inline constexpr auto scan_copy_32 = scan_detail::scan_copy<scan_detail::Kind32>;
inline constexpr auto lanes_signal_16 = scan_detail::lanes_signal<scan_detail::Kind16>;
inline constexpr auto lanes_signal_32 = scan_detail::lanes_signal<scan_detail::Kind32>;

}  // namespace dcr

#endif  // DCR_SILENCE_SCAN_H
