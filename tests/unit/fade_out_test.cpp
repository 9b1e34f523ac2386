// SPDX-License-Identifier: MIT
// The silence fade-out on a filtered block: the division into held, ramped and
// cleared frames, the exact gain products at both widths, and the ramp's
// continuity across blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"
#include "filters.h"
#include "test_support.h"

namespace {

using dcr_test::Guarded;

// C++ division truncates toward zero, so a negative quotient with a remainder is lowered by one.
// For example, -1 / 32768 truncates to 0 with remainder -1 and becomes -1. This holds for positive
// b only; the callers pass 32768 and 65536.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// These three lookups share one rate index and return signed values, so n - hold_of(i) may go
// negative before it is clamped. The expectations below give index 2 a hold of 480 frames, a ramp
// of 512 and a step of -64.
int32_t hold_of(uint32_t i) { return DC_Removal_Hold_Sample_Count_Table[i]; }
int32_t ramp_of(uint32_t i) { return DC_Removal_Ramp_Sample_Count_Table[i]; }
int32_t step_of(uint32_t i) { return DC_Removal_Gain_Step_Table[i]; }

// The gain a consistent record holds after n silent frames.
int32_t gain_after(uint32_t index, int32_t n) {
    // Frames within the hold count as 0 and frames past the ramp stop at its length. At index 2, n
    // = 500 gives 20 steps and 32767 - 1280 = 31487, while any n from 992 on gives 32767 - 512 *
    // 64 = -1.
    const int32_t ramped = std::min(std::max(n - hold_of(index), 0), ramp_of(index));
    return 32767 + step_of(index) * ramped;
}

// A record as the processing entry points hand it to the fade-out.
DCR_State fade_state(uint32_t channels, uint32_t index, int32_t n) {
    DCR_State st;
    std::memset(&st, 0, sizeof st);
    st.channels = channels;
    st.rate_index = index;
    // The rate stays 48000 for each index, yet the cases expect different hold and ramp lengths,
    // so the fade has to take its timing from rate_index.
    st.sample_rate = 48000;
    st.silence_frames = n;
    st.ramp_gain = gain_after(index, n);
    return st;
}

// Product rules written from their definition: 16-bit floor(x * g / 2^15),
// 32-bit 2 * floor(x * g / 2^16).
int16_t product(int16_t x, int32_t g) {
    return static_cast<int16_t>(floor_div(int64_t{x} * g, 32768));
}
// Doubling after the floor makes each result even: 3 at gain 32767 gives floor(98301 / 65536) = 1,
// then 2, and -1 gives floor(-32767 / 65536) = -1, then -2.
int32_t product(int32_t x, int32_t g) {
    return static_cast<int32_t>(2 * floor_div(int64_t{x} * g, 65536));
}

// The fade-out the entry points take (each form against the portable one:
// fast_paths_test.cpp).
uint32_t fade(DCR_State* st, Guarded& block, int32_t samples, int16_t) {
    // The unnamed last parameter only selects the overload: fade_block passes S{}, so int16_t
    // samples arrive here and int32_t samples in the overload below.
    return dcr::target_forms().fade_out_16(st, block.data(), samples);
}
uint32_t fade(DCR_State* st, Guarded& block, int32_t samples, int32_t) {
    return dcr::target_forms().fade_out_32(st, block.data(), samples);
}

// Runs the fade-out on `in` (S = in.size()) and checks that nothing after the
// block was written and that no field other than ramp_gain changed.
template <class S>
std::vector<S> fade_block(DCR_State& st, const std::vector<S>& in, uint32_t* flag) {
    Guarded block(in.size() * sizeof(S), 3);
    block.assign(in);
    DCR_State before = st;
    *flag = fade(&st, block, static_cast<int32_t>(in.size()), S{});
    EXPECT_TRUE(block.untouched_from(in.size() * sizeof(S))) << "wrote past the block";
    // Taking over the new gain leaves the byte comparison to cover the rest of the record. That
    // includes silence_frames, which the fade must not advance; tests that run several blocks
    // advance it themselves.
    before.ramp_gain = st.ramp_gain;
    EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0) << "changed a field besides ramp_gain";
    return block.samples<S>(in.size());
}

// One block and its expected outcome. held, ramped and cleared add up to frames, and final_gain
// counts the ramp steps taken before the block as well as those within it.
struct DivisionCase {
    uint32_t channels;
    uint32_t index;
    int32_t n;
    int32_t frames;
    int32_t held, ramped, cleared;
    uint32_t flag;
    int32_t final_gain;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter in failure messages.
void PrintTo(const DivisionCase& c, std::ostream* os) {
    *os << (c.channels == 2 ? "stereo" : "mono") << " index " << c.index << " N " << c.n
        << " F " << c.frames;
}

// Checks a case twice: first by sorting channel 0's frames into held, ramped and cleared from
// input and output alone, then by computing each sample of both channels from its fade position.
// level must be high enough that no ramped sample reaches 0, or it would count as cleared: at the
// last gain of index 2, which is 63, a 16-bit 520 gives 0 but 521 gives 1.
template <class S>
void check_division(const DivisionCase& c, S level) {
    const int32_t per = static_cast<int32_t>(c.channels);
    std::vector<S> in(static_cast<size_t>(c.frames * per));
    for (size_t i = 0; i < in.size(); ++i) {
        // Channel 0 positive and varying: held frames keep it, ramped frames
        // lower it but never to 0, cleared frames are 0. Channel 1 negative.
        const S v = static_cast<S>(level - static_cast<S>(i % 97));
        in[i] = (per == 2 && i % 2 == 1) ? static_cast<S>(-v) : v;
    }
    DCR_State st = fade_state(c.channels, c.index, c.n);
    const int32_t gain_before = st.ramp_gain;
    uint32_t flag = 2;
    const std::vector<S> out = fade_block(st, in, &flag);

    int32_t held = 0, ramped = 0, cleared = 0;
    for (int32_t f = 0; f < c.frames; ++f) {
        const S x = in[static_cast<size_t>(f * per)], y = out[static_cast<size_t>(f * per)];
        // The conditions also enforce the order: a frame counts as held only before the first
        // ramped or cleared one, and as ramped only before the first cleared one. Even the first
        // ramped frame differs from its input, since gain 32767 turns 30000 into 29999.
        if (y == x && ramped == 0 && cleared == 0) {
            ++held;
        } else if (y != 0 && y < x && cleared == 0) {
            ++ramped;
        } else if (y == 0) {
            ++cleared;
        } else {
            ADD_FAILURE() << "frame " << f << " out of order: " << x << " -> " << y;
        }
    }
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(ramped, c.ramped);
    EXPECT_EQ(cleared, c.cleared);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(st.ramp_gain, c.final_gain);
    // The step is not zero, so the gain moves exactly when at least one frame was ramped; held and
    // cleared frames leave it alone.
    EXPECT_EQ(c.ramped == 0, gain_before == st.ramp_gain);

    // Every sample against the rule by fade position.
    const int32_t h = hold_of(c.index), r = ramp_of(c.index), d = step_of(c.index);
    for (size_t i = 0; i < in.size(); ++i) {
        // Dividing by the channel count gives both samples of a stereo frame the same position,
        // and so the same gain. At index 2 with n = 479, frame 0 is at position 479 and is held,
        // and frame 1 is at 480 and takes the first gain, 32767.
        const int32_t p = c.n + static_cast<int32_t>(i) / per;
        const S want = p < h ? in[i] : p < h + r ? product(in[i], 32767 + (p - h) * d) : S{0};
        ASSERT_EQ(out[i], want) << "sample " << i << " at fade position " << p;
    }
}

class Division : public ::testing::TestWithParam<DivisionCase> {};

TEST_P(Division, Width16) { check_division<int16_t>(GetParam(), 30000); }
TEST_P(Division, Width32) { check_division<int32_t>(GetParam(), 2000000000); }

// The flag is 1 once N + F reaches hold + ramp, even for an empty block, as with N 992 and F 0 at
// index 2. For N 900 and F 200 there, the ramp ends at 992, which leaves 92 ramped and 108 cleared
// frames. For N 500 and F 100 the block ends 120 steps into the ramp, at 32767 - 7680 = 25087.
INSTANTIATE_TEST_SUITE_P(
    Runs, Division,
    ::testing::Values(
        // channels, index, N, F: held, ramped, cleared, flag, final ramp_gain
        DivisionCase{1, 2, 0, 100, 100, 0, 0, 0, 32767},
        DivisionCase{1, 2, 0, 480, 480, 0, 0, 0, 32767},  // ends on the last held frame
        DivisionCase{1, 2, 479, 2, 1, 1, 0, 0, 32703},
        DivisionCase{1, 2, 400, 100, 80, 20, 0, 0, 31487},
        DivisionCase{1, 2, 0, 992, 480, 512, 0, 1, -1},  // ends on the last ramped frame
        DivisionCase{1, 2, 0, 1000, 480, 512, 8, 1, -1},
        DivisionCase{1, 2, 480, 1, 0, 1, 0, 0, 32703},
        DivisionCase{1, 2, 500, 100, 0, 100, 0, 0, 25087},
        DivisionCase{1, 2, 900, 200, 0, 92, 108, 1, -1},
        DivisionCase{1, 2, 991, 1, 0, 1, 0, 1, -1},
        DivisionCase{1, 2, 992, 10, 0, 0, 10, 1, -1},  // a record that was not reset
        DivisionCase{1, 2, 5000, 3, 0, 0, 3, 1, -1},
        DivisionCase{1, 2, 0, 0, 0, 0, 0, 0, 32767},
        DivisionCase{1, 2, 992, 0, 0, 0, 0, 1, -1},
        DivisionCase{2, 0, 1900, 100, 20, 80, 0, 0, 31487},
        DivisionCase{1, 1, 1983, 5, 0, 1, 4, 1, -1},
        DivisionCase{1, 3, 440, 2, 1, 1, 0, 0, 32703},
        DivisionCase{2, 4, 0, 320, 320, 0, 0, 0, 32767},
        DivisionCase{2, 5, 240, 256, 0, 256, 0, 1, -1},
        DivisionCase{1, 6, 220, 257, 1, 256, 0, 1, -1},
        DivisionCase{1, 7, 300, 200, 0, 116, 84, 1, -1},
        DivisionCase{1, 8, 247, 1, 0, 1, 0, 1, -1},
        DivisionCase{2, 9, 100, 50, 10, 40, 0, 0, 22527},
        DivisionCase{2, 10, 0, 300, 80, 128, 92, 1, -1}),
    [](const ::testing::TestParamInfo<DivisionCase>& info) {
        // GoogleTest needs unique names made of letters, digits and underscores, so no two cases
        // may agree in channels, index, N and F, even if their expectations differ.
        const DivisionCase& c = info.param;
        return std::string(c.channels == 2 ? "stereo" : "mono") + "_index" + std::to_string(c.index) + "_N" +
               std::to_string(c.n) + "_F" + std::to_string(c.frames);
    });

TEST(FadeProducts, FirstRampedFramesAtBothWidths) {
    DCR_State st = fade_state(1, 2, 480);
    uint32_t flag = 2;
    // The four frames take the gains 32767, 32703, 32639 and 32575. The second shows the floor on
    // a negative sample: -10000 * 32703 / 32768 is about -9980.2 and becomes -9981.
    EXPECT_EQ(fade_block<int16_t>(st, {10000, -10000, 1, -1}, &flag),
              (std::vector<int16_t>{9999, -9981, 0, -1}));
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(st.ramp_gain, 32511);

    // The first call moved ramp_gain but not silence_frames, so the record is built anew to start
    // the 32-bit run at the same first gain.
    st = fade_state(1, 2, 480);
    EXPECT_EQ(fade_block<int32_t>(st, {10000, -10000, 1, -1}, &flag),
              (std::vector<int32_t>{9998, -9982, 0, -2}));
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(st.ramp_gain, 32511);
}

TEST(FadeProducts, TwoBlocksAt48000) {
    DCR_State st = fade_state(1, 2, 450);
    uint32_t flag = 2;
    const std::vector<int16_t> a = fade_block<int16_t>(st, std::vector<int16_t>(100, 10000), &flag);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(a[i], 10000) << i;
    EXPECT_EQ(a[30], 9999);
    EXPECT_EQ(a[31], 9980);
    EXPECT_EQ(a[99], 8652);
    EXPECT_EQ(st.ramp_gain, 28287);
    EXPECT_EQ(flag, 0u);

    // The fade leaves this count to its caller. Without the addition the second block would start
    // at position 450 again and hold another 30 frames.
    st.silence_frames += 100;
    const std::vector<int16_t> b =
        fade_block<int16_t>(st, std::vector<int16_t>(1000, 10000), &flag);
    EXPECT_EQ(b[0], 8632);
    EXPECT_EQ(b[1], 8612);
    // The first block used 70 of the 512 ramp frames, so 442 remain here. The last two have gains
    // 127 and 63, which turn 10000 into 38 and 19.
    EXPECT_EQ(b[440], 38);
    EXPECT_EQ(b[441], 19);
    for (int i = 442; i < 1000; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(st.ramp_gain, -1);
    EXPECT_EQ(flag, 1u);
}

TEST(FadeProducts, OneBlockAcrossHoldRampAndClear) {
    DCR_State st = fade_state(1, 10, 0);
    uint32_t flag = 2;
    const std::vector<int16_t> out =
        fade_block<int16_t>(st, std::vector<int16_t>(256, 20000), &flag);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(out[i], 20000) << i;
    EXPECT_EQ(out[80], 19999);
    EXPECT_EQ(out[81], 19843);
    // Index 10 holds 80 frames and ramps 128 in steps of -256, so frames 206 and 207 have gains
    // 511 and 255, and clearing starts at frame 208.
    EXPECT_EQ(out[206], 311);
    EXPECT_EQ(out[207], 155);
    for (int i = 208; i < 256; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(st.ramp_gain, -1);
}

TEST(FadeProducts, Stereo32BothChannelsShareTheGain) {
    DCR_State st = fade_state(2, 8, 100);
    std::vector<int32_t> in;
    for (int f = 0; f < 30; ++f) {
        // 2^30 times the gain divides by 2^16 without remainder, so the two channels come out as
        // exact mirror images. A gain that advanced by sample instead of by frame would break the
        // pairs.
        in.push_back(1073741824);
        in.push_back(-1073741824);
    }
    uint32_t flag = 2;
    const std::vector<int32_t> out = fade_block<int32_t>(st, in, &flag);
    for (int f = 0; f < 20; ++f) {
        EXPECT_EQ(out[2 * f], 1073741824) << f;
        EXPECT_EQ(out[2 * f + 1], -1073741824) << f;
    }
    EXPECT_EQ(out[40], 1073709056);
    EXPECT_EQ(out[41], -1073709056);
    EXPECT_EQ(out[42], 1065320448);
    EXPECT_EQ(out[43], -1065320448);
    EXPECT_EQ(out[58], 998211584);
    EXPECT_EQ(out[59], -998211584);
    EXPECT_EQ(st.ramp_gain, 30207);
    EXPECT_EQ(flag, 0u);
}

// Each sample as the first ramped frame, at the gain 32767.
template <class S>
S at_first_gain(S x) {
    DCR_State st = fade_state(1, 2, 480);
    uint32_t flag = 0;
    return fade_block<S>(st, {x}, &flag)[0];
}

TEST(FadeProducts, ExtremesAtTheFirstGain) {
    EXPECT_EQ(at_first_gain<int16_t>(-32768), -32767);
    EXPECT_EQ(at_first_gain<int16_t>(32767), 32766);
    EXPECT_EQ(at_first_gain<int16_t>(-1), -1);
    EXPECT_EQ(at_first_gain<int16_t>(1), 0);
    // Doubling stays within 32 bits even here: -2^31 * 32767 / 2^16 is -1073709056, and twice that
    // is -2147418112.
    EXPECT_EQ(at_first_gain<int32_t>(INT32_MIN), -2147418112);
    EXPECT_EQ(at_first_gain<int32_t>(INT32_MAX), 2147418110);
    EXPECT_EQ(at_first_gain<int32_t>(-1), -2);
    EXPECT_EQ(at_first_gain<int32_t>(1), 0);
    EXPECT_EQ(at_first_gain<int32_t>(3), 2);
}

TEST(FadeProducts, SmallestSamplesOverAWholeRamp) {
    for (uint32_t index : {0u, 2u, 10u}) {
        SCOPED_TRACE(index);
        const size_t r = static_cast<size_t>(ramp_of(index));
        uint32_t flag = 0;
        // Starting at the end of the hold with a block as long as the ramp covers each ramp gain
        // once and nothing else, so the flag must be 1 without any cleared frame.
        DCR_State st = fade_state(1, index, hold_of(index));
        // Each ramp gain lies between 1 and 32767, so the floor keeps -1 at -1 all the way down.
        // Only the clearing after the ramp brings such a sample to 0.
        EXPECT_EQ(fade_block<int16_t>(st, std::vector<int16_t>(r, -1), &flag),
                  std::vector<int16_t>(r, -1));
        EXPECT_EQ(flag, 1u);
        st = fade_state(1, index, hold_of(index));
        EXPECT_EQ(fade_block<int16_t>(st, std::vector<int16_t>(r, 1), &flag),
                  std::vector<int16_t>(r, 0));
        st = fade_state(1, index, hold_of(index));
        EXPECT_EQ(fade_block<int32_t>(st, std::vector<int32_t>(r, -1), &flag),
                  std::vector<int32_t>(r, -2));
        st = fade_state(1, index, hold_of(index));
        const std::vector<int32_t> odd = fade_block<int32_t>(st, std::vector<int32_t>(r, 1234567), &flag);
        for (int32_t v : odd) ASSERT_EQ(v % 2, 0) << "ramped 32-bit samples are even";
    }
}

// The trailing sample of a stereo block with an odd count belongs to no frame.
TEST(FadeProducts, StereoOddSampleCountLeavesTheLastSample) {
    uint32_t flag = 2;
    DCR_State st = fade_state(2, 2, 480);
    // Seven samples make three whole frames, so the gain takes three steps and the seventh sample
    // keeps its 1000.
    EXPECT_EQ(fade_block<int16_t>(st, std::vector<int16_t>(7, 1000), &flag),
              (std::vector<int16_t>{999, 999, 998, 998, 996, 996, 1000}));
    EXPECT_EQ(st.ramp_gain, 32767 - 3 * 64);

    // Position 992 is the end of the ramp at index 2, so this block is purely cleared, and
    // clearing must also stop at the last whole frame.
    st = fade_state(2, 2, 992);
    EXPECT_EQ(fade_block<int16_t>(st, std::vector<int16_t>(7, 1000), &flag),
              (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 1000}));
    EXPECT_EQ(flag, 1u);

    st = fade_state(2, 2, 992);
    EXPECT_EQ(fade_block<int32_t>(st, std::vector<int32_t>(5, 77777), &flag),
              (std::vector<int32_t>{0, 0, 0, 0, 77777}));
}

TEST(FadeProducts, EmptyBlockChangesNothing) {
    for (uint32_t channels : {1u, 2u}) {
        // The positions are the start of the hold, the first ramp frame and a point within the
        // ramp. All lie before 992, so the flag stays 0.
        for (int32_t n : {0, 480, 700}) {
            DCR_State st = fade_state(channels, 2, n);
            const int32_t gain = st.ramp_gain;
            uint32_t flag = 2;
            EXPECT_TRUE(fade_block<int16_t>(st, {}, &flag).empty());
            EXPECT_EQ(flag, 0u);
            EXPECT_EQ(st.ramp_gain, gain);
            EXPECT_TRUE(fade_block<int32_t>(st, {}, &flag).empty());
            EXPECT_EQ(flag, 0u);
            EXPECT_EQ(st.ramp_gain, gain);
        }
    }
    // A single stereo sample is no frame.
    DCR_State st = fade_state(2, 2, 600);
    uint32_t flag = 2;
    EXPECT_EQ(fade_block<int16_t>(st, {1234}, &flag), std::vector<int16_t>{1234});
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(st.ramp_gain, gain_after(2, 600));
}

// Only the low 16 bits of ramp_gain act as the gain; the field itself advances
// in 32 bits.
TEST(FadeProducts, GainUsesTheLow16Bits) {
    DCR_State st = fade_state(1, 2, 480);
    // 98303 has the low 16 bits 0x7FFF and so acts as 32767. Two frames then take 128 off the full
    // 32-bit value.
    st.ramp_gain = 32767 + 65536;
    uint32_t flag = 0;
    EXPECT_EQ(fade_block<int16_t>(st, {10000, -10000}, &flag),
              (std::vector<int16_t>{9999, -9981}));
    EXPECT_EQ(st.ramp_gain, 32767 + 65536 - 128);
    // -32769 also has the low 16 bits 0x7FFF. silence_frames is still 480, so the same products as
    // at a fresh ramp start show that the gain comes from the field.
    st.ramp_gain = 32767 - 65536;
    EXPECT_EQ(fade_block<int32_t>(st, {10000, -10000}, &flag),
              (std::vector<int32_t>{9998, -9982}));
    EXPECT_EQ(st.ramp_gain, 32767 - 65536 - 128);
}

// A ramp split into blocks of assorted sizes, with the caller advancing
// silence_frames between them, equals the same frames faded in one block.
template <class S>
void check_split(uint32_t channels, uint32_t index, const std::vector<int32_t>& sizes) {
    // The extra 37 frames lie past the ramp, so the block faded in one piece ends with cleared
    // frames.
    const int32_t total = hold_of(index) + ramp_of(index) + 37;
    const size_t per = channels;
    dcr_test::Rng rng(index * 10 + channels);
    std::vector<S> in(static_cast<size_t>(total) * per);
    for (S& v : in) v = static_cast<S>(rng.next());

    DCR_State whole = fade_state(channels, index, 0);
    uint32_t whole_flag = 0;
    const std::vector<S> expected = fade_block(whole, in, &whole_flag);
    ASSERT_EQ(whole_flag, 1u);

    DCR_State st = fade_state(channels, index, 0);
    std::vector<S> got;
    size_t k = 0;
    int32_t pos = 0;
    while (pos < total) {
        // The sizes repeat in a cycle and the last block is cut to what is left. The list must not
        // be empty, and a pattern of only zeros would never advance pos.
        const int32_t f = std::min(sizes[k++ % sizes.size()], total - pos);
        const std::vector<S> part(in.begin() + static_cast<std::ptrdiff_t>(pos * per),
                                  in.begin() + static_cast<std::ptrdiff_t>((pos + f) * per));
        uint32_t flag = 2;
        const std::vector<S> out = fade_block(st, part, &flag);
        got.insert(got.end(), out.begin(), out.end());
        // The block that reaches the end of the ramp must report it, and no earlier one may. At
        // index 10 with blocks of 64, that is the block at frame 192, since the ramp ends at 208.
        const bool finishes = pos + f >= hold_of(index) + ramp_of(index);
        EXPECT_EQ(flag, finishes ? 1u : 0u) << "block at frame " << pos;
        st.silence_frames += f;
        pos += f;
        if (finishes) break;  // the caller resets here
    }
    // With blocks of one frame at index 10, the loop stops after 208 of 245 frames and the
    // remaining 37 are filled with zeros here.
    got.resize(expected.size(), S{0});  // frames after the reset point are cleared in one block
    EXPECT_EQ(got, expected);
    EXPECT_EQ(st.ramp_gain, whole.ramp_gain);
    EXPECT_EQ(st.ramp_gain, -1);
}

TEST(FadeSplit, AnyBlockSizesGiveTheSameRamp) {
    // The pattern 479, 2, 510, 1 is cut to index 2: the first block ends one frame before the hold
    // does, the second spans the change to the ramp, the third ends at 991 and the last finishes
    // the ramp exactly at 992.
    const std::vector<std::vector<int32_t>> patterns = {
        {1}, {2, 3, 5, 7, 11, 13}, {64}, {100, 1, 255, 3}, {479, 2, 510, 1}, {4000}};
    for (const auto& sizes : patterns) {
        for (uint32_t channels : {1u, 2u}) {
            for (uint32_t index : {0u, 2u, 6u, 10u}) {
                SCOPED_TRACE(::testing::Message()
                             << "channels " << channels << " index " << index << " first size "
                             << sizes[0]);
                check_split<int16_t>(channels, index, sizes);
                check_split<int32_t>(channels, index, sizes);
            }
        }
    }
}

}  // namespace
