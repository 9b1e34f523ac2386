/* A libdcr with one wrong bit, to show that dcr-selftest reports what it
   should: DCR_Process_24 calls reach the library through this wrapper, which
   flips the lowest bit of one output sample of every block of 64 bytes or
   more (faulty_runner.c points the runner's DCR_Process_24 here). */
#include <string.h>

#include "dcr.h"

uint32_t dcr_faulty_process_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                               uint32_t *out_bytes);

uint32_t dcr_faulty_process_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                               uint32_t *out_bytes) {
    const uint32_t done = DCR_Process_24(handle, in, in_bytes, out, out_bytes);
    if (done >= 64) {
        unsigned char *sample = (unsigned char *)out + 7 * sizeof(int32_t);
        sample[0] ^= 1; /* the low byte on a little-endian host, a middle bit elsewhere */
    }
    return done;
}
