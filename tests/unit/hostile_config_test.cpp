// SPDX-License-Identifier: MIT
// Whatever the working buffer held before DCR_Open, and whatever channel
// count and rate the host passes, results never depend on the old bytes:
// every entry point gives the same outputs, counts and records after a
// buffer pre-filled with 0x00, 0xFF, 0xA5 or noise, after a buffer that
// carried another instance in the middle of a fade-out, and after heap memory
// nobody wrote (which a memory checker watches). For 1 and 2 channels the
// result also equals the reference model's on a zeroed buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"
#include "dcr_state.h"
#include "test_support.h"

namespace {

using Call = dcr_test::RawCall;
using Entry = dcr_test::RawEntry;
using dcr_test::kRawEntries;

const uint32_t kChannels[] = {0, 1, 2, 3, 255, 0x80000000u, 0xFFFFFFFFu};
const uint32_t kRates[] = {0,     1,     7999,   8000,   11025,       44100,       48000,
                           48001, 96000, 192000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

// What a stream of blocks gave: every output byte, every count and result,
// and the record after each block.
struct Trace {
    std::vector<unsigned char> bytes;
    bool operator==(const Trace&) const = default;
};

void append(Trace& t, const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    t.bytes.insert(t.bytes.end(), b, b + n);
}

// Signal, then silence long enough for the slowest fade-out (192000 Hz:
// 1920 + 2048 frames) to complete, then one more silent and one signal block.
std::vector<std::vector<unsigned char>> blocks(size_t width) {
    std::vector<std::vector<unsigned char>> v;
    auto noise = [&](size_t frames, uint32_t seed) {
        std::vector<unsigned char> b(frames * 2 * width);
        for (auto& x : b) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<unsigned char>(seed >> 16);
        }
        return b;
    };
    v.push_back(noise(64, 1));
    for (int i = 0; i < 9; ++i) v.emplace_back(512 * 2 * width, 0);
    v.push_back(noise(32, 2));
    v.emplace_back(100 * 2 * width + 3, 0);  // a trailing partial sample
    return v;
}

Trace run(const Entry& e, Call fn, void* h) {
    Trace t;
    for (const auto& in : blocks(e.width)) {
        std::vector<unsigned char> out(in.size(), 0xE7);
        uint32_t ib = static_cast<uint32_t>(in.size()) + 8, ob = static_cast<uint32_t>(in.size());
        const uint32_t r = fn(h, in.data(), &ib, out.data(), &ob);
        append(t, &r, 4);
        append(t, &ib, 4);
        append(t, &ob, 4);
        append(t, out.data(), out.size());
        append(t, h, sizeof(DCR_State));
    }
    return t;
}

std::string describe(uint32_t channels, uint32_t rate, const Entry& e) {
    return std::string(e.name) + " channels " + std::to_string(channels) + " rate " + std::to_string(rate);
}

// The buffer's previous contents, as a host might leave them.
std::vector<std::vector<unsigned char>> prefills() {
    std::vector<std::vector<unsigned char>> v;
    for (const unsigned char b : {0x00, 0xFF, 0xA5}) v.emplace_back(DCR_BUFFER_SIZE, b);
    std::vector<unsigned char> noise(DCR_BUFFER_SIZE);
    uint32_t s = 77;
    for (auto& x : noise) {
        s = s * 1103515245u + 12345u;
        x = static_cast<unsigned char>(s >> 24);
    }
    v.push_back(noise);
    return v;
}

TEST(HostileConfig, PreviousBufferContentsNeverShowInAnyResult) {
    const auto fills = prefills();
    for (const Entry& e : kRawEntries) {
        for (const uint32_t channels : kChannels) {
            for (const uint32_t rate : kRates) {
                SCOPED_TRACE(describe(channels, rate, e));
                std::vector<Trace> traces;
                for (const auto& fill : fills) {
                    std::vector<unsigned char> buf(fill);
                    ASSERT_EQ(DCR_Open(buf.data(), channels, rate, 0xDEADBEEF), buf.data());
                    traces.push_back(run(e, e.lib, buf.data()));
                }
                for (size_t i = 1; i < traces.size(); ++i) {
                    EXPECT_TRUE(traces[i] == traces[0]) << "pre-fill " << i << " changed the result";
                }
                if (channels == 1 || channels == 2) {
                    std::vector<unsigned char> ref(DCR_BUFFER_SIZE, 0);
                    dcr_ref::Open(ref.data(), channels, rate, 0xDEADBEEF);
                    EXPECT_TRUE(traces[0] == run(e, e.ref, ref.data())) << "differs from the reference";
                }
            }
        }
    }
}

// Reconfiguring a buffer that holds another instance mid-fade (and reopening
// it) gives exactly what a fresh open gives.
TEST(HostileConfig, ReconfigAndReopenForgetTheOldInstance) {
    for (const Entry& e : kRawEntries) {
        for (const uint32_t channels : kChannels) {
            for (const uint32_t rate : kRates) {
                SCOPED_TRACE(describe(channels, rate, e));
                std::vector<unsigned char> fresh(DCR_BUFFER_SIZE, 0);
                DCR_Open(fresh.data(), channels, rate, 1);
                const Trace want = run(e, e.lib, fresh.data());
                for (const bool reopen : {false, true}) {
                    std::vector<unsigned char> used(DCR_BUFFER_SIZE, 0x5C);
                    DCR_Open(used.data(), 2, 192000, 9);
                    std::vector<unsigned char> in(4000 * 8), out(in.size());
                    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 37 + 11);
                    std::memset(in.data() + 1000 * 8, 0, in.size() - 1000 * 8);  // signal, then into the fade
                    uint32_t ib = static_cast<uint32_t>(in.size()), ob = ib;
                    ASSERT_EQ(e.lib(used.data(), in.data(), &ib, out.data(), &ob), in.size());
                    if (reopen) {
                        ASSERT_EQ(DCR_Open(used.data(), channels, rate, 1), used.data());
                    } else {
                        DCR_ReConfig(used.data(), channels, rate, 1);
                    }
                    EXPECT_TRUE(run(e, e.lib, used.data()) == want) << (reopen ? "reopen" : "reconfig");
                }
            }
        }
    }
}

// Heap bytes nobody wrote: under a memory checker any use of them is flagged.
TEST(HostileConfig, BufferNobodyWroteGivesTheZeroedResult) {
    for (const Entry& e : kRawEntries) {
        for (const uint32_t channels : {1u, 2u, 3u}) {
            for (const uint32_t rate : {8000u, 48000u, 96000u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(describe(channels, rate, e));
                std::vector<unsigned char> zeroed(DCR_BUFFER_SIZE, 0);
                DCR_Open(zeroed.data(), channels, rate, 0);
                std::unique_ptr<unsigned char[]> raw(new unsigned char[DCR_BUFFER_SIZE]);
                ASSERT_EQ(DCR_Open(raw.get(), channels, rate, 0), raw.get());
                EXPECT_TRUE(run(e, e.lib, raw.get()) == run(e, e.lib, zeroed.data()));
            }
        }
    }
}

}  // namespace
