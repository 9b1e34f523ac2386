/* SPDX-License-Identifier: MIT */
/*
 * remove_dc: removes the DC offset from raw 16-bit PCM with libdcr's C
 * interface, from standard input to standard output.
 *
 *   remove_dc CHANNELS RATE [--exact] <in.raw >out.raw
 *
 * The samples are signed 16-bit integers in the host's byte order, CHANNELS
 * (1 or 2) interleaved, e.g. from and to ffmpeg:
 *
 *   ffmpeg -i in.wav -f s16le -ac 2 -ar 48000 - | remove_dc 2 48000 |
 *       ffmpeg -f s16le -ac 2 -ar 48000 -i - out.wav
 *
 * Each sample is widened to 32 bits (s << 16), filtered by DCR_Process_24
 * (DCR_Process_24_High_Precision above 48000 Hz) and rounded back to 16 bits:
 * DCR_Process, the 16-bit filter, keeps any constant output from -4095 to
 * 4096, so it leaves an offset of up to 1/8 of full scale. --exact takes
 * DCR_Process instead, for its exact bits.
 *
 * At the end it prints on standard error, per channel, the DC offset (the
 * mean, as a fraction of full scale) of the whole input and of the output's
 * last second (once the filter has settled).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dcr.h"

/* The nearest 16-bit value to a filtered 32-bit sample: add half of the
 * lowest kept bit, shift (arithmetic, rounding down), clamp at the top. */
static int16_t narrow16(int32_t value) {
    int64_t rounded = ((int64_t)value + 32768) >> 16; /* -32768 .. 32768 */
    return (int16_t)(rounded > 32767 ? 32767 : rounded);
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--exact") != 0)) {
        fprintf(stderr, "usage: remove_dc CHANNELS RATE [--exact] <in.raw >out.raw\n");
        return 2;
    }
    const uint32_t channels = (uint32_t)strtoul(argv[1], NULL, 10);
    const uint32_t rate = (uint32_t)strtoul(argv[2], NULL, 10);
    const int exact = argc == 4;
    if ((channels != 1 && channels != 2) || rate == 0) {
        fprintf(stderr, "remove_dc: CHANNELS must be 1 or 2 and RATE above 0\n");
        return 2;
    }

    /* 1. The working buffer: the library says how large, the host allocates
     *    it (any alignment) and opens an instance in it. */
    uint32_t size = 0;
    DCR_GetBufferSize(&size);
    void *buffer = malloc(size);
    void *dcr = DCR_Open(buffer, channels, rate, 0); /* null only if buffer is */

    /* 2. Blocks of 10 ms. */
    const size_t frames = rate / 100 ? rate / 100 : 1;
    const size_t samples = frames * channels;
    int16_t *pcm = malloc(samples * sizeof *pcm);
    int32_t *wide = malloc(samples * sizeof *wide);
    if (!dcr || !pcm || !wide) {
        fprintf(stderr, "remove_dc: out of memory\n");
        return 1;
    }

    /* The output's last second: the sums of its last 100 blocks. */
    enum { LAST = 100 };
    double sum_in[2] = {0, 0}, last_sum[LAST][2] = {{0, 0}};
    size_t last_frames[LAST] = {0};
    uint64_t frames_in = 0, blocks = 0;
    size_t got;
    /* fread of whole frames: a trailing part of a frame is dropped. */
    while ((got = fread(pcm, channels * sizeof *pcm, frames, stdin)) > 0) {
        const size_t n = got * channels;
        for (size_t i = 0; i < n; ++i) sum_in[i % channels] += pcm[i];

        /* 3. One call per block. The counts are bytes; the call sets
         *    in_bytes to what is left (0) and out_bytes to what it wrote.
         *    In place (in == out) is allowed. */
        if (exact) {
            uint32_t in_bytes = (uint32_t)(n * sizeof *pcm), out_bytes = in_bytes;
            DCR_Process(dcr, pcm, &in_bytes, pcm, &out_bytes);
        } else {
            for (size_t i = 0; i < n; ++i) wide[i] = (int32_t)((uint32_t)pcm[i] << 16);
            uint32_t in_bytes = (uint32_t)(n * sizeof *wide), out_bytes = in_bytes;
            if (rate > 48000)
                DCR_Process_24_High_Precision(dcr, wide, &in_bytes, wide, &out_bytes);
            else
                DCR_Process_24(dcr, wide, &in_bytes, wide, &out_bytes);
            for (size_t i = 0; i < n; ++i) pcm[i] = narrow16(wide[i]);
        }

        double *last = last_sum[blocks % LAST];
        last[0] = last[1] = 0;
        for (size_t i = 0; i < n; ++i) last[i % channels] += pcm[i];
        last_frames[blocks % LAST] = got;
        ++blocks;
        frames_in += got;
        if (fwrite(pcm, channels * sizeof *pcm, got, stdout) != got) {
            fprintf(stderr, "remove_dc: cannot write the output\n");
            return 1;
        }
    }
    const int read_failed = ferror(stdin);

    /* 4. The end of the stream: close the instance, free the buffer. */
    DCR_Close(dcr);
    free(buffer);
    free(pcm);
    free(wide);

    if (read_failed || fflush(stdout) != 0) {
        fprintf(stderr, "remove_dc: %s failed\n", read_failed ? "reading the input" : "writing the output");
        return 1;
    }
    if (frames_in == 0) {
        fprintf(stderr, "remove_dc: no input\n");
        return 0;
    }
    size_t frames_out = 0;
    for (int b = 0; b < LAST; ++b) frames_out += last_frames[b];
    for (uint32_t ch = 0; ch < channels; ++ch) {
        double sum_out = 0;
        for (int b = 0; b < LAST; ++b) sum_out += last_sum[b][ch];
        fprintf(stderr, "channel %u: DC %+.4f before, %+.4f after (%s)\n", (unsigned)ch,
                sum_in[ch] / (double)frames_in / 32768.0, sum_out / (double)frames_out / 32768.0,
                exact ? "DCR_Process" : "32-bit filter");
    }
    return 0;
}
