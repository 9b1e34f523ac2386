// A plain scalar model of the whole library, written for clarity rather than
// speed: one sample at a time, every state field read from and written to the
// record, no unrolling. It works on the same record layout as the library, so
// tests can compare records byte for byte as well as outputs and counts.
#ifndef DCR_REFERENCE_H
#define DCR_REFERENCE_H

#include <cstdint>

#include "dcr_state.h"

namespace dcr_ref {

void GetBufferSize(uint32_t* size);
void* Open(void* buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
void ReConfig(void* handle, uint32_t channels, uint32_t sample_rate, uint32_t user_param);
uint32_t Process(void* handle, const int16_t* in, uint32_t* in_bytes, int16_t* out,
                 uint32_t* out_bytes);
uint32_t Process_24(void* handle, const int32_t* in, uint32_t* in_bytes, int32_t* out,
                    uint32_t* out_bytes);
uint32_t Process_24_High_Precision(void* handle, const int32_t* in, uint32_t* in_bytes,
                                   int32_t* out, uint32_t* out_bytes);
uint32_t fade_out_16(DCR_State* st, void* block, int32_t samples);
uint32_t fade_out_32(DCR_State* st, void* block, int32_t samples);

}  // namespace dcr_ref

#endif  // DCR_REFERENCE_H
