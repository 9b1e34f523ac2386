#include "figures.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace dcrtool {

ChannelFigures::ChannelFigures(int channels, double full_scale)
    : channels_(channels), full_scale_(full_scale), sum_(channels, 0.0), peak_(channels, 0) {}

namespace {

// Sums and peaks of one block, frame by frame, with C channels known at
// compile time where it matters (mono and stereo), so that the compiler
// keeps the accumulators in registers and vectorises the loop. 16-bit
// samples are summed in 32 bits over runs short enough not to overflow.
template <int C, typename T>
void sum_and_peak(const T* block, size_t frames, int64_t* sum, int64_t* peak) {
    using Acc = std::conditional_t<sizeof(T) == 2, int32_t, int64_t>;
    constexpr size_t kRun = sizeof(T) == 2 ? 32768 : SIZE_MAX;
    for (size_t start = 0; start < frames;) {
        const size_t n = std::min(kRun, frames - start);
        const T* p = block + start * C;
        Acc acc[C] = {}, top[C] = {};
        for (size_t f = 0; f < n; ++f)
            for (int ch = 0; ch < C; ++ch) {
                const Acc s = p[f * C + ch];
                acc[ch] += s;
                const Acc a = s < 0 ? -s : s;
                top[ch] = a > top[ch] ? a : top[ch];
            }
        for (int ch = 0; ch < C; ++ch) {
            sum[ch] += acc[ch];
            peak[ch] = std::max<int64_t>(peak[ch], top[ch]);
        }
        start += n;
    }
}

template <typename T>
void sum_and_peak_any(const T* block, size_t frames, int channels, int64_t* sum, int64_t* peak) {
    for (size_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch) {
            const int64_t s = block[f * static_cast<size_t>(channels) + ch];
            sum[ch] += s;
            peak[ch] = std::max(peak[ch], s < 0 ? -s : s);
        }
}

}  // namespace

template <typename T>
void ChannelFigures::add(const T* block, size_t frames) {
    block_sum_.assign(channels_, 0);
    if (channels_ == 1)
        sum_and_peak<1>(block, frames, block_sum_.data(), peak_.data());
    else if (channels_ == 2)
        sum_and_peak<2>(block, frames, block_sum_.data(), peak_.data());
    else
        sum_and_peak_any(block, frames, channels_, block_sum_.data(), peak_.data());
    for (int ch = 0; ch < channels_; ++ch) sum_[ch] += static_cast<double>(block_sum_[ch]);
    frames_ += static_cast<int64_t>(frames);
}

template void ChannelFigures::add<int16_t>(const int16_t*, size_t);
template void ChannelFigures::add<int32_t>(const int32_t*, size_t);

double ChannelFigures::mean(int ch) const {
    return frames_ == 0 ? 0.0 : sum_[ch] / static_cast<double>(frames_) / full_scale_;
}

double ChannelFigures::peak(int ch) const { return static_cast<double>(peak_[ch]) / full_scale_; }

}  // namespace dcrtool
