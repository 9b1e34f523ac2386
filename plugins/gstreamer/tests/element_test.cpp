// SPDX-License-Identifier: MIT
// The dcr element through GStreamer's check harness: what a pipeline cannot
// show (resets on DISCONT, FLUSH_STOP and the end of passthrough, GAP
// buffers, long and misaligned buffers, no allocation per buffer), and every
// format against dcr::Stream on the same blocks.
#include <gst/audio/audio.h>
#include <gst/base/gstbasetransform.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dcr.hpp"
#include "dcr_float.hpp"

extern "C" void gst_plugin_dcr_register(void);

// ---- allocation counting (glibc; not with a sanitizer's allocator) ----
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DCR_FOREIGN_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DCR_FOREIGN_MALLOC 1
#endif

namespace {
thread_local bool counting = false;
// valgrind runs the test with its preload library, and its own allocator.
const bool kUnderValgrind = [] {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}();
std::atomic<long> allocations{0};
}  // namespace

#if !defined(DCR_FOREIGN_MALLOC) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n) {
    if (counting) ++allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    if (counting) ++allocations;
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    if (counting) ++allocations;
    return __libc_realloc(p, n);
}
int posix_memalign(void** p, size_t align, size_t n) {
    if (counting) ++allocations;
    *p = __libc_memalign(align, n);
    return *p ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(size_t align, size_t n) {
    if (counting) ++allocations;
    return __libc_memalign(align, n);
}
}
const bool kCountsAllocations = !kUnderValgrind;
#else
constexpr bool kCountsAllocations = false;
#endif

namespace {

struct Format {
    const char* gst;  // caps format name
    dcr::Sample sample;
    int bytes;
    bool is_float = false;
};
const Format kS16{GST_AUDIO_NE(S16), dcr::Sample::s16, 2};
const Format kS32{GST_AUDIO_NE(S32), dcr::Sample::s32, 4};
const Format kS24_32{GST_AUDIO_NE(S24_32), dcr::Sample::s24_low, 4};
const Format kF32{GST_AUDIO_NE(F32), dcr::Sample::s32, 4, true};
const Format kF64{GST_AUDIO_NE(F64), dcr::Sample::s32, 8, true};

std::string caps_of(const Format& f, int channels, int rate) {
    return "audio/x-raw,format=" + std::string(f.gst) + ",layout=interleaved,rate=" + std::to_string(rate) +
           ",channels=" + std::to_string(channels) + (channels > 2 ? ",channel-mask=(bitmask)0" : "");
}

// Interleaved samples as bytes: tones on a DC offset, then `silent` frames
// of digital silence.
std::vector<uint8_t> signal(const Format& f, int channels, int rate, int frames, int silent = 0, int seed = 0) {
    std::vector<uint8_t> out(size_t(frames + silent) * channels * f.bytes, 0);
    const double full = f.sample == dcr::Sample::s16 ? 32767.0 : f.sample == dcr::Sample::s32 ? 2147483647.0 : 8388607.0;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double v = 0.3 - 0.1 * c + 0.5 * std::sin(2 * M_PI * (200.0 + 70 * c + seed) * (i + 7 * seed) / rate);
            const int32_t s = static_cast<int32_t>(std::lround(v * full));
            uint8_t* at = &out[(size_t(i) * channels + c) * f.bytes];
            if (f.is_float && f.bytes == 4) {
                const float x = static_cast<float>(v);
                std::memcpy(at, &x, 4);
            } else if (f.is_float) {
                std::memcpy(at, &v, 8);
            } else if (f.bytes == 2) {
                const int16_t s16 = static_cast<int16_t>(s);
                std::memcpy(at, &s16, 2);
            } else {
                std::memcpy(at, &s, 4);
            }
        }
    return out;
}

// What dcr::Stream makes of the same blocks; floats converted to int32 and
// back by the hosts' float rule around it, a block at a time.
struct Model {
    Model(const Format& f, int channels, int rate, size_t max_frames = 1 << 20,
          dcr::Filter16 filter16 = dcr::Filter16::wide)
        : f_(f),
          channels_(channels),
          stream_(f.sample, uint32_t(channels), uint32_t(rate), max_frames, dcr::Filter32::by_rate, filter16) {}
    std::vector<uint8_t> run(std::vector<uint8_t> block) {
        const size_t frames = block.size() / (size_t(channels_) * f_.bytes);
        if (f_.is_float) {
            const size_t count = block.size() / f_.bytes;
            std::vector<int32_t> s(count);
            for (size_t i = 0; i < count; ++i) {
                if (f_.bytes == 4) {
                    float x;
                    std::memcpy(&x, &block[4 * i], 4);
                    s[i] = dcr_float::to_s32(x);
                } else {
                    double x;
                    std::memcpy(&x, &block[8 * i], 8);
                    s[i] = dcr_float::to_s32(x);
                }
            }
            stream_.process(s.data(), frames);
            for (size_t i = 0; i < count; ++i) {
                if (f_.bytes == 4) {
                    const float y = dcr_float::from_s32(s[i]);
                    std::memcpy(&block[4 * i], &y, 4);
                } else {
                    const double y = dcr_float::from_s32_double(s[i]);
                    std::memcpy(&block[8 * i], &y, 8);
                }
            }
        } else if (f_.bytes == 2) {
            std::vector<int16_t> s(block.size() / 2);
            std::memcpy(s.data(), block.data(), block.size());
            stream_.process(s.data(), frames);
            std::memcpy(block.data(), s.data(), block.size());
        } else {
            std::vector<int32_t> s(block.size() / 4);
            std::memcpy(s.data(), block.data(), block.size());
            stream_.process(s.data(), frames);
            std::memcpy(block.data(), s.data(), block.size());
        }
        return block;
    }
    Format f_;
    int channels_;
    dcr::Stream stream_;
};

struct Out {
    std::vector<uint8_t> data;
    GstBufferFlags flags;
};

class Element {
public:
    // `wide`: the property, set before the caps (none: left at its default).
    Element(const Format& f, int channels, int rate, std::optional<bool> wide = std::nullopt)
        : h_(gst_harness_new("dcr")) {
        if (wide) g_object_set(h_->element, "wide", *wide ? TRUE : FALSE, nullptr);
        set_caps(f, channels, rate);
    }
    ~Element() { gst_harness_teardown(h_); }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    void set_caps(const Format& f, int channels, int rate) {
        gst_harness_set_src_caps_str(h_, caps_of(f, channels, rate).c_str());
    }
    Out push(const std::vector<uint8_t>& data, GstBufferFlags flags = GST_BUFFER_FLAG_LAST) {
        GstBuffer* buf = gst_buffer_new_memdup(data.data(), data.size());
        if (flags != GST_BUFFER_FLAG_LAST) GST_BUFFER_FLAG_SET(buf, flags);
        return push_buffer(buf);
    }
    Out push_buffer(GstBuffer* buf) {
        Out o{{}, GstBufferFlags(0)};
        const GstFlowReturn flow = gst_harness_push(h_, buf);
        EXPECT_EQ(flow, GST_FLOW_OK);
        if (flow != GST_FLOW_OK) return o;
        GstBuffer* out = gst_harness_pull(h_);
        GstMapInfo map;
        gst_buffer_map(out, &map, GST_MAP_READ);
        o.data.assign(map.data, map.data + map.size);
        gst_buffer_unmap(out, &map);
        o.flags = static_cast<GstBufferFlags>(GST_BUFFER_FLAGS(out));
        gst_buffer_unref(out);
        return o;
    }
    void flush() {
        gst_harness_push_event(h_, gst_event_new_flush_start());
        gst_harness_push_event(h_, gst_event_new_flush_stop(TRUE));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_harness_push_event(h_, gst_event_new_segment(&segment));
    }
    GstElement* element() const { return h_->element; }
    GstHarness* harness() const { return h_; }

private:
    GstHarness* h_;
};

std::vector<uint8_t> fresh(const Format& f, int channels, int rate, const std::vector<uint8_t>& block) {
    Element e(f, channels, rate);
    return e.push(block).data;
}

bool all_zero(const std::vector<uint8_t>& v) {
    for (uint8_t b : v)
        if (b) return false;
    return true;
}

// ---- each buffer is one block of the stream, in every format ----

struct Case {
    const char* name;
    Format f;
    int channels;
    int rate;
};
const Case kCases[] = {
    {"s16_1ch_8k", kS16, 1, 8000},       {"s16_2ch_44k1", kS16, 2, 44100},
    {"s16_8ch_48k", kS16, 8, 48000},      {"s32_2ch_48k", kS32, 2, 48000},
    {"s32_1ch_192k", kS32, 1, 192000},   {"s32_3ch_12k345", kS32, 3, 12345},
    {"s24_2ch_44k1", kS24_32, 2, 44100}, {"s24_6ch_96k", kS24_32, 6, 96000},
    {"f32_1ch_48k", kF32, 1, 48000},     {"f32_2ch_44k1", kF32, 2, 44100},
    {"f32_6ch_96k", kF32, 6, 96000},     {"f64_2ch_48k", kF64, 2, 48000},
    {"f64_3ch_192k", kF64, 3, 192000},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Formats : public ::testing::TestWithParam<Case> {};

// Buffers of odd sizes, with silent ones long enough to reach idle and a
// block that is silent only in its second half.
std::vector<std::vector<uint8_t>> odd_blocks(const Case& c) {
    return {
        signal(c.f, c.channels, c.rate, c.rate / 100),     signal(c.f, c.channels, c.rate, 1, 0, 1),
        signal(c.f, c.channels, c.rate, 37, 0, 2),         signal(c.f, c.channels, c.rate, 0, c.rate / 10),
        signal(c.f, c.channels, c.rate, 0, c.rate / 100),  signal(c.f, c.channels, c.rate, c.rate / 50, 0, 3),
        signal(c.f, c.channels, c.rate, 64, c.rate / 200), signal(c.f, c.channels, c.rate, 0, c.rate / 20),
    };
}

TEST_P(Formats, BufferIsOneBlock) {
    const Case& c = GetParam();
    Element e(c.f, c.channels, c.rate);
    Model m(c.f, c.channels, c.rate);
    const std::vector<std::vector<uint8_t>> blocks = odd_blocks(c);
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(e.push(blocks[i]).data, m.run(blocks[i])) << "buffer " << i;
}

// The default is wide: S16 through the 32-bit filter (dcr::Filter16::wide),
// which the tests above compare with; wide=true names it.
TEST_P(Formats, DefaultIsWideAndTrueNamesIt) {
    const Case& c = GetParam();
    Element def(c.f, c.channels, c.rate), named(c.f, c.channels, c.rate, true);
    gboolean wide = FALSE;
    g_object_get(def.element(), "wide", &wide, nullptr);
    EXPECT_TRUE(wide);
    Model m(c.f, c.channels, c.rate, 1 << 20, dcr::Filter16::wide);
    const std::vector<std::vector<uint8_t>> blocks = odd_blocks(c);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::vector<uint8_t> want = m.run(blocks[i]);
        EXPECT_EQ(def.push(blocks[i]).data, want) << "buffer " << i;
        EXPECT_EQ(named.push(blocks[i]).data, want) << "buffer " << i;
    }
}

// DCR_Process called directly on each buffer: one instance for mono and
// stereo, one mono instance per channel on its deinterleaved samples for
// more.
struct DirectProcess {
    DirectProcess(int channels, int rate) : channels_(channels), records_(channels <= 2 ? 1 : size_t(channels)) {
        for (Record& r : records_) DCR_Open(r.bytes, channels <= 2 ? uint32_t(channels) : 1, uint32_t(rate), 0);
    }
    std::vector<uint8_t> run(std::vector<uint8_t> block) {
        const size_t samples = block.size() / 2, frames = samples / size_t(channels_);
        std::vector<int16_t> s(samples);
        std::memcpy(s.data(), block.data(), block.size());
        if (records_.size() == 1) {
            uint32_t in = uint32_t(block.size()), out = in;
            DCR_Process(records_[0].bytes, s.data(), &in, s.data(), &out);
        } else {
            std::vector<int16_t> ch(frames);
            for (size_t c = 0; c < records_.size(); ++c) {
                for (size_t i = 0; i < frames; ++i) ch[i] = s[i * records_.size() + c];
                uint32_t in = uint32_t(frames * 2), out = in;
                DCR_Process(records_[c].bytes, ch.data(), &in, ch.data(), &out);
                for (size_t i = 0; i < frames; ++i) s[i * records_.size() + c] = ch[i];
            }
        }
        std::memcpy(block.data(), s.data(), block.size());
        return block;
    }
    struct Record {
        alignas(8) unsigned char bytes[DCR_BUFFER_SIZE];
    };
    int channels_;
    std::vector<Record> records_;
};

// wide=false: S16 is DCR_Process's output, bit for bit (and not the
// default's); the 32-bit formats are not changed by it.
TEST_P(Formats, WideFalseIsDcrProcess) {
    const Case& c = GetParam();
    Element exact(c.f, c.channels, c.rate, false), def(c.f, c.channels, c.rate);
    gboolean wide = TRUE;
    g_object_get(exact.element(), "wide", &wide, nullptr);
    EXPECT_FALSE(wide);
    Model m(c.f, c.channels, c.rate);
    DirectProcess direct(c.channels, c.rate);
    bool differs = false;
    const std::vector<std::vector<uint8_t>> blocks = odd_blocks(c);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::vector<uint8_t> got = exact.push(blocks[i]).data;
        EXPECT_EQ(got, c.f.sample == dcr::Sample::s16 ? direct.run(blocks[i]) : m.run(blocks[i])) << "buffer " << i;
        differs = differs || got != def.push(blocks[i]).data;
    }
    EXPECT_EQ(differs, c.f.sample == dcr::Sample::s16) << "wide=false changes S16 only";
}

INSTANTIATE_TEST_SUITE_P(Caps, Formats, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Element, LongBufferIsProcessedInOneSecondPieces) {
    for (const Format& f : {kS16, kF32}) {
        // 1000 Hz: pieces of 1000 frames. Signal then silence in one buffer: the
        // second piece is silent on its own and starts the fade-out.
        const int rate = 1000;
        const std::vector<uint8_t> block = signal(f, 2, rate, 1000, 1500);
        const size_t frame = 2 * size_t(f.bytes);
        Element one(f, 2, rate), pieces(f, 2, rate);
        std::vector<uint8_t> want;
        for (size_t at = 0; at < 2500; at += 1000) {
            const size_t n = at + 1000 <= 2500 ? 1000 : 2500 - at;
            const std::vector<uint8_t> piece(block.begin() + long(at * frame), block.begin() + long((at + n) * frame));
            const std::vector<uint8_t> out = pieces.push(piece).data;
            want.insert(want.end(), out.begin(), out.end());
        }
        EXPECT_EQ(one.push(block).data, want) << f.gst;
        Model whole(f, 2, rate);
        EXPECT_NE(whole.run(block), want) << "the fixture does not tell pieces from one block";
    }
}

// Floats take the float rule at its edges: overs clip, NaN and infinities
// become 0, and silence is |x| < 2^-15 (-2^-15 included), which an idle
// instance copies through in the integer domain (rounded to multiples of
// 2^-31).
TEST(Element, FloatSamplesFollowTheFloatRule) {
    const float edges[] = {NAN, INFINITY, -INFINITY, 1.0f, 1.5f, -1.0f, -3.0f, 0x1p-15f, -0x1p-15f, 0x1p-16f,
                           -0x1.8p-16f, 1e-40f, -0.0f, 0x1.fffffep-1f, 0.25f + 0x1p-30f, -0.3f};
    for (const Format& f : {kF32, kF64}) {
        const size_t n = sizeof edges / sizeof edges[0];
        std::vector<uint8_t> block(n * 2 * size_t(f.bytes));  // stereo: each edge on both channels
        for (size_t i = 0; i < 2 * n; ++i) {
            const double x = edges[i / 2];
            if (f.bytes == 4)
                std::memcpy(&block[4 * i], &edges[i / 2], 4);
            else
                std::memcpy(&block[8 * i], &x, 8);
        }
        Element e(f, 2, 48000);
        Model m(f, 2, 48000);
        const std::vector<uint8_t> a = signal(f, 2, 48000, 480);
        EXPECT_EQ(e.push(a).data, m.run(a)) << f.gst;
        const std::vector<uint8_t> out = e.push(block).data;
        EXPECT_EQ(out, m.run(block)) << f.gst;
        for (size_t i = 0; i < 2 * n; ++i) {
            double y;
            if (f.bytes == 4) {
                float y32;
                std::memcpy(&y32, &out[4 * i], 4);
                y = y32;
            } else {
                std::memcpy(&y, &out[8 * i], 8);
            }
            EXPECT_TRUE(std::isfinite(y) && std::fabs(y) <= 1.0) << f.gst << " sample " << i << ": " << y;
        }
        // Idle: samples under the threshold come back as their int32 values.
        const float quiet[] = {0x1.fffp-16f, -0x1p-15f, 0x1.234567p-20f, -0x1p-31f, 0x1p-33f, -0.0f, 0.0f, 3e-39f};
        const size_t q = sizeof quiet / sizeof quiet[0];
        std::vector<uint8_t> silent(q * size_t(f.bytes));
        for (size_t i = 0; i < q; ++i) {
            const double x = quiet[i];
            if (f.bytes == 4)
                std::memcpy(&silent[4 * i], &quiet[i], 4);
            else
                std::memcpy(&silent[8 * i], &x, 8);
        }
        Element idle(f, 1, 48000);
        const std::vector<uint8_t> copied = idle.push(silent).data;
        ASSERT_EQ(copied.size(), silent.size());
        for (size_t i = 0; i < q; ++i) {
            if (f.bytes == 4) {
                float y;
                std::memcpy(&y, &copied[4 * i], 4);
                EXPECT_EQ(y, dcr_float::from_s32(dcr_float::to_s32(quiet[i]))) << i;
            } else {
                double y;
                std::memcpy(&y, &copied[8 * i], 8);
                EXPECT_EQ(y, dcr_float::from_s32_double(dcr_float::to_s32(double(quiet[i])))) << i;
            }
        }
    }
}

// An offset under 1/8 of full scale: the 16-bit filter keeps most of it, wide
// removes it (under 0.0005 of full scale left after 2 s).
TEST(Element, WideRemovesASmallOffsetFrom16BitAudio) {
    const int rate = 48000;
    std::vector<uint8_t> block(size_t(rate / 100) * 2 * 2);
    for (size_t i = 0; i < block.size() / 2; ++i) {
        const int16_t s = static_cast<int16_t>(0.05 * 32768 + ((i * 2654435761u) >> 20) % 64);  // DC 0.05 + noise
        std::memcpy(&block[2 * i], &s, 2);
    }
    for (bool wide : {false, true}) {
        Element e(kS16, 2, rate, wide);
        double sum = 0;
        for (int i = 0; i < 200; ++i) {
            const std::vector<uint8_t> out = e.push(block).data;
            if (i < 190) continue;  // the last 100 ms
            for (size_t k = 0; k < out.size() / 2; ++k) {
                int16_t s;
                std::memcpy(&s, &out[2 * k], 2);
                sum += s;
            }
        }
        const double dc = sum / (10 * double(block.size() / 2)) / 32768;
        if (wide)
            EXPECT_LT(std::fabs(dc), 0.0005);
        else
            EXPECT_GT(dc, 0.04) << "the 16-bit filter holds the offset";
    }
}

// ---- resets ----

TEST(Element, DiscontBufferStartsAgainFromIdle) {
    for (const Format& f : {kS16, kS32, kS24_32}) {
        Element e(f, 2, 48000);
        e.push(signal(f, 2, 48000, 480));
        const std::vector<uint8_t> next = signal(f, 2, 48000, 480, 0, 5);
        EXPECT_EQ(e.push(next, GST_BUFFER_FLAG_DISCONT).data, fresh(f, 2, 48000, next)) << f.gst;
        Element cont(f, 2, 48000);
        cont.push(signal(f, 2, 48000, 480));
        EXPECT_NE(cont.push(next).data, fresh(f, 2, 48000, next)) << "without DISCONT the filter runs on";
    }
}

TEST(Element, FlushStopStartsAgainFromIdle) {
    Element e(kS32, 6, 96000);
    e.push(signal(kS32, 6, 96000, 960));
    e.flush();
    const std::vector<uint8_t> next = signal(kS32, 6, 96000, 960, 0, 4);
    EXPECT_EQ(e.push(next).data, fresh(kS32, 6, 96000, next));
}

// A flushing seek while buffers flow: FLUSH_START arrives from the seeking
// thread at any time, also while the streaming thread is inside the
// element's transform; FLUSH_STOP is serialised with the buffers (the pad's
// stream lock), so it comes only after that transform has returned. The
// reset belongs there: a reset on FLUSH_START would race the transform and
// leave what the buffer in flight did to the filter for after the flush.
// Here the buffer in flight runs through the transform between the two
// events, as the streaming thread would run it, so the order is fixed.
TEST(Element, FlushResetsAfterTheBufferInFlight) {
    for (const Case& c : {Case{"", kS16, 2, 48000}, Case{"", kS32, 6, 96000}}) {
        Element e(c.f, c.channels, c.rate);
        e.push(signal(c.f, c.channels, c.rate, c.rate / 100));  // caps set, stream made
        const std::vector<uint8_t> in_flight = signal(c.f, c.channels, c.rate, c.rate / 100, 0, 2);
        const std::vector<uint8_t> next = signal(c.f, c.channels, c.rate, c.rate / 100, 0, 4);

        gst_harness_push_event(e.harness(), gst_event_new_flush_start());
        GstBaseTransform* trans = GST_BASE_TRANSFORM(e.element());
        GstBuffer* buf = gst_buffer_new_memdup(in_flight.data(), in_flight.size());
        EXPECT_EQ(GST_BASE_TRANSFORM_GET_CLASS(trans)->transform_ip(trans, buf), GST_FLOW_OK);
        gst_buffer_unref(buf);  // dropped, as a flushing pad drops it
        gst_harness_push_event(e.harness(), gst_event_new_flush_stop(TRUE));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_harness_push_event(e.harness(), gst_event_new_segment(&segment));
        EXPECT_EQ(e.push(next).data, fresh(c.f, c.channels, c.rate, next)) << c.f.gst;

        // The buffer in flight does change what follows it.
        Element cont(c.f, c.channels, c.rate);
        cont.push(in_flight);
        EXPECT_NE(cont.push(next).data, fresh(c.f, c.channels, c.rate, next)) << "the fixture shows no state";
    }
}

// The same in a running pipeline: a streaming thread pushes buffers and a
// seeking thread flushes as a flushing seek does: FLUSH_START at any time,
// then, holding the stream lock (here a mutex the streaming thread holds
// around each push), FLUSH_STOP and a new segment. Every push ends OK or
// FLUSHING, and the first buffer after each flush is a fresh stream's. The
// test above shows a reset on FLUSH_START every time; this one only when a
// FLUSH_START meets a buffer inside the transform, which 200 flushes do in
// most runs.
TEST(Element, FlushingSeeksWhileAThreadPushes) {
    const Format f = kS16;
    Element e(f, 2, 48000);
    e.push(signal(f, 2, 48000, 480));
    const std::vector<uint8_t> block = signal(f, 2, 48000, 480, 0, 2);
    const std::vector<uint8_t> first = fresh(f, 2, 48000, block);
    std::mutex stream_lock;      // held around each push and around FLUSH_STOP
    std::mutex m;                // guards the counts below
    std::condition_variable cv;  // signalled when one of them changes
    bool seeking = false, after_flush = false, stop = false;
    int pushed = 0, checked = 0, bad_flow = 0, not_fresh = 0;
    std::thread streaming([&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return !seeking || stop; });  // the seek waits for no stream lock
                if (stop) return;
            }
            std::lock_guard<std::mutex> lock(stream_lock);
            const GstFlowReturn flow = gst_harness_push(e.harness(), gst_buffer_new_memdup(block.data(), block.size()));
            GstBuffer* out = flow == GST_FLOW_OK ? gst_harness_try_pull(e.harness()) : nullptr;
            std::vector<uint8_t> data;
            if (out) {
                GstMapInfo map;
                gst_buffer_map(out, &map, GST_MAP_READ);
                data.assign(map.data, map.data + map.size);
                gst_buffer_unmap(out, &map);
                gst_buffer_unref(out);
            }
            std::lock_guard<std::mutex> l(m);
            ++pushed;
            if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING) ++bad_flow;
            if (out && after_flush) {
                if (data != first) ++not_fresh;
                after_flush = false;
                ++checked;
            }
            cv.notify_all();
        }
    });
    const int flushes = kUnderValgrind ? 20 : 200;  // valgrind runs one thread at a time, slowly
    for (int i = 0; i < flushes; ++i) {
        // FLUSH_START while a buffer may be in the element.
        gst_harness_push_event(e.harness(), gst_event_new_flush_start());
        {
            std::lock_guard<std::mutex> l(m);
            seeking = true;
        }
        {
            std::lock_guard<std::mutex> lock(stream_lock);
            gst_harness_push_event(e.harness(), gst_event_new_flush_stop(TRUE));
            GstSegment segment;
            gst_segment_init(&segment, GST_FORMAT_TIME);
            gst_harness_push_event(e.harness(), gst_event_new_segment(&segment));
            while (GstBuffer* out = gst_harness_try_pull(e.harness())) gst_buffer_unref(out);
            std::lock_guard<std::mutex> l(m);
            seeking = false;
            after_flush = true;
        }
        cv.notify_all();
        // The first buffer after the flush and 0 to 3 more go through.
        std::unique_lock<std::mutex> l(m);
        const int more = pushed + 1 + i % 4;
        cv.wait(l, [&] { return checked > i && pushed >= more; });
    }
    {
        std::lock_guard<std::mutex> l(m);
        stop = true;
    }
    cv.notify_all();
    streaming.join();
    EXPECT_EQ(bad_flow, 0);
    EXPECT_EQ(checked, flushes);
    EXPECT_EQ(not_fresh, 0) << "buffers after a flush that are not a fresh stream's";
}

TEST(Element, CapsChangeMakesANewStream) {
    // 32-bit at 48 kHz (DCR_Process_24), then at 96 kHz (the high-precision
    // filter), then 16-bit mono.
    Element e(kS32, 2, 48000);
    e.push(signal(kS32, 2, 48000, 480));
    e.set_caps(kS32, 2, 96000);
    const std::vector<uint8_t> b = signal(kS32, 2, 96000, 960, 0, 2);
    EXPECT_EQ(e.push(b).data, fresh(kS32, 2, 96000, b));
    e.set_caps(kS16, 1, 44100);
    const std::vector<uint8_t> c = signal(kS16, 1, 44100, 441, 0, 3);
    EXPECT_EQ(e.push(c).data, fresh(kS16, 1, 44100, c));
}

TEST(Element, RestartAfterStopIsAFreshStream) {
    Element e(kS16, 2, 48000);
    e.push(signal(kS16, 2, 48000, 480));
    ASSERT_EQ(gst_element_set_state(e.element(), GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    ASSERT_EQ(gst_element_set_state(e.element(), GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    gst_harness_play(e.harness());
    e.set_caps(kS16, 2, 48000);
    const std::vector<uint8_t> b = signal(kS16, 2, 48000, 480, 0, 7);
    EXPECT_EQ(e.push(b).data, fresh(kS16, 2, 48000, b));
}

// ---- passthrough ----

TEST(Element, PassthroughThenFilterRestarts) {
    Element e(kS16, 2, 48000);
    const std::vector<uint8_t> a = signal(kS16, 2, 48000, 480);
    e.push(a);
    g_object_set(e.element(), "passthrough", TRUE, nullptr);
    gboolean on = FALSE;
    g_object_get(e.element(), "passthrough", &on, nullptr);
    EXPECT_TRUE(on);
    EXPECT_EQ(e.push(a).data, a);
    g_object_set(e.element(), "passthrough", FALSE, nullptr);
    const std::vector<uint8_t> b = signal(kS16, 2, 48000, 480, 0, 6);
    EXPECT_EQ(e.push(b).data, fresh(kS16, 2, 48000, b));
}

// ---- GAP buffers are silence ----

TEST(Element, GapBufferIsProcessedAsSilence) {
    for (const Format& f : {kS32, kF32}) {
        Element gap(f, 2, 48000), plain(f, 2, 48000);
        const std::vector<uint8_t> a = signal(f, 2, 48000, 480);
        gap.push(a);
        plain.push(a);
        const std::vector<uint8_t> zeros = signal(f, 2, 48000, 0, 480);
        // A gap buffer's bytes are not trusted: it is silence, whatever they hold.
        const std::vector<uint8_t> junk = signal(f, 2, 48000, 480, 0, 9);
        const Out tail = gap.push(junk, GST_BUFFER_FLAG_GAP);
        EXPECT_EQ(tail.data, plain.push(zeros).data);
        EXPECT_FALSE(all_zero(tail.data)) << "the fixture should show the filter's decaying output";
        EXPECT_FALSE(tail.flags & GST_BUFFER_FLAG_GAP) << "output that is not silence is not a gap";
        // Once the fade-out has ended the output is silence again and stays a gap.
        for (int i = 0; i < 5; ++i) {
            const Out o = gap.push(junk, GST_BUFFER_FLAG_GAP);
            EXPECT_EQ(o.data, plain.push(zeros).data) << i;
        }
        const Out idle = gap.push(junk, GST_BUFFER_FLAG_GAP);
        EXPECT_TRUE(all_zero(idle.data));
        EXPECT_TRUE(idle.flags & GST_BUFFER_FLAG_GAP);
    }
}

// An empty buffer, GAP or not, comes out empty and leaves the stream as it
// was: the next buffer's output is as if the empty one had not come.
TEST(Element, EmptyBuffersAreNoBlock) {
    for (const Format& f : {kS16, kS32}) {
        Element e(f, 2, 48000), plain(f, 2, 48000);
        const std::vector<uint8_t> a = signal(f, 2, 48000, 480), b = signal(f, 2, 48000, 480, 0, 3);
        e.push(a);
        plain.push(a);
        for (GstBufferFlags flags : {GST_BUFFER_FLAG_LAST, GST_BUFFER_FLAG_GAP}) {
            const Out o = e.push_buffer([flags] {
                GstBuffer* buf = gst_buffer_new();  // no memory: maps to a null pointer and size 0
                if (flags != GST_BUFFER_FLAG_LAST) GST_BUFFER_FLAG_SET(buf, flags);
                return buf;
            }());
            EXPECT_TRUE(o.data.empty()) << f.gst;
        }
        EXPECT_EQ(e.push(b).data, plain.push(b).data) << f.gst;
    }
}

// ---- data that is not aligned ----

// Misaligned data goes through the bounce block one piece at a time: at
// 1000 Hz a 1500-frame buffer is a piece of 1000 frames and one of 500 (a
// copy of the whole buffer would write past the 1000-frame bounce block,
// which valgrind and AddressSanitizer report).
TEST(Element, MisalignedDataGivesTheSameOutput) {
    struct Run {
        int rate, frames, silent;
    };
    for (const Format& f : {kS16, kS32, kS24_32, kF32, kF64})
        for (const Run& r : {Run{48000, 480, 300}, Run{1000, 900, 600}}) {
            const std::vector<uint8_t> a = signal(f, 2, r.rate, 480), b = signal(f, 2, r.rate, r.frames, r.silent, 1);
            Element aligned(f, 2, r.rate), misaligned(f, 2, r.rate);
            for (const std::vector<uint8_t>* block : {&a, &b}) {
                guint8* mem = static_cast<guint8*>(g_malloc(block->size() + 1));
                std::memcpy(mem + 1, block->data(), block->size());
                GstBuffer* buf = gst_buffer_new_wrapped_full(GstMemoryFlags(0), mem, block->size() + 1, 1, block->size(),
                                                             mem, g_free);
                EXPECT_EQ(misaligned.push_buffer(buf).data, aligned.push(*block).data) << f.gst << " " << r.rate;
            }
        }
}

// ---- nothing is allocated per buffer ----

TEST(Element, NothingIsAllocatedPerBuffer) {
    if (!kCountsAllocations) GTEST_SKIP() << "allocation counting needs glibc's allocator, not valgrind's or a sanitizer's";
    for (const Case& c : {Case{"", kS16, 2, 48000}, Case{"", kS24_32, 6, 96000}, Case{"", kS32, 1, 1000},
                          Case{"", kF32, 2, 48000}, Case{"", kF64, 6, 1000}}) {
        Element e(c.f, c.channels, c.rate);
        e.push(signal(c.f, c.channels, c.rate, 10));  // caps set, stream made
        GstBaseTransform* trans = GST_BASE_TRANSFORM(e.element());
        GstBaseTransformClass* klass = GST_BASE_TRANSFORM_GET_CLASS(trans);
        // From the first buffer on (a one-time set-up on the streaming
        // thread counts as well).
        std::vector<GstBuffer*> buffers;
        const GstBufferFlags flags[] = {GST_BUFFER_FLAG_LAST, GST_BUFFER_FLAG_DISCONT, GST_BUFFER_FLAG_GAP,
                                        GST_BUFFER_FLAG_LAST};
        for (GstBufferFlags fl : flags) {
            // signal, silence past the fade-out, and a buffer longer than the
            // largest block
            for (int frames : {c.rate / 100, 0, 3 * c.rate / 2}) {
                const std::vector<uint8_t> d = signal(c.f, c.channels, c.rate, frames, frames ? 0 : c.rate / 5);
                GstBuffer* buf = gst_buffer_new_memdup(d.data(), d.size());
                if (fl != GST_BUFFER_FLAG_LAST) GST_BUFFER_FLAG_SET(buf, fl);
                buffers.push_back(buf);
            }
        }
        allocations = 0;
        counting = true;
        for (GstBuffer* buf : buffers) EXPECT_EQ(klass->transform_ip(trans, buf), GST_FLOW_OK);
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << c.f.gst << " " << c.channels << " channels";
        for (GstBuffer* buf : buffers) gst_buffer_unref(buf);
    }
}

TEST(Element, CountingSeesAnAllocation) {
    if (!kCountsAllocations) GTEST_SKIP() << "allocation counting needs glibc's allocator, not valgrind's or a sanitizer's";
    allocations = 0;
    counting = true;
    void* p = g_malloc(100);
    counting = false;
    g_free(p);
    EXPECT_EQ(allocations.load(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The element is registered here; no plugin is loaded or scanned.
    g_setenv("GST_REGISTRY_DISABLE", "yes", TRUE);
    gst_init(&argc, &argv);
    gst_plugin_dcr_register();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
