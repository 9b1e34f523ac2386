#include "figures.h"

#include <algorithm>

namespace dcrtool {

ChannelFigures::ChannelFigures(int channels, double full_scale)
    : channels_(channels), full_scale_(full_scale), sum_(channels, 0.0), peak_(channels, 0) {}

template <typename T>
void ChannelFigures::add(const T* block, size_t frames) {
    for (int ch = 0; ch < channels_; ++ch) {
        int64_t sum = 0, peak = peak_[ch];
        for (size_t f = 0; f < frames; ++f) {
            const int64_t s = block[f * channels_ + ch];
            sum += s;
            peak = std::max(peak, s < 0 ? -s : s);
        }
        sum_[ch] += static_cast<double>(sum);
        peak_[ch] = peak;
    }
    frames_ += static_cast<int64_t>(frames);
}

template void ChannelFigures::add<int16_t>(const int16_t*, size_t);
template void ChannelFigures::add<int32_t>(const int32_t*, size_t);

double ChannelFigures::mean(int ch) const {
    return frames_ == 0 ? 0.0 : sum_[ch] / static_cast<double>(frames_) / full_scale_;
}

double ChannelFigures::peak(int ch) const { return static_cast<double>(peak_[ch]) / full_scale_; }

}  // namespace dcrtool
