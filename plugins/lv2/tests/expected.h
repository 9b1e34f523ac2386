/* SPDX-License-Identifier: MIT */
/*
 * What the LV2 plugins must output, built from the definition of their
 * conversions and the library's 32-bit stream, for the in-process tests and
 * for the tests through real hosts.
 *
 * Audio is planar here, as LV2 ports are: one vector per channel.
 */
#ifndef DCR_LV2_TEST_EXPECTED_H
#define DCR_LV2_TEST_EXPECTED_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dcr.hpp"

namespace lv2test {

using Planar = std::vector<std::vector<float>>;

/* x * 2^31 rounded to nearest (halves away from zero), clamped to int32;
 * NaN and infinities 0. */
inline int32_t to_s32(float x) {
    if (std::isnan(x) || std::isinf(x)) return 0;
    const double v = std::round(static_cast<double>(x) * 2147483648.0);
    if (v > 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v < -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

/* The float nearest to y / 2^31 (the quotient is exact in double). */
inline float from_s32(int32_t y) { return static_cast<float>(static_cast<double>(y) / 2147483648.0); }

/* The output of a plugin instance fed `in` in run() calls of `block` frames
 * (the last one shorter), with conversion buffers of `max_block` frames. */
inline Planar expected_output(const Planar& in, uint32_t rate, size_t block, size_t max_block) {
    const size_t channels = in.size(), frames = in[0].size();
    dcr::Stream stream(dcr::Sample::s32, static_cast<uint32_t>(channels), rate, max_block);
    Planar out(channels, std::vector<float>(frames));
    std::vector<int32_t> buf(block * channels);
    for (size_t at = 0; at < frames; at += block) {
        const size_t n = frames - at < block ? frames - at : block;
        for (size_t f = 0; f < n; ++f)
            for (size_t c = 0; c < channels; ++c) buf[f * channels + c] = to_s32(in[c][at + f]);
        stream.process(buf.data(), n);
        for (size_t f = 0; f < n; ++f)
            for (size_t c = 0; c < channels; ++c) out[c][at + f] = from_s32(buf[f * channels + c]);
    }
    return out;
}

/*
 * A test signal of every kind the plugin meets: noise riding on a DC offset,
 * a full-scale stretch with overs beyond +-1, a long stretch of silence
 * (exact zeros and values under 2^-15, long enough for the instance to fade
 * out and go idle), then signal again. With non_finite, NaNs and infinities
 * are sprinkled into the noise.
 */
inline Planar test_signal(size_t channels, uint32_t rate, bool non_finite) {
    const size_t noise = rate * 3 / 10, full = rate / 20, silence = rate / 4, tail = rate / 10;
    Planar out(channels);
    uint32_t seed = 12345;
    auto uniform = [&seed] {  // -1 .. 1
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    };
    for (size_t c = 0; c < channels; ++c) {
        std::vector<float>& x = out[c];
        const float dc = c == 0 ? 0.25f : -0.125f;
        for (size_t i = 0; i < noise; ++i) x.push_back(dc + 0.3f * uniform());
        if (non_finite) {
            const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
            x[noise / 7] = nan;
            x[noise / 5] = inf;
            x[noise / 3] = -inf;
        }
        for (size_t i = 0; i < full; ++i) {
            const float levels[6] = {1.0f, -1.0f, 1.5f, -1.5f, 0.999999f, -0.999999f};
            x.push_back(levels[(i / 40) % 6] + (c == 0 ? 0.2f : -0.2f));
        }
        for (size_t i = 0; i < silence; ++i)
            x.push_back(i % 3 == 0 ? 0.0f : 0.99f * std::ldexp(uniform(), -15));
        for (size_t i = 0; i < tail; ++i) x.push_back(-dc + 0.5f * uniform());
    }
    return out;
}

/* The first sample where two planar signals differ bit for bit, as
 * "channel c frame f: a vs b", or "" when they are equal. */
inline std::string first_difference(const Planar& a, const Planar& b) {
    if (a.size() != b.size()) return "channel counts differ";
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return "lengths differ";
        for (size_t f = 0; f < a[c].size(); ++f)
            if (std::memcmp(&a[c][f], &b[c][f], sizeof(float)) != 0) {
                char text[96];
                std::snprintf(text, sizeof text, "channel %zu frame %zu: %.9g vs %.9g", c, f,
                              static_cast<double>(a[c][f]), static_cast<double>(b[c][f]));
                return text;
            }
    }
    return "";
}

}  // namespace lv2test

#endif
