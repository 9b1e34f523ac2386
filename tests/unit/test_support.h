// Helpers shared by the unit tests.
//
//   Rng            SplitMix64: the same deterministic sequence on every platform.
//   ProcessFn<S>   the signature of a processing entry point for sample type S.
//   Entry16, Entry24, EntryHp
//                  traits of the three entry points (sample type, function, a
//                  rate the filter is meant for, a sample value with signal);
//                  typed tests run over the list EntryPoints.
//   Instance       a 128-byte working buffer at a chosen byte offset (0..15)
//                  inside guard bytes. open() calls DCR_Open; state() and
//                  set_state() copy the record with memcpy (any alignment);
//                  record_bytes() snapshots it; guards_intact() shows that
//                  nothing outside the 128 bytes was written.
//   Guarded        a byte buffer at a chosen offset with canary bytes after it;
//                  typed element access through memcpy.
//   run_block()    runs one block through an entry point with explicit byte
//                  counts from an exactly sized input allocation (so the
//                  sanitizer build sees over-reads) into a canary-guarded
//                  output; returns the result, both counts, the output samples
//                  and bytes, and whether the canaries after L survived.
//   run_split()    runs a sample vector as consecutive blocks of given sample
//                  counts and concatenates the outputs.
#ifndef DCR_TEST_SUPPORT_H
#define DCR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"

namespace dcr_test {

constexpr size_t kBufferSize = 128;
constexpr unsigned char kCanary = 0xCD;

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int16_t i16() { return static_cast<int16_t>(next()); }
    int32_t i32() { return static_cast<int32_t>(next()); }
    int64_t i64() { return static_cast<int64_t>(next()); }
    // Uniform enough in [0, n) for test data.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

private:
    uint64_t s_;
};

template <class S>
using ProcessFn = uint32_t (*)(void*, const S*, uint32_t*, S*, uint32_t*);

struct Entry16 {
    using Sample = int16_t;
    static constexpr ProcessFn<int16_t> process = &DCR_Process;
    static constexpr uint32_t rate = 48000;
    static constexpr int16_t signal = 1000;
};

struct Entry24 {
    using Sample = int32_t;
    static constexpr ProcessFn<int32_t> process = &DCR_Process_24;
    static constexpr uint32_t rate = 48000;
    static constexpr int32_t signal = 1000000;
};

struct EntryHp {
    using Sample = int32_t;
    static constexpr ProcessFn<int32_t> process = &DCR_Process_24_High_Precision;
    static constexpr uint32_t rate = 96000;
    static constexpr int32_t signal = 1000000;
};

using EntryPoints = ::testing::Types<Entry16, Entry24, EntryHp>;

struct EntryNames {
    template <class T>
    static std::string GetName(int) {
        if (std::is_same_v<T, Entry16>) return "Process16";
        if (std::is_same_v<T, Entry24>) return "Process24";
        return "Process24Hp";
    }
};

inline DCR_State load(const void* p) {
    DCR_State st;
    std::memcpy(&st, p, sizeof st);
    return st;
}

class Instance {
public:
    static constexpr size_t kGuard = 16;

    explicit Instance(size_t offset = 0, unsigned char fill = 0xA5) : offset_(offset) {
        std::memset(storage_, kCanary, sizeof storage_);
        std::memset(buffer(), fill, kBufferSize);
    }

    static Instance opened(uint32_t channels, uint32_t rate, uint32_t user = 0,
                           size_t offset = 0) {
        Instance inst(offset);
        inst.open(channels, rate, user);
        return inst;
    }

    void* open(uint32_t channels, uint32_t rate, uint32_t user = 0) {
        return DCR_Open(buffer(), channels, rate, user);
    }

    unsigned char* buffer() { return storage_ + kGuard + offset_; }
    const unsigned char* buffer() const { return storage_ + kGuard + offset_; }
    void* handle() { return buffer(); }

    DCR_State state() const { return load(buffer()); }
    void set_state(const DCR_State& st) { std::memcpy(buffer(), &st, sizeof st); }
    template <class F>
    void edit(F&& f) {
        DCR_State st = state();
        f(st);
        set_state(st);
    }

    std::vector<unsigned char> record_bytes() const {
        return {buffer(), buffer() + sizeof(DCR_State)};
    }
    std::vector<unsigned char> bytes() const { return {buffer(), buffer() + kBufferSize}; }

    bool guards_intact() const {
        const unsigned char* end = storage_ + sizeof storage_;
        return std::all_of(storage_, buffer(), [](unsigned char b) { return b == kCanary; }) &&
               std::all_of(buffer() + kBufferSize, end,
                           [](unsigned char b) { return b == kCanary; });
    }

private:
    alignas(16) unsigned char storage_[kGuard + 16 + kBufferSize + kGuard];
    size_t offset_;
};

class Guarded {
public:
    static constexpr size_t kGuard = 16;

    explicit Guarded(size_t bytes, size_t offset = 0, unsigned char fill = kCanary)
        : storage_(offset + bytes + kGuard, kCanary), offset_(offset), size_(bytes) {
        std::memset(data(), fill, bytes);
    }

    unsigned char* data() { return storage_.data() + offset_; }
    const unsigned char* data() const { return storage_.data() + offset_; }
    size_t size() const { return size_; }

    // The pointer an entry point takes; the library accesses it only by byte copies.
    template <class S>
    S* as() {
        return reinterpret_cast<S*>(data());
    }

    template <class S>
    S get(size_t i) const {
        S v;
        std::memcpy(&v, data() + i * sizeof(S), sizeof v);
        return v;
    }
    template <class S>
    void set(size_t i, S v) {
        std::memcpy(data() + i * sizeof(S), &v, sizeof v);
    }
    template <class S>
    std::vector<S> samples(size_t n) const {
        std::vector<S> v(n);
        if (n > 0) std::memcpy(v.data(), data(), n * sizeof(S));
        return v;
    }
    template <class S>
    void assign(const std::vector<S>& v) {
        if (!v.empty()) std::memcpy(data(), v.data(), v.size() * sizeof(S));
    }

    // True when every byte from `from` to the end of the trailing guard is still
    // the canary.
    bool untouched_from(size_t from) const {
        return std::all_of(storage_.begin() + static_cast<std::ptrdiff_t>(offset_ + from),
                           storage_.end(), [](unsigned char b) { return b == kCanary; });
    }

private:
    std::vector<unsigned char> storage_;
    size_t offset_;
    size_t size_;
};

template <class S>
struct BlockRun {
    uint32_t result = 0;
    uint32_t in_count = 0;
    uint32_t out_count = 0;
    std::vector<S> out;                  // the whole samples in the output room
    std::vector<unsigned char> out_raw;  // every byte of the output room
    bool tail_intact = false;            // canaries from byte L on survived
};

// Runs one block. `in` supplies the first in_count bytes of the input (the rest
// of its last element is dropped); the output room is out_count bytes of
// canaries.
template <class S>
BlockRun<S> run_block(ProcessFn<S> fn, void* h, const std::vector<S>& in, uint32_t in_count,
                      uint32_t out_count) {
    // Exactly in_count bytes, so that an over-read shows in the sanitizer build.
    std::unique_ptr<unsigned char[]> input(new unsigned char[in_count > 0 ? in_count : 1]);
    const size_t have = std::min<size_t>(in_count, in.size() * sizeof(S));
    if (have > 0) std::memcpy(input.get(), in.data(), have);
    std::memset(input.get() + have, 0, in_count - have);
    Guarded out(out_count);
    BlockRun<S> r;
    r.in_count = in_count;
    r.out_count = out_count;
    r.result = fn(h, reinterpret_cast<const S*>(input.get()), &r.in_count, out.as<S>(),
                  &r.out_count);
    r.out = out.samples<S>(out_count / sizeof(S));
    r.out_raw.assign(out.data(), out.data() + out_count);
    r.tail_intact = out.untouched_from(std::min(r.result, out_count));
    return r;
}

template <class S>
BlockRun<S> run_block(ProcessFn<S> fn, void* h, const std::vector<S>& in) {
    const auto bytes = static_cast<uint32_t>(in.size() * sizeof(S));
    return run_block(fn, h, in, bytes, bytes);
}

// Runs `in` as consecutive blocks of the given sample counts (the last block
// takes whatever remains) and returns the concatenated output.
template <class S>
std::vector<S> run_split(ProcessFn<S> fn, void* h, const std::vector<S>& in,
                         const std::vector<size_t>& sizes) {
    std::vector<S> out;
    size_t pos = 0;
    for (size_t k = 0; pos < in.size(); ++k) {
        const size_t n = k < sizes.size() ? std::min(sizes[k], in.size() - pos) : in.size() - pos;
        const std::vector<S> part(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                  in.begin() + static_cast<std::ptrdiff_t>(pos + n));
        const BlockRun<S> r = run_block(fn, h, part);
        out.insert(out.end(), r.out.begin(), r.out.end());
        pos += n;
    }
    return out;
}

}  // namespace dcr_test

#endif  // DCR_TEST_SUPPORT_H
