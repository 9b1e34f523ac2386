// The fade-out of a silent block on an active instance: a hold of H frames
// left as filtered, a ramp of R frames whose gain falls by |D| per frame, and
// then frames cleared to zero. H, R and D come from the tables at rate_index.

#include "dcr_libc.h"
#include "dcr.h"
#include "dcr_state.h"
#include "fixed_point.h"

namespace {

template <class Sample, Sample (*GainProduct)(Sample, int16_t)>
uint32_t fade_out(DCR_State* st, void* block, int32_t samples) {
    unsigned char* bytes = static_cast<unsigned char*>(block);
    const int64_t frames = dcr::frames_in(*st, samples);
    const int64_t per_frame = st->channels == 2 ? 2 : 1;
    DCR_RANGE_CHECK(st->rate_index < dcr::kRateCount);
    const int64_t hold = DC_Removal_Hold_Sample_Count_Table[st->rate_index];
    const int64_t ramp = DC_Removal_Ramp_Sample_Count_Table[st->rate_index];
    const int32_t step = DC_Removal_Gain_Step_Table[st->rate_index];
    const int64_t done = st->silence_frames;  // fade position of the block's first frame

    // Held, ramped and cleared runs, in this order, each possibly empty.
    const int64_t held = dcr::min_of(frames, dcr::max_of<int64_t>(hold - done, 0));
    const int64_t ramped =
        dcr::min_of(frames - held, dcr::max_of<int64_t>(hold + ramp - dcr::max_of(done, hold), 0));
    const int64_t cleared = frames - held - ramped;

    unsigned char* p = bytes + held * per_frame * static_cast<int64_t>(sizeof(Sample));
    if (ramped > 0) {
        int32_t gain = st->ramp_gain;
        for (int64_t k = 0; k < ramped; ++k) {
            const int16_t g = dcr::gain_q15(gain);
            for (int64_t c = 0; c < per_frame; ++c) {
                dcr::store_sample<Sample>(p, GainProduct(dcr::load_sample<Sample>(p), g));
                p += sizeof(Sample);
            }
            gain = dcr::add32_wrap(gain, step);
        }
        st->ramp_gain = gain;
    }
    if (cleared > 0) {
        std::memset(p, 0, static_cast<size_t>(cleared * per_frame) * sizeof(Sample));
    }
    return done + frames >= hold + ramp ? 1u : 0u;
}

}  // namespace

uint32_t dcr_fade_out_16(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int16_t, dcr::fade_mul16>(st, block, samples);
}

uint32_t dcr_fade_out_32(DCR_State* st, void* block, int32_t samples) {
    return fade_out<int32_t, dcr::fade_mul32>(st, block, samples);
}
