// SPDX-License-Identifier: MIT
/*
 * Streams on the dcr ALSA plugin driven through alsa-lib, for what aplay
 * cannot show: two streams open on the same PCM at once, a second stream on
 * the same handle after a drain, and the layouts and transfer sizes a
 * program can hand the plugin.
 *
 *   alsa_driver streams PCM DIR A.raw B.raw PERIOD
 *   alsa_driver layout PCM OUT.raw rw|rwn CHANNELS PERIOD BUFFER SWAP CHUNK...
 *   alsa_driver rewind PCM OUT.raw [CHANNELS]
 *   alsa_driver rewind-capture PCM IN.raw [CHANNELS]
 *
 * PCM is a playback PCM with an argument FILE (dcr over a file plugin that
 * writes raw samples to FILE). A.raw and B.raw hold 16-bit stereo samples at
 * 48000 Hz. Handle one plays A while handle two plays B, period by period in
 * turn; then handle one, drained and prepared again, plays B. Each file must
 * hold exactly what dcr::Stream gives (16-bit samples through the 32-bit
 * filter, the PCM's default) for a fresh stream per signal: one.raw A then B,
 * two.raw B.
 */
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dcr.hpp"

namespace {

constexpr unsigned kChannels = 2, kRate = 48000;

std::vector<int16_t> load(const std::string& path, size_t period, unsigned channels = kChannels) {
    std::vector<int16_t> v;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof buf[0], 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
        std::fclose(f);
    }
    v.resize((v.size() / channels + period - 1) / period * period * channels, 0);
    return v;
}

std::vector<int16_t> filtered(const std::vector<int16_t>& in, size_t period) {
    dcr::Stream s(dcr::Sample::s16, kChannels, kRate, period, dcr::Filter32::by_rate, dcr::Filter16::wide);
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at < in.size(); at += period * kChannels) s.process(&in[at], &out[at], period);
    return out;
}

bool check(int err, const char* what) {
    if (err < 0) std::fprintf(stderr, "alsa_driver: %s: %s\n", what, snd_strerror(err));
    return err >= 0;
}

snd_pcm_t* open_pcm(const std::string& name, size_t period) {
    snd_pcm_t* pcm = nullptr;
    if (!check(snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0), name.c_str())) return nullptr;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t p = period, b = period * 4;
    if (!check(snd_pcm_hw_params_any(pcm, hw), "hw_params_any") ||
        !check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "access") ||
        !check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "format") ||
        !check(snd_pcm_hw_params_set_channels(pcm, hw, kChannels), "channels") ||
        !check(snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0), "rate") ||
        !check(snd_pcm_hw_params_set_period_size(pcm, hw, p, 0), "period size") ||
        !check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b), "buffer size") ||
        !check(snd_pcm_hw_params(pcm, hw), "hw_params")) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

bool write_period(snd_pcm_t* pcm, const std::vector<int16_t>& v, size_t at, size_t period) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, &v[at], period);
    if (n == static_cast<snd_pcm_sframes_t>(period)) return true;
    std::fprintf(stderr, "alsa_driver: writei: %s\n", n < 0 ? snd_strerror(static_cast<int>(n)) : "short write");
    return false;
}

bool same_as_file(const std::string& path, const std::vector<int16_t>& want) {
    std::vector<int16_t> got;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof buf[0], 4096, f)) > 0) got.insert(got.end(), buf, buf + n);
        std::fclose(f);
    }
    if (got == want) return true;
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::fprintf(stderr, "alsa_driver: %s: %zu samples, want %zu; first difference at sample %zu (frame %zu)\n",
                 path.c_str(), got.size(), want.size(), i, i / kChannels);
    return false;
}

int streams(const std::string& pcm_name, const std::string& dir, const std::string& a_path,
            const std::string& b_path, size_t period) {
    const std::vector<int16_t> a = load(a_path, period), b = load(b_path, period);
    const std::string one = dir + "/one.raw", two = dir + "/two.raw";
    snd_pcm_t* p1 = open_pcm(pcm_name + ":FILE=\"" + one + "\"", period);
    snd_pcm_t* p2 = open_pcm(pcm_name + ":FILE=\"" + two + "\"", period);
    if (!p1 || !p2) return 1;
    const size_t step = period * kChannels;
    bool ok = true;
    for (size_t at = 0; ok && (at < a.size() || at < b.size()); at += step) {
        if (at < a.size()) ok = write_period(p1, a, at, period);
        if (ok && at < b.size()) ok = write_period(p2, b, at, period);
    }
    ok = ok && check(snd_pcm_drain(p1), "drain") && check(snd_pcm_drain(p2), "drain");
    // A second stream on the first handle, after its drain.
    ok = ok && check(snd_pcm_prepare(p1), "prepare");
    for (size_t at = 0; ok && at < b.size(); at += step) ok = write_period(p1, b, at, period);
    ok = ok && check(snd_pcm_drain(p1), "drain");
    snd_pcm_close(p1);
    snd_pcm_close(p2);
    if (!ok) return 1;
    std::vector<int16_t> want1 = filtered(a, period);
    const std::vector<int16_t> want2 = filtered(b, period);
    want1.insert(want1.end(), want2.begin(), want2.end());
    const bool same1 = same_as_file(one, want1), same2 = same_as_file(two, want2);
    return same1 && same2 ? 0 : 1;
}

// ---- layouts ----
//
// layout: 16-bit audio of CHANNELS at 48000 Hz played on PCM (a playback PCM
// whose samples end up in OUT.raw) with interleaved (rw, snd_pcm_writei) or
// non-interleaved (rwn, snd_pcm_writen) buffers, in writes of the CHUNK
// sizes in turn. The plugin's trace (DCR_ALSA_TRACE, caught here on stderr)
// gives the transfers it was handed; OUT.raw must hold dcr::Stream's output
// on exactly those blocks (the PCM's default filter: 16-bit samples through
// the 32-bit filter), with channels 0 and 1 of each frame swapped for SWAP 1
// (a slave that binds them crosswise).
//
// Whatever the chunks, the plugin sees a source offset that is not the
// destination's (each write starts at the start of the program's buffer and
// lands where the last one ended), and with non-interleaved buffers, or a
// slave whose channels are bound crosswise, it gathers and scatters. The
// signal is silent from frame 512 to 1279 and again from 9000 to 10999: a
// first chunk of 1536 frames is one transfer, longer than a period, that is
// silent inside but not silent as a whole.

std::vector<int16_t> layout_signal(unsigned channels, size_t frames) {
    std::vector<int16_t> v(frames * channels);
    for (size_t f = 0; f < frames; ++f) {
        const bool silent = (f >= 512 && f < 1280) || (f >= 9000 && f < 11000);
        for (unsigned c = 0; c < channels; ++c) {
            const double x = 0.2 + 0.05 * c + 0.4 * std::sin(2 * M_PI * (250.0 + 60 * c) * double(f) / kRate);
            v[f * channels + c] = silent ? 0 : static_cast<int16_t>(std::lrint(x * 32767));
        }
    }
    return v;
}

// The sizes of the transfers in a trace, in order.
std::vector<size_t> transfers_in(const std::string& path) {
    std::vector<size_t> sizes;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char line[256];
        unsigned long n;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "dcr: transfer %lu", &n) == 1) sizes.push_back(n);
        std::fclose(f);
    }
    return sizes;
}

int layout(const std::string& pcm_name, const std::string& out_path, const std::string& access, unsigned channels,
           size_t period, size_t buffer, bool swap, const std::vector<size_t>& chunks) {
    const size_t frames = 20011;
    const std::vector<int16_t> in = layout_signal(channels, frames);
    // The trace goes to a file of its own while the PCM runs.
    const std::string trace = out_path + ".trace";
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || fd < 0 || dup2(fd, 2) < 0) return std::perror("alsa_driver: trace"), 1;
    close(fd);
    setenv("DCR_ALSA_TRACE", "1", 1);
    snd_pcm_t* pcm = nullptr;
    bool ok = check(snd_pcm_open(&pcm, pcm_name.c_str(), SND_PCM_STREAM_PLAYBACK, 0), pcm_name.c_str());
    if (ok) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t b = buffer;
        ok = check(snd_pcm_hw_params_any(pcm, hw), "hw_params_any") &&
             check(snd_pcm_hw_params_set_access(pcm, hw,
                                                access == "rwn" ? SND_PCM_ACCESS_RW_NONINTERLEAVED
                                                                : SND_PCM_ACCESS_RW_INTERLEAVED),
                   "access") &&
             check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "format") &&
             check(snd_pcm_hw_params_set_channels(pcm, hw, channels), "channels") &&
             check(snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0), "rate") &&
             check(snd_pcm_hw_params_set_period_size(pcm, hw, period, 0), "period size") &&
             check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b), "buffer size") &&
             check(snd_pcm_hw_params(pcm, hw), "hw_params");
    }
    // Non-interleaved: one buffer per channel.
    std::vector<std::vector<int16_t>> planes(channels, std::vector<int16_t>(frames));
    for (size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c) planes[c][f] = in[f * channels + c];
    std::vector<void*> bufs(channels);
    for (size_t at = 0, i = 0; ok && at < frames; ++i) {
        const size_t n = std::min(chunks[i % chunks.size()], frames - at);
        snd_pcm_sframes_t wrote;
        if (access == "rwn") {
            for (unsigned c = 0; c < channels; ++c) bufs[c] = &planes[c][at];
            wrote = snd_pcm_writen(pcm, bufs.data(), n);
        } else {
            wrote = snd_pcm_writei(pcm, &in[at * channels], n);
        }
        ok = wrote == static_cast<snd_pcm_sframes_t>(n);
        if (!ok) std::fprintf(stderr, "alsa_driver: write: %s\n", wrote < 0 ? snd_strerror(int(wrote)) : "short");
        at += n;
    }
    ok = ok && check(snd_pcm_drain(pcm), "drain");
    if (pcm) snd_pcm_close(pcm);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    if (!ok) return 1;

    const std::vector<size_t> sizes = transfers_in(trace);
    size_t total = 0, longest = 0;
    for (size_t n : sizes) {
        total += n;
        longest = std::max(longest, n);
    }
    if (total != frames) {
        std::fprintf(stderr, "alsa_driver: the trace shows %zu frames in %zu transfers, not %zu\n", total,
                     sizes.size(), frames);
        return 1;
    }
    dcr::Stream s(dcr::Sample::s16, channels, kRate, buffer);
    std::vector<int16_t> want(in.size());
    for (size_t at = 0, i = 0; i < sizes.size(); at += sizes[i], ++i)
        s.process(&in[at * channels], &want[at * channels], sizes[i]);
    if (swap)
        for (size_t f = 0; f < frames; ++f) std::swap(want[f * channels], want[f * channels + 1]);
    std::printf("%zu transfers, the longest %zu frames\n", sizes.size(), longest);
    return same_as_file(out_path, want) ? 0 : 1;
}

// ---- rewinds ----
//
// rewind: 16-bit audio of CHANNELS channels (2 when not named; more take
// the multichannel instance) at 48000 Hz on PCM (the plugin over the test card,
// which appends every transfer it is handed to OUT.raw), 480-frame periods
// in a buffer of four. Before the stream starts: three periods, a rewind of
// one period, that period again with other samples, 200 frames, a rewind of
// 100, then 600 frames; then the rest in periods, and a drain. Each transfer
// must be what a stream gives that saw only the samples still in place
// before it: a rewound part is as if it had never been written, and a
// transfer cut by a rewind is a block of the part that stays.

struct Event {
    bool rewind;
    size_t frames;
};

// The trace's transfers and this program's rewinds, in order.
std::vector<Event> events_in(const std::string& path) {
    std::vector<Event> events;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char line[256];
        unsigned long n;
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "dcr: transfer %lu", &n) == 1) events.push_back({false, n});
            if (std::sscanf(line, "alsa_driver: rewound %lu", &n) == 1) events.push_back({true, n});
        }
        std::fclose(f);
    }
    return events;
}

int rewind_test(const std::string& pcm_name, const std::string& out_path, unsigned channels) {
    const size_t period = 480, buffer = 4 * period;
    const std::vector<int16_t> tone = layout_signal(channels, 12000);
    // What is written, in order: tone, and other samples (the tone at half
    // level, off by 0.1) where a rewound part is written again.
    std::vector<int16_t> written;
    const std::string trace = out_path + ".trace";
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || fd < 0 || dup2(fd, 2) < 0) return std::perror("alsa_driver: trace"), 1;
    close(fd);
    setenv("DCR_ALSA_TRACE", "1", 1);
    snd_pcm_t* pcm = nullptr;
    bool ok = check(snd_pcm_open(&pcm, pcm_name.c_str(), SND_PCM_STREAM_PLAYBACK, 0), pcm_name.c_str());
    if (ok) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t b = buffer;
        ok = check(snd_pcm_hw_params_any(pcm, hw), "hw_params_any") &&
             check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "access") &&
             check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "format") &&
             check(snd_pcm_hw_params_set_channels(pcm, hw, channels), "channels") &&
             check(snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0), "rate") &&
             check(snd_pcm_hw_params_set_period_size(pcm, hw, period, 0), "period size") &&
             check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b), "buffer size") &&
             check(snd_pcm_hw_params(pcm, hw), "hw_params");
    }
    size_t at = 0;  // in tone
    auto write = [&](size_t n, bool other) {
        std::vector<int16_t> v(tone.begin() + long(at * channels), tone.begin() + long((at + n) * channels));
        if (other)
            for (int16_t& x : v) x = static_cast<int16_t>(x / 2 - 3277);
        at += n;
        written.insert(written.end(), v.begin(), v.end());
        const snd_pcm_sframes_t w = snd_pcm_writei(pcm, v.data(), n);
        if (w != static_cast<snd_pcm_sframes_t>(n))
            std::fprintf(stderr, "alsa_driver: write: %s\n", w < 0 ? snd_strerror(int(w)) : "short");
        return w == static_cast<snd_pcm_sframes_t>(n);
    };
    auto rewind = [&](size_t n) {
        const snd_pcm_sframes_t can = snd_pcm_rewindable(pcm);
        const snd_pcm_sframes_t moved = snd_pcm_rewind(pcm, n);
        std::fprintf(stderr, "alsa_driver: rewindable %ld\n", long(can));
        if (moved < 0) return check(int(moved), "rewind");
        std::fprintf(stderr, "alsa_driver: rewound %ld\n", long(moved));
        at -= static_cast<size_t>(moved);
        if (moved != static_cast<snd_pcm_sframes_t>(n)) std::fprintf(stderr, "alsa_driver: rewind moved %ld\n", long(moved));
        return moved == static_cast<snd_pcm_sframes_t>(n);
    };
    if (ok) {
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        ok = check(snd_pcm_sw_params_current(pcm, sw), "sw_params_current") &&
             check(snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer), "start threshold") &&
             check(snd_pcm_sw_params(pcm, sw), "sw_params");
    }
    ok = ok && write(period, false) && write(period, false) && write(period, false) && rewind(period) &&
         write(period, true) && write(200, false) && rewind(100) && write(600, false);
    while (ok && at + period <= tone.size() / channels) ok = write(period, false);
    ok = ok && check(snd_pcm_drain(pcm), "drain");
    if (pcm) snd_pcm_close(pcm);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    if (!ok) {
        if (std::FILE* f = std::fopen(trace.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) std::fputs(line, stderr);
            std::fclose(f);
        }
        return 1;
    }

    // The expected output, transfer by transfer: a fresh stream over the
    // blocks still in place, then the transfer.
    struct Block {
        size_t from, frames;  // in `written`
    };
    std::vector<Block> kept;
    std::vector<int16_t> want;
    size_t next = 0, rewinds = 0;  // next frame of `written` a transfer takes
    for (const Event& e : events_in(trace)) {
        if (e.rewind) {
            ++rewinds;
            for (size_t left = e.frames; left > 0;) {
                Block& last = kept.back();
                const size_t n = std::min(left, last.frames);
                last.frames -= n;
                left -= n;
                if (last.frames == 0) kept.pop_back();
            }
            continue;
        }
        dcr::Stream s(dcr::Sample::s16, channels, kRate, buffer);
        std::vector<int16_t> scratch(buffer * channels);
        for (const Block& b : kept) s.process(&written[b.from * channels], scratch.data(), b.frames);
        std::vector<int16_t> out(e.frames * channels);
        s.process(&written[next * channels], out.data(), e.frames);
        want.insert(want.end(), out.begin(), out.end());
        kept.push_back({next, e.frames});
        next += e.frames;
    }
    if (next != written.size() / channels || rewinds != 2) {
        std::fprintf(stderr, "alsa_driver: the trace shows %zu frames and %zu rewinds, not %zu and 2\n", next, rewinds,
                     written.size() / channels);
        return 1;
    }
    return same_as_file(out_path, want) ? 0 : 1;
}

// rewind-capture: 16-bit audio of CHANNELS channels at 48000 Hz recorded from PCM (the plugin
// over the test card reading IN.raw), 480-frame periods in a buffer of four:
// three periods read, a rewind of one period, 200 frames, a rewind of 100,
// then the rest in periods. The frames read again are the card's same
// samples; what each read gives must be what a stream gives that saw only
// the frames before it (so the frames read again come out as they did the
// first time when the rewind falls on a transfer's start).
int rewind_capture_test(const std::string& pcm_name, const std::string& in_path, unsigned channels) {
    const size_t period = 480, buffer = 4 * period;
    const std::vector<int16_t> input = load(in_path, period, channels);
    const size_t frames = input.size() / channels;
    const std::string trace = in_path + ".trace";
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || fd < 0 || dup2(fd, 2) < 0) return std::perror("alsa_driver: trace"), 1;
    close(fd);
    setenv("DCR_ALSA_TRACE", "1", 1);
    snd_pcm_t* pcm = nullptr;
    bool ok = check(snd_pcm_open(&pcm, pcm_name.c_str(), SND_PCM_STREAM_CAPTURE, 0), pcm_name.c_str());
    if (ok) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t b = buffer;
        ok = check(snd_pcm_hw_params_any(pcm, hw), "hw_params_any") &&
             check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "access") &&
             check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "format") &&
             check(snd_pcm_hw_params_set_channels(pcm, hw, channels), "channels") &&
             check(snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0), "rate") &&
             check(snd_pcm_hw_params_set_period_size(pcm, hw, period, 0), "period size") &&
             check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b), "buffer size") &&
             check(snd_pcm_hw_params(pcm, hw), "hw_params");
    }
    std::vector<int16_t> got;
    size_t at = 0;
    auto read = [&](size_t n) {
        std::vector<int16_t> v(n * channels);
        const snd_pcm_sframes_t r = snd_pcm_readi(pcm, v.data(), n);
        if (r != static_cast<snd_pcm_sframes_t>(n))
            std::fprintf(stderr, "alsa_driver: read: %s\n", r < 0 ? snd_strerror(int(r)) : "short");
        got.insert(got.end(), v.begin(), v.end());
        at += n;
        return r == static_cast<snd_pcm_sframes_t>(n);
    };
    auto rewind = [&](size_t n) {
        const snd_pcm_sframes_t moved = snd_pcm_rewind(pcm, n);
        if (moved < 0) return check(int(moved), "rewind");
        std::fprintf(stderr, "alsa_driver: rewound %ld\n", long(moved));
        at -= static_cast<size_t>(moved);
        return moved == static_cast<snd_pcm_sframes_t>(n);
    };
    ok = ok && read(period) && read(period) && read(period) && rewind(period) && read(200) && rewind(100);
    while (ok && at + period <= frames) ok = read(period);
    if (pcm) snd_pcm_close(pcm);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    if (!ok) return 1;

    // The expected reads, transfer by transfer: a fresh stream over the
    // blocks still in place, then the transfer on the card's samples there.
    std::vector<std::pair<size_t, size_t>> kept;  // from, frames
    std::vector<int16_t> want;
    size_t pos = 0, rewinds = 0;
    for (const Event& e : events_in(trace)) {
        if (e.rewind) {
            ++rewinds;
            pos -= e.frames;
            for (size_t left = e.frames; left > 0;) {
                const size_t n = std::min(left, kept.back().second);
                kept.back().second -= n;
                left -= n;
                if (kept.back().second == 0) kept.pop_back();
            }
            continue;
        }
        dcr::Stream s(dcr::Sample::s16, channels, kRate, buffer);
        std::vector<int16_t> scratch(buffer * channels);
        for (const auto& b : kept) s.process(&input[b.first * channels], scratch.data(), b.second);
        std::vector<int16_t> out(e.frames * channels);
        s.process(&input[pos * channels], out.data(), e.frames);
        want.insert(want.end(), out.begin(), out.end());
        kept.emplace_back(pos, e.frames);
        pos += e.frames;
    }
    if (rewinds != 2 || want.size() != got.size()) {
        std::fprintf(stderr, "alsa_driver: the trace shows %zu rewinds and %zu frames, not 2 and %zu\n", rewinds,
                     want.size() / channels, got.size() / channels);
        return 1;
    }
    if (got == want) return 0;
    size_t i = 0;
    while (got[i] == want[i]) ++i;
    std::fprintf(stderr, "alsa_driver: the reads differ from the stream's output first at frame %zu\n", i / channels);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned channels = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : kChannels;
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "rewind") return rewind_test(argv[2], argv[3], channels);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "rewind-capture")
        return rewind_capture_test(argv[2], argv[3], channels);
    if (argc == 7 && std::string(argv[1]) == "streams")
        return streams(argv[2], argv[3], argv[4], argv[5], std::strtoul(argv[6], nullptr, 10));
    if (argc >= 10 && std::string(argv[1]) == "layout") {
        std::vector<size_t> chunks;
        for (int i = 9; i < argc; ++i) chunks.push_back(std::strtoul(argv[i], nullptr, 10));
        return layout(argv[2], argv[3], argv[4], static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)),
                      std::strtoul(argv[6], nullptr, 10), std::strtoul(argv[7], nullptr, 10),
                      std::string(argv[8]) == "1", chunks);
    }
    std::fprintf(stderr,
                 "usage: alsa_driver streams PCM DIR A.raw B.raw PERIOD\n"
                 "       alsa_driver layout PCM OUT.raw rw|rwn CHANNELS PERIOD BUFFER SWAP CHUNK...\n"
                 "       alsa_driver rewind PCM OUT.raw [CHANNELS]\n"
                 "       alsa_driver rewind-capture PCM IN.raw [CHANNELS]\n");
    return 2;
}
