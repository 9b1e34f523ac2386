// SPDX-License-Identifier: MIT
// DCR_Process_24: the 32-bit silence range, the first-order Q15 filter with its
// 64-bit accumulator, byte counts, and the fade-out on the 32-bit path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"
#include "test_support.h"

namespace {

using dcr_test::channel;
using dcr_test::Instance;
using dcr_test::interleave;
using dcr_test::kCanary;
using dcr_test::run_block;
using dcr_test::run_split;

// Checks the first-order path by feeding exact sample vectors and comparing the output, the byte
// counts and the stored state. One past input and one accumulator per channel carry the filter
// from block to block, so a vector from reset needs a newly opened instance, while the split,
// settling and fade-timing checks rely on successive blocks sharing one handle. Whether a block is
// copied or filtered depends on both its samples and the idle flag: silence is copied only while
// idle, and after signal it counts towards the fade.
constexpr dcr_test::ProcessFn<int32_t> kProcess = &DCR_Process_24;

// Each call opens its own instance at 48000 Hz, so outputs are always those from reset.
// Expectation failures are recorded without ending the call, and the caller still gets the samples
// to compare.
std::vector<int32_t> filter_once(uint32_t channels, const std::vector<int32_t>& in) {
    Instance inst = Instance::opened(channels, 48000);
    const auto r = run_block(kProcess, inst.handle(), in);
    EXPECT_EQ(r.result, in.size() * 4);
    EXPECT_TRUE(r.tail_intact);
    return r.out;
}

std::vector<int32_t> repeat(int32_t v, size_t n) { return std::vector<int32_t>(n, v); }

// The first three samples and the last five each contain signal, so the split test can cut here
// without entering the silent path.
const std::vector<int32_t> kSequence{100000,   -200000,     300000,      12345678,
                                     -5000000, 2147483647, -2147483648, 70000};
// The last value shows that the clamped output is what feeds back. With y1 = -2147483648, the sum
// 32766 * (70000 + 2147483648) - 32764 * 2147483648 + 2^14 shifted right by 15 is 201068. An
// unclamped y1 would leave the output near 69000.
const std::vector<int32_t> kSequenceOut{99994,    -200000,     299994,      12344900,
                                        -5001226, 2147351654, -2147483648, 201068};

// ---------------------------------------------------------------------------
// Silence range: exactly -65536..65535 is silence, on both channels.

struct SilenceCase {
    const char* name;
    uint32_t channels;
    std::vector<int32_t> in;
    std::vector<int32_t> out;  // equal to `in` when the block is copied through
    uint32_t idle_after;
};

// The signal cases place the deciding sample after silent ones, so the whole block has to be
// examined before a choice is made. For 65536 the output is 32766 * 65536 >> 15 = 65532; the next
// zero gives -65532 + 65524 = -8. For -65537 the results are -65533 and then 8.
TEST(Process24Silence, RangeEndsOnAnIdleInstance) {
    const SilenceCase cases[] = {
        {"mono range ends are silent", 1, {65535, -65536, 0, 1}, {65535, -65536, 0, 1}, 1},
        {"stereo range ends are silent", 2, {65535, -65536, 0, 1, -1, 65534, 7, -7},
         {65535, -65536, 0, 1, -1, 65534, 7, -7}, 1},
        {"65536 is signal", 1, {0, 0, 65536, 0}, {0, 0, 65532, -8}, 0},
        {"-65537 is signal", 1, {0, -65537, 0, 0}, {0, -65533, 8, 8}, 0},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst = Instance::opened(c.channels, 48000);
        const auto before = inst.record_bytes();
        const auto r = run_block(kProcess, inst.handle(), c.in);
        const uint32_t bytes = static_cast<uint32_t>(c.in.size() * 4);
        EXPECT_EQ(r.result, bytes);
        EXPECT_EQ(r.in_count, 0u);
        EXPECT_EQ(r.out_count, bytes);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(inst.state().idle, c.idle_after);
        // Silence on an idle instance is not counted; the counter runs only after signal.
        EXPECT_EQ(inst.state().silence_frames, 0);
        if (c.idle_after == 1) {
            EXPECT_EQ(inst.record_bytes(), before);
        }
    }
}

// ---------------------------------------------------------------------------
// The filter: y = sat32((32766 x - 32766 x1 + 32764 y1 + 2^14) >> 15) in 64 bits.

struct FilterCase {
    const char* name;
    std::vector<int32_t> in;
    std::vector<int32_t> out;
};

// For the constant 1048576 the first output is 1048576 * 32766 / 32768 = 1048512. After that the
// input terms cancel and each step loses 4/32768 of the output, about 128. In the full-scale
// alternation the second sum falls about 131000 below -2^31 and is clamped, and the third output
// follows from that clamped value.
TEST(Process24Filter, MonoVectorsFromReset) {
    const FilterCase cases[] = {
        {"step down to zero", {65536, 65536, 0, 0}, {65532, 65524, -16, -16}},
        {"constant falls by 128 per sample",
         repeat(1048576, 6),
         {1048512, 1048384, 1048256, 1048128, 1048000, 1047872}},
        {"negative constant mirrors",
         repeat(-1048576, 6),
         {-1048512, -1048384, -1048256, -1048128, -1048000, -1047872}},
        {"full scale alternation meets both clamps",
         {2147483647, -2147483648, 2147483647, -2147483648},
         {2147352575, -2147483648, 2147483647, -2147483648}},
        {"mixed sequence", kSequence, kSequenceOut},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter_once(1, c.in), c.out);
    }
}

// The channels carry opposite constants, so any state shared between them would pull both outputs
// away from the mono values.
TEST(Process24Filter, StereoChannelsAreFilteredApart) {
    const auto out = filter_once(2, interleave(repeat(1048576, 4), repeat(-1048576, 4)));
    EXPECT_EQ(channel(out, 0), (std::vector<int32_t>{1048512, 1048384, 1048256, 1048128}));
    EXPECT_EQ(channel(out, 1), (std::vector<int32_t>{-1048512, -1048384, -1048256, -1048128}));
}

// A constant input cancels in the input terms, leaving y <- (32764 y + 2^14) >> 15,
// whose rounding stops the decay at 4096 (and at -4095 from below).
TEST(Process24Filter, ConstantInputDecaysToRoundingFixedPoint) {
    struct Case {
        int32_t input;
        std::vector<int32_t> last_before;  // the three outputs before the fixed point
        int32_t fixed_point;
    };
    const Case cases[] = {{1048576, {4099, 4098, 4097}, 4096},
                          {-1048576, {-4098, -4097, -4096}, -4095}};
    constexpr size_t kSamples = 50000;
    constexpr size_t kSettled = 44474;  // index of the 44475th output
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Instance inst = Instance::opened(1, 48000);
        // Blocks of 1000 samples: each carries signal, so the run is continuous.
        const auto out = run_split(kProcess, inst.handle(), repeat(c.input, kSamples),
                                   std::vector<size_t>(kSamples / 1000, 1000));
        ASSERT_EQ(out.size(), kSamples);
        // Multiplying by the sign turns the negative run into a falling positive one, so a single
        // comparison serves both cases.
        const int32_t dir = c.input > 0 ? 1 : -1;
        // The fall must be strict up to the settling index: a repeated value earlier would already
        // be a fixed point, since the next output depends only on the current one.
        for (size_t i = 1; i < kSettled; ++i) {
            ASSERT_LT(dir * out[i], dir * out[i - 1]) << "not steadily towards zero at " << i;
        }
        EXPECT_EQ(std::vector<int32_t>(out.begin() + kSettled - 3, out.begin() + kSettled),
                  c.last_before);
        for (size_t i = kSettled; i < kSamples; ++i) {
            ASSERT_EQ(out[i], c.fixed_point) << "at " << i;
        }
    }
}

// The past input and the accumulator have to survive the boundary between blocks. Stereo also runs
// as one block first, which separates a fault in channel handling from one in carrying state over.
TEST(Process24Filter, SplitBlocksGiveTheSameOutput) {
    {
        SCOPED_TRACE("mono, blocks of 3 and 5 samples");
        Instance inst = Instance::opened(1, 48000);
        EXPECT_EQ(run_split(kProcess, inst.handle(), kSequence, {3, 5}), kSequenceOut);
    }
    // Channel 1 runs a constant alongside, so a mixed-up channel state shows.
    const std::vector<int32_t> ch1_out{-1048512, -1048384, -1048256, -1048128,
                                       -1048000, -1047872, -1047744, -1047616};
    const auto stereo_in = interleave(kSequence, repeat(-1048576, 8));
    {
        SCOPED_TRACE("stereo, one block");
        const auto out = filter_once(2, stereo_in);
        EXPECT_EQ(channel(out, 0), kSequenceOut);
        EXPECT_EQ(channel(out, 1), ch1_out);
    }
    {
        SCOPED_TRACE("stereo, blocks of 3 and 5 frames");
        Instance inst = Instance::opened(2, 48000);
        // Sizes are in samples over both channels: 6 and 10 samples make 3 and 5 frames.
        const auto out = run_split(kProcess, inst.handle(), stereo_in, {6, 10});
        EXPECT_EQ(channel(out, 0), kSequenceOut);
        EXPECT_EQ(channel(out, 1), ch1_out);
    }
}

TEST(Process24Filter, RecordKeepsTheUnroundedSum) {
    Instance inst = Instance::opened(1, 48000);
    const auto r = run_block(kProcess, inst.handle(), {1048576});
    EXPECT_EQ(r.out, (std::vector<int32_t>{1048512}));
    const DCR_State st = inst.state();
    // Adding 2^14 and shifting right by 15 turns this sum into the 1048512 seen in the output.
    EXPECT_EQ(st.acc64[0], int64_t{34357641216});  // 32766 * 2^20, before rounding
    EXPECT_EQ(st.x1[0], 1048576);
    // A mono instance leaves the second channel's state at zero.
    EXPECT_EQ(st.acc64[1], 0);
    EXPECT_EQ(st.x1[1], 0);
    EXPECT_EQ(st.idle, 0u);
}

// ---------------------------------------------------------------------------
// Byte counts.

// Silent samples with varied bytes, so that a copy is recognisable.
std::vector<int32_t> pattern_words(size_t n) {
    std::vector<int32_t> v(n);
    // The mask keeps the low 15 bits, so each word lies in 0..32767 and counts as silence. The
    // first two words are 0x0304 and 0x0608, which differ in both low bytes.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(0x01020304u * (i + 1)) & 0x7FFF;
    return v;
}

// The block length is the smaller of the two counts, and each length is tried with either side as
// the smaller. With len 5 the copy takes one full sample and one byte of the next, because the
// idle path works on bytes.
TEST(Process24ByteCounts, ShortBlocksWhenIdleAreCopied) {
    const auto in = pattern_words(2);  // silent samples (below 2^15)
    const unsigned char* in_bytes = reinterpret_cast<const unsigned char*>(in.data());
    for (uint32_t len : {0u, 1u, 2u, 3u, 5u}) {
        for (bool input_is_shorter : {true, false}) {
            SCOPED_TRACE(testing::Message() << "L=" << len << " shorter="
                                            << (input_is_shorter ? "input" : "output"));
            Instance inst = Instance::opened(1, 48000);
            const auto before = inst.record_bytes();
            const uint32_t ic = input_is_shorter ? len : len + 4;
            const uint32_t oc = input_is_shorter ? len + 4 : len;
            const auto r = run_block(kProcess, inst.handle(), in, ic, oc);
            EXPECT_EQ(r.result, len);
            // This field returns the input bytes left over: 0 when the input is the shorter side,
            // 4 when the output is.
            EXPECT_EQ(r.in_count, ic - len);
            EXPECT_EQ(r.out_count, len);
            EXPECT_EQ(std::vector<unsigned char>(r.out_raw.begin(), r.out_raw.begin() + len),
                      std::vector<unsigned char>(in_bytes, in_bytes + len));
            EXPECT_TRUE(r.tail_intact);
            EXPECT_EQ(inst.record_bytes(), before);
        }
    }
}

// The instance must have seen signal and not yet be idle, or the bytes would simply be copied. In
// the hold, a block without a whole sample is reported as processed, yet writes nothing and does
// not advance silence_frames.
TEST(Process24ByteCounts, ShortBlocksWhenActiveWriteNothing) {
    for (uint32_t len : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "L=" << len);
        Instance inst = Instance::opened(1, 48000);
        run_block(kProcess, inst.handle(), {1048576, -3000000});
        run_block(kProcess, inst.handle(), {0, 0, 0});  // into the hold: silence_frames 3
        ASSERT_EQ(inst.state().idle, 0u);
        ASSERT_EQ(inst.state().silence_frames, 3);
        const auto before = inst.record_bytes();
        const auto r = run_block(kProcess, inst.handle(), {0x7F7F7F7F}, len, len + 4);
        EXPECT_EQ(r.result, len);
        EXPECT_EQ(r.in_count, 0u);
        EXPECT_EQ(r.out_count, len);
        for (unsigned char b : r.out_raw) EXPECT_EQ(b, kCanary);
        EXPECT_EQ(inst.record_bytes(), before);
    }
}

TEST(Process24ByteCounts, TrailingPartialSampleIsNotWritten) {
    Instance inst = Instance::opened(1, 48000);
    // Five bytes hold one sample and one spare byte. All five are reported and consumed, but only
    // four are written, so output byte 4 keeps its canary.
    const auto r = run_block(kProcess, inst.handle(), {1048576, 0x7F}, 5, 5);
    EXPECT_EQ(r.result, 5u);
    EXPECT_EQ(r.in_count, 0u);
    EXPECT_EQ(r.out_count, 5u);
    EXPECT_EQ(r.out, (std::vector<int32_t>{1048512}));
    EXPECT_EQ(r.out_raw[4], kCanary);
    EXPECT_EQ(inst.state().idle, 0u);
    EXPECT_EQ(inst.state().x1[0], 1048576);
}

// Both count pairs give a block of 60 bytes, or 15 mono samples, out of the 25 supplied. The
// 100/60 case leaves 40 input bytes unconsumed, the 60/100 case leaves none.
TEST(Process24ByteCounts, TheSmallerCountIsTheBlock) {
    const auto silent = pattern_words(25);
    const auto loud = repeat(1048576, 25);
    struct Case {
        uint32_t in_count, out_count;
    };
    for (const Case c : {Case{100, 60}, Case{60, 100}}) {
        SCOPED_TRACE(testing::Message() << c.in_count << "/" << c.out_count);
        // Runs `in` with the case's counts: a 60-byte block either way. Returns
        // its 15 output samples.
        auto run_60 = [&](Instance& inst, const std::vector<int32_t>& in) {
            const auto r = run_block(kProcess, inst.handle(), in, c.in_count, c.out_count);
            EXPECT_EQ(r.result, 60u);
            EXPECT_EQ(r.in_count, c.in_count - 60);
            EXPECT_EQ(r.out_count, 60u);
            EXPECT_TRUE(r.tail_intact);
            // The output may have room for 25 samples, so only the 15 that belong to the block are
            // returned.
            return std::vector<int32_t>(r.out.begin(), r.out.begin() + 15);
        };
        {
            SCOPED_TRACE("idle, silent: copied");
            Instance inst = Instance::opened(1, 48000);
            EXPECT_EQ(run_60(inst, silent), std::vector<int32_t>(silent.begin(), silent.begin() + 15));
            EXPECT_EQ(inst.state().idle, 1u);
            EXPECT_EQ(inst.state().silence_frames, 0);
        }
        {
            SCOPED_TRACE("signal: 15 samples filtered");
            Instance inst = Instance::opened(1, 48000);
            // A separate run over exactly 15 samples serves as the reference for the filtered
            // block.
            EXPECT_EQ(run_60(inst, loud), filter_once(1, repeat(1048576, 15)));
        }
    }
}

// ---------------------------------------------------------------------------
// Fade-out: hold, ramp and clear after signal, counted in frames, then idle.

struct FadeCase {
    const char* name;
    uint32_t channels;
    uint32_t rate;
    uint32_t block_bytes;
    int32_t hold, ramp, step;
    std::vector<int32_t> silence_after;  // silence_frames after each silent block
};

// Hold and ramp take 480 + 512 = 992 frames. Two blocks of 480 bring the counter to 960, inside
// the ramp; the third crosses 992, after which the counter reads 0. The stereo block has twice the
// bytes because a frame is 8 bytes, so both layouts follow the same count. The ramp's 512 steps of
// 64 cover 32768 gain units.
TEST(Process24Fade, HoldRampClearThenIdle) {
    // 48000 Hz: hold 480 frames, ramp 512, step -64; blocks of 480 frames.
    const FadeCase cases[] = {
        {"mono, 1920-byte blocks", 1, 48000, 1920, 480, 512, -64, {480, 960, 0}},
        {"stereo, 3840-byte blocks", 2, 48000, 3840, 480, 512, -64, {480, 960, 0}},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Low-level samples, the ends of the silence range among them.
        dcr_test::check_fade_32(kProcess, {.channels = c.channels,
                                           .rate = c.rate,
                                           .block_bytes = c.block_bytes,
                                           .hold = c.hold,
                                           .ramp = c.ramp,
                                           .step = c.step,
                                           .loud = 1048576,
                                           .quiet = {65535, -65536, 1234, -1, 0, 40000},
                                           .silence_after = c.silence_after});
    }
}

// ---------------------------------------------------------------------------
// Rates above 48000 Hz select other fade timings but the same Q15 filter.

TEST(Process24Rates, Above48kHzTheFilterIsTheSame) {
    dcr_test::Rng rng(24);
    std::vector<std::vector<int32_t>> blocks{kSequence};
    for (int b = 0; b < 3; ++b) {
        std::vector<int32_t> v(480);
        // The second random block is scaled down to -524288..524287, so the shared history passes
        // from loud to quiet and back.
        for (auto& s : v) s = (b == 1) ? rng.i32() >> 12 : rng.i32();
        blocks.push_back(v);
    }
    // A longer silence would make the rates differ: the ramp starts after 480 frames at 48000 Hz
    // but only after 960 at 96000 Hz.
    blocks.push_back(repeat(0, 480));  // silent, within the hold at both rates
    Instance at48 = Instance::opened(1, 48000);
    Instance at96 = Instance::opened(1, 96000);
    for (size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        const auto want = run_block(kProcess, at48.handle(), blocks[b]).out;
        EXPECT_EQ(run_block(kProcess, at96.handle(), blocks[b]).out, want);
        // The unrounded accumulator is compared after each block, so a difference too small to
        // alter the rounded output still shows.
        EXPECT_EQ(at96.state().acc64[0], at48.state().acc64[0]);
        EXPECT_EQ(at96.state().x1[0], at48.state().x1[0]);
    }
    EXPECT_EQ(at96.state().silence_frames, 480);
}

}  // namespace
