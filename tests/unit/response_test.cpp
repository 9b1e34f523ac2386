// SPDX-License-Identifier: MIT
// Frequency response measured through the library: a cosine goes in, and the
// output's amplitude at that frequency is found by correlation with cos and sin
// over whole periods, after the filter has settled. Large amplitudes keep the
// filters' rounding far below the tolerances (except where a case says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dcr.h"
#include "test_support.h"

namespace {

using dcr_test::Instance;

constexpr double kPi = 3.14159265358979323846;

struct Tone {
    double freq_hz;
    long settle;      // samples run before the measurement starts
    long min_window;  // the window is the fewest whole periods at least this long
};

// Gain in dB of `process` on a mono instance at `rate` for a cosine of
// amplitude `amplitude`. The window holds a whole number of periods, and the
// measured frequency is nudged (by less than one part in the window length) so
// that it does; over such a window cos and sin are orthogonal to each other and
// to the filters' small steady offsets.
template <class Sample>
double gain_db(dcr_test::ProcessFn<Sample> process, uint32_t rate, double amplitude, const Tone& t) {
    const bool nyquist = 2 * t.freq_hz >= rate;
    const long periods = std::max(1L, std::lround(std::ceil(t.min_window * t.freq_hz / rate)));
    long window = std::lround(periods * rate / t.freq_hz);
    if (nyquist) window += window % 2;
    const double omega = nyquist ? kPi : 2 * kPi * static_cast<double>(periods) / window;

    Instance inst = Instance::opened(1, rate);
    constexpr long kBlock = 4800;
    std::vector<Sample> in(kBlock), out(kBlock);
    // Correlation sums: output and input against cos and sin, and the norms.
    double yc = 0, ys = 0, xc = 0, xs = 0, cc = 0, ss = 0;
    const long total = t.settle + window;
    for (long n0 = 0; n0 < total; n0 += kBlock) {
        const long m = std::min(kBlock, total - n0);
        // A phasor stepped per sample, restarted exactly at every block.
        double c = std::cos(omega * n0), s = std::sin(omega * n0);
        const double step_c = std::cos(omega), step_s = std::sin(omega);
        std::vector<double> cos_n(m), sin_n(m);
        for (long i = 0; i < m; ++i) {
            cos_n[i] = c;
            sin_n[i] = s;
            in[i] = static_cast<Sample>(std::lround(amplitude * c));
            const double next_c = c * step_c - s * step_s;
            s = s * step_c + c * step_s;
            c = next_c;
        }
        uint32_t in_bytes = static_cast<uint32_t>(m * sizeof(Sample));
        uint32_t out_bytes = in_bytes;
        EXPECT_EQ(process(inst.handle(), in.data(), &in_bytes, out.data(), &out_bytes),
                  m * sizeof(Sample));
        for (long i = 0; i < m; ++i) {
            if (n0 + i < t.settle) continue;
            yc += out[i] * cos_n[i];
            ys += out[i] * sin_n[i];
            xc += in[i] * cos_n[i];
            xs += in[i] * sin_n[i];
            cc += cos_n[i] * cos_n[i];
            ss += sin_n[i] * sin_n[i];
        }
    }
    // At half the sample rate sin is zero at every sample: cos alone carries it.
    const bool use_sin = ss > 1e-6 * cc;
    const double out_amp = use_sin ? std::hypot(yc / cc, ys / ss) : std::fabs(yc / cc);
    const double in_amp = use_sin ? std::hypot(xc / cc, xs / ss) : std::fabs(xc / cc);
    EXPECT_GT(in_amp, 0.99 * amplitude);
    return 20 * std::log10(out_amp / in_amp);
}

// ---------------------------------------------------------------------------
// High-precision filter at 96000 Hz: poles of radius 0.99998380, so its slow
// mode decays with a time constant of 1 / (1 - 0.99998380) = 61728 samples.

constexpr double kAmp32 = 1073741824.0;  // 2^30
constexpr uint32_t kRateHp = 96000;
constexpr long kSettleHp = 5 * 61728;

double hp_gain_db(const Tone& t) {
    return gain_db<int32_t>(&DCR_Process_24_High_Precision, kRateHp, kAmp32, t);
}

TEST(ResponseHighPrecision, UnityAtHalfTheSampleRate) {
    EXPECT_NEAR(hp_gain_db({48000, 1000, 10000}), 0.0, 1e-5);
}

// A cosine onset barely excites the slow mode, and what it does excite is
// nearly constant over a window of whole periods at 10 Hz and above; a short
// settle suffices there.
TEST(ResponseHighPrecision, FlatAboveTenHertz) {
    for (double f : {10.0, 100.0, 1000.0, 10000.0}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(hp_gain_db({f, 20000, 38400}), 0.0, 0.01);
    }
}

TEST(ResponseHighPrecision, ThreeDecibelsDownAtTheCorner) {
    EXPECT_NEAR(hp_gain_db({0.377, kSettleHp, 1}), -3.0, 0.1);
}

// The two poles sit at an angle, which lifts the response just above the
// corner: the peak is about +0.92 dB near 0.706 Hz.
TEST(ResponseHighPrecision, PeakJustAboveTheCorner) {
    const double at_06 = hp_gain_db({0.6, kSettleHp, 1});
    const double at_07 = hp_gain_db({0.7, kSettleHp, 1});
    const double at_08 = hp_gain_db({0.8, kSettleHp, 1});
    EXPECT_GT(at_07, at_06);
    EXPECT_GT(at_07, at_08);
    EXPECT_NEAR(at_07, 0.92, 0.05);
}

// ---------------------------------------------------------------------------
// First-order filter at 48000 Hz: pole p = 32764/32768, time constant
// 1 / (1 - p) = 8192 samples, corner fs (1 - p) / (2 pi) = 0.9325 Hz.

constexpr uint32_t kRateQ15 = 48000;
constexpr long kSettleQ15 = 8 * 8192;
const double kCornerQ15 = kRateQ15 * (1.0 - 32764.0 / 32768.0) / (2 * kPi);

// As for the high-precision filter, a cosine onset leaves next to nothing to
// settle at these frequencies.
TEST(ResponseFirstOrder, NearUnityAtHighFrequencies) {
    for (double f : {1000.0, 10000.0, 24000.0}) {
        SCOPED_TRACE(f);
        const Tone tone{f, 9600, 9600};
        EXPECT_NEAR(gain_db<int32_t>(&DCR_Process_24, kRateQ15, kAmp32, tone), 0.0, 0.001);
        EXPECT_NEAR(gain_db<int16_t>(&DCR_Process, kRateQ15, 16384.0, tone), 0.0, 0.001);
    }
}

// At the corner predicted by the pole, |H|^2 = 1/(1 + p) to first order in
// 1 - p: -3.0106 dB. In 32 bits the rounding is some 10^-9 of the signal and
// eight time constants of settling leave e^-8 of the start, so 0.02 dB is ample.
TEST(ResponseFirstOrder, Minus3dBAtThePredictedCorner32) {
    EXPECT_NEAR(gain_db<int32_t>(&DCR_Process_24, kRateQ15, kAmp32, {kCornerQ15, kSettleQ15, 1}),
                -3.01, 0.02);
}

// In 16 bits the leak of the pole, 4 y / 32768 per sample, is rounded to whole
// units: below |y| = 4096 it rounds to nothing (the fixed points of a constant
// input), and at 2^14 the output at the corner peaks near 11600, where the leak
// is only 0 or 1 unit. The weaker leak lifts the gain at the corner by about
// 0.5 dB (-2.52 dB measured at this level), so accept -3.1 to -2.3 dB: that
// still tells the pole from its neighbours, which measure -3.96 dB (32763)
// and -2.15 dB (32765) the same way.
TEST(ResponseFirstOrder, NearMinus3dBAtThePredictedCorner16) {
    const double g = gain_db<int16_t>(&DCR_Process, kRateQ15, 16384.0, {kCornerQ15, kSettleQ15, 1});
    EXPECT_GT(g, -3.1);
    EXPECT_LT(g, -2.3);
}

}  // namespace
