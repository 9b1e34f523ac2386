/* SPDX-License-Identifier: MIT */
/* A host program built against an installed libdcr: opens an instance in a
   heap buffer, filters one 16-bit block and checks the first outputs of a
   constant input (each output falls by 2 from 16383). */
#include <dcr.h>
#include <dcr_multi.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    uint32_t size = 0;
    DCR_GetBufferSize(&size);
    void *buffer = malloc(size);
    void *dcr = DCR_Open(buffer, 1, 48000, 0);
    int16_t in[4] = {16384, 16384, 16384, 16384}, out[4] = {0, 0, 0, 0};
    uint32_t in_bytes = sizeof in, out_bytes = sizeof out;
    uint32_t done = DCR_Process(dcr, in, &in_bytes, out, &out_bytes);
    DCR_Close(dcr);
    free(buffer);
    int ok = size == DCR_BUFFER_SIZE && done == sizeof in && in_bytes == 0 && out_bytes == sizeof out &&
             out[0] == 16383 && out[1] == 16381 && out[2] == 16379 && out[3] == 16377 &&
             DC_Removal_Hold_Sample_Count_Table[2] == 480;
    /* Three channels in one multichannel instance: each channel as the mono
       instance above. */
    uint32_t multi_size = 0;
    DCR_Multi_GetBufferSize(3, &multi_size);
    void *multi_buffer = malloc(multi_size);
    void *multi = DCR_Multi_Open(multi_buffer, 3, 48000, 0);
    int16_t min[12], mout[12];
    for (int i = 0; i < 12; ++i) min[i] = 16384;
    in_bytes = sizeof min;
    out_bytes = sizeof mout;
    const uint32_t multi_done = DCR_Multi_Process(multi, min, &in_bytes, mout, &out_bytes);
    DCR_Multi_Close(multi);
    free(multi_buffer);
    ok = ok && multi_done == sizeof min && mout[0] == 16383 && mout[2] == 16383 && mout[9] == 16377 &&
         mout[11] == 16377;
    printf("libdcr %s consumer: %s (%d %d %d %d)\n", DCR_VERSION_STRING, ok ? "ok" : "WRONG", out[0], out[1],
           out[2], out[3]);
    return ok ? 0 : 1;
}
