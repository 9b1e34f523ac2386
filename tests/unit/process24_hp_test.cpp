// SPDX-License-Identifier: MIT
// DCR_Process_24_High_Precision: the 32-bit silence range, the second-order
// filter with 64-bit output histories, byte counts, and the fade-out on this path.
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

// Drives the second-order path with fixed blocks and compares samples, byte counts and the
// instance's record with exact expected values. An opened instance starts idle and with zero
// history, so the expected vectors hold only for a fresh one, and later blocks on the same handle
// continue from the state the earlier ones left. The idle flag decides what a silent block does:
// an idle instance copies it and keeps its record unchanged, while one that has seen signal goes
// on through hold and ramp before it is idle again. Checks on that state go through state() and
// record_bytes(), beside the output itself.
constexpr dcr_test::ProcessFn<int32_t> kProcess = &DCR_Process_24_High_Precision;

// Opens a fresh instance per call, so no history leaks from one vector to the next. The result is
// a byte count, four per sample. The checks are EXPECT, so a wrong count still returns the output
// for the caller to compare.
std::vector<int32_t> filter_once(uint32_t channels, const std::vector<int32_t>& in,
                                 uint32_t rate = 96000) {
    Instance inst = Instance::opened(channels, rate);
    const auto r = run_block(kProcess, inst.handle(), in);
    EXPECT_EQ(r.result, in.size() * 4);
    EXPECT_TRUE(r.tail_intact);
    return r.out;
}

std::vector<int32_t> repeat(int32_t v, size_t n) { return std::vector<int32_t>(n, v); }

// Negating -2147483648 would overflow int32_t, so the input must not contain it; kConstantOut and
// its first half, the vectors passed here, stay far from that limit.
std::vector<int32_t> negated(std::vector<int32_t> v) {
    for (auto& s : v) s = -s;
    return v;
}

std::vector<int32_t> alternate(int32_t a, int32_t b, size_t pairs) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < pairs; ++i) {
        v.push_back(a);
        v.push_back(b);
    }
    return v;
}

// Response to a constant 16777216. The first sample gives 16777216 >> 3 = 2097152, and 2097152 *
// 2147448863 rounded by 2^28 is 16776944. The second difference is then -2097152 for one sample
// and 0 afterwards, so from the third output on the feedback alone lowers the value, by 543 or 544
// per sample.
const std::vector<int32_t> kConstantOut{16776944, 16776401, 16775857, 16775314,
                                        16774770, 16774227, 16773683, 16773140};
// The full-scale pair drives the seventh output onto the lower clamp, and the samples after it
// show whether the history survived. The 7777777 that follows comes out as 7777581, close to its
// input, because the 64-bit history keeps the value from before the clamp.
const std::vector<int32_t> kSequence{1000000, -2000000,   3000000,     123456,  -5,
                                     2147483647, -2147483648, 7777777, 196608, -99};
const std::vector<int32_t> kSequenceOut{999984,     -2000000,    2999984, 123389, -77,
                                        2147448786, -2147483648, 7777581, 196284, -431};

// ---------------------------------------------------------------------------
// Silence range: exactly -65536..65535 is silence.

struct SilenceCase {
    const char* name;
    std::vector<int32_t> in;
    std::vector<int32_t> out;  // equal to `in` when the block is copied through
    uint32_t idle_after;
};

// One sample outside the range makes the whole block signal. For 65536, 65536 >> 3 = 8192 leads to
// 65535, and the zeros behind it come out as -2 instead of being copied as 0. For -65537 the shift
// floors to -8193, which gives -65543.
TEST(Process24HpSilence, RangeEndsOnAnIdleInstance) {
    const SilenceCase cases[] = {
        {"range ends are silent", {65535, -65536, 0, 5}, {65535, -65536, 0, 5}, 1},
        {"65536 is signal", {65536, 0, 0, 0}, {65535, -2, -2, -2}, 0},
        {"-65537 is signal", {-65537, 0, 0, 0}, {-65543, 2, 2, 2}, 0},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst = Instance::opened(1, 96000);
        const auto before = inst.record_bytes();
        const auto r = run_block(kProcess, inst.handle(), c.in);
        EXPECT_EQ(r.result, 16u);
        EXPECT_EQ(r.in_count, 0u);
        EXPECT_EQ(r.out_count, 16u);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(inst.state().idle, c.idle_after);
        // Copying must not touch the record at all, input history included, so the next signal
        // still starts from reset.
        if (c.idle_after == 1) {
            EXPECT_EQ(inst.record_bytes(), before);
        }
    }
}

// ---------------------------------------------------------------------------
// The filter: d = (x >> 3) - 2 (x1 >> 3) + (x2 >> 3),
// acc = floor(s1 a1 / 2^32) + floor(s2 a2 / 2^32) + g d, y = sat32((acc + 2^27) >> 28).

struct FilterCase {
    const char* name;
    std::vector<int32_t> in;
    std::vector<int32_t> out;
};

// The alternation vectors show that clamping affects only the output. At half scale the negative
// peaks are -1073759216, so at full scale they would be about -2147518432, below the int32_t
// range, and are written as -2147483648. The next positive output is still 2147448855; feeding the
// clamped value back would raise it.
TEST(Process24HpFilter, MonoVectorsFromReset) {
    // The shift by 3 floors, so full scale is not symmetric: 2147483647 >> 3 is 268435455 but
    // -2147483648 >> 3 is -268435456, and the first outputs differ by 8 in magnitude. 16777216 is
    // a multiple of 8 and loses nothing, which is why its negative mirrors exactly.
    const FilterCase cases[] = {
        {"constant", repeat(16777216, 8), kConstantOut},
        {"negative constant mirrors", repeat(-16777216, 8), negated(kConstantOut)},
        {"positive full scale",
         repeat(2147483647, 6),
         {2147448855, 2147379286, 2147309718, 2147240149, 2147170581, 2147101013}},
        {"negative full scale (the dropped low bits differ)",
         repeat(-2147483648, 6),
         {-2147448863, -2147379294, -2147309726, -2147240157, -2147170589, -2147101021}},
        {"full scale alternation, the lower clamp is -2^31",
         alternate(2147483647, -2147483648, 4),
         {2147448855, -2147483648, 2147448855, -2147483648, 2147448856, -2147483648,
          2147448856, -2147483648}},
        {"full scale step",
         {2147483647, 2147483647, 2147483647, -2147483648, -2147483648, -2147483648},
         {2147448855, 2147379286, 2147309718, -2147483648, -2147483648, -2147483648}},
        {"half scale alternation",
         alternate(1073741824, -1073741824, 4),
         alternate(1073724432, -1073759216, 4)},
        {"impulse", {268435456, 0, 0, 0, 0, 0, 0, 0},
         {268431108, -8696, -8696, -8696, -8696, -8696, -8696, -8696}},
        {"mixed sequence", kSequence, kSequenceOut},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter_once(1, c.in), c.out);
    }
}

TEST(Process24HpFilter, StereoChannelsAreFilteredApart) {
    const auto out = filter_once(2, interleave(repeat(16777216, 4), repeat(-16777216, 4)));
    const std::vector<int32_t> first4(kConstantOut.begin(), kConstantOut.begin() + 4);
    EXPECT_EQ(channel(out, 0), first4);
    EXPECT_EQ(channel(out, 1), negated(first4));
}

// Two past inputs and two past accumulators must cross the block boundary. Each part contains
// samples outside the silence range, so neither takes the silent path.
TEST(Process24HpFilter, SplitBlocksGiveTheSameOutput) {
    {
        SCOPED_TRACE("mono, blocks of 3 and 7 samples");
        Instance inst = Instance::opened(1, 96000);
        EXPECT_EQ(run_split(kProcess, inst.handle(), kSequence, {3, 7}), kSequenceOut);
    }
    {
        // Channel 1 runs a constant alongside, so a mixed-up channel state shows.
        SCOPED_TRACE("stereo, blocks of 3 and 7 frames");
        const std::vector<int32_t> ch1_out{-16776944, -16776401, -16775857, -16775314,
                                           -16774770, -16774227, -16773683, -16773140,
                                           -16772596, -16772053};
        Instance inst = Instance::opened(2, 96000);
        // Split sizes count samples over both channels, so 6 and 14 are 3 and 7 stereo frames; an
        // odd size would cut a frame in two.
        const auto out = run_split(kProcess, inst.handle(),
                                   interleave(kSequence, repeat(-16777216, 10)), {6, 14});
        EXPECT_EQ(channel(out, 0), kSequenceOut);
        EXPECT_EQ(channel(out, 1), ch1_out);
    }
}

// The floors of the feedback lose about a unit of acc per sample, which the
// recursion's DC gain of 2^30 turns into a steady output of -4.
TEST(Process24HpFilter, ConstantInputSettlesAtMinusFour) {
    constexpr size_t kFirstSettled = 1078362;
    constexpr size_t kTotal = 1100000;
    constexpr size_t kBlock = 4096;
    Instance inst = Instance::opened(1, 96000);
    const std::vector<int32_t> in = repeat(16777216, kBlock);
    int32_t first = 0;
    size_t last_other = 0;  // index of the last output that is not -4
    std::vector<int32_t> before_settling;
    // Whole blocks are run, so the loop covers 269 * 4096 = 1101824 samples, a little past kTotal.
    // Each block holds signal, so no fade interrupts the decay.
    for (size_t n0 = 0; n0 < kTotal; n0 += kBlock) {
        const auto r = run_block(kProcess, inst.handle(), in);
        ASSERT_EQ(r.result, kBlock * 4);
        if (n0 == 0) first = r.out[0];
        for (size_t i = 0; i < kBlock; ++i) {
            const size_t n = n0 + i;
            if (r.out[i] != -4) last_other = n;
            // Collects the eight outputs just before the expected settling point, indices 1078354
            // to 1078361. Written as n + 8 to avoid an unsigned subtraction.
            if (n + 8 >= kFirstSettled && n < kFirstSettled) before_settling.push_back(r.out[i]);
        }
    }
    EXPECT_EQ(first, 16776944);
    EXPECT_EQ(last_other, kFirstSettled - 1)
        << "the final run of -4 should start at " << kFirstSettled;
    EXPECT_NE(before_settling, repeat(-4, 8));
}

// ---------------------------------------------------------------------------
// Byte counts.

TEST(Process24HpByteCounts, ShortBlocksWhenIdleAreCopied) {
    const std::vector<int32_t> in{0x1234, -0x5678};
    const unsigned char* in_bytes = reinterpret_cast<const unsigned char*>(in.data());
    for (uint32_t len : {0u, 1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(testing::Message() << "L=" << len);
        Instance inst = Instance::opened(1, 96000);
        const auto before = inst.record_bytes();
        // The input count is two bytes larger than the output count, so the block is len bytes and
        // two input bytes are left over. At len 6 the copy ends inside the second sample: an idle
        // instance copies bytes, not whole samples.
        const auto r = run_block(kProcess, inst.handle(), in, len + 2, len);
        EXPECT_EQ(r.result, len);
        EXPECT_EQ(r.in_count, 2u);
        EXPECT_EQ(r.out_count, len);
        EXPECT_EQ(r.out_raw, std::vector<unsigned char>(in_bytes, in_bytes + len));
        EXPECT_EQ(inst.record_bytes(), before);
    }
}

TEST(Process24HpByteCounts, ShortBlocksWhenActiveWriteNothing) {
    for (uint32_t len : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "L=" << len);
        Instance inst = Instance::opened(1, 96000);
        run_block(kProcess, inst.handle(), {16777216, -3000000, 70000});
        run_block(kProcess, inst.handle(), {0, 0});  // into the hold: silence_frames 2
        ASSERT_EQ(inst.state().idle, 0u);
        ASSERT_EQ(inst.state().silence_frames, 2);
        const auto before = inst.record_bytes();
        // Fewer than four bytes make no whole sample, so nothing is filtered and silence_frames
        // must stay at 2. The input bytes still count as consumed, and the canary bytes show that
        // the output was left alone.
        const auto r = run_block(kProcess, inst.handle(), {0x7F7F7F7F}, len, len + 4);
        EXPECT_EQ(r.result, len);
        EXPECT_EQ(r.in_count, 0u);
        EXPECT_EQ(r.out_count, len);
        for (unsigned char b : r.out_raw) EXPECT_EQ(b, kCanary);
        EXPECT_EQ(inst.record_bytes(), before);
    }
}

TEST(Process24HpByteCounts, TrailingPartialSampleIsNotWritten) {
    Instance inst = Instance::opened(1, 96000);
    // Ten bytes are two samples and a two-byte rest. The rest is included in the returned count
    // and consumed from the input, but bytes 8 and 9 of the output keep their canary.
    const auto r = run_block(kProcess, inst.handle(), {16777216, 16777216, 0x7F7F}, 10, 10);
    EXPECT_EQ(r.result, 10u);
    EXPECT_EQ(r.in_count, 0u);
    EXPECT_EQ(r.out_count, 10u);
    EXPECT_EQ(r.out, (std::vector<int32_t>{16776944, 16776401}));
    EXPECT_EQ(r.out_raw[8], kCanary);
    EXPECT_EQ(r.out_raw[9], kCanary);
    const DCR_State st = inst.state();
    EXPECT_EQ(st.idle, 0u);
    EXPECT_EQ(st.x1[0], 16777216);
    EXPECT_EQ(st.x2[0], 16777216);
}

// ---------------------------------------------------------------------------
// Fade-out: hold, ramp and clear after signal, counted in frames, then idle.

struct FadeCase {
    const char* name;
    uint32_t channels;
    uint32_t block_bytes;
    std::vector<int32_t> silence_after;  // silence_frames after each silent block
};

// 96000 Hz: hold 960 frames, ramp 1024, gain step -32.
constexpr int32_t kHold = 960, kRamp = 1024, kStep = -32;

// Hold and ramp together last 960 + 1024 = 1984 frames. Mono blocks of 960 frames reach 1920,
// still inside the ramp, and the third block crosses 1984 and resets the counter to 0. A stereo
// frame takes 8 bytes, so the same block size holds 480 frames and needs a fifth block.
TEST(Process24HpFade, HoldRampClearThenIdle) {
    const FadeCase cases[] = {
        {"mono, 3840-byte blocks (960 frames)", 1, 3840, {960, 1920, 0}},
        {"stereo, 3840-byte blocks (480 frames)", 2, 3840, {480, 960, 1440, 1920, 0}},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Low-level samples, the ends of the silence range among them.
        dcr_test::check_fade_32(kProcess, {.channels = c.channels,
                                           .rate = 96000,
                                           .block_bytes = c.block_bytes,
                                           .hold = kHold,
                                           .ramp = kRamp,
                                           .step = kStep,
                                           .loud = 16777216,
                                           .quiet = {65535, -65536, 1234, -1, 0, 40000, -7},
                                           .silence_after = c.silence_after});
    }
}

// ---------------------------------------------------------------------------
// At 48000 Hz or below the record holds the Q30 coefficients too, and this
// entry point computes the same second-order filter.

TEST(Process24HpRates, AtOrBelow48kHzTheFilterIsTheSame) {
    dcr_test::Rng rng(96);
    std::vector<std::vector<int32_t>> blocks{kSequence};
    for (int b = 0; b < 3; ++b) {
        std::vector<int32_t> v(960);
        // The middle random block is shifted down to -524288..524287, so a quieter stretch runs
        // between two full-range ones on the same history.
        for (auto& s : v) s = (b == 1) ? rng.i32() >> 12 : rng.i32();
        blocks.push_back(v);
    }
    for (uint32_t rate : {48000u, 8000u}) {
        SCOPED_TRACE(rate);
        Instance low = Instance::opened(1, rate);
        // The feedback coefficients add up to 2147448863 - 1073707040 = 2^30 - 1. In Q30 that is
        // 2^-30 short of one, which gives the recursion its DC gain of 2^30.
        EXPECT_EQ(low.state().coef_a1, 2147448863);
        EXPECT_EQ(low.state().coef_a2, -1073707040);
        EXPECT_EQ(low.state().coef_g, 2147448863);
        // Reopened for each rate, because both instances must start from reset for their histories
        // to match.
        Instance at96 = Instance::opened(1, 96000);
        for (size_t b = 0; b < blocks.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "block " << b);
            const auto want = run_block(kProcess, at96.handle(), blocks[b]).out;
            EXPECT_EQ(run_block(kProcess, low.handle(), blocks[b]).out, want);
        }
        // Equal outputs could hide a difference below the rounding, so both 64-bit histories are
        // compared as well.
        const DCR_State a = low.state(), b = at96.state();
        EXPECT_EQ(a.acc64[0], b.acc64[0]);
        EXPECT_EQ(a.acc64_prev[0], b.acc64_prev[0]);
    }
}

}  // namespace
