// SPDX-License-Identifier: MIT
// Every buffer the library is handed sits against an inaccessible page: the
// input, the output, both counts and the 128-byte working buffer, each either
// ending at the page below a guard page or starting at the page above one.
// A read or write of a single byte outside what the contract allows faults
// and kills the test; the handler below names the case first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"
#include "dcr_state.h"
#include "test_support.h"

namespace {

// Where the self-check puts what it reads: a load whose value is used is
// kept by every compiler and by valgrind's translator.
volatile unsigned char g_sink;

// The case being run, for the fault handler.
char g_case[256] = "setup";
struct sigaction g_previous_segv, g_previous_bus;

void on_fault(int sig, siginfo_t*, void*) {
    const char prefix[] = "\nmemory fault (a guard page, or a misaligned vector access) in case: ";
    ssize_t ignored = write(2, prefix, sizeof prefix - 1);
    ignored = write(2, g_case, strnlen(g_case, sizeof g_case));
    ignored = write(2, "\n", 1);
    (void)ignored;
    // Hand the fault back to whoever handled it before (a sanitizer or the
    // default action): the faulting access runs again and ends the process.
    sigaction(sig, sig == SIGSEGV ? &g_previous_segv : &g_previous_bus, nullptr);
}

void install_fault_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous_segv);
    sigaction(SIGBUS, &sa, &g_previous_bus);
}

// Pages for up to `capacity` bytes between two inaccessible pages.
class GuardedArea {
  public:
    explicit GuardedArea(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_ = (capacity + page_ - 1) / page_ * page_;
        if (data_ == 0) data_ = page_;
        void* p = mmap(nullptr, data_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(p);
        if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + data_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedArea() { munmap(base_, data_ + 2 * page_); }
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    // len bytes whose last byte is followed by the upper guard page.
    unsigned char* ending_at_guard(size_t len) { return base_ + page_ + data_ - len; }
    // len bytes whose first byte follows the lower guard page.
    unsigned char* starting_at_guard(size_t) { return base_ + page_; }
    unsigned char* place(size_t len, bool at_end) { return at_end ? ending_at_guard(len) : starting_at_guard(len); }
    unsigned char* upper_guard() { return base_ + page_ + data_; }

  private:
    size_t page_ = 0, data_ = 0;
    unsigned char* base_ = nullptr;
};

// The entry points as untyped calls, with the reference model's beside them.
using Entry = dcr_test::RawEntry;
using dcr_test::kRawEntries;

// Where the tested block meets the instance.
enum class Prep { Fresh, Active, Ramping, Ending };
const char* const kPrepName[] = {"fresh", "active", "ramping", "ending"};

void fill(unsigned char* p, size_t bytes, bool signal, uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        s = s * 1103515245u + 12345u;
        p[i] = signal ? static_cast<unsigned char>(s >> 16) : 0;
    }
    if (signal && bytes >= 4) p[bytes / 2 & ~size_t{3}] |= 0x40;  // at least one sample of signal
    if (signal && bytes >= 2 && bytes < 4) p[1] |= 0x40;
}

// Brings both instances to `prep` with ordinary buffers.
void prepare(const Entry& e, void* lib, void* ref, uint32_t channels, Prep prep) {
    DCR_Open(lib, channels, e.rate, 0);
    dcr_ref::Open(ref, channels, e.rate, 0);
    if (prep == Prep::Fresh) return;
    DCR_State st;
    std::memcpy(&st, lib, sizeof st);
    const size_t hold = static_cast<size_t>(DC_Removal_Hold_Sample_Count_Table[st.rate_index]);
    const size_t ramp = static_cast<size_t>(DC_Removal_Ramp_Sample_Count_Table[st.rate_index]);
    const size_t frame = e.width * channels;
    auto run = [&](size_t frames, bool signal) {
        std::vector<unsigned char> in(frames * frame), out_l(in.size()), out_r(in.size());
        fill(in.data(), in.size(), signal, 99);
        uint32_t a = static_cast<uint32_t>(in.size()), b = a, c = a, d = a;
        e.lib(lib, in.data(), &a, out_l.data(), &b);
        e.ref(ref, in.data(), &c, out_r.data(), &d);
    };
    run(16, true);
    if (prep == Prep::Ramping) run(hold + 3, false);
    if (prep == Prep::Ending) run(hold + ramp - 1, false);
}

std::vector<size_t> block_lengths() {
    std::vector<size_t> v;
    for (size_t n = 0; n <= 40; ++n) v.push_back(n);
    for (size_t n = 1017; n <= 1031; ++n) v.push_back(n);
    return v;
}

constexpr size_t kMaxBlock = 1031;
constexpr uint32_t kClaimedExtra = 4096;  // room a count claims beyond the bytes that exist

void run_entry(const Entry& e) {
    install_fault_handler();
    GuardedArea in_area(kMaxBlock), out_area(kMaxBlock), work_area(DCR_BUFFER_SIZE);
    GuardedArea in_count_area(4), out_count_area(4);

    for (const bool at_end : {true, false}) {
        unsigned char* work = work_area.place(DCR_BUFFER_SIZE, at_end);
        // The counts sit against the guard pages too, one at each end.
        uint32_t* in_count = reinterpret_cast<uint32_t*>(in_count_area.place(4, at_end));
        uint32_t* out_count = reinterpret_cast<uint32_t*>(out_count_area.place(4, !at_end));
        for (const uint32_t channels : {1u, 2u}) {
            for (const Prep prep : {Prep::Fresh, Prep::Active, Prep::Ramping, Prep::Ending}) {
                unsigned char ref_work[DCR_BUFFER_SIZE];
                std::snprintf(g_case, sizeof g_case, "%s channels=%u preparing %s, buffers %s the guard", e.name,
                              channels, kPrepName[static_cast<int>(prep)], at_end ? "ending at" : "starting at");
                std::memset(work, 0x5A, DCR_BUFFER_SIZE);
                std::memset(ref_work, 0x5A, DCR_BUFFER_SIZE);
                prepare(e, work, ref_work, channels, prep);
                unsigned char snapshot[DCR_BUFFER_SIZE], ref_snapshot[DCR_BUFFER_SIZE];
                std::memcpy(snapshot, work, DCR_BUFFER_SIZE);
                std::memcpy(ref_snapshot, ref_work, DCR_BUFFER_SIZE);
                for (const bool signal : {false, true}) {
                    for (const size_t len : block_lengths()) {
                        for (const bool in_place : {false, true}) {
                            for (int counts = 0; counts < 3; ++counts) {
                                std::snprintf(g_case, sizeof g_case,
                                              "%s channels=%u %s %s L=%zu %s counts=%d buffers %s the guard",
                                              e.name, channels, kPrepName[static_cast<int>(prep)],
                                              signal ? "signal" : "silence", len, in_place ? "in place" : "apart",
                                              counts, at_end ? "ending at" : "starting at");
                                SCOPED_TRACE(g_case);
                                // Rewind the instance to the prepared record.
                                std::memcpy(work, snapshot, DCR_BUFFER_SIZE);
                                std::memcpy(ref_work, ref_snapshot, DCR_BUFFER_SIZE);
                                unsigned char* out = out_area.place(len, at_end);
                                unsigned char* in = in_place ? out : in_area.place(len, at_end);
                                std::vector<unsigned char> input(len), ref_out(len);
                                fill(input.data(), len, signal, static_cast<uint32_t>(len));
                                if (len > 0) std::memcpy(in, input.data(), len);
                                if (!in_place) std::memset(out, 0xC3, len);
                                if (in_place) ref_out = input;
                                else std::fill(ref_out.begin(), ref_out.end(), 0xC3);

                                const uint32_t l = static_cast<uint32_t>(len);
                                const uint32_t ib = l + (counts == 1 ? kClaimedExtra : 0);
                                const uint32_t ob = l + (counts == 2 ? kClaimedExtra : 0);
                                std::memcpy(in_count, &ib, 4);
                                std::memcpy(out_count, &ob, 4);
                                uint32_t ref_ib = ib, ref_ob = ob;
                                const uint32_t got = e.lib(work, in, in_count, out, out_count);
                                const uint32_t want = e.ref(ref_work, in_place ? ref_out.data() : input.data(),
                                                            &ref_ib, ref_out.data(), &ref_ob);
                                uint32_t got_ib, got_ob;
                                std::memcpy(&got_ib, in_count, 4);
                                std::memcpy(&got_ob, out_count, 4);
                                ASSERT_EQ(got, want);
                                ASSERT_EQ(got, l);
                                ASSERT_EQ(got_ib, ref_ib);
                                ASSERT_EQ(got_ob, ref_ob);
                                ASSERT_TRUE(std::equal(ref_out.begin(), ref_out.end(), out));
                                ASSERT_EQ(0, std::memcmp(work, ref_work, DCR_BUFFER_SIZE));
                                if (!in_place) {
                                    ASSERT_TRUE(std::equal(input.begin(), input.end(), in));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    std::snprintf(g_case, sizeof g_case, "between cases");
}

// The guard pages really do fault here, including under emulators and
// memory checkers; without that the tests below would prove nothing.
TEST(GuardPagesDeathTest, TouchingAGuardPageKillsTheProcess) {
    GuardedArea area(16);
    volatile unsigned char* guard = area.upper_guard();
    EXPECT_DEATH(g_sink = guard[0], "");
    EXPECT_DEATH(guard[0] = 1, "");
}

TEST(GuardPages, Process16) { run_entry(kRawEntries[0]); }
TEST(GuardPages, Process24) { run_entry(kRawEntries[1]); }
TEST(GuardPages, Process24Hp) { run_entry(kRawEntries[2]); }

// The lifecycle calls touch the 128-byte buffer and the size slot only.
TEST(GuardPages, Lifecycle) {
    install_fault_handler();
    GuardedArea work_area(DCR_BUFFER_SIZE), size_area(4);
    for (const bool at_end : {true, false}) {
        std::snprintf(g_case, sizeof g_case, "lifecycle, buffers %s the guard", at_end ? "ending at" : "starting at");
        unsigned char* work = work_area.place(DCR_BUFFER_SIZE, at_end);
        uint32_t* size = reinterpret_cast<uint32_t*>(size_area.place(4, at_end));
        DCR_GetBufferSize(size);
        uint32_t got;
        std::memcpy(&got, size, 4);
        EXPECT_EQ(got, DCR_BUFFER_SIZE);
        for (const uint32_t channels : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
            for (const uint32_t rate : {0u, 44100u, 48001u, 192000u, 0xFFFFFFFFu}) {
                EXPECT_EQ(DCR_Open(work, channels, rate, 7), work);
                DCR_ReConfig(work, channels, rate, 9);
                DCR_Close(work);
            }
        }
    }
    std::snprintf(g_case, sizeof g_case, "between cases");
}

}  // namespace
