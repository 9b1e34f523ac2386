// SPDX-License-Identifier: MIT
#include "figures.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dcrtool {

ChannelFigures::ChannelFigures(int channels, double full_scale, bool allow_avx2)
    : channels_(channels), full_scale_(full_scale), allow_avx2_(allow_avx2), sum_(channels, 0.0), peak_(channels, 0) {}

namespace {

// Sums and peaks of one block, for C channels known at compile time (mono
// and stereo). The samples are taken as one flat run, into kLanes
// accumulators of which lane j sees channel j % C, so that the loop is a
// plain vector loop with no shuffles; the lanes are folded into channels at
// the end of each run. The peak comes from each lane's largest and smallest
// sample, kept in the sample's own type (one vector max and min each). 16-bit
// samples are summed in 32 bits over runs short enough not to overflow (each
// lane takes at most 2^16 samples of at most 2^15).
template <int C, typename T>
void sum_and_peak(const T* block, size_t frames, int64_t* sum, int64_t* peak) {
    using Acc = std::conditional_t<sizeof(T) == 2, int32_t, int64_t>;
    constexpr size_t kLanes = 16 / sizeof(T);  // one vector register of 128 bits, a multiple of C
    static_assert(kLanes % C == 0, "every lane sees one channel");
    constexpr size_t kRun = sizeof(T) == 2 ? 32768 : SIZE_MAX / 4;  // frames
    for (size_t start = 0; start < frames;) {
        const size_t n = std::min(kRun, frames - start) * C;  // samples
        const T* p = block + start * C;
        Acc acc[kLanes] = {};
        T hi[kLanes], lo[kLanes];
        for (size_t j = 0; j < kLanes; ++j) hi[j] = lo[j] = 0;
        size_t i = 0;
        for (; i + kLanes <= n; i += kLanes)
            for (size_t j = 0; j < kLanes; ++j) {
                const T s = p[i + j];
                acc[j] += s;
                hi[j] = s > hi[j] ? s : hi[j];
                lo[j] = s < lo[j] ? s : lo[j];
            }
        for (size_t j = 0; i < n; ++i, ++j) {  // the tail: lane j still sees channel j % C
            const T s = p[i];
            acc[j] += s;
            hi[j] = s > hi[j] ? s : hi[j];
            lo[j] = s < lo[j] ? s : lo[j];
        }
        for (size_t j = 0; j < kLanes; ++j) {
            sum[j % C] += acc[j];
            peak[j % C] = std::max({peak[j % C], int64_t{hi[j]}, -int64_t{lo[j]}});
        }
        start += n / C;
    }
}

#if defined(__SSE2__)
// The same for 16-bit mono and stereo with SSE2, which every x86-64 has:
// eight samples a step, summed per channel by one multiply-add each (the
// weights pick the channel's samples, so each 32-bit lane adds two samples of
// one channel) and bounded by one max and one min. Runs of 32768 frames keep
// each lane's sum far inside 32 bits (at most 2^15 steps of 2^16).
template <int C>
void sum_and_peak_sse2(const int16_t* block, size_t frames, int64_t* sum, int64_t* peak) {
    const __m128i pick0 = C == 1 ? _mm_set1_epi16(1) : _mm_set1_epi32(0x00000001);  // samples 0, 2, 4 ...
    const __m128i pick1 = _mm_set1_epi32(0x00010000);                               // samples 1, 3, 5 ...
    for (size_t start = 0; start < frames;) {
        const size_t n = std::min<size_t>(32768, frames - start) * C;  // samples
        const int16_t* p = block + start * C;
        __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
        __m128i hi = _mm_setzero_si128(), lo = _mm_setzero_si128();
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(v, pick0));
            if (C == 2) acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(v, pick1));
            hi = _mm_max_epi16(hi, v);
            lo = _mm_min_epi16(lo, v);
        }
        alignas(16) int32_t a0[4], a1[4];
        alignas(16) int16_t h[8], l[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(a0), acc0);
        _mm_store_si128(reinterpret_cast<__m128i*>(a1), acc1);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
        int64_t s[C] = {};
        for (int k = 0; k < 4; ++k) {
            s[0] += a0[k];
            if (C == 2) s[C - 1] += a1[k];
        }
        for (size_t j = 0; j < 8; ++j)  // lane j of the max and min sees channel j % C
            peak[j % C] = std::max({peak[j % C], int64_t{h[j]}, -int64_t{l[j]}});
        for (size_t j = 0; i < n; ++i, ++j) {  // the tail
            s[j % C] += p[i];
            peak[j % C] = std::max<int64_t>(peak[j % C], p[i] < 0 ? -int64_t{p[i]} : p[i]);
        }
        for (int ch = 0; ch < C; ++ch) sum[ch] += s[ch];
        start += n / C;
    }
}

template <>
void sum_and_peak<1, int16_t>(const int16_t* block, size_t frames, int64_t* sum, int64_t* peak) {
    sum_and_peak_sse2<1>(block, frames, sum, peak);
}
template <>
void sum_and_peak<2, int16_t>(const int16_t* block, size_t frames, int64_t* sum, int64_t* peak) {
    sum_and_peak_sse2<2>(block, frames, sum, peak);
}
#endif

// Any number of channels: frame by frame, with one accumulator, largest
// and smallest sample per channel, so that the loop over a frame's channels
// is a plain vector loop over contiguous samples. Sums stay in 32 bits: a
// 16-bit sample whole, a 32-bit one as its signed top and unsigned bottom
// 16 bits, over runs of 32768 frames (each sum at most 2^15 * 2^16), and
// are put back together exactly in 64 bits at the end of each run.
template <typename T>
[[gnu::always_inline]] inline void sum_and_peak_frames(const T* __restrict block, size_t frames, size_t channels,
                                                       int64_t* __restrict sum, int64_t* __restrict peak,
                                                       int32_t* __restrict acc_top, uint32_t* __restrict acc_low,
                                                       T* __restrict hi, T* __restrict lo) {
    constexpr size_t kRun = 32768;
    for (size_t start = 0; start < frames;) {
        const size_t n = std::min(kRun, frames - start);
        const T* p = block + start * channels;
        for (size_t ch = 0; ch < channels; ++ch) {
            acc_top[ch] = 0;
            acc_low[ch] = 0;
            hi[ch] = lo[ch] = 0;
        }
        for (size_t f = 0; f < n; ++f, p += channels)
            for (size_t ch = 0; ch < channels; ++ch) {
                const T s = p[ch];
                if constexpr (sizeof(T) == 2) {
                    acc_top[ch] += s;
                } else {
                    acc_top[ch] += s >> 16;
                    acc_low[ch] += static_cast<uint32_t>(s) & 0xFFFFu;
                }
                hi[ch] = s > hi[ch] ? s : hi[ch];
                lo[ch] = s < lo[ch] ? s : lo[ch];
            }
        for (size_t ch = 0; ch < channels; ++ch) {
            if constexpr (sizeof(T) == 2) sum[ch] += acc_top[ch];
            else sum[ch] += int64_t{acc_top[ch]} * 65536 + int64_t{acc_low[ch]};
            peak[ch] = std::max({peak[ch], int64_t{hi[ch]}, -int64_t{lo[ch]}});
        }
        start += n;
    }
}

template <typename T>
void sum_and_peak_any(const T* block, size_t frames, size_t channels, int64_t* sum, int64_t* peak, int32_t* acc_top,
                      uint32_t* acc_low, T* hi, T* lo) {
    sum_and_peak_frames(block, frames, channels, sum, peak, acc_top, acc_low, hi, lo);
}

#if defined(__x86_64__) || defined(__i386__)
// The same compiled for AVX2 (eight 32-bit lanes, and max and min of 32-bit
// lanes in one instruction each), for processors that have it.
template <typename T>
[[gnu::target("avx2")]] void sum_and_peak_any_avx2(const T* block, size_t frames, size_t channels, int64_t* sum,
                                                   int64_t* peak, int32_t* acc_top, uint32_t* acc_low, T* hi, T* lo) {
    sum_and_peak_frames(block, frames, channels, sum, peak, acc_top, acc_low, hi, lo);
}
bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

template <typename T>
void ChannelFigures::add(const T* block, size_t frames) {
    block_sum_.assign(channels_, 0);
    if (channels_ == 1)
        sum_and_peak<1>(block, frames, block_sum_.data(), peak_.data());
    else if (channels_ == 2)
        sum_and_peak<2>(block, frames, block_sum_.data(), peak_.data());
    else
        any_channels(block, frames);
    for (int ch = 0; ch < channels_; ++ch) sum_[ch] += static_cast<double>(block_sum_[ch]);
    frames_ += static_cast<int64_t>(frames);
}

template <typename T>
void ChannelFigures::any_channels(const T* block, size_t frames) {
    const size_t channels = static_cast<size_t>(channels_);
    acc_top_.resize(channels);
    acc_low_.resize(channels);
    std::vector<T>& hi_v = bounds(T{}, true);
    std::vector<T>& lo_v = bounds(T{}, false);
    hi_v.resize(channels);
    lo_v.resize(channels);
    T* hi = hi_v.data();
    T* lo = lo_v.data();
#if defined(__x86_64__) || defined(__i386__)
    if (allow_avx2_ && have_avx2())
        return sum_and_peak_any_avx2(block, frames, channels, block_sum_.data(), peak_.data(), acc_top_.data(),
                                     acc_low_.data(), hi, lo);
#endif
    sum_and_peak_any(block, frames, channels, block_sum_.data(), peak_.data(), acc_top_.data(), acc_low_.data(), hi,
                     lo);
}

template void ChannelFigures::add<int16_t>(const int16_t*, size_t);
template void ChannelFigures::add<int32_t>(const int32_t*, size_t);

double ChannelFigures::mean(int ch) const {
    return frames_ == 0 ? 0.0 : sum_[ch] / static_cast<double>(frames_) / full_scale_;
}

double ChannelFigures::peak(int ch) const { return static_cast<double>(peak_[ch]) / full_scale_; }

}  // namespace dcrtool
