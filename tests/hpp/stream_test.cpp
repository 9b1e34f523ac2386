// SPDX-License-Identifier: MIT
// dcr::Stream and dcr::Instance against the C calls they stand for: the same
// blocks through DCR_Open and the entry points by hand, with the channels
// gathered and the 24-bit words converted here, must give the same bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <algorithm>

#include "dcr.h"
#include "dcr.hpp"
#include "dcr_state.h"
#include "test_support.h"

namespace {

using dcr::Sample;

// Interleaved test material: each channel carries noise on a DC offset of its
// own (with full-scale stretches that reach both clamps), then all fall
// silent for long enough to fade out and go idle, then signal returns. The
// last channel of a wide layout stays silent throughout, so its instance
// never leaves idle. Words are in the stream's own format.
std::vector<int32_t> material(Sample sample, uint32_t channels, size_t frames, size_t silent_from, size_t silent_to) {
    dcr_test::Rng rng(0x5EED0000 + channels * 7 + static_cast<uint64_t>(sample));
    std::vector<int32_t> out(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            int64_t v = 0;
            const bool quiet = (f >= silent_from && f < silent_to) || (channels > 2 && ch == channels - 1);
            if (!quiet) {
                const bool loud = (f / 700) % 3 == 1;
                const int64_t noise = rng.i32() / (loud ? 1 : 8);
                v = noise + (int64_t{1} << 28) * (static_cast<int64_t>(ch % 3) - 1);
                if (loud && (f % 50) < 5) v = (f % 100) < 50 ? INT32_MAX : INT32_MIN;
                v = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
            }
            int32_t w = static_cast<int32_t>(v);
            if (sample == Sample::s16) w >>= 16;
            if (sample == Sample::s24_low) w >>= 8;                             // sign-extended 24-bit
            if (sample == Sample::s24_high) w = static_cast<int32_t>(static_cast<uint32_t>(w) & ~0xFFu);
            // Junk in the byte that is not part of a 24-bit sample.
            if (sample == Sample::s24_low && f % 3 == 0) w = static_cast<int32_t>((static_cast<uint32_t>(w) & 0xFFFFFFu) | 0x5A000000u);
            if (sample == Sample::s24_high && f % 3 == 0) w = static_cast<int32_t>(static_cast<uint32_t>(w) | 0xA5u);
            out[f * channels + ch] = w;
        }
    }
    return out;
}

// The 24-bit conversions, written out independently of the header.
int32_t to_32(Sample s, int32_t w) {
    if (s == Sample::s24_low) return static_cast<int32_t>((static_cast<uint32_t>(w) & 0xFFFFFFu) << 8);
    if (s == Sample::s24_high) return static_cast<int32_t>(static_cast<uint32_t>(w) & 0xFFFFFF00u);
    return w;
}
int32_t from_32(Sample s, int32_t v) {
    if (s != Sample::s24_low && s != Sample::s24_high) return v;
    int64_t r = (int64_t{v} + 128) / 256 - ((int64_t{v} + 128) % 256 < 0 ? 1 : 0);  // floor
    if (r > 8388607) r = 8388607;
    return s == Sample::s24_low ? static_cast<int32_t>(r) : static_cast<int32_t>(r * 256);
}

// The C calls a stream stands for, on pieces of at most `max` frames.
class ByHand {
public:
    ByHand(Sample sample, uint32_t channels, uint32_t rate, size_t max, bool high_precision, bool wide = false)
        : sample_(sample), channels_(channels), max_(max), hp_(high_precision), wide_(wide),
          buffers_(channels <= 2 ? 1 : channels, std::vector<unsigned char>(DCR_BUFFER_SIZE)) {
        for (auto& b : buffers_) DCR_Open(b.data(), channels <= 2 ? channels : 1, rate, 0);
    }
    void reconfig(uint32_t rate, bool high_precision) {
        hp_ = high_precision;
        for (auto& b : buffers_) DCR_ReConfig(b.data(), channels_ <= 2 ? channels_ : 1, rate, 0);
    }
    void block(int32_t* words, size_t frames) {
        for (size_t done = 0; done < frames; done += max_) {
            const size_t n = frames - done < max_ ? frames - done : max_;
            int32_t* p = words + done * channels_;
            if (buffers_.size() == 1) {
                call(buffers_[0].data(), p, n * channels_);
            } else {
                for (uint32_t ch = 0; ch < channels_; ++ch) {
                    std::vector<int32_t> one(n);
                    for (size_t f = 0; f < n; ++f) one[f] = p[f * channels_ + ch];
                    call(buffers_[ch].data(), one.data(), n);
                    for (size_t f = 0; f < n; ++f) p[f * channels_ + ch] = one[f];
                }
            }
        }
    }
    bool idle(size_t instance) const {
        DCR_State st;
        std::memcpy(&st, buffers_[instance].data(), sizeof st);
        return st.idle == 1;
    }

private:
    void call(void* h, int32_t* w, size_t count) {
        if (sample_ == Sample::s16 && wide_) {
            // Widened to 32 bits, filtered, rounded to the nearest 16-bit value.
            std::vector<int32_t> s(count);
            for (size_t i = 0; i < count; ++i) s[i] = static_cast<int32_t>(static_cast<uint32_t>(w[i]) << 16);
            uint32_t in = static_cast<uint32_t>(count * 4), out = in;
            const uint32_t r = hp_ ? DCR_Process_24_High_Precision(h, s.data(), &in, s.data(), &out)
                                   : DCR_Process_24(h, s.data(), &in, s.data(), &out);
            ASSERT_EQ(r, count * 4);
            for (size_t i = 0; i < count; ++i) w[i] = std::min<int32_t>((s[i] >> 16) + ((s[i] >> 15) & 1), 32767);
            return;
        }
        if (sample_ == Sample::s16) {
            std::vector<int16_t> s(count);
            for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(w[i]);
            uint32_t in = static_cast<uint32_t>(count * 2), out = in;
            ASSERT_EQ(DCR_Process(h, s.data(), &in, s.data(), &out), count * 2);
            for (size_t i = 0; i < count; ++i) w[i] = s[i];
            return;
        }
        std::vector<int32_t> s(count);
        for (size_t i = 0; i < count; ++i) s[i] = to_32(sample_, w[i]);
        uint32_t in = static_cast<uint32_t>(count * 4), out = in;
        const uint32_t r = hp_ ? DCR_Process_24_High_Precision(h, s.data(), &in, s.data(), &out)
                               : DCR_Process_24(h, s.data(), &in, s.data(), &out);
        ASSERT_EQ(r, count * 4);
        for (size_t i = 0; i < count; ++i) w[i] = from_32(sample_, s[i]);
    }

    Sample sample_;
    uint32_t channels_;
    size_t max_;
    bool hp_;
    bool wide_;
    std::vector<std::vector<unsigned char>> buffers_;
};

// One block through the stream, in place or from a separate input (which
// must stay untouched), in the stream's sample type.
size_t through(dcr::Stream& s, const int32_t* in, int32_t* out, size_t frames, bool in_place) {
    const size_t count = frames * s.channels();
    if (s.sample() == Sample::s16) {
        std::vector<int16_t> a(in, in + count), b(count, 0x5555);
        const size_t r = in_place ? s.process(a.data(), frames) : s.process(a.data(), b.data(), frames);
        const std::vector<int16_t>& res = in_place ? a : b;
        if (!in_place) {
            EXPECT_TRUE(std::equal(a.begin(), a.end(), in));
        }
        for (size_t i = 0; i < count; ++i) out[i] = res[i];
        return r;
    }
    std::vector<int32_t> a(in, in + count), b(count, 0x55555555);
    const size_t r = in_place ? s.process(a.data(), frames) : s.process(a.data(), b.data(), frames);
    if (!in_place) {
        EXPECT_TRUE(std::equal(a.begin(), a.end(), in));
    }
    const std::vector<int32_t>& res = in_place ? a : b;
    std::copy(res.begin(), res.end(), out);
    return r;
}

struct Case {
    Sample sample;
    uint32_t channels;
    uint32_t rate;
    dcr::EntryPoint entry;
    bool wide = false;
};

// s16_2ch_44k1; s24l and s24h are the 24-bit layouts in the low and the high
// bits, s16w is 16-bit with the wide filter.
std::string name_of(const Case& c) {
    const char* names[] = {"s16", "s32", "s24l", "s24h"};
    std::string rate = std::to_string(c.rate / 1000) + "k" + std::to_string(1000 + c.rate % 1000).substr(1);
    while (rate.back() == '0') rate.pop_back();
    return std::string(names[static_cast<int>(c.sample)]) + (c.wide ? "w_" : "_") + std::to_string(c.channels) +
           "ch_" + rate;
}
// GoogleTest prints a case by its name rather than by its bytes (which
// include padding).
void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

class StreamVsCalls : public ::testing::TestWithParam<Case> {};

// Blocks of every kind of size against the maximum of 100 frames: below it,
// exactly it, across it by one and several times over, and empty.
TEST_P(StreamVsCalls, SameOutputAndIdle) {
    const Case c = GetParam();
    const size_t max = 100, frames = 14000;
    const size_t fade = static_cast<size_t>(dcr::fade_out_frames(c.rate));
    const std::vector<int32_t> input = material(c.sample, c.channels, frames, 3000, 3000 + fade + 1500);
    const size_t sizes[] = {37, 100, 101, 0, 250, 1, 99, 480, 200, 333};
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "out of place");
        dcr::Stream stream(c.sample, c.channels, c.rate, max, dcr::Filter32::by_rate,
                           c.wide ? dcr::Filter16::wide : dcr::Filter16::exact);
        ASSERT_TRUE(stream.ok());
        EXPECT_EQ(stream.entry_point(), c.entry);
        EXPECT_EQ(stream.instance_count(), c.channels <= 2 ? 1u : c.channels);
        dcr::IdleModel model(stream);
        ByHand hand(c.sample, c.channels, c.rate, max, c.entry == dcr::EntryPoint::process_24_high_precision, c.wide);
        std::vector<int32_t> expected = input, got(input.size());
        bool went_active = false;
        for (size_t at = 0, k = 0; at < frames; ++k) {
            const size_t n = std::min(sizes[k % 10], frames - at);
            const size_t off = at * c.channels;
            if (c.sample == Sample::s16) {
                const std::vector<int16_t> words(input.begin() + static_cast<ptrdiff_t>(off),
                                                 input.begin() + static_cast<ptrdiff_t>(off + n * c.channels));
                model.observe(words.data(), n);
                model.observe(input.data() + off, n);  // the wrong type: ignored
            } else {
                model.observe(input.data() + off, n);
            }
            hand.block(expected.data() + off, n);
            ASSERT_EQ(through(stream, input.data() + off, got.data() + off, n, in_place), n);
            for (size_t i = 0; i < model.instance_count(); ++i) {
                ASSERT_EQ(model.idle(i), hand.idle(i)) << "instance " << i << " after frame " << at + n;
                went_active = went_active || !model.idle(i);
            }
            at += n;
        }
        EXPECT_TRUE(went_active);
        ASSERT_EQ(got, expected);
        // Every channel with signal went idle once, in the silent stretch; a
        // channel that was always silent never left idle.
        for (size_t i = 0; i < model.instance_count(); ++i)
            EXPECT_EQ(model.went_idle(i), c.channels > 2 && i == c.channels - 1 ? 0 : 1) << "instance " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layout, StreamVsCalls,
    ::testing::Values(Case{Sample::s16, 1, 48000, dcr::EntryPoint::process},
                      Case{Sample::s16, 2, 44100, dcr::EntryPoint::process},
                      Case{Sample::s16, 3, 16000, dcr::EntryPoint::process},
                      Case{Sample::s16, 6, 48000, dcr::EntryPoint::process},
                      Case{Sample::s32, 1, 48000, dcr::EntryPoint::process_24},
                      Case{Sample::s32, 2, 32000, dcr::EntryPoint::process_24},
                      Case{Sample::s32, 8, 44100, dcr::EntryPoint::process_24},
                      Case{Sample::s32, 1, 96000, dcr::EntryPoint::process_24_high_precision},
                      Case{Sample::s32, 2, 192000, dcr::EntryPoint::process_24_high_precision},
                      Case{Sample::s32, 6, 96000, dcr::EntryPoint::process_24_high_precision},
                      Case{Sample::s24_low, 2, 48000, dcr::EntryPoint::process_24},
                      Case{Sample::s24_low, 6, 96000, dcr::EntryPoint::process_24_high_precision},
                      Case{Sample::s24_high, 1, 96000, dcr::EntryPoint::process_24_high_precision},
                      Case{Sample::s24_high, 3, 44100, dcr::EntryPoint::process_24},
                      Case{Sample::s16, 1, 48000, dcr::EntryPoint::process_24, true},
                      Case{Sample::s16, 2, 96000, dcr::EntryPoint::process_24_high_precision, true},
                      Case{Sample::s16, 6, 44100, dcr::EntryPoint::process_24, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return name_of(info.param); });

// The idle model at its edges, against the library's record after every
// block: signal, then silence of exactly hold + ramp frames (the block that
// reaches it ends the fade-out), split as one block and as one frame short
// plus one more. The silence is the quietest the filter still calls silent
// (32-bit: -65536 to 65535 with both ends; wide 16-bit: 0 and -1), and 8000
// Hz is a rate outside the model's list, with timings of its own.
TEST(IdleModel, GoesIdleExactlyWhenTheLibraryDoes) {
    struct Row {
        Sample sample;
        uint32_t channels;
        uint32_t rate;
        bool wide;
    } rows[] = {
        {Sample::s16, 1, 48000, false}, {Sample::s16, 2, 44100, false}, {Sample::s16, 1, 8000, false},
        {Sample::s32, 1, 48000, false}, {Sample::s32, 2, 96000, false}, {Sample::s32, 1, 8000, false},
        {Sample::s32, 6, 8000, false},  {Sample::s24_low, 2, 48000, false}, {Sample::s16, 2, 48000, true},
        {Sample::s16, 1, 8000, true},
    };
    for (const Row& r : rows) {
        const size_t fade = static_cast<size_t>(dcr::fade_out_frames(r.rate));
        for (const bool split : {false, true}) {
            SCOPED_TRACE(name_of(Case{r.sample, r.channels, r.rate, dcr::EntryPoint::process, r.wide}) +
                         (split ? ", silence one frame short, then one frame" : ", silence in one block"));
            const size_t max = 4096;
            dcr::Stream stream(r.sample, r.channels, r.rate, max, dcr::Filter32::by_rate,
                               r.wide ? dcr::Filter16::wide : dcr::Filter16::exact);
            dcr::IdleModel model(stream);
            ByHand hand(r.sample, r.channels, r.rate, max, stream.entry_point() == dcr::EntryPoint::process_24_high_precision,
                        r.wide);
            // Words in the stream's format: the quietest silence, alternating.
            const bool narrow = r.sample == Sample::s16;
            const int32_t quiet[2] = {narrow ? 0 : r.sample == Sample::s24_low ? 255 : 65535,
                                      narrow ? (r.wide ? -1 : 0) : r.sample == Sample::s24_low ? -256 : -65536};
            const int32_t loud = narrow ? 12000 : r.sample == Sample::s24_low ? 3000000 : 800000000;
            std::vector<size_t> blocks{480};  // signal
            if (split) blocks.insert(blocks.end(), {fade - 1, 1});
            else blocks.push_back(fade);
            for (size_t b = 0; b < blocks.size(); ++b) {
                const size_t frames = blocks[b];
                std::vector<int32_t> words(frames * r.channels);
                for (size_t i = 0; i < words.size(); ++i) words[i] = b == 0 ? (i % 7 == 0 ? -loud : loud) : quiet[i % 2];
                if (narrow) {
                    std::vector<int16_t> w16(words.begin(), words.end());
                    model.observe(w16.data(), frames);
                } else {
                    model.observe(words.data(), frames);
                }
                hand.block(words.data(), frames);
                for (size_t i = 0; i < model.instance_count(); ++i) {
                    ASSERT_EQ(model.idle(i), hand.idle(i)) << "instance " << i << " after block " << b;
                    EXPECT_EQ(model.idle(i), b + 1 == blocks.size()) << "instance " << i << " after block " << b;
                }
            }
        }
    }
}

// A rate change through reconfigure starts every instance again and, for
// 32-bit samples, moves the stream to the filter of the new rate.
TEST(Stream, ReconfigureChangesRateAndFilter) {
    for (uint32_t channels : {2u, 6u}) {
        SCOPED_TRACE(channels);
        const size_t frames = 3000;
        const std::vector<int32_t> input = material(Sample::s32, channels, frames, frames, frames);
        dcr::Stream stream(Sample::s32, channels, 48000, 256);
        ByHand hand(Sample::s32, channels, 48000, 256, false);
        std::vector<int32_t> expected = input, got(input.size());
        const size_t half = 1500 * channels;
        hand.block(expected.data(), 1500);
        through(stream, input.data(), got.data(), 1500, true);
        stream.reconfigure(96000);
        hand.reconfig(96000, true);
        EXPECT_EQ(stream.entry_point(), dcr::EntryPoint::process_24_high_precision);
        EXPECT_EQ(stream.rate(), 96000u);
        hand.block(expected.data() + half, 1500);
        through(stream, input.data() + half, got.data() + half, 1500, true);
        EXPECT_EQ(got, expected);
    }
}

// reset() is a re-initialisation: the output after it is that of a new stream.
TEST(Stream, ResetStartsAfresh) {
    const std::vector<int32_t> input = material(Sample::s16, 3, 800, 800, 800);
    dcr::Stream used(Sample::s16, 3, 48000, 128), fresh(Sample::s16, 3, 48000, 128);
    std::vector<int32_t> a(input.size()), b(input.size());
    through(used, input.data(), a.data(), 800, true);
    used.reset();
    through(used, input.data(), a.data(), 800, true);
    through(fresh, input.data(), b.data(), 800, true);
    EXPECT_EQ(a, b);
}

// Rejected calls return 0 and write nothing.
TEST(Stream, RejectedCallsTouchNothing) {
    int16_t s16[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int32_t s32[12] = {1 << 20, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<int16_t> keep16(s16, s16 + 12);
    const std::vector<int32_t> keep32(s32, s32 + 12);

    dcr::Stream st16(Sample::s16, 2, 48000, 64), st32(Sample::s24_low, 3, 48000, 64);
    EXPECT_EQ(st16.process(s32, 6), 0u);             // wrong sample type
    EXPECT_EQ(st32.process(s16, 4), 0u);
    EXPECT_EQ(st16.process(nullptr, s16, 6), 0u);     // null pointer
    EXPECT_EQ(st32.process(s32, nullptr, 4), 0u);
    EXPECT_EQ(st16.process(s16, 0), 0u);              // empty block
    for (const dcr::Stream& bad : {dcr::Stream(Sample::s16, 0, 48000, 64), dcr::Stream(Sample::s32, 2, 48000, 0),
                                   dcr::Stream(Sample::s32, 8, 48000, size_t{1} << 26),
                                   dcr::Stream(Sample::s16, DCR_MULTI_MAX_CHANNELS + 1, 48000, 64)})
        EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(dcr::Stream(Sample::s16, DCR_MULTI_MAX_CHANNELS, 48000, 64).ok());
    dcr::Stream none(Sample::s16, 0, 48000, 64);
    EXPECT_EQ(none.process(s16, 6), 0u);
    EXPECT_EQ(std::vector<int16_t>(s16, s16 + 12), keep16);
    EXPECT_EQ(std::vector<int32_t>(s32, s32 + 12), keep32);
}

// The widest layouts: every channel as its own mono instance, on a few
// blocks in which the channels go silent and fade.
TEST(Stream, WidestLayoutsAsMonoInstances) {
    for (const uint32_t channels : {1023u, DCR_MULTI_MAX_CHANNELS}) {
        for (const Sample sample : {Sample::s16, Sample::s32}) {
            SCOPED_TRACE(std::to_string(channels) + (sample == Sample::s16 ? " channels, s16" : " channels, s32"));
            const size_t frames = 1200;
            const std::vector<int32_t> input = material(sample, channels, frames, 300, frames);
            dcr::Stream stream(sample, channels, 48000, 256, dcr::Filter32::by_rate, dcr::Filter16::exact);
            ASSERT_TRUE(stream.ok());
            EXPECT_EQ(stream.instance_count(), channels);
            ByHand hand(sample, channels, 48000, 256, false);
            std::vector<int32_t> expected = input, got(input.size());
            for (size_t at = 0; at < frames; at += 400) {
                hand.block(expected.data() + at * channels, 400);
                ASSERT_EQ(through(stream, input.data() + at * channels, got.data() + at * channels, 400, at == 0), 400u);
            }
            EXPECT_EQ(got, expected);
        }
    }
}

// A stream moved in the middle of a block sequence carries on exactly; the
// moved-from one is not ok and rejects every block without touching it.
TEST(Stream, MovesMidStream) {
    for (uint32_t channels : {1u, 2u, 6u}) {
        SCOPED_TRACE(channels);
        const std::vector<int32_t> input = material(Sample::s16, channels, 1200, 1200, 1200);
        std::vector<int32_t> expected = input, got(input.size());
        ByHand hand(Sample::s16, channels, 48000, 256, false);
        hand.block(expected.data(), 1200);
        dcr::Stream first(Sample::s16, channels, 48000, 256, dcr::Filter32::by_rate, dcr::Filter16::exact);
        through(first, input.data(), got.data(), 400, true);
        dcr::Stream moved(std::move(first));
        through(moved, input.data() + 400 * channels, got.data() + 400 * channels, 400, true);
        dcr::Stream assigned(Sample::s32, 3, 8000, 16);
        assigned = std::move(moved);
        through(assigned, input.data() + 800 * channels, got.data() + 800 * channels, 400, true);
        EXPECT_EQ(got, expected);
        for (dcr::Stream* gone : {&first, &moved}) {  // NOLINT(bugprone-use-after-move)
            EXPECT_FALSE(gone->ok());
            std::vector<int16_t> block(64 * channels, 1234);
            EXPECT_EQ(gone->process(block.data(), 64), 0u);
            EXPECT_EQ(gone->process(block.data(), block.data(), 64), 0u);
            EXPECT_EQ(block, std::vector<int16_t>(64 * channels, 1234));
            gone->reset();  // harmless
        }
    }
}

// A state saved mid-stream and put back makes the stream run the same blocks
// to the same bits again, whatever ran in between; put into a second stream
// of the same format it carries on there. Saved once in signal and once in
// the middle of a fade-out (hold and ramp are part of the state).
TEST(Stream, SavedStateReplaysExactly) {
    struct Row {
        const char* name;
        Sample sample;
        dcr::Filter16 filter16;
        dcr::Filter32 filter32;
    } rows[] = {
        {"s16 wide", Sample::s16, dcr::Filter16::wide, dcr::Filter32::by_rate},
        {"s16 exact", Sample::s16, dcr::Filter16::exact, dcr::Filter32::by_rate},
        {"s32", Sample::s32, dcr::Filter16::wide, dcr::Filter32::by_rate},
        {"s24 low", Sample::s24_low, dcr::Filter16::wide, dcr::Filter32::by_rate},
        {"s24 high", Sample::s24_high, dcr::Filter16::wide, dcr::Filter32::by_rate},
        {"s32 high precision", Sample::s32, dcr::Filter16::wide, dcr::Filter32::process_24_high_precision},
    };
    const uint32_t rate = 48000;
    const size_t fade = static_cast<size_t>(dcr::fade_out_frames(rate));
    const size_t silent_from = 1000, silent_to = silent_from + fade + 500, frames = silent_to + 1500;
    const size_t block = 333;  // blocks that do not line up with the save points
    for (const Row& r : rows) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            for (size_t save_at : {size_t{700}, silent_from + fade / 2}) {
                SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(channels) + " channels, saved at " +
                             std::to_string(save_at));
                const std::vector<int32_t> input = material(r.sample, channels, frames, silent_from, silent_to);
                dcr::Stream s(r.sample, channels, rate, 512, r.filter32, r.filter16);
                ASSERT_TRUE(s.ok());
                uint32_t multi_bytes = 0;
                DCR_Multi_GetBufferSize(channels, &multi_bytes);
                EXPECT_EQ(s.state_bytes(), channels <= 2 ? size_t{DCR_BUFFER_SIZE} : size_t{multi_bytes});
                std::vector<int32_t> out(input.size());
                // Blocks of `block` frames over [from, to).
                auto run = [&](dcr::Stream& st, size_t from, size_t to, int32_t* o) {
                    for (size_t f = from; f < to; f += block) {
                        const size_t n = std::min(block, to - f);
                        ASSERT_EQ(through(st, input.data() + f * channels, o + (f - from) * channels, n, false), n);
                    }
                };
                run(s, 0, save_at, out.data());
                std::vector<unsigned char> state(s.state_bytes());
                s.save_state(state.data());
                std::vector<int32_t> first((frames - save_at) * channels), again(first.size()), other(first.size());
                run(s, save_at, frames, first.data());
                s.restore_state(state.data());
                run(s, save_at, frames, again.data());
                EXPECT_EQ(again, first);
                dcr::Stream t(r.sample, channels, rate, 512, r.filter32, r.filter16);
                t.restore_state(state.data());
                run(t, save_at, frames, other.data());
                EXPECT_EQ(other, first);
            }
        }
    }
}

// A stream that is not ok has no state: nothing is read or written.
TEST(Stream, NoStateWhenNotOk) {
    dcr::Stream bad(Sample::s16, 0, 48000, 256);
    EXPECT_EQ(bad.state_bytes(), 0u);
    std::vector<unsigned char> bytes(DCR_BUFFER_SIZE, 0xA5);
    bad.save_state(bytes.data());
    bad.restore_state(bytes.data());
    EXPECT_EQ(bytes, std::vector<unsigned char>(DCR_BUFFER_SIZE, 0xA5));
    dcr::Stream good(Sample::s16, 6, 48000, 256);
    dcr::Stream moved(std::move(good));
    EXPECT_EQ(good.state_bytes(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_GT(moved.state_bytes(), 0u);
    moved.save_state(nullptr);     // harmless
    moved.restore_state(nullptr);  // harmless
}

// The exact 16-bit filter holds a small offset (its fixed point keeps any
// constant output from -4095 to 4096); the wide path, the default, removes
// it. Its time constant is about 8200 frames at every rate, so at 8000 Hz it
// takes longer.
TEST(Stream, WideSixteenBitRemovesSmallOffsets) {
    struct Row {
        uint32_t rate;
        int16_t dc;
        size_t seconds;
    } rows[] = {{48000, 6554, 2}, {48000, 1638, 2}, {96000, 4000, 8}, {44100, -3000, 2}, {8000, 1638, 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, DC " + std::to_string(r.dc));
        const size_t frames = r.seconds * r.rate;
        std::vector<int16_t> exact(frames, r.dc), wide(frames, r.dc);
        dcr::Stream plain(Sample::s16, 1, r.rate, 480, dcr::Filter32::by_rate, dcr::Filter16::exact);
        dcr::Stream widened(Sample::s16, 1, r.rate, 480);
        EXPECT_TRUE(widened.wide());
        EXPECT_FALSE(plain.wide());
        EXPECT_EQ(plain.entry_point(), dcr::EntryPoint::process);
        ASSERT_EQ(plain.process(exact.data(), frames), frames);
        ASSERT_EQ(widened.process(wide.data(), frames), frames);
        EXPECT_LE(std::abs(wide.back()), 16) << "under 0.0005 of full scale";
        EXPECT_GE(std::abs(exact.back()), 1000) << "the exact filter keeps part of the offset";
    }
}

// The 24-bit words: rounding to nearest, the clamp at the top, and the byte
// outside the sample ignored on input.
TEST(Stream, TwentyFourBitConversions) {
    struct Row {
        Sample sample;
        int32_t word, widened;
    } widen_rows[] = {{Sample::s24_low, 0x007FFFFF, 0x7FFFFF00},
                      {Sample::s24_low, static_cast<int32_t>(0xAB800000u), static_cast<int32_t>(0x80000000u)},
                      {Sample::s24_low, 0x12000001, 0x00000100},
                      {Sample::s24_high, 0x000001FF, 0x00000100},
                      {Sample::s32, -5, -5}};
    for (const Row& r : widen_rows) EXPECT_EQ(dcr::Stream::widen(r.sample, r.word), r.widened) << r.word;
    struct Back {
        int32_t value, low, high;
    } back_rows[] = {{0x7FFFFFFF, 0x7FFFFF, 0x7FFFFF00},
                     {INT32_MIN, -0x800000, INT32_MIN},
                     {127, 0, 0},
                     {128, 1, 0x100},
                     {-128, 0, 0},
                     {-129, -1, -0x100}};
    for (const Back& r : back_rows) {
        EXPECT_EQ(dcr::Stream::narrow(Sample::s24_low, r.value), r.low) << r.value;
        EXPECT_EQ(dcr::Stream::narrow(Sample::s24_high, r.value), r.high) << r.value;
    }
}

// An instance moved in the middle of a stream carries on exactly; the
// moved-from one is closed and rejects blocks.
TEST(Instance, MovesMidStream) {
    const std::vector<int32_t> input = material(Sample::s32, 2, 1000, 1000, 1000);
    std::vector<int32_t> a = input, b = input;
    dcr::Instance one(2, 96000), other(2, 96000);
    EXPECT_EQ(one.process(a.data(), 500), 4000u);
    other.process(b.data(), 500);
    dcr::Instance moved(std::move(one));
    EXPECT_FALSE(one.is_open());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_EQ(one.process(a.data() + 1000, 500), 0u);
    moved.process(a.data() + 1000, 500);
    other.process(b.data() + 1000, 500);
    EXPECT_EQ(a, b);
    dcr::Instance assigned(1, 8000);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.channels(), 2u);
    EXPECT_EQ(assigned.entry_point_32(), dcr::EntryPoint::process_24_high_precision);
}

// A moved instance owns its record: the source may be destroyed while the
// moved one carries on exactly, whether the move constructs or assigns it.
// The source lives in storage that then holds another instance (a handle
// left pointing there would filter with that one's record and change it),
// or on the heap, freed (AddressSanitizer sees a handle left pointing
// there).
TEST(Instance, MovedInstanceOutlivesItsSource) {
    const std::vector<int32_t> input = material(Sample::s32, 2, 1000, 1000, 1000);
    std::vector<int32_t> want = input;
    dcr::Instance reference(2, 96000);
    reference.process(want.data(), 1000);
    // What the instance later built in the source's storage must give.
    std::vector<int32_t> other_want = input;
    dcr::Instance(1, 8000).process(other_want.data(), 2000);

    for (bool assign : {false, true}) {
        for (bool heap : {false, true}) {
            SCOPED_TRACE(std::string(assign ? "move assignment" : "move construction") +
                         (heap ? ", source on the heap" : ", source's storage used again"));
            std::vector<int32_t> got = input, other_got = input;
            std::optional<dcr::Instance> moved;
            if (assign) moved.emplace(1, 44100);
            if (heap) {
                auto source = std::make_unique<dcr::Instance>(2, 96000);
                source->process(got.data(), 500);
                if (assign)
                    *moved = std::move(*source);
                else
                    moved.emplace(std::move(*source));
                source.reset();
                moved->process(got.data() + 1000, 500);
            } else {
                alignas(dcr::Instance) unsigned char storage[sizeof(dcr::Instance)];
                dcr::Instance* source = new (storage) dcr::Instance(2, 96000);
                source->process(got.data(), 500);
                if (assign)
                    *moved = std::move(*source);
                else
                    moved.emplace(std::move(*source));
                source->~Instance();
                dcr::Instance* other = new (storage) dcr::Instance(1, 8000);  // the same storage, another record
                other->process(other_got.data(), 1000);
                moved->process(got.data() + 1000, 500);
                other->process(other_got.data() + 1000, 1000);
                other->~Instance();
                EXPECT_EQ(other_got, other_want);
            }
            EXPECT_EQ(got, want);
        }
    }
}

// The entry point by sample type and rate, or as named by the caller, and the
// library's own rejections passed on.
TEST(Instance, EntryPointAndRejections) {
    EXPECT_EQ(dcr::entry_point_32(48000), dcr::EntryPoint::process_24);
    EXPECT_EQ(dcr::entry_point_32(48001), dcr::EntryPoint::process_24_high_precision);
    EXPECT_EQ(dcr::entry_point_32(192000, dcr::Filter32::process_24), dcr::EntryPoint::process_24);
    EXPECT_EQ(dcr::entry_point_32(8000, dcr::Filter32::process_24_high_precision),
              dcr::EntryPoint::process_24_high_precision);

    // Named explicitly: the high-precision filter at 48000 Hz is what the C
    // call computes on such an instance.
    std::vector<int32_t> in = material(Sample::s32, 1, 600, 600, 600), a = in, b = in;
    dcr::Instance named(1, 48000, dcr::Filter32::process_24_high_precision);
    named.process(a.data(), 600);
    unsigned char buf[DCR_BUFFER_SIZE];
    void* h = DCR_Open(buf, 1, 48000, 0);
    uint32_t ib = 2400, ob = 2400;
    DCR_Process_24_High_Precision(h, b.data(), &ib, b.data(), &ob);
    EXPECT_EQ(a, b);

    int16_t s[6] = {1, 2, 3, 4, 5, 6};
    dcr::Instance three(3, 48000);
    EXPECT_TRUE(three.is_open());
    EXPECT_EQ(three.process(s, 2), 0u);
    dcr::Instance mono(1, 48000);
    EXPECT_EQ(mono.process(s, size_t{1} << 30), 0u);  // 2^31 bytes: not taken
    EXPECT_EQ(mono.process(nullptr, s, 3), 0u);
    EXPECT_EQ(s[0], 1);
}

}  // namespace
