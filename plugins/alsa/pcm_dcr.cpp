// SPDX-License-Identifier: MIT
/*
 * pcm_dcr.cpp: the `dcr` ALSA PCM type (libasound_module_pcm_dcr.so), an
 * external filter plugin on alsa-lib's extplug interface.
 *
 *   pcm.dcr { type dcr  slave.pcm "hw:0"  wide no }
 *
 * Interleaved S16, S32 and S24 (24 bits in the low three bytes of 32) in the
 * host's byte order, any rate, any channel count from 1 up: what passes
 * through, played or recorded, goes through one dcr::Stream. The stream is
 * made in hw_params, with every buffer it needs for the largest transfer (the
 * buffer size); a transfer is one block of the stream, allocates nothing and
 * takes no lock. Each prepare starts the filters again from idle: alsa-lib
 * runs it after hw_params, before a stream restarts after an xrun
 * (snd_pcm_recover) and before it runs again after a drain or a drop, so a
 * new stream never inherits an old one's state.
 *
 * Options: `wide` (boolean, default yes) takes 16-bit samples through the
 * 32-bit filter (dcr::Filter16::wide: each sample << 16, rounded back to 16
 * bits), which removes any offset; `wide no` gives DCR_Process's own output
 * bit for bit, whose rounding holds any constant output from -4095 to 4096
 * and so can leave an offset the input did not have. Any other key is an
 * error that names it.
 *
 * DCR_ALSA_TRACE=1 in the environment prints each hw_params and each
 * transfer's frame count to stderr (one write(2) of a line built on the
 * stack), to see which blocks a program delivers.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <unistd.h>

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

struct DcrPcm {
    snd_pcm_extplug_t ext{};
    bool wide = true;
    bool trace = false;
    std::optional<dcr::Stream> stream;
    unsigned sample_bytes = 0;  // 2 or 4
    // For areas that are not one plain interleaved run: the samples are
    // gathered here, processed and scattered (buffer-size frames).
    std::vector<unsigned char> scratch;
    snd_pcm_uframes_t scratch_frames = 0;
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

void run(DcrPcm* d, const unsigned char* in, unsigned char* out, snd_pcm_uframes_t frames) {
    dcr::Stream& s = *d->stream;
    if (d->sample_bytes == 2)
        s.process(reinterpret_cast<const int16_t*>(in), reinterpret_cast<int16_t*>(out), frames);
    else
        s.process(reinterpret_cast<const int32_t*>(in), reinterpret_cast<int32_t*>(out), frames);
}

snd_pcm_sframes_t dcr_transfer(snd_pcm_extplug_t* ext, const snd_pcm_channel_area_t* dst_areas,
                               snd_pcm_uframes_t dst_offset, const snd_pcm_channel_area_t* src_areas,
                               snd_pcm_uframes_t src_offset, snd_pcm_uframes_t size) {
    DcrPcm* d = self(ext);
    if (!d->stream || size == 0) return static_cast<snd_pcm_sframes_t>(size);
    trace_line(d, "dcr: transfer %lu\n", static_cast<unsigned long>(size));
    const unsigned channels = ext->channels, bits = d->sample_bytes * 8;
    const unsigned char* in = interleaved_at(src_areas, src_offset, channels, bits);
    unsigned char* out = interleaved_at(dst_areas, dst_offset, channels, bits);
    if (in && out) {
        run(d, in, out, size);
        return static_cast<snd_pcm_sframes_t>(size);
    }
    // Any other layout: through the scratch buffer, one transfer per block
    // (pieces of the buffer size if a transfer were ever longer).
    const size_t bytes = d->sample_bytes;
    unsigned char* buf = d->scratch.data();
    for (snd_pcm_uframes_t done = 0; done < size;) {
        const snd_pcm_uframes_t n = size - done < d->scratch_frames ? size - done : d->scratch_frames;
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

int dcr_hw_params(snd_pcm_extplug_t* ext, snd_pcm_hw_params_t* params) {
    DcrPcm* d = self(ext);
    d->stream.reset();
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
    try {
        d->stream.emplace(sample, ext->channels, ext->rate, static_cast<size_t>(buffer), dcr::Filter32::by_rate,
                          d->wide ? dcr::Filter16::wide : dcr::Filter16::exact);
        if (!d->stream->ok()) {
            d->stream.reset();
            SNDERR("dcr: cannot filter %u channels with a buffer of %lu frames", ext->channels,
                   static_cast<unsigned long>(buffer));
            return -EINVAL;
        }
        d->scratch.assign(static_cast<size_t>(buffer) * ext->channels * d->sample_bytes, 0);
        d->scratch_frames = buffer;
    } catch (const std::bad_alloc&) {
        d->stream.reset();
        SNDERR("dcr: out of memory");
        return -ENOMEM;
    }
    trace_line(d, "dcr: hw_params %s %s channels %u rate %u period %lu buffer %lu%s\n",
               ext->stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture", snd_pcm_format_name(ext->format),
               ext->channels, ext->rate, static_cast<unsigned long>(period), static_cast<unsigned long>(buffer),
               d->wide ? " wide" : " exact");
    return 0;
}

int dcr_hw_free(snd_pcm_extplug_t* ext) {
    DcrPcm* d = self(ext);
    d->stream.reset();
    std::vector<unsigned char>().swap(d->scratch);
    d->scratch_frames = 0;
    return 0;
}

// Prepare: after hw_params, after an xrun, after a drain or a drop.
int dcr_init(snd_pcm_extplug_t* ext) {
    DcrPcm* d = self(ext);
    if (d->stream) d->stream->reset();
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
