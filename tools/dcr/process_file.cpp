// SPDX-License-Identifier: MIT
// One file's run: the stream chosen for its samples and the output's, the
// pipeline run over it, the report made, and the report printed.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "dcr.hpp"
#include "figures.h"
#include "pipeline.h"
#include "progress.h"
#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

// The stream's sample format for a file of `bits` bits per sample, as
// libsndfile reads it (24-bit samples in the high three bytes of 32).
// Wide 8-bit samples are read as 32-bit ones (the 8 bits on top) and take
// the 32-bit filter directly, so that they are rounded only once.
dcr::Sample sample_for(SampleKind kind, int bits, bool wide) {
    if (kind == SampleKind::int16) return bits == 8 && wide ? dcr::Sample::s32 : dcr::Sample::s16;
    return bits == 24 && kind == SampleKind::int32 ? dcr::Sample::s24_high : dcr::Sample::s32;
}

// PCM bits per sample of a libsndfile format (0: float, double or a codec).
int pcm_bits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

// Below this the DC left is too small to mention (about 16 steps of 16 bits).
constexpr double kNegligibleDc = 0.0005;
// The 16-bit filter holds any constant output from -4095 to 4096.
constexpr double kHeldDc = 4096.0 / 32768.0;

}  // namespace

Report process_file(const std::string& in_path, const std::string& out_path, const Options& opts) {
    const auto t0 = std::chrono::steady_clock::now();
    InputFile in(in_path);
    const SF_INFO& info = in.info();
    const uint32_t rate = static_cast<uint32_t>(info.samplerate);
    const int64_t block_frames = opts.block_frames ? opts.block_frames : std::max<int64_t>(1, rate / 100);
    // The library's byte counts stay below 2^31; keep blocks far smaller.
    if (block_frames * info.channels * 4 > (int64_t{1} << 28))
        throw Error(kExitInput, in_path + ": blocks of " + std::to_string(block_frames) + " frames are too large for " +
                                    std::to_string(info.channels) + " channels; choose a smaller --block-frames");

    const bool dry = opts.dry_run;
    const int format = dry ? info.format : output_format(out_path, info.format, opts.bits);
    if (!dry && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && in.frames_expected() == 0)
        throw Error(kExitInput, out_path + ": not written: " + in_path +
                                    " holds no audio frames, and libsndfile cannot write a FLAC file without any");
    std::unique_ptr<OutputFile> out;
    if (!dry) out = std::make_unique<OutputFile>(out_path, in, format);
    const SampleKind kind = in.kind();
    const bool wide = opts.wide && kind == SampleKind::int16;
    const int out_bits = pcm_bits(format);
    // 16-bit samples through the 32-bit filter: a stream of 32-bit samples,
    // widened and narrowed around it (the same library calls as a wide
    // 16-bit stream's).
    const bool wide16 = wide && in.container_bits() == 16;
    dcr::Sample sample = wide16 ? dcr::Sample::s32 : sample_for(kind, in.container_bits(), wide);
    // 24-bit samples written at fewer bits are rounded once, from the
    // 32-bit result, not through 24 bits first.
    if (sample == dcr::Sample::s24_high && out_bits && out_bits < 24) sample = dcr::Sample::s32;
    const double full_scale = sample == dcr::Sample::s16 || wide16 ? 32768.0 : 2147483648.0;
    dcr::Stream stream(sample, static_cast<uint32_t>(info.channels), rate, static_cast<size_t>(block_frames),
                       dcr::Filter32::by_rate, wide ? dcr::Filter16::wide : dcr::Filter16::exact);
    if (!stream.ok()) throw std::logic_error("the stream refused its layout");
    dcr::IdleModel idle(stream);
    Processing p{std::move(stream), idle, ChannelFigures(info.channels, full_scale),
                 ChannelFigures(info.channels, full_scale), 0.0, 0, Mark{}, Mark{}};
    p.mark_every = std::max<int64_t>(1, rate);
    Progress progress(!opts.quiet, in_path, in.frames_expected());

    // The output's resolution, where it lies below the filter's.
    const int filter_bits = sample == dcr::Sample::s16 || wide16 ? 16 : sample == dcr::Sample::s24_high ? 24 : 32;
    const int round_bits = out_bits && out_bits < filter_bits ? out_bits : 0;
    const int out_sub = format & SF_FORMAT_SUBMASK;
    const bool float_input = kind == SampleKind::f32 || kind == SampleKind::f64;
    // Floats go to float and double outputs and to the lossy encoders, which
    // work on floats; float input goes to any other codec as floats too,
    // integer input as integers (whose encoders take them as they are).
    const bool lossy_out = out_sub == SF_FORMAT_VORBIS || out_sub == SF_FORMAT_OPUS ||
                           out_sub == SF_FORMAT_MPEG_LAYER_I || out_sub == SF_FORMAT_MPEG_LAYER_II ||
                           out_sub == SF_FORMAT_MPEG_LAYER_III;
    const bool double_out = out_sub == SF_FORMAT_DOUBLE;
    const bool float_out =
        !double_out && (out_sub == SF_FORMAT_FLOAT || lossy_out || (float_input && out_bits == 0));
    pump_file(in, out.get(), p, sample, wide16, round_bits, float_out, double_out, block_frames, progress);
    progress.clear();
    if (out) out->commit();

    Report r;
    r.input = in_path;
    r.output = out_path;
    r.format = major_format_name(info.format);
    r.subtype = subtype_name(info.format);
    r.output_format = major_format_name(format);
    r.output_subtype = subtype_name(format);
    r.dry_run = dry;
    r.bits = in.container_bits();
    r.rate = rate;
    r.channels = info.channels;
    r.frames = p.before.frames();
    r.entry_point = dcr::entry_point_name(p.stream.entry_point());
    r.block_frames = block_frames;
    r.header_length_used = in.length_from_header();
    r.malformed_lists = in.malformed_lists();
    r.bext_dropped = out && out->bext_dropped() >= 0 ? out->bext_dropped() : in.bext_skipped();
    r.wide = wide;
    const bool exact16 = kind == SampleKind::int16 && !wide;
    for (int ch = 0; ch < info.channels; ++ch) {
        ChannelReport c;
        c.dc_before = p.before.mean(ch);
        c.dc_after = p.after.mean(ch);
        c.peak_before = p.before.peak(ch);
        c.peak_after = p.after.peak(ch);
        c.instance = static_cast<int>(p.stream.instance_of_channel(static_cast<uint32_t>(ch)));
        c.dc_end = p.dc_at_end(ch);
        const double end = std::fabs(c.dc_end);
        c.dc_held = exact16 && end >= kNegligibleDc && end <= kHeldDc;
        r.channel.push_back(c);
    }
    for (size_t i = 0; i < p.idle.instance_count(); ++i) r.went_idle.push_back(p.idle.went_idle(i));
    r.library_s = p.seconds;
    r.elapsed_s = seconds_since(t0);
    return r;
}

std::FILE* report_stream(const std::string& out_path) { return out_path == "-" ? stderr : stdout; }

void check_report_stream(const std::string& out_path, const Options& opts) {
    if (opts.quiet) return;
    std::FILE* f = report_stream(out_path);
    if (fcntl(fileno(f), F_GETFL) < 0)
        throw Error(kExitWrite, std::string("cannot write the report: ") + (f == stdout ? "standard output" : "standard error") +
                                    ": " + std::strerror(errno));
}

void emit_report(const Report& r, const Options& opts) {
    std::FILE* f = report_stream(r.output);
    if (opts.json)
        print_json(f, r);
    else if (!opts.quiet)
        print_text(f, r);
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) {
        const int err = errno ? errno : EIO;
        std::clearerr(f);
        throw Error(kExitWrite, std::string("cannot write the report: ") + std::strerror(err));
    }
}

}  // namespace dcrtool
