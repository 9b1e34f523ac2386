// SPDX-License-Identifier: MIT
/*
 * pcm_dcr.cpp: the `dcr` ALSA PCM type (libasound_module_pcm_dcr.so), an
 * external filter plugin on alsa-lib's extplug interface.
 *
 *   pcm.dcr { type dcr  slave.pcm "hw:0"  wide no }
 *
 * Interleaved S16, S32 and S24 (24 bits in the low three bytes of 32) in the
 * host's byte order, any rate, any channel count from 1 to 1024: what passes
 * through, played or recorded, goes through one dcr::Stream (mono and stereo
 * through one instance, more channels through one multichannel instance,
 * the channels side by side in vector lanes), whose state the plugin saves
 * and puts back (Stream::save_state, restore_state). Everything is
 * allocated in hw_params, for the largest transfer (the buffer size); a
 * transfer is one block, allocates nothing and takes no lock. Each prepare
 * starts the filters again from idle: alsa-lib runs it after hw_params,
 * before a stream restarts after an xrun (snd_pcm_recover) and before it
 * runs again after a drain or a drop, so a new stream never inherits an old
 * one's state.
 *
 * Rewinds are exact. alsa-lib passes snd_pcm_rewind on to the slave without
 * telling the plugin, and the frames written again then come through a
 * second time; the plugin sees it as a transfer that does not start where
 * the last one ended in the slave's buffer. Before each transfer it saves the
 * stream's state (up to 512 transfers back, fewer for many channels: at most
 * 4 MiB) and keeps the last buffer's worth of input; at a rewind it puts back
 * the state saved before the transfer the new position falls in, and runs
 * that transfer's input up to the new position again as one block. So what
 * follows a rewind is filtered as if the rewound frames had never come, and a
 * transfer cut by a rewind counts as a block of the part that stays. What the
 * plugin cannot see: a rewind by the whole buffer (the next transfer starts
 * where the last one ended), after which the filters carry on; and a
 * snd_pcm_forward by f frames, which looks like a rewind by the buffer size
 * less f and is taken as one. A rewind to before the oldest saved transfer
 * starts the filters again from idle.
 *
 * Options: `wide` (boolean, default yes) takes 16-bit samples through the
 * 32-bit filter (dcr::Filter16::wide: each sample << 16, rounded back to 16
 * bits), which removes any offset; `wide no` gives DCR_Process's own output
 * bit for bit, whose rounding holds any constant output from -4095 to 4096
 * and so can leave an offset the input did not have. Any other key is an
 * error that names it.
 *
 * DCR_ALSA_TRACE=1 in the environment prints each hw_params, each
 * transfer's frame count and each rewind to stderr (one write(2) of a line
 * built on the stack), to see which blocks a program delivers.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "dcr.hpp"

namespace {

// The state saved before a transfer: where it starts (frames since
// prepare) and how long it is.
struct Mark {
    uint64_t start;
    snd_pcm_uframes_t frames;
};

struct DcrPcm {
    snd_pcm_extplug_t ext{};
    bool wide = true;
    bool trace = false;
    // The stream's filters, for blocks of up to the buffer size; their state
    // is saved before each transfer.
    std::optional<dcr::Stream> filters;
    unsigned sample_bytes = 0;  // 2 or 4
    size_t frame_bytes = 0;
    snd_pcm_uframes_t buffer = 0;  // frames
    // For areas that are not one plain interleaved run: the samples are
    // gathered here, processed and scattered (buffer-size frames); a rewind
    // runs a transfer's input again here.
    std::vector<unsigned char> scratch;
    // The input of the last `buffer` frames, at (position % buffer).
    std::vector<unsigned char> history;
    // A ring of marks, oldest at marks_first, with the state each saved
    // (state_bytes apiece, in the same order).
    std::vector<Mark> marks;
    std::vector<unsigned char> states;
    size_t marks_first = 0, marks_count = 0;
    uint64_t position = 0;              // frames since prepare
    snd_pcm_uframes_t slave_next = 0;   // where the next transfer starts in the slave's buffer
};

const unsigned int kFormats[] = {SND_PCM_FORMAT_S16, SND_PCM_FORMAT_S32, SND_PCM_FORMAT_S24};

DcrPcm* self(snd_pcm_extplug_t* ext) { return static_cast<DcrPcm*>(ext->private_data); }

void trace_line(const DcrPcm* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_line(const DcrPcm* d, const char* fmt, ...) {
    if (!d->trace) return;
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    if (static_cast<size_t>(n) >= sizeof line) n = sizeof line - 1;
    ssize_t ignored = write(2, line, static_cast<size_t>(n));
    (void)ignored;
}

// The start of frame `offset` when the areas are one interleaved run of
// `channels` samples of `bits` each (the layout of an interleaved buffer),
// otherwise null.
unsigned char* interleaved_at(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset, unsigned channels,
                              unsigned bits) {
    const snd_pcm_channel_area_t& a0 = areas[0];
    if (a0.first % 8 != 0 || a0.step != channels * bits) return nullptr;
    for (unsigned c = 1; c < channels; ++c)
        if (areas[c].addr != a0.addr || areas[c].step != a0.step || areas[c].first != a0.first + c * bits)
            return nullptr;
    return static_cast<unsigned char*>(a0.addr) + a0.first / 8 + offset * (a0.step / 8);
}

unsigned char* sample_at(const snd_pcm_channel_area_t& a, snd_pcm_uframes_t frame) {
    return static_cast<unsigned char*>(a.addr) + (a.first + frame * a.step) / 8;
}

void filter(DcrPcm* d, const unsigned char* in, unsigned char* out, snd_pcm_uframes_t frames) {
    dcr::Stream& f = *d->filters;
    if (d->sample_bytes == 2)
        f.process(reinterpret_cast<const int16_t*>(in), reinterpret_cast<int16_t*>(out), frames);
    else
        f.process(reinterpret_cast<const int32_t*>(in), reinterpret_cast<int32_t*>(out), frames);
}

Mark& mark_at(DcrPcm* d, size_t i) { return d->marks[(d->marks_first + i) % d->marks.size()]; }
unsigned char* state_at(DcrPcm* d, size_t i) {
    return d->states.data() + (d->marks_first + i) % d->marks.size() * d->filters->state_bytes();
}

// The input of frames [from, from + frames) of the history, copied to `to`.
void from_history(DcrPcm* d, uint64_t from, snd_pcm_uframes_t frames, unsigned char* to) {
    const size_t at = static_cast<size_t>(from % d->buffer), first = std::min<size_t>(frames, d->buffer - at);
    std::memcpy(to, d->history.data() + at * d->frame_bytes, first * d->frame_bytes);
    std::memcpy(to + first * d->frame_bytes, d->history.data(), (frames - first) * d->frame_bytes);
}

// One transfer's block: the state saved and the input kept, then filtered.
void run(DcrPcm* d, const unsigned char* in, unsigned char* out, snd_pcm_uframes_t frames) {
    if (d->marks_count == d->marks.size()) {  // the oldest goes
        d->marks_first = (d->marks_first + 1) % d->marks.size();
        --d->marks_count;
    }
    mark_at(d, d->marks_count) = Mark{d->position, frames};
    d->filters->save_state(state_at(d, d->marks_count));
    ++d->marks_count;
    const size_t at = static_cast<size_t>(d->position % d->buffer), first = std::min<size_t>(frames, d->buffer - at);
    std::memcpy(d->history.data() + at * d->frame_bytes, in, first * d->frame_bytes);
    std::memcpy(d->history.data(), in + first * d->frame_bytes, (frames - first) * d->frame_bytes);
    filter(d, in, out, frames);
    d->position += frames;
}

// The stream was moved back `back` frames: the filters are put where they
// were at the new position.
void rewound(DcrPcm* d, snd_pcm_uframes_t back) {
    trace_line(d, "dcr: rewind %lu\n", static_cast<unsigned long>(back));
    const uint64_t target = back <= d->position ? d->position - back : 0;
    // The last transfer that started at or before the target.
    size_t i = d->marks_count;
    while (i > 0 && mark_at(d, i - 1).start > target) --i;
    const bool kept = i > 0 && (target == mark_at(d, i - 1).start || mark_at(d, i - 1).start + d->buffer >= d->position);
    if (!kept) {
        d->filters->reset();
        d->marks_count = 0;
        d->position = target;
        return;
    }
    Mark& m = mark_at(d, i - 1);
    d->filters->restore_state(state_at(d, i - 1));
    const snd_pcm_uframes_t stays = static_cast<snd_pcm_uframes_t>(target - m.start);
    if (stays > 0) {
        from_history(d, m.start, stays, d->scratch.data());
        filter(d, d->scratch.data(), d->scratch.data(), stays);
        m.frames = stays;
        d->marks_count = i;
    } else {
        d->marks_count = i - 1;
    }
    d->position = target;
}

snd_pcm_sframes_t dcr_transfer(snd_pcm_extplug_t* ext, const snd_pcm_channel_area_t* dst_areas,
                               snd_pcm_uframes_t dst_offset, const snd_pcm_channel_area_t* src_areas,
                               snd_pcm_uframes_t src_offset, snd_pcm_uframes_t size) {
    DcrPcm* d = self(ext);
    if (!d->filters || size == 0) return static_cast<snd_pcm_sframes_t>(size);
    // Where this transfer starts in the slave's buffer: a transfer that does
    // not start where the last one ended comes after a rewind.
    const snd_pcm_uframes_t slave_at = (ext->stream == SND_PCM_STREAM_PLAYBACK ? dst_offset : src_offset) % d->buffer;
    if (slave_at != d->slave_next) rewound(d, (d->slave_next + d->buffer - slave_at) % d->buffer);
    d->slave_next = (slave_at + size) % d->buffer;
    trace_line(d, "dcr: transfer %lu\n", static_cast<unsigned long>(size));
    const unsigned channels = ext->channels, bits = d->sample_bytes * 8;
    const unsigned char* in = interleaved_at(src_areas, src_offset, channels, bits);
    unsigned char* out = interleaved_at(dst_areas, dst_offset, channels, bits);
    // A transfer is one block (pieces of the buffer size if one were ever
    // longer).
    if (in && out) {
        for (snd_pcm_uframes_t done = 0; done < size;) {
            const snd_pcm_uframes_t n = size - done < d->buffer ? size - done : d->buffer;
            run(d, in + done * d->frame_bytes, out + done * d->frame_bytes, n);
            done += n;
        }
        return static_cast<snd_pcm_sframes_t>(size);
    }
    // Any other layout: through the scratch buffer.
    const size_t bytes = d->sample_bytes;
    unsigned char* buf = d->scratch.data();
    for (snd_pcm_uframes_t done = 0; done < size;) {
        const snd_pcm_uframes_t n = size - done < d->buffer ? size - done : d->buffer;
        for (snd_pcm_uframes_t f = 0; f < n; ++f)
            for (unsigned c = 0; c < channels; ++c)
                std::memcpy(buf + (f * channels + c) * bytes, sample_at(src_areas[c], src_offset + done + f), bytes);
        run(d, buf, buf, n);
        for (snd_pcm_uframes_t f = 0; f < n; ++f)
            for (unsigned c = 0; c < channels; ++c)
                std::memcpy(sample_at(dst_areas[c], dst_offset + done + f), buf + (f * channels + c) * bytes, bytes);
        done += n;
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

// Saved states: up to 512 transfers back, in at most 4 MiB.
constexpr size_t kMostMarks = 512, kMarkBytes = size_t{4} << 20;

int dcr_hw_params(snd_pcm_extplug_t* ext, snd_pcm_hw_params_t* params) {
    DcrPcm* d = self(ext);
    d->filters.reset();
    dcr::Sample sample;
    switch (ext->format) {
    case SND_PCM_FORMAT_S16: sample = dcr::Sample::s16; d->sample_bytes = 2; break;
    case SND_PCM_FORMAT_S32: sample = dcr::Sample::s32; d->sample_bytes = 4; break;
    case SND_PCM_FORMAT_S24: sample = dcr::Sample::s24_low; d->sample_bytes = 4; break;
    default:
        SNDERR("dcr: sample format %s is not supported (S16, S32 or S24 in the host's byte order; put plug in front, "
               "e.g. plug:dcr, to convert)",
               snd_pcm_format_name(ext->format));
        return -EINVAL;
    }
    if (ext->slave_format != ext->format || ext->slave_channels != ext->channels) {
        SNDERR("dcr: the slave must take the same format and channels");
        return -EINVAL;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_buffer_size(params, &buffer) < 0 || buffer == 0) return -EINVAL;
    snd_pcm_hw_params_get_period_size(params, &period, &dir);
    // The library takes blocks of less than 2^31 bytes (4-byte samples for
    // the 32-bit filter).
    if (uint64_t{buffer} >= (uint64_t{1} << 31) / 4 / ext->channels) {
        SNDERR("dcr: cannot filter %u channels with a buffer of %lu frames", ext->channels,
               static_cast<unsigned long>(buffer));
        return -EINVAL;
    }
    try {
        d->filters.emplace(sample, ext->channels, ext->rate, static_cast<size_t>(buffer), dcr::Filter32::by_rate,
                           d->wide ? dcr::Filter16::wide : dcr::Filter16::exact);
        if (!d->filters->ok() || d->filters->state_bytes() == 0) {
            d->filters.reset();
            SNDERR("dcr: cannot open the library's instances");
            return -EINVAL;
        }
        d->buffer = buffer;
        d->frame_bytes = size_t{ext->channels} * d->sample_bytes;
        d->scratch.assign(static_cast<size_t>(buffer) * d->frame_bytes, 0);
        d->history.assign(static_cast<size_t>(buffer) * d->frame_bytes, 0);
        const size_t marks = std::max<size_t>(1, std::min(kMostMarks, kMarkBytes / d->filters->state_bytes()));
        d->marks.assign(marks, Mark{0, 0});
        d->states.assign(marks * d->filters->state_bytes(), 0);
    } catch (const std::bad_alloc&) {
        d->filters.reset();
        SNDERR("dcr: out of memory");
        return -ENOMEM;
    }
    d->marks_count = 0;
    d->position = 0;
    d->slave_next = 0;
    trace_line(d, "dcr: hw_params %s %s channels %u rate %u period %lu buffer %lu%s\n",
               ext->stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture", snd_pcm_format_name(ext->format),
               ext->channels, ext->rate, static_cast<unsigned long>(period), static_cast<unsigned long>(buffer),
               d->wide ? " wide" : " exact");
    return 0;
}

int dcr_hw_free(snd_pcm_extplug_t* ext) {
    DcrPcm* d = self(ext);
    d->filters.reset();
    std::vector<unsigned char>().swap(d->scratch);
    std::vector<unsigned char>().swap(d->history);
    std::vector<Mark>().swap(d->marks);
    std::vector<unsigned char>().swap(d->states);
    d->buffer = 0;
    return 0;
}

// Prepare: after hw_params, after an xrun, after a drain or a drop.
int dcr_init(snd_pcm_extplug_t* ext) {
    DcrPcm* d = self(ext);
    if (d->filters) d->filters->reset();
    d->marks_count = 0;
    d->position = 0;
    d->slave_next = 0;
    trace_line(d, "dcr: prepare\n");
    return 0;
}

int dcr_close(snd_pcm_extplug_t* ext) {
    delete self(ext);
    return 0;
}

const snd_pcm_extplug_callback_t kCallbacks = [] {
    snd_pcm_extplug_callback_t cb{};
    cb.transfer = dcr_transfer;
    cb.close = dcr_close;
    cb.hw_params = dcr_hw_params;
    cb.hw_free = dcr_hw_free;
    cb.init = dcr_init;
    return cb;
}();

}  // namespace

// The open function and its version symbol are all the module exports.
#pragma GCC visibility push(default)
extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(dcr) {
    snd_config_t* slave = nullptr;
    int wide = 1;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0)
            continue;
        if (std::strcmp(id, "slave") == 0) {
            slave = n;
            continue;
        }
        if (std::strcmp(id, "wide") == 0) {
            wide = snd_config_get_bool(n);
            if (wide < 0) {
                SNDERR("dcr: option wide takes a boolean (yes or no)");
                return -EINVAL;
            }
            continue;
        }
        SNDERR("dcr: unknown option %s (the dcr PCM takes slave and wide)", id);
        return -EINVAL;
    }
    if (!slave) {
        SNDERR("dcr: no slave PCM (slave.pcm)");
        return -EINVAL;
    }

    DcrPcm* d = new (std::nothrow) DcrPcm;
    if (!d) return -ENOMEM;
    d->wide = wide != 0;
    const char* trace = std::getenv("DCR_ALSA_TRACE");
    d->trace = trace && *trace && std::strcmp(trace, "0") != 0;
    d->ext.version = SND_PCM_EXTPLUG_VERSION;
    d->ext.name = "DC-offset removal (libdcr)";
    d->ext.callback = &kCallbacks;
    d->ext.private_data = d;

    int err = snd_pcm_extplug_create(&d->ext, name, root, slave, stream, mode);
    if (err < 0) {
        delete d;
        return err;
    }
    // The slave takes the same format and channels (the parameters stay
    // linked); plug in front converts anything else.
    err = snd_pcm_extplug_set_param_list(&d->ext, SND_PCM_EXTPLUG_HW_FORMAT, 3, kFormats);
    if (err >= 0) err = snd_pcm_extplug_set_param_minmax(&d->ext, SND_PCM_EXTPLUG_HW_CHANNELS, 1, 1024);
    if (err < 0) {
        snd_pcm_extplug_delete(&d->ext);  // runs dcr_close
        return err;
    }
    *pcmp = d->ext.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(dcr);

}  // extern "C"
#pragma GCC visibility pop
