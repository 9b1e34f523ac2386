// SPDX-License-Identifier: MIT
// The LV2 module loaded in-process, as a host loads it: its output against
// the library's 32-bit stream on the same blocks, the conversions at their
// edges, the announced block length, in-place ports, activate and the
// enabled port, and no allocation in run().
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dcr_float.hpp"
#include "expected.h"

// Counts operator new while a test asks for it; the module's calls resolve
// to this definition as well. (Kept out of line, so that gcc does not pair
// an inlined malloc with an inlined free and warn.)
static bool g_counting = false;
static long g_allocations = 0;
[[gnu::noinline]] void* operator new(size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using lv2test::Planar;

const LV2_Descriptor* descriptor(const char* uri) {
    static void* module = dlopen(DCR_LV2_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    for (uint32_t i = 0; entry && entry(i); ++i)
        if (std::string(entry(i)->URI) == uri) return entry(i);
    return nullptr;
}

// A minimal host: urid:map and, when asked, the options feature with
// bufsz:maxBlockLength.
class Host {
public:
    Host(size_t channels, double rate, int32_t max_block = 0) : channels_(channels) {
        map_ = {this, [](LV2_URID_Map_Handle h, const char* uri) {
                    auto* self = static_cast<Host*>(h);
                    for (size_t i = 0; i < self->uris_.size(); ++i)
                        if (self->uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
                    self->uris_.push_back(uri);
                    return static_cast<LV2_URID>(self->uris_.size());
                }};
        map_feature_ = {LV2_URID__map, &map_};
        max_block_ = max_block;
        options_[0] = {LV2_OPTIONS_INSTANCE, 0, map_.map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                       map_.map(this, LV2_ATOM__Int), &max_block_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        options_feature_ = {LV2_OPTIONS__options, options_};
        features_[0] = &map_feature_;
        features_[1] = max_block ? &options_feature_ : nullptr;
        features_[2] = nullptr;
        desc_ = descriptor(channels == 1 ? "urn:libdcr:lv2:mono" : "urn:libdcr:lv2:stereo");
        if (desc_) handle_ = desc_->instantiate(desc_, rate, "", features_);
        if (handle_) {
            desc_->connect_port(handle_, static_cast<uint32_t>(2 * channels), &enabled_);
            desc_->activate(handle_);
        }
    }
    ~Host() {
        if (handle_) {
            desc_->deactivate(handle_);
            desc_->cleanup(handle_);
        }
    }
    bool ok() const { return handle_ != nullptr; }
    void set_enabled(bool on) { enabled_ = on ? 1.0f : 0.0f; }
    void reactivate() {
        desc_->deactivate(handle_);
        desc_->activate(handle_);
    }

    // Runs `in` in calls of `block` frames into `out` (in place: `out` holds
    // the input and is connected to both ports). Allocates nothing.
    void process(const Planar& in, Planar& out, size_t block, bool in_place) {
        for (size_t at = 0; at < in[0].size(); at += block) {
            const size_t n = in[0].size() - at < block ? in[0].size() - at : block;
            for (size_t c = 0; c < channels_; ++c) {
                float* o = out[c].data() + at;
                desc_->connect_port(handle_, static_cast<uint32_t>(c),
                                    in_place ? o : const_cast<float*>(in[c].data() + at));
                desc_->connect_port(handle_, static_cast<uint32_t>(channels_ + c), o);
            }
            desc_->run(handle_, static_cast<uint32_t>(n));
        }
    }
    Planar run(const Planar& in, size_t block, bool in_place = false) {
        Planar out = in_place ? in : Planar(in.size(), std::vector<float>(in[0].size(), -2.0f));
        process(in, out, block, in_place);
        return out;
    }

private:
    size_t channels_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_Feature map_feature_{}, options_feature_{};
    int32_t max_block_ = 0;
    LV2_Options_Option options_[2]{};
    const LV2_Feature* features_[3]{};
    const LV2_Descriptor* desc_ = nullptr;
    LV2_Handle handle_ = nullptr;
    float enabled_ = 1.0f;
};

Planar slice(const Planar& x, size_t from, size_t to) {
    Planar out;
    for (const auto& ch : x) out.emplace_back(ch.begin() + static_cast<long>(from), ch.begin() + static_cast<long>(to));
    return out;
}

TEST(Lv2Convert, ToS32RoundsClampsAndZeroesNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int32_t y;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {0.5f, 1 << 30},
        {-1.0f, INT32_MIN},
        {1.0f, INT32_MAX},                          // +1.0 is one step over the top
        {1.5f, INT32_MAX},
        {-7.0f, INT32_MIN},
        {0x1p-31f, 1},
        {0x1p-32f, 1},                              // a half rounds away from zero
        {-0x1p-32f, -1},
        {0x1.8p-31f, 2},                            // 1.5 steps
        {0x1.4p-31f, 1},                            // 1.25 steps
        {0x1p-33f, 0},
        {0x1p-15f, 65536},                          // first signal above the silence range
        {-0x1p-15f, -65536},                        // still silent
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {inf, 0},
        {-inf, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dcr_float::to_s32(c.x), c.y) << c.x;
}

// Against the definition on a stride over every float bit pattern (both
// signs, NaNs, infinities, subnormals), and on the floats around each edge
// of the rounding and the clamp.
TEST(Lv2Convert, ToS32IsTheDefinitionOnEveryKindOfFloat) {
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4099) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(b));
        ASSERT_EQ(dcr_float::to_s32(x), lv2test::to_s32(x)) << std::hexfloat << x;
    }
    std::vector<float> edges = {1.0f, 0x1p-32f, 0x1.8p-31f, 0x1.4p-31f, 0x1p-15f, 0x1p-8f, 0x1p-9f, 0x1p-7f};
    for (int k = 1; k < 1 << 23; k = k * 3 + 1) edges.push_back(std::ldexp(static_cast<float>(k) + 0.5f, -31));
    for (float e : edges)
        for (float x : {e, -e}) {
            float lo = x, hi = x;
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(dcr_float::to_s32(lo), lv2test::to_s32(lo)) << std::hexfloat << lo;
                ASSERT_EQ(dcr_float::to_s32(hi), lv2test::to_s32(hi)) << std::hexfloat << hi;
                lo = std::nextafter(lo, -INFINITY);
                hi = std::nextafter(hi, INFINITY);
            }
        }
}

TEST(Lv2Convert, FromS32IsTheNearestFloat) {
    // Exact below 2^24; above, the nearest float with ties to even.
    const struct {
        int32_t y;
        float x;
    } cases[] = {
        {0, 0.0f},
        {1, 0x1p-31f},
        {-1, -0x1p-31f},
        {(1 << 24) - 1, 0x1.fffffep-8f},
        {(1 << 24) + 1, 0x1p-7f},                   // tie: to the even significand
        {(1 << 24) + 3, 0x1.000004p-7f},            // tie: up to the even one
        {INT32_MAX, 1.0f},
        {INT32_MIN, -1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(dcr_float::from_s32(c.y), c.x) << c.y;
    // The whole range against the definition, on a stride that meets every
    // rounding case.
    for (int64_t y = INT32_MIN; y <= INT32_MAX; y += 7919) {
        const float got = dcr_float::from_s32(static_cast<int32_t>(y));
        const float want = lv2test::from_s32(static_cast<int32_t>(y));
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << y;
        ASSERT_EQ(dcr_float::to_s32(got), lv2test::to_s32(got)) << y;
    }
}

// The block forms the plugin runs (mono, and stereo to and from one
// interleaved buffer), on each path this processor has: every sample must be
// the definition's, whatever its position in a vector step or in the tail,
// and whatever the alignment of the buffers.
TEST(Lv2Convert, BlockFormsAreTheDefinitionOnEveryPath) {
    std::vector<float> x;
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4099) x.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
    for (float e : {1.0f, 0x1.fffffep-1f, 0x1.8p-31f, 0x1p-15f, INFINITY, NAN})
        for (float v : {e, -e, std::nextafter(e, 0.0f), -std::nextafter(e, 0.0f)}) x.push_back(v);
    std::vector<int32_t> y;
    for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 7919) y.push_back(static_cast<int32_t>(v));
    for (int32_t v : {INT32_MAX, INT32_MIN, (1 << 24) + 1, (1 << 24) + 3, -(1 << 24) - 1}) y.push_back(v);
    std::vector<bool> paths = {false};
    if (dcr_float::have_avx2()) paths.push_back(true);
    for (bool avx2 : paths) {
        SCOPED_TRACE(avx2 ? "AVX2" : "portable");
        // Lengths around the vector step, at an odd offset; then everything.
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t n = 0; n <= 19; ++n) spans.push_back({1 + 3 * n, n});
        spans.push_back({0, x.size() / 2});
        for (auto [at, n] : spans) {
            const float* l = x.data() + at;
            const float* r = x.data() + x.size() / 2 + at;
            std::vector<int32_t> mono(n + 1, 0x5A5A5A5A), inter(2 * n + 1, 0x5A5A5A5A);
            dcr_float::to_s32_mono(l, mono.data() + 1, n, avx2);
            dcr_float::to_s32_stereo(l, r, inter.data() + 1, n, avx2);
            for (size_t f = 0; f < n; ++f) {
                ASSERT_EQ(mono[1 + f], lv2test::to_s32(l[f])) << std::hexfloat << l[f] << " n " << n;
                ASSERT_EQ(inter[1 + 2 * f], lv2test::to_s32(l[f])) << std::hexfloat << l[f] << " n " << n;
                ASSERT_EQ(inter[2 + 2 * f], lv2test::to_s32(r[f])) << std::hexfloat << r[f] << " n " << n;
            }
            ASSERT_EQ(mono[0], 0x5A5A5A5A);
            ASSERT_EQ(inter[0], 0x5A5A5A5A);
        }
        spans.back().second = y.size() / 2;
        for (auto [at, n] : spans) {
            const int32_t* in = y.data() + at;
            std::vector<float> mono(n + 2, -7.0f), left(n + 2, -7.0f), right(n + 2, -7.0f);
            dcr_float::from_s32_mono(in, mono.data() + 1, n, avx2);
            dcr_float::from_s32_stereo(in, left.data() + 1, right.data() + 1, n / 2, avx2);
            for (size_t f = 0; f < n; ++f) {
                const float want = lv2test::from_s32(in[f]);
                ASSERT_EQ(std::memcmp(&mono[1 + f], &want, sizeof want), 0) << in[f] << " n " << n;
                const float got = f % 2 ? right[1 + f / 2] : left[1 + f / 2];
                if (f / 2 < n / 2) {
                    ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << in[f] << " n " << n;
                }
            }
            ASSERT_EQ(mono[n + 1], -7.0f);
            ASSERT_EQ(left[n / 2 + 1], -7.0f);
            ASSERT_EQ(right[n / 2 + 1], -7.0f);
        }
    }
}

struct Case {
    size_t channels;
    uint32_t rate;
    size_t block;
    bool in_place;
};

std::string rate_name(int rate) {  // 48000 -> 48k, 44100 -> 44k1
    std::string r = std::to_string(rate / 1000) + "k" + std::to_string(1000 + rate % 1000).substr(1);
    while (r.back() == '0') r.pop_back();
    return r;
}
std::string name_of(const Case& c) {
    return std::to_string(c.channels) + "ch_" + rate_name(static_cast<int>(c.rate)) + "_" + std::to_string(c.block) +
           (c.in_place ? "_in_place" : "");
}
void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

class Output : public testing::TestWithParam<Case> {};

// Each run() call is one block of the stream; 5000-frame calls on the
// default 4096-frame buffers go through in two pieces.
TEST_P(Output, MatchesTheStream) {
    const Case c = GetParam();
    Host host(c.channels, c.rate);
    ASSERT_TRUE(host.ok());
    const Planar in = lv2test::test_signal(c.channels, c.rate, true);
    const Planar got = host.run(in, c.block, c.in_place);
    EXPECT_EQ(lv2test::first_difference(got, lv2test::expected_output(in, c.rate, c.block, 4096)), "");
}

INSTANTIATE_TEST_SUITE_P(Blocks, Output,
                         testing::Values(Case{1, 48000, 480, false}, Case{1, 48000, 1, true},
                                         Case{2, 48000, 480, true}, Case{2, 48000, 5000, false},
                                         Case{1, 96000, 960, false}, Case{2, 96000, 37, true},
                                         Case{2, 44100, 4096, false}, Case{1, 8000, 5000, true}),
                         [](const testing::TestParamInfo<Case>& info) { return name_of(info.param); });

// The stereo plugin reads both inputs before it writes an output, so an
// output port on the other channel's input buffer works too, enabled and
// disabled.
TEST(Lv2Ports, CrossedInPlaceBuffers) {
    const Planar in = lv2test::test_signal(2, 48000, true);
    const size_t half = 6000;
    const Planar head = slice(in, 0, half), rest = slice(in, half, in[0].size());
    const LV2_Descriptor* d = descriptor("urn:libdcr:lv2:stereo");
    ASSERT_NE(d, nullptr);
    LV2_Handle h = d->instantiate(d, 48000, "", nullptr);
    ASSERT_NE(h, nullptr);
    float enabled = 1.0f;
    d->connect_port(h, 4, &enabled);
    d->activate(h);
    auto crossed = [&](const Planar& x) {
        Planar buf = x;
        for (size_t at = 0; at < x[0].size(); at += 256) {
            const size_t n = std::min<size_t>(256, x[0].size() - at);
            d->connect_port(h, 0, buf[0].data() + at);
            d->connect_port(h, 1, buf[1].data() + at);
            d->connect_port(h, 2, buf[1].data() + at);  // out_l over in_r
            d->connect_port(h, 3, buf[0].data() + at);  // out_r over in_l
            d->run(h, static_cast<uint32_t>(n));
        }
        return Planar{buf[1], buf[0]};
    };
    EXPECT_EQ(lv2test::first_difference(crossed(head), lv2test::expected_output(head, 48000, 256, 4096)), "");
    enabled = 0.0f;
    EXPECT_EQ(lv2test::first_difference(crossed(rest), rest), "");
    d->cleanup(h);
}

// The buffers follow bufsz:maxBlockLength: a long run() goes through in
// pieces of that length, and a silent piece fades out sooner than the whole
// block would.
TEST(Lv2Ports, AnnouncedMaxBlockLengthSetsThePieces) {
    Planar in = lv2test::test_signal(1, 48000, false);
    in = slice(in, 0, 30000);
    for (size_t i = 200; i < in[0].size(); ++i) in[0][i] = 0.0f;  // signal, then 29800 silent frames
    in[0][20000] = 0.5f;
    const Planar by_64 = lv2test::expected_output(in, 48000, 30000, 64);
    const Planar by_4096 = lv2test::expected_output(in, 48000, 30000, 4096);
    ASSERT_NE(lv2test::first_difference(by_64, by_4096), "");
    ASSERT_NE(lv2test::first_difference(by_4096, lv2test::expected_output(in, 48000, 30000, 30000)), "");
    Host announced(1, 48000, 64);
    ASSERT_TRUE(announced.ok());
    EXPECT_EQ(lv2test::first_difference(announced.run(in, 30000), by_64), "");
    Host unannounced(1, 48000);
    EXPECT_EQ(lv2test::first_difference(unannounced.run(in, 30000), by_4096), "");
}

TEST(Lifecycle, ActivateStartsAgain) {
    const Planar in = lv2test::test_signal(2, 48000, false);
    const Planar head = slice(in, 0, 5000), rest = slice(in, 5000, in[0].size());
    Host host(2, 48000);
    ASSERT_TRUE(host.ok());
    host.run(head, 512);
    host.reactivate();
    EXPECT_EQ(lv2test::first_difference(host.run(rest, 512), lv2test::expected_output(rest, 48000, 512, 4096)), "");
}

// Disabled: the inputs come through bit for bit (NaNs and overs too); enabled
// again: a fresh start, not the histories from before.
TEST(Lifecycle, DisabledPassesThroughReEnableRestarts) {
    for (bool in_place : {false, true}) {
        const Planar in = lv2test::test_signal(2, 96000, true);
        const Planar head = slice(in, 0, 4000), middle = slice(in, 4000, 8000), rest = slice(in, 8000, in[0].size());
        Host host(2, 96000);
        ASSERT_TRUE(host.ok());
        host.run(head, 1000, in_place);
        host.set_enabled(false);
        EXPECT_EQ(lv2test::first_difference(host.run(middle, 1000, in_place), middle), "") << in_place;
        host.set_enabled(true);
        const Planar got = host.run(rest, 1000, in_place);
        EXPECT_EQ(lv2test::first_difference(got, lv2test::expected_output(rest, 96000, 1000, 4096)), "") << in_place;
    }
}

TEST(Lifecycle, RunAllocatesNothing) {
    const Planar in = lv2test::test_signal(2, 48000, true);
    Host host(2, 48000, 256);  // 1000-frame calls: four pieces each
    ASSERT_TRUE(host.ok());
    Planar out = in;
    g_allocations = 0;
    g_counting = true;
    host.process(out, out, 1000, true);
    g_counting = false;
    EXPECT_EQ(g_allocations, 0);
}

// A host rate that is not a whole number runs as the nearest one (44099.6
// truncated would be 44099 Hz, whose fade-out timings differ).
TEST(Lifecycle, FractionalRateRunsAtTheNearestWholeRate) {
    const Planar in = lv2test::test_signal(2, 44100, false);
    const Planar want = lv2test::expected_output(in, 44100, 480, 4096);
    ASSERT_NE(lv2test::first_difference(lv2test::expected_output(in, 44099, 480, 4096), want), "")
        << "the fixture does not tell 44099 Hz from 44100 Hz";
    for (double rate : {44099.6, 44100.4}) {
        Host host(2, rate);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(lv2test::first_difference(host.run(in, 480), want), "") << rate;
    }
}

TEST(Lifecycle, RefusesUnusableRates) {
    const LV2_Descriptor* d = descriptor("urn:libdcr:lv2:mono");
    ASSERT_NE(d, nullptr);
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e12})
        EXPECT_EQ(d->instantiate(d, rate, "", nullptr), nullptr) << rate;
}

}  // namespace
