// SPDX-License-Identifier: MIT
// The instance record's lifecycle: buffer size, open, reconfigure, close, the
// reset to idle, and the rate table with the three exported fade-out tables.

#include "dcr_libc.h"
#include "dcr.h"
#include "dcr_state.h"

// Index order of the three tables: 192000, 96000, 48000, 44100, 32000, 24000,
// 22050, 16000, 12000, 11025 Hz and then every other rate (10 ms at 8000 Hz).
// Hold is 10 ms in whole frames; ramp is a power of two near 10 ms; the gain
// step is -32768 / ramp, so a full ramp takes the gain from 32767 to -1.
extern "C" {
const int32_t DC_Removal_Hold_Sample_Count_Table[dcr::kRateCount] = {
    1920, 960, 480, 441, 320, 240, 221, 160, 120, 110, 80};
const int32_t DC_Removal_Ramp_Sample_Count_Table[dcr::kRateCount] = {
    2048, 1024, 512, 512, 512, 256, 256, 256, 128, 128, 128};
const int32_t DC_Removal_Gain_Step_Table[dcr::kRateCount] = {
    -16, -32, -64, -64, -64, -128, -128, -128, -256, -256, -256};
}

namespace {

constexpr uint32_t kTableRates[dcr::kOtherRateIndex] = {192000, 96000, 48000, 44100, 32000,
                                                        24000,  22050, 16000, 12000, 11025};

void configure(void* buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param) {
    DCR_State st;
    std::memset(&st, 0, sizeof st);  // every byte of the record is written, padding included
    st.channels = channels;
    st.user_param = user_param;
    st.sample_rate = sample_rate;
    dcr_reset_state(&st);
    dcr_select_rate(&st);
    dcr::store_state(buffer, st);
}

}  // namespace

void dcr_reset_state(DCR_State* st) {
    for (int ch = 0; ch < 2; ++ch) {
        st->x1[ch] = 0;
        st->x2[ch] = 0;
        st->acc32[ch] = 0;
        st->acc64[ch] = 0;
        st->acc64_prev[ch] = 0;
    }
    st->silence_frames = 0;
    st->ramp_gain = dcr::kRampGainStart;
    st->idle = 1;
}

// Both coefficient families are written for every rate: their values do not
// depend on the rate, and so every entry point computes a defined result on
// every instance, whichever family its rate is meant for.
void dcr_select_rate(DCR_State* st) {
    uint32_t index = dcr::kOtherRateIndex;
    for (uint32_t i = 0; i < dcr::kOtherRateIndex; ++i) {
        if (st->sample_rate == kTableRates[i]) {
            index = i;
            break;
        }
    }
    st->rate_index = index;
    st->coef_a = dcr::kCoefA;
    st->coef_b = dcr::kCoefB;
    st->coef_c = dcr::kCoefC;
    st->coef_a1 = dcr::kCoefA1;
    st->coef_a2 = dcr::kCoefA2;
    st->coef_g = dcr::kCoefG;
}

extern "C" {

DCR_EXPORT void DCR_GetBufferSize(uint32_t* size) {
    if (size == nullptr) return;
    const uint32_t bytes = DCR_BUFFER_SIZE;
    std::memcpy(size, &bytes, sizeof bytes);  // the host's pointer may be unaligned
}

DCR_EXPORT void* DCR_Open(void* buffer, uint32_t channels, uint32_t sample_rate,
                          uint32_t user_param) {
    if (buffer == nullptr) return nullptr;
    configure(buffer, channels, sample_rate, user_param);
    return buffer;
}

DCR_EXPORT void DCR_ReConfig(void* handle, uint32_t channels, uint32_t sample_rate,
                             uint32_t user_param) {
    if (handle == nullptr) return;
    configure(handle, channels, sample_rate, user_param);
}

DCR_EXPORT void DCR_Close(void* /*handle*/) {}

}  // extern "C"
