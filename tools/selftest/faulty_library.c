/* SPDX-License-Identifier: MIT */
/* libdcrs with one small fault each, to show that dcr-selftest reports what
   it should. DCR_Process_24 calls (and, for the second fault, DCR_Open calls)
   reach the library through these wrappers; faulty_runner.c points the
   runner's calls here.
     dcr_faulty_process_24       flips the lowest bit of one output sample of
                                 every block of 64 bytes or more;
     dcr_faulty_last_block_24    flips the lowest bit of the last output
                                 sample of only the last block of each case;
     dcr_faulty_rejected_24      stores a changed byte in the record on a
                                 rejected call (the output and counts stay
                                 right). */
#include <string.h>

#include "dcr.h"

uint32_t dcr_faulty_process_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                               uint32_t *out_bytes);
uint32_t dcr_faulty_last_block_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                                  uint32_t *out_bytes);
uint32_t dcr_faulty_rejected_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                                uint32_t *out_bytes);
void *dcr_faulty_open(void *buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
/* The number of calls case `index` makes (from the runner's vectors). */
int dcr_faulty_case_blocks(int index);

uint32_t dcr_faulty_process_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                               uint32_t *out_bytes) {
    const uint32_t done = DCR_Process_24(handle, in, in_bytes, out, out_bytes);
    if (done >= 64) {
        unsigned char *sample = (unsigned char *)out + 7 * sizeof(int32_t);
        sample[0] ^= 1; /* the low byte on a little-endian host, a middle bit elsewhere */
    }
    return done;
}

/* The runner's cases open their instance with this user parameter; each
   such open starts the next case. */
#define CASE_USER_PARAM 0x5E1Fu

static int case_index = -1;
static int calls_in_case;

void *dcr_faulty_open(void *buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param) {
    if (user_param == CASE_USER_PARAM) {
        ++case_index;
        calls_in_case = 0;
    }
    return DCR_Open(buffer, channels, sample_rate, user_param);
}

uint32_t dcr_faulty_last_block_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                                  uint32_t *out_bytes) {
    const uint32_t done = DCR_Process_24(handle, in, in_bytes, out, out_bytes);
    const int call = calls_in_case++;
    if (case_index >= 0 && call == dcr_faulty_case_blocks(case_index) - 1 && done >= sizeof(int32_t)) {
        unsigned char *sample = (unsigned char *)out + (done / sizeof(int32_t) - 1) * sizeof(int32_t);
        sample[0] ^= 1;
    }
    return done;
}

uint32_t dcr_faulty_rejected_24(void *handle, const int32_t *in, uint32_t *in_bytes, int32_t *out,
                                uint32_t *out_bytes) {
    const uint32_t done = DCR_Process_24(handle, in, in_bytes, out, out_bytes);
    if (done == 0 && handle != NULL) ((unsigned char *)handle)[4] ^= 0x40; /* the stored user parameter */
    return done;
}
