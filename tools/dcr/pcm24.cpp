// SPDX-License-Identifier: MIT
#include "pcm24.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DCR_PCM24_AVX2 1
#endif

namespace dcrtool {

void unpack24_portable(const unsigned char* in, int32_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i, in += 3)
        out[i] = static_cast<int32_t>(uint32_t{in[0]} << 8 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 24);
}

void pack24_portable(const int32_t* in, unsigned char* out, size_t count) {
    for (size_t i = 0; i < count; ++i, out += 3) {
        const uint32_t s = static_cast<uint32_t>(in[i]);
        out[0] = static_cast<unsigned char>(s >> 8);
        out[1] = static_cast<unsigned char>(s >> 16);
        out[2] = static_cast<unsigned char>(s >> 24);
    }
}

namespace {

#if DCR_PCM24_AVX2
// Eight samples a step: the 24 bytes as two 16-byte loads of which each
// lane uses its first 12, one byte shuffle. A step reads or writes 28 bytes
// from its start, so the vector loop stops where that would pass the end
// and the scalar loop takes the rest.
[[gnu::target("avx2")]] void unpack24_avx2(const unsigned char* in, int32_t* out, size_t count) {
    const __m256i order = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                           -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t i = 0;
    for (; 3 * i + 28 <= 3 * count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i + 12));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(v, order));
    }
    unpack24_portable(in + 3 * i, out + i, count - i);
}

[[gnu::target("avx2")]] void pack24_avx2(const int32_t* in, unsigned char* out, size_t count) {
    const __m256i order = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,  //
                                           1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    size_t i = 0;
    for (; 3 * i + 28 <= 3 * count; i += 8) {
        const __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), order);
        // The second store overwrites the four unused bytes of the first.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 12), _mm256_extracti128_si256(v, 1));
    }
    pack24_portable(in + i, out + 3 * i, count - i);
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void unpack24(const unsigned char* in, int32_t* out, size_t count) {
#if DCR_PCM24_AVX2
    if (have_avx2()) return unpack24_avx2(in, out, count);
#endif
    unpack24_portable(in, out, count);
}

void pack24(const int32_t* in, unsigned char* out, size_t count) {
#if DCR_PCM24_AVX2
    if (have_avx2()) return pack24_avx2(in, out, count);
#endif
    pack24_portable(in, out, count);
}

}  // namespace dcrtool
