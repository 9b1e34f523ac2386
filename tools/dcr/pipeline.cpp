// SPDX-License-Identifier: MIT
// The chunks' three stages, read, filtered and written, one after another
// or on three threads that overlap them.
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "dcr.hpp"
#include "dcr_float.hpp"
#include "progress.h"
#include "sound_files.h"

namespace dcrtool {

namespace {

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

}  // namespace

void pump_file(InputFile& in, OutputFile* out, Processing& p, dcr::Sample sample, bool wide16, int round_bits,
               bool float_out, bool double_out, int64_t block_frames, Progress& progress) {
    const SampleKind kind = in.kind();
    const int channels = in.info().channels;
    const bool avx2 = dcr_float::have_avx2();
    const auto run = [&](auto tag_t, auto tag_r) {
        using T = decltype(tag_t);
        using R = decltype(tag_r);
        Chunks<T, R> c{in, out, p, 0, channels, round_bits, float_out, double_out, avx2};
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
}

}  // namespace dcrtool
