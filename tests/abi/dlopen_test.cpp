// SPDX-License-Identifier: MIT
// libdcr.so as a host audio pipeline uses it: loaded with dlopen() under its
// SONAME, every entry point and table resolved with dlsym() by name, and
// streams of blocks of varying size pushed through it. The results must match
// the reference model bit for bit, block by block, record included.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "dcr_reference.h"

namespace {

using GetBufferSizeFn = void (*)(uint32_t*);
using OpenFn = void* (*)(void*, uint32_t, uint32_t, uint32_t);
using ReConfigFn = void (*)(void*, uint32_t, uint32_t, uint32_t);
using CloseFn = void (*)(void*);
using Process16Fn = uint32_t (*)(void*, const int16_t*, uint32_t*, int16_t*, uint32_t*);
using Process32Fn = uint32_t (*)(void*, const int32_t*, uint32_t*, int32_t*, uint32_t*);

// The library's interface as a host sees it after loading.
struct LoadedLibrary {
    void* handle = nullptr;
    GetBufferSizeFn get_buffer_size = nullptr;
    OpenFn open = nullptr;
    ReConfigFn reconfig = nullptr;
    CloseFn close = nullptr;
    Process16Fn process = nullptr;
    Process32Fn process_24 = nullptr;
    Process32Fn process_24_hp = nullptr;
    const int32_t* hold_table = nullptr;
    const int32_t* ramp_table = nullptr;
    const int32_t* gain_step_table = nullptr;
};

template <class T>
T resolve(void* handle, const char* name) {
    void* sym = dlsym(handle, name);
    EXPECT_NE(sym, nullptr) << "dlsym(" << name << "): " << dlerror();
    T fn;
    static_assert(sizeof fn == sizeof sym);
    std::memcpy(&fn, &sym, sizeof fn);
    return fn;
}

class SharedObject : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib_.handle = dlopen(DCR_SHARED_OBJECT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_.handle, nullptr) << dlerror();
        lib_.get_buffer_size = resolve<GetBufferSizeFn>(lib_.handle, "DCR_GetBufferSize");
        lib_.open = resolve<OpenFn>(lib_.handle, "DCR_Open");
        lib_.reconfig = resolve<ReConfigFn>(lib_.handle, "DCR_ReConfig");
        lib_.close = resolve<CloseFn>(lib_.handle, "DCR_Close");
        lib_.process = resolve<Process16Fn>(lib_.handle, "DCR_Process");
        lib_.process_24 = resolve<Process32Fn>(lib_.handle, "DCR_Process_24");
        lib_.process_24_hp = resolve<Process32Fn>(lib_.handle, "DCR_Process_24_High_Precision");
        lib_.hold_table = resolve<const int32_t*>(lib_.handle, "DC_Removal_Hold_Sample_Count_Table");
        lib_.ramp_table = resolve<const int32_t*>(lib_.handle, "DC_Removal_Ramp_Sample_Count_Table");
        lib_.gain_step_table = resolve<const int32_t*>(lib_.handle, "DC_Removal_Gain_Step_Table");
    }

    static void TearDownTestSuite() {
        if (lib_.handle != nullptr) dlclose(lib_.handle);
        lib_ = LoadedLibrary{};
    }

    void SetUp() override {
        if (lib_.handle == nullptr) GTEST_SKIP() << "library not loaded";
    }

    static LoadedLibrary lib_;
};

LoadedLibrary SharedObject::lib_;

TEST_F(SharedObject, EveryNameResolvesInsideTheLoadedLibrary) {
    const void* symbols[] = {
        reinterpret_cast<const void*>(lib_.get_buffer_size),
        reinterpret_cast<const void*>(lib_.open),
        reinterpret_cast<const void*>(lib_.reconfig),
        reinterpret_cast<const void*>(lib_.close),
        reinterpret_cast<const void*>(lib_.process),
        reinterpret_cast<const void*>(lib_.process_24),
        reinterpret_cast<const void*>(lib_.process_24_hp),
        lib_.hold_table,
        lib_.ramp_table,
        lib_.gain_step_table,
    };
    for (const void* sym : symbols) {
        ASSERT_NE(sym, nullptr);
        Dl_info info{};
        ASSERT_NE(dladdr(sym, &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("libdcr.so"), std::string::npos)
            << "resolved in " << info.dli_fname;
    }
    // Internal names are not reachable.
    EXPECT_EQ(dlsym(lib_.handle, "_Z15dcr_reset_stateP9DCR_State"), nullptr);
    EXPECT_EQ(dlsym(lib_.handle, "_ZN3dcr20fade_out_16_portableEP9DCR_StatePvi"), nullptr);
}

TEST_F(SharedObject, BufferSizeAndTablesAsLoaded) {
    uint32_t size = 0;
    lib_.get_buffer_size(&size);
    EXPECT_EQ(size, DCR_BUFFER_SIZE);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lib_.hold_table[i], dcr_ref::kHoldFrames[i]);
        EXPECT_EQ(lib_.ramp_table[i], dcr_ref::kRampFrames[i]);
        EXPECT_EQ(lib_.gain_step_table[i], dcr_ref::kGainStep[i]);
    }
}

// Deterministic test signal: a DC offset, a square wave and noise, with runs
// of exact silence long enough for the fade-out to complete and the instance
// to go idle, then signal again.
template <class Sample>
std::vector<Sample> make_stream(uint32_t channels, uint32_t rate, int32_t dc, int32_t swing) {
    const uint32_t frames_per_ms = rate / 1000;
    std::vector<Sample> s;
    uint32_t noise = 12345;
    auto signal = [&](uint32_t ms) {
        for (uint32_t i = 0; i < ms * frames_per_ms * channels; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const int32_t square = ((i / 64) & 1) ? swing : -swing;
            const int32_t jitter = static_cast<int32_t>(noise >> 8) % (swing / 4 + 1);
            s.push_back(static_cast<Sample>(dc + square + jitter));
        }
    };
    auto silence = [&](uint32_t ms) { s.insert(s.end(), ms * frames_per_ms * channels, Sample{0}); };
    signal(30);
    silence(40);  // hold 10 ms, ramp up to ~11 ms, then idle pass-through
    signal(15);
    silence(5);   // a short gap: hold only
    signal(10);
    silence(40);
    return s;
}

enum class Format { k16, k32, k32HighPrecision };

struct StreamCase {
    const char* name;
    Format format;
    uint32_t channels;
    uint32_t rate;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Block sizes in frames, cycled, as hosts with variable periods deliver them.
constexpr uint32_t kBlockFrames[] = {480, 1, 37, 256, 0, 1023, 64};

template <class Sample, class LibFn, class RefFn>
void run_stream(const StreamCase& c, LoadedLibrary& lib, LibFn lib_process, RefFn ref_process,
                int32_t dc, int32_t swing) {
    const std::vector<Sample> input = make_stream<Sample>(c.channels, c.rate, dc, swing);

    // Working buffers from the heap, deliberately off alignment by one byte.
    unsigned char* lib_mem = static_cast<unsigned char*>(std::malloc(DCR_BUFFER_SIZE + 1));
    unsigned char* ref_mem = static_cast<unsigned char*>(std::malloc(DCR_BUFFER_SIZE + 1));
    ASSERT_NE(lib_mem, nullptr);
    ASSERT_NE(ref_mem, nullptr);
    std::memset(lib_mem, 0xA5, DCR_BUFFER_SIZE + 1);
    std::memset(ref_mem, 0xA5, DCR_BUFFER_SIZE + 1);
    void* h = lib.open(lib_mem + 1, c.channels, c.rate, 7);
    void* r = dcr_ref::Open(ref_mem + 1, c.channels, c.rate, 7);
    ASSERT_EQ(h, lib_mem + 1);

    std::vector<Sample> lib_out(input.size() + 8), ref_out(input.size() + 8);
    std::vector<Sample> in_place(input);
    size_t pos = 0;
    for (size_t block = 0; pos < input.size(); ++block) {
        SCOPED_TRACE(::testing::Message() << "block " << block << " at sample " << pos);
        const size_t want = kBlockFrames[block % std::size(kBlockFrames)] * c.channels;
        const size_t n = std::min(want, input.size() - pos);
        const uint32_t bytes = static_cast<uint32_t>(n * sizeof(Sample));
        // Every third block in place, as pipelines that filter their own buffer do.
        const bool inplace = block % 3 == 2;
        uint32_t lib_in = bytes + 3, lib_room = bytes;  // more input than room: L = room
        uint32_t ref_in = bytes + 3, ref_room = bytes;
        Sample* lib_dst = inplace ? in_place.data() + pos : lib_out.data() + pos;
        const Sample* lib_src = inplace ? lib_dst : input.data() + pos;
        const uint32_t got = lib_process(h, lib_src, &lib_in, lib_dst, &lib_room);
        const uint32_t want_ret = ref_process(r, input.data() + pos, &ref_in, ref_out.data() + pos, &ref_room);
        ASSERT_EQ(got, want_ret);
        ASSERT_EQ(lib_in, ref_in);
        ASSERT_EQ(lib_room, ref_room);
        ASSERT_EQ(0, std::memcmp(lib_dst, ref_out.data() + pos, bytes));
        ASSERT_EQ(0, std::memcmp(lib_mem + 1, ref_mem + 1, sizeof(DCR_State))) << "records differ";
        pos += n;
    }
    // The stream ends in silence long enough for the instance to be idle again.
    DCR_State st;
    std::memcpy(&st, lib_mem + 1, sizeof st);
    EXPECT_EQ(st.idle, 1u);

    lib.reconfig(h, c.channels, c.rate, 9);
    dcr_ref::ReConfig(r, c.channels, c.rate, 9);
    EXPECT_EQ(0, std::memcmp(lib_mem + 1, ref_mem + 1, sizeof(DCR_State)));
    lib.close(h);
    dcr_ref::Close(r);
    std::free(lib_mem);
    std::free(ref_mem);
}

// A whole stream through the loaded library, block by block.
class Loaded : public SharedObject, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Loaded, BlocksMatchTheReference) {
    const StreamCase& c = GetParam();
    switch (c.format) {
    case Format::k16:
        run_stream<int16_t>(c, lib_, lib_.process, dcr_ref::Process, 3000, 12000);
        break;
    case Format::k32:
        run_stream<int32_t>(c, lib_, lib_.process_24, dcr_ref::Process_24, 1 << 27, 1 << 30);
        break;
    case Format::k32HighPrecision:
        run_stream<int32_t>(c, lib_, lib_.process_24_hp, dcr_ref::Process_24_High_Precision,
                            -(1 << 26), 1 << 30);
        break;
    }
}

const StreamCase kStreams[] = {
    {"s16_2ch_48k", Format::k16, 2, 48000},
    {"s16_1ch_22k05", Format::k16, 1, 22050},
    {"s32_1ch_44k1", Format::k32, 1, 44100},
    {"s32_2ch_48k", Format::k32, 2, 48000},
    {"hp_2ch_96k", Format::k32HighPrecision, 2, 96000},
    {"hp_1ch_192k", Format::k32HighPrecision, 1, 192000},
};

INSTANTIATE_TEST_SUITE_P(Streams, Loaded, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
