// SPDX-License-Identifier: MIT
// The block contract shared by the three processing entry points: byte counts
// and result, what is written and what is not, partial samples and half
// frames, any alignment, in-place processing and aliased count pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"
#include "test_support.h"

// The typed suite's types, named after their entry points: CTest shows the
// type's name in each test's name (BlockContract.AnyAlignment<Process16>).
// They sit outside any namespace to keep those names short.
struct Process16 : dcr_test::Entry16 {};
struct Process24 : dcr_test::Entry24 {};
struct Process24Hp : dcr_test::EntryHp {};

namespace {

using dcr_test::Guarded;
using dcr_test::Instance;
using dcr_test::kCanary;
using dcr_test::Rng;

template <class E>
class BlockContract : public ::testing::Test {
protected:
    using S = typename E::Sample;
    static constexpr uint32_t W = sizeof(S);

    static Instance fresh(uint32_t channels = 1, size_t offset = 0) {
        return Instance::opened(channels, E::rate, 0, offset);
    }
    // An instance that has seen signal and is not idle.
    static Instance active(uint32_t channels = 1, size_t offset = 0) {
        Instance inst = fresh(channels, offset);
        run(inst, signal_block(16, 1));
        EXPECT_EQ(inst.state().idle, 0u);
        return inst;
    }
    static std::vector<S> signal_block(size_t n, uint64_t seed) {
        Rng rng(seed);
        std::vector<S> v(n);
        for (S& x : v) {
            x = static_cast<S>(E::signal + static_cast<S>(rng.below(1000)));
            if (rng.below(2)) x = static_cast<S>(-x);
        }
        return v;
    }
    static dcr_test::BlockRun<S> run(Instance& inst, const std::vector<S>& in) {
        return dcr_test::run_block<S>(E::process, inst.handle(), in);
    }
    static dcr_test::BlockRun<S> run(Instance& inst, const std::vector<S>& in, uint32_t in_count,
                                     uint32_t out_count) {
        return dcr_test::run_block<S>(E::process, inst.handle(), in, in_count, out_count);
    }
};

using EntryPoints = ::testing::Types<Process16, Process24, Process24Hp>;
TYPED_TEST_SUITE(BlockContract, EntryPoints);

TYPED_TEST(BlockContract, CountsFollowTheShorterBuffer) {
    using S = typename TestFixture::S;
    constexpr uint32_t W = TestFixture::W;
    struct Counts {
        uint32_t in, out;
    };
    const Counts cases[] = {{8 * W, 8 * W}, {8 * W, 5 * W}, {5 * W, 8 * W}, {100 * W, 3 * W},
                            {0, 8 * W},     {8 * W, 0},     {0, 0}};
    for (const Counts& c : cases) {
        SCOPED_TRACE(::testing::Message() << "in " << c.in << " out " << c.out);
        const uint32_t L = std::min(c.in, c.out);
        const std::vector<S> signal = TestFixture::signal_block(c.in / W, 3);
        for (bool idle_path : {true, false}) {
            Instance inst = TestFixture::fresh();
            Instance twin = TestFixture::fresh();
            const std::vector<S> in = idle_path ? std::vector<S>(c.in / W, S{0}) : signal;
            const auto r = TestFixture::run(inst, in, c.in, c.out);
            EXPECT_EQ(r.result, L);
            EXPECT_EQ(r.in_count, c.in - L);
            EXPECT_EQ(r.out_count, L);
            EXPECT_TRUE(r.tail_intact) << "wrote past L";
            // The block is the first L bytes of the input.
            const std::vector<S> first(in.begin(), in.begin() + L / W);
            const auto t = TestFixture::run(twin, first);
            EXPECT_EQ(std::vector<S>(r.out.begin(), r.out.begin() + L / W), t.out);
            EXPECT_EQ(inst.record_bytes(), twin.record_bytes());
        }
    }
}

TYPED_TEST(BlockContract, EmptyBlockWhileActiveIsANoOp) {
    using S = typename TestFixture::S;
    for (uint32_t in_count : {0u, 40u}) {
        Instance inst = TestFixture::active();
        const auto before = inst.record_bytes();
        const auto r = TestFixture::run(inst, std::vector<S>(10, S{0}), in_count, 0);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out_count, 0u);
        EXPECT_EQ(r.in_count, in_count);
        EXPECT_TRUE(r.tail_intact);
        EXPECT_EQ(inst.record_bytes(), before);
    }
}

// 1 to W-1 trailing bytes of an incomplete sample are counted as consumed and
// produced; the filter neither reads nor writes them, the idle pass-through
// copies them and the silence scan does not look at them.
TYPED_TEST(BlockContract, TrailingPartialSample) {
    using S = typename TestFixture::S;
    constexpr uint32_t W = TestFixture::W;
    S garbage;
    std::memset(&garbage, 0x7F, sizeof garbage);  // signal, were it a whole sample
    for (uint32_t L = 1; L < 3 * W; ++L) {
        if (L % W == 0) continue;
        SCOPED_TRACE(L);
        const uint32_t whole = L / W;

        // Active instance, whole samples with signal.
        {
            std::vector<S> in = TestFixture::signal_block(whole, L);
            in.push_back(garbage);
            Instance inst = TestFixture::active();
            Instance twin = TestFixture::active();
            const auto before = inst.record_bytes();
            const auto r = TestFixture::run(inst, in, L, L);
            EXPECT_EQ(r.result, L);
            EXPECT_EQ(r.in_count, 0u);
            EXPECT_EQ(r.out_count, L);
            for (uint32_t b = whole * W; b < L; ++b) {
                EXPECT_EQ(r.out_raw[b], kCanary) << "byte " << b << " of a partial sample written";
            }
            const auto t = TestFixture::run(twin, std::vector<S>(in.begin(), in.begin() + whole));
            EXPECT_EQ(r.out, t.out);
            EXPECT_EQ(inst.record_bytes(), twin.record_bytes());
            if (whole == 0) {
                EXPECT_EQ(inst.record_bytes(), before);
            }
        }
        // Idle instance, silent whole samples: all L bytes are copied.
        {
            std::vector<S> in(whole, S{0});
            in.push_back(garbage);
            Instance inst = TestFixture::fresh();
            const auto before = inst.record_bytes();
            const auto r = TestFixture::run(inst, in, L, L);
            EXPECT_EQ(r.result, L);
            std::vector<unsigned char> want(L);
            std::memcpy(want.data(), in.data(), L);
            EXPECT_EQ(r.out_raw, want);
            EXPECT_EQ(inst.record_bytes(), before) << "a partial sample was scanned";
        }
    }
}

// A stereo block with an odd sample count: the trailing half frame is scanned
// for signal but neither filtered nor written, and the counter uses frames.
TYPED_TEST(BlockContract, StereoTrailingHalfFrame) {
    using S = typename TestFixture::S;
    constexpr uint32_t W = TestFixture::W;
    const std::vector<S> in = TestFixture::signal_block(3, 8);
    {
        Instance inst = TestFixture::fresh(2);
        Instance twin = TestFixture::fresh(2);
        const auto r = TestFixture::run(inst, in);
        EXPECT_EQ(r.result, 3 * W);
        EXPECT_EQ(r.out_count, 3 * W);
        EXPECT_EQ(r.in_count, 0u);
        for (uint32_t b = 2 * W; b < 3 * W; ++b) EXPECT_EQ(r.out_raw[b], kCanary) << b;
        const auto t = TestFixture::run(twin, {in[0], in[1]});
        EXPECT_EQ(std::vector<S>(r.out.begin(), r.out.begin() + 2), t.out);
        EXPECT_EQ(inst.record_bytes(), twin.record_bytes());
    }
    {
        // Signal only in the half frame still makes the block carry signal.
        Instance inst = TestFixture::fresh(2);
        const auto r = TestFixture::run(inst, {S{0}, S{0}, in[2]});
        EXPECT_EQ(inst.state().idle, 0u);
        EXPECT_EQ(r.out[0], S{0});
        EXPECT_EQ(r.out[1], S{0});
        for (uint32_t b = 2 * W; b < 3 * W; ++b) EXPECT_EQ(r.out_raw[b], kCanary) << b;
    }
    {
        // Idle: the pass-through copies all three samples.
        Instance inst = TestFixture::fresh(2);
        const std::vector<S> silent{S{0}, S{0}, S{0}};
        EXPECT_EQ(TestFixture::run(inst, silent).out, silent);
        EXPECT_EQ(inst.state().idle, 1u);
    }
    {
        // Active and silent: one frame is counted.
        Instance inst = TestFixture::active(2);
        TestFixture::run(inst, std::vector<S>(5, S{0}));
        EXPECT_EQ(inst.state().silence_frames, 2);
    }
}

// One call with every pointer at a chosen byte offset; in_place passes the
// input buffer as the output.
struct RawRun {
    uint32_t result, in_count, out_count;
    std::vector<unsigned char> out;
};

template <class E>
RawRun call_at(void* h, const std::vector<typename E::Sample>& in, size_t in_offset,
               size_t out_offset, size_t count_offset, bool in_place) {
    using S = typename E::Sample;
    const size_t bytes = in.size() * sizeof(S);
    Guarded input(bytes, in_offset);
    input.assign(in);
    Guarded output(bytes, out_offset);
    Guarded& dst = in_place ? input : output;
    unsigned char counts[24];
    const uint32_t n = static_cast<uint32_t>(bytes);
    std::memcpy(counts + count_offset, &n, 4);
    std::memcpy(counts + count_offset + 9, &n, 4);
    uint32_t* in_count = reinterpret_cast<uint32_t*>(counts + count_offset);
    uint32_t* out_count = reinterpret_cast<uint32_t*>(counts + count_offset + 9);
    RawRun r;
    r.result = E::process(h, input.as<S>(), in_count, dst.as<S>(), out_count);
    std::memcpy(&r.in_count, counts + count_offset, 4);
    std::memcpy(&r.out_count, counts + count_offset + 9, 4);
    r.out.assign(dst.data(), dst.data() + bytes);
    EXPECT_TRUE(dst.untouched_from(bytes));
    return r;
}

// Signal, silent blocks through the end of the fade, an idle silent block
// (with samples inside the 32-bit silence range) and signal again.
template <class E>
std::vector<std::vector<typename E::Sample>> contract_blocks(uint32_t channels) {
    using S = typename E::Sample;
    std::vector<std::vector<S>> blocks;
    Rng rng(channels);
    auto noise = [&](size_t n) {
        std::vector<S> v(n);
        for (S& x : v) x = static_cast<S>(rng.next());
        v[0] = E::signal;
        return v;
    };
    blocks.push_back(noise(37 * channels));
    for (int k = 0; k < 4; ++k) blocks.emplace_back(std::vector<S>(700 * channels, S{0}));
    std::vector<S> quiet(50 * channels, S{0});
    if (sizeof(S) == 4) {
        for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<S>(i % 3 == 0 ? -65536 : 65535);
    }
    blocks.push_back(quiet);
    blocks.push_back(noise(64 * channels));
    blocks.emplace_back(std::vector<S>(100 * channels, S{0}));
    return blocks;
}

template <class E>
void expect_same_runs(size_t record_offset, size_t in_offset, size_t out_offset,
                      size_t count_offset, bool in_place) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "channels " << channels << " offsets " << record_offset
                                          << "/" << in_offset << "/" << out_offset << "/"
                                          << count_offset << (in_place ? " in place" : ""));
        Instance base = Instance::opened(channels, E::rate, 0, 0);
        Instance inst = Instance::opened(channels, E::rate, 0, record_offset);
        for (const auto& block : contract_blocks<E>(channels)) {
            const RawRun want = call_at<E>(base.handle(), block, 0, 0, 0, false);
            const RawRun got =
                call_at<E>(inst.handle(), block, in_offset, out_offset, count_offset, in_place);
            EXPECT_EQ(got.result, want.result);
            EXPECT_EQ(got.in_count, want.in_count);
            EXPECT_EQ(got.out_count, want.out_count);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(inst.record_bytes(), base.record_bytes());
        }
        EXPECT_TRUE(inst.guards_intact());
        EXPECT_EQ(inst.state().idle, 0u);
    }
}

TYPED_TEST(BlockContract, AnyAlignment) {
    for (size_t offset = 1; offset < 8; ++offset) {
        expect_same_runs<TypeParam>(offset, (offset + 2) % 8, (offset + 5) % 8, offset, false);
    }
}

TYPED_TEST(BlockContract, InPlaceEqualsOutOfPlace) {
    expect_same_runs<TypeParam>(0, 0, 0, 0, true);
    expect_same_runs<TypeParam>(3, 5, 5, 1, true);
}

// Both counts read first, then the input count set to its value minus L and
// the output count to L: one variable for both ends at L.
TYPED_TEST(BlockContract, SameCounterForBothCounts) {
    using S = typename TestFixture::S;
    constexpr uint32_t W = TestFixture::W;
    for (bool idle_path : {true, false}) {
        const std::vector<S> in =
            idle_path ? std::vector<S>(8, S{0}) : TestFixture::signal_block(8, 5);
        Instance inst = TestFixture::fresh();
        Instance twin = TestFixture::fresh();
        Guarded out(8 * W);
        uint32_t count = 8 * W;
        EXPECT_EQ(TypeParam::process(inst.handle(), in.data(), &count, out.as<S>(), &count), 8 * W);
        EXPECT_EQ(count, 8 * W);
        EXPECT_EQ(out.samples<S>(8), TestFixture::run(twin, in).out);
        EXPECT_EQ(inst.record_bytes(), twin.record_bytes());
    }
}

// A single check of the rejected path; the full set lives with the bad-call tests.
TYPED_TEST(BlockContract, BadChannelCountIsRejected) {
    using S = typename TestFixture::S;
    Instance inst = Instance::opened(3, TypeParam::rate);
    const auto before = inst.record_bytes();
    const auto r = TestFixture::run(inst, TestFixture::signal_block(6, 2));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_count, 6 * sizeof(S));
    EXPECT_EQ(r.out_count, 6 * sizeof(S));
    EXPECT_TRUE(r.tail_intact);
    EXPECT_EQ(r.out_raw, std::vector<unsigned char>(6 * sizeof(S), kCanary));
    EXPECT_EQ(inst.record_bytes(), before);
}

}  // namespace
