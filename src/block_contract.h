/* SPDX-License-Identifier: MIT */
// The block contract and the silence state machine shared by the three
// processing entry points. Each entry point supplies a BlockFormat (below)
// with its sample width, its silence scans, its fade-out and its filter.
#ifndef DCR_BLOCK_CONTRACT_H
#define DCR_BLOCK_CONTRACT_H


#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "fixed_point.h"
#include "dcr_multi.h"

namespace dcr {

inline uint32_t load_count(const uint32_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);  // the host's count may sit at any address
    return v;
}

inline void store_count(uint32_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Idle pass-through: L bytes copied unchanged, of which the scan has already
// copied the first `done`. In place there is nothing to do.
inline void pass_through(const unsigned char* in, unsigned char* out, uint32_t bytes,
                         size_t done) {
    if (in != out && bytes > done) std::memmove(out + done, in + done, bytes - done);
}

// True when the two blocks of `bytes` bytes share no byte.
inline bool disjoint(const unsigned char* a, const unsigned char* b, uint32_t bytes) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb ? pb - pa >= bytes : pa - pb >= bytes;
}

// What an entry point brings to the contract: its sample width, its silence
// scans, its fade-out and the choice of its filter loop (dispatch.cpp).
struct BlockFormat {
    uint32_t sample_shift;  // log2 of the sample's bytes: 1 or 2 (a shift, not a division, on armv7)
    bool (*has_signal)(const unsigned char* in, uint32_t samples);
    // has_signal, copying each silent chunk (up to copy_limit bytes) as it is scanned.
    bool (*scan_copy)(const unsigned char* in, unsigned char* out, uint32_t samples, size_t copy_limit,
                      size_t& copied);
    uint32_t (*fade_out)(DCR_State* st, void* block, int32_t samples);  // the target's fade_out_16 or _32 (BlockForms)
    FilterFn (*choose)(const DCR_State& st);
};

// After the filter: signal makes the instance active; a silent block on an
// active instance is faded (fade() runs the fade-out on the output), its
// frames counted, and the instance reset to idle when the fade completes.
template <class Fade>
inline void after_filter(DCR_State& st, bool signal, int32_t frames, Fade&& fade) {
    if (signal) {
        st.idle = 0;
    } else {
        const uint32_t complete = fade();
        st.silence_frames = add32_wrap(st.silence_frames, frames);
        if (complete) {
            dcr_reset_state(&st);
            dcr_select_rate(&st);
        }
    }
}

inline uint32_t process_block(const BlockFormat& F, void* handle, const void* in_ptr, uint32_t* in_bytes,
                              void* out_ptr, uint32_t* out_bytes) {
    if (handle == nullptr || in_bytes == nullptr || out_bytes == nullptr) return 0;
    const uint32_t in_count = load_count(in_bytes);
    const uint32_t out_count = load_count(out_bytes);
    const uint32_t length = in_count < out_count ? in_count : out_count;
    if (length > 0 && (in_ptr == nullptr || out_ptr == nullptr)) return 0;

    // The idle pass-through needs two fields only; the whole record is
    // loaded once the block is known to need it.
    const uint32_t channels = load_field<uint32_t>(handle, offsetof(DCR_State, channels));
    if (channels != 1 && channels != 2) return 0;
    const bool idle = load_field<uint32_t>(handle, offsetof(DCR_State, idle)) == 1;

    const unsigned char* in = static_cast<const unsigned char*>(in_ptr);
    unsigned char* out = static_cast<unsigned char*>(out_ptr);
    const uint32_t samples = length >> F.sample_shift;
    // A stereo block with an odd sample count filters its whole frames only;
    // the trailing half frame is scanned but neither used nor written.
    const int32_t frames = frames_in(channels, static_cast<int32_t>(samples));

    // An idle instance with separate buffers copies each silent chunk as it is
    // scanned. Should signal turn up, the filter overwrites the copied bytes,
    // so only bytes the filter writes are copied before the block is known
    // to be silent.
    size_t copied = 0;
    bool signal;
    if (idle && disjoint(in, out, length)) {
        const size_t filtered = (size_t{static_cast<uint32_t>(frames)} * channels) << F.sample_shift;
        signal = F.scan_copy(in, out, samples, filtered, copied);
    } else {
        signal = F.has_signal(in, samples);
    }

    if (idle && !signal) {
        pass_through(in, out, length, copied);
        store_count(in_bytes, in_count - length);
        store_count(out_bytes, length);
        return length;
    }

    DCR_State st = load_state(handle);
    if (frames > 0) F.choose(st)(st, in, out, static_cast<uint32_t>(frames));
    store_count(in_bytes, in_count - length);
    store_count(out_bytes, length);

    after_filter(st, signal, frames, [&] { return F.fade_out(&st, out, static_cast<int32_t>(samples)); });
    store_state(handle, st);
    return length;
}

// Lanes: a multichannel instance (dcr_multi.h), each channel's mono record
// through the same contract as process_block, the channels of a block
// filtered side by side by one lane loop.
struct LanesFormat {
    uint32_t sample_shift;
    void (*signal)(const unsigned char* in, uint32_t channels, uint32_t frames, uint8_t* flags);
    LanesFn (*choose)(uint32_t channels);
};

// n / d for the small divisors of a channel count, without a divide
// instruction (armv7 cores may lack one, and the library imports no helper).
inline uint32_t divide_small(uint32_t n, uint32_t d) {
#if defined(__arm__)
    uint32_t q = 0, r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1u);
        if (r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    return q;
#else
    return n / d;
#endif
}

inline bool lanes_channels_usable(uint32_t channels) { return channels >= 1 && channels <= DCR_MULTI_MAX_CHANNELS; }

// A block of a multichannel instance, with per-channel arrays of
// MaxChannels entries on the stack (18 bytes a channel). Each width class is
// a frame of its own, so that the common layouts of up to kNarrowLanes
// channels never take the stack of the widest.
constexpr uint32_t kNarrowLanes = 256;

template <const LanesFormat& F, uint32_t MaxChannels>
[[gnu::noinline]] uint32_t lanes_block(void* handle, const void* in_ptr, uint32_t* in_bytes, uint32_t in_count,
                                       void* out_ptr, uint32_t* out_bytes, uint32_t length, uint32_t channels) {
    const unsigned char* in = static_cast<const unsigned char*>(in_ptr);
    unsigned char* out = static_cast<unsigned char*>(out_ptr);
    const uint32_t frames = divide_small(length >> F.sample_shift, channels);
    unsigned char* const records = channel_record(handle, 0);

    // Per channel, as its mono instance: signal, or a silent block passed
    // through while idle, or a silent block filtered and faded. The lane
    // loop applies the fade-outs to its outputs as it writes them, so that
    // a fading channel costs a few operations a sample, not a pass of its own.
    uint8_t signal[MaxChannels];
    uint8_t run[MaxChannels];
    LaneFade fade[MaxChannels];
    F.signal(in, channels, frames, signal);
    bool any_run = false, any_fade = false;
    for (uint32_t k = 0; k < channels; ++k) {
        unsigned char* const record = records + size_t{k} * kRecordBytes;
        const bool idle = load_field<uint32_t>(record, offsetof(DCR_State, idle)) == 1;
        run[k] = signal[k] != 0 || !idle;
        any_run = any_run || run[k] != 0;
        fade[k] = {frames, frames, 0, 0};
        if (run[k] != 0 && signal[k] == 0) {
            DCR_State st = load_state(record);
            dcr_fade_out_plan(&st, static_cast<int32_t>(frames), &fade[k]);
            any_fade = any_fade || fade[k].held < frames;
        }
    }
    const size_t filtered = (size_t{frames} * channels) << F.sample_shift;
    if (!any_run) {
        pass_through(in, out, static_cast<uint32_t>(filtered), 0);
    } else if (frames > 0) {
        F.choose(channels)(records, channels, in, out, frames, run, any_fade ? fade : nullptr);
    }
    store_count(in_bytes, in_count - length);
    store_count(out_bytes, length);

    for (uint32_t k = 0; k < channels; ++k) {
        if (run[k] == 0) continue;
        unsigned char* const record = records + size_t{k} * kRecordBytes;
        if (signal[k] != 0) {
            // Signal changes the idle flag alone.
            store_field<uint32_t>(record, offsetof(DCR_State, idle), 0);
            continue;
        }
        DCR_State st = load_state(record);
        LaneFade done;
        after_filter(st, false, static_cast<int32_t>(frames),
                     [&] { return dcr_fade_out_plan(&st, static_cast<int32_t>(frames), &done); });
        store_state(record, st);
    }
    return length;
}

template <const LanesFormat& F>
inline uint32_t process_lanes(void* handle, const void* in_ptr, uint32_t* in_bytes, void* out_ptr,
                              uint32_t* out_bytes) {
    if (handle == nullptr || in_bytes == nullptr || out_bytes == nullptr) return 0;
    const uint32_t in_count = load_count(in_bytes);
    const uint32_t out_count = load_count(out_bytes);
    const uint32_t length = in_count < out_count ? in_count : out_count;
    if (length > 0 && (in_ptr == nullptr || out_ptr == nullptr)) return 0;
    const uint32_t channels = load_field<uint32_t>(handle, offsetof(MultiHeader, channels));
    if (!lanes_channels_usable(channels)) return 0;
    if (channels <= kNarrowLanes) {
        return lanes_block<F, kNarrowLanes>(handle, in_ptr, in_bytes, in_count, out_ptr, out_bytes, length, channels);
    }
    return lanes_block<F, DCR_MULTI_MAX_CHANNELS>(handle, in_ptr, in_bytes, in_count, out_ptr, out_bytes, length,
                                                  channels);
}

}  // namespace dcr

#endif  // DCR_BLOCK_CONTRACT_H
