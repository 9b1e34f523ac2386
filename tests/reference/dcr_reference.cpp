// SPDX-License-Identifier: MIT
#include "dcr_reference.h"

#include <cstddef>
#include <cstring>

namespace dcr_ref {

// Removes a constant offset from blocks of 16-bit or 32-bit PCM and fades the output to zero once
// the input goes silent. Each Process call hands a Format to process_block, which copies the
// caller's record and scans the block, then passes it through unchanged (idle and silent) or
// filters it. A silent block on an active instance also goes through fade_out, until hold and ramp
// are used up and the record returns to idle. Open or ReConfig must fill the record first; filter
// history, silence count and gain live there between calls. The three tables are indexed by
// rate_index.
const int32_t kHoldFrames[11] = {1920, 960, 480, 441, 320, 240, 221, 160, 120, 110, 80};
const int32_t kRampFrames[11] = {2048, 1024, 512, 512, 512, 256, 256, 256, 128, 128, 128};
// In each row ramp frames times step is -32768, so a gain starting at 32767 ends at -1 just after
// the last ramped frame. Change a ramp length and its step together.
const int32_t kGainStep[11] = {-16, -32, -64, -64, -64, -128, -128, -128, -256, -256, -256};

namespace {

// Rates with a row of their own, in rate-index order; every other rate is
// index 10.
constexpr uint32_t kListedRates[10] = {192000, 96000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025};
constexpr uint32_t kOtherRateIndex = 10;

constexpr uint32_t kBufferBytes = 128;

// ---- record and sample access (any alignment) -----------------------------

DCR_State load_record(const void* handle) {
    // Callers work on this local copy, so changes are lost unless store_record writes it back.
    DCR_State st;
    std::memcpy(&st, handle, sizeof st);
    return st;
}

void store_record(void* handle, const DCR_State& st) { std::memcpy(handle, &st, sizeof st); }

uint32_t load_count(const uint32_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store_count(uint32_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

int16_t load_16(const unsigned char* base, size_t k) {
    int16_t v;
    std::memcpy(&v, base + k * sizeof v, sizeof v);
    return v;
}

void store_16(unsigned char* base, size_t k, int16_t v) { std::memcpy(base + k * sizeof v, &v, sizeof v); }

int32_t load_32(const unsigned char* base, size_t k) {
    int32_t v;
    std::memcpy(&v, base + k * sizeof v, sizeof v);
    return v;
}

void store_32(unsigned char* base, size_t k, int32_t v) { std::memcpy(base + k * sizeof v, &v, sizeof v); }

// ---- arithmetic -------------------------------------------------------------

// Two's-complement additions: the 16-bit filter's sum and the fade-out gain
// wrap by design; elsewhere the values never come near the limits, and
// wrapping keeps the model defined even for a damaged record.
int32_t add_wrap_32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int64_t add_wrap_64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Shifts as unsigned because a left shift of a negative signed value is undefined before C++20.
int64_t times_4(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 2); }

int32_t clamp_16(int32_t v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return v;
}

int64_t clamp_32(int64_t v) {
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return v;
}

// Keeps the low 16 bits as a signed value: 32767 stays 32767, 32768 becomes -32768.
int32_t low_16_signed(int32_t v) { return static_cast<int16_t>(v); }

// ---- silence ------------------------------------------------------------------

bool is_signal_16(const unsigned char* in, size_t k) { return load_16(in, k) != 0; }

bool is_signal_32(const unsigned char* in, size_t k) {
    // Silent means that the upper 16 bits are all zeros or all ones: 65535 and -65536 are silent,
    // 65536 and -65537 are signal.
    const int32_t x = load_32(in, k);
    return x < -65536 || x > 65535;
}

// ---- filters --------------------------------------------------------------------

// Frames filtered in a block of S samples: a trailing half frame of a stereo
// block is left alone.
size_t frames_of(const DCR_State& st, size_t samples) { return st.channels == 2 ? samples / 2 : samples; }

size_t channels_of(const DCR_State& st) { return st.channels == 2 ? 2 : 1; }

// Q15 first-order filter, 16-bit samples, sum wrapping in 32 bits.
void filter_16(DCR_State& st, const unsigned char* in, unsigned char* out, size_t samples) {
    const int32_t a = low_16_signed(st.coef_a);
    const int32_t b = low_16_signed(st.coef_b);
    const int32_t c = low_16_signed(st.coef_c);
    const size_t channels = channels_of(st);
    const size_t frames = frames_of(st, samples);

    int32_t y_prev[2] = {0, 0};
    int32_t x_prev[2] = {0, 0};
    for (size_t ch = 0; ch < channels; ++ch) {
        // The previous output is not stored; it is rebuilt from the unrounded sum with the same
        // rounding and clamp as in the loop. The two must stay identical, or output would depend
        // on how the stream is cut into blocks.
        y_prev[ch] = clamp_16(add_wrap_32(st.acc32[ch], 16384) >> 15);
        // The 32-bit filters keep full 32-bit samples in the same x1 field, so only the low half
        // is taken here. That also holds each product to 2^30 in magnitude.
        x_prev[ch] = low_16_signed(st.x1[ch]);
    }
    for (size_t i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < channels; ++ch) {
            const size_t k = i * channels + ch;
            const int32_t x = load_16(in, k);
            // With b = -a a constant input cancels and only the decaying feedback is left. From a
            // reset record, a steady 10000 gives 9999, then 9998.
            const int32_t acc = add_wrap_32(add_wrap_32(c * y_prev[ch], b * x_prev[ch]), a * x);
            const int32_t y = clamp_16(add_wrap_32(acc, 16384) >> 15);
            store_16(out, k, static_cast<int16_t>(y));
            // Feedback uses the rounded, clamped output, while the record keeps the raw sum.
            y_prev[ch] = y;
            x_prev[ch] = x;
            st.acc32[ch] = acc;
            st.x1[ch] = x;
        }
    }
}

// The same filter on 32-bit samples, 64-bit products and sum.
void filter_24(DCR_State& st, const unsigned char* in, unsigned char* out, size_t samples) {
    const int64_t a = st.coef_a;
    const int64_t b = st.coef_b;
    const int64_t c = st.coef_c;
    const size_t channels = channels_of(st);
    const size_t frames = frames_of(st, samples);

    int64_t y_prev[2] = {0, 0};
    int64_t x_prev[2] = {0, 0};
    for (size_t ch = 0; ch < channels; ++ch) {
        // Same reconstruction as in filter_16, but from acc64 and with 32-bit limits.
        y_prev[ch] = clamp_32(add_wrap_64(st.acc64[ch], 16384) >> 15);
        x_prev[ch] = st.x1[ch];
    }
    for (size_t i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < channels; ++ch) {
            const size_t k = i * channels + ch;
            const int32_t x = load_32(in, k);
            // With the coefficients from select_rate each product stays below 2^46 in magnitude,
            // so this sum has ample headroom in 64 bits.
            const int64_t acc = add_wrap_64(add_wrap_64(c * y_prev[ch], b * x_prev[ch]), a * x);
            const int64_t y = clamp_32(add_wrap_64(acc, 16384) >> 15);
            store_32(out, k, static_cast<int32_t>(y));
            y_prev[ch] = y;
            x_prev[ch] = x;
            st.acc64[ch] = acc;
            st.x1[ch] = x;
        }
    }
}

// Second-order filter with a double zero at DC; the histories hold 4 * acc.
void filter_24_hp(DCR_State& st, const unsigned char* in, unsigned char* out, size_t samples) {
    const int32_t a1 = st.coef_a1;
    const int32_t a2 = st.coef_a2;
    const int64_t g = st.coef_g;
    const size_t channels = channels_of(st);
    const size_t frames = frames_of(st, samples);

    int32_t p1[2] = {0, 0};
    int32_t p2[2] = {0, 0};
    int64_t s1[2] = {0, 0};
    int64_t s2[2] = {0, 0};
    for (size_t ch = 0; ch < channels; ++ch) {
        p1[ch] = st.x1[ch];
        p2[ch] = st.x2[ch];
        // acc64 holds four times the sum here, but the plain sum in filter_24. A stream that
        // changes between the two entry points therefore needs ReConfig in between to clear the
        // history.
        s1[ch] = st.acc64[ch];
        s2[ch] = st.acc64_prev[ch];
    }
    for (size_t i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < channels; ++ch) {
            const size_t k = i * channels + ch;
            const int32_t x = load_32(in, k);
            // Each term lies within 2^28 in magnitude, so d needs no wider type.
            const int32_t d = (x >> 3) - 2 * (p1[ch] >> 3) + (p2[ch] >> 3);
            // The histories carry a factor of 4, so dividing by 2^32 leaves acc * a / 2^30: a1 and
            // a2 act as numbers with 30 fractional bits.
            const int64_t f = add_wrap_64(floor_mul_shift32(s1[ch], a1), floor_mul_shift32(s2[ch], a2));
            const int64_t acc = add_wrap_64(f, g * d);
            // The input was divided by 8 and g is just under 2^31, so a shift by 28 restores the
            // level. From a reset record x = 8000 gives d = 1000, and g * d / 2^28 is about
            // 7999.87, which rounds to 8000.
            const int64_t y = clamp_32(add_wrap_64(acc, int64_t{1} << 27) >> 28);
            store_32(out, k, static_cast<int32_t>(y));
            // The older slot must take s1 before s1 is overwritten; p2 and p1 below follow the
            // same order. Unlike in the first-order filters, the feedback is the sum before
            // rounding and clamping.
            s2[ch] = s1[ch];
            s1[ch] = times_4(acc);
            p2[ch] = p1[ch];
            p1[ch] = x;
            st.x1[ch] = p1[ch];
            st.x2[ch] = p2[ch];
            st.acc64[ch] = s1[ch];
            st.acc64_prev[ch] = s2[ch];
        }
    }
}

// ---- fade-out -------------------------------------------------------------------------

int64_t min_64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t max_64(int64_t a, int64_t b) { return a < b ? b : a; }

// Gain products: exact, arithmetic shift, no rounding constant, no clamp;
// the result is stored as its low bits.
void ramp_sample_16(unsigned char* block, size_t k, int32_t g) {
    const int32_t x = load_16(block, k);
    store_16(block, k, static_cast<int16_t>((x * g) >> 15));
}

void ramp_sample_32(unsigned char* block, size_t k, int32_t g) {
    const int64_t x = load_32(block, k);
    // Doubling after the shift leaves the lowest bit zero: 65536 at gain 32767 becomes 65534.
    const int64_t y = ((x * g) >> 16) * 2;
    store_32(block, k, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(y))));
}

// Works in place on a block that is already filtered. It splits the block into held, ramped and
// cleared runs by the silence count before the block, and returns 1 when hold and ramp are both
// used up. It updates ramp_gain but leaves silence_frames to the caller.
uint32_t fade_out(DCR_State* st, unsigned char* block, int32_t samples, size_t sample_bytes,
                  void (*ramp_sample)(unsigned char*, size_t, int32_t)) {
    // 1. The block's frames and the table entries.
    const int64_t per_frame = st->channels == 2 ? 2 : 1;
    const int64_t frames = st->channels == 2 ? samples / 2 : samples;
    const size_t row = st->rate_index;
    const int64_t hold = kHoldFrames[row];
    const int64_t ramp = kRampFrames[row];
    const int32_t step = kGainStep[row];
    const int64_t done_before = st->silence_frames;

    // At 48000 Hz (hold 480, ramp 512), a count of 400 and a block of 200 frames give 80 held and
    // 120 ramped. The next block, 500 frames from a count of 600, gives 392 ramped and 108
    // cleared, and is complete since 1100 >= 992.
    const int64_t held = min_64(frames, max_64(hold - done_before, 0));
    const int64_t ramped = min_64(frames - held, max_64(hold + ramp - max_64(done_before, hold), 0));
    const int64_t cleared = frames - held - ramped;
    const uint32_t complete = done_before + frames >= hold + ramp ? 1 : 0;

    // 2. The held run is skipped.
    // 3. The ramped run, one frame at a time from the stored gain.
    if (ramped > 0) {
        int32_t gain = st->ramp_gain;
        for (int64_t i = held; i < held + ramped; ++i) {
            const int32_t g = low_16_signed(gain);
            for (int64_t c = 0; c < per_frame; ++c) {
                ramp_sample(block, static_cast<size_t>(i * per_frame + c), g);
            }
            // Stepping after use gives the first ramped frame 32767 and, at 48000 Hz, the last one
            // 32767 - 511 * 64 = 63. Both channels of a frame share one gain.
            gain = add_wrap_32(gain, step);
        }
        st->ramp_gain = gain;
    }
    // 4. The cleared run.
    if (cleared > 0) {
        const size_t first = static_cast<size_t>((held + ramped) * per_frame) * sample_bytes;
        std::memset(block + first, 0, static_cast<size_t>(cleared * per_frame) * sample_bytes);
    }
    // 5.
    return complete;
}

// ---- the block contract ------------------------------------------------------------------

struct Format {
    size_t sample_bytes;
    bool (*is_signal)(const unsigned char* in, size_t k);
    void (*filter)(DCR_State& st, const unsigned char* in, unsigned char* out, size_t samples);
    uint32_t (*fade)(DCR_State* st, void* block, int32_t samples);
};

constexpr Format kFormat16 = {2, is_signal_16, filter_16, fade_out_16};
constexpr Format kFormat24 = {4, is_signal_32, filter_24, fade_out_32};
// Differs from kFormat24 only in the filter; silence test and fade are the same.
constexpr Format kFormat24Hp = {4, is_signal_32, filter_24_hp, fade_out_32};

uint32_t process_block(const Format& fmt, void* handle, const void* in_samples, uint32_t* in_bytes,
                       void* out_samples, uint32_t* out_bytes) {
    // 1. Both counts; L is the smaller.
    if (in_bytes == nullptr || out_bytes == nullptr) return 0;
    const uint32_t in_count = load_count(in_bytes);
    const uint32_t out_count = load_count(out_bytes);
    const uint32_t length = in_count < out_count ? in_count : out_count;
    // 2. No instance.
    if (handle == nullptr) return 0;
    // Null buffers are accepted when there is nothing to process.
    if (length > 0 && (in_samples == nullptr || out_samples == nullptr)) return 0;
    // 3. Unusable channel count.
    DCR_State st = load_record(handle);
    // Each return up to this point leaves the counts, the output and the record untouched.
    if (st.channels != 1 && st.channels != 2) return 0;

    const auto* in = static_cast<const unsigned char*>(in_samples);
    auto* out = static_cast<unsigned char*>(out_samples);
    // Bytes after the last whole sample are not filtered but still count as processed: 7 bytes of
    // 4-byte samples are one sample, yet length stays 7.
    const size_t samples = length / fmt.sample_bytes;

    // 4. Silence scan over every whole sample.
    bool signal = false;
    // Must run before the filter, which overwrites the input when both pointers name the same
    // buffer. One sample above the threshold makes the whole block signal.
    for (size_t k = 0; k < samples; ++k) {
        if (fmt.is_signal(in, k)) {
            signal = true;
            break;
        }
    }
    // 5. Idle pass-through; the record stays as it is.
    if (st.idle == 1 && !signal) {
        // Copies all bytes, including small nonzero 32-bit values that count as silent. memmove
        // allows the buffers to overlap.
        if (length > 0) std::memmove(out, in, length);
        // in_bytes returns what is left over and out_bytes what was written: 1000 in with room for
        // 600 gives 400 and 600.
        store_count(in_bytes, in_count - length);
        store_count(out_bytes, length);
        return length;
    }
    // 6. Filter, then the counts.
    fmt.filter(st, in, out, samples);
    store_count(in_bytes, in_count - length);
    store_count(out_bytes, length);
    // 7. Signal.
    if (signal) {
        st.idle = 0;
        store_record(handle, st);
        return length;
    }
    // 8. Silence on an active instance: fade-out step.
    const uint32_t complete = fmt.fade(&st, out, static_cast<int32_t>(samples));
    // Added only after the fade, which needs the count from before this block.
    st.silence_frames = add_wrap_32(st.silence_frames, static_cast<int32_t>(frames_of(st, samples)));
    if (complete == 1) {
        // Sets idle again, so further silent blocks take the pass-through; channels, sample rate
        // and user_param survive.
        reset_state(&st);
        select_rate(&st);
    }
    store_record(handle, st);
    return length;
}

// Open and ReConfig: a fresh record (padding zeroed), then reset and rate.
void configure(void* handle, uint32_t channels, uint32_t sample_rate, uint32_t user_param) {
    DCR_State st;
    std::memset(&st, 0, sizeof st);
    // Stored unchecked; process_block refuses anything but 1 or 2.
    st.channels = channels;
    st.user_param = user_param;
    st.sample_rate = sample_rate;
    reset_state(&st);
    select_rate(&st);
    store_record(handle, st);
}

}  // namespace

// ---- exported operations --------------------------------------------------------------------

void GetBufferSize(uint32_t* size) {
    if (size != nullptr) store_count(size, kBufferBytes);
}

void* Open(void* buffer, uint32_t channels, uint32_t sample_rate, uint32_t user_param) {
    if (buffer == nullptr) return nullptr;
    configure(buffer, channels, sample_rate, user_param);
    // The handle is the caller's own buffer, which is why Close has nothing to release.
    return buffer;
}

void ReConfig(void* handle, uint32_t channels, uint32_t sample_rate, uint32_t user_param) {
    if (handle == nullptr) return;
    configure(handle, channels, sample_rate, user_param);
}

void Close(void*) {}

uint32_t Process(void* handle, const int16_t* in, uint32_t* in_bytes, int16_t* out, uint32_t* out_bytes) {
    return process_block(kFormat16, handle, in, in_bytes, out, out_bytes);
}

uint32_t Process_24(void* handle, const int32_t* in, uint32_t* in_bytes, int32_t* out, uint32_t* out_bytes) {
    return process_block(kFormat24, handle, in, in_bytes, out, out_bytes);
}

uint32_t Process_24_High_Precision(void* handle, const int32_t* in, uint32_t* in_bytes, int32_t* out,
                                   uint32_t* out_bytes) {
    return process_block(kFormat24Hp, handle, in, in_bytes, out, out_bytes);
}

// ---- internal operations ----------------------------------------------------------------------

void reset_state(DCR_State* st) {
    for (int ch = 0; ch < 2; ++ch) {
        st->x1[ch] = 0;
        st->x2[ch] = 0;
        st->acc32[ch] = 0;
        st->acc64[ch] = 0;
        st->acc64_prev[ch] = 0;
    }
    st->silence_frames = 0;
    st->ramp_gain = 32767;
    st->idle = 1;
}

void select_rate(DCR_State* st) {
    // Set before the search so that an unlisted rate keeps it: 48000 finds index 2, 8000 stays at
    // 10.
    st->rate_index = kOtherRateIndex;
    for (uint32_t i = 0; i < 10; ++i) {
        if (st->sample_rate == kListedRates[i]) {
            st->rate_index = i;
            break;
        }
    }
    // Both families are written whatever the rate, so that every entry point
    // computes a defined filter on every instance.
    st->coef_a = 32766;
    st->coef_b = -32766;
    st->coef_c = 32764;
    st->coef_a1 = 0x7FFF781F;
    st->coef_a2 = static_cast<int32_t>(0xC00087E0u);
    st->coef_g = 0x7FFF781F;
}

uint32_t fade_out_16(DCR_State* st, void* block, int32_t samples) {
    return fade_out(st, static_cast<unsigned char*>(block), samples, 2, ramp_sample_16);
}

uint32_t fade_out_32(DCR_State* st, void* block, int32_t samples) {
    return fade_out(st, static_cast<unsigned char*>(block), samples, 4, ramp_sample_32);
}

int64_t floor_mul_shift32(int64_t s, int32_t a) {
    // Schoolbook product of the magnitudes on 32-bit limbs: |s| * |a| < 2^94.
    const bool negative = (s < 0) != (a < 0);
    // Negating as unsigned also works for INT64_MIN, whose magnitude 2^63 does not fit in int64_t.
    const uint64_t ms = s < 0 ? uint64_t{0} - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    const uint64_t ma =
        a < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(a)) : static_cast<uint64_t>(a);
    const uint64_t s_lo = ms & 0xFFFFFFFFu;
    const uint64_t s_hi = ms >> 32;
    const uint64_t p_lo = s_lo * ma;  // < 2^63
    const uint64_t p_hi = s_hi * ma;  // < 2^63
    const uint64_t limb0 = p_lo & 0xFFFFFFFFu;
    // p_hi weighs 2^32 more than p_lo, so its low half lines up with p_lo's high half; the carry
    // goes into limb2.
    const uint64_t mid = (p_lo >> 32) + (p_hi & 0xFFFFFFFFu);  // < 2^33
    const uint64_t limb1 = mid & 0xFFFFFFFFu;
    const uint64_t limb2 = (p_hi >> 32) + (mid >> 32);  // < 2^30
    // |s * a| / 2^32 = quotient + limb0 / 2^32, with quotient < 2^62.
    const uint64_t quotient = (limb2 << 32) | limb1;
    if (!negative) return static_cast<int64_t>(quotient);
    // The floor of a negative value with a fractional part is one further down.
    const uint64_t magnitude = quotient + (limb0 != 0 ? 1 : 0);
    // For s = -1 and a = 1 the quotient is 0 and limb0 is 1, so the result is -1, as an arithmetic
    // shift would give.
    return -static_cast<int64_t>(magnitude);
}

}  // namespace dcr_ref
