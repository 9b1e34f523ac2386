// SPDX-License-Identifier: MIT
/*
 * A PCM type for the tests only (libasound_module_pcm_dcr_test.so), a card
 * made of files:
 *
 *   pcm.sink { type dcr_test  file "out.raw"  xrun_after 4800 }
 *   pcm.source { type dcr_test  infile "in.raw" }
 *
 * Playback takes every frame at once and appends it to `file`; with
 * `xrun_after` it reports one underrun once that many frames have gone
 * through, as a card whose buffer ran dry would: a real xrun without a sound
 * card. Its pointer stays at 0 until the stream is started and then one
 * period behind the writer until the drain, so what was written can be
 * rewound. Capture hands out `infile`'s samples one period ahead of the reader
 * (silence after its end), each sample exactly once, whatever blocks the
 * reader takes; frames read again after a rewind are the same samples
 * (each frame of the buffer holds the file's frame at its position). (ALSA's
 * file plugin reads its infile in the sizes of
 * mmap_begin, which a plugin reading through mmap does not all take, so it
 * skips samples under one.)
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

struct Sink {
    snd_pcm_ioplug_t io{};
    int out = -1;
    int in = -1;
    long xrun_after = -1;
    bool xrun_done = false;
    snd_pcm_uframes_t played = 0;    // the pointer (unwrapped), since prepare
    snd_pcm_uframes_t total = 0;     // since open
};

Sink* self(snd_pcm_ioplug_t* io) { return static_cast<Sink*>(io->private_data); }

int sink_start(snd_pcm_ioplug_t*) { return 0; }
int sink_stop(snd_pcm_ioplug_t*) { return 0; }
int sink_prepare(snd_pcm_ioplug_t* io) {
    self(io)->played = 0;
    return 0;
}

snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t* io) {
    Sink* s = self(io);
    if (io->stream == SND_PCM_STREAM_CAPTURE) {  // a period ahead of the reader, and never back
        if (io->appl_ptr + io->period_size > s->played) s->played = io->appl_ptr + io->period_size;
        return static_cast<snd_pcm_sframes_t>(s->played % io->buffer_size);
    }
    if (!s->xrun_done && s->xrun_after >= 0 && s->total >= static_cast<snd_pcm_uframes_t>(s->xrun_after)) {
        s->xrun_done = true;
        return -EPIPE;
    }
    // Like a card, it plays nothing before it is started, and then keeps one
    // period queued until the drain: what is written stays in the buffer a
    // while and can be rewound.
    if (io->state == SND_PCM_STATE_DRAINING)
        s->played = io->appl_ptr;
    else if (io->state == SND_PCM_STATE_RUNNING && io->appl_ptr >= s->played + io->period_size)
        s->played = io->appl_ptr - io->period_size;
    return static_cast<snd_pcm_sframes_t>(s->played % io->buffer_size);
}

snd_pcm_sframes_t sink_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                snd_pcm_uframes_t size) {
    Sink* s = self(io);
    const size_t frame = snd_pcm_frames_to_bytes(io->pcm, 1);
    auto* data = static_cast<unsigned char*>(areas[0].addr) + areas[0].first / 8 + offset * frame;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        size_t got = 0;
        for (ssize_t n = 1; got < size * frame && n > 0; got += static_cast<size_t>(n > 0 ? n : 0))
            n = pread(s->in, data + got, size * frame - got, static_cast<off_t>(io->appl_ptr * frame + got));
        std::memset(data + got, 0, size * frame - got);
        return static_cast<snd_pcm_sframes_t>(size);
    }
    for (size_t left = size * frame; left > 0;) {
        const ssize_t n = write(s->out, data, left);
        if (n <= 0) return -EIO;
        data += n;
        left -= static_cast<size_t>(n);
    }
    s->total += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int sink_close(snd_pcm_ioplug_t* io) {
    Sink* s = self(io);
    if (s->out >= 0) close(s->out);
    if (s->in >= 0) close(s->in);
    if (s->io.poll_fd >= 0) close(s->io.poll_fd);
    delete s;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = sink_start;
    cb.stop = sink_stop;
    cb.pointer = sink_pointer;
    cb.transfer = sink_transfer;
    cb.prepare = sink_prepare;
    cb.close = sink_close;
    return cb;
}();

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(dcr_test) {
    (void)root;
    const char* file = nullptr;
    const char* infile = nullptr;
    long xrun_after = -1;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0) continue;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(n, &file) >= 0) continue;
        if (std::strcmp(id, "infile") == 0 && snd_config_get_string(n, &infile) >= 0) continue;
        if (std::strcmp(id, "xrun_after") == 0 && snd_config_get_integer(n, &xrun_after) >= 0) continue;
        SNDERR("dcr_test: bad option %s", id);
        return -EINVAL;
    }
    const bool playback = stream == SND_PCM_STREAM_PLAYBACK;
    if (playback ? !file : !infile) {
        SNDERR("dcr_test: %s needs %s", playback ? "playback" : "capture", playback ? "file" : "infile");
        return -EINVAL;
    }
    Sink* s = new (std::nothrow) Sink;
    if (!s) return -ENOMEM;
    s->io.poll_fd = -1;
    s->xrun_after = xrun_after;
    if (playback)
        s->out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        s->in = open(infile, O_RDONLY);
    // Always ready.
    s->io.poll_fd = playback ? open("/dev/null", O_WRONLY) : open("/dev/zero", O_RDONLY);
    if ((playback ? s->out : s->in) < 0 || s->io.poll_fd < 0) {
        sink_close(&s->io);
        return -errno;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "dcr test card of files";
    s->io.callback = &kCallbacks;
    s->io.private_data = s;
    s->io.poll_events = playback ? POLLOUT : POLLIN;
    s->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (err < 0) {
        sink_close(&s->io);
        return err;
    }
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16, SND_PCM_FORMAT_S32, SND_PCM_FORMAT_S24};
    if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 3, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 64)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        snd_pcm_ioplug_delete(&s->io);
        return err;
    }
    *pcmp = s->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(dcr_test);

}  // extern "C"
#pragma GCC visibility pop
