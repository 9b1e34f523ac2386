/* SPDX-License-Identifier: MIT */
/* The examples' test input: SECONDS of raw 16-bit PCM (host byte order) on
   standard output on an offset of +0.1 of full scale (3277) in channel 0,
   -0.05 (-1638) in channel 1 and +0.02 (655) in further channels, with a
   1 kHz triangle wave at a quarter of full scale on it for the first half
   and the offset alone after.
     make_input CHANNELS RATE SECONDS */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    const long channels = strtol(argv[1], NULL, 10), rate = strtol(argv[2], NULL, 10),
               seconds = strtol(argv[3], NULL, 10);
    if (channels < 1 || rate < 1000 || seconds < 1) return 2;
    const long period = rate / 1000, frames = rate * seconds;
    for (long f = 0; f < frames; ++f) {
        const long phase = f % period; /* 0 .. period-1: up, then down */
        const long triangle = f >= frames / 2 ? 0
                              : (phase < period / 2 ? 4 * phase - period : 3 * period - 4 * phase) * 8192 / period;
        for (long ch = 0; ch < channels; ++ch) {
            const long offset = ch == 0 ? 3277 : ch == 1 ? -1638 : 655;
            const int16_t s = (int16_t)(triangle + offset);
            if (fwrite(&s, sizeof s, 1, stdout) != 1) return 1;
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
