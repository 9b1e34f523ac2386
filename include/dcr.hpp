// SPDX-License-Identifier: MIT
/*
 * dcr.hpp: a thin, header-only C++ layer over dcr.h for hosts.
 *
 * It adds no processing of its own: every sample still goes through the
 * three C entry points. What it adds is what every host needs around them:
 *
 *   dcr::Instance  one library instance that owns its 128-byte working buffer
 *                  (no heap), opens on construction, closes on destruction,
 *                  moves but does not copy, and picks the entry point from the
 *                  sample type (and, for 32-bit samples, from the rate).
 *   dcr::Stream    interleaved audio of 1 to 1024 channels: mono and stereo
 *                  through one instance, wider layouts through one
 *                  multichannel instance of dcr_multi.h (each channel as its
 *                  own mono instance, the channels in vector lanes), for
 *                  16-bit, 32-bit and 24-bit-in-32 samples. All memory is
 *                  taken when it is made; processing allocates nothing, takes
 *                  no lock and throws nothing, so a real-time thread may call
 *                  it. Its filter state can be saved and put back (to run a
 *                  stretch again exactly).
 *   dcr::IdleModel when each instance of a stream went idle (the fade-out
 *                  after silence ran to its end), for reports; it reads the
 *                  same blocks but is never on the processing path.
 *
 * Usable from C++17 (pointer-and-count calls) and C++20 (std::span calls as
 * well). Like dcr.h it is not thread-safe per object: calls on one Instance
 * or Stream must not overlap.
 */
#ifndef DCR_HPP
#define DCR_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define DCR_HPP_SPAN 1
#endif
#endif

#include "dcr.h"
#include "dcr_multi.h"
namespace dcr {

/* The three processing entry points of dcr.h. */
enum class EntryPoint { process, process_24, process_24_high_precision };

/* The C name of an entry point, e.g. "DCR_Process_24". */
inline const char* entry_point_name(EntryPoint ep) noexcept {
    switch (ep) {
    case EntryPoint::process: return "DCR_Process";
    case EntryPoint::process_24: return "DCR_Process_24";
    case EntryPoint::process_24_high_precision: return "DCR_Process_24_High_Precision";
    }
    return "?";
}

/*
 * Which filter 32-bit samples take. by_rate: DCR_Process_24 up to 48000 Hz
 * and DCR_Process_24_High_Precision above, the filter each rate is made for.
 * The other two name the entry point whatever the rate.
 */
enum class Filter32 { by_rate, process_24, process_24_high_precision };

/* The entry point 32-bit samples at `rate` take under `choice`. */
constexpr EntryPoint entry_point_32(uint32_t rate, Filter32 choice = Filter32::by_rate) noexcept {
    return choice == Filter32::process_24                  ? EntryPoint::process_24
           : choice == Filter32::process_24_high_precision ? EntryPoint::process_24_high_precision
           : rate > 48000                                  ? EntryPoint::process_24_high_precision
                                                           : EntryPoint::process_24;
}

/*
 * Silent frames after which an active instance at `rate` has run its
 * fade-out to the end and gone idle: the hold plus the ramp of the rate's row
 * in the library's tables (any rate outside the ten listed takes the last).
 */
inline int64_t fade_out_frames(uint32_t rate) noexcept {
    static const uint32_t rates[10] = {192000, 96000, 48000, 44100, 32000,
                                       24000,  22050, 16000, 12000, 11025};
    int row = 10;
    for (int i = 0; i < 10; ++i)
        if (rates[i] == rate) row = i;
    return int64_t{DC_Removal_Hold_Sample_Count_Table[row]} + DC_Removal_Ramp_Sample_Count_Table[row];
}

/*
 * One library instance in a buffer of its own.
 *
 * Counts are in frames (one sample per channel) for the pointer calls and in
 * samples (the span's size) for the span calls. Every process call returns the
 * library's result, the bytes processed: 0 for a rejected call (a channel
 * count other than 1 or 2, a null pointer with a non-zero count, or a block of
 * 2^31 bytes or more, which the library does not take), and then nothing is
 * touched. in and out may be the same buffer; no other overlap is allowed.
 */
class Instance {
public:
    Instance(uint32_t channels, uint32_t rate, Filter32 filter32 = Filter32::by_rate) noexcept
        : channels_(channels), rate_(rate), filter32_(filter32) {
        std::memset(buffer_, 0, sizeof buffer_);
        uint32_t size = 0;
        DCR_GetBufferSize(&size);
        // A library whose record outgrew this buffer is never handed it.
        if (size <= sizeof buffer_) handle_ = DCR_Open(buffer_, channels, rate, 0);
    }
    ~Instance() {
        if (handle_) DCR_Close(handle_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // The record holds no addresses, so an instance moves with its bytes and
    // carries on exactly where it was. The moved-from instance is closed.
    Instance(Instance&& other) noexcept { take(other); }
    Instance& operator=(Instance&& other) noexcept {
        if (this != &other) {
            if (handle_) DCR_Close(handle_);
            take(other);
        }
        return *this;
    }

    /* Starts again from idle with cleared histories (DCR_ReConfig). */
    void reconfigure(uint32_t channels, uint32_t rate) noexcept {
        channels_ = channels;
        rate_ = rate;
        if (handle_) DCR_ReConfig(handle_, channels, rate, 0);
    }
    void reconfigure(uint32_t channels, uint32_t rate, Filter32 filter32) noexcept {
        filter32_ = filter32;
        reconfigure(channels, rate);
    }
    /* The same with the current channel count and rate. */
    void reset() noexcept { reconfigure(channels_, rate_); }

    bool is_open() const noexcept { return handle_ != nullptr; }
    uint32_t channels() const noexcept { return channels_; }
    uint32_t rate() const noexcept { return rate_; }
    /* The entry point that 32-bit samples take. */
    EntryPoint entry_point_32() const noexcept { return dcr::entry_point_32(rate_, filter32_); }

    /* 16-bit samples: DCR_Process. */
    uint32_t process(int16_t* samples, size_t frames) noexcept { return process(samples, samples, frames); }
    uint32_t process(const int16_t* in, int16_t* out, size_t frames) noexcept {
        return call(in, out, frame_bytes<int16_t>(frames));
    }
    /* 32-bit samples: DCR_Process_24 or the high-precision filter. */
    uint32_t process(int32_t* samples, size_t frames) noexcept { return process(samples, samples, frames); }
    uint32_t process(const int32_t* in, int32_t* out, size_t frames) noexcept {
        return call(in, out, frame_bytes<int32_t>(frames));
    }
#if DCR_HPP_SPAN
    /* Spans: the block is the smaller of the two spans, in samples. */
    uint32_t process(std::span<int16_t> samples) noexcept {
        return call(samples.data(), samples.data(), sample_bytes<int16_t>(samples.size()));
    }
    uint32_t process(std::span<const int16_t> in, std::span<int16_t> out) noexcept {
        return call(in.data(), out.data(), sample_bytes<int16_t>(in.size() < out.size() ? in.size() : out.size()));
    }
    uint32_t process(std::span<int32_t> samples) noexcept {
        return call(samples.data(), samples.data(), sample_bytes<int32_t>(samples.size()));
    }
    uint32_t process(std::span<const int32_t> in, std::span<int32_t> out) noexcept {
        return call(in.data(), out.data(), sample_bytes<int32_t>(in.size() < out.size() ? in.size() : out.size()));
    }
#endif

    /* The handle for calls of dcr.h (null when the instance is not open). */
    void* handle() const noexcept { return handle_; }

private:
    static constexpr uint64_t kTooLarge = uint64_t{1} << 31;

    template <typename T>
    uint64_t frame_bytes(size_t frames) const noexcept {
        return channels_ == 1 || channels_ == 2 ? sample_bytes<T>(frames) * channels_ : kTooLarge;
    }
    template <typename T>
    static uint64_t sample_bytes(size_t samples) noexcept {
        return samples >= kTooLarge / sizeof(T) ? kTooLarge : uint64_t{samples} * sizeof(T);
    }

    uint32_t call(const int16_t* in, int16_t* out, uint64_t bytes) noexcept {
        if (!handle_ || bytes >= kTooLarge) return 0;
        uint32_t in_bytes = static_cast<uint32_t>(bytes), out_bytes = in_bytes;
        return DCR_Process(handle_, in, &in_bytes, out, &out_bytes);
    }
    uint32_t call(const int32_t* in, int32_t* out, uint64_t bytes) noexcept {
        if (!handle_ || bytes >= kTooLarge) return 0;
        uint32_t in_bytes = static_cast<uint32_t>(bytes), out_bytes = in_bytes;
        return entry_point_32() == EntryPoint::process_24_high_precision
                   ? DCR_Process_24_High_Precision(handle_, in, &in_bytes, out, &out_bytes)
                   : DCR_Process_24(handle_, in, &in_bytes, out, &out_bytes);
    }

    void take(Instance& other) noexcept {
        std::memcpy(buffer_, other.buffer_, sizeof buffer_);
        handle_ = other.handle_ ? buffer_ : nullptr;
        channels_ = other.channels_;
        rate_ = other.rate_;
        filter32_ = other.filter32_;
        other.handle_ = nullptr;
    }

    alignas(8) unsigned char buffer_[DCR_BUFFER_SIZE];
    void* handle_ = nullptr;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    Filter32 filter32_ = Filter32::by_rate;
};

/*
 * Sample formats of a Stream, each in the host's byte order:
 *   s16      int16_t, through DCR_Process;
 *   s32      int32_t, through the 32-bit filter the rate (or Filter32) picks;
 *   s24_low  24-bit samples in the low three bytes of int32_t words (as
 *            GStreamer's S24_32 and ALSA's S24 hold them); the top byte is
 *            ignored on input and is the sign extension on output;
 *   s24_high 24-bit samples in the high three bytes of int32_t words (as
 *            libsndfile reads 24-bit files); the low byte is ignored on input
 *            and 0 on output.
 * 24-bit samples are filtered as the top 24 bits of 32-bit samples, and each
 * output is rounded to the nearest 24-bit value (clamped at the top), so the
 * narrowing adds no offset of its own.
 */
enum class Sample { s16, s32, s24_low, s24_high };

/*
 * Which filter 16-bit samples take. wide, the default: each sample is
 * widened to 32 bits (s << 16), run through the 32-bit filter that the rate
 * (or Filter32) picks, and rounded back to the nearest 16-bit value (clamped
 * at the top), which removes any offset; its output is not the 16-bit
 * filter's. exact: DCR_Process, the device's own 16-bit filter, bit for bit.
 * Its rounding makes every constant output from -4095 to 4096 a fixed point,
 * so after a loud passage its decay can stop anywhere in that band and leave
 * an offset of up to 1/8 of full scale that the input did not have.
 */
enum class Filter16 { exact, wide };

/*
 * Interleaved audio of any channel count from 1 to DCR_MULTI_MAX_CHANNELS (1024).
 *
 * Each block the host gives is one library call, so the output is exactly
 * that of the C calls on the same blocks. Mono and stereo take one instance
 * of dcr.h; more than two channels take one multichannel instance of
 * dcr_multi.h, whose every channel gives the bits of a mono instance fed
 * that channel (and has its own silence state: instance_count() reports
 * one per channel). A block longer than
 * max_block_frames (named at construction) is processed in consecutive pieces
 * of max_block_frames frames and a remainder, as if the host had passed them
 * one by one. That changes nothing in the filter, which runs on across
 * blocks; it changes only which block a silent stretch is judged in: a piece
 * that is silent where the whole block was not may start a fade-out earlier,
 * as any block boundary may.
 *
 * 16-bit samples take the 32-bit filter unless Filter16::exact is named
 * (see Filter16); the IdleModel and entry_point() follow the choice.
 *
 * The constructor takes all memory (the instance, and for wide 16-bit
 * samples a scratch buffer of up to max_block_frames frames); it throws only
 * std::bad_alloc. A stream that cannot work (0
 * channels or more than DCR_MULTI_MAX_CHANNELS (1024), max_block_frames 0, or
 * max_block_frames * channels * 4 of 2^31 or more), and a stream that was
 * moved from, is not ok() and rejects every block. process returns the frames processed:
 * `frames`, or 0 for a rejected call (the stream is not ok(), the sample type
 * does not match its format, or a pointer is null), which touches nothing.
 * in and out may be the same buffer; no other overlap is allowed.
 */
class Stream {
public:
    Stream(Sample sample, uint32_t channels, uint32_t rate, size_t max_block_frames,
           Filter32 filter32 = Filter32::by_rate, Filter16 filter16 = Filter16::wide)
        : sample_(sample), channels_(channels), rate_(rate), max_frames_(max_block_frames), filter32_(filter32),
          wide16_(sample == Sample::s16 && filter16 == Filter16::wide) {
        ok_ = channels > 0 && max_block_frames > 0 &&
              uint64_t{max_block_frames} < (uint64_t{1} << 31) / 4 / channels;
        if (!ok_) return;
        if (channels <= 2) {
            instances_.emplace_back(channels, rate, filter32);
        } else {
            uint32_t size = 0;
            DCR_Multi_GetBufferSize(channels, &size);
            ok_ = size > 0;
            if (!ok_) return;
            multi_.resize(size);
            DCR_Multi_Open(multi_.data(), channels, rate, 0);
        }
        if (wide16_) scratch32_.resize(max_block_frames * channels);
    }
    /* A moved-from stream is not ok() and rejects every block. */
    Stream(Stream&& other) noexcept
        : sample_(other.sample_), channels_(other.channels_), rate_(other.rate_), max_frames_(other.max_frames_),
          filter32_(other.filter32_), wide16_(other.wide16_), ok_(other.ok_), instances_(std::move(other.instances_)),
          multi_(std::move(other.multi_)), scratch32_(std::move(other.scratch32_)) {
        other.disown();
    }
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            sample_ = other.sample_;
            channels_ = other.channels_;
            rate_ = other.rate_;
            max_frames_ = other.max_frames_;
            filter32_ = other.filter32_;
            wide16_ = other.wide16_;
            ok_ = other.ok_;
            instances_ = std::move(other.instances_);
            multi_ = std::move(other.multi_);
            scratch32_ = std::move(other.scratch32_);
            other.disown();
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool ok() const noexcept { return ok_; }
    Sample sample() const noexcept { return sample_; }
    /* Whether 16-bit samples take the 32-bit filter (Filter16::wide). */
    bool wide() const noexcept { return wide16_; }
    uint32_t channels() const noexcept { return channels_; }
    uint32_t rate() const noexcept { return rate_; }
    size_t max_block_frames() const noexcept { return max_frames_; }
    EntryPoint entry_point() const noexcept {
        return sample_ == Sample::s16 && !wide16_ ? EntryPoint::process : dcr::entry_point_32(rate_, filter32_);
    }
    /* The silence state machines, each going idle on its own: mono and
     * stereo, the one instance; more channels, one per channel (the channel
     * records of the multichannel instance), in order. */
    size_t instance_count() const noexcept { return multi_.empty() ? instances_.size() : channels_; }
    size_t instance_of_channel(uint32_t channel) const noexcept { return multi_.empty() ? 0 : channel; }

    /* The filter state, to save and put back (e.g. to run a stretch of
     * audio again after a rewind): the bytes of the records of the stream's
     * instance, DCR_BUFFER_SIZE for mono and stereo, the multichannel
     * instance's whole buffer for more channels; 0 for a stream that is not
     * ok(). The records hold no addresses, so save_state and restore_state
     * are plain copies of state_bytes() bytes: they allocate nothing and may
     * run on a real-time thread. A state put back must have been saved from
     * this stream or from one made with the same sample format, filter
     * choices, channel count and rate (reconfigure() to another rate makes
     * older states unusable); after restore_state the stream carries on
     * exactly as the saved one did. Null pointers, and a stream that is not
     * ok(), do nothing. */
    size_t state_bytes() const noexcept {
        if (!state()) return 0;
        return multi_.empty() ? size_t{DCR_BUFFER_SIZE} : multi_.size();
    }
    void save_state(unsigned char* to) const noexcept {
        if (to && state()) std::memcpy(to, state(), state_bytes());
    }
    void restore_state(const unsigned char* from) noexcept {
        if (from && state()) std::memcpy(state(), from, state_bytes());
    }

    /* Every channel starts again from idle with cleared histories (after a
     * seek, a flush or a gap in the stream). */
    void reset() noexcept { reconfigure(rate_); }
    /* The same at a new rate; for 32-bit samples by_rate picks the filter
     * again. The channel count stays. */
    void reconfigure(uint32_t rate) noexcept {
        rate_ = rate;
        for (Instance& inst : instances_) inst.reconfigure(inst.channels(), rate);
        if (!multi_.empty()) DCR_Multi_ReConfig(multi_.data(), channels_, rate, 0);
    }

    size_t process(int16_t* block, size_t frames) noexcept { return process(block, block, frames); }
    size_t process(const int16_t* in, int16_t* out, size_t frames) noexcept {
        if (sample_ != Sample::s16) return 0;
        return run(in, out, frames);
    }
    size_t process(int32_t* block, size_t frames) noexcept { return process(block, block, frames); }
    size_t process(const int32_t* in, int32_t* out, size_t frames) noexcept {
        if (sample_ == Sample::s16) return 0;
        return run(in, out, frames);
    }
#if DCR_HPP_SPAN
    /* Spans: the whole frames of the smaller span. */
    size_t process(std::span<int16_t> block) noexcept { return process(block.data(), block.data(), frames_in(block.size())); }
    size_t process(std::span<const int16_t> in, std::span<int16_t> out) noexcept {
        return process(in.data(), out.data(), frames_in(in.size() < out.size() ? in.size() : out.size()));
    }
    size_t process(std::span<int32_t> block) noexcept { return process(block.data(), block.data(), frames_in(block.size())); }
    size_t process(std::span<const int32_t> in, std::span<int32_t> out) noexcept {
        return process(in.data(), out.data(), frames_in(in.size() < out.size() ? in.size() : out.size()));
    }
#endif

    /* The 24-bit conversions: to the 32-bit sample the filter sees, and from
     * a filtered 32-bit sample back to the format's word. Identities for the
     * other formats. */
    static int32_t widen(Sample sample, int32_t word) noexcept {
        if (sample == Sample::s24_low) return static_cast<int32_t>(static_cast<uint32_t>(word) << 8);
        if (sample == Sample::s24_high) return static_cast<int32_t>(static_cast<uint32_t>(word) & ~uint32_t{0xFF});
        return word;
    }
    /* The wide 16-bit conversions: to the 32-bit sample the filter sees, and
     * from a filtered 32-bit sample to the nearest 16-bit one. */
    static int32_t widen16(int16_t s) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(s) << 16); }
    static int16_t narrow16(int32_t value) noexcept {
        int64_t rounded = (int64_t{value} + 32768) >> 16;  // -32768 .. 32768
        if (rounded > 0x7FFF) rounded = 0x7FFF;
        return static_cast<int16_t>(rounded);
    }
    static int32_t narrow(Sample sample, int32_t value) noexcept {
        if (sample != Sample::s24_low && sample != Sample::s24_high) return value;
        int64_t rounded = (int64_t{value} + 128) >> 8;  // -8388608 .. 8388608
        if (rounded > 0x7FFFFF) rounded = 0x7FFFFF;
        const int32_t r = static_cast<int32_t>(rounded);
        return sample == Sample::s24_low ? r : static_cast<int32_t>(static_cast<uint32_t>(r) << 8);
    }

private:
    size_t frames_in(size_t samples) const noexcept { return channels_ ? samples / channels_ : 0; }

    // The records that save_state copies: the instance's buffer, or the
    // multichannel one's; null when there are none.
    const void* state() const noexcept {
        if (!ok_) return nullptr;
        if (!multi_.empty()) return multi_.data();
        return instances_.empty() ? nullptr : instances_[0].handle();
    }
    void* state() noexcept { return const_cast<void*>(static_cast<const Stream*>(this)->state()); }

    void disown() noexcept {
        ok_ = false;
        instances_.clear();
        multi_.clear();
        scratch32_.clear();
    }

    template <typename T>
    size_t run(const T* in, T* out, size_t frames) noexcept {
        if (!ok_ || (instances_.empty() && multi_.empty())) return 0;
        if (frames == 0) return 0;
        if (!in || !out) return 0;
        for (size_t done = 0; done < frames;) {
            const size_t n = frames - done < max_frames_ ? frames - done : max_frames_;
            const size_t at = done * channels_;
            if (multi_.empty())
                piece(instances_[0], in + at, out + at, n);
            else
                multi_piece(in + at, out + at, n);
            done += n;
        }
        return frames;
    }

    // Mono or stereo: straight through, with the 24-bit words converted in
    // the output buffer around the call.
    void piece(Instance& inst, const int16_t* in, int16_t* out, size_t frames) noexcept {
        if (!wide16_) {
            inst.process(in, out, frames);
            return;
        }
        const size_t count = frames * channels_;
        int32_t* wide = scratch32_.data();
        for (size_t i = 0; i < count; ++i) wide[i] = widen16(in[i]);
        inst.process(wide, frames);
        for (size_t i = 0; i < count; ++i) out[i] = narrow16(wide[i]);
    }
    void piece(Instance& inst, const int32_t* in, int32_t* out, size_t frames) noexcept {
        const size_t count = frames * channels_;
        if (sample_ == Sample::s32) {
            inst.process(in, out, frames);
            return;
        }
        for (size_t i = 0; i < count; ++i) out[i] = widen(sample_, in[i]);
        inst.process(out, frames);
        for (size_t i = 0; i < count; ++i) out[i] = narrow(sample_, out[i]);
    }

    // More than two channels: the multichannel instance on the interleaved
    // block, with the conversions of piece() around it.
    void multi_piece(const int16_t* in, int16_t* out, size_t frames) noexcept {
        const size_t count = frames * channels_;
        if (!wide16_) {
            uint32_t in_bytes = static_cast<uint32_t>(count * 2), out_bytes = in_bytes;
            DCR_Multi_Process(multi_.data(), in, &in_bytes, out, &out_bytes);
            return;
        }
        int32_t* wide = scratch32_.data();
        for (size_t i = 0; i < count; ++i) wide[i] = widen16(in[i]);
        multi_32(wide, wide, count);
        for (size_t i = 0; i < count; ++i) out[i] = narrow16(wide[i]);
    }
    void multi_piece(const int32_t* in, int32_t* out, size_t frames) noexcept {
        const size_t count = frames * channels_;
        if (sample_ == Sample::s32) {
            multi_32(in, out, count);
            return;
        }
        for (size_t i = 0; i < count; ++i) out[i] = widen(sample_, in[i]);
        multi_32(out, out, count);
        for (size_t i = 0; i < count; ++i) out[i] = narrow(sample_, out[i]);
    }
    void multi_32(const int32_t* in, int32_t* out, size_t count) noexcept {
        uint32_t in_bytes = static_cast<uint32_t>(count * 4), out_bytes = in_bytes;
        if (dcr::entry_point_32(rate_, filter32_) == EntryPoint::process_24_high_precision)
            DCR_Multi_Process_24_High_Precision(multi_.data(), in, &in_bytes, out, &out_bytes);
        else
            DCR_Multi_Process_24(multi_.data(), in, &in_bytes, out, &out_bytes);
    }

    Sample sample_;
    uint32_t channels_;
    uint32_t rate_;
    size_t max_frames_;
    Filter32 filter32_;
    bool wide16_;
    bool ok_ = false;
    std::vector<Instance> instances_;   // mono and stereo: one
    std::vector<unsigned char> multi_;  // more channels: the multichannel instance's buffer
    std::vector<int32_t> scratch32_;
};

/*
 * A model of when each instance of a stream goes idle, for reports: signal
 * makes an instance active, and silent blocks on an active instance add up
 * until the hold and the ramp of its rate have passed, when it goes idle
 * again (a block with signal in between does not start the count again).
 * Give it the input of every block before the stream processes it in place,
 * in the same blocks; it splits long blocks as the stream does.
 */
class IdleModel {
public:
    explicit IdleModel(const Stream& stream)
        : sample_(stream.sample()), wide16_(stream.wide()), channels_(stream.channels()),
          max_frames_(stream.max_block_frames()),
          fade_frames_(fade_out_frames(stream.rate())), state_(stream.instance_count()) {}

    /* Blocks of the stream's sample type; any other is ignored, as the
     * stream rejects it. */
    void observe(const int16_t* block, size_t frames) noexcept {
        if (sample_ == Sample::s16) walk(block, frames);
    }
    void observe(const int32_t* block, size_t frames) noexcept {
        if (sample_ != Sample::s16) walk(block, frames);
    }
    size_t instance_count() const noexcept { return state_.size(); }
    /* How many times instance i went idle after being active. */
    int64_t went_idle(size_t i) const noexcept { return state_[i].went_idle; }
    bool idle(size_t i) const noexcept { return state_[i].idle; }

private:
    struct State {
        bool idle = true;
        int64_t silence_frames = 0;
        int64_t went_idle = 0;
    };
    // The 32-bit filter takes a widened 16-bit sample of -1 (-65536) as silence.
    bool silent(int16_t s) const noexcept { return wide16_ ? s == 0 || s == -1 : s == 0; }
    bool silent(int32_t s) const noexcept {
        const int32_t v = Stream::widen(sample_, s);
        return v >= -65536 && v <= 65535;
    }
    template <typename T>
    void walk(const T* block, size_t frames) noexcept {
        if (!block || max_frames_ == 0) return;
        for (size_t done = 0; done < frames;) {
            const size_t n = frames - done < max_frames_ ? frames - done : max_frames_;
            for (size_t i = 0; i < state_.size(); ++i) step(state_[i], block + done * channels_, n, i);
            done += n;
        }
    }
    template <typename T>
    void step(State& st, const T* piece, size_t frames, size_t instance) noexcept {
        // One instance of a mono or stereo stream sees every sample; instance
        // i of a wider stream sees channel i.
        const bool one = state_.size() == 1;
        bool quiet = true;
        for (size_t f = 0; f < frames && quiet; ++f) {
            if (one) {
                for (uint32_t ch = 0; ch < channels_; ++ch) quiet = quiet && silent(piece[f * channels_ + ch]);
            } else {
                quiet = silent(piece[f * channels_ + instance]);
            }
        }
        if (!quiet) {
            st.idle = false;
        } else if (!st.idle) {
            st.silence_frames += static_cast<int64_t>(frames);
            if (st.silence_frames >= fade_frames_) {
                st.idle = true;
                st.silence_frames = 0;
                ++st.went_idle;
            }
        }
    }

    Sample sample_;
    bool wide16_;
    uint32_t channels_;
    size_t max_frames_;
    int64_t fade_frames_;
    std::vector<State> state_;
};

}  // namespace dcr

#endif /* DCR_HPP */
