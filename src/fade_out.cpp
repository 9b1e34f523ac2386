// SPDX-License-Identifier: MIT
// The fade-out of a silent block on an active instance: a hold of H frames
// left as filtered, a ramp of R frames whose gain falls by |D| per frame, and
// then frames cleared to zero. H, R and D come from the tables at rate_index.

#include "dcr_libc.h"
#include "dcr.h"
#include "dcr_state.h"
#include "filters.h"
#include "fixed_point.h"
#include "simd.h"

namespace {

// The ramp multiplies frame k of the ramped run by the low 16 bits of
// gain + k * step. The vector forms give each lane its own frame's gain and
// advance all lanes by the step times the frames per vector; the scalar loop
// that follows them takes the remainder, frame by frame. A ramp returns the
// gain after its frames.

// Scalar ramp of `frames` frames from `gain`.
template <class Sample, Sample (*GainProduct)(Sample, int16_t), int Channels>
int32_t ramp_scalar(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    for (int64_t k = 0; k < frames; ++k) {
        const int16_t g = dcr::gain_q15(gain);
        for (int c = 0; c < Channels; ++c) {
            dcr::store_sample<Sample>(p, GainProduct(dcr::load_sample<Sample>(p), g));
            p += sizeof(Sample);
        }
        gain = dcr::add32_wrap(gain, step);
    }
    return gain;
}

// Gain of frame k of the run, from the gain of frame 0: 32-bit wrap-around.
inline int32_t gain_at(int32_t gain, int32_t step, uint32_t k) {
    return static_cast<int32_t>(static_cast<uint32_t>(gain) + k * static_cast<uint32_t>(step));
}

// 16-bit samples: floor(x * g / 2^15), kept as its low 16 bits.
template <int Channels>
int32_t ramp_16_scalar(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    return ramp_scalar<int16_t, dcr::fade_mul16, Channels>(p, frames, gain, step);
}

// 32-bit samples: 2 * floor(x * g / 2^16), kept as its low 32 bits.
template <int Channels>
int32_t ramp_32_scalar(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    return ramp_scalar<int32_t, dcr::fade_mul32, Channels>(p, frames, gain, step);
}

// The vector forms: vectors of 16 bytes, 8 / Channels frames of 16-bit
// samples or 4 / Channels of 32-bit ones. Lane i belongs to frame
// i / Channels; 16-bit lanes wrap like the low 16 bits of the 32-bit gain.
template <int Channels>
void gains_16(int16_t (&lanes)[8], int32_t gain, int32_t step) {
    for (int i = 0; i < 8; ++i) lanes[i] = dcr::gain_q15(gain_at(gain, step, static_cast<uint32_t>(i / Channels)));
}

template <int Channels>
void gains_32(int32_t (&lanes)[4], int32_t gain, int32_t step) {
    for (int i = 0; i < 4; ++i) lanes[i] = gain_at(gain, step, static_cast<uint32_t>(i / Channels));
}

#if defined(DCR_SIMD_SSE2)
template <int Channels>
int32_t ramp_16_sse2(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    constexpr int kFrames = 8 / Channels;
    int64_t k = 0;
    if (frames >= kFrames) {
        alignas(16) int16_t lanes[8];
        gains_16<Channels>(lanes, gain, step);
        __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        const __m128i dg = _mm_set1_epi16(dcr::gain_q15(gain_at(0, step, kFrames)));
        for (; k + kFrames <= frames; k += kFrames) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // x * g = hi * 2^16 + lo; shifted by 15 that is hi * 2 + (lo >> 15).
            const __m128i lo = _mm_mullo_epi16(x, g);
            const __m128i hi = _mm_mulhi_epi16(x, g);
            const __m128i y = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), y);
            g = _mm_add_epi16(g, dg);
            p += 16;
        }
    }
    return ramp_16_scalar<Channels>(p, frames - k, gain_at(gain, step, static_cast<uint32_t>(k)), step);
}

template <int Channels>
int32_t ramp_32_sse2(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    constexpr int kFrames = 4 / Channels;
    int64_t k = 0;
    if (frames >= kFrames) {
        alignas(16) int32_t lanes[4];
        gains_32<Channels>(lanes, gain, step);
        const int32_t advance = gain_at(0, step, kFrames);
        // With x = xh * 2^16 + xl (xh signed, xl unsigned 16-bit):
        //   floor(x * g / 2^16) = xh * g + floor(xl * g / 2^16)
        // xh * g is pmaddwd against g in the upper half of each lane; the
        // second term is the unsigned high product, less xl when g < 0.
        __m128i g_hi = _mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes)), 16);
        const __m128i dg = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(advance) << 16));
        // When every gain of the run lies in 0..32767 (the usual ramp), the
        // gains need no sign correction and the low halves advance by plain
        // additions: the run's gains lie between its first and its last.
        const int64_t last = int64_t{gain} + (frames - 1) * int64_t{step};
        if (gain >= 0 && gain <= 32767 && last >= 0 && last <= 32767) {
            __m128i g_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
            const __m128i dg_lo = _mm_set1_epi32(advance);
            for (; k + kFrames <= frames; k += kFrames) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i half = _mm_add_epi32(_mm_madd_epi16(x, g_hi), _mm_mulhi_epu16(x, g_lo));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi32(half, half));
                g_hi = _mm_add_epi32(g_hi, dg);
                g_lo = _mm_add_epi32(g_lo, dg_lo);
                p += 16;
            }
        }
        for (; k + kFrames <= frames; k += kFrames) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i g_lo = _mm_srli_epi32(g_hi, 16);
            const __m128i neg_lo = _mm_srli_epi32(_mm_srai_epi32(g_hi, 31), 16);
            const __m128i high_part = _mm_madd_epi16(x, g_hi);
            const __m128i low_part = _mm_sub_epi32(_mm_mulhi_epu16(x, g_lo), _mm_and_si128(x, neg_lo));
            const __m128i half = _mm_add_epi32(high_part, low_part);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi32(half, half));
            g_hi = _mm_add_epi32(g_hi, dg);
            p += 16;
        }
    }
    return ramp_32_scalar<Channels>(p, frames - k, gain_at(gain, step, static_cast<uint32_t>(k)), step);
}
#endif  // DCR_SIMD_SSE2

#if defined(DCR_SIMD_NEON)
template <int Channels>
int32_t ramp_16_neon(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    constexpr int kFrames = 8 / Channels;
    int64_t k = 0;
    if (frames >= kFrames) {
        alignas(16) int16_t lanes[8];
        gains_16<Channels>(lanes, gain, step);
        int16x8_t g = vld1q_s16(lanes);
        const int16x8_t dg = vdupq_n_s16(dcr::gain_q15(gain_at(0, step, kFrames)));
        for (; k + kFrames <= frames; k += kFrames) {
            const int16x8_t x = vld1q_s16(reinterpret_cast<const int16_t*>(p));
            // The exact 32-bit products, shifted by 15 and narrowed to their low 16 bits.
            const int16x4_t y_lo = vshrn_n_s32(vmull_s16(vget_low_s16(x), vget_low_s16(g)), 15);
            const int16x4_t y_hi = vshrn_n_s32(vmull_s16(vget_high_s16(x), vget_high_s16(g)), 15);
            vst1q_s16(reinterpret_cast<int16_t*>(p), vcombine_s16(y_lo, y_hi));
            g = vaddq_s16(g, dg);
            p += 16;
        }
    }
    return ramp_16_scalar<Channels>(p, frames - k, gain_at(gain, step, static_cast<uint32_t>(k)), step);
}

template <int Channels>
int32_t ramp_32_neon(unsigned char* p, int64_t frames, int32_t gain, int32_t step) {
    constexpr int kFrames = 4 / Channels;
    int64_t k = 0;
    if (frames >= kFrames) {
        alignas(16) int32_t lanes[4];
        gains_32<Channels>(lanes, gain, step);
        int32x4_t g = vld1q_s32(lanes);
        const int32x4_t dg = vdupq_n_s32(gain_at(0, step, kFrames));
        for (; k + kFrames <= frames; k += kFrames) {
            const int32x4_t x = vld1q_s32(reinterpret_cast<const int32_t*>(p));
            const int32x4_t g16 = vshrq_n_s32(vshlq_n_s32(g, 16), 16);  // low 16 bits, signed
            // The exact 64-bit products, shifted by 16 and narrowed to their low 32 bits.
            const int32x2_t h_lo = vshrn_n_s64(vmull_s32(vget_low_s32(x), vget_low_s32(g16)), 16);
            const int32x2_t h_hi = vshrn_n_s64(vmull_s32(vget_high_s32(x), vget_high_s32(g16)), 16);
            const int32x4_t half = vcombine_s32(h_lo, h_hi);
            vst1q_s32(reinterpret_cast<int32_t*>(p), vaddq_s32(half, half));
            g = vaddq_s32(g, dg);
            p += 16;
        }
    }
    return ramp_32_scalar<Channels>(p, frames - k, gain_at(gain, step, static_cast<uint32_t>(k)), step);
}
#endif  // DCR_SIMD_NEON

// The held, ramped and cleared runs of a block of `frames` frames, in this
// order, each possibly empty, and whether the block completes the ramp.
struct FadeRuns {
    int64_t held, ramped, cleared;
    int32_t step;
    bool complete;
};

FadeRuns fade_runs(const DCR_State& st, int64_t frames) {
    DCR_RANGE_CHECK(st.rate_index < dcr::kRateCount);
    const int64_t hold = DC_Removal_Hold_Sample_Count_Table[st.rate_index];
    const int64_t ramp = DC_Removal_Ramp_Sample_Count_Table[st.rate_index];
    const int64_t done = st.silence_frames;  // fade position of the block's first frame
    FadeRuns r;
    r.held = dcr::min_of(frames, dcr::max_of<int64_t>(hold - done, 0));
    r.ramped = dcr::min_of(frames - r.held, dcr::max_of<int64_t>(hold + ramp - dcr::max_of(done, hold), 0));
    r.cleared = frames - r.held - r.ramped;
    r.step = DC_Removal_Gain_Step_Table[st.rate_index];
    r.complete = done + frames >= hold + ramp;
    return r;
}

template <class Sample, int32_t (*Ramp1)(unsigned char*, int64_t, int32_t, int32_t),
          int32_t (*Ramp2)(unsigned char*, int64_t, int32_t, int32_t)>
uint32_t fade_out(DCR_State* st, void* block, int32_t samples) {
    unsigned char* bytes = static_cast<unsigned char*>(block);
    const int64_t frames = dcr::frames_in(*st, samples);
    const int64_t per_frame = st->channels == 2 ? 2 : 1;
    const FadeRuns r = fade_runs(*st, frames);

    unsigned char* p = bytes + r.held * per_frame * static_cast<int64_t>(sizeof(Sample));
    if (r.ramped > 0) {
        st->ramp_gain = per_frame == 2 ? Ramp2(p, r.ramped, st->ramp_gain, r.step)
                                       : Ramp1(p, r.ramped, st->ramp_gain, r.step);
        p += r.ramped * per_frame * static_cast<int64_t>(sizeof(Sample));
    }
    if (r.cleared > 0) {
        std::memset(p, 0, static_cast<size_t>(r.cleared * per_frame) * sizeof(Sample));
    }
    return r.complete ? 1u : 0u;
}

// One channel of an interleaved block: the same runs over samples `stride`
// apart. Only the channel's own samples are touched, so a channel that
// fades costs its own frames and no other channel's.
template <class Sample, Sample (*GainProduct)(Sample, int16_t)>
uint32_t fade_out_lane(DCR_State* st, void* first, int32_t frames, uint32_t stride) {
    const FadeRuns r = fade_runs(*st, frames);
    const size_t step_bytes = size_t{stride} * sizeof(Sample);
    unsigned char* p = static_cast<unsigned char*>(first) + static_cast<size_t>(r.held) * step_bytes;
    int32_t gain = st->ramp_gain;
    for (int64_t k = 0; k < r.ramped; ++k, p += step_bytes) {
        dcr::store_sample<Sample>(p, GainProduct(dcr::load_sample<Sample>(p), dcr::gain_q15(gain)));
        gain = dcr::add32_wrap(gain, r.step);
    }
    st->ramp_gain = gain;
    for (int64_t k = 0; k < r.cleared; ++k, p += step_bytes) dcr::store_sample<Sample>(p, Sample{0});
    return r.complete ? 1u : 0u;
}

}  // namespace

// The forms the target tables name (filters.h, BlockForms): the portable
// one, the reference of the others, and the vector ones of this build.
namespace dcr {

uint32_t fade_out_16_portable(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int16_t, ramp_16_scalar<1>, ramp_16_scalar<2>>(st, block, samples);
}
uint32_t fade_out_32_portable(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int32_t, ramp_32_scalar<1>, ramp_32_scalar<2>>(st, block, samples);
}

#if defined(DCR_SIMD_SSE2)
uint32_t fade_out_16_sse2(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int16_t, ramp_16_sse2<1>, ramp_16_sse2<2>>(st, block, samples);
}
uint32_t fade_out_32_sse2(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int32_t, ramp_32_sse2<1>, ramp_32_sse2<2>>(st, block, samples);
}
#endif

#if defined(DCR_SIMD_NEON)
uint32_t fade_out_16_neon(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int16_t, ramp_16_neon<1>, ramp_16_neon<2>>(st, block, samples);
}
uint32_t fade_out_32_neon(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int32_t, ramp_32_neon<1>, ramp_32_neon<2>>(st, block, samples);
}
#endif

}  // namespace dcr

uint32_t dcr_fade_out_lane_16(DCR_State* st, void* first, int32_t frames, uint32_t stride) {
    return fade_out_lane<int16_t, dcr::fade_mul16>(st, first, frames, stride);
}

uint32_t dcr_fade_out_lane_32(DCR_State* st, void* first, int32_t frames, uint32_t stride) {
    return fade_out_lane<int32_t, dcr::fade_mul32>(st, first, frames, stride);
}

uint32_t dcr_fade_out_plan(DCR_State* st, int32_t frames, dcr::LaneFade* plan) {
    const FadeRuns r = fade_runs(*st, frames);
    plan->held = static_cast<uint32_t>(r.held);
    plan->ramp_end = static_cast<uint32_t>(r.held + r.ramped);
    plan->gain = st->ramp_gain;
    plan->step = r.step;
    st->ramp_gain = static_cast<int32_t>(static_cast<uint32_t>(st->ramp_gain) +
                                         static_cast<uint32_t>(r.ramped) * static_cast<uint32_t>(r.step));
    return r.complete ? 1u : 0u;
}
