/*
 * Runs interleaved PCM blocks in place through the DC removal library, and separately gathers mean
 * and peak figures per channel. An Engine opens its library instances once, then each process()
 * call checks the sample width, splits the block by channel if needed and hands it to run(), which
 * makes the library call and updates that instance's idle model. Blocks must arrive in stream
 * order, because the silence count carries over from one call to the next. ChannelFigures shares
 * no state with Engine.
 */
#include "engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "dcr.h"

namespace dcrtool {

namespace {

// Rows of the library's fade-out tables, in the library's order; any other
// rate takes the last row.
int rate_row(uint32_t rate) {
    static const uint32_t kRates[] = {192000, 96000, 48000, 44100, 32000,
                                      24000,  22050, 16000, 12000, 11025};
    for (int i = 0; i < 10; ++i)
        if (kRates[i] == rate) return i;
    // Row 10 follows the ten listed rates, so 8000 Hz lands here and both tables need at least 11
    // rows.
    return 10;
}

// The library's silence test: a 16-bit sample is silent only at 0, a 32-bit
// one within the 17-bit range -65536..65535.
bool silent(int16_t s) { return s == 0; }
// For left-justified 24-bit input this means -256..255: 255 becomes 65280 and is silent, 256
// becomes 65536 and is not.
bool silent(int32_t s) { return s >= -65536 && s <= 65535; }

uint32_t call(EntryPoint ep, void* h, int16_t* s, uint32_t* in_bytes, uint32_t* out_bytes) {
    (void)ep;
    return DCR_Process(h, s, in_bytes, s, out_bytes);
}

uint32_t call(EntryPoint ep, void* h, int32_t* s, uint32_t* in_bytes, uint32_t* out_bytes) {
    return ep == EntryPoint::k24HighPrecision
               ? DCR_Process_24_High_Precision(h, s, in_bytes, s, out_bytes)
               : DCR_Process_24(h, s, in_bytes, s, out_bytes);
}

}  // namespace

const char* entry_point_name(EntryPoint ep) {
    switch (ep) {
    case EntryPoint::k16: return "DCR_Process";
    case EntryPoint::k24: return "DCR_Process_24";
    case EntryPoint::k24HighPrecision: return "DCR_Process_24_High_Precision";
    }
    return "?";
}

EntryPoint entry_point_for(int sample_bits, uint32_t rate) {
    if (sample_bits == 16) return EntryPoint::k16;
    return rate > 48000 ? EntryPoint::k24HighPrecision : EntryPoint::k24;
}

// At 48 kHz this is 480 hold frames plus 512 ramp frames, 992 in all.
int64_t fade_out_frames(uint32_t rate) {
    const int row = rate_row(rate);
    return int64_t{DC_Removal_Hold_Sample_Count_Table[row]} +
           DC_Removal_Ramp_Sample_Count_Table[row];
}

Engine::Engine(EntryPoint ep, int channels, uint32_t rate)
    : ep_(ep), channels_(channels), fade_frames_(fade_out_frames(rate)) {
    if (channels < 1) throw std::invalid_argument("no channels");
    uint32_t size = 0;
    DCR_GetBufferSize(&size);
    // Mono and stereo share one instance; six channels get six mono instances.
    const int count = channels <= 2 ? 1 : channels;
    instances_.resize(count);
    for (Instance& inst : instances_) {
        // The vector already has its final size, so no Instance moves once the library holds a
        // pointer into its buffer.
        inst.buffer.assign(size, 0);
        inst.channels = channels <= 2 ? channels : 1;
        inst.handle = DCR_Open(inst.buffer.data(), inst.channels, rate, 0);
    }
}

Engine::~Engine() {
    // The buffers are members, so they still exist while the handles are closed.
    for (Instance& inst : instances_) DCR_Close(inst.handle);
}

// One library call on one instance, and the same step of the idle state
// machine on the model: signal makes the instance active, and silent frames
// on an active instance add up until the fade-out is complete.
template <typename T>
void Engine::run(Instance& inst, T* samples, size_t frames) {
    const size_t count = frames * inst.channels;
    // Must come before the call, which overwrites the samples with its output.
    const bool is_silent = std::all_of(samples, samples + count, [](T s) { return silent(s); });
    // The library counts bytes in 32 bits, so a block must stay below 4 GiB.
    const uint32_t bytes = static_cast<uint32_t>(count * sizeof(T));
    uint32_t in_bytes = bytes, out_bytes = bytes;
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t done = call(ep_, inst.handle, samples, &in_bytes, &out_bytes);
    library_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (done != bytes || in_bytes != 0 || out_bytes != bytes)
        throw std::logic_error("the library did not take the whole block");
    if (!is_silent) {
        inst.idle = false;
    } else if (!inst.idle) {
        inst.silence_frames += static_cast<int64_t>(frames);
        // Whole blocks are counted: with 480-frame blocks at 48 kHz and a count of zero, the third
        // silent block gives 1440 >= 992 and turns the instance idle.
        if (inst.silence_frames >= fade_frames_) {
            inst.idle = true;
            inst.silence_frames = 0;
            ++inst.went_idle;
        }
    }
}

template <typename T>
void Engine::process_any(T* block, size_t frames, std::vector<T>& scratch) {
    if (frames == 0) return;
    if (instances_.size() == 1) {
        run(instances_[0], block, frames);
        return;
    }
    // The caller's vector keeps its capacity, so later blocks of the same size need no allocation.
    scratch.resize(frames);
    for (int ch = 0; ch < channels_; ++ch) {
        for (size_t f = 0; f < frames; ++f) scratch[f] = block[f * channels_ + ch];
        run(instances_[ch], scratch.data(), frames);
        for (size_t f = 0; f < frames; ++f) block[f * channels_ + ch] = scratch[f];
    }
}

void Engine::process(int16_t* block, size_t frames) {
    if (ep_ != EntryPoint::k16) throw std::logic_error("16-bit block for a 32-bit entry point");
    process_any(block, frames, scratch16_);
}

void Engine::process(int32_t* block, size_t frames) {
    if (ep_ == EntryPoint::k16) throw std::logic_error("32-bit block for the 16-bit entry point");
    process_any(block, frames, scratch32_);
}

ChannelFigures::ChannelFigures(int channels, double full_scale)
    : channels_(channels), full_scale_(full_scale), sum_(channels, 0.0), peak_(channels, 0) {}

template <typename T>
void ChannelFigures::add(const T* block, size_t frames) {
    for (int ch = 0; ch < channels_; ++ch) {
        int64_t sum = 0, peak = peak_[ch];
        for (size_t f = 0; f < frames; ++f) {
            const int64_t s = block[f * channels_ + ch];
            sum += s;
            // Widened to 64 bits, so negating the lowest 32-bit value cannot overflow.
            peak = std::max(peak, s < 0 ? -s : s);
        }
        // The block is summed exactly in integers, and rounding enters only once per block.
        sum_[ch] += static_cast<double>(sum);
        peak_[ch] = peak;
    }
    frames_ += static_cast<int64_t>(frames);
}

// The template body is visible only here, so other source files can link against just these two
// types.
template void ChannelFigures::add<int16_t>(const int16_t*, size_t);
template void ChannelFigures::add<int32_t>(const int32_t*, size_t);

double ChannelFigures::mean(int ch) const {
    return frames_ == 0 ? 0.0 : sum_[ch] / static_cast<double>(frames_) / full_scale_;
}

double ChannelFigures::peak(int ch) const { return static_cast<double>(peak_[ch]) / full_scale_; }

}  // namespace dcrtool
