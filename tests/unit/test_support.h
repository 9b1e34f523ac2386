/* SPDX-License-Identifier: MIT */
// Helpers shared by the unit tests.
//
//   Rng            SplitMix64: the same deterministic sequence on every platform.
//   ProcessFn<S>   the signature of a processing entry point for sample type S.
//   Entry16, Entry24, EntryHp
//                  traits of the three entry points (sample type, name, short
//                  label, library and reference functions, a rate the filter
//                  is meant for, a sample value with signal).
//   RawEntry, kRawEntries
//                  the same three entry points behind one untyped signature
//                  (samples as bytes), for tests that loop over them at run
//                  time.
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
//   interleave(), channel()
//                  build and split stereo sample vectors.
//   expect_configured()
//                  the fields every configuration writes the same way.
//   check_fade_32()
//                  hold, ramp, clear and idle after signal on a 32-bit entry
//                  point, sample by sample.
#ifndef DCR_TEST_SUPPORT_H
#define DCR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"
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

// Traits of one entry point; `name` (the exported name) and `label` (the
// short name tests are named by) are added by each entry below.
template <class S, ProcessFn<S> Lib, ProcessFn<S> Ref, uint32_t Rate, S Signal>
struct EntryTraits {
    using Sample = S;
    static constexpr ProcessFn<S> process = Lib;
    static constexpr ProcessFn<S> reference = Ref;
    static constexpr uint32_t rate = Rate;
    static constexpr S signal = Signal;
};

struct Entry16 : EntryTraits<int16_t, &DCR_Process, &dcr_ref::Process, 48000, 1000> {
    static constexpr const char* name = "DCR_Process";
    static constexpr const char* label = "Process16";
};
struct Entry24 : EntryTraits<int32_t, &DCR_Process_24, &dcr_ref::Process_24, 48000, 1000000> {
    static constexpr const char* name = "DCR_Process_24";
    static constexpr const char* label = "Process24";
};
struct EntryHp : EntryTraits<int32_t, &DCR_Process_24_High_Precision,
                             &dcr_ref::Process_24_High_Precision, 96000, 1000000> {
    static constexpr const char* name = "DCR_Process_24_High_Precision";
    static constexpr const char* label = "Process24Hp";
};

// A processing call that takes untyped buffers and reads its byte counts from
// memory.
using RawCall = uint32_t (*)(void*, const void*, uint32_t*, void*, uint32_t*);

template <class E, bool kReference>
uint32_t raw_call(void* h, const void* in, uint32_t* ib, void* out, uint32_t* ob) {
    using S = typename E::Sample;
    constexpr ProcessFn<S> fn = kReference ? E::reference : E::process;
    return fn(h, static_cast<const S*>(in), ib, static_cast<S*>(out), ob);
}

struct RawEntry {
    const char* name;   // the exported name, "DCR_Process..."
    const char* label;  // the short name tests are named by, "Process16"...
    size_t width;       // bytes per sample
    uint32_t rate;      // a rate the filter is meant for
    RawCall lib;
    RawCall ref;
};

template <class E>
constexpr RawEntry raw_entry() {
    return {E::name, E::label, sizeof(typename E::Sample), E::rate, &raw_call<E, false>, &raw_call<E, true>};
}

// So that gtest names the parameter instead of dumping its bytes.
inline void PrintTo(const RawEntry& e, std::ostream* os) { *os << e.name; }

inline constexpr RawEntry kRawEntries[] = {raw_entry<Entry16>(), raw_entry<Entry24>(),
                                           raw_entry<EntryHp>()};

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

template <class S>
std::vector<S> interleave(const std::vector<S>& ch0, const std::vector<S>& ch1) {
    std::vector<S> v;
    for (size_t i = 0; i < ch0.size(); ++i) {
        v.push_back(ch0[i]);
        v.push_back(ch1[i]);
    }
    return v;
}

// Channel `ch` of a stereo vector.
template <class S>
std::vector<S> channel(const std::vector<S>& v, size_t ch) {
    std::vector<S> out;
    for (size_t i = ch; i < v.size(); i += 2) out.push_back(v[i]);
    return out;
}

// Every configuration writes both coefficient families, whatever the rate,
// and starts idle with no fade under way.
inline void expect_configured(const DCR_State& st) {
    EXPECT_EQ(st.coef_a, 32766);
    EXPECT_EQ(st.coef_b, -32766);
    EXPECT_EQ(st.coef_c, 32764);
    EXPECT_EQ(st.coef_a1, 0x7FFF781F);
    EXPECT_EQ(st.coef_a2, static_cast<int32_t>(0xC00087E0u));
    EXPECT_EQ(st.coef_g, 0x7FFF781F);
    EXPECT_EQ(st.idle, 1u);
    EXPECT_EQ(st.silence_frames, 0);
    EXPECT_EQ(st.ramp_gain, 32767);
}

// The 32-bit gain product: 2 * floor(x * g / 2^16), always even.
inline int32_t ramp_product_32(int32_t x, int32_t g) {
    return static_cast<int32_t>(2 * ((int64_t{x} * g) >> 16));
}

// A fade-out run on a 32-bit entry point.
struct Fade32 {
    uint32_t channels;
    uint32_t rate;
    uint32_t block_bytes;
    int32_t hold, ramp, step;            // the rate's timings: frames, frames, gain per frame
    int32_t loud;                        // channel 0 of the signal block (channel 1: -3000000)
    std::vector<int32_t> quiet;          // silent values, repeated over every silent block
    std::vector<int32_t> silence_after;  // silence_frames after each silent block
};

// Runs a signal block, then silent blocks until the fade completes, then one
// more silent block, checking every output sample against the unfaded filter
// output (from a second instance whose stretch of silence ends in signal).
inline void check_fade_32(ProcessFn<int32_t> process, const Fade32& c) {
    const size_t samples = c.block_bytes / 4;
    const size_t frames = samples / c.channels;
    const size_t blocks = c.silence_after.size();
    std::vector<int32_t> loud(samples);
    for (size_t i = 0; i < samples; ++i) loud[i] = (i % c.channels == 0) ? c.loud : -3000000;
    std::vector<int32_t> quiet(samples);
    for (size_t i = 0; i < samples; ++i) quiet[i] = c.quiet[i % c.quiet.size()];

    Instance ref = Instance::opened(c.channels, c.rate);
    run_block(process, ref.handle(), loud);
    std::vector<int32_t> stretch;
    for (size_t b = 0; b < blocks; ++b) stretch.insert(stretch.end(), quiet.begin(), quiet.end());
    for (uint32_t k = 0; k < c.channels; ++k) stretch.push_back(c.loud);
    const auto unfaded = run_block(process, ref.handle(), stretch).out;

    Instance inst = Instance::opened(c.channels, c.rate);
    run_block(process, inst.handle(), loud);
    ASSERT_EQ(inst.state().idle, 0u);
    int32_t position = 0;
    for (size_t b = 0; b < blocks; ++b) {
        SCOPED_TRACE(testing::Message() << "silent block " << b);
        const auto r = run_block(process, inst.handle(), quiet);
        ASSERT_EQ(r.result, c.block_bytes);
        for (size_t f = 0; f < frames; ++f, ++position) {
            for (uint32_t k = 0; k < c.channels; ++k) {
                const size_t i = f * c.channels + k;
                const int32_t u = unfaded[b * samples + i];
                int32_t want = 0;
                if (position < c.hold) {
                    want = u;
                } else if (position < c.hold + c.ramp) {
                    want = ramp_product_32(u, 32767 + (position - c.hold) * c.step);
                }
                ASSERT_EQ(r.out[i], want) << "frame " << f << " channel " << k;
            }
        }
        const DCR_State st = inst.state();
        EXPECT_EQ(st.silence_frames, c.silence_after[b]);
        if (b + 1 < blocks) {
            EXPECT_EQ(st.idle, 0u);
            const int32_t ramped = std::min(std::max(position - c.hold, 0), c.ramp);
            EXPECT_EQ(st.ramp_gain, 32767 + ramped * c.step);
        }
    }
    const DCR_State st = inst.state();
    EXPECT_EQ(st.idle, 1u);
    EXPECT_EQ(st.silence_frames, 0);
    EXPECT_EQ(st.ramp_gain, 32767);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(st.x1[k], 0);
        EXPECT_EQ(st.x2[k], 0);
        EXPECT_EQ(st.acc64[k], 0);
        EXPECT_EQ(st.acc64_prev[k], 0);
    }
    const auto before = inst.record_bytes();
    const auto r = run_block(process, inst.handle(), quiet);
    EXPECT_EQ(r.out, quiet) << "idle again: copied through";
    EXPECT_EQ(inst.record_bytes(), before);
}

}  // namespace dcr_test

#endif  // DCR_TEST_SUPPORT_H
