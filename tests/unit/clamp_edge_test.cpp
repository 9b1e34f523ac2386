// SPDX-License-Identifier: MIT
// The output clamp at both ends of the sample range, just inside and just
// outside, for every entry point and layout, through the entry points and
// through each filter loop on its own, against the reference model.
//
// A block of a steady offset (so that the filter's output trails its input
// by a known margin) runs up to the edge frame; the edge frame's input is
// solved, from the record the reference leaves after the offset, so that the
// output before the clamp lands on the wanted side of the bound: at the
// bound itself (kept as it is) or the nearest value past it (clamped). The
// edge frame sits at every position of the unrolled pairs, groups and
// chunks the loops take, and at the block's end, where the record keeps the
// last sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"
#include "dcr_state.h"
#include "filters.h"
#include "loop_rows.h"

namespace {

using dcr::Filter;
using dcr::LoopRow;

int64_t range_min(Filter f) { return f == Filter::k16 ? INT16_MIN : INT32_MIN; }
int64_t range_max(Filter f) { return f == Filter::k16 ? INT16_MAX : INT32_MAX; }
size_t bytes_of(Filter f) { return f == Filter::k16 ? 2 : 4; }
uint32_t rate_of(Filter f) { return f == Filter::kHp ? 96000 : 48000; }

int64_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The output before the clamp of channel k's next sample x, from the record.
int64_t raw_output(Filter f, const DCR_State& st, int k, int64_t x) {
    if (f == Filter::k16) {
        const int64_t yp = std::max<int64_t>(INT16_MIN, std::min<int64_t>(INT16_MAX, wrap32(int64_t{st.acc32[k]} + 16384) >> 15));
        const int64_t xp = static_cast<int16_t>(st.x1[k]);
        const int64_t acc = wrap32(static_cast<int16_t>(st.coef_c) * yp + static_cast<int16_t>(st.coef_b) * xp +
                                   static_cast<int16_t>(st.coef_a) * x);
        return wrap32(acc + 16384) >> 15;
    }
    if (f == Filter::k24) {
        const int64_t yp = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, (st.acc64[k] + 16384) >> 15));
        const int64_t acc = st.coef_c * yp + int64_t{st.coef_b} * st.x1[k] + int64_t{st.coef_a} * x;
        return (acc + 16384) >> 15;
    }
    const int64_t d = (x >> 3) - 2 * int64_t{st.x1[k] >> 3} + int64_t{st.x2[k] >> 3};
    const int64_t acc = dcr_ref::floor_mul_shift32(st.acc64[k], st.coef_a1) +
                        dcr_ref::floor_mul_shift32(st.acc64_prev[k], st.coef_a2) + int64_t{st.coef_g} * d;
    return (acc + (int64_t{1} << 27)) >> 28;
}

// The four edges: the output before the clamp at the bound (in range, kept)
// or the nearest reachable value past it (clamped).
enum class Edge { kTopInside, kTopOutside, kBottomInside, kBottomOutside };
constexpr Edge kEdges[] = {Edge::kTopInside, Edge::kTopOutside, Edge::kBottomInside, Edge::kBottomOutside};

const char* edge_name(Edge e) {
    switch (e) {
        case Edge::kTopInside: return "top, inside";
        case Edge::kTopOutside: return "top, outside";
        case Edge::kBottomInside: return "bottom, inside";
        case Edge::kBottomOutside: return "bottom, outside";
    }
    return "?";
}

// The input that puts channel k's next output on the edge. The output before
// the clamp grows with the input (a > 0, g > 0), so a bisection finds the
// first input whose output reaches a value.
int64_t solve_edge(Filter f, const DCR_State& st, int k, Edge e) {
    auto first_reaching = [&](int64_t value) {  // smallest x with raw >= value, or max + 1
        int64_t lo = range_min(f), hi = range_max(f) + 1;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (raw_output(f, st, k, mid) >= value) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    };
    switch (e) {
        case Edge::kTopInside: return first_reaching(range_max(f) + 1) - 1;
        case Edge::kTopOutside: return first_reaching(range_max(f) + 1);
        case Edge::kBottomInside: return first_reaching(range_min(f));
        case Edge::kBottomOutside: return first_reaching(range_min(f)) - 1;
    }
    return 0;
}

std::vector<unsigned char> to_bytes(Filter f, const std::vector<int64_t>& v) {
    std::vector<unsigned char> b(v.size() * bytes_of(f));
    for (size_t i = 0; i < v.size(); ++i) {
        if (f == Filter::k16) {
            const int16_t x = static_cast<int16_t>(v[i]);
            std::memcpy(&b[i * 2], &x, 2);
        } else {
            const int32_t x = static_cast<int32_t>(v[i]);
            std::memcpy(&b[i * 4], &x, 4);
        }
    }
    return b;
}

uint32_t reference(Filter f, void* h, const unsigned char* in, uint32_t bytes, unsigned char* out) {
    uint32_t ib = bytes, ob = bytes;
    switch (f) {
        case Filter::k16:
            return dcr_ref::Process(h, reinterpret_cast<const int16_t*>(in), &ib, reinterpret_cast<int16_t*>(out), &ob);
        case Filter::k24:
            return dcr_ref::Process_24(h, reinterpret_cast<const int32_t*>(in), &ib, reinterpret_cast<int32_t*>(out), &ob);
        case Filter::kHp:
            return dcr_ref::Process_24_High_Precision(h, reinterpret_cast<const int32_t*>(in), &ib,
                                                      reinterpret_cast<int32_t*>(out), &ob);
    }
    return 0;
}

uint32_t entry_point(Filter f, void* h, const unsigned char* in, uint32_t bytes, unsigned char* out) {
    uint32_t ib = bytes, ob = bytes;
    switch (f) {
        case Filter::k16:
            return DCR_Process(h, reinterpret_cast<const int16_t*>(in), &ib, reinterpret_cast<int16_t*>(out), &ob);
        case Filter::k24:
            return DCR_Process_24(h, reinterpret_cast<const int32_t*>(in), &ib, reinterpret_cast<int32_t*>(out), &ob);
        case Filter::kHp:
            return DCR_Process_24_High_Precision(h, reinterpret_cast<const int32_t*>(in), &ib,
                                                 reinterpret_cast<int32_t*>(out), &ob);
    }
    return 0;
}

DCR_State read(const unsigned char* h) {
    DCR_State st;
    std::memcpy(&st, h, sizeof st);
    return st;
}

bool same_histories(const DCR_State& a, const DCR_State& b) {
    for (int k = 0; k < 2; ++k) {
        if (a.x1[k] != b.x1[k] || a.x2[k] != b.x2[k] || a.acc32[k] != b.acc32[k] || a.acc64[k] != b.acc64[k] ||
            a.acc64_prev[k] != b.acc64_prev[k]) {
            return false;
        }
    }
    return true;
}

// What runs a block: an entry point (loop == nullptr: the dispatch) or one
// loop alone on the record.
struct UnderTest {
    std::string name;
    Filter filter;
    int channels;
    const LoopRow* loop;
};

std::vector<UnderTest> everything_under_test() {
    std::vector<UnderTest> all;
    for (Filter f : {Filter::k16, Filter::k24, Filter::kHp}) {
        for (int channels : {1, 2}) {
            all.push_back({std::string(dcr::filter_name(f)) + " entry point", f, channels, nullptr});
        }
    }
    for (const LoopRow* l : dcr_test::usable_rows(false)) {
        all.push_back({dcr_test::row_name(*l), l->filter, l->channels(), l});
    }
    return all;
}

// One block through the thing under test and through the reference, from the
// same opened record; outputs and histories must agree.
void expect_same(const UnderTest& u, const std::vector<int64_t>& samples, const std::string& what) {
    const std::vector<unsigned char> in = to_bytes(u.filter, samples);
    const uint32_t bytes = static_cast<uint32_t>(in.size());
    const uint32_t frames = bytes / static_cast<uint32_t>(bytes_of(u.filter) * static_cast<size_t>(u.channels));
    alignas(8) unsigned char ref_h[DCR_BUFFER_SIZE], lib_h[DCR_BUFFER_SIZE];
    ASSERT_NE(DCR_Open(lib_h, static_cast<uint32_t>(u.channels), rate_of(u.filter), 0), nullptr);
    std::memcpy(ref_h, lib_h, sizeof ref_h);
    std::vector<unsigned char> want(in.size()), got(in.size(), 0xEE);
    ASSERT_EQ(reference(u.filter, ref_h, in.data(), bytes, want.data()), bytes);
    if (u.loop == nullptr) {
        ASSERT_EQ(entry_point(u.filter, lib_h, in.data(), bytes, got.data()), bytes);
    } else {
        DCR_State st = read(lib_h);
        u.loop->run(st, in.data(), got.data(), frames);
        std::memcpy(lib_h, &st, sizeof st);
    }
    ASSERT_EQ(got, want) << u.name << ": " << what;
    ASSERT_TRUE(same_histories(read(lib_h), read(ref_h))) << u.name << " record: " << what;
}

TEST(ClampEdge, BoundsJustInsideAndOutsideAtEveryPosition) {
    // Frames of the offset before the edge frame (every place in pairs,
    // groups of four and both sides of the 128- and 256-sample chunks), and
    // frames after it (none: the edge frame is the block's last).
    const int kBefore[] = {24, 25, 26, 27, 28, 29, 30, 31, 63, 64, 65, 127, 128, 129, 255, 256, 257};
    const int kAfter[] = {0, 1, 2, 3, 8};
    for (const UnderTest& u : everything_under_test()) {
        const double full = static_cast<double>(range_max(u.filter)) + 1;
        for (Edge e : kEdges) {
            const bool top = e == Edge::kTopInside || e == Edge::kTopOutside;
            // An offset against the edge: the output trails the input towards
            // zero, so the bound can be passed by a margin from within the range.
            const double sign = top ? -1 : 1;
            const int64_t dc[2] = {static_cast<int64_t>(sign * 0.75 * full), static_cast<int64_t>(sign * 0.7 * full)};
            for (int before : kBefore) {
                std::vector<int64_t> prefix;
                for (int n = 0; n < before; ++n) {
                    for (int k = 0; k < u.channels; ++k) prefix.push_back(dc[k]);
                }
                alignas(8) unsigned char h[DCR_BUFFER_SIZE];
                DCR_Open(h, static_cast<uint32_t>(u.channels), rate_of(u.filter), 0);
                const std::vector<unsigned char> pin = to_bytes(u.filter, prefix);
                std::vector<unsigned char> sink(pin.size());
                reference(u.filter, h, pin.data(), static_cast<uint32_t>(pin.size()), sink.data());
                const DCR_State st = read(h);
                std::vector<int64_t> edge;
                for (int k = 0; k < u.channels; ++k) {
                    const int64_t x = solve_edge(u.filter, st, k, e);
                    ASSERT_GE(x, range_min(u.filter));
                    ASSERT_LE(x, range_max(u.filter));
                    const int64_t raw = raw_output(u.filter, st, k, x);
                    // The case is what it says: on the bound, or past it by
                    // less than the high-precision filter's 16-step margin.
                    switch (e) {
                        case Edge::kTopInside: ASSERT_TRUE(raw <= range_max(u.filter) && raw > range_max(u.filter) - 16) << raw; break;
                        case Edge::kTopOutside: ASSERT_TRUE(raw > range_max(u.filter) && raw < range_max(u.filter) + 16) << raw; break;
                        case Edge::kBottomInside: ASSERT_TRUE(raw >= range_min(u.filter) && raw < range_min(u.filter) + 16) << raw; break;
                        case Edge::kBottomOutside: ASSERT_TRUE(raw < range_min(u.filter) && raw > range_min(u.filter) - 16) << raw; break;
                    }
                    if (u.filter != Filter::kHp) {  // the first-order filters reach every output
                        ASSERT_TRUE(raw == range_max(u.filter) || raw == range_max(u.filter) + 1 ||
                                    raw == range_min(u.filter) || raw == range_min(u.filter) - 1) << raw;
                    }
                    edge.push_back(x);
                }
                for (int after : kAfter) {
                    std::vector<int64_t> block = prefix;
                    block.insert(block.end(), edge.begin(), edge.end());
                    for (int n = 0; n < after; ++n) {
                        for (int k = 0; k < u.channels; ++k) block.push_back(dc[k]);
                    }
                    expect_same(u, block, std::string(edge_name(e)) + ", edge at frame " + std::to_string(before) +
                                              " of " + std::to_string(before + 1 + after));
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

// The top edge of the high-precision filter from the rest state: the third
// output lies less than 16 steps above the range, and clamps.
TEST(ClampEdge, HighPrecisionJustAboveTheTopFromRest) {
    const std::vector<int64_t> mono = {-(int64_t{1} << 30), -(int64_t{1} << 30), 2147448864};
    for (const UnderTest& u : everything_under_test()) {
        if (u.filter != Filter::kHp) continue;
        std::vector<int64_t> block;
        for (int64_t x : mono) {
            for (int k = 0; k < u.channels; ++k) block.push_back(x);
        }
        expect_same(u, block, "-2^30, -2^30, 2147448864");
        const std::vector<unsigned char> in = to_bytes(u.filter, block);
        std::vector<int32_t> out(block.size());
        alignas(8) unsigned char h[DCR_BUFFER_SIZE];
        DCR_Open(h, static_cast<uint32_t>(u.channels), 96000, 0);
        reference(u.filter, h, in.data(), static_cast<uint32_t>(in.size()), reinterpret_cast<unsigned char*>(out.data()));
        EXPECT_EQ(out.back(), INT32_MAX);
    }
}

}  // namespace
