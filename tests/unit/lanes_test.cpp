// SPDX-License-Identifier: MIT
// Many channels side by side: every lane loop by name against the mono
// portable loop run on each channel alone, and the multichannel entry
// points (dcr_multi.h) against N mono instances of dcr.h, each fed its own
// channel in the same blocks. Outputs (guard bytes included) and every
// channel's record must agree bit for bit. Channel counts from 3 to 64,
// those that fill no whole vector included; every stream comes from a
// printed seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_multi.h"
#include "dcr_state.h"
#include "filters.h"
#include "loop_rows.h"
#include "simd.h"

namespace {

using dcr::Filter;

constexpr uint32_t kChannelCounts[] = {3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 16, 17, 20, 24, 28, 31, 32, 33, 40, 48, 63, 64};

size_t bytes_of(Filter f) { return f == Filter::k16 ? 2 : 4; }

dcr::FilterFn mono_portable(Filter f) {
    return f == Filter::k16 ? dcr::filter_16_portable : f == Filter::k24 ? dcr::filter_24_portable : dcr::filter_hp_portable;
}

int64_t range_max(Filter f) { return f == Filter::k16 ? INT16_MAX : INT32_MAX; }

void put(Filter f, unsigned char* p, int64_t v) {
    if (f == Filter::k16) {
        const int16_t x = static_cast<int16_t>(v);
        std::memcpy(p, &x, 2);
    } else {
        const int32_t x = static_cast<int32_t>(v);
        std::memcpy(p, &x, 4);
    }
}

// What a channel carries in a block: silence, near-silence (inside the
// silent range of 32-bit samples, a single 1 for 16-bit ones), a steady
// offset, noise, or full-scale material that clamps.
enum class Material { kSilence, kNearSilence, kDc, kNoise, kClamping };

int64_t sample_of(Filter f, Material m, int64_t dc, std::mt19937& rng) {
    const int64_t full = range_max(f);
    switch (m) {
        case Material::kSilence: return 0;
        case Material::kNearSilence:
            if (f == Filter::k16) return rng() % 64 == 0 ? 1 : 0;
            return static_cast<int64_t>(rng() % 131072) - 65536;
        case Material::kDc: return dc;
        case Material::kNoise: return static_cast<int64_t>(rng() % static_cast<uint32_t>(full)) - full / 2;
        case Material::kClamping: return rng() % 2 ? full : -full - 1;
    }
    return 0;
}

// A block of `frames` frames, each channel its own material; channel k's
// material is drawn for every block.
std::vector<unsigned char> make_block(Filter f, uint32_t channels, uint32_t frames, std::mt19937& rng,
                                      size_t extra_bytes = 0) {
    std::vector<unsigned char> b(size_t{frames} * channels * bytes_of(f) + extra_bytes);
    for (uint32_t k = 0; k < channels; ++k) {
        const Material m = static_cast<Material>(rng() % 5);
        const int64_t dc = static_cast<int64_t>(rng() % 2 ? 1 : -1) * (range_max(f) / 4 + static_cast<int64_t>(rng() % 1000));
        for (uint32_t n = 0; n < frames; ++n) put(f, &b[(size_t{n} * channels + k) * bytes_of(f)], sample_of(f, m, dc, rng));
    }
    for (size_t i = size_t{frames} * channels * bytes_of(f); i < b.size(); ++i) b[i] = static_cast<unsigned char>(rng());
    return b;
}

// Channel k's samples alone, and back.
std::vector<unsigned char> gather(const unsigned char* p, size_t sb, uint32_t channels, uint32_t k, uint32_t frames) {
    std::vector<unsigned char> v(size_t{frames} * sb);
    for (uint32_t n = 0; n < frames; ++n) std::memcpy(&v[n * sb], p + (size_t{n} * channels + k) * sb, sb);
    return v;
}
void scatter(unsigned char* p, size_t sb, uint32_t channels, uint32_t k, const std::vector<unsigned char>& v) {
    for (size_t n = 0; n < v.size() / sb; ++n) std::memcpy(p + (n * channels + k) * sb, &v[n * sb], sb);
}

DCR_State read_record(const unsigned char* p) {
    DCR_State st;
    std::memcpy(&st, p, sizeof st);
    return st;
}

::testing::AssertionResult same_record(const DCR_State& got, const DCR_State& want, uint32_t k) {
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "channel " << k << ": x1 " << got.x1[0] << "/" << want.x1[0] << " x2 " << got.x2[0] << "/" << want.x2[0]
           << " acc32 " << got.acc32[0] << "/" << want.acc32[0] << " acc64 " << got.acc64[0] << "/" << want.acc64[0]
           << " acc64_prev " << got.acc64_prev[0] << "/" << want.acc64_prev[0] << " idle " << got.idle << "/"
           << want.idle << " silence " << got.silence_frames << "/" << want.silence_frames << " gain " << got.ramp_gain
           << "/" << want.ramp_gain;
}

// Records of a multichannel instance in a buffer of its own, at an odd address.
struct Multi {
    Multi(uint32_t channels, uint32_t rate) : storage(dcr::kMultiHeaderBytes + channels * dcr::kRecordBytes + 1) {
        handle = storage.data() + 1;
        EXPECT_EQ(DCR_Multi_Open(handle, channels, rate, 7), handle);
    }
    unsigned char* record(uint32_t k) { return dcr::channel_record(handle, k); }
    std::vector<unsigned char> storage;
    unsigned char* handle;
};

// Histories for a loop test: opened, random, or loud (near the top of every
// range, so that the first sums clamp). Coefficients: DCR_Open's (0), others
// at random (1), or b = -a as DCR_Open writes but a and c negative (2).
void randomize_record(Filter f, unsigned char* rec, int kind, int other_coefficients, std::mt19937_64& rng) {
    DCR_State st = read_record(rec);
    if (kind == 1) {
        st.x1[0] = static_cast<int32_t>(rng());
        st.x2[0] = static_cast<int32_t>(rng());
        st.acc32[0] = static_cast<int32_t>(rng());
        st.acc64[0] = static_cast<int64_t>(rng()) >> (f == Filter::kHp ? 4 : 17);
        st.acc64_prev[0] = static_cast<int64_t>(rng()) >> 4;
    } else if (kind == 2) {
        const bool top = rng() % 2 != 0;
        st.x1[0] = top ? INT32_MIN : INT32_MAX;
        st.x2[0] = top ? INT32_MAX : INT32_MIN;
        st.acc32[0] = top ? INT32_MAX : INT32_MIN;
        st.acc64[0] = (top ? 1 : -1) * (int64_t{1} << (f == Filter::kHp ? 60 : 47));
        st.acc64_prev[0] = -st.acc64[0];
    }
    if (other_coefficients == 2 && f != Filter::kHp) {
        st.coef_a = -30001;
        st.coef_b = 30001;
        st.coef_c = -32000;
    } else if (other_coefficients != 0) {
        if (f == Filter::kHp) {
            st.coef_a1 = static_cast<int32_t>(rng());
            st.coef_a2 = static_cast<int32_t>(rng());
            st.coef_g = static_cast<int32_t>(rng());
        } else if (rng() % 2) {
            st.coef_a = 30001;
            st.coef_b = -29999;
            st.coef_c = 32000;
        } else {
            // a and b near 2^30, so that 32-bit sums reach 2^62 and 16-bit ones
            // (their low 16 bits: -32768 and 32767) wrap.
            st.coef_a = 0x3FFF8000;
            st.coef_b = -0x3FFF8001;
        }
    }
    std::memcpy(rec, &st, sizeof st);
}

struct LaneCase {
    std::string name;
    Filter filter;
    dcr::LanesFn run;
};

std::vector<LaneCase> lane_cases() {
    std::vector<LaneCase> all;
    for (const dcr::LoopRow* l : dcr_test::usable_rows(true)) {
        all.push_back({dcr_test::row_name(*l), l->filter, l->lanes});
    }
    return all;
}

// One block through the lane loop and through the mono portable loop per
// channel, from the same records; outputs and records must agree.
// fading[k]: channel k's filtered block is faded out as its record says.
void expect_lanes_match(const LaneCase& lc, uint32_t channels, Multi& lib, const std::vector<unsigned char>& in,
                        uint32_t frames, const std::vector<uint8_t>& run, bool in_place, const std::string& what,
                        const std::vector<uint8_t>& fading = {}) {
    std::vector<dcr::LaneFade> plan(channels, dcr::LaneFade{frames, frames, 0, 0});
    bool any_fade = false;
    for (uint32_t k = 0; k < fading.size(); ++k) {
        if (!fading[k] || !run[k]) continue;
        DCR_State st = read_record(lib.record(k));
        dcr_fade_out_plan(&st, static_cast<int32_t>(frames), &plan[k]);
        any_fade = true;
    }
    const size_t sb = bytes_of(lc.filter);
    constexpr size_t kGuard = 16;
    // The expected block: each channel that runs through its mono record, the others copied.
    std::vector<unsigned char> want(in.size() + 2 * kGuard, 0xA5);
    std::copy(in.begin(), in.end(), want.begin() + kGuard);
    std::vector<DCR_State> want_rec(channels);
    for (uint32_t k = 0; k < channels; ++k) {
        want_rec[k] = read_record(lib.record(k));
        if (!run[k]) continue;
        std::vector<unsigned char> mono = gather(in.data(), sb, channels, k, frames), mono_out(mono.size());
        mono_portable(lc.filter)(want_rec[k], mono.data(), mono_out.data(), frames);
        if (k < fading.size() && fading[k]) {
            DCR_State faded = want_rec[k];  // the fade-out's own fields stay the caller's
            (lc.filter == Filter::k16 ? dcr::fade_out_16_portable : dcr::fade_out_32_portable)(
                &faded, mono_out.data(), static_cast<int32_t>(frames));
        }
        scatter(want.data() + kGuard, sb, channels, k, mono_out);
    }
    if (!in_place) {
        // Out of place, the bytes after the whole frames are not the loop's.
        std::fill(want.begin() + static_cast<std::ptrdiff_t>(kGuard + size_t{frames} * channels * sb),
                  want.end() - kGuard, 0xA5);
    }
    std::vector<unsigned char> got(in.size() + 2 * kGuard, 0xA5);
    const unsigned char* src = in.data();
    if (in_place) {
        std::copy(in.begin(), in.end(), got.begin() + kGuard);
        src = got.data() + kGuard;
    }
    lc.run(lib.record(0), channels, src, got.data() + kGuard, frames, run.data(), any_fade ? plan.data() : nullptr);
    ASSERT_EQ(got, want) << lc.name << ", " << channels << " channels: " << what;
    for (uint32_t k = 0; k < channels; ++k) {
        ASSERT_TRUE(same_record(read_record(lib.record(k)), want_rec[k], k)) << lc.name << ": " << what;
    }
}

// ---- the lane loops by name --------------------------------------------------

TEST(LaneLoops, EveryChannelAsItsMonoPortableLoop) {
    for (const LaneCase& lc : lane_cases()) {
        for (uint32_t channels : kChannelCounts) {
            const uint32_t seed = channels * 1000u + static_cast<uint32_t>(lc.filter);
            std::mt19937 rng(seed);
            std::mt19937_64 rng64(seed);
            Multi lib(channels, lc.filter == Filter::kHp ? 96000 : 48000);
            for (int trial = 0; trial < 24; ++trial) {
                // Trials 11 and 23: b = -a, as DCR_Open's, but a pair of its
                // own (near 2^31) in some channels (11) or all (23), for the
                // lanes that take such channels' two input products as one.
                // Trials 5 and 17 take other coefficients (17: b = -a with a
                // and c negative).
                const bool antisymmetric = trial % 12 == 11;
                const int other = trial % 6 != 5 || antisymmetric ? 0 : trial == 17 ? 2 : 1;
                if (trial % 4 == 0 || other != 0 || antisymmetric) {
                    for (uint32_t k = 0; k < channels; ++k) {
                        DCR_Open(lib.record(k), 1, lc.filter == Filter::kHp ? 96000 : 48000, 7);
                        randomize_record(lc.filter, lib.record(k), static_cast<int>(rng() % 3), other, rng64);
                        if (antisymmetric && (trial == 23 || rng() % 2 != 0)) {
                            DCR_State st = read_record(lib.record(k));
                            st.coef_a = 0x7FFF0001;
                            st.coef_b = -0x7FFF0001;
                            st.coef_c = 0x7FFF0001;
                            std::memcpy(lib.record(k), &st, sizeof st);
                        }
                    }
                }
                const uint32_t frames = trial == 0 ? 0 : trial == 1 ? 1 : rng() % 300;
                const std::vector<unsigned char> in = make_block(lc.filter, channels, frames, rng, rng() % 3);
                std::vector<uint8_t> run(channels, 1), fading(channels, 0);
                if (trial % 3 == 2) {
                    for (auto& r : run) r = rng() % 3 != 0;
                }
                if (trial % 4 != 1) {
                    // Some channels fade, each from its own position: in the
                    // hold, across its end, in the ramp, across the ramp's
                    // end, or cleared, with gains as a ramp leaves them and
                    // (now and then) any gain a record may hold. Trials 6, 14
                    // and 22: every channel fades as the first one does (the
                    // channels fell silent together), so that every vector
                    // holds the same gains.
                    const bool together = trial % 8 == 6;
                    int32_t first_silence = 0, first_gain = 0;
                    for (uint32_t k = 0; k < channels; ++k) {
                        if (rng() % 2 == 0 && !together) continue;
                        fading[k] = 1;
                        DCR_State st = read_record(lib.record(k));
                        const int32_t hold = DC_Removal_Hold_Sample_Count_Table[st.rate_index];
                        const int32_t ramp = DC_Removal_Ramp_Sample_Count_Table[st.rate_index];
                        const int32_t step = DC_Removal_Gain_Step_Table[st.rate_index];
                        const int32_t pos[] = {0, hold - 100, hold - static_cast<int32_t>(rng() % 300), hold,
                                               hold + static_cast<int32_t>(rng() % static_cast<uint32_t>(ramp)),
                                               hold + ramp - 50, hold + ramp + 3};
                        st.silence_frames = std::max(0, pos[rng() % 7]);
                        st.ramp_gain = 32767 + step * std::clamp(st.silence_frames - hold, 0, ramp);
                        if (rng() % 8 == 0) st.ramp_gain = static_cast<int32_t>(rng());
                        if (together && k == 0) {
                            first_silence = st.silence_frames;
                            first_gain = st.ramp_gain;
                        } else if (together) {
                            st.silence_frames = first_silence;
                            st.ramp_gain = first_gain;
                        }
                        std::memcpy(lib.record(k), &st, sizeof st);
                    }
                }
                expect_lanes_match(lc, channels, lib, in, frames, run, trial % 2 == 0,
                                   "trial " + std::to_string(trial) + ", seed " + std::to_string(seed) + ", " +
                                       std::to_string(frames) + " frames",
                                   fading);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// The output clamp at both ends of the range, on the bound and one step past
// it, for each channel at once and at a different frame on each (so that a
// vector holds clamped and unclamped lanes), for the first-order filters
// whose sums reach every value: the edge input is solved from the record
// the mono loop leaves after a steady offset.
int64_t raw_output(Filter f, const DCR_State& st, int64_t x) {
    if (f == Filter::k16) {
        auto wrap32 = [](int64_t v) { return int64_t{static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)))}; };
        const int64_t yp = std::clamp<int64_t>(wrap32(int64_t{st.acc32[0]} + 16384) >> 15, INT16_MIN, INT16_MAX);
        const int64_t acc = wrap32(static_cast<int16_t>(st.coef_c) * yp + static_cast<int16_t>(st.coef_b) * int64_t{static_cast<int16_t>(st.x1[0])} +
                                   static_cast<int16_t>(st.coef_a) * x);
        return wrap32(acc + 16384) >> 15;
    }
    const int64_t yp = std::clamp<int64_t>((st.acc64[0] + 16384) >> 15, INT32_MIN, INT32_MAX);
    return (st.coef_c * yp + int64_t{st.coef_b} * st.x1[0] + int64_t{st.coef_a} * x + 16384) >> 15;
}

int64_t first_reaching(Filter f, const DCR_State& st, int64_t value) {
    int64_t lo = -range_max(f) - 1, hi = range_max(f) + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (raw_output(f, st, mid) >= value) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

TEST(LaneLoops, ClampEdgesInEveryLane) {
    for (const LaneCase& lc : lane_cases()) {
        if (lc.filter == Filter::kHp) {
            // The high-precision clamp from records: a1 = 2^30, a2 = 0 make
            // acc = floor(s1 / 4), a1 = 0, a2 = -2^30 make acc = floor(-s2 / 4)
            // (a negative coefficient's term); with silent input and g = 0
            // acc + 2^27 lands a step inside, on and past +2^59 and -2^59
            // (the outputs 2^31 - 1 and -2^31), and a rounding step beside.
            constexpr int64_t kEdge = int64_t{1} << 59, kUnit = int64_t{1} << 28;
            const int64_t sums[] = {kEdge - kUnit - 1, kEdge - kUnit, kEdge - 1, kEdge, kEdge + 1,
                                    -kEdge + kUnit, -kEdge + 1, -kEdge, -kEdge - 1, -kEdge - kUnit - 1};
            for (uint32_t channels : {5u, 12u}) {
                Multi lib(channels, 96000);
                for (uint32_t k = 0; k < channels; ++k) {
                    DCR_State st = read_record(lib.record(k));
                    const int64_t acc = sums[k % 10] - (int64_t{1} << 27);
                    const int64_t r = k % 4;  // the bits the floor drops
                    st.coef_g = 0;
                    st.x1[0] = st.x2[0] = 0;
                    if (k % 2 == 0) {
                        st.coef_a1 = 1 << 30;
                        st.coef_a2 = 0;
                        st.acc64[0] = 4 * acc + r;
                        st.acc64_prev[0] = -4 * acc;
                    } else {
                        st.coef_a1 = 0;
                        st.coef_a2 = -(1 << 30);
                        st.acc64[0] = 4 * acc;
                        st.acc64_prev[0] = -4 * acc - r;
                    }
                    std::memcpy(lib.record(k), &st, sizeof st);
                }
                const std::vector<unsigned char> in(3 * size_t{channels} * 4, 0);
                expect_lanes_match(lc, channels, lib, in, 3, std::vector<uint8_t>(channels, 1), channels % 2 == 0,
                                   "high-precision sums at +-2^59");
                if (testing::Test::HasFatalFailure()) return;
            }
            continue;
        }
        for (uint32_t channels : {4u, 7u, 16u, 19u, 33u}) {
            for (int edge = 0; edge < 4; ++edge) {
                const bool top = edge < 2, outside = edge % 2 != 0;
                const uint32_t frames = 40;
                // Channel k: an offset against the edge for 20 + k % 7 frames,
                // the edge frame, then the offset again.
                std::vector<unsigned char> in(size_t{frames} * channels * bytes_of(lc.filter));
                Multi lib(channels, 48000);
                const int64_t dc = static_cast<int64_t>((top ? -0.75 : 0.75) * static_cast<double>(range_max(lc.filter)));
                for (uint32_t k = 0; k < channels; ++k) {
                    const uint32_t at = 20 + k % 7;
                    DCR_State st = read_record(lib.record(k));
                    std::vector<unsigned char> pre(size_t{at} * bytes_of(lc.filter)), sink(pre.size());
                    for (uint32_t n = 0; n < at; ++n) put(lc.filter, &pre[n * bytes_of(lc.filter)], dc);
                    mono_portable(lc.filter)(st, pre.data(), sink.data(), at);
                    const int64_t bound = top ? range_max(lc.filter) + 1 : -range_max(lc.filter) - 1;
                    int64_t x = first_reaching(lc.filter, st, bound);
                    if (top != outside) x -= 1;  // top inside, bottom outside: the step below
                    ASSERT_TRUE(x >= -range_max(lc.filter) - 1 && x <= range_max(lc.filter));
                    for (uint32_t n = 0; n < frames; ++n) {
                        put(lc.filter, &in[(size_t{n} * channels + k) * bytes_of(lc.filter)], n == at ? x : dc);
                    }
                }
                std::vector<uint8_t> run(channels, 1);
                expect_lanes_match(lc, channels, lib, in, frames, run, edge % 2 == 0, "edge " + std::to_string(edge));
                if (testing::Test::HasFatalFailure()) return;
            }
        }
        // Records at the 32-bit filter's clamp bound of the sum, 2^46 (and the
        // 16-bit one's, 2^30): a = 2^30, b = -1, c = 0 makes u = 2^30 x -
        // x_prev + 2^14 land on +-2^46 and one step beside it.
        if (lc.filter != Filter::k24) continue;
        const uint32_t channels = 8;
        Multi lib(channels, 48000);
        std::vector<unsigned char> in(3 * channels * 4);
        const int64_t xs[8][3] = {{1 << 14, 1 << 16, 0},      {(1 << 14) + 1, 1 << 16, 0}, {(1 << 14) - 1, 1 << 16, 0},
                                  {1 << 14, -(1 << 16), 0},   {(1 << 14) + 1, -(1 << 16), 0},
                                  {(1 << 14) - 1, -(1 << 16), 0}, {0, INT32_MAX, INT32_MIN}, {0, INT32_MIN, INT32_MAX}};
        for (uint32_t k = 0; k < channels; ++k) {
            DCR_State st = read_record(lib.record(k));
            st.coef_a = 1 << 30;
            st.coef_b = -1;
            st.coef_c = 0;
            std::memcpy(lib.record(k), &st, sizeof st);
            for (uint32_t n = 0; n < 3; ++n) put(Filter::k24, &in[(n * channels + k) * 4], xs[k][n]);
        }
        expect_lanes_match(lc, channels, lib, in, 3, std::vector<uint8_t>(channels, 1), false, "sums at +-2^46");
        if (testing::Test::HasFatalFailure()) return;
    }
}

// ---- the multichannel entry points against N mono instances ----------------

uint32_t multi_process(Filter f, void* h, const unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    if (f == Filter::k16) {
        return DCR_Multi_Process(h, reinterpret_cast<const int16_t*>(in), ib, reinterpret_cast<int16_t*>(out), ob);
    }
    if (f == Filter::k24) {
        return DCR_Multi_Process_24(h, reinterpret_cast<const int32_t*>(in), ib, reinterpret_cast<int32_t*>(out), ob);
    }
    return DCR_Multi_Process_24_High_Precision(h, reinterpret_cast<const int32_t*>(in), ib,
                                               reinterpret_cast<int32_t*>(out), ob);
}

uint32_t mono_process(Filter f, void* h, const unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    if (f == Filter::k16) {
        return DCR_Process(h, reinterpret_cast<const int16_t*>(in), ib, reinterpret_cast<int16_t*>(out), ob);
    }
    if (f == Filter::k24) {
        return DCR_Process_24(h, reinterpret_cast<const int32_t*>(in), ib, reinterpret_cast<int32_t*>(out), ob);
    }
    return DCR_Process_24_High_Precision(h, reinterpret_cast<const int32_t*>(in), ib, reinterpret_cast<int32_t*>(out),
                                         ob);
}

// A stream of blocks of random length through one multichannel instance and
// through N mono instances; at 8000 Hz the fade-out (80 + 128 frames)
// completes often, so channels go idle, come back and fade while others
// carry signal.
void stream_against_mono(Filter f, uint32_t channels, uint32_t rate, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t sb = bytes_of(f);
    uint32_t size = 0;
    DCR_Multi_GetBufferSize(channels, &size);
    ASSERT_EQ(size, dcr::kMultiHeaderBytes + channels * dcr::kRecordBytes);
    std::vector<unsigned char> multi(size + 3);
    void* const h = multi.data() + 3;
    ASSERT_EQ(DCR_Multi_Open(h, channels, rate, 42), h);
    std::vector<std::vector<unsigned char>> mono(channels, std::vector<unsigned char>(DCR_BUFFER_SIZE));
    for (auto& m : mono) ASSERT_EQ(DCR_Open(m.data(), 1, rate, 42), m.data());
    for (int block = 0; block < 60; ++block) {
        const uint32_t frames = block % 10 == 9 ? 0 : rng() % 160;
        const size_t trailing = rng() % 4 == 0 ? rng() % (channels * sb) : 0;
        const std::vector<unsigned char> in = make_block(f, channels, frames, rng, trailing);
        const bool in_place = rng() % 2 != 0;
        // The expected: each channel through its mono instance; the trailing
        // bytes of an incomplete frame left as they were.
        std::vector<unsigned char> want(in.size(), 0x5A);
        if (in_place) want = in;
        for (uint32_t k = 0; k < channels; ++k) {
            std::vector<unsigned char> ch = gather(in.data(), sb, channels, k, frames), ch_out(ch.size(), 0xEE);
            uint32_t ib = static_cast<uint32_t>(ch.size()), ob = ib;
            ASSERT_EQ(mono_process(f, mono[k].data(), ch.data(), &ib, ch_out.data(), &ob), ch.size());
            scatter(want.data(), sb, channels, k, ch_out);
        }
        std::vector<unsigned char> got(in.size(), 0x5A);
        if (in_place) got = in;
        const uint32_t length = static_cast<uint32_t>(in.size());
        uint32_t ib = length + 5, ob = length;  // L is the smaller count
        ASSERT_EQ(multi_process(f, h, in_place ? got.data() : in.data(), &ib, got.data(), &ob), length);
        ASSERT_EQ(ib, 5u);
        ASSERT_EQ(ob, length);
        const std::string what = std::string(dcr::filter_name(f)) + ", " + std::to_string(channels) + " channels at " +
                                 std::to_string(rate) + " Hz, seed " + std::to_string(seed) + ", block " +
                                 std::to_string(block);
        ASSERT_EQ(got, want) << what;
        for (uint32_t k = 0; k < channels; ++k) {
            alignas(8) unsigned char rec[DCR_BUFFER_SIZE];
            ASSERT_EQ(DCR_Multi_GetChannelRecord(h, k, rec), 1u);
            ASSERT_TRUE(same_record(read_record(rec), read_record(mono[k].data()), k)) << what;
        }
    }
}

class MultiEntryPoints : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
#if defined(DCR_SIMD_AVX2)
        dcr::deny_avx2_for_tests(GetParam());
#else
        if (GetParam()) GTEST_SKIP() << "no AVX2 loops on this target";
#endif
    }
    void TearDown() override {
#if defined(DCR_SIMD_AVX2)
        dcr::deny_avx2_for_tests(false);
#endif
    }
};

TEST_P(MultiEntryPoints, EveryChannelAsItsMonoInstance) {
    for (Filter f : {Filter::k16, Filter::k24, Filter::kHp}) {
        // Up to the widest layout; above 255 channels, layouts of an odd
        // count have silence scans of their own (too wide for its accumulators).
        for (uint32_t channels : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 12u, 16u, 17u, 31u, 32u, 64u, 255u, 256u, 257u, 1023u,
                                  DCR_MULTI_MAX_CHANNELS}) {
            for (uint32_t rate : {8000u, f == Filter::kHp ? 96000u : 48000u}) {
                stream_against_mono(f, channels, rate, channels * 31u + rate + static_cast<uint32_t>(f));
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, MultiEntryPoints, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "AVX2Denied" : "AsThe"
                                                                                                       "Processor"; });

// ---- the interface's own rules -------------------------------------------------

TEST(MultiInterface, SizesOpenAndReConfig) {
    uint32_t size = 123;
    DCR_Multi_GetBufferSize(0, &size);
    EXPECT_EQ(size, 0u);
    DCR_Multi_GetBufferSize(DCR_MULTI_MAX_CHANNELS + 1, &size);
    EXPECT_EQ(size, 0u);
    DCR_Multi_GetBufferSize(DCR_MULTI_MAX_CHANNELS, &size);
    EXPECT_EQ(size, dcr::kMultiHeaderBytes + DCR_MULTI_MAX_CHANNELS * dcr::kRecordBytes);
    DCR_Multi_GetBufferSize(3, nullptr);  // nothing to write

    std::vector<unsigned char> buf(dcr::kMultiHeaderBytes + 6 * dcr::kRecordBytes, 0xCC);
    EXPECT_EQ(DCR_Multi_Open(nullptr, 4, 48000, 0), nullptr);
    EXPECT_EQ(DCR_Multi_Open(buf.data(), 0, 48000, 0), nullptr);
    EXPECT_EQ(DCR_Multi_Open(buf.data(), DCR_MULTI_MAX_CHANNELS + 1, 48000, 0), nullptr);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char c) { return c == 0xCC; }));

    ASSERT_EQ(DCR_Multi_Open(buf.data(), 6, 44100, 9), buf.data());
    // Each channel's record is the mono record DCR_Open writes.
    alignas(8) unsigned char mono[DCR_BUFFER_SIZE], rec[DCR_BUFFER_SIZE];
    DCR_Open(mono, 1, 44100, 9);
    for (uint32_t k = 0; k < 6; ++k) {
        ASSERT_EQ(DCR_Multi_GetChannelRecord(buf.data(), k, rec), 1u);
        EXPECT_EQ(std::memcmp(rec, mono, sizeof(DCR_State)), 0) << k;
    }
    EXPECT_EQ(DCR_Multi_GetChannelRecord(buf.data(), 6, rec), 0u);
    EXPECT_EQ(DCR_Multi_GetChannelRecord(nullptr, 0, rec), 0u);
    EXPECT_EQ(DCR_Multi_GetChannelRecord(buf.data(), 0, nullptr), 0u);

    // Fewer channels, another rate: as opened so; more than the buffer holds: rejected.
    const std::vector<unsigned char> before = buf;
    EXPECT_EQ(DCR_Multi_ReConfig(buf.data(), 7, 48000, 0), 0u);
    EXPECT_EQ(DCR_Multi_ReConfig(buf.data(), 0, 48000, 0), 0u);
    EXPECT_EQ(DCR_Multi_ReConfig(nullptr, 3, 48000, 0), 0u);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(DCR_Multi_ReConfig(buf.data(), 3, 96000, 1), 1u);
    DCR_Open(mono, 1, 96000, 1);
    EXPECT_EQ(DCR_Multi_GetChannelRecord(buf.data(), 3, rec), 0u);
    ASSERT_EQ(DCR_Multi_GetChannelRecord(buf.data(), 2, rec), 1u);
    EXPECT_EQ(std::memcmp(rec, mono, sizeof(DCR_State)), 0);
    // And back to the count it was opened with.
    EXPECT_EQ(DCR_Multi_ReConfig(buf.data(), 6, 48000, 0), 1u);
    DCR_Multi_Close(buf.data());
}

TEST(MultiInterface, RejectedCallsChangeNothing) {
    std::vector<unsigned char> buf(dcr::kMultiHeaderBytes + 4 * dcr::kRecordBytes);
    ASSERT_NE(DCR_Multi_Open(buf.data(), 4, 48000, 0), nullptr);
    int16_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, out[16] = {};
    uint32_t ib = sizeof in, ob = sizeof out;
    EXPECT_EQ(DCR_Multi_Process(nullptr, in, &ib, out, &ob), 0u);
    EXPECT_EQ(DCR_Multi_Process(buf.data(), in, nullptr, out, &ob), 0u);
    EXPECT_EQ(DCR_Multi_Process(buf.data(), in, &ib, out, nullptr), 0u);
    EXPECT_EQ(DCR_Multi_Process(buf.data(), nullptr, &ib, out, &ob), 0u);
    EXPECT_EQ(DCR_Multi_Process_24(buf.data(), reinterpret_cast<int32_t*>(in), &ib, nullptr, &ob), 0u);
    // A record whose channel count was overwritten.
    std::vector<unsigned char> bad = buf;
    const uint32_t zero = 0, many = DCR_MULTI_MAX_CHANNELS + 1;
    for (uint32_t c : {zero, many}) {
        std::memcpy(bad.data(), &c, 4);
        const std::vector<unsigned char> before = bad;
        EXPECT_EQ(DCR_Multi_Process_24_High_Precision(bad.data(), reinterpret_cast<int32_t*>(in), &ib,
                                                      reinterpret_cast<int32_t*>(out), &ob),
                  0u);
        EXPECT_EQ(bad, before);
    }
    EXPECT_EQ(ib, sizeof in);
    EXPECT_EQ(ob, sizeof out);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](int16_t v) { return v == 0; }));
    // An empty block: nothing read or written, the counts as the contract says.
    ib = 0;
    ob = 8;
    EXPECT_EQ(DCR_Multi_Process(buf.data(), nullptr, &ib, nullptr, &ob), 0u);
    EXPECT_EQ(ob, 0u);
}

// ---- dispatch: the first usable row -------------------------------------------

// The first row of the target's table for the entry point and layout whose
// check passes (and, for a lane row, whose channel count is met); the
// portable table's where the target's has none.
const dcr::LoopRow* first_usable(Filter f, dcr::Layout layout, uint32_t channels, bool portable_only) {
    for (const dcr::LoopTable& t : {dcr::target_loops(), dcr::portable_loops()}) {
        if (portable_only && t.rows != dcr::portable_loops().rows) continue;
        for (const dcr::LoopRow& r : t) {
            if (r.filter != f || r.layout != layout) continue;
            if (r.usable != nullptr && !r.usable()) continue;
            if (layout == dcr::Layout::kLanes && channels < r.min_channels) continue;
            return &r;
        }
    }
    return nullptr;
}

// The dispatch takes the first usable row of its table in order, a record
// with other first-order coefficients the portable row; with AVX2 denied
// too, where the build has AVX2 rows.
TEST(Dispatch, TakesTheFirstUsableRowOfTheTable) {
#if defined(DCR_SIMD_AVX2)
    struct Restore {
        ~Restore() { dcr::deny_avx2_for_tests(false); }
    } restore;
    const bool denials[] = {false, true};
#else
    const bool denials[] = {false};
#endif
    for (bool denied : denials) {
#if defined(DCR_SIMD_AVX2)
        dcr::deny_avx2_for_tests(denied);
#endif
        for (Filter f : {Filter::k16, Filter::k24, Filter::kHp}) {
            for (uint32_t channels : {1u, 2u}) {
                const std::string what = std::string(dcr::filter_name(f)) + ", " + std::to_string(channels) +
                                         " channels" + (denied ? ", AVX2 denied" : "");
                const dcr::Layout layout = channels == 1 ? dcr::Layout::kMono : dcr::Layout::kStereo;
                alignas(8) unsigned char h[DCR_BUFFER_SIZE];
                ASSERT_NE(DCR_Open(h, channels, f == Filter::kHp ? 96000 : 48000, 0), nullptr);
                DCR_State st = read_record(h);
                const dcr::LoopRow* want = first_usable(f, layout, channels, false);
                ASSERT_NE(want, nullptr) << what;
                EXPECT_EQ(dcr::chosen_filter(f, st), want->run) << what << ": want " << want->name;
                // Other first-order coefficients: the portable row (high precision: any coefficients).
                st.coef_c = 32000;
                const dcr::LoopRow* other = first_usable(f, layout, channels, f != Filter::kHp);
                EXPECT_EQ(dcr::chosen_filter(f, st), other->run) << what << ", c = 32000: want " << other->name;
            }
            for (uint32_t channels : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 64u}) {
                const dcr::LoopRow* want = first_usable(f, dcr::Layout::kLanes, channels, false);
                ASSERT_NE(want, nullptr);
                EXPECT_EQ(dcr::chosen_lanes(f, channels), want->lanes)
                    << dcr::filter_name(f) << ", " << channels << " channels" << (denied ? ", AVX2 denied" : "")
                    << ": want " << want->name;
            }
        }
    }
}

// ---- dispatch without AVX2 ---------------------------------------------------

#if defined(DCR_SIMD_AVX2)
bool is_avx2_filter(dcr::FilterFn fn) {
    for (const dcr::LoopRow& l : dcr::target_loops()) {
        if (l.run == fn) return l.usable == dcr::avx2_usable;
    }
    return false;
}

bool is_avx2_lanes(dcr::LanesFn fn) {
    for (const dcr::LoopRow& l : dcr::target_loops()) {
        if (l.lanes == fn) return l.usable == dcr::avx2_usable;
    }
    return false;
}

TEST(Dispatch, NoAvx2LoopWhereTheCheckSaysNo) {
    struct Restore {
        ~Restore() { dcr::deny_avx2_for_tests(false); }
    } restore;
    for (bool denied : {false, true}) {
        dcr::deny_avx2_for_tests(denied);
        const bool avx2 = !denied && __builtin_cpu_supports("avx2");
        int avx2_picks = 0;
        for (Filter f : {Filter::k16, Filter::k24, Filter::kHp}) {
            for (uint32_t channels : {1u, 2u}) {
                alignas(8) unsigned char h[DCR_BUFFER_SIZE];
                DCR_Open(h, channels, f == Filter::kHp ? 96000 : 48000, 0);
                const dcr::FilterFn fn = dcr::chosen_filter(f, read_record(h));
                if (!avx2) {
                    EXPECT_FALSE(is_avx2_filter(fn)) << dcr::filter_name(f) << ", " << channels << " channels";
                }
                avx2_picks += is_avx2_filter(fn);
            }
            for (uint32_t channels : {3u, 4u, 8u, 16u, 64u}) {
                const dcr::LanesFn fn = dcr::chosen_lanes(f, channels);
                if (!avx2) {
                    EXPECT_FALSE(is_avx2_lanes(fn)) << dcr::filter_name(f) << ", " << channels << " channels";
                }
                avx2_picks += is_avx2_lanes(fn);
            }
        }
        // Where the processor has AVX2 and nothing denies it, the AVX2 loops run.
        if (avx2) {
            EXPECT_GT(avx2_picks, 0);
        }
    }
}
#endif

}  // namespace
