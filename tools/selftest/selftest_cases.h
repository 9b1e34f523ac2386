/* SPDX-License-Identifier: MIT */
/*
 * The conformance cases of dcr-selftest and the driver that runs them.
 *
 * One definition serves both sides: dcr-selftest runs every case through the
 * library it is linked with, and the vector generator runs the same cases
 * through the reference model and writes the checksums to vectors.h. Each
 * case is a stream of blocks regenerated from a seed by the PRNG below; the
 * checksum of a block covers its output room (written bytes and the bytes
 * that must stay untouched), the call's result and both counts after it.
 *
 * Plain C99 that also compiles as C++, with nothing but <stdint.h>,
 * <stdio.h> and <string.h>.
 */
#ifndef DCR_SELFTEST_CASES_H
#define DCR_SELFTEST_CASES_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* ---- PRNG (splitmix64) and checksum (64-bit FNV-1a) ---------------------- */

static inline uint64_t st_random(uint64_t *state) {
    uint64_t z = (*state += UINT64_C(0x9E3779B97F4A7C15));
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    return z ^ (z >> 31);
}

/* Uniform in lo..hi (inclusive); the span is far below 2^64, so the bias of
   the modulo is negligible and, above all, the same on every machine. */
static inline int64_t st_uniform(uint64_t *state, int64_t lo, int64_t hi) {
    return lo + (int64_t)(st_random(state) % (uint64_t)(hi - lo + 1));
}

#define ST_FNV_OFFSET UINT64_C(0xCBF29CE484222325)

static inline uint64_t st_fnv_byte(uint64_t h, unsigned char byte) {
    return (h ^ byte) * UINT64_C(0x100000001B3);
}

/* A value as its 'bytes' lowest bytes, least significant first, so that the
   checksums do not depend on the host's byte order. */
static inline uint64_t st_fnv_value(uint64_t h, uint32_t value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) h = st_fnv_byte(h, (unsigned char)(value >> (8 * i)));
    return h;
}

/* ---- the interface under test ------------------------------------------------ */

enum { ST_E16 = 0, ST_E24 = 1, ST_E24HP = 2, ST_ENTRIES = 3 };

typedef uint32_t (*st_process16_fn)(void *, const int16_t *, uint32_t *, int16_t *, uint32_t *);
typedef uint32_t (*st_process32_fn)(void *, const int32_t *, uint32_t *, int32_t *, uint32_t *);

typedef struct {
    void *(*open)(void *buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
    void (*reconfig)(void *handle, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
    void (*close)(void *handle);
    st_process16_fn process16;
    st_process32_fn process32[2]; /* DCR_Process_24, DCR_Process_24_High_Precision */
} st_api;

static const char *const st_entry_names[ST_ENTRIES] = {"DCR_Process", "DCR_Process_24",
                                                       "DCR_Process_24_High_Precision"};

static inline int st_sample_bytes(int entry) { return entry == ST_E16 ? 2 : 4; }

/* One call, the same for every entry point. */
static inline uint32_t st_call(const st_api *api, int entry, void *handle, const void *in, uint32_t *in_bytes,
                               void *out, uint32_t *out_bytes) {
    if (entry == ST_E16) return api->process16(handle, (const int16_t *)in, in_bytes, (int16_t *)out, out_bytes);
    return api->process32[entry - 1](handle, (const int32_t *)in, in_bytes, (int32_t *)out, out_bytes);
}

/* ---- streams -------------------------------------------------------------------- */

enum {
    ST_NOISE,    /* uniform full-scale noise times amp/32768, plus dc/32768 of full scale, clamped */
    ST_STEPS,    /* full-scale levels max, min, max/2, min, each held for 'a' frames */
    ST_SILENCE,  /* silent samples: 0 (16-bit); -65536..65535 with both edges (32-bit) */
    ST_EDGE,     /* silent samples and one just outside the silence range */
    ST_RECONFIG  /* DCR_ReConfig: channels 'a' (see ST_SAME, ST_SWAP), rate 'b' (0: the case's) */
};
enum { ST_SAME = -1, ST_SWAP = -2 };

typedef struct {
    int kind;
    int blocks;
    int frames;        /* frames per block; with 'vary', the largest */
    int vary;          /* 1: each block takes 0..frames frames */
    int32_t a, b;      /* ST_NOISE: dc, amp (Q15); ST_STEPS: frames per level; ST_RECONFIG */
    int extra_bytes;   /* bytes of an incomplete sample after the frames (at most 1 for 16-bit) */
    int extra_samples; /* whole samples after the frames (an odd stereo sample count) */
    int out_delta;     /* output room minus input bytes */
    int in_place;      /* 1: out is the input buffer */
} st_segment;

/* The four last fields of a plain block. */
#define ST_PLAIN 0, 0, 0, 0

typedef struct {
    const char *name;
    uint32_t rate[ST_ENTRIES]; /* per entry point */
    int misaligned;            /* working and sample buffers at odd addresses */
    const st_segment *segments;
    int count;
} st_stream;

/* Rows: kind, blocks, frames, vary, a, b, extra_bytes, extra_samples,
   out_delta, in_place. */
static const st_segment st_noise_dc[] = {
    {ST_NOISE, 8, 480, 0, 9830, 32768, ST_PLAIN},
    {ST_NOISE, 8, 1024, 1, -16384, 32768, ST_PLAIN},
    {ST_NOISE, 6, 3, 0, 29491, 8192, ST_PLAIN},
    {ST_NOISE, 4, 700, 1, 0, 32768, ST_PLAIN},
};
static const st_segment st_clamps[] = {
    {ST_STEPS, 6, 256, 0, 64, 0, ST_PLAIN},
    {ST_STEPS, 4, 100, 0, 1, 0, ST_PLAIN},
    {ST_STEPS, 6, 333, 1, 37, 0, ST_PLAIN},
};
/* Long enough silences for the slowest fade-out (192000 Hz: 1920 frames held,
   2048 ramped); signal returning after idle, in the hold and in the ramp. */
static const st_segment st_fade_idle[] = {
    {ST_NOISE, 4, 256, 0, 3277, 32768, ST_PLAIN},
    {ST_SILENCE, 16, 700, 1, 0, 0, ST_PLAIN},
    {ST_SILENCE, 4, 480, 0, 0, 0, ST_PLAIN},
    {ST_EDGE, 2, 300, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 22, 97, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 2, 128, 0, -6554, 16384, ST_PLAIN},
    {ST_SILENCE, 1, 5000, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 3, 480, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 64, 0, 0, 32768, ST_PLAIN},
    {ST_SILENCE, 10, 90, 1, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 32, 0, 9830, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 150, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 32, 0, 9830, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 300, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 32, 0, 9830, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 2500, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 32, 0, 9830, 32768, ST_PLAIN},
    {ST_SILENCE, 3, 2000, 0, 0, 0, ST_PLAIN},
};
static const st_segment st_odd_counts[] = {
    {ST_NOISE, 3, 480, 0, 9830, 32768, 1, 0, 0, 0},
    {ST_NOISE, 3, 479, 0, 9830, 32768, 3, 1, 0, 0},
    {ST_NOISE, 2, 200, 0, 0, 32768, 0, 1, -7, 0},
    {ST_NOISE, 2, 200, 0, 0, 32768, 2, 0, 9, 0},
    {ST_NOISE, 3, 300, 0, -9830, 32768, 1, 1, 0, 1},
    {ST_NOISE, 2, 0, 0, 0, 32768, 0, 0, 0, 0},
    {ST_NOISE, 2, 0, 0, 0, 32768, 1, 0, 4, 0},
    {ST_NOISE, 12, 37, 1, 16384, 32768, 0, 0, 0, 0},
    {ST_SILENCE, 12, 400, 1, 0, 0, 3, 1, 0, 0},
    {ST_SILENCE, 8, 300, 1, 0, 0, 1, 1, -5, 1},
    {ST_EDGE, 2, 50, 0, 0, 0, 1, 1, 3, 0},
    {ST_SILENCE, 40, 150, 0, 0, 0, 2, 1, 6, 0},
};
/* Block edges on the fade-out's own edges at 8000 Hz (80 frames held, 128
   ramped): the hold ending with a block, the ramp ending one frame into the
   next, the whole fade-out in one block with signal right after it, one
   cleared frame. */
static const st_segment st_fade_edges[] = {
    {ST_NOISE, 1, 64, 0, 9830, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 80, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 1, 127, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 1, 1, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 1, 50, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 64, 0, -9830, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 79, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 2, 1, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 1, 127, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 1, 10, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 10, 0, 16384, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 208, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 1, 10, 0, -16384, 32768, ST_PLAIN},
    {ST_SILENCE, 1, 209, 0, 0, 0, ST_PLAIN},
    {ST_SILENCE, 1, 5, 0, 0, 0, ST_PLAIN},
};
/* Reconfiguration at every point of the state machine, including a channel
   count that cannot be processed (every call is rejected and changes nothing). */
static const st_segment st_reconfig[] = {
    {ST_NOISE, 3, 480, 0, 9830, 32768, ST_PLAIN},
    {ST_RECONFIG, 0, 0, 0, ST_SAME, 96000, ST_PLAIN},
    {ST_NOISE, 3, 480, 0, -9830, 32768, ST_PLAIN},
    {ST_SILENCE, 2, 300, 0, 0, 0, ST_PLAIN},
    {ST_RECONFIG, 0, 0, 0, ST_SWAP, 16000, ST_PLAIN},
    {ST_SILENCE, 2, 300, 0, 0, 0, ST_PLAIN},
    {ST_NOISE, 2, 300, 0, 16384, 32768, ST_PLAIN},
    {ST_SILENCE, 3, 100, 0, 0, 0, ST_PLAIN},
    {ST_RECONFIG, 0, 0, 0, 3, 0, ST_PLAIN},
    {ST_NOISE, 2, 100, 0, 0, 32768, ST_PLAIN},
    {ST_RECONFIG, 0, 0, 0, 0, 48000, ST_PLAIN},
    {ST_SILENCE, 1, 100, 0, 0, 0, ST_PLAIN},
    {ST_RECONFIG, 0, 0, 0, ST_SAME, 0, ST_PLAIN},
    {ST_NOISE, 3, 480, 0, 3277, 32768, ST_PLAIN},
    {ST_RECONFIG, 0, 0, 0, ST_SAME, 12345, ST_PLAIN},
    {ST_SILENCE, 4, 100, 0, 0, 0, ST_PLAIN},
};

#define ST_COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

static const st_stream st_streams[] = {
    {"noise_dc", {48000, 44100, 96000}, 0, st_noise_dc, ST_COUNT_OF(st_noise_dc)},
    {"clamps", {48000, 48000, 192000}, 0, st_clamps, ST_COUNT_OF(st_clamps)},
    {"fade_idle", {8000, 22050, 192000}, 0, st_fade_idle, ST_COUNT_OF(st_fade_idle)},
    {"fade_edges", {8000, 8000, 8000}, 0, st_fade_edges, ST_COUNT_OF(st_fade_edges)},
    {"odd_counts", {44100, 32000, 96000}, 1, st_odd_counts, ST_COUNT_OF(st_odd_counts)},
    {"reconfig", {48000, 48000, 192000}, 0, st_reconfig, ST_COUNT_OF(st_reconfig)},
};

#define ST_STREAMS ST_COUNT_OF(st_streams)
/* Every stream for every entry point, mono and stereo. */
#define ST_CASES (ST_STREAMS * ST_ENTRIES * 2)

typedef struct {
    char name[80];
    const st_stream *stream;
    int entry;
    uint32_t channels;
    uint64_t seed;
} st_case;

static inline void st_case_at(int index, st_case *c) {
    c->stream = &st_streams[index / (ST_ENTRIES * 2)];
    c->entry = index / 2 % ST_ENTRIES;
    c->channels = (uint32_t)(index % 2 + 1);
    c->seed = UINT64_C(0x5DEECE66D) * (uint64_t)(index + 1);
    snprintf(c->name, sizeof c->name, "%s %s %s", st_entry_names[c->entry], c->channels == 1 ? "mono" : "stereo",
             c->stream->name);
}

/* ---- the driver ------------------------------------------------------------------- */

/* The largest block of any stream: 5000 stereo frames of 32-bit samples,
   plus the incomplete sample, the odd sample and the output slack. */
#define ST_MAX_BLOCK_BYTES 40064
#define ST_MAX_BLOCKS 256
#define ST_PREFILL 0xA5

/* 8-byte aligned; the misaligned streams start 1, 3 and 5 bytes further. */
typedef struct {
    uint64_t work[(128 + 16) / 8];
    uint64_t in[(ST_MAX_BLOCK_BYTES + 16) / 8];
    uint64_t out[(ST_MAX_BLOCK_BYTES + 16) / 8];
} st_buffers;

static inline void st_store_sample(unsigned char *p, int bytes, int64_t v) {
    if (bytes == 2) {
        int16_t s = (int16_t)v;
        memcpy(p, &s, sizeof s);
    } else {
        int32_t s = (int32_t)v;
        memcpy(p, &s, sizeof s);
    }
}

static inline int64_t st_clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* The samples of one block of a segment (channels: the instance's, 1 or 2). */
static inline void st_fill(const st_segment *seg, int bytes, uint32_t channels, int samples, unsigned char *in,
                           uint64_t *rng, int64_t *step_phase) {
    const int64_t lo = bytes == 2 ? INT16_MIN : INT32_MIN;
    const int64_t hi = bytes == 2 ? INT16_MAX : INT32_MAX;
    const int64_t silent = bytes == 2 ? 0 : 65535;
    const int per_frame = channels == 2 ? 2 : 1;
    int k;
    for (k = 0; k < samples; ++k) {
        int64_t v = 0;
        if (seg->kind == ST_NOISE) {
            const int64_t r = st_uniform(rng, lo, hi);
            v = st_clamp(r * seg->b / 32768 + (hi + 1) / 32768 * seg->a, lo, hi);
        } else if (seg->kind == ST_STEPS) {
            const int64_t levels[4] = {hi, lo, hi / 2, lo};
            const int64_t frame = *step_phase + k / per_frame;
            v = levels[(frame / seg->a + 2 * (k % per_frame)) % 4];
        } else if (bytes == 4) {
            v = k == 0 ? -silent - 1 : k == 1 ? silent : st_uniform(rng, -silent - 1, silent);
        }
        st_store_sample(in + (size_t)k * (size_t)bytes, bytes, v);
    }
    if (seg->kind == ST_STEPS) *step_phase += samples / per_frame;
    if (seg->kind == ST_EDGE && samples > 0) {
        const int64_t outside = st_random(rng) & 1 ? silent + 1 : -silent - 2;
        const int k_signal = (int)st_uniform(rng, 0, samples - 1);
        st_store_sample(in + (size_t)k_signal * (size_t)bytes, bytes, bytes == 2 ? (outside > 0 ? 1 : -1) : outside);
    }
}

/* Checksum of one block: whole samples of the region as values, the rest as
   bytes, then the result and both counts. */
static inline uint64_t st_block_checksum(const unsigned char *region, uint32_t region_bytes, int bytes,
                                         uint32_t result, uint32_t in_bytes, uint32_t out_bytes) {
    uint64_t h = ST_FNV_OFFSET;
    uint32_t i = 0;
    for (; i + (uint32_t)bytes <= region_bytes; i += (uint32_t)bytes) {
        uint32_t u;
        if (bytes == 2) {
            int16_t s;
            memcpy(&s, region + i, sizeof s);
            u = (uint32_t)(uint16_t)s;
        } else {
            int32_t s;
            memcpy(&s, region + i, sizeof s);
            u = (uint32_t)s;
        }
        h = st_fnv_value(h, u, bytes);
    }
    for (; i < region_bytes; ++i) h = st_fnv_byte(h, region[i]);
    h = st_fnv_value(h, result, 4);
    h = st_fnv_value(h, in_bytes, 4);
    return st_fnv_value(h, out_bytes, 4);
}

/* Runs a case and stores one checksum per processing call; returns the number
   of calls (at most max_blocks are stored), or -1 for a block larger than the
   buffers. */
static inline int st_run_case(const st_api *api, const st_case *c, st_buffers *buf, uint64_t *checksums,
                              int max_blocks) {
    const st_stream *stream = c->stream;
    const int bytes = st_sample_bytes(c->entry);
    const int offset = stream->misaligned ? 1 : 0;
    const uint32_t rate = stream->rate[c->entry];
    unsigned char *work = (unsigned char *)buf->work + 3 * offset;
    unsigned char *in = (unsigned char *)buf->in + offset;
    unsigned char *out = (unsigned char *)buf->out + 5 * offset;
    uint64_t rng = c->seed;
    int64_t step_phase = 0;
    uint32_t channels = c->channels;
    int blocks = 0;
    int s, b;
    void *handle;

    memset(buf->work, ST_PREFILL, sizeof buf->work);
    handle = api->open(work, channels, rate, 0x5E1F);
    for (s = 0; s < stream->count; ++s) {
        const st_segment *seg = &stream->segments[s];
        if (seg->kind == ST_RECONFIG) {
            channels = seg->a == ST_SAME ? c->channels : seg->a == ST_SWAP ? 3 - c->channels : (uint32_t)seg->a;
            api->reconfig(handle, channels, seg->b != 0 ? (uint32_t)seg->b : rate, 0);
            continue;
        }
        for (b = 0; b < seg->blocks; ++b) {
            const int per_frame = channels == 2 ? 2 : 1;
            const int frames = seg->vary ? (int)st_uniform(&rng, 0, seg->frames) : seg->frames;
            const int samples = frames * per_frame + seg->extra_samples;
            const int partial = seg->extra_bytes < bytes ? seg->extra_bytes : bytes - 1;
            const uint32_t in_count = (uint32_t)(samples * bytes + partial);
            const int64_t room_wanted = (int64_t)in_count + seg->out_delta;
            const uint32_t room = room_wanted < 0 ? 0 : (uint32_t)room_wanted;
            const uint32_t span = in_count > room ? in_count : room;
            unsigned char *dst = seg->in_place ? in : out;
            uint32_t in_left = in_count, out_room = room, result;
            uint32_t i;

            if (span > ST_MAX_BLOCK_BYTES) return -1; /* a case larger than the buffers */

            memset(in, ST_PREFILL, span);
            memset(out, ST_PREFILL, span);
            st_fill(seg, bytes, channels, samples, in, &rng, &step_phase);
            for (i = 0; i < (uint32_t)partial; ++i) {
                in[(size_t)samples * (size_t)bytes + i] = (unsigned char)st_random(&rng);
            }
            result = st_call(api, c->entry, handle, in, &in_left, dst, &out_room);
            if (blocks < max_blocks) {
                checksums[blocks] = st_block_checksum(dst, seg->in_place ? span : room, bytes, result, in_left,
                                                      out_room);
            }
            ++blocks;
        }
    }
    api->close(handle);
    return blocks;
}

/* The expected checksums of a case, as vectors.h stores them: 'count' blocks
   from st_expected_checksums[first]. */
typedef struct {
    const char *name;
    int first;
    int count;
} st_expected;

#endif /* DCR_SELFTEST_CASES_H */
