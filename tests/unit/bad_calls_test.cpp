// SPDX-License-Identifier: MIT
// Calls the header documents as rejected: a null handle, a null count, a null
// sample pointer when L > 0, an instance opened with a channel count other
// than 1 or 2. Each returns 0 and leaves both counts, the output and the
// working buffer exactly as they were, byte for byte. The instance is caught
// in the middle of a fade-out so that a stray update would show.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dcr.h"
#include "test_support.h"

namespace {

using Entry = dcr_test::RawEntry;

std::vector<unsigned char> signal_bytes(size_t n) {
    std::vector<unsigned char> v(n);
    uint32_t s = 12345;
    for (auto& b : v) {
        s = s * 1103515245u + 12345u;
        b = static_cast<unsigned char>(s >> 16) | 0x40;
    }
    return v;
}

// A stereo 48000 Hz instance in the ramp of a fade-out: signal, then more
// silence than the hold.
void bring_to_mid_fade(const Entry& e, void* h) {
    const size_t frame = 2 * e.width;
    std::vector<unsigned char> in = signal_bytes(64 * frame), out(in.size());
    uint32_t ib = static_cast<uint32_t>(in.size()), ob = ib;
    ASSERT_EQ(e.lib(h, in.data(), &ib, out.data(), &ob), in.size());
    std::vector<unsigned char> quiet(500 * frame, 0), out2(quiet.size());
    ib = ob = static_cast<uint32_t>(quiet.size());
    ASSERT_EQ(e.lib(h, quiet.data(), &ib, out2.data(), &ob), quiet.size());
}

class BadCalls : public ::testing::TestWithParam<Entry> {
  protected:
    // The working buffer with guard bytes on both sides.
    std::array<unsigned char, DCR_BUFFER_SIZE + 32> arena_{};
    unsigned char* work() { return arena_.data() + 16; }
    void SetUp() override {
        arena_.fill(0x6B);
        ASSERT_EQ(DCR_Open(work(), 2, 48000, 5), work());
        bring_to_mid_fade(GetParam(), work());
    }

    // Makes the call with the given pointers nulled and L = 48 > 0; checks that
    // nothing at all changed.
    void expect_rejected(void* handle, bool null_in_bytes, bool null_out_bytes, bool null_in, bool null_out,
                         uint32_t in_count = 64, uint32_t out_count = 48) {
        const Entry& e = GetParam();
        const std::vector<unsigned char> input = signal_bytes(64);
        std::vector<unsigned char> in = input;
        std::vector<unsigned char> out(64, 0xD2);
        const std::vector<unsigned char> out_before = out;
        // Counts at an odd address, inside a slot whose other bytes must stay.
        unsigned char counts[12];
        std::memset(counts, 0x3C, sizeof counts);
        std::memcpy(counts + 1, &in_count, 4);
        std::memcpy(counts + 7, &out_count, 4);
        unsigned char counts_before[12];
        std::memcpy(counts_before, counts, sizeof counts);
        const auto arena_before = arena_;

        const uint32_t got = e.lib(handle, null_in ? nullptr : in.data(),
                                  null_in_bytes ? nullptr : reinterpret_cast<uint32_t*>(counts + 1),
                                  null_out ? nullptr : out.data(),
                                  null_out_bytes ? nullptr : reinterpret_cast<uint32_t*>(counts + 7));
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(0, std::memcmp(counts, counts_before, sizeof counts)) << "a count changed";
        EXPECT_EQ(out, out_before) << "the output was written";
        EXPECT_EQ(in, input) << "the input was written";
        EXPECT_TRUE(arena_ == arena_before) << "the working buffer changed";
    }
};

// Every combination of null pointers with L > 0 (the all-valid call excepted).
TEST_P(BadCalls, NullPointersAreRejected) {
    for (int mask = 1; mask < 32; ++mask) {
        SCOPED_TRACE(::testing::Message() << GetParam().name << " null mask " << mask);
        expect_rejected((mask & 1) ? nullptr : work(), mask & 2, mask & 4, mask & 8, mask & 16);
    }
}

// A null count is rejected whatever the other count says, even 0.
TEST_P(BadCalls, NullCountIsAlwaysRejected) {
    expect_rejected(work(), true, false, false, false, 64, 0);
    expect_rejected(work(), false, true, false, false, 0, 48);
    expect_rejected(nullptr, false, false, false, false, 0, 48);  // L = 0 and still no count set
}

TEST_P(BadCalls, BadChannelCountsAreRejected) {
    for (const uint32_t channels : {0u, 3u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        for (const uint32_t rate : {48000u, 96000u, 0u}) {
            SCOPED_TRACE(::testing::Message() << "channels " << channels << " rate " << rate);
            DCR_ReConfig(work(), channels, rate, 0);
            expect_rejected(work(), false, false, false, false);
            expect_rejected(work(), false, false, false, false, 0, 48);  // L = 0: the output count stays
        }
    }
}

// Null sample pointers are fine when L = 0: an ordinary empty block.
TEST_P(BadCalls, EmptyBlockMayHaveNullSamples) {
    const Entry& e = GetParam();
    const auto arena_before = arena_;
    uint32_t ib = 0, ob = 48;
    EXPECT_EQ(e.lib(work(), nullptr, &ib, nullptr, &ob), 0u);
    EXPECT_EQ(ib, 0u);
    EXPECT_EQ(ob, 0u);
    ib = 40;
    ob = 0;
    EXPECT_EQ(e.lib(work(), nullptr, &ib, nullptr, &ob), 0u);
    EXPECT_EQ(ib, 40u);
    EXPECT_EQ(ob, 0u);
    EXPECT_TRUE(arena_ == arena_before);
}

TEST_P(BadCalls, LifecycleCallsChangeNothing) {
    const auto arena_before = arena_;
    EXPECT_EQ(DCR_Open(nullptr, 2, 48000, 0), nullptr);
    DCR_ReConfig(nullptr, 1, 44100, 0);
    DCR_GetBufferSize(nullptr);
    DCR_Close(work());
    EXPECT_TRUE(arena_ == arena_before);
}

INSTANTIATE_TEST_SUITE_P(Entry, BadCalls, ::testing::ValuesIn(dcr_test::kRawEntries),
                         [](const ::testing::TestParamInfo<Entry>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
