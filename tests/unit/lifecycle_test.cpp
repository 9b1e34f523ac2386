// SPDX-License-Identifier: MIT
// Instance lifecycle: buffer size, open, reconfigure, close, the rate table
// and the exported fade-out tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"
#include "test_support.h"

namespace {

using dcr_test::Instance;
using dcr_test::run_block;

// The record a fresh configuration must produce, field by field.
void expect_fresh_record(const DCR_State& st, uint32_t channels, uint32_t rate, uint32_t user,
                         uint32_t rate_index) {
    EXPECT_EQ(st.channels, channels);
    EXPECT_EQ(st.user_param, user);
    EXPECT_EQ(st.sample_rate, rate);
    EXPECT_EQ(st.rate_index, rate_index);
    // Both slots are checked even when the count is 1 or unusable, so a history left behind in a
    // slot that a mono instance has no use for fails too.
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(st.x1[ch], 0) << "channel " << ch;
        EXPECT_EQ(st.x2[ch], 0) << "channel " << ch;
        EXPECT_EQ(st.acc32[ch], 0) << "channel " << ch;
        EXPECT_EQ(st.acc64[ch], 0) << "channel " << ch;
        EXPECT_EQ(st.acc64_prev[ch], 0) << "channel " << ch;
    }
    dcr_test::expect_configured(st);
}

// Brings an instance into the middle of a fade-out: a block with signal, then
// 600 silent frames (hold 480 done, 120 frames into the ramp).
void drive_into_fade(Instance& inst) {
    // Expects a mono instance at 48000 Hz, where one sample is one frame. On a stereo instance the
    // 600 samples would be only 300 frames, and the silence_frames assertion below would fail.
    run_block<int16_t>(DCR_Process, inst.handle(), std::vector<int16_t>(480, 10000));
    run_block<int16_t>(DCR_Process, inst.handle(), std::vector<int16_t>(600, 0));
    const DCR_State st = inst.state();
    ASSERT_EQ(st.idle, 0u);
    ASSERT_EQ(st.silence_frames, 600);
    // 600 silent frames less the hold of 480 leave 120 steps of -64, so the gain is 32767 - 7680 =
    // 25087. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(st.ramp_gain, 32767 - 120 * 64);
    // A non-zero sum gives the callers something to lose: a later check for zero or for unchanged
    // bytes would prove little if the sum were already zero.
    ASSERT_NE(st.acc32[0], 0);
}

TEST(BufferSize, Stores128) {
    uint32_t size = 0;
    DCR_GetBufferSize(&size);
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(size, DCR_BUFFER_SIZE);
}

TEST(BufferSize, StoresAtAnOddAddress) {
    unsigned char bytes[12];
    std::memset(bytes, 0xEE, sizeof bytes);
    DCR_GetBufferSize(reinterpret_cast<uint32_t*>(bytes + 3));
    uint32_t size = 0;
    // Copied out bytewise, because a char array does not promise that bytes + 3 is aligned for a
    // uint32_t read.
    std::memcpy(&size, bytes + 3, sizeof size);
    EXPECT_EQ(size, 128u);
    // The value occupies bytes 3 to 6. Bytes 2 and 7 are its direct neighbours, so a store that is
    // shifted or wider than four bytes shows here.
    for (size_t i : {0u, 1u, 2u, 7u, 8u, 11u}) EXPECT_EQ(bytes[i], 0xEE) << "byte " << i;
}

TEST(BufferSize, NullPointerIsIgnored) { DCR_GetBufferSize(nullptr); }

TEST(Open, NullBufferReturnsNull) { EXPECT_EQ(DCR_Open(nullptr, 1, 48000, 0), nullptr); }

TEST(Open, StereoAt44100) {
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        Instance inst(offset);
        EXPECT_EQ(inst.open(2, 44100, 7), inst.handle());
        expect_fresh_record(inst.state(), 2, 44100, 7, 3);
        EXPECT_TRUE(inst.guards_intact()) << "wrote outside the 128 bytes";
    }
}

TEST(Open, AcceptsUnusableChannelCounts) {
    // The count is stored as given, neither refused nor clamped: 0xFFFFFFFF must read back as
    // 0xFFFFFFFF, with the histories still zeroed.
    for (uint32_t channels : {0u, 3u, 0xFFFFFFFFu}) {
        Instance inst;
        EXPECT_EQ(inst.open(channels, 48000, 0), inst.handle());
        expect_fresh_record(inst.state(), channels, 48000, 0, 2);
    }
}

// Whatever the buffer held before, the record that Open writes is the same
// byte for byte: no stale byte survives in the record's extent, padding and the
// coefficient family the rate does not use included.
TEST(Open, NoStaleByteSurvives) {
    for (uint32_t rate : {48000u, 96000u, 8000u, 192001u}) {
        SCOPED_TRACE(rate);
        Instance zeros(0, 0x00);
        zeros.open(1, rate, 3);
        const std::vector<unsigned char> want = zeros.record_bytes();
        // Several fills are needed because a stale byte goes unnoticed wherever the fill happens
        // to equal the wanted value.
        for (unsigned char fill : {0xA5, 0xFF, 0x5A, 0x80}) {
            Instance inst(5, fill);
            inst.open(1, rate, 3);
            EXPECT_EQ(inst.record_bytes(), want) << "fill " << int{fill};
        }
        Instance noisy(3);
        dcr_test::Rng rng(rate);
        for (size_t i = 0; i < dcr_test::kBufferSize; ++i) {
            noisy.buffer()[i] = static_cast<unsigned char>(rng.next());
        }
        noisy.open(1, rate, 3);
        EXPECT_EQ(noisy.record_bytes(), want);
    }
}

struct RateRow {
    uint32_t rate;
    uint32_t index;
};

class RateTable : public ::testing::TestWithParam<RateRow> {};

TEST_P(RateTable, OpenSelectsIndexAndFamilies) {
    const RateRow row = GetParam();
    Instance inst(1);
    inst.open(1, row.rate, 0);
    expect_fresh_record(inst.state(), 1, row.rate, 0, row.index);
}

TEST_P(RateTable, ReConfigSelectsTheSame) {
    const RateRow row = GetParam();
    Instance inst(2);
    // The starting rate differs from the row's own in every case, the 44100 row starting from
    // 96000, so ReConfig cannot pass by leaving the old rate and index in place.
    inst.open(2, row.rate == 44100 ? 96000 : 44100, 1);
    DCR_ReConfig(inst.handle(), 1, row.rate, 0);
    expect_fresh_record(inst.state(), 1, row.rate, 0, row.index);
}

// Listed rates match exactly, with no rounding to a neighbour: 47999 and 48001 both get index 10,
// the row of 8000, and not index 2. The last two rows would be negative as signed 32-bit numbers
// and must land on 10 as well.
INSTANTIATE_TEST_SUITE_P(
    Rates, RateTable,
    ::testing::Values(RateRow{192000, 0}, RateRow{96000, 1}, RateRow{48000, 2},
                      RateRow{44100, 3}, RateRow{32000, 4}, RateRow{24000, 5},
                      RateRow{22050, 6}, RateRow{16000, 7}, RateRow{12000, 8},
                      RateRow{11025, 9}, RateRow{8000, 10}, RateRow{0, 10}, RateRow{1, 10},
                      RateRow{47999, 10}, RateRow{48001, 10}, RateRow{44101, 10},
                      RateRow{96001, 10}, RateRow{191999, 10}, RateRow{384000, 10},
                      RateRow{2147483648u, 10}, RateRow{4294967295u, 10}),
    [](const ::testing::TestParamInfo<RateRow>& info) {
        // Parameter names must be unique within the suite, so a rate may be listed only once.
        return "Hz" + std::to_string(info.param.rate);
    });

TEST(Tables, ExportedValues) {
    // Indexed by rate_index. Each hold is a hundredth of the rate, 10 ms, rounded to the nearest
    // frame: 22050 Hz gives 220.5, stored as 221, and 11025 Hz gives 110.25, stored as 110.
    const int32_t hold[11] = {1920, 960, 480, 441, 320, 240, 221, 160, 120, 110, 80};
    // Powers of two keep the gain step a whole number, so the ramp time varies with the rate: 512
    // frames last about 10.7 ms at 48000 Hz but 16 ms at 32000 Hz.
    const int32_t ramp[11] = {2048, 1024, 512, 512, 512, 256, 256, 256, 128, 128, 128};
    const int32_t step[11] = {-16, -32, -64, -64, -64, -128, -128, -128, -256, -256, -256};
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DC_Removal_Hold_Sample_Count_Table[i], hold[i]);
        EXPECT_EQ(DC_Removal_Ramp_Sample_Count_Table[i], ramp[i]);
        EXPECT_EQ(DC_Removal_Gain_Step_Table[i], step[i]);
        // A full ramp takes the gain from 32767 to -1.
        EXPECT_EQ(DC_Removal_Ramp_Sample_Count_Table[i] * DC_Removal_Gain_Step_Table[i], -32768);
    }
}

TEST(ReConfig, MidFadeStartsAgainWithNewParameters) {
    Instance inst = Instance::opened(1, 48000, 5, 1);
    drive_into_fade(inst);
    DCR_ReConfig(inst.handle(), 2, 96000, 99);
    expect_fresh_record(inst.state(), 2, 96000, 99, 1);

    Instance fresh = Instance::opened(2, 96000, 99, 6);
    EXPECT_EQ(inst.record_bytes(), fresh.record_bytes());

    // Processing continues from idle exactly as on the fresh instance: a silent
    // block is copied through, signal is filtered from zero histories.
    const std::vector<int32_t> silent{5, -7, 65535, -65536};
    // None of these samples is zero, yet the block must count as silent: it comes out unchanged
    // and the record does not move. Values from -65536 to 65535 are thus still silence for this
    // entry point.
    const auto a = run_block<int32_t>(DCR_Process_24_High_Precision, inst.handle(), silent);
    EXPECT_EQ(a.out, silent);
    EXPECT_EQ(inst.record_bytes(), fresh.record_bytes());
    // Gives the second instance the same history before the signal comparison, so both have seen
    // identical streams.
    run_block<int32_t>(DCR_Process_24_High_Precision, fresh.handle(), silent);
    const std::vector<int32_t> signal{1 << 24, -(1 << 24), 1 << 24, 3, 0, 0};
    EXPECT_EQ(run_block<int32_t>(DCR_Process_24_High_Precision, inst.handle(), signal).out,
              run_block<int32_t>(DCR_Process_24_High_Precision, fresh.handle(), signal).out);
    // After signal the record holds more than its starting values, so this comparison also covers
    // what filtering wrote.
    EXPECT_EQ(inst.record_bytes(), fresh.record_bytes());
}

TEST(ReConfig, RewritesAGarbageRecord) {
    Instance fresh = Instance::opened(1, 22050, 4);
    Instance inst = Instance::opened(2, 192000, 8, 7);
    // Wipes the channel count and rate along with the histories, so ReConfig has to build the
    // record from its arguments alone.
    std::memset(inst.buffer(), 0xA5, dcr_test::kBufferSize);
    DCR_ReConfig(inst.handle(), 1, 22050, 4);
    EXPECT_EQ(inst.record_bytes(), fresh.record_bytes());
    expect_fresh_record(inst.state(), 1, 22050, 4, 6);
    EXPECT_TRUE(inst.guards_intact());
}

TEST(ReConfig, NullHandleIsIgnored) { DCR_ReConfig(nullptr, 2, 48000, 1); }

TEST(Close, LeavesTheBufferUntouched) {
    Instance idle = Instance::opened(2, 44100, 7, 3);
    const auto idle_bytes = idle.bytes();
    DCR_Close(idle.handle());
    EXPECT_EQ(idle.bytes(), idle_bytes);

    // The idle case alone would miss a Close that resets the record, since a reset there changes
    // nothing. Mid-fade, the sum, gain and frame count would all visibly change.
    Instance fading = Instance::opened(1, 48000, 0);
    drive_into_fade(fading);
    const auto fading_bytes = fading.bytes();
    DCR_Close(fading.handle());
    EXPECT_EQ(fading.bytes(), fading_bytes);
    EXPECT_TRUE(fading.guards_intact());
}

// user_param is stored and never read: the same blocks give the same output,
// and the records differ only in that field.
template <class S>
void expect_user_param_ignored(dcr_test::ProcessFn<S> fn, uint32_t rate, S level) {
    Instance a = Instance::opened(2, rate, 0);
    Instance b = Instance::opened(2, rate, 0xDEADBEEF, 5);
    dcr_test::Rng rng(7);
    std::vector<std::vector<S>> blocks;
    std::vector<S> noise(512);
    // Each sample is at least level / 2, so the block is signal with a large constant offset, and
    // the filter has a decay to fade once silence starts.
    for (auto& v : noise) v = static_cast<S>(level / 2 + static_cast<S>(rng.below(1000)));
    blocks.push_back(noise);
    // Each block is 400 stereo frames. The slowest rate used, 192000 Hz, needs 1920 + 2048 = 3968
    // frames, so its fade ends in the tenth block and the last two run from idle.
    for (int k = 0; k < 12; ++k) blocks.emplace_back(std::vector<S>(800, 0));  // completes the fade
    blocks.push_back(noise);
    for (const auto& block : blocks) {
        EXPECT_EQ(run_block<S>(fn, a.handle(), block).out, run_block<S>(fn, b.handle(), block).out);
        DCR_State sa = a.state(), sb = b.state();
        EXPECT_EQ(sb.user_param, 0xDEADBEEFu);
        // sa and sb are copies, so levelling the field here leaves both instances as they were for
        // the next block.
        sb.user_param = sa.user_param;
        EXPECT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0);
    }
}

TEST(UserParam, DoesNotChangeProcessing) {
    expect_user_param_ignored<int16_t>(DCR_Process, 48000, 20000);
    expect_user_param_ignored<int32_t>(DCR_Process_24, 16000, 1 << 28);
    expect_user_param_ignored<int32_t>(DCR_Process_24_High_Precision, 192000, 1 << 28);
}

}  // namespace
