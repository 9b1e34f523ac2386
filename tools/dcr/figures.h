/* SPDX-License-Identifier: MIT */
// The per-channel figures of the report: the mean (the DC offset) and the
// peak of each channel of a stream of interleaved blocks.
#ifndef DCR_TOOL_FIGURES_H
#define DCR_TOOL_FIGURES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dcrtool {

// Mean and peak of each channel, as fractions of full scale.
class ChannelFigures {
public:
    // allow_avx2 false: the portable loops even where AVX2 is there (for
    // tests of both).
    ChannelFigures(int channels, double full_scale, bool allow_avx2 = true);
    template <typename T>
    void add(const T* block, size_t frames);
    int64_t frames() const { return frames_; }
    double mean(int ch) const;
    double peak(int ch) const;
    // The sum of channel ch so far, as a fraction of full scale.
    double sum(int ch) const { return sum_[ch] / full_scale_; }

private:
    template <typename T>
    void any_channels(const T* block, size_t frames);

    int channels_;
    double full_scale_;
    bool allow_avx2_;
    int64_t frames_ = 0;
    // Each block is summed exactly in 64 bits, the blocks in double: its
    // rounding lies far below any digit the report shows.
    std::vector<double> sum_;
    std::vector<int64_t> peak_;
    std::vector<int64_t> block_sum_;
    // Per-channel working space of blocks of more than two channels.
    std::vector<int32_t> acc_top_;
    std::vector<uint32_t> acc_low_;
    std::vector<int16_t> hi16_, lo16_;  // largest and smallest samples
    std::vector<int32_t> hi32_, lo32_;
    std::vector<int16_t>& bounds(int16_t, bool high) { return high ? hi16_ : lo16_; }
    std::vector<int32_t>& bounds(int32_t, bool high) { return high ? hi32_ : lo32_; }
};

}  // namespace dcrtool

#endif  // DCR_TOOL_FIGURES_H
