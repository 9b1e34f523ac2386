// SPDX-License-Identifier: MIT
// The filter loops of x86-64: the shared loops of recurrence.h, the step
// chain for both first-order filters and the 64-bit steps for the
// high-precision one. dispatch.cpp says which runs where, with the figures.
#include "dcr_libc.h"
#include "dcr_state.h"
#include "filters.h"
#include "recurrence.h"

#if defined(__x86_64__)

namespace dcr {

void filter_16_x86_chain_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    first_order_chain<int16_t, 1>(st, in, out, frames);
}
void filter_16_x86_chain_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    first_order_chain<int16_t, 2>(st, in, out, frames);
}
void filter_24_x86_chain_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    first_order_chain<int32_t, 1>(st, in, out, frames);
}
void filter_24_x86_chain_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    first_order_chain<int32_t, 2>(st, in, out, frames);
}
void filter_hp_x86_steps_mono(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<1>(st, in, out, frames);
}
void filter_hp_x86_steps_stereo(DCR_State& st, const unsigned char* in, unsigned char* out, uint32_t frames) {
    hp_steps<2>(st, in, out, frames);
}

}  // namespace dcr

#endif  // __x86_64__
