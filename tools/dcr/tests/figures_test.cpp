// SPDX-License-Identifier: MIT
// The report's per-channel figures against a plain sum and peak, on blocks
// of every width and with the samples that test each path's arithmetic:
// both ends of the sample range, runs of one sign long enough to overflow a
// 32-bit sum, and blocks long enough to cross the vector loops' runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "figures.h"

namespace {

template <typename T>
std::vector<T> samples_of(int channels, size_t frames, int pattern) {
    std::vector<T> s(frames * static_cast<size_t>(channels));
    uint32_t noise = 987654321u + static_cast<uint32_t>(pattern);
    for (size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const int ch = static_cast<int>(i % static_cast<size_t>(channels));
        switch ((pattern + ch) % 4) {
        case 0: s[i] = std::numeric_limits<T>::max(); break;  // the largest sums
        case 1: s[i] = std::numeric_limits<T>::min(); break;  // the most negative ones, and the largest peak
        case 2: s[i] = static_cast<T>(noise); break;          // every bit pattern
        default: s[i] = static_cast<T>(static_cast<T>(noise >> 20) - 2048); break;  // small, both signs
        }
    }
    return s;
}

struct Case {
    int channels;
    size_t frames;
};

const Case kCases[] = {{1, 70001}, {2, 70001}, {3, 70001}, {6, 1}, {8, 40000}, {32, 33000}, {32, 7}};

template <typename T>
void check_figures(bool allow_avx2) {
    const double full_scale = sizeof(T) == 2 ? 32768.0 : 2147483648.0;
    for (const Case& c : kCases)
        for (int pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames, pattern "
                                            << pattern);
            const std::vector<T> s = samples_of<T>(c.channels, c.frames, pattern);
            dcrtool::ChannelFigures fig(c.channels, full_scale, allow_avx2);
            // Two blocks, the second a few frames long.
            const size_t first = c.frames > 5 ? c.frames - 5 : c.frames;
            fig.add(s.data(), first);
            fig.add(s.data() + first * static_cast<size_t>(c.channels), c.frames - first);
            ASSERT_EQ(fig.frames(), static_cast<int64_t>(c.frames));
            for (int ch = 0; ch < c.channels; ++ch) {
                int64_t sum = 0, peak = 0;
                for (size_t f = 0; f < c.frames; ++f) {
                    const int64_t v = s[f * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)];
                    sum += v;
                    peak = std::max(peak, v < 0 ? -v : v);
                }
                // Both sums are exact integers far below 2^53.
                EXPECT_EQ(fig.sum(ch) * full_scale, static_cast<double>(sum)) << "channel " << ch;
                EXPECT_EQ(fig.peak(ch) * full_scale, static_cast<double>(peak)) << "channel " << ch;
            }
        }
}

TEST(ChannelFigures, Int16SumsAndPeaksOfEveryWidth) {
    check_figures<int16_t>(true);
    check_figures<int16_t>(false);
}
TEST(ChannelFigures, Int32SumsAndPeaksOfEveryWidth) {
    check_figures<int32_t>(true);
    check_figures<int32_t>(false);
}

}  // namespace
