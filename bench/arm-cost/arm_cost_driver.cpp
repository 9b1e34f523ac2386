// SPDX-License-Identifier: MIT
// The guest side of scripts/arm-cost: runs one entry point, through the
// library, through the plain scalar reference model or (DCR_Process only)
// through the plain scalar loop of bench/plain_loop.h, or one processing
// call of the multichannel interface (dcr_multi.h) against N mono instances
// of the library (each channel gathered into a scratch block, processed in
// place by its own instance and scattered back), on 480-frame blocks
// (or FRAMES) of full-scale noise, calling arm_cost_mark() before each
// measured block and after the last, so that the instruction-counting qemu
// plugin (insn_count.c) counts each block's call on its own. One block
// before the first mark is not measured (it takes the instance out of idle).
//
//   arm_cost_driver 16|32|hp CHANNELS lib|ref|plain|multi|mono BLOCKS [FRAMES [MATERIAL]]
//   16: DCR_Process, 32: DCR_Process_24, hp: DCR_Process_24_High_Precision
//   (multi: DCR_Multi_Process, _24, _24_High_Precision)
//   lib, ref, plain: 1 or 2 channels; multi, mono: 1 to DCR_MULTI_MAX_CHANNELS
//   MATERIAL: noise (the default: full-scale noise), or one of the materials
//   of bench_entries.h (clean, loud, clip, clamp-start, clamp-mid,
//   clamp-end), each block the same
//   arm_cost_driver nops
//
// "nops" is the counter's own check: two windows that differ by exactly 1000
// executed nop instructions and nothing else.
//
// The noise comes from a fixed seed: the same binary and arguments execute
// the same instructions on every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../bench_entries.h"
#include "../plain_loop.h"
#include "dcr.h"
#include "dcr_multi.h"
#include "dcr_reference.h"

// The plugin finds this function by its address (nm); its entries delimit
// the measured windows.
extern "C" __attribute__((noinline, used)) void arm_cost_mark() { asm volatile(""); }

namespace {

enum class Entry { k16, k32, kHp };

// xorshift64*: every bit of the output is usable, and it is the same on every
// target.
struct Noise {
    uint64_t s = 0x9e3779b97f4a7c15u;
    uint32_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<uint32_t>((s * 0x2545f4914f6cdd1du) >> 32);
    }
};

enum class Impl { kLib, kRef, kPlain, kMulti, kMono };

uint32_t call(Entry e, Impl impl, void* h, unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    const bool ref = impl == Impl::kRef;
    auto* i16 = reinterpret_cast<const int16_t*>(in);
    auto* i32 = reinterpret_cast<const int32_t*>(in);
    auto* o16 = reinterpret_cast<int16_t*>(out);
    auto* o32 = reinterpret_cast<int32_t*>(out);
    switch (e) {
        case Entry::k16:
            if (impl == Impl::kPlain) return dcr_bench::plain_process_16(h, i16, ib, o16, ob);
            return ref ? dcr_ref::Process(h, i16, ib, o16, ob) : DCR_Process(h, i16, ib, o16, ob);
        case Entry::k32: return ref ? dcr_ref::Process_24(h, i32, ib, o32, ob) : DCR_Process_24(h, i32, ib, o32, ob);
        case Entry::kHp:
            return ref ? dcr_ref::Process_24_High_Precision(h, i32, ib, o32, ob)
                       : DCR_Process_24_High_Precision(h, i32, ib, o32, ob);
    }
    return 0;
}

uint32_t multi(Entry e, void* h, const unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    switch (e) {
        case Entry::k16:
            return DCR_Multi_Process(h, reinterpret_cast<const int16_t*>(in), ib, reinterpret_cast<int16_t*>(out), ob);
        case Entry::k32:
            return DCR_Multi_Process_24(h, reinterpret_cast<const int32_t*>(in), ib, reinterpret_cast<int32_t*>(out), ob);
        case Entry::kHp:
            return DCR_Multi_Process_24_High_Precision(h, reinterpret_cast<const int32_t*>(in), ib,
                                                       reinterpret_cast<int32_t*>(out), ob);
    }
    return 0;
}

// One mono instance's call, in place on `block`.
uint32_t mono(Entry e, void* h, int16_t* block, uint32_t* ib, uint32_t* ob) {
    (void)e;
    return DCR_Process(h, block, ib, block, ob);
}
uint32_t mono(Entry e, void* h, int32_t* block, uint32_t* ib, uint32_t* ob) {
    return e == Entry::kHp ? DCR_Process_24_High_Precision(h, block, ib, block, ob)
                           : DCR_Process_24(h, block, ib, block, ob);
}

// N mono instances on one interleaved block: each channel gathered into
// `scratch`, processed in place by its own instance, scattered back.
template <typename T>
uint32_t mono_instances(Entry e, void* const* handles, size_t channels, size_t frames, const T* in, T* out,
                        T* scratch) {
    uint32_t done = 0;
    for (size_t k = 0; k < channels; ++k) {
        for (size_t n = 0; n < frames; ++n) scratch[n] = in[n * channels + k];
        uint32_t ib = static_cast<uint32_t>(frames * sizeof(T)), ob = ib;
        done += mono(e, handles[k], scratch, &ib, &ob);
        for (size_t n = 0; n < frames; ++n) out[n * channels + k] = scratch[n];
    }
    return done;
}

// The blocks through the multichannel instance or N mono instances, marked
// as main's (the last mark before the buffers are freed); apart from main, so that the code of main's own loop stays that
// of one instance.
__attribute__((noinline)) uint32_t many_channels(Entry entry, Impl how, size_t channels, size_t blocks, size_t frames,
                                                 std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    const uint32_t rate = entry == Entry::kHp ? 96000 : 48000;
    const size_t block_bytes = out.size();
    std::vector<unsigned char> records;  // multi: the multichannel instance; mono: one record a channel
    std::vector<void*> handles;
    std::vector<int32_t> scratch(frames);  // mono: one channel's block, at either width
    void* h = nullptr;
    if (how == Impl::kMulti) {
        uint32_t size = 0;
        DCR_Multi_GetBufferSize(static_cast<uint32_t>(channels), &size);
        records.resize(size);
        h = DCR_Multi_Open(records.data(), static_cast<uint32_t>(channels), rate, 0);
    } else {
        records.resize(channels * DCR_BUFFER_SIZE);
        for (size_t k = 0; k < channels; ++k) handles.push_back(DCR_Open(&records[k * DCR_BUFFER_SIZE], 1, rate, 0));
    }
    uint32_t check = 0;
    for (size_t b = 0; b <= blocks; ++b) {
        unsigned char* block = &in[b * block_bytes];
        if (b > 0) arm_cost_mark();
        if (how == Impl::kMulti) {
            uint32_t ib = static_cast<uint32_t>(block_bytes), ob = ib;
            check += multi(entry, h, block, &ib, out.data(), &ob);
        } else if (entry == Entry::k16) {
            check += mono_instances(entry, handles.data(), channels, frames, reinterpret_cast<const int16_t*>(block),
                                    reinterpret_cast<int16_t*>(out.data()), reinterpret_cast<int16_t*>(scratch.data()));
        } else {
            check += mono_instances(entry, handles.data(), channels, frames, reinterpret_cast<const int32_t*>(block),
                                    reinterpret_cast<int32_t*>(out.data()), scratch.data());
        }
    }
    arm_cost_mark();  // before the buffers are freed
    return check;
}

// Windows 1 and 2 differ only by their nops; the last mark keeps the
// function's epilogue out of window 2.
__attribute__((noinline)) void nops() {
    arm_cost_mark();
    asm volatile(".rept 1000\n\tnop\n\t.endr");
    arm_cost_mark();
    asm volatile(".rept 2000\n\tnop\n\t.endr");
    arm_cost_mark();
    arm_cost_mark();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "nops") {
        nops();
        return 0;
    }
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr,
                     "usage: arm_cost_driver 16|32|hp CHANNELS lib|ref|plain|multi|mono BLOCKS [FRAMES [MATERIAL]] | nops\n");
        return 2;
    }
    const std::string name = argv[1], impl = argv[3];
    const unsigned long channels = std::strtoul(argv[2], nullptr, 10);
    const unsigned long blocks = std::strtoul(argv[4], nullptr, 10);
    const unsigned long frames = argc >= 6 ? std::strtoul(argv[5], nullptr, 10) : 480;
    const std::string material = argc == 7 ? argv[6] : "noise";
    int m = -1;  // index into dcr_bench::kMaterials, or -1: noise
    for (int i = 0; i < 6; ++i) {
        if (material == dcr_bench::material_name(dcr_bench::kMaterials[i])) m = i;
    }
    const bool many = impl == "multi" || impl == "mono";
    if ((m < 0 && material != "noise") || (m >= 0 && frames < 3) || (name != "16" && name != "32" && name != "hp") ||
        (impl != "lib" && impl != "ref" && !many && (impl != "plain" || name != "16")) ||
        (many ? channels < 1 || channels > DCR_MULTI_MAX_CHANNELS : channels != 1 && channels != 2) || blocks < 1 ||
        blocks > 1000 || frames < 1 || frames > 100000) {
        std::fprintf(stderr, "arm_cost_driver: bad arguments\n");
        return 2;
    }
    const Entry entry = name == "16" ? Entry::k16 : name == "32" ? Entry::k32 : Entry::kHp;
    const Impl how = impl == "ref"     ? Impl::kRef
                     : impl == "plain" ? Impl::kPlain
                     : impl == "multi" ? Impl::kMulti
                     : impl == "mono"  ? Impl::kMono
                                       : Impl::kLib;
    const size_t sample_bytes = entry == Entry::k16 ? 2 : 4;
    const size_t block_bytes = frames * channels * sample_bytes;

    // Every block's input is made before the first mark.
    std::vector<unsigned char> in((blocks + 1) * block_bytes);
    if (m < 0) {
        Noise noise;
        for (size_t i = 0; i < in.size(); i += sample_bytes) {
            const uint32_t v = noise.next();
            std::memcpy(&in[i], &v, sample_bytes);  // low bytes first: full-scale at either width
        }
    } else {
        const dcr_bench::Entry e = entry == Entry::k16 ? dcr_bench::Entry::k16
                                   : entry == Entry::k32 ? dcr_bench::Entry::k24 : dcr_bench::Entry::kHp;
        const std::vector<unsigned char> block =
            dcr_bench::make_material(e, static_cast<int>(channels), static_cast<int>(frames), dcr_bench::kMaterials[m],
                                     entry == Entry::kHp ? 96000 : 48000);
        for (size_t b = 0; b <= blocks; ++b) std::memcpy(&in[b * block_bytes], block.data(), block_bytes);
    }
    std::vector<unsigned char> out(block_bytes);

    alignas(16) unsigned char record[DCR_BUFFER_SIZE];
    uint32_t check = 0;
    if (how == Impl::kMulti || how == Impl::kMono) {
        check = many_channels(entry, how, channels, blocks, frames, in, out);
    } else {
        void* h = DCR_Open(record, static_cast<uint32_t>(channels), entry == Entry::kHp ? 96000 : 48000, 0);
        for (size_t b = 0; b <= blocks; ++b) {
            uint32_t ib = static_cast<uint32_t>(block_bytes), ob = ib;
            if (b > 0) arm_cost_mark();
            check += call(entry, how, h, &in[b * block_bytes], &ib, out.data(), &ob);
        }
        arm_cost_mark();
    }
    for (unsigned char c : out) check += c;
    std::printf("%u\n", check);
    return 0;
}
