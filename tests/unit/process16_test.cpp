// SPDX-License-Identifier: MIT
// DCR_Process: the 16-bit Q15 filter (its exact outputs, the 32-bit
// wrap-around of its sum, continuity across calls) and the silence state
// machine (idle pass-through, activation, hold, ramp, clear and reset).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"
#include "test_support.h"

namespace {

using dcr_test::Instance;
using dcr_test::Rng;

using Samples = std::vector<int16_t>;

dcr_test::BlockRun<int16_t> run(Instance& inst, const Samples& in) {
    return dcr_test::run_block<int16_t>(DCR_Process, inst.handle(), in);
}

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// Two's-complement wrap to 32 bits, done arithmetically.
int64_t wrap32(int64_t v) {
    const int64_t m = int64_t{1} << 32;
    v %= m;
    if (v < 0) v += m;
    return v >= (int64_t{1} << 31) ? v - m : v;
}

int64_t clamp16(int64_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// One channel of the filter from its definition: wide sums with the wrap made
// explicit. Counts the samples whose sum left the 32-bit range.
struct FilterModel {
    int64_t acc = 0;  // the record's acc32
    int64_t x1 = 0;   // the record's x1; only its low 16 bits are read
    int wraps = 0;

    int16_t step(int16_t x) {
        const int64_t y_prev = clamp16(floor_div(wrap32(acc + 16384), 32768));
        const int64_t x_prev = wrap32(x1 << 16) / 65536;  // low 16 bits, signed
        const int64_t sum = 32764 * y_prev - 32766 * x_prev + 32766 * int64_t{x};
        if (sum != wrap32(sum)) ++wraps;
        acc = wrap32(sum);
        x1 = x;
        return static_cast<int16_t>(clamp16(floor_div(wrap32(acc + 16384), 32768)));
    }
};

Samples model_mono(FilterModel& m, const Samples& in) {
    Samples out;
    for (int16_t x : in) out.push_back(m.step(x));
    return out;
}

TEST(Filter16, ConstantInputFromRest) {
    Instance inst = Instance::opened(1, 48000);
    EXPECT_EQ(run(inst, Samples(6, 16384)).out,
              (Samples{16383, 16381, 16379, 16377, 16375, 16373}));
}

TEST(Filter16, StereoChannelsAreIndependent) {
    Instance inst = Instance::opened(2, 48000);
    Samples in;
    for (int f = 0; f < 4; ++f) {
        in.push_back(16384);
        in.push_back(-16384);
    }
    EXPECT_EQ(run(inst, in).out,
              (Samples{16383, -16383, 16381, -16381, 16379, -16379, 16377, -16377}));
}

// Outputs from -4095 to 4096 are fixed points of a constant input; larger
// ones move towards them by at least one unit per sample.
TEST(Filter16, ConstantInputSettles) {
    {
        Instance inst = Instance::opened(1, 48000);
        EXPECT_EQ(run(inst, Samples(1000, 4000)).out, Samples(1000, 4000));
    }
    for (int16_t level : {int16_t{10000}, int16_t{-10000}}) {
        SCOPED_TRACE(level);
        const int16_t settled = level > 0 ? 4096 : -4095;
        Instance inst = Instance::opened(1, 48000);
        const Samples out = run(inst, Samples(12000, level)).out;
        FilterModel m;
        EXPECT_EQ(out, model_mono(m, Samples(12000, level)));
        size_t first = out.size();
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == settled) {
                first = i;
                break;
            }
        }
        ASSERT_LT(first, 9000u);
        EXPECT_EQ(out[first - 1], level > 0 ? 4097 : -4096);
        for (size_t i = first; i < out.size(); ++i) ASSERT_EQ(out[i], settled) << i;
    }
}

TEST(Filter16, FullScaleAlternation) {
    Instance inst = Instance::opened(1, 48000);
    EXPECT_EQ(run(inst, {32767, -32768, 32767, -32768}).out,
              (Samples{32765, -32768, 32767, -32768}));
}

TEST(Filter16, SequenceInOneBlockOrTwo) {
    const Samples in{1000, -2000, 3000, 123, -5, 32767, -32768, 7};
    const Samples want{1000, -2000, 3000, 123, -5, 32765, -32768, 9};
    Instance whole = Instance::opened(1, 48000);
    EXPECT_EQ(run(whole, in).out, want);
    Instance split = Instance::opened(1, 48000, 0, 3);
    EXPECT_EQ(dcr_test::run_split<int16_t>(DCR_Process, split.handle(), in, {3, 5}), want);
    EXPECT_EQ(split.record_bytes(), whole.record_bytes());
}

TEST(Filter16, RecordKeepsTheUnroundedSumAndTheLastInput) {
    Instance inst = Instance::opened(2, 48000);
    run(inst, {16384, -300, -7, 5});
    const DCR_State st = inst.state();
    FilterModel m0, m1;
    m0.step(16384);
    m1.step(-300);
    m0.step(-7);
    m1.step(5);
    EXPECT_EQ(st.acc32[0], m0.acc);
    EXPECT_EQ(st.acc32[1], m1.acc);
    EXPECT_EQ(st.x1[0], -7);  // sign-extended
    EXPECT_EQ(st.x1[1], 5);
}

// From rest the clamped output keeps the sum inside 32 bits, so the
// wrap-around is reached from prepared histories: a previous output at full
// scale together with a full-scale step of the input.
struct WrapCase {
    const char* name;
    int32_t acc32;
    int32_t x1;
    int16_t first;
};

TEST(Filter16, SumWrapsIn32Bits) {
    const WrapCase cases[] = {
        // y_prev 32767, x_prev -32768, x 32767: the sum exceeds 2^31 - 1.
        {"upward", 1073741823, -32768, 32767},
        // y_prev -32768, x_prev 32767, x -32768: the sum falls below -2^31.
        {"downward", INT32_MIN + 5, 32767, -32768},
        // acc32 + 16384 wraps, so y_prev is -32768 rather than 32767.
        {"rounding", INT32_MAX, 0, 0},
        // Only the low 16 bits of x1 count (here -32768).
        {"x1 high bits", 1073741823, 0x7FFF8000, 32767},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst = Instance::opened(1, 48000);
        inst.edit([&](DCR_State& st) {
            st.acc32[0] = c.acc32;
            st.x1[0] = c.x1;
            st.idle = 0;
        });
        Rng rng(static_cast<uint64_t>(c.acc32) + 17);
        Samples in{c.first};
        // Then full-scale steps and noise.
        for (int i = 0; i < 400; ++i) {
            const uint32_t k = rng.below(4);
            in.push_back(k == 0 ? int16_t{32767} : k == 1 ? int16_t{-32768} : rng.i16());
        }
        in.push_back(1);  // the block carries signal whatever the noise was
        FilterModel m;
        m.acc = c.acc32;
        m.x1 = c.x1;
        const Samples want = model_mono(m, in);
        const auto got = run(inst, in);
        EXPECT_EQ(got.out, want);
        EXPECT_EQ(inst.state().acc32[0], m.acc);
        EXPECT_EQ(inst.state().x1[0], 1);
        if (std::string(c.name) != "rounding") {
            EXPECT_GT(m.wraps, 0) << "the case must wrap";
        }
    }
    // The first output of the upward case, worked by hand: the sum
    // 3220897798 wraps to -1074069498, which clamps to -32768.
    Instance inst = Instance::opened(1, 48000);
    inst.edit([](DCR_State& st) {
        st.acc32[0] = 1073741823;
        st.x1[0] = -32768;
    });
    EXPECT_EQ(run(inst, {32767}).out, Samples{-32768});
    EXPECT_EQ(inst.state().acc32[0], -1074069498);
    // acc32 = INT32_MAX: y_prev -32768 gives -32764 for a zero input step
    // (a widened rounding would give 32763).
    inst.edit([](DCR_State& st) {
        st.acc32[0] = INT32_MAX;
        st.x1[0] = 5;
    });
    EXPECT_EQ(run(inst, {5}).out, Samples{-32764});
}

TEST(Filter16, ContinuousAcrossCalls) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        Rng rng(channels);
        Samples in(4000);
        for (int16_t& v : in) {
            v = rng.i16();
            if (v == 0) v = 1;  // every part carries signal
        }
        Instance whole = Instance::opened(channels, 44100);
        const Samples want = run(whole, in).out;
        std::vector<size_t> sizes;
        for (int k = 0; k < 60; ++k) sizes.push_back(channels * (1 + rng.below(120)));
        Instance split = Instance::opened(channels, 44100, 0, 5);
        EXPECT_EQ(dcr_test::run_split<int16_t>(DCR_Process, split.handle(), in, sizes), want);
        EXPECT_EQ(split.record_bytes(), whole.record_bytes());
    }
}

TEST(Filter16, StereoMatchesTwoMonoFilters) {
    Rng rng(99);
    Samples in(2000);
    for (int16_t& v : in) v = rng.i16();
    in[0] = 1;
    Instance inst = Instance::opened(2, 48000);
    const Samples out = run(inst, in).out;
    FilterModel m[2];
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], m[i % 2].step(in[i])) << i;
}

// --- Silence state machine ------------------------------------------------

TEST(States16, IdleCopiesASilentBlock) {
    Instance inst = Instance::opened(1, 48000);
    const auto before = inst.record_bytes();
    const auto r = dcr_test::run_block<int16_t>(DCR_Process, inst.handle(), Samples(50, 0), 100, 60);
    EXPECT_EQ(r.result, 60u);
    EXPECT_EQ(r.in_count, 40u);
    EXPECT_EQ(r.out_count, 60u);
    EXPECT_EQ(r.out, Samples(30, 0));
    EXPECT_TRUE(r.tail_intact);
    EXPECT_EQ(inst.record_bytes(), before);
}

TEST(States16, SignalMakesActive) {
    Instance inst = Instance::opened(1, 48000);
    EXPECT_EQ(run(inst, {1, 1, 0, 0}).out, (Samples{1, 1, 0, 0}));
    const DCR_State st = inst.state();
    EXPECT_EQ(st.idle, 0u);
    EXPECT_EQ(st.silence_frames, 0);
    EXPECT_EQ(st.ramp_gain, 32767);
    // A single -1 anywhere in the block is signal.
    Instance other = Instance::opened(1, 48000);
    Samples in(64, 0);
    in[63] = -1;
    run(other, in);
    EXPECT_EQ(other.state().idle, 0u);
}

int16_t fade_product(int16_t x, int64_t g) {
    return static_cast<int16_t>(floor_div(int64_t{x} * g, 32768));
}

// 48000 Hz, hold 480, ramp 512, step -64: the filter's decay passes for 480
// frames, is ramped over 512 frames and cleared after; the third silent block
// of 480 frames completes the fade and the fourth is copied through.
TEST(States16, HoldRampClearAt48000) {
    Instance inst = Instance::opened(1, 48000, 11);
    FilterModel m;
    const Samples signal(480, 10000);
    EXPECT_EQ(run(inst, signal).out, model_mono(m, signal));

    const Samples silent(480, 0);
    const Samples decay1 = model_mono(m, silent);
    EXPECT_EQ(run(inst, silent).out, decay1);  // held as filtered
    EXPECT_EQ(inst.state().silence_frames, 480);
    EXPECT_EQ(inst.state().ramp_gain, 32767);
    EXPECT_EQ(inst.state().idle, 0u);

    const Samples decay2 = model_mono(m, silent);
    const Samples out2 = run(inst, silent).out;
    for (size_t i = 0; i < 480; ++i) {
        ASSERT_EQ(out2[i], fade_product(decay2[i], 32767 - 64 * static_cast<int64_t>(i))) << i;
    }
    EXPECT_EQ(inst.state().silence_frames, 960);
    EXPECT_EQ(inst.state().ramp_gain, 32767 - 480 * 64);

    const Samples decay3 = model_mono(m, silent);
    const Samples out3 = run(inst, silent).out;
    for (size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(out3[i], fade_product(decay3[i], 32767 - 64 * static_cast<int64_t>(480 + i)))
            << i;
    }
    for (size_t i = 32; i < 480; ++i) ASSERT_EQ(out3[i], 0) << i;
    // Reset: the record is that of a fresh configuration with the same values.
    EXPECT_EQ(inst.state().idle, 1u);
    EXPECT_EQ(inst.state().silence_frames, 0);
    EXPECT_EQ(inst.record_bytes(), Instance::opened(1, 48000, 11).record_bytes());

    const auto before = inst.record_bytes();
    const auto r4 = run(inst, silent);
    EXPECT_EQ(r4.out, silent);
    EXPECT_EQ(inst.record_bytes(), before);
}

// Signal between silent blocks neither clears silence_frames nor restarts the
// hold; the next silent block continues the ramp from the stored gain.
TEST(States16, SignalBetweenSilentBlocks) {
    Instance inst = Instance::opened(1, 48000);
    const Samples signal(480, 10000), silent(480, 0);
    run(inst, signal);
    run(inst, silent);
    EXPECT_EQ(inst.state().silence_frames, 480);
    run(inst, signal);
    EXPECT_EQ(inst.state().silence_frames, 480);
    EXPECT_EQ(inst.state().idle, 0u);
    run(inst, silent);
    EXPECT_EQ(inst.state().silence_frames, 960);
    run(inst, silent);
    EXPECT_EQ(inst.state().idle, 1u);
    EXPECT_EQ(inst.state().silence_frames, 0);
    EXPECT_EQ(inst.state().ramp_gain, 32767);
}

TEST(States16, RampContinuesAfterSignal) {
    Instance inst = Instance::opened(1, 48000);
    FilterModel m;
    const Samples signal(480, 10000);
    run(inst, signal);
    model_mono(m, signal);
    run(inst, Samples(600, 0));  // 480 held, 120 ramped
    model_mono(m, Samples(600, 0));
    ASSERT_EQ(inst.state().ramp_gain, 32767 - 120 * 64);

    const Samples burst(100, -3000);
    EXPECT_EQ(run(inst, burst).out, model_mono(m, burst));  // signal passes unfaded
    EXPECT_EQ(inst.state().silence_frames, 600);
    EXPECT_EQ(inst.state().ramp_gain, 32767 - 120 * 64);

    const Samples decay = model_mono(m, Samples(100, 0));
    const Samples out = run(inst, Samples(100, 0)).out;
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(out[i], fade_product(decay[i], 32767 - 64 * static_cast<int64_t>(120 + i)))
            << i;
    }
    EXPECT_EQ(inst.state().silence_frames, 700);
}

TEST(States16, StereoCountsFrames) {
    Instance inst = Instance::opened(2, 48000);
    run(inst, Samples(960, 2000));
    const Samples silent(960, 0);  // 1920 bytes, 480 frames
    run(inst, silent);
    EXPECT_EQ(inst.state().silence_frames, 480);
    run(inst, silent);
    EXPECT_EQ(inst.state().silence_frames, 960);
    EXPECT_EQ(inst.state().idle, 0u);
    const Samples out = run(inst, silent).out;
    EXPECT_EQ(inst.state().idle, 1u);
    EXPECT_EQ(inst.state().silence_frames, 0);
    // Frames 32 on (samples 64 on) are cleared.
    for (size_t i = 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

}  // namespace
