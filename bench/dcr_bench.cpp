// SPDX-License-Identifier: MIT
// Every entry point x mono/stereo x 480/4096 frames x the path a block takes:
//   filter  a block with signal on an active instance
//   idle    a silent block on an idle instance (scan and pass-through copy)
//   hold    a silent block on an active instance, starting at fade position 0
//   ramp    ... starting at the first ramped frame
//   clear   ... past the ramp (the whole block is cleared)
// each through the library ("lib") and through the plain scalar reference
// ("ref"), the 16-bit mono filter path also through the plain scalar loop of
// plain_loop.h ("plain"), plus the building blocks (silence scan, ramp, clear) and the
// memcpy/memset of the same bytes. The fade paths run at 192000 Hz, the
// longest hold (1920 frames) and ramp (2048 frames); a 4096-frame block that
// starts in the hold or the ramp therefore runs on into the later phases.
// Every benchmark reports ns_per_sample; a summary of the ratios follows the
// usual table.
//
// The worst case: the filter path on 480-frame blocks of each material of
// bench_entries.h (clean audio, and material that clamps), through the
// library ("lib") and, where the library lists them (filters.h), through the
// portable loop alone ("portable"); the summary gives each material's cost
// against clean audio from the same run.
//
// The wide 16-bit path: the same 16-bit materials, mono and stereo, through
// dcr::Stream with Filter16::wide, the default of the stream and the hosts
// (each sample << 16, DCR_Process_24, rounded back to 16 bits: "wide"),
// beside DCR_Process ("lib"), with the summary's wide/exact ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_entries.h"
#include "dcr.h"
#include "dcr.hpp"
#include "plain_loop.h"
#include "dcr_state.h"
#include "silence_scan.h"
#if __has_include("filters.h")
#include "filters.h"
#define DCR_BENCH_PORTABLE 1
#endif

namespace {

using dcr_bench::Entry;
using dcr_bench::Material;
using dcr_bench::make_block;
using dcr_bench::process;
using dcr_bench::sample_bytes;

enum class Path { kFilter, kIdle, kHold, kRamp, kClear };

const char* entry_name(Entry e) {
    return e == Entry::k16 ? "DCR_Process" : e == Entry::k24 ? "DCR_Process_24" : "DCR_Process_24_High_Precision";
}
const char* path_name(Path p) {
    switch (p) {
        case Path::kFilter: return "filter";
        case Path::kIdle: return "idle";
        case Path::kHold: return "hold";
        case Path::kRamp: return "ramp";
        case Path::kClear: return "clear";
    }
    return "?";
}

// Names are built with snprintf: gcc 12 warns falsely (-Wrestrict) on
// chains of std::string operator+ at -O3.
[[gnu::format(printf, 1, 2)]] std::string fmt(const char* f, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

const char* layout(int ch) { return ch == 1 ? "mono" : "stereo"; }

constexpr int32_t kHold192k = 1920;
constexpr int32_t kRamp192k = 2048;

// An input and an output block of `bytes` bytes in one allocation, placed
// the same way for the library, the reference and memcpy: both start on a
// cache line, and the output lies half a page past a page boundary from the
// input. Two separate heap blocks can sit a whole number of pages apart,
// where a string copy (which glibc's memcpy uses for large blocks) can run
// several times slower, and the baseline would then depend on where the
// allocator put them.
class Blocks {
public:
    explicit Blocks(size_t bytes)
        : gap_((bytes + kPage - 1) / kPage * kPage + kPage / 2), arena_(kLine + gap_ + bytes + 1) {
        const auto base = reinterpret_cast<uintptr_t>(arena_.data());
        first_ = arena_.data() + ((kLine - base % kLine) % kLine);
    }
    unsigned char* in() { return first_; }
    unsigned char* out() { return first_ + gap_; }

private:
    static constexpr size_t kPage = 4096;
    static constexpr size_t kLine = 64;
    size_t gap_;
    std::vector<unsigned char> arena_;
    unsigned char* first_;
};

void set_ns_per_sample(benchmark::State& state, size_t samples) {
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(samples) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool Ref>
void bm_block(benchmark::State& state, Entry e, int channels, int frames, Path p) {
    const size_t samples = static_cast<size_t>(frames * channels);
    const uint32_t rate = p == Path::kFilter || p == Path::kIdle ? (e == Entry::kHp ? 96000 : 48000) : 192000;
    const std::vector<unsigned char> block = make_block(e, samples, p == Path::kFilter);
    Blocks buffers(block.size());
    unsigned char* const in = buffers.in();
    unsigned char* const out = buffers.out();
    std::memcpy(in, block.data(), block.size());
    alignas(16) unsigned char handle[DCR_BUFFER_SIZE];
    DCR_Open(handle, static_cast<uint32_t>(channels), rate, 0);
    if (p != Path::kIdle) {
        // Warm the instance up with signal, then place it in the fade.
        std::vector<unsigned char> loud = make_block(e, samples, true), sink(loud.size());
        uint32_t ib = static_cast<uint32_t>(loud.size()), ob = ib;
        process<false>(e, handle, loud.data(), &ib, sink.data(), &ob);
        DCR_State st;
        std::memcpy(&st, handle, sizeof st);
        if (p == Path::kRamp) st.silence_frames = kHold192k;
        if (p == Path::kClear) {
            st.silence_frames = kHold192k + kRamp192k;
            st.ramp_gain = -1;
        }
        std::memcpy(handle, &st, sizeof st);
    }
    alignas(16) unsigned char saved[DCR_BUFFER_SIZE];
    std::memcpy(saved, handle, sizeof saved);
    const bool restore = p == Path::kHold || p == Path::kRamp || p == Path::kClear;
    const uint32_t bytes = static_cast<uint32_t>(block.size());
    for (auto _ : state) {
        // The fade paths start every block at the same fade position.
        if (restore) std::memcpy(handle, saved, sizeof(DCR_State));
        uint32_t ib = bytes, ob = bytes;
        benchmark::DoNotOptimize(process<Ref>(e, handle, in, &ib, out, &ob));
        benchmark::ClobberMemory();
    }
    set_ns_per_sample(state, samples);
}

// The filter path on a block of a material, on an active instance. Portable:
// the portable loop alone on the record (no block contract around it).
template <bool Portable>
void bm_material(benchmark::State& state, Entry e, int channels, int frames, Material m) {
    const size_t samples = static_cast<size_t>(frames * channels);
    const uint32_t rate = e == Entry::kHp ? 96000 : 48000;
    const std::vector<unsigned char> block = dcr_bench::make_material(e, channels, frames, m, rate);
    Blocks buffers(block.size());
    unsigned char* const in = buffers.in();
    unsigned char* const out = buffers.out();
    std::memcpy(in, block.data(), block.size());
    alignas(16) unsigned char handle[DCR_BUFFER_SIZE];
    DCR_Open(handle, static_cast<uint32_t>(channels), rate, 0);
    const uint32_t bytes = static_cast<uint32_t>(block.size());
    uint32_t ib = bytes, ob = bytes;
    process<false>(e, handle, in, &ib, out, &ob);  // active from here on
    if constexpr (Portable) {
#if defined(DCR_BENCH_PORTABLE)
        DCR_State st;
        std::memcpy(&st, handle, sizeof st);
        const auto filter = e == Entry::k16 ? dcr::filter_16_portable
                            : e == Entry::k24 ? dcr::filter_24_portable : dcr::filter_hp_portable;
        for (auto _ : state) {
            filter(st, in, out, static_cast<uint32_t>(frames));
            benchmark::DoNotOptimize(st);
            benchmark::ClobberMemory();
        }
#endif
    } else {
        for (auto _ : state) {
            ib = ob = bytes;
            benchmark::DoNotOptimize(process<false>(e, handle, in, &ib, out, &ob));
            benchmark::ClobberMemory();
        }
    }
    set_ns_per_sample(state, samples);
}

// 16-bit material through dcr::Stream's wide path, on an active stream.
void bm_material_wide(benchmark::State& state, int channels, int frames, Material m) {
    const size_t samples = static_cast<size_t>(frames * channels);
    const std::vector<unsigned char> block = dcr_bench::make_material(Entry::k16, channels, frames, m, 48000);
    Blocks buffers(block.size());
    std::memcpy(buffers.in(), block.data(), block.size());
    const auto* in = reinterpret_cast<const int16_t*>(buffers.in());
    auto* out = reinterpret_cast<int16_t*>(buffers.out());
    dcr::Stream stream(dcr::Sample::s16, static_cast<uint32_t>(channels), 48000, static_cast<size_t>(frames),
                       dcr::Filter32::by_rate, dcr::Filter16::wide);
    if (!stream.wide() || stream.process(in, out, static_cast<size_t>(frames)) == 0) {  // active from here on
        state.SkipWithError("the wide stream does not take the block");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(stream.process(in, out, static_cast<size_t>(frames)));
        benchmark::ClobberMemory();
    }
    set_ns_per_sample(state, samples);
}

std::string material_bench_name(Entry e, int ch, Material m, const char* impl) {
    return fmt("material/%s/%s/%s/%s", entry_name(e), layout(ch), dcr_bench::material_name(m), impl);
}

// The 16-bit filter path through the plain scalar loop, on the block and
// record bm_block<false> uses; first checked against the library.
void bm_plain_16(benchmark::State& state, int channels, int frames) {
    const size_t samples = static_cast<size_t>(frames * channels);
    const std::vector<unsigned char> block = make_block(Entry::k16, samples, true);
    Blocks buffers(block.size());
    const auto* in = reinterpret_cast<const int16_t*>(buffers.in());
    auto* out = reinterpret_cast<int16_t*>(buffers.out());
    std::memcpy(buffers.in(), block.data(), block.size());
    const uint32_t bytes = static_cast<uint32_t>(block.size());
    alignas(16) unsigned char lib[DCR_BUFFER_SIZE], plain[DCR_BUFFER_SIZE];
    DCR_Open(lib, static_cast<uint32_t>(channels), 48000, 0);
    DCR_Open(plain, static_cast<uint32_t>(channels), 48000, 0);
    std::vector<int16_t> expected(samples);
    for (int pass = 0; pass < 2; ++pass) {  // from the rest state, then from a filtered one
        uint32_t ib = bytes, ob = bytes;
        DCR_Process(lib, in, &ib, expected.data(), &ob);
        ib = ob = bytes;
        dcr_bench::plain_process_16(plain, in, &ib, out, &ob);
        if (std::memcmp(out, expected.data(), bytes) != 0 || std::memcmp(lib, plain, sizeof(DCR_State)) != 0) {
            state.SkipWithError("the plain loop differs from the library");
            return;
        }
    }
    for (auto _ : state) {
        uint32_t ib = bytes, ob = bytes;
        benchmark::DoNotOptimize(dcr_bench::plain_process_16(plain, in, &ib, out, &ob));
        benchmark::ClobberMemory();
    }
    set_ns_per_sample(state, samples);
}

void bm_memcpy(benchmark::State& state, size_t bytes) {
    Blocks buffers(bytes);
    unsigned char* const in = buffers.in();
    unsigned char* const out = buffers.out();
    std::memset(in, 1, bytes);
    std::memset(out, 0, bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        std::memcpy(out, in, bytes);
        benchmark::ClobberMemory();
    }
    set_ns_per_sample(state, bytes);
}

void bm_memset(benchmark::State& state, size_t bytes) {
    Blocks buffers(bytes);
    unsigned char* const out = buffers.out();
    for (auto _ : state) {
        benchmark::DoNotOptimize(out);
        std::memset(out, 0, bytes);
        benchmark::ClobberMemory();
    }
    set_ns_per_sample(state, bytes);
}

// The silence scan alone over a silent block.
void bm_scan(benchmark::State& state, Entry e, size_t samples) {
    const std::vector<unsigned char> block = make_block(e, samples, false);
    Blocks buffers(block.size());
    unsigned char* const in = buffers.in();
    std::memcpy(in, block.data(), block.size());
    const dcr::BlockForms& forms = dcr::target_forms();  // the scans the entry points take
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        const bool s = e == Entry::k16 ? forms.has_signal_16(in, static_cast<uint32_t>(samples))
                                       : forms.has_signal_32(in, static_cast<uint32_t>(samples));
        benchmark::DoNotOptimize(s);
    }
    set_ns_per_sample(state, samples);
}

// The fade-out alone on a block wholly in the ramp (or wholly cleared).
template <bool Ref>
void bm_fade(benchmark::State& state, Entry e, int channels, int frames, bool clear) {
    const size_t samples = static_cast<size_t>(frames * channels);
    const std::vector<unsigned char> signal = make_block(e, samples, true);
    Blocks buffers(signal.size());
    unsigned char* const block = buffers.out();  // placed as memset's block
    std::memcpy(block, signal.data(), signal.size());
    DCR_State st{};
    st.channels = static_cast<uint32_t>(channels);
    st.rate_index = 0;  // 192000 Hz: hold 1920, ramp 2048
    const DCR_State start = [&] {
        DCR_State s = st;
        s.silence_frames = clear ? kHold192k + kRamp192k : kHold192k;
        s.ramp_gain = clear ? -1 : 32767;
        return s;
    }();
    st = start;
    const dcr::BlockForms& forms = dcr::target_forms();  // the fade-out the entry points take
    for (auto _ : state) {
        st.ramp_gain = start.ramp_gain;  // the one field the fade-out writes
        benchmark::DoNotOptimize(&st);
        uint32_t flag;
        if (e == Entry::k16) {
            flag = Ref ? dcr_ref::fade_out_16(&st, block, static_cast<int32_t>(samples))
                       : forms.fade_out_16(&st, block, static_cast<int32_t>(samples));
        } else {
            flag = Ref ? dcr_ref::fade_out_32(&st, block, static_cast<int32_t>(samples))
                       : forms.fade_out_32(&st, block, static_cast<int32_t>(samples));
        }
        benchmark::DoNotOptimize(flag);
        benchmark::ClobberMemory();
    }
    set_ns_per_sample(state, samples);
}

// Collects ns_per_sample by name for the summary: the fastest of the
// repetitions, the run least disturbed by the rest of the machine
// (scripts/bench runs many short ones, interleaved at random, so that a busy
// moment hits lib and ref alike and the ratios of the fastest runs are stable).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    double ghz = 0;

    bool ReportContext(const Context& context) override {
        ghz = static_cast<double>(context.cpu_info.cycles_per_second) * 1e-9;
        return ConsoleReporter::ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("ns_per_sample");
            if (it == r.counters.end() || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.str();
            const auto old = ns.find(name);
            if (old == ns.end() || it->second.value < old->second) ns[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double get(const SummaryReporter& rep, const std::string& name) {
    const auto it = rep.ns.find(name);
    return it == rep.ns.end() ? 0.0 : it->second;
}

std::string block_name(Entry e, int ch, int frames, Path p, const char* impl) {
    return fmt("%s/%s/%d/%s/%s", entry_name(e), layout(ch), frames, path_name(p), impl);
}

void print_summary(const SummaryReporter& rep) {
    std::printf("\nSummary (ns per sample, fastest of the repetitions; cycles at %.2f GHz as reported; ratios from this run)\n", rep.ghz);
    std::printf("%-44s %9s %8s %9s %9s %9s\n", "block", "lib ns/s", "cyc/s", "ref ns/s", "ref/lib", "lib/memcpy");
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        for (int frames : {480, 4096}) {
            for (int ch : {1, 2}) {
                for (Path p : {Path::kFilter, Path::kIdle, Path::kHold, Path::kRamp, Path::kClear}) {
                    const double lib = get(rep, block_name(e, ch, frames, p, "lib"));
                    const double ref = get(rep, block_name(e, ch, frames, p, "ref"));
                    const size_t bytes = static_cast<size_t>(frames * ch) * sample_bytes(e);
                    const double mc = get(rep, fmt("memcpy/%zu", bytes)) * static_cast<double>(bytes) /
                                      static_cast<double>(frames * ch);
                    if (lib == 0) continue;
                    const std::string name = fmt("%s/%s/%d/%s", entry_name(e), layout(ch), frames, path_name(p));
                    std::printf("%-44s %9.3f %8.2f %9.3f %8.2fx %9.2fx\n", name.c_str(), lib, lib * rep.ghz, ref,
                                ref / lib, mc > 0 ? lib / mc : 0.0);
                }
            }
        }
    }
    std::printf("\n16-bit mono filter path against the plain scalar loop (ns per sample): lib/plain\n");
    for (int frames : {480, 4096}) {
        const double lib = get(rep, block_name(Entry::k16, 1, frames, Path::kFilter, "lib"));
        const double plain = get(rep, block_name(Entry::k16, 1, frames, Path::kFilter, "plain"));
        if (lib > 0 && plain > 0) std::printf("  %5d frames: lib %.3f, plain %.3f: %.2fx\n", frames, lib, plain, lib / plain);
    }
    std::printf("\nWorst case, 480-frame blocks, filter path (lib ns per sample; each material against clean, this run)\n");
    std::printf("%-44s %8s", "entry, layout", "clean");
    for (Material m : dcr_bench::kMaterials) {
        if (m != Material::kClean) std::printf(" %12s", dcr_bench::material_name(m));
    }
    std::printf(" %10s\n", "portable");
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        for (int ch : {1, 2}) {
            const double clean = get(rep, material_bench_name(e, ch, Material::kClean, "lib"));
            if (clean == 0) continue;
            std::printf("%-44s %8.3f", fmt("%s %s", entry_name(e), layout(ch)).c_str(), clean);
            for (Material m : dcr_bench::kMaterials) {
                if (m != Material::kClean) std::printf(" %11.2fx", get(rep, material_bench_name(e, ch, m, "lib")) / clean);
            }
            const double portable = get(rep, material_bench_name(e, ch, Material::kClean, "portable"));
            if (portable > 0) {
                std::printf(" %9.2fx\n", portable / clean);
            } else {
                std::printf(" %10s\n", "-");
            }
        }
    }
    std::printf("(portable: the portable loop's clean cost against the library's, that is the library's win)\n");
    std::printf("\n16-bit wide path, 480-frame blocks (dcr::Stream, Filter16::wide: << 16, DCR_Process_24, rounded back)\n");
    std::printf("%-24s %10s %10s %10s\n", "layout, material", "exact ns/s", "wide ns/s", "wide/exact");
    for (int ch : {1, 2}) {
        for (Material m : dcr_bench::kMaterials) {
            const double exact = get(rep, material_bench_name(Entry::k16, ch, m, "lib"));
            const double wide = get(rep, material_bench_name(Entry::k16, ch, m, "wide"));
            if (exact == 0 || wide == 0) continue;
            std::printf("%-24s %10.3f %10.3f %9.2fx\n", fmt("%s %s", layout(ch), dcr_bench::material_name(m)).c_str(),
                        exact, wide, wide / exact);
        }
    }
    std::printf("(exact: DCR_Process on the same block)\n");
    std::printf("\nStereo vs mono, filter path (per-sample cost, lib): stereo/mono\n");
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        for (int frames : {480, 4096}) {
            const double m = get(rep, block_name(e, 1, frames, Path::kFilter, "lib"));
            const double s = get(rep, block_name(e, 2, frames, Path::kFilter, "lib"));
            if (m > 0) std::printf("  %-32s %5d frames: %.2f\n", entry_name(e), frames, s / m);
        }
    }
    std::printf("\nBuilding blocks\n");
    for (int frames : {480, 4096}) {
        for (int ch : {1, 2}) {
            for (Entry e : {Entry::k16, Entry::k24}) {
                const size_t samples = static_cast<size_t>(frames * ch);
                const size_t bytes = samples * sample_bytes(e);
                const int bits = e == Entry::k16 ? 16 : 32;
                const double scan = get(rep, fmt("scan_%d/%zu", bits, samples));
                const double mc = get(rep, fmt("memcpy/%zu", bytes)) * static_cast<double>(bytes) / static_cast<double>(samples);
                const double ms = get(rep, fmt("memset/%zu", bytes)) * static_cast<double>(bytes) / static_cast<double>(samples);
                const int ramp_frames = std::min(frames, kRamp192k);
                const double ramp = get(rep, fmt("fade_%d/ramp/%s/%d/lib", bits, layout(ch), ramp_frames));
                const double ramp_ref = get(rep, fmt("fade_%d/ramp/%s/%d/ref", bits, layout(ch), ramp_frames));
                const double clear = get(rep, fmt("fade_%d/clear/%s/%d/lib", bits, layout(ch), frames));
                std::printf("  %d-bit %-6s %4d frames: scan/memcpy %5.2fx  ramp (<= 2048 frames) ref/lib %5.2fx  clear/memset %5.2fx\n",
                            bits, layout(ch), frames, scan > 0 && mc > 0 ? scan / mc : 0.0,
                            ramp > 0 ? ramp_ref / ramp : 0.0, ms > 0 ? clear / ms : 0.0);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        for (int ch : {1, 2}) {
            for (int frames : {480, 4096}) {
                for (Path p : {Path::kFilter, Path::kIdle, Path::kHold, Path::kRamp, Path::kClear}) {
                    benchmark::RegisterBenchmark(block_name(e, ch, frames, p, "lib").c_str(), bm_block<false>, e, ch,
                                                 frames, p);
                    benchmark::RegisterBenchmark(block_name(e, ch, frames, p, "ref").c_str(), bm_block<true>, e, ch,
                                                 frames, p);
                }
                if (e == Entry::k16 && ch == 1) {
                    benchmark::RegisterBenchmark(block_name(e, ch, frames, Path::kFilter, "plain").c_str(),
                                                 bm_plain_16, ch, frames);
                }
                sizes.push_back(static_cast<size_t>(frames * ch) * sample_bytes(e));
            }
        }
    }
    for (Entry e : {Entry::k16, Entry::k24, Entry::kHp}) {
        for (int ch : {1, 2}) {
            for (Material m : dcr_bench::kMaterials) {
                benchmark::RegisterBenchmark(material_bench_name(e, ch, m, "lib").c_str(), bm_material<false>, e, ch,
                                             480, m);
            }
#if defined(DCR_BENCH_PORTABLE)
            benchmark::RegisterBenchmark(material_bench_name(e, ch, Material::kClean, "portable").c_str(),
                                         bm_material<true>, e, ch, 480, Material::kClean);
#endif
            if (e == Entry::k16) {
                for (Material m : dcr_bench::kMaterials) {
                    benchmark::RegisterBenchmark(material_bench_name(e, ch, m, "wide").c_str(), bm_material_wide, ch,
                                                 480, m);
                }
            }
        }
    }
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    for (size_t bytes : sizes) {
        benchmark::RegisterBenchmark(fmt("memcpy/%zu", bytes).c_str(), bm_memcpy, bytes);
        benchmark::RegisterBenchmark(fmt("memset/%zu", bytes).c_str(), bm_memset, bytes);
    }
    for (int frames : {480, 4096}) {
        for (int ch : {1, 2}) {
            const size_t samples = static_cast<size_t>(frames * ch);
            for (Entry e : {Entry::k16, Entry::k24}) {
                const int bits = e == Entry::k16 ? 16 : 32;
                benchmark::RegisterBenchmark(fmt("scan_%d/%zu", bits, samples).c_str(), bm_scan, e, samples);
                // The ramp alone: at most one ramp length of frames.
                const int ramp_frames = std::min(frames, kRamp192k);
                benchmark::RegisterBenchmark(fmt("fade_%d/ramp/%s/%d/lib", bits, layout(ch), ramp_frames).c_str(),
                                             bm_fade<false>, e, ch, ramp_frames, false);
                benchmark::RegisterBenchmark(fmt("fade_%d/ramp/%s/%d/ref", bits, layout(ch), ramp_frames).c_str(),
                                             bm_fade<true>, e, ch, ramp_frames, false);
                benchmark::RegisterBenchmark(fmt("fade_%d/clear/%s/%d/lib", bits, layout(ch), frames).c_str(),
                                             bm_fade<false>, e, ch, frames, true);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
