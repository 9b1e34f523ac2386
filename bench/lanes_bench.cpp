// SPDX-License-Identifier: MIT
// Many channels in one instance (dcr_multi.h) against N mono instances of
// dcr.h, each channel gathered from the interleaved block, processed alone
// and scattered back (what dcr::Stream did for more than two channels):
// 4 to 64 channels, 480-frame blocks of noise, the whole processing call
// with its block contract, for each entry point, with the AVX2 loops and
// with SSE2 alone (AVX2 denied, as on a processor without it). The mixed
// rows run a block in which a quarter of the channels are idle, a quarter
// fading, a quarter clamping, against a block in which all carry signal;
// the idle, fading and clamping rows have one quarter of that kind alone.
// Registered with the other benchmarks of dcr_bench:
//   scripts/bench --benchmark_filter=lanes
// prints, after the runs, the speed-up of the lanes over the mono instances
// and each mixed block's cost against the all-signal one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_multi.h"
#include "dcr_state.h"
#include "simd.h"

namespace {

enum class Entry { k16, k24, kHp };
constexpr int kFrames = 480;
constexpr int kChannels[] = {4, 8, 16, 32, 64};

const char* bits_name(Entry e) { return e == Entry::k16 ? "s16" : e == Entry::k24 ? "s32" : "hp"; }
size_t sample_bytes(Entry e) { return e == Entry::k16 ? 2 : 4; }
uint32_t rate_of(Entry e) { return e == Entry::kHp ? 96000 : 48000; }

// The fastest ns per sample of each row, for the summary.
std::map<std::string, double>& fastest() {
    static auto* m = new std::map<std::string, double>;  // outlives the summary printed at exit
    return *m;
}

void note(const std::string& name, double ns) {
    auto& m = fastest();
    const auto it = m.find(name);
    if (it == m.end() || ns < it->second) m[name] = ns;
}

enum class Kind { kSignal, kIdle, kFading, kClamping };
enum class Mix { kSignal, kMixed, kIdle, kFading, kClamping };
constexpr Mix kMixes[] = {Mix::kMixed, Mix::kIdle, Mix::kFading, Mix::kClamping};
const char* mix_name(Mix m) {
    return m == Mix::kSignal ? "signal" : m == Mix::kMixed ? "mixed" : m == Mix::kIdle ? "idle" : m == Mix::kFading ? "fading" : "clamping";
}

// Channel k's kind in a block: mixed, a quarter of each kind; idle, fading,
// clamping, a quarter of that kind (channels 1, 5, 9, ...); the rest signal.
Kind kind_of(int k, Mix mix) {
    switch (mix) {
        case Mix::kSignal: return Kind::kSignal;
        case Mix::kMixed: return static_cast<Kind>(k % 4);
        case Mix::kIdle: return k % 4 == 1 ? Kind::kIdle : Kind::kSignal;
        case Mix::kFading: return k % 4 == 1 ? Kind::kFading : Kind::kSignal;
        case Mix::kClamping: return k % 4 == 1 ? Kind::kClamping : Kind::kSignal;
    }
    return Kind::kSignal;
}

std::vector<unsigned char> make_block(Entry e, int channels, Mix mixed) {
    std::mt19937 rng(7);
    const size_t sb = sample_bytes(e);
    std::vector<unsigned char> b(size_t{kFrames} * static_cast<size_t>(channels) * sb);
    for (int n = 0; n < kFrames; ++n) {
        for (int k = 0; k < channels; ++k) {
            int64_t v = 0;
            const int64_t full = e == Entry::k16 ? 32767 : 2147483647;
            switch (kind_of(k, mixed)) {
                case Kind::kSignal: v = static_cast<int64_t>(rng() % static_cast<uint32_t>(full / 2)) - full / 4; break;
                case Kind::kIdle:
                case Kind::kFading: v = 0; break;
                case Kind::kClamping: v = n % 2 ? full : -full - 1; break;
            }
            unsigned char* p = &b[(size_t{static_cast<size_t>(n)} * static_cast<size_t>(channels) + static_cast<size_t>(k)) * sb];
            if (e == Entry::k16) {
                const int16_t x = static_cast<int16_t>(v);
                std::memcpy(p, &x, 2);
            } else {
                const int32_t x = static_cast<int32_t>(v);
                std::memcpy(p, &x, 4);
            }
        }
    }
    return b;
}

// A record as the block expects it: active (signal, clamping), idle, or
// at the start of the ramp (fading).
void prepare(DCR_State& st, Kind kind) {
    if (kind == Kind::kIdle) return;
    st.idle = 0;
    if (kind == Kind::kFading) st.silence_frames = DC_Removal_Hold_Sample_Count_Table[st.rate_index];
}

uint32_t multi(Entry e, void* h, const unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    if (e == Entry::k16) return DCR_Multi_Process(h, reinterpret_cast<const int16_t*>(in), ib, reinterpret_cast<int16_t*>(out), ob);
    if (e == Entry::k24) return DCR_Multi_Process_24(h, reinterpret_cast<const int32_t*>(in), ib, reinterpret_cast<int32_t*>(out), ob);
    return DCR_Multi_Process_24_High_Precision(h, reinterpret_cast<const int32_t*>(in), ib, reinterpret_cast<int32_t*>(out), ob);
}

uint32_t mono(Entry e, void* h, unsigned char* block, uint32_t bytes) {
    uint32_t ib = bytes, ob = bytes;
    if (e == Entry::k16) return DCR_Process(h, reinterpret_cast<int16_t*>(block), &ib, reinterpret_cast<int16_t*>(block), &ob);
    if (e == Entry::k24) return DCR_Process_24(h, reinterpret_cast<int32_t*>(block), &ib, reinterpret_cast<int32_t*>(block), &ob);
    return DCR_Process_24_High_Precision(h, reinterpret_cast<int32_t*>(block), &ib, reinterpret_cast<int32_t*>(block), &ob);
}

struct Avx2Choice {
    explicit Avx2Choice(bool sse2_only) {
#if defined(DCR_SIMD_AVX2)
        dcr::deny_avx2_for_tests(sse2_only);
#else
        (void)sse2_only;
#endif
    }
    ~Avx2Choice() {
#if defined(DCR_SIMD_AVX2)
        dcr::deny_avx2_for_tests(false);
#endif
    }
};

template <class Body>
void timed(benchmark::State& state, const std::string& name, size_t samples, Body&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    const double per = ns / static_cast<double>(state.iterations()) / static_cast<double>(samples);
    note(name, per);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(samples) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The multichannel instance; every block starts from the same records.
void bm_lanes(benchmark::State& state, Entry e, int channels, bool sse2_only, Mix mixed, std::string name) {
    const Avx2Choice choice(sse2_only);
    const uint32_t c = static_cast<uint32_t>(channels);
    uint32_t size = 0;
    DCR_Multi_GetBufferSize(c, &size);
    std::vector<unsigned char> buf(size), saved(size);
    DCR_Multi_Open(buf.data(), c, rate_of(e), 0);
    for (uint32_t k = 0; k < c; ++k) {
        DCR_State st;
        std::memcpy(&st, dcr::channel_record(buf.data(), k), sizeof st);
        prepare(st, kind_of(static_cast<int>(k), mixed));
        std::memcpy(dcr::channel_record(buf.data(), k), &st, sizeof st);
    }
    saved = buf;
    const std::vector<unsigned char> in = make_block(e, channels, mixed);
    std::vector<unsigned char> out(in.size());
    const uint32_t bytes = static_cast<uint32_t>(in.size());
    timed(state, name, in.size() / sample_bytes(e), [&] {
        std::memcpy(buf.data(), saved.data(), size);
        uint32_t ib = bytes, ob = bytes;
        benchmark::DoNotOptimize(multi(e, buf.data(), in.data(), &ib, out.data(), &ob));
        benchmark::ClobberMemory();
    });
}

// N mono instances: each channel gathered, processed in place and scattered.
void bm_mono(benchmark::State& state, Entry e, int channels, bool sse2_only, std::string name) {
    const Avx2Choice choice(sse2_only);
    const size_t sb = sample_bytes(e), c = static_cast<size_t>(channels);
    std::vector<std::vector<unsigned char>> handles(c, std::vector<unsigned char>(DCR_BUFFER_SIZE));
    for (auto& h : handles) {
        DCR_Open(h.data(), 1, rate_of(e), 0);
        DCR_State st;
        std::memcpy(&st, h.data(), sizeof st);
        prepare(st, Kind::kSignal);
        std::memcpy(h.data(), &st, sizeof st);
    }
    const std::vector<unsigned char> in = make_block(e, channels, Mix::kSignal);
    std::vector<unsigned char> out(in.size()), scratch(kFrames * sb);
    timed(state, name, in.size() / sb, [&] {
        for (size_t k = 0; k < c; ++k) {
            for (size_t n = 0; n < kFrames; ++n) std::memcpy(&scratch[n * sb], &in[(n * c + k) * sb], sb);
            benchmark::DoNotOptimize(mono(e, handles[k].data(), scratch.data(), static_cast<uint32_t>(scratch.size())));
            for (size_t n = 0; n < kFrames; ++n) std::memcpy(&out[(n * c + k) * sb], &scratch[n * sb], sb);
        }
        benchmark::ClobberMemory();
    });
}

std::string row(Entry e, int channels, const char* what, bool sse2_only) {
    return std::string("lanes/") + bits_name(e) + "/" + std::to_string(channels) + "ch/" + what + "/" +
           (sse2_only ? "sse2" : "avx2");
}

struct Summary {
    ~Summary() {
        if (fastest().empty()) return;
        std::printf("\nLanes (ns per sample, fastest run; 480-frame blocks)\n");
        std::printf("%-22s %9s %9s %9s %9s %9s %9s %9s\n", "rows", "mono", "lanes", "speed-up", "mixed", "idle",
                    "fading", "clamping");
        for (bool sse2 : {false, true}) {
            for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
                for (int c : kChannels) {
                    const auto get = [&](const char* what) {
                        const auto it = fastest().find(row(e, c, what, sse2));
                        return it == fastest().end() ? 0.0 : it->second;
                    };
                    const double m = get("mono"), l = get("signal");
                    if (l == 0) continue;
                    const std::string name = std::string(bits_name(e)) + "/" + std::to_string(c) + "ch/" + (sse2 ? "sse2" : "avx2");
                    std::printf("%-22s %9.3f %9.3f %8.2fx", name.c_str(), m, l, m > 0 ? m / l : 0.0);
                    for (Mix x : kMixes) std::printf(" %8.2fx", get(mix_name(x)) / l);
                    std::printf("\n");
                }
            }
        }
    }
};
Summary summary;  // printed after the benchmarks have run

int register_all() {
    for (bool sse2 : {false, true}) {
#if !defined(DCR_SIMD_AVX2)
        if (!sse2) continue;
#endif
        for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
            for (int c : kChannels) {
                const std::string mono_row = row(e, c, "mono", sse2), signal = row(e, c, "signal", sse2);
                benchmark::RegisterBenchmark(mono_row.c_str(), bm_mono, e, c, sse2, mono_row);
                benchmark::RegisterBenchmark(signal.c_str(), bm_lanes, e, c, sse2, Mix::kSignal, signal);
                for (Mix x : kMixes) {
                    const std::string name = row(e, c, mix_name(x), sse2);
                    benchmark::RegisterBenchmark(name.c_str(), bm_lanes, e, c, sse2, x, name);
                }
            }
        }
    }
    return 0;
}
[[maybe_unused]] const int registered = register_all();

}  // namespace
