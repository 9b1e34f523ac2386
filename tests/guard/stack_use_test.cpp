// SPDX-License-Identifier: MIT
// The stack a call takes, against the bound the header documents: each
// entry point runs on a thread whose stack is painted with a pattern, through
// every path a block can take (filter with clamps, hold, ramp, clear, idle
// pass-through); the bytes whose pattern is gone, less those of a thread that
// calls nothing, are the calls' share. Only release builds keep frames of
// the size the bound is for (and only they run natively: memcheck, which
// takes the debug build, counts a read of a dead stack as an error).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dcr.h"
#include "dcr_multi.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DCR_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DCR_TEST_ASAN 1
#endif
#if !defined(DCR_TEST_ASAN) && defined(__OPTIMIZE__) && defined(NDEBUG)
#define DCR_TEST_STACK_BOUNDS 1
#endif

namespace {

#if defined(DCR_TEST_STACK_BOUNDS)

constexpr size_t kStackBytes = 256 * 1024;
constexpr unsigned char kPaint = 0xA5;
// dcr_multi.h's bounds for a processing call: up to 256 channels, and wider.
constexpr size_t kMultiStackBound = 12 * 1024;
constexpr size_t kWideMultiStackBound = 28 * 1024;

using Body = void (*)();

void* run_body(void* body) {
    reinterpret_cast<Body>(body)();
    return nullptr;
}

// Bytes of a fresh thread's stack that the thread touched while running body.
size_t stack_touched(Body body) {
    void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(stack, MAP_FAILED);
    if (stack == MAP_FAILED) return kStackBytes;
    std::memset(stack, kPaint, kStackBytes);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackBytes);
    pthread_t thread;
    const int created = pthread_create(&thread, &attr, run_body, reinterpret_cast<void*>(body));
    EXPECT_EQ(created, 0);
    if (created == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // The stack grows down: the lowest byte that lost the paint marks the depth.
    const auto* bytes = static_cast<const unsigned char*>(stack);
    size_t untouched = 0;
    while (untouched < kStackBytes && bytes[untouched] == kPaint) ++untouched;
    munmap(stack, kStackBytes);
    return kStackBytes - untouched;
}

void nothing() {}

// One instance through every path of one entry point, with blocks long
// enough for every chunk and group the fast paths use.
template <class Sample, uint32_t (*Process)(void*, const Sample*, uint32_t*, Sample*, uint32_t*),
          uint32_t Rate>
void every_path() {
    constexpr Sample kMax = sizeof(Sample) == 2 ? INT16_MAX : INT32_MAX;
    constexpr Sample kMin = sizeof(Sample) == 2 ? INT16_MIN : INT32_MIN;
    static std::vector<Sample> loud(4096 * 2), silent(4096 * 2, 0), out(4096 * 2);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = i % 97 < 48 ? kMax : kMin;
    for (uint32_t channels = 1; channels <= 2; ++channels) {
        alignas(8) unsigned char buffer[DCR_BUFFER_SIZE];
        void* h = DCR_Open(buffer, channels, Rate, 0);
        for (int block = 0; block < 12; ++block) {
            const std::vector<Sample>& in = block == 0 ? loud : silent;
            uint32_t ib = static_cast<uint32_t>(in.size() * sizeof(Sample)), ob = ib;
            Process(h, in.data(), &ib, out.data(), &ob);
        }
        DCR_Close(h);
    }
}

// Multichannel instances of up to 256 channels (Wide false) or of more,
// up to the widest, through every path: all channels loud, then silent with
// the first channel alone loud now and then, so that some channels fade
// while others filter or pass through idle.
template <class Sample, uint32_t (*Process)(void*, const Sample*, uint32_t*, Sample*, uint32_t*),
          uint32_t Rate, bool Wide>
void every_multi_path() {
    constexpr Sample kMax = sizeof(Sample) == 2 ? INT16_MAX : INT32_MAX;
    constexpr Sample kMin = sizeof(Sample) == 2 ? INT16_MIN : INT32_MIN;
    constexpr uint32_t kFrames = 1024;
    static std::vector<unsigned char> buffer;
    const std::vector<uint32_t> widths = Wide ? std::vector<uint32_t>{257, 1023, DCR_MULTI_MAX_CHANNELS}
                                              : std::vector<uint32_t>{3, 16, 64, 255, 256};
    for (const uint32_t channels : widths) {
        std::vector<Sample> loud(size_t{kFrames} * channels), first(loud.size(), 0), silent(loud.size(), 0),
            out(loud.size());
        for (size_t i = 0; i < loud.size(); ++i) loud[i] = i % 97 < 48 ? kMax : kMin;
        for (size_t i = 0; i < first.size(); i += channels) first[i] = loud[i];
        uint32_t size = 0;
        DCR_Multi_GetBufferSize(channels, &size);
        buffer.assign(size, 0);
        void* h = DCR_Multi_Open(buffer.data(), channels, Rate, 0);
        for (int block = 0; block < 12; ++block) {
            const std::vector<Sample>& in = block == 0 ? loud : block % 4 == 2 ? first : silent;
            uint32_t ib = static_cast<uint32_t>(in.size() * sizeof(Sample)), ob = ib;
            Process(h, in.data(), &ib, out.data(), &ob);
        }
        DCR_Multi_Close(h);
    }
}

struct StackCase {
    const char* name;
    Body body;
    size_t bound;
};

#endif  // DCR_TEST_STACK_BOUNDS

TEST(StackUse, EachEntryPointStaysWithinItsDocumentedShare) {
#if !defined(DCR_TEST_STACK_BOUNDS)
    GTEST_SKIP() << "frames differ from a release build's";
#else
    const StackCase cases[] = {
        {"DCR_Process", every_path<int16_t, DCR_Process, 48000>, 6 * 1024},
        {"DCR_Process_24", every_path<int32_t, DCR_Process_24, 48000>, 6 * 1024},
        {"DCR_Process_24_High_Precision", every_path<int32_t, DCR_Process_24_High_Precision, 96000>, 2 * 1024},
        {"DCR_Multi_Process", every_multi_path<int16_t, DCR_Multi_Process, 48000, false>, kMultiStackBound},
        {"DCR_Multi_Process_24", every_multi_path<int32_t, DCR_Multi_Process_24, 48000, false>, kMultiStackBound},
        {"DCR_Multi_Process_24_High_Precision",
         every_multi_path<int32_t, DCR_Multi_Process_24_High_Precision, 96000, false>, kMultiStackBound},
        {"DCR_Multi_Process, over 256 channels", every_multi_path<int16_t, DCR_Multi_Process, 48000, true>,
         kWideMultiStackBound},
        {"DCR_Multi_Process_24, over 256 channels", every_multi_path<int32_t, DCR_Multi_Process_24, 48000, true>,
         kWideMultiStackBound},
        {"DCR_Multi_Process_24_High_Precision, over 256 channels",
         every_multi_path<int32_t, DCR_Multi_Process_24_High_Precision, 96000, true>, kWideMultiStackBound},
    };
    // Once here first, so that the dynamic linker has bound the C library's
    // memory functions: its first binding takes stack of its own. The first
    // thread of a process also takes more than those after it.
    for (const StackCase& c : cases) c.body();
    stack_touched(nothing);
    size_t base = kStackBytes;
    for (int i = 0; i < 3; ++i) base = std::min(base, stack_touched(nothing));
    for (const StackCase& c : cases) {
        const size_t used = stack_touched(c.body);
        std::printf("%s: %zu bytes of stack\n", c.name, used - base);
        EXPECT_GE(used, base) << c.name;
        EXPECT_LT(used - base, c.bound) << c.name << " took " << (used - base) << " bytes of stack";
    }
#endif
}

}  // namespace
