/* SPDX-License-Identifier: MIT */
// A plain scalar model of the whole library, written for clarity rather than
// speed: one sample at a time, every state field read from and written to the
// record, no unrolling. It works on the same record layout as the library, so
// tests can compare records byte for byte as well as outputs and counts.
//
// The model shares nothing with the library but the DCR_State layout: its
// tables, rate selection, filters and fade-out are its own. Handles, sample
// buffers and count pointers may have any alignment. Records must come from
// Open or ReConfig (rate_index is used as a table index unchecked).
#ifndef DCR_REFERENCE_H
#define DCR_REFERENCE_H

#include <cstdint>

#include "dcr_state.h"

namespace dcr_ref {

// Fade-out timings per rate index, in frames, and the gain step per ramped
// frame.
extern const int32_t kHoldFrames[11];
extern const int32_t kRampFrames[11];
extern const int32_t kGainStep[11];

void GetBufferSize(uint32_t* size);
void* Open(void* buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
void ReConfig(void* handle, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
void Close(void* handle);
uint32_t Process(void* handle, const int16_t* in, uint32_t* in_bytes, int16_t* out, uint32_t* out_bytes);
uint32_t Process_24(void* handle, const int32_t* in, uint32_t* in_bytes, int32_t* out, uint32_t* out_bytes);
uint32_t Process_24_High_Precision(void* handle, const int32_t* in, uint32_t* in_bytes, int32_t* out,
                                   uint32_t* out_bytes);

// The internal operations, on an aligned record.
void reset_state(DCR_State* st);
void select_rate(DCR_State* st);
uint32_t fade_out_16(DCR_State* st, void* block, int32_t samples);
uint32_t fade_out_32(DCR_State* st, void* block, int32_t samples);

// floor(s * a / 2^32), exact for every s and a, using 32 x 32 -> 64-bit
// multiplications only (no 128-bit type).
int64_t floor_mul_shift32(int64_t s, int32_t a);

}  // namespace dcr_ref

#endif  // DCR_REFERENCE_H
