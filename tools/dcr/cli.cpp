// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <type_traits>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dcr.h"
#include "dcr_tool.h"
#include "dcr.hpp"
#include "dcr_float.hpp"
#include "figures.h"
#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

const char kUsage[] =
    "usage: dcr [options] IN OUT       remove the DC offset from IN and write OUT (\"-\": standard\n"
    "                                  input or output)\n"
    "       dcr [options] IN... -o DIR  each IN into DIR under its own name, in parallel\n"
    "       dcr [options] -n IN...      read and filter each IN, print its report, write nothing\n"
    "       dcr [options] --demo [DIR]  synthesise DIR/demo-in.wav (48 kHz stereo, DC offset,\n"
    "                                  tones, bursts, silent gaps), write DIR/demo-out.wav\n"
    "       dcr response --rate R --bits 16|32 [--points N]\n"
    "                                  measure the filter's magnitude response, print CSV\n"
    "options:\n"
    "  --block-frames N  frames per library call (default: 10 ms at the file's rate)\n"
    "  --narrow          16- and 8-bit samples through DCR_Process, bit for bit (it holds\n"
    "                    offsets under 1/8 of full scale)\n"
    "  --wide            16- and 8-bit samples through the 32-bit filter (the default)\n"
    "  --bits 16|24|32|float  OUT's sample format (default: IN's, or one that holds it)\n"
    "  -n, --dry-run     write nothing; print the report of each IN\n"
    "  --json            print the report as one JSON object (with -o or -n: one per line)\n"
    "  -q, --quiet       print nothing on success (not with --json)\n"
    "  -o, --output-dir DIR  write every IN into DIR\n"
    "  -j, --jobs N      files processed at once with -o (default: one per core)\n"
    "  -h, --help        show this help\n"
    "  -V, --version     print the version\n"
    "IN is any file libsndfile decodes: 8- to 32-bit PCM, float and double (WAV, AIFF,\n"
    "FLAC, W64, RF64, CAF ...), Ogg Vorbis, Opus, MP3. OUT gets IN's format, or the\n"
    "format its extension names (out.flac: FLAC; .ogg: Vorbis, .opus: Opus, .mp3: MP3,\n"
    "written by libsndfile's encoders), with IN's sample format where it fits: a lossy\n"
    "IN into PCM is written as float, float into FLAC as 24 bits. 8- and 16-bit samples\n"
    "go through the 32-bit filter as the top bits of 32 (with --narrow: DCR_Process),\n"
    "24- and 32-bit samples through DCR_Process_24 up to 48000 Hz and\n"
    "DCR_Process_24_High_Precision above, float samples the same way as 32-bit ones\n"
    "(x * 2^31, rounded and clamped). Mono and stereo use one instance, wider files\n"
    "one mono instance per channel. Integer results are rounded once to OUT's\n"
    "resolution. OUT is written to an unnamed temporary file beside it and linked into\n"
    "place when complete; IN is never overwritten, whatever standard output is. With\n"
    "OUT \"-\" the report goes to standard error.\n"
    "exit status: 0 success, 1 failure while writing, 2 usage or input error; ended by\n"
    "SIGINT, SIGTERM or SIGHUP: by that signal (a shell shows 130, 143, 129)\n";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A bar on standard error, only for a terminal and only once a file has
// taken more than a second.
class Progress {
public:
    Progress(bool enabled, const std::string& name, int64_t total)
        : enabled_(enabled && isatty(STDERR_FILENO)), name_(name), total_(total),
          start_(std::chrono::steady_clock::now()) {}
    ~Progress() { clear(); }

    void update(int64_t done) {
        if (!enabled_) return;
        const double t = seconds_since(start_);
        if (t < 1.0 || t - last_ < 0.1) return;
        last_ = t;
        char line[160];
        if (total_ > 0) {
            const double f = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
            const int width = 30, filled = static_cast<int>(f * width);
            std::snprintf(line, sizeof line, "\r%.40s [%s%s] %3.0f%%  %.1f s", name_.c_str(),
                          std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                          100.0 * f, t);
        } else {
            std::snprintf(line, sizeof line, "\r%.40s %lld frames  %.1f s", name_.c_str(),
                          static_cast<long long>(done), t);
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    bool enabled_;
    std::string name_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    double last_ = 0;
    bool drawn_ = false;
};

// Integer outputs keep their own resolution: each result is rounded once to
// the nearest value the output holds (halves upwards, the top clamped), so
// that narrowing adds no DC of its own; libsndfile then drops the cleared
// low bits exactly. From the 16-bit filter 8-bit samples are the top byte
// of 16; from the 32-bit filter the top bits of 32, rounded straight from
// the 32-bit result, never through 16 bits first (two roundings would push
// values just under a half step up). (The stream does the same for 24-bit
// and wide 16-bit samples.)
void round_to_8_bits(int16_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t v = (int32_t{s[i]} + 128) & ~int32_t{255};
        s[i] = static_cast<int16_t>(v > 0x7F00 ? 0x7F00 : v);
    }
}
void round_to_bits(int32_t* s, size_t count, int bits) {
    const int shift = 32 - bits;
    const int64_t top = (int64_t{1} << (bits - 1)) - 1;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = (int64_t{s[i]} + (int64_t{1} << (shift - 1))) >> shift;
        s[i] = static_cast<int32_t>(static_cast<uint32_t>(v > top ? top : v) << shift);
    }
}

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

// Where the output's sums stood at a point of the file.
struct Mark {
    int64_t frames = 0;
    std::vector<double> sum;
};

struct Processing {
    dcr::Stream stream;
    dcr::IdleModel idle;
    ChannelFigures before, after;
    double seconds = 0;  // inside the stream's calls
    // The output's DC at the end: marks a second apart, so that the last one
    // to two seconds lie between one of the two latest marks and the end.
    int64_t mark_every = 0;
    Mark earlier, latest;

    // Adds a block of output to the figures, marking every mark_every
    // frames.
    template <typename T>
    void add_output(const T* block, size_t frames) {
        const size_t channels = stream.channels();
        for (size_t done = 0; done < frames;) {
            const int64_t due = latest.frames + mark_every - after.frames();
            const size_t n = std::min(frames - done, static_cast<size_t>(std::max<int64_t>(1, due)));
            after.add(block + done * channels, n);
            done += n;
            if (after.frames() - latest.frames < mark_every) continue;
            earlier = latest;
            latest.frames = after.frames();
            latest.sum.resize(channels);
            for (size_t ch = 0; ch < channels; ++ch) latest.sum[ch] = after.sum(static_cast<int>(ch));
        }
    }
    // The output's mean over the last second or more (the whole file if it
    // is shorter).
    double dc_at_end(int ch) const {
        const Mark& from = after.frames() - latest.frames >= mark_every ? latest : earlier;
        const int64_t frames = after.frames() - from.frames;
        if (frames <= 0) return 0.0;
        const double start = from.sum.empty() ? 0.0 : from.sum[static_cast<size_t>(ch)];
        return (after.sum(ch) - start) / static_cast<double>(frames);
    }
};

// Frames read and written per call: large chunks, whatever the block size,
// so that the I/O costs few system calls. Each chunk is a whole number of
// blocks and the stream splits it into those blocks, so the library sees
// exactly the blocks it would see one read at a time.
constexpr int64_t kChunkFrames = 1 << 16;
// Chunks of many channels are made shorter than kChunkFrames to stay within
// this, so that the ring below never holds more than a few of these; a
// single block larger than this (long blocks) goes through one chunk at a
// time instead.
constexpr size_t kRingChunkBytes = size_t{4} << 20;

// What one chunk goes through, for samples read as R and filtered as T
// (R itself; int32_t for floats and doubles, which take the float rule of
// dcr_float.hpp; int32_t for 16-bit samples through the 32-bit filter,
// widened as they are read and rounded back to 16 bits as they are
// written, so that the filtering thread runs the library alone): read,
// converted, the input's figures; filtered; rounded to the output's
// resolution, the output's figures, converted back and written. `out` is
// null for a dry run.
template <typename T, typename R>
struct Chunks {
    InputFile& in;
    OutputFile* out;
    Processing& p;
    int64_t chunk_frames;
    int channels;
    int round_bits;    // 8, 16 or 24: the output's PCM resolution, below the filter's; else 0
    bool float_out;    // floats are written (from float or double input)
    bool double_out;   // doubles are written (from double input)
    bool use_avx2;

    struct Slot {
        std::vector<T> data;
        std::vector<R> raw;  // when R is not T: the samples as read
        std::vector<float> f;
        std::vector<double> d;
        int64_t frames = 0;
    };

    void prepare(Slot& s) const {
        const size_t n = static_cast<size_t>(chunk_frames) * static_cast<size_t>(channels);
        s.data.resize(n);
        if constexpr (!std::is_same_v<T, R>) s.raw.resize(n);
        if (float_out && !double_out) s.f.resize(n);
        if (double_out) s.d.resize(n);
    }

    static constexpr bool kWide16 = std::is_same_v<T, int32_t> && std::is_same_v<R, int16_t>;

    // Reads the next chunk: the frames read, short only at the end (`end` set).
    int64_t read(Slot& s, bool& end) {
        R* buf;
        if constexpr (std::is_same_v<T, R>) buf = s.data.data();
        else buf = s.raw.data();
        int64_t frames = 0;
        while (frames < chunk_frames) {
            const int64_t got = in.read(buf + frames * channels, chunk_frames - frames);
            if (got == 0) {
                end = true;
                break;
            }
            frames += got;
        }
        s.frames = frames;
        const size_t n = static_cast<size_t>(frames);
        const size_t count = n * static_cast<size_t>(channels);
        if constexpr (std::is_same_v<R, float>) dcr_float::to_s32_mono(buf, s.data.data(), count, use_avx2);
        if constexpr (std::is_same_v<R, double>)
            for (size_t i = 0; i < count; ++i) s.data[i] = dcr_float::to_s32(buf[i]);
        if constexpr (kWide16)
            for (size_t i = 0; i < count; ++i) s.data[i] = dcr::Stream::widen16(buf[i]);
        if (n > 0) {
            if constexpr (kWide16) p.before.add(buf, n);
            else p.before.add(s.data.data(), n);
            p.idle.observe(s.data.data(), n);
        }
        return frames;
    }

    void process(Slot& s) {
        const size_t n = static_cast<size_t>(s.frames);
        const auto t0 = std::chrono::steady_clock::now();
        const size_t taken = p.stream.process(s.data.data(), n);
        p.seconds += seconds_since(t0);
        if (taken != n) throw std::logic_error("the library did not take the whole block");
    }

    void write(Slot& s) {
        const size_t n = static_cast<size_t>(s.frames);
        const size_t count = n * static_cast<size_t>(channels);
        if constexpr (kWide16) {
            // Back to 16 bits, then on as 16-bit samples.
            for (size_t i = 0; i < count; ++i) s.raw[i] = dcr::Stream::narrow16(s.data[i]);
            p.add_output(s.raw.data(), n);
            if (!out) return;
            if (double_out) {
                for (size_t i = 0; i < count; ++i) s.d[i] = s.raw[i] / 32768.0;
                out->write(s.d.data(), s.frames);
            } else if (float_out) {
                for (size_t i = 0; i < count; ++i) s.f[i] = s.raw[i] * (1.0f / 32768.0f);
                out->write(s.f.data(), s.frames);
            } else {
                out->write(s.raw.data(), s.frames);
            }
            return;
        }
        if (round_bits) {
            if constexpr (std::is_same_v<T, int16_t>) round_to_8_bits(s.data.data(), count);
            else round_to_bits(s.data.data(), count, round_bits);
        }
        p.add_output(s.data.data(), n);
        if (!out) return;
        // Floats and doubles are written as the samples' exact fractions of
        // full scale (libsndfile would write integers' values unscaled).
        if (double_out) {
            for (size_t i = 0; i < count; ++i) {
                if constexpr (std::is_same_v<T, int16_t>) s.d[i] = s.data[i] / 32768.0;
                else s.d[i] = dcr_float::from_s32_double(s.data[i]);
            }
            out->write(s.d.data(), s.frames);
            return;
        }
        if (float_out) {
            if constexpr (std::is_same_v<T, int16_t>) {
                for (size_t i = 0; i < count; ++i) s.f[i] = s.data[i] * (1.0f / 32768.0f);
            } else {
                dcr_float::from_s32_mono(s.data.data(), s.f.data(), count, use_avx2);
            }
            out->write(s.f.data(), s.frames);
            return;
        }
        out->write(s.data.data(), s.frames);
    }
};

template <typename T, typename R>
void pump_serial(Chunks<T, R>& c, Progress& progress) {
    typename Chunks<T, R>::Slot slot;
    c.prepare(slot);
    int64_t done = 0;
    for (bool end = false; !end;) {
        if (InterruptGuard::interrupted())
            throw Error(kExitWrite, (c.out ? c.out->path() : c.in.path()) + ": interrupted; not written");
        const int64_t frames = c.read(slot, end);
        if (frames == 0) break;
        c.process(slot);
        c.write(slot);
        done += frames;
        progress.update(done);
    }
}

// The same work in three stages on a ring of a few chunks, so that reading,
// filtering and writing overlap: one thread reads each chunk and takes the
// input's figures, this thread runs the stream over it, and one thread takes
// the output's figures and writes it. Every stage sees the chunks in order
// and each object is touched by one stage only, so the output and the
// figures are those of one chunk at a time. A failure ends the run with the
// error that the chunks taken one at a time would have met first: a write
// failure comes before a later chunk's read failure, and a read failure
// waits until every chunk read before it is written. A failure anywhere
// also ends the reader's wait for a pipe that has stalled (InputFile::
// cancel), so no error waits for more input.
// False, having done nothing, when its threads cannot start.
template <typename T, typename R>
bool pump_ring(Chunks<T, R>& c, Progress& progress) {
    constexpr int64_t kSlots = 3;
    using Slot = typename Chunks<T, R>::Slot;
    Slot slots[kSlots];
    for (Slot& s : slots) c.prepare(s);

    std::mutex m;
    std::condition_variable cv;
    int64_t filled = 0, processed = 0, written = 0;  // chunks through each stage
    bool read_done = false, process_done = false, stop = false;
    std::exception_ptr read_error, write_error;

    auto reader = [&] {
        for (int64_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> lock(m);
                // After a write failure nothing more is read.
                cv.wait(lock, [&] { return stop || write_error || k - written < kSlots; });
                if (stop || write_error) return;
            }
            Slot& s = slots[k % kSlots];
            bool end = false;
            try {
                c.read(s, end);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                read_error = std::current_exception();
                read_done = true;
                cv.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            if (s.frames > 0) filled = k + 1;
            if (end || s.frames == 0) read_done = true;
            cv.notify_all();
            if (read_done) return;
        }
    };
    auto writer = [&] {
        int64_t done = 0;
        for (int64_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return stop || k < processed || process_done; });
                if (stop || k >= processed) return;
            }
            Slot& s = slots[k % kSlots];
            try {
                c.write(s);
                done += s.frames;
                progress.update(done);
            } catch (...) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    write_error = std::current_exception();
                    cv.notify_all();
                }
                c.in.cancel();  // the reader may be waiting for a pipe
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            written = k + 1;
            cv.notify_all();
        }
    };

    // Joins both threads however this one leaves: on a failure here, they
    // are told to stop first, and a read that waits for a pipe ends.
    struct Threads {
        std::mutex& m;
        std::condition_variable& cv;
        bool& stop;
        InputFile& in;
        std::thread r, w;
        void finish(bool stopping) {
            if (stopping) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    stop = true;
                    cv.notify_all();
                }
                in.cancel();
            }
            if (r.joinable()) r.join();
            if (w.joinable()) w.join();
        }
        ~Threads() { finish(true); }
    } threads{m, cv, stop, c.in, {}, {}};
    // The writer first: it waits for the first chunk, so that if either
    // thread cannot start, nothing has been read and the caller can take
    // the chunks one at a time instead.
    try {
        threads.w = std::thread(writer);
        threads.r = std::thread(reader);
    } catch (const std::system_error&) {
        threads.finish(true);
        return false;
    }

    for (int64_t k = 0;; ++k) {
        if (InterruptGuard::interrupted())
            throw Error(kExitWrite, (c.out ? c.out->path() : c.in.path()) + ": interrupted; not written");
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return k < filled || read_done || write_error; });
            if (write_error || k >= filled) {
                process_done = true;
                cv.notify_all();
                break;
            }
        }
        c.process(slots[k % kSlots]);
        std::lock_guard<std::mutex> lock(m);
        processed = k + 1;
        cv.notify_all();
    }
    // A write failure ends the run at once; a read that waits is ended.
    threads.finish(static_cast<bool>(write_error));
    if (write_error) std::rethrow_exception(write_error);
    if (read_error) std::rethrow_exception(read_error);
    return true;
}

template <typename T, typename R>
void pump(Chunks<T, R>& c, int64_t block_frames, Progress& progress) {
    const size_t frame_bytes =
        static_cast<size_t>(c.channels) * (sizeof(T) + (std::is_same_v<T, R> ? 0 : sizeof(R)));
    int64_t blocks = std::max<int64_t>(1, kChunkFrames / block_frames);
    // Wide frames take shorter chunks, so that they too go through the ring.
    const int64_t fit = static_cast<int64_t>(kRingChunkBytes / frame_bytes) / block_frames;
    if (fit >= 1) blocks = std::min(blocks, fit);
    c.chunk_frames = block_frames * blocks;
    if (fit < 1 || !pump_ring<T, R>(c, progress)) pump_serial<T, R>(c, progress);
}

struct Parsed {
    Options opts;
    bool demo = false;
    std::string output_dir;  // -o DIR: many files
    int jobs = 0;            // 0: one per core
    std::vector<std::string> args;
};

}  // namespace

int64_t parse_count(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw Error(kExitInput, option + " wants a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", not \"" + text + "\"");
    return v;
}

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
    const int channels = info.channels;
    const bool avx2 = dcr_float::have_avx2();
    const auto run = [&](auto tag_t, auto tag_r) {
        using T = decltype(tag_t);
        using R = decltype(tag_r);
        Chunks<T, R> c{in, out.get(), p, 0, channels, round_bits, float_out, double_out, avx2};
        pump<T, R>(c, block_frames, progress);
    };
    switch (kind) {
    case SampleKind::int16:
        if (sample == dcr::Sample::s16) run(int16_t{}, int16_t{});
        else if (wide16) run(int32_t{}, int16_t{});
        else run(int32_t{}, int32_t{});
        break;
    case SampleKind::int32: run(int32_t{}, int32_t{}); break;
    case SampleKind::f32: run(int32_t{}, float{}); break;
    case SampleKind::f64: run(int32_t{}, double{}); break;
    }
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

namespace {

// Options as getopt_long parses them: combined short flags (-qV), --name=value
// or --name value, abbreviations of long names, options anywhere among the
// files, and "--" before file names that start with "-".
Parsed parse(int argc, char** argv, bool& done, int& status) {
    enum { kBlockFrames = 256, kJson, kDemo, kWide, kNarrow, kBits };
    static const option kLong[] = {
        {"block-frames", required_argument, nullptr, kBlockFrames},
        {"json", no_argument, nullptr, kJson},
        {"wide", no_argument, nullptr, kWide},
        {"narrow", no_argument, nullptr, kNarrow},
        {"bits", required_argument, nullptr, kBits},
        {"dry-run", no_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},
        {"demo", no_argument, nullptr, kDemo},
        {"output-dir", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Parsed p;
    optind = 0;  // start afresh: the command may run more than once in a process
    opterr = 0;  // the messages are the command's own
    for (;;) {
        const int previous = optind ? optind : 1;
        const int c = getopt_long(argc, argv, ":qnhVo:j:", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'h':
            std::fputs(kUsage, stdout);
            done = true;
            status = kExitOk;
            return p;
        case 'V':
            std::printf("dcr %s\n", DCR_VERSION_STRING);
            done = true;
            status = kExitOk;
            return p;
        case 'q': p.opts.quiet = true; break;
        case kJson: p.opts.json = true; break;
        case kWide: p.opts.wide = true; break;
        case kNarrow: p.opts.wide = false; break;
        case 'n': p.opts.dry_run = true; break;
        case kBits: {
            const std::string v = optarg;
            if (v == "float") p.opts.bits = -1;
            else if (v == "16" || v == "24" || v == "32") p.opts.bits = std::stoi(v);
            else throw Error(kExitInput, "--bits wants 16, 24, 32 or float, not \"" + v + "\"");
            break;
        }
        case kDemo: p.demo = true; break;
        case kBlockFrames: p.opts.block_frames = parse_count("--block-frames", optarg, 1, kMaxBlockFrames); break;
        case 'o': p.output_dir = optarg; break;
        case 'j': p.jobs = static_cast<int>(parse_count("--jobs", optarg, 1, 1024)); break;
        case ':': {
            const std::string word = argv[optind - 1];
            throw Error(kExitInput, word.substr(0, word.find('=')) + " needs a value; see dcr --help");
        }
        default: {
            // The word that held the unknown option.
            const std::string word = argv[std::min(optind, argc) - (optind > previous ? 1 : 0)];
            if (optopt >= 256) throw Error(kExitInput, word.substr(0, word.find('=')) + " takes no value; see dcr --help");
            const std::string name = optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt)
                                                                : word.substr(0, word.find('='));
            throw Error(kExitInput, "unknown or ambiguous option \"" + name + "\"; see dcr --help");
        }
        }
    }
    for (int i = optind; i < argc; ++i) p.args.push_back(argv[i] ? argv[i] : "");
    return p;
}

// The largest DC offset of any channel, in dB, before and after.
std::string dc_summary(const Report& r) {
    double before = 0, after = 0;
    for (const ChannelReport& c : r.channel) {
        before = std::max(before, std::fabs(c.dc_before));
        after = std::max(after, std::fabs(c.dc_after));
    }
    const auto db = [](double v) {
        char buf[32];
        if (v > 0) std::snprintf(buf, sizeof buf, "%.1f dB", 20 * std::log10(v));
        else std::snprintf(buf, sizeof buf, "-inf dB");
        return std::string(buf);
    };
    return db(before) + " -> " + db(after);
}

struct FileResult {
    bool done = false;
    int status = kExitOk;
    std::string error;
};

// dcr [options] IN... -o DIR: each IN into DIR under its own name, on
// `jobs` threads. One line per file as it is finished (a failure: the usual
// line on standard error), then a summary. One failure does not stop the
// others; the status is that of the first failed file in argument order.
int run_many(const Parsed& p) {
    const std::string& dir = p.output_dir;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) throw Error(kExitInput, dir + ": cannot write: " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) throw Error(kExitInput, dir + ": cannot write: " + std::strerror(ENOTDIR));
    std::vector<std::string> outs;
    std::set<std::string> names;
    for (const std::string& in : p.args) {
        if (in.empty() || in == "-") throw Error(kExitInput, "with -o DIR every IN must be a file; see dcr --help");
        const size_t slash = in.find_last_of('/');
        const std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") throw Error(kExitInput, in + ": not a file name");
        if (!names.insert(base).second)
            throw Error(kExitInput, in + ": another IN has the same name, and both would be written to " + dir + "/" + base);
        outs.push_back((dir.back() == '/' ? dir : dir + "/") + base);
    }
    check_report_stream("", p.opts);
    current_umask();  // read before the threads start

    Options opts = p.opts;
    const bool quiet = opts.quiet;
    opts.quiet = true;  // no progress bars
    const size_t count = p.args.size();
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const size_t jobs = std::min<size_t>(count, p.jobs ? static_cast<size_t>(p.jobs) : static_cast<size_t>(std::max(1L, cores)));
    std::vector<FileResult> results(count);
    std::atomic<size_t> next{0};
    std::mutex print;
    bool print_failed = false;
    int print_errno = 0;
    const auto worker = [&] {
        for (size_t i; (i = next++) < count;) {
            FileResult res;
            Report r;
            try {
                r = process_file(p.args[i], outs[i], opts);
            } catch (const Error& e) {
                res.status = e.status();
                res.error = e.what();
            } catch (const std::bad_alloc&) {
                res.status = kExitWrite;
                res.error = p.args[i] + ": out of memory";
            } catch (const std::exception& e) {
                res.status = kExitWrite;
                res.error = p.args[i] + ": internal error: " + e.what();
            }
            res.done = true;
            std::lock_guard<std::mutex> lock(print);
            if (res.status != kExitOk) {
                {
                    const std::lock_guard<std::mutex> quiet(stderr_lock());
                    std::fprintf(stderr, "dcr: %s\n", res.error.c_str());
                }
                if (opts.json)
                    std::fprintf(stdout, "{\"input\":%s,\"output\":%s,\"error\":%s,\"status\":%d}\n",
                                 json_string(p.args[i]).c_str(), json_string(outs[i]).c_str(),
                                 json_string(res.error).c_str(), res.status);
            } else if (opts.json) {
                print_json(stdout, r);
            } else if (!quiet) {
                std::fprintf(stdout, "%s -> %s: %.3f s, %d channel%s, DC %s, %.0fx real time\n", r.input.c_str(),
                             r.output.c_str(), r.duration_s(), r.channels, r.channels == 1 ? "" : "s",
                             dc_summary(r).c_str(), r.elapsed_s > 0 ? r.duration_s() / r.elapsed_s : 0.0);
            }
            if (std::fflush(stdout) != 0 && !print_failed) {
                print_failed = true;
                print_errno = errno;
            }
            results[i] = res;
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();

    int status = kExitOk;
    size_t failed = 0;
    for (const FileResult& res : results) {
        if (res.status == kExitOk) continue;
        ++failed;
        if (status == kExitOk) status = res.status;
    }
    if (InterruptGuard::interrupted()) throw Error(kExitWrite, "interrupted");
    if (opts.json)
        std::fprintf(stdout, "{\"summary\":{\"files\":%zu,\"written\":%zu,\"failed\":%zu}}\n", count, count - failed, failed);
    else if (!quiet || failed)
        std::fprintf(failed && quiet ? stderr : stdout, "dcr: %zu file%s: %zu written, %zu failed\n", count,
                     count == 1 ? "" : "s", count - failed, failed);
    if (std::fflush(stdout) != 0 || print_failed)
        throw Error(kExitWrite, std::string("cannot write the report: ") + std::strerror(print_failed ? print_errno : errno));
    return status;
}

// dcr -n IN...: each IN read and filtered in turn, its report printed,
// nothing written. A file that fails gets its line on standard error and
// the others go on; the status is that of the first failure.
int run_dry(const Parsed& p) {
    check_report_stream("", p.opts);
    int status = kExitOk;
    for (const std::string& in : p.args) {
        if (in.empty()) {
            std::fprintf(stderr, "dcr: empty file name\n");
            if (status == kExitOk) status = kExitInput;
            continue;
        }
        try {
            const Report r = process_file(in, "", p.opts);
            emit_report(r, p.opts);
        } catch (const Error& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "dcr: %s\n", e.what());
            if (InterruptGuard::interrupted()) return e.status();
            if (status == kExitOk) status = e.status();
        }
    }
    return status;
}

int run(int argc, char** argv) {
    if (argc >= 2 && argv[1] && std::string(argv[1]) == "response") return run_response(argc - 1, argv + 1);
    bool done = false;
    int status = kExitOk;
    Parsed p = parse(argc, argv, done, status);
    if (done) return status;
    if (p.opts.json && p.opts.quiet) throw Error(kExitInput, "--json and --quiet contradict each other; give one");
    if (p.demo) {
        if (p.args.size() > 1) throw Error(kExitInput, "--demo takes at most one directory; see dcr --help");
        check_report_stream("", p.opts);
        return run_demo(p.args.empty() ? "." : p.args[0], p.opts);
    }
    if (p.opts.dry_run) {
        if (!p.output_dir.empty()) throw Error(kExitInput, "--dry-run writes nothing; it takes no -o DIR");
        if (p.opts.bits) throw Error(kExitInput, "--dry-run writes nothing; it takes no --bits");
        if (p.jobs) throw Error(kExitInput, "--jobs goes with -o DIR; see dcr --help");
        if (p.args.empty()) throw Error(kExitInput, "expected IN... after --dry-run; see dcr --help");
        return run_dry(p);
    }
    if (!p.output_dir.empty()) {
        if (p.args.empty()) throw Error(kExitInput, "expected IN... -o DIR; see dcr --help");
        return run_many(p);
    }
    if (p.jobs) throw Error(kExitInput, "--jobs goes with -o DIR; see dcr --help");
    if (p.args.size() != 2) throw Error(kExitInput, "expected IN and OUT, IN... -o DIR, or --demo [DIR]; see dcr --help");
    if (p.args[0].empty() || p.args[1].empty()) throw Error(kExitInput, "empty file name");
    check_report_stream(p.args[1], p.opts);
    const Report r = process_file(p.args[0], p.args[1], p.opts);
    emit_report(r, p.opts);
    return kExitOk;
}

}  // namespace

}  // namespace dcrtool

int dcr_tool_main(int argc, char** argv) {
    using namespace dcrtool;
    InterruptGuard guard;
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "dcr: %s\n", e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "dcr: out of memory\n");
        return kExitWrite;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dcr: internal error: %s\n", e.what());
        return kExitWrite;
    }
}
