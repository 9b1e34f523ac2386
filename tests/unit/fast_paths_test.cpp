// SPDX-License-Identifier: MIT
// The building blocks of the fast paths, each against its frame-by-frame
// rule: the chunked silence scans (with and without the copy), the vector
// ramp of the fade-out, and the three filters on every block length the
// unrolling and the vectors could get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dcr.h"
#include "dcr_state.h"
#include "filters.h"
#include "loop_rows.h"
#include "silence_scan.h"

namespace {

// ---------------------------------------------------------------------------
// Frame-by-frame rules, written from the arithmetic as stated.

int64_t floor_shift(int64_t v, int k) { return v >> k; }

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

int16_t clamp16(int32_t v) {
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The 16-bit filter over `frames` frames of `channels`, updating the record.
void filter16(DCR_State& st, const int16_t* in, int16_t* out, int frames, int channels) {
    for (int ch = 0; ch < channels; ++ch) {
        if (frames == 0) break;
        int16_t yp = clamp16(wrap32(int64_t{st.acc32[ch]} + 16384) >> 15);
        int16_t xp = static_cast<int16_t>(st.x1[ch]);
        int32_t acc = st.acc32[ch];
        for (int n = 0; n < frames; ++n) {
            const int16_t x = in[n * channels + ch];
            acc = wrap32(int64_t{static_cast<int16_t>(st.coef_c)} * yp +
                         int64_t{static_cast<int16_t>(st.coef_b)} * xp +
                         int64_t{static_cast<int16_t>(st.coef_a)} * x);
            const int16_t y = clamp16(wrap32(int64_t{acc} + 16384) >> 15);
            out[n * channels + ch] = y;
            yp = y;
            xp = x;
        }
        st.acc32[ch] = acc;
        st.x1[ch] = xp;
    }
}

void filter24(DCR_State& st, const int32_t* in, int32_t* out, int frames, int channels) {
    for (int ch = 0; ch < channels; ++ch) {
        if (frames == 0) break;
        int32_t yp = clamp32(floor_shift(st.acc64[ch] + 16384, 15));
        int32_t xp = st.x1[ch];
        int64_t acc = st.acc64[ch];
        for (int n = 0; n < frames; ++n) {
            const int32_t x = in[n * channels + ch];
            acc = int64_t{st.coef_c} * yp + int64_t{st.coef_b} * xp + int64_t{st.coef_a} * x;
            const int32_t y = clamp32(floor_shift(acc + 16384, 15));
            out[n * channels + ch] = y;
            yp = y;
            xp = x;
        }
        st.acc64[ch] = acc;
        st.x1[ch] = xp;
    }
}

// floor(s * a / 2^32) from 32-bit halves.
int64_t floor_mul(int64_t s, int32_t a) {
    const int64_t hi = s >> 32;
    const int64_t lo = static_cast<int64_t>(static_cast<uint64_t>(s) & 0xFFFFFFFFu);
    return hi * a + ((lo * a) >> 32);
}

void filter_hp(DCR_State& st, const int32_t* in, int32_t* out, int frames, int channels) {
    for (int ch = 0; ch < channels; ++ch) {
        if (frames == 0) break;
        int32_t p1 = st.x1[ch], p2 = st.x2[ch];
        int64_t s1 = st.acc64[ch], s2 = st.acc64_prev[ch];
        for (int n = 0; n < frames; ++n) {
            const int32_t x = in[n * channels + ch];
            const int64_t d = int64_t{x >> 3} - 2 * int64_t{p1 >> 3} + int64_t{p2 >> 3};
            const int64_t acc = floor_mul(s1, st.coef_a1) + floor_mul(s2, st.coef_a2) + st.coef_g * d;
            out[n * channels + ch] = clamp32(floor_shift(acc + (int64_t{1} << 27), 28));
            s2 = s1;
            s1 = static_cast<int64_t>(static_cast<uint64_t>(acc) << 2);
            p2 = p1;
            p1 = x;
        }
        st.x1[ch] = p1;
        st.x2[ch] = p2;
        st.acc64[ch] = s1;
        st.acc64_prev[ch] = s2;
    }
}

// The ramp, frame by frame.
template <class Sample>
int32_t ramp_rule(Sample* p, int frames, int channels, int32_t gain, int32_t step) {
    for (int k = 0; k < frames; ++k) {
        const int64_t g = static_cast<int16_t>(gain);
        for (int c = 0; c < channels; ++c) {
            Sample& x = p[k * channels + c];
            if constexpr (sizeof(Sample) == 2) {
                x = static_cast<Sample>(floor_shift(x * g, 15));
            } else {
                x = wrap32(2 * floor_shift(x * g, 16));
            }
        }
        gain = wrap32(int64_t{gain} + step);
    }
    return gain;
}

DCR_State read_state(const unsigned char* buf) {
    DCR_State st;
    std::memcpy(&st, buf, sizeof st);
    return st;
}

void write_state(unsigned char* buf, const DCR_State& st) { std::memcpy(buf, &st, sizeof st); }

bool same_state(const DCR_State& a, const DCR_State& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Random samples with a good share of the extremes and of near-silence.
template <class Sample>
Sample random_sample(std::mt19937& rng) {
    constexpr int64_t lo = sizeof(Sample) == 2 ? INT16_MIN : INT32_MIN;
    constexpr int64_t hi = sizeof(Sample) == 2 ? INT16_MAX : INT32_MAX;
    switch (rng() % 6) {
        case 0: return static_cast<Sample>(lo);
        case 1: return static_cast<Sample>(hi);
        case 2: return static_cast<Sample>(static_cast<int64_t>(rng() % 131072) - 65536);
        default: return static_cast<Sample>(static_cast<uint32_t>(rng()));
    }
}

// ---------------------------------------------------------------------------
// Silence scans.

struct ScanCase {
    const char* name;
    size_t sample_bytes;
    int64_t loudest_silent_hi, loudest_silent_lo;  // silent extremes used as filler
    int64_t quietest_signal_hi, quietest_signal_lo;
};

void put(unsigned char* p, size_t bytes, int64_t v) {
    if (bytes == 2) {
        const int16_t s = static_cast<int16_t>(v);
        std::memcpy(p, &s, 2);
    } else {
        const int32_t s = static_cast<int32_t>(v);
        std::memcpy(p, &s, 4);
    }
}

// The scans this target's file names (filters.h, BlockForms), as the entry
// points run them (on x86-64 with AVX2 chunks where the processor has
// them), and the base vector loops alone.
constexpr dcr::BlockForms kBaseScans = {"base vectors",       dcr::has_signal_16,        dcr::has_signal_32,
                                        dcr::scan_copy_16,    dcr::scan_copy_32,         dcr::lanes_signal_16,
                                        dcr::lanes_signal_32, dcr::fade_out_16_portable, dcr::fade_out_32_portable};

std::vector<const dcr::BlockForms*> scan_forms() {
    return {&dcr::target_forms(), &kBaseScans};
}

const char* vectors_name(const dcr::BlockForms* f) { return f->name; }

bool scan(size_t bytes, const unsigned char* in, uint32_t samples, const dcr::BlockForms* f) {
    return bytes == 2 ? f->has_signal_16(in, samples) : f->has_signal_32(in, samples);
}

bool scan_copy(size_t bytes, const unsigned char* in, unsigned char* out, uint32_t samples,
               size_t limit, size_t& copied, const dcr::BlockForms* f) {
    return bytes == 2 ? f->scan_copy_16(in, out, samples, limit, copied)
                      : f->scan_copy_32(in, out, samples, limit, copied);
}

const ScanCase kScanCases[] = {
    {"16-bit", 2, 0, 0, 1, -1},
    {"32-bit", 4, 65535, -65536, 65536, -65537},
};

// Signal at every position of every block length (past two of the widest
// chunks), with the loudest silent values everywhere else and an unaligned
// start; the trailing partial sample never counts.
TEST(FastScan, FindsSignalAnywhereAndIgnoresPartialSample) {
    for (const dcr::BlockForms* vectors : scan_forms()) {
        for (const ScanCase& c : kScanCases) {
            for (uint32_t samples = 0; samples <= 300; ++samples) {
                std::vector<unsigned char> buf(samples * c.sample_bytes + 8);
                unsigned char* in = buf.data() + 1;
                for (uint32_t i = 0; i < samples; ++i) {
                    put(in + i * c.sample_bytes, c.sample_bytes, i % 2 ? c.loudest_silent_lo : c.loudest_silent_hi);
                }
                // Bytes after the last whole sample are never scanned.
                std::memset(in + samples * c.sample_bytes, 0x55, c.sample_bytes - 1);
                ASSERT_FALSE(scan(c.sample_bytes, in, samples, vectors))
                    << vectors_name(vectors) << " " << c.name << " S=" << samples;
                for (uint32_t pos = 0; pos < samples; ++pos) {
                    for (int64_t v : {c.quietest_signal_hi, c.quietest_signal_lo}) {
                        std::vector<unsigned char> loud(buf);
                        unsigned char* lin = loud.data() + 1;
                        put(lin + pos * c.sample_bytes, c.sample_bytes, v);
                        ASSERT_TRUE(scan(c.sample_bytes, lin, samples, vectors))
                            << vectors_name(vectors) << " " << c.name << " S=" << samples << " pos=" << pos
                            << " v=" << v;
                    }
                }
            }
        }
    }
}

// The copying scan reports the same as the plain one, copies an exact
// prefix of whole vectors within the limit, and writes nothing else.
TEST(FastScan, CopyingScanCopiesOnlyASilentPrefixUpToTheLimit) {
    std::mt19937 rng(7);
    for (const dcr::BlockForms* vectors : scan_forms()) {
        for (const ScanCase& c : kScanCases) {
            for (uint32_t samples = 0; samples <= 300; ++samples) {
                const size_t bytes = samples * c.sample_bytes;
                for (int trial = 0; trial < 6; ++trial) {
                    std::vector<unsigned char> in(bytes + 3, 0);
                    const int64_t silent[3] = {c.loudest_silent_lo, 0, c.loudest_silent_hi};
                    for (uint32_t i = 0; i < samples; ++i) {
                        put(in.data() + i * c.sample_bytes, c.sample_bytes, silent[rng() % 3]);
                    }
                    const bool loud = trial % 2 == 1 && samples > 0;
                    if (loud) put(in.data() + (rng() % samples) * c.sample_bytes, c.sample_bytes, c.quietest_signal_hi);
                    const size_t limit = trial < 4 ? bytes : (bytes > c.sample_bytes ? bytes - c.sample_bytes : 0);
                    std::vector<unsigned char> out(bytes + 3, 0xEE);
                    size_t copied = 12345;
                    const bool signal =
                        scan_copy(c.sample_bytes, in.data(), out.data(), samples, limit, copied, vectors);
                    ASSERT_EQ(signal, scan(c.sample_bytes, in.data(), samples, vectors));
                    ASSERT_EQ(signal, loud) << vectors_name(vectors) << " " << c.name << " S=" << samples;
                    ASSERT_LE(copied, limit);
                    for (size_t i = 0; i < out.size(); ++i) {
                        ASSERT_EQ(out[i], i < copied ? in[i] : 0xEE)
                            << vectors_name(vectors) << " " << c.name << " byte " << i;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Fade-out ramp, each form (the portable one and the target's,
// dcr_test::fade_forms): every ramp length and remainder past several
// vectors, at unaligned addresses, entry gains that are not multiples of
// the vector width apart, and gains outside the usual range (a record need
// not hold a consistent one). Each form against the frame-by-frame rule and
// bit for bit against the portable form.

template <class Sample>
void check_ramps(dcr::FadeOutBody* dcr_test::FadeForm::*width) {
    const int32_t entry_gains[] = {32767, 32767 - 5 * 64, 1000, 63, 0, -1, 65535, -32768, 0x7FFFFFFF,
                                   static_cast<int32_t>(0x80000123u)};
    const std::vector<dcr_test::FadeForm> forms = dcr_test::fade_forms();
    dcr::FadeOutBody* const portable_fade = forms.front().*width;
    for (const dcr_test::FadeForm& form : forms) {
        dcr::FadeOutBody* const fade = form.*width;
        std::mt19937 rng(11);
        for (int channels = 1; channels <= 2; ++channels) {
            for (int32_t entry : entry_gains) {
                for (int frames = 0; frames <= 300; ++frames) {
                    for (size_t offset : {size_t{0}, size_t{1}, sizeof(Sample) + 1, 2 * sizeof(Sample) + 1}) {
                        DCR_State st{};
                        st.channels = static_cast<uint32_t>(channels);
                        st.rate_index = 2;  // hold 480, ramp 512, step -64
                        st.silence_frames = 480;
                        st.ramp_gain = entry;
                        const int samples = frames * channels + (channels == 2 ? frames % 2 : 0);
                        // The block (and one sample after it) `offset` bytes past 16
                        // guard bytes, one guard byte after it.
                        std::vector<Sample> block(static_cast<size_t>(samples) + 1);
                        for (Sample& x : block) x = random_sample<Sample>(rng);
                        const size_t bytes = block.size() * sizeof(Sample);
                        const size_t start = 16 + offset;
                        std::vector<unsigned char> raw(start + bytes + 1, 0xA5);
                        std::memcpy(raw.data() + start, block.data(), bytes);
                        std::vector<unsigned char> portable(raw);
                        std::vector<Sample> want(block);
                        const int32_t want_gain =
                            frames > 0 ? ramp_rule(want.data(), frames, channels, entry, -64) : entry;
                        DCR_State portable_st = st;
                        const uint32_t portable_flag = portable_fade(&portable_st, portable.data() + start, samples);
                        const uint32_t flag = fade(&st, raw.data() + start, samples);
                        const std::string what = form.name + ": channels " + std::to_string(channels) + " entry " +
                                                 std::to_string(entry) + " frames " + std::to_string(frames) +
                                                 " offset " + std::to_string(offset);
                        ASSERT_EQ(raw, portable) << what;
                        std::memcpy(block.data(), raw.data() + start, bytes);
                        ASSERT_EQ(block, want) << what;
                        for (size_t i = 0; i < start; ++i) ASSERT_EQ(raw[i], 0xA5) << what << " byte " << i;
                        ASSERT_EQ(raw.back(), 0xA5) << what;
                        ASSERT_EQ(st.ramp_gain, want_gain) << what;
                        ASSERT_EQ(st.ramp_gain, portable_st.ramp_gain) << what;
                        ASSERT_EQ(flag, 0u) << what;
                        ASSERT_EQ(flag, portable_flag) << what;
                    }
                }
            }
        }
    }
}

TEST(FastRamp, SixteenBitMatchesFrameByFrameRule) { check_ramps<int16_t>(&dcr_test::FadeForm::fade_16); }
TEST(FastRamp, ThirtyTwoBitMatchesFrameByFrameRule) { check_ramps<int32_t>(&dcr_test::FadeForm::fade_32); }

// A ramp that starts after part of the hold, runs out and clears the rest,
// at an unaligned address, in each form: samples, gain and the untouched
// bytes around the block.
TEST(FastRamp, HoldRampAndClearInOneUnalignedBlock) {
    for (const dcr_test::FadeForm& form : dcr_test::fade_forms()) {
        std::mt19937 rng(5);
        for (int channels = 1; channels <= 2; ++channels) {
            for (int32_t done : {0, 75, 79, 80, 81, 150, 200, 207}) {
                for (int frames : {1, 7, 64, 129, 200, 256}) {
                    DCR_State st{};
                    st.channels = static_cast<uint32_t>(channels);
                    st.rate_index = 10;  // hold 80, ramp 128, step -256
                    st.silence_frames = done;
                    st.ramp_gain = wrap32(32767 + int64_t{-256} * std::max(0, std::min(done - 80, 128)));
                    std::vector<int32_t> want(static_cast<size_t>(frames * channels));
                    for (int32_t& x : want) x = random_sample<int32_t>(rng);
                    std::vector<unsigned char> raw(want.size() * 4 + 2, 0xA5);
                    std::memcpy(raw.data() + 1, want.data(), want.size() * 4);
                    const int held = std::min(frames, std::max(80 - done, 0));
                    const int ramped = std::min(frames - held, std::max(208 - std::max(done, 80), 0));
                    const int32_t gain =
                        ramped > 0 ? ramp_rule(want.data() + held * channels, ramped, channels, st.ramp_gain, -256)
                                   : st.ramp_gain;
                    for (size_t i = static_cast<size_t>((held + ramped) * channels); i < want.size(); ++i) want[i] = 0;
                    const uint32_t flag = form.fade_32(&st, raw.data() + 1, frames * channels);
                    std::vector<int32_t> got(want.size());
                    std::memcpy(got.data(), raw.data() + 1, got.size() * 4);
                    ASSERT_EQ(got, want) << form.name << ": " << channels << " " << done << " " << frames;
                    ASSERT_EQ(st.ramp_gain, gain);
                    ASSERT_EQ(flag, done + frames >= 208 ? 1u : 0u);
                    ASSERT_EQ(raw.front(), 0xA5);
                    ASSERT_EQ(raw.back(), 0xA5);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Filters: every block length 0..300 frames, mono and stereo, random and
// extreme input, blocks split at random frame boundaries, the standard
// coefficients (fast recurrence) and others (general recurrence), and
// starting histories that need the clamp at once.

// What a case runs: an entry point (loop == nullptr) or one filter loop alone.
struct FilterCase {
    std::string name;
    dcr::Filter filter;
    uint32_t rate;
    const dcr::LoopRow* loop;
};

std::vector<FilterCase> filter_cases() {
    std::vector<FilterCase> all;
    for (dcr::Filter f : {dcr::Filter::k16, dcr::Filter::k24, dcr::Filter::kHp}) {
        all.push_back({dcr::filter_name(f), f, f == dcr::Filter::kHp ? 96000u : 48000u, nullptr});
    }
    for (const dcr::LoopRow* l : dcr_test::usable_rows(false)) {
        all.push_back({dcr_test::row_name(*l), l->filter, l->filter == dcr::Filter::kHp ? 96000u : 48000u, l});
    }
    return all;
}

// A block with signal through one loop, as the entry point filters it (the
// record changes only in its histories).
template <class Sample>
uint32_t process_loop(const dcr::LoopRow& loop, void* handle, const Sample* in, uint32_t* in_bytes, Sample* out,
                      uint32_t* out_bytes) {
    DCR_State st = read_state(static_cast<unsigned char*>(handle));
    const uint32_t frame_bytes = sizeof(Sample) * st.channels;
    const uint32_t frames = std::min(*in_bytes, *out_bytes) / frame_bytes;
    loop.run(st, reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out), frames);
    write_state(static_cast<unsigned char*>(handle), st);
    return frames * frame_bytes;
}

template <class Sample>
uint32_t process_case(const FilterCase& fc, void* handle, const Sample* in, uint32_t* ib, Sample* out,
                      uint32_t* ob) {
    if (fc.loop != nullptr) return process_loop(*fc.loop, handle, in, ib, out, ob);
    if constexpr (sizeof(Sample) == 2) {
        return DCR_Process(handle, in, ib, out, ob);
    } else if (true) {
        return fc.filter == dcr::Filter::k24 ? DCR_Process_24(handle, in, ib, out, ob)
                                             : DCR_Process_24_High_Precision(handle, in, ib, out, ob);
    }
}

// The first-order records' coefficients: the standard ones; others with a
// different c (the recurrence as written); a, b or c alone changed, so that
// the dispatch must test each of the three before it takes a loop made for
// the standard ones; and wide ones with the standard c (the fast forms), a
// and b near 2^30 and apart in magnitude (their low 16 bits, which the
// 16-bit filter takes, -32768 and 32767), so that the 32-bit sums reach 2^62
// and the 16-bit ones wrap.
enum class CoefSet { kStandard, kOther, kOnlyA, kOnlyB, kOnlyC, kWide };

const char* coef_set_name(CoefSet c) {
    switch (c) {
    case CoefSet::kStandard: return "";
    case CoefSet::kOther: return " other coefficients";
    case CoefSet::kOnlyA: return " a = 30001";
    case CoefSet::kOnlyB: return " b = -29999";
    case CoefSet::kOnlyC: return " c = 32000";
    case CoefSet::kWide: return " wide coefficients";
    }
    return "?";
}

template <class Sample>
void run_filter_case(const FilterCase& fc, int channels, CoefSet coefs, bool loud_state,
                     std::mt19937& rng) {
    const size_t sb = sizeof(Sample);
    alignas(8) unsigned char lib_buf[DCR_BUFFER_SIZE + 1];
    unsigned char* handle = lib_buf + 1;  // any alignment
    ASSERT_NE(DCR_Open(handle, static_cast<uint32_t>(channels), fc.rate, 0), nullptr);
    DCR_State model = read_state(handle);
    model.idle = 0;
    if (coefs == CoefSet::kOther) {
        model.coef_a = 30001;
        model.coef_b = -29999;
        model.coef_c = 32000;
    } else if (coefs == CoefSet::kOnlyA) {
        model.coef_a = 30001;
    } else if (coefs == CoefSet::kOnlyB) {
        model.coef_b = -29999;
    } else if (coefs == CoefSet::kOnlyC) {
        model.coef_c = 32000;
    } else if (coefs == CoefSet::kWide) {
        model.coef_a = 0x3FFF8000;
        model.coef_b = -0x3FFF8001;
    }
    if (loud_state) {
        for (int ch = 0; ch < 2; ++ch) {
            model.acc32[ch] = ch ? INT32_MIN : INT32_MAX;
            model.acc64[ch] = ch ? -(int64_t{1} << 50) : (int64_t{1} << 50);
            model.acc64_prev[ch] = -model.acc64[ch];
            model.x1[ch] = ch ? INT32_MIN : INT32_MAX;
            model.x2[ch] = ch ? INT32_MAX : INT32_MIN;
        }
    }
    write_state(handle, model);
    for (int total = 0; total <= 300; ++total) {
        const int samples = total * channels;
        std::vector<Sample> in(static_cast<size_t>(samples) + 1);
        for (Sample& x : in) x = random_sample<Sample>(rng);
        if (samples > 0) in[0] = sizeof(Sample) == 2 ? Sample(1) : Sample(1 << 20);  // every part carries signal
        // Split at a random frame; the second part starts with signal as well.
        const int cut = total > 0 ? static_cast<int>(rng() % static_cast<uint32_t>(total + 1)) : 0;
        if (cut < total) in[static_cast<size_t>(cut * channels)] = in[0];
        std::vector<Sample> want(in.size(), 0x5A5A), got(in.size(), 0x5A5A);
        for (int part = 0; part < 2; ++part) {
            const int first = part == 0 ? 0 : cut;
            const int frames = part == 0 ? cut : total - cut;
            const Sample* pin = in.data() + first * channels;
            if (fc.filter == dcr::Filter::k16) {
                filter16(model, reinterpret_cast<const int16_t*>(pin), reinterpret_cast<int16_t*>(want.data()) + first * channels, frames, channels);
            } else if (fc.filter == dcr::Filter::k24) {
                filter24(model, reinterpret_cast<const int32_t*>(pin), reinterpret_cast<int32_t*>(want.data()) + first * channels, frames, channels);
            } else {
                filter_hp(model, reinterpret_cast<const int32_t*>(pin), reinterpret_cast<int32_t*>(want.data()) + first * channels, frames, channels);
            }
            if (frames == 0) continue;  // an empty part would be a silent block
            uint32_t ib = static_cast<uint32_t>(frames * channels * sb), ob = ib;
            const uint32_t r = process_case<Sample>(fc, handle, pin, &ib, got.data() + first * channels, &ob);
            ASSERT_EQ(r, static_cast<uint32_t>(frames * channels * sb));
        }
        ASSERT_EQ(got, want) << fc.name << " channels " << channels << " frames " << total << " cut " << cut
                             << coef_set_name(coefs) << (loud_state ? " loud state" : "");
        ASSERT_TRUE(same_state(read_state(handle), model)) << fc.name << " record, frames " << total;
    }
}

TEST(FastFilter, EveryLengthMatchesTheRecurrence) {
    std::mt19937 rng(3);
    for (const FilterCase& fc : filter_cases()) {
        for (int channels = 1; channels <= 2; ++channels) {
            if (fc.loop != nullptr && fc.loop->channels() != channels) continue;
            // The portable loops take any record; the others the standard
            // coefficients (the dispatch sends any other to the portable ones).
            const bool any_coefs = fc.loop == nullptr || std::string(fc.loop->name).find("portable") != std::string::npos;
            for (CoefSet coefs : {CoefSet::kStandard, CoefSet::kOther, CoefSet::kOnlyA, CoefSet::kOnlyB,
                                  CoefSet::kOnlyC, CoefSet::kWide}) {
                const bool hp = fc.filter == dcr::Filter::kHp;
                // Its coefficients are others: one changed set will do.
                if (hp && coefs != CoefSet::kStandard && coefs != CoefSet::kOther) continue;
                if (!any_coefs && !hp && coefs != CoefSet::kStandard) continue;
                for (bool loud : {false, true}) {
                    if (fc.filter == dcr::Filter::k16) {
                        run_filter_case<int16_t>(fc, channels, coefs, loud, rng);
                    } else {
                        run_filter_case<int32_t>(fc, channels, coefs, loud, rng);
                    }
                }
            }
        }
    }
}

// The loops handle a clamp where it occurs and start their chains again
// from the clamped output, in frames taken two at a time. A single
// full-scale step, which clamps a few outputs, placed at every frame of a
// block (so at either frame of a pair, next to the block's last frame and
// at it), in quiet input, separate buffers and in place; the rest of the
// block and the record must come out as the recurrence gives them.
template <class Sample>
void check_lone_clamps(const FilterCase& fc) {
    constexpr int kFrames = 80;
    const uint32_t rate = fc.rate;
    constexpr Sample kMax = sizeof(Sample) == 2 ? INT16_MAX : INT32_MAX;
    constexpr Sample kMin = sizeof(Sample) == 2 ? INT16_MIN : INT32_MIN;
    std::mt19937 rng(17);
    for (int channels = 1; channels <= 2; ++channels) {
        if (fc.loop != nullptr && fc.loop->channels() != channels) continue;
        for (int at = 1; at < kFrames - 2; ++at) {
            for (bool in_place : {false, true}) {
                std::vector<Sample> in(static_cast<size_t>(kFrames * channels));
                for (Sample& x : in) x = static_cast<Sample>(static_cast<int32_t>(rng() % 201) - 100);
                in[0] = 1;  // signal from the first sample on
                // Full scale up, down and up: the later outputs leave the range and clamp.
                const size_t pos = static_cast<size_t>(at * channels + (at % channels));
                in[pos] = kMax;
                in[pos + static_cast<size_t>(channels)] = kMin;
                if (at < kFrames - 3) in[pos + 2 * static_cast<size_t>(channels)] = kMax;
                alignas(8) unsigned char h[DCR_BUFFER_SIZE];
                DCR_Open(h, static_cast<uint32_t>(channels), rate, 0);
                DCR_State model = read_state(h);
                model.idle = 0;
                write_state(h, model);
                std::vector<Sample> want(in.size());
                if constexpr (sizeof(Sample) == 2) {
                    filter16(model, in.data(), want.data(), kFrames, channels);
                } else if (rate > 48000) {
                    filter_hp(model, in.data(), want.data(), kFrames, channels);
                } else {
                    filter24(model, in.data(), want.data(), kFrames, channels);
                }
                ASSERT_TRUE(std::find(want.begin(), want.end(), kMax) != want.end() ||
                            std::find(want.begin(), want.end(), kMin) != want.end())
                    << "the step clamps";
                std::vector<Sample> got = in_place ? in : std::vector<Sample>(in.size());
                uint32_t ib = static_cast<uint32_t>(in.size() * sizeof(Sample)), ob = ib;
                process_case<Sample>(fc, h, in_place ? got.data() : in.data(), &ib, got.data(), &ob);
                ASSERT_EQ(got, want) << fc.name << " channels " << channels << " step at frame " << at
                                     << (in_place ? " in place" : "");
                ASSERT_TRUE(same_state(read_state(h), model)) << "record, step at frame " << at;
            }
        }
    }
}

TEST(FastFilter, LoneClampAtEveryPosition) {
    for (const FilterCase& fc : filter_cases()) {
        if (fc.filter == dcr::Filter::k16) {
            check_lone_clamps<int16_t>(fc);
        } else {
            check_lone_clamps<int32_t>(fc);
        }
    }
}

// In place, the filter reads each sample before it writes it.
TEST(FastFilter, InPlaceMatchesSeparateBuffers) {
    std::mt19937 rng(9);
    for (int channels = 1; channels <= 2; ++channels) {
        for (int frames : {1, 2, 3, 17, 480}) {
            std::vector<int32_t> in(static_cast<size_t>(frames * channels));
            for (int32_t& x : in) x = random_sample<int32_t>(rng);
            in[0] = 1 << 24;
            for (uint32_t rate : {48000u, 96000u}) {
                alignas(8) unsigned char a[DCR_BUFFER_SIZE], b[DCR_BUFFER_SIZE];
                DCR_Open(a, static_cast<uint32_t>(channels), rate, 0);
                DCR_Open(b, static_cast<uint32_t>(channels), rate, 0);
                std::vector<int32_t> sep(in.size()), inplace(in);
                uint32_t ib = static_cast<uint32_t>(in.size() * 4), ob = ib;
                auto fn = rate == 48000 ? DCR_Process_24 : DCR_Process_24_High_Precision;
                fn(a, in.data(), &ib, sep.data(), &ob);
                ib = ob = static_cast<uint32_t>(in.size() * 4);
                fn(b, inplace.data(), &ib, inplace.data(), &ob);
                ASSERT_EQ(sep, inplace);
                ASSERT_EQ(std::memcmp(a, b, sizeof(DCR_State)), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Idle pass-through with the copying scan: a silent block comes through
// whole, trailing partial sample included; a block whose signal sits after
// the copied chunks is filtered, and the bytes the filter leaves unwritten
// (a trailing half frame or partial sample) keep their old contents.

TEST(FastPassThrough, LateSignalLeavesUnfilteredBytesAlone) {
    for (int channels = 1; channels <= 2; ++channels) {
        for (uint32_t length = 0; length <= 700; ++length) {
            for (bool loud : {false, true}) {
                const uint32_t samples = length / 4;
                if (loud && samples == 0) continue;
                std::vector<unsigned char> in(length + 1, 0);
                // The loudest silent samples, and 0xAB in a trailing partial sample.
                for (uint32_t i = 0; i < samples; ++i) {
                    const int32_t v = i % 2 ? -65536 : 65535;
                    std::memcpy(in.data() + i * 4, &v, 4);
                }
                for (uint32_t i = samples * 4; i < length; ++i) in[i] = 0xAB;
                // The loud sample is the last whole one: all earlier chunks were copied.
                if (loud) {
                    const int32_t v = 1 << 20;
                    std::memcpy(in.data() + (samples - 1) * 4, &v, 4);
                }
                alignas(8) unsigned char h[DCR_BUFFER_SIZE];
                DCR_Open(h, static_cast<uint32_t>(channels), 48000, 0);
                std::vector<unsigned char> out(length + 1, 0xEE);
                uint32_t ib = length, ob = length;
                ASSERT_EQ(DCR_Process_24(h, reinterpret_cast<const int32_t*>(in.data()), &ib,
                                         reinterpret_cast<int32_t*>(out.data()), &ob), length);
                const uint32_t frames = channels == 2 ? samples / 2 : samples;
                const uint32_t filtered = frames * static_cast<uint32_t>(channels) * 4;
                if (!loud) {
                    ASSERT_EQ(std::memcmp(out.data(), in.data(), length), 0) << length;
                } else {
                    std::vector<int32_t> want(frames * static_cast<uint32_t>(channels));
                    DCR_State model{};
                    model.coef_a = 32766;
                    model.coef_b = -32766;
                    model.coef_c = 32764;
                    filter24(model, reinterpret_cast<const int32_t*>(in.data()), want.data(), static_cast<int>(frames), channels);
                    if (filtered > 0) {
                        ASSERT_EQ(std::memcmp(out.data(), want.data(), filtered), 0) << length;
                    }
                    for (uint32_t i = filtered; i < length; ++i) ASSERT_EQ(out[i], 0xEE) << length << " byte " << i;
                }
                ASSERT_EQ(out[length], 0xEE);
            }
        }
    }
}

}  // namespace
