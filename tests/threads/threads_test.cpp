// SPDX-License-Identifier: MIT
// Many instances processed on many threads at once. Each instance is used by
// one thread at a time, as the header asks, but moves between threads from
// block to block. The working buffers sit back to back at an odd address and
// the output regions touch each other, so a stray access into a neighbour
// is a data race that ThreadSanitizer reports. Every output byte, count and
// final record must equal the same stream run alone on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "dcr.h"
#include "test_support.h"

namespace {

using Entry = dcr_test::RawEntry;
const uint32_t kRates[] = {8000, 11025, 44100, 48000, 96000, 192000};

constexpr int kStreams = 48;
constexpr int kBlocksPerStream = 48;

// One stream: its configuration and its blocks, with the fade-outs and idle
// pass-throughs that long runs of silence bring.
struct Stream {
    Entry entry;
    uint32_t channels = 1, rate = 48000;
    bool in_place = false;
    std::vector<size_t> block_start, block_len;  // into input and output
    std::vector<unsigned char> input;
};

Stream make_stream(int index) {
    Stream s;
    uint32_t seed = 2166136261u ^ static_cast<uint32_t>(index * 7919);
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    s.entry = dcr_test::kRawEntries[index % 3];
    s.channels = 1 + static_cast<uint32_t>(index / 3 % 2);
    s.rate = kRates[index / 6 % 6];
    s.in_place = index % 4 == 1;
    const size_t frame = s.entry.width * s.channels;
    for (int b = 0; b < kBlocksPerStream; ++b) {
        const size_t len = (1 + next() % 600) * frame + (next() % 8 == 0 ? next() % frame : 0);
        const bool signal = next() % 3 == 0;
        s.block_start.push_back(s.input.size());
        s.block_len.push_back(len);
        for (size_t i = 0; i < len; ++i) s.input.push_back(signal ? static_cast<unsigned char>(next()) : 0);
    }
    return s;
}

// Everything the stream produced, in one place per stream.
struct Result {
    std::vector<unsigned char> out;
    std::vector<uint32_t> counts;  // result, input count, output count per block
    std::vector<unsigned char> record;
};

void process_block(const Stream& s, int b, unsigned char* work, unsigned char* out, uint32_t* counts) {
    const size_t at = s.block_start[b];
    const size_t len = s.block_len[b];
    if (s.in_place) std::memcpy(out + at, s.input.data() + at, len);
    uint32_t ib = static_cast<uint32_t>(len) + 5, ob = static_cast<uint32_t>(len);
    const void* in = s.in_place ? static_cast<const void*>(out + at) : s.input.data() + at;
    counts[0] = s.entry.lib(work, in, &ib, out + at, &ob);
    counts[1] = ib;
    counts[2] = ob;
}

std::vector<Result> run_alone(const std::vector<Stream>& streams) {
    std::vector<Result> results(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        Result& r = results[i];
        std::vector<unsigned char> work(DCR_BUFFER_SIZE);
        DCR_Open(work.data(), s.channels, s.rate, static_cast<uint32_t>(i));
        r.out.assign(s.input.size(), 0);
        r.counts.assign(3 * kBlocksPerStream, 0);
        for (int b = 0; b < kBlocksPerStream; ++b) process_block(s, b, work.data(), r.out.data(), &r.counts[3 * b]);
        r.record = work;
    }
    return results;
}

std::vector<Result> run_together(const std::vector<Stream>& streams, int threads) {
    const size_t n = streams.size();
    // Working buffers back to back, starting at an odd address.
    std::vector<unsigned char> works(n * DCR_BUFFER_SIZE + 3);
    unsigned char* work0 = works.data() + 3;
    // Output regions back to back.
    std::vector<size_t> out_at(n + 1, 0);
    for (size_t i = 0; i < n; ++i) out_at[i + 1] = out_at[i] + streams[i].input.size();
    std::vector<unsigned char> outs(out_at[n]);
    std::vector<uint32_t> counts(n * 3 * kBlocksPerStream);

    for (size_t i = 0; i < n; ++i)
        DCR_Open(work0 + i * DCR_BUFFER_SIZE, streams[i].channels, streams[i].rate, static_cast<uint32_t>(i));

    // A stream is claimed by one thread for one block, then handed back.
    std::vector<std::atomic<bool>> busy(n);
    std::vector<std::atomic<int>> next_block(n);
    for (size_t i = 0; i < n; ++i) {
        busy[i].store(false);
        next_block[i].store(0);
    }
    std::atomic<int> remaining{static_cast<int>(n) * kBlocksPerStream};

    auto worker = [&](int id) {
        size_t i = static_cast<size_t>(id) * 7 % n;
        while (remaining.load(std::memory_order_relaxed) > 0) {
            i = (i + 1 + static_cast<size_t>(id)) % n;
            // A thread that finds nothing to do yields, so that under a
            // checker that runs one thread at a time (valgrind) the thread
            // holding a stream gets to finish its block.
            if (busy[i].exchange(true, std::memory_order_acquire)) {
                std::this_thread::yield();
                continue;
            }
            const int b = next_block[i].load(std::memory_order_relaxed);
            if (b < kBlocksPerStream) {
                process_block(streams[i], b, work0 + i * DCR_BUFFER_SIZE, outs.data() + out_at[i],
                              &counts[(i * kBlocksPerStream + static_cast<size_t>(b)) * 3]);
                next_block[i].store(b + 1, std::memory_order_relaxed);
                remaining.fetch_sub(1, std::memory_order_relaxed);
            }
            busy[i].store(false, std::memory_order_release);
            if (b >= kBlocksPerStream) std::this_thread::yield();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    for (auto& t : pool) t.join();

    std::vector<Result> results(n);
    for (size_t i = 0; i < n; ++i) {
        results[i].out.assign(outs.begin() + static_cast<ptrdiff_t>(out_at[i]),
                              outs.begin() + static_cast<ptrdiff_t>(out_at[i + 1]));
        results[i].counts.assign(counts.begin() + static_cast<ptrdiff_t>(i * 3 * kBlocksPerStream),
                                 counts.begin() + static_cast<ptrdiff_t>((i + 1) * 3 * kBlocksPerStream));
        results[i].record.assign(work0 + i * DCR_BUFFER_SIZE, work0 + (i + 1) * DCR_BUFFER_SIZE);
    }
    return results;
}

TEST(Threads, ManyInstancesOnManyThreadsMatchEachRunAlone) {
    std::vector<Stream> streams;
    for (int i = 0; i < kStreams; ++i) streams.push_back(make_stream(i));
    const std::vector<Result> alone = run_alone(streams);
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 4u, 8u));
    for (int round = 0; round < 2; ++round) {
        const std::vector<Result> together = run_together(streams, threads);
        for (int i = 0; i < kStreams; ++i) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " stream " << i);
            EXPECT_EQ(together[i].counts, alone[i].counts);
            EXPECT_TRUE(together[i].out == alone[i].out) << "output differs";
            EXPECT_TRUE(together[i].record == alone[i].record) << "record differs";
        }
    }
}

}  // namespace
