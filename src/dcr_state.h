/* SPDX-License-Identifier: MIT */
// The instance record and the operations that the lifecycle, the fade-out
// and the processing entry points share. Private to the library (tests may
// include it).
#ifndef DCR_STATE_H
#define DCR_STATE_H


#include "dcr_libc.h"
#include "dcr.h"

// The record that lives at the start of the host's working buffer. The host's
// buffer may have any alignment, so the library never accesses it as a
// DCR_State: every call copies the record into an aligned local (load_state)
// and back (store_state).
struct DCR_State {
    uint32_t channels;     // 1 = mono, 2 = interleaved stereo; anything else is rejected
    uint32_t user_param;   // stored, never read
    uint32_t sample_rate;  // Hz
    uint32_t rate_index;   // 0..10, row of the fade-out tables
    int32_t x1[2];         // previous input sample per channel
    int32_t x2[2];         // the input sample before x1 (high-precision filter)
    int32_t acc32[2];      // 16-bit filter: last unrounded 32-bit sum
    int64_t acc64[2];      // 32-bit filter: last unrounded sum; high-precision: 4 * acc[n-1]
    int64_t acc64_prev[2]; // high-precision: 4 * acc[n-2]
    int32_t coef_a;        // Q15 family: current input, 32766
    int32_t coef_b;        // Q15 family: previous input, -32766
    int32_t coef_c;        // Q15 family: previous output, 32764
    int32_t coef_a1;       // Q30 family: first feedback, 0x7FFF781F
    int32_t coef_a2;       // Q30 family: second feedback, 0xC00087E0
    int32_t coef_g;        // Q30 family: feed-forward gain, 0x7FFF781F
    uint32_t idle;         // 1 after a reset, 0 once a block carries signal
    int32_t silence_frames; // silent frames processed since the last reset
    int32_t ramp_gain;     // fade-out gain for the next ramped frame; 32767 after a reset
};

static_assert(sizeof(DCR_State) <= DCR_BUFFER_SIZE, "the record must fit the working buffer");
static_assert(offsetof(DCR_State, x1) < offsetof(DCR_State, x2) &&
                  offsetof(DCR_State, acc64) < offsetof(DCR_State, acc64_prev) &&
                  offsetof(DCR_State, coef_g) < offsetof(DCR_State, idle) &&
                  offsetof(DCR_State, silence_frames) < offsetof(DCR_State, ramp_gain),
              "field order is part of the record's layout");

namespace dcr {

constexpr int kRateCount = 11;
constexpr uint32_t kOtherRateIndex = 10;

// Q15 coefficient family (first-order filters): value / 32768.
constexpr int32_t kCoefA = 32766;
constexpr int32_t kCoefB = -32766;
constexpr int32_t kCoefC = 32764;
// Q30 coefficient family (high-precision filter).
constexpr int32_t kCoefA1 = 0x7FFF781F;
constexpr int32_t kCoefA2 = static_cast<int32_t>(0xC00087E0u);
constexpr int32_t kCoefG = 0x7FFF781F;

constexpr int32_t kRampGainStart = 32767;

inline DCR_State load_state(const void* handle) {
    DCR_State st;
    std::memcpy(&st, handle, sizeof st);
    return st;
}

// One field of the record in the working buffer, at any address.
template <class T>
inline T load_field(const void* handle, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(handle) + offset, sizeof v);
    return v;
}

inline void store_state(void* handle, const DCR_State& st) {
    std::memcpy(handle, &st, sizeof st);
}

template <class T>
inline void store_field(void* handle, size_t offset, T v) {
    std::memcpy(static_cast<unsigned char*>(handle) + offset, &v, sizeof v);
}

// A multichannel instance (dcr_multi.h): a header, then one mono record per
// channel, each as a mono instance of that channel keeps it.
struct MultiHeader {
    uint32_t channels;   // the layout of a frame: channel k is sample k
    uint32_t capacity;   // the channels the buffer was opened for
    uint32_t reserved[2];
};
constexpr size_t kMultiHeaderBytes = sizeof(MultiHeader);
constexpr size_t kRecordBytes = sizeof(DCR_State);
static_assert(kRecordBytes % 8 == 0, "each record starts where its predecessor's alignment ends");

// A channel's fade-out in one block, as the lane loops apply it to their
// outputs: frames [held, ramp_end) multiplied by the gains gain, gain +
// step, ... (their low 16 bits, as the fade-out takes them), frames
// [ramp_end, frames) cleared. held = frames: the channel does not fade.
struct LaneFade {
    uint32_t held, ramp_end;
    int32_t gain, step;
};

inline unsigned char* channel_record(void* handle, uint32_t k) {
    return static_cast<unsigned char*>(handle) + kMultiHeaderBytes + size_t{k} * kRecordBytes;
}

// Frames in a block of S samples: a stereo frame is two samples, any other
// layout one.
inline int32_t frames_in(uint32_t channels, int32_t samples) {
    return channels == 2 ? samples / 2 : samples;
}
inline int32_t frames_in(const DCR_State& st, int32_t samples) { return frames_in(st.channels, samples); }

}  // namespace dcr

// Clears the histories and the fade-out progress and makes the instance idle.
void dcr_reset_state(DCR_State* st);
// Sets rate_index from sample_rate and writes both coefficient families.
void dcr_select_rate(DCR_State* st);

// The fade-out of a filtered silent block for one mono channel of an
// interleaved block, in place (a whole block's fade-outs are the forms the
// target tables name, filters.h): `frames` samples, the first at `first`,
// each `stride` samples after the one before. Returns 1 when the block
// reaches the end of the ramp, else 0. Reads silence_frames, writes only
// ramp_gain.
uint32_t dcr_fade_out_lane_16(DCR_State* st, void* first, int32_t frames, uint32_t stride);
uint32_t dcr_fade_out_lane_32(DCR_State* st, void* first, int32_t frames, uint32_t stride);
// The same fade-out of `frames` frames as a plan for the lane loops; sets
// ramp_gain as the fade-out does and returns its completion flag.
uint32_t dcr_fade_out_plan(DCR_State* st, int32_t frames, dcr::LaneFade* plan);


#endif  // DCR_STATE_H
