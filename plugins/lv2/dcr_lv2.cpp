// SPDX-License-Identifier: MIT
/*
 * dcr.lv2: the DC-offset remover as two LV2 plugins, mono and stereo.
 *
 * Each instance holds one dcr::Stream of 32-bit samples at the host's rate,
 * rounded to whole Hz (DCR_Process_24 up to 48000 Hz, the high-precision
 * filter above), and one interleaved conversion buffer, both made in
 * instantiate() for the largest block the host announces
 * (bufsz:maxBlockLength through the options feature, else kDefaultMaxBlock
 * frames). run() converts the inputs to 32-bit integers (dcr_float.hpp, AVX2
 * where the processor has it) in one pass into that buffer, passes
 * the block to the stream as one block and converts the result back; a block
 * longer than the buffer goes through in consecutive pieces of the buffer's
 * length. run() allocates nothing, takes no lock and makes no system call.
 *
 * Every input is read into the buffer before any output is written, so the
 * host may connect an output to the same buffer as an input (in place).
 *
 * The "enabled" port (lv2:enabled): while it is 0 the inputs are copied to
 * the outputs unchanged, bit for bit; when it turns on again the stream
 * starts again from idle with cleared histories, as after activate().
 */
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "dcr_float.hpp"
#include "dcr.hpp"

namespace dcr_lv2 {
namespace {

using namespace dcr_float;

constexpr uint32_t kDefaultMaxBlock = 4096;
// Larger announcements are held to this many frames (8 MB of stereo
// buffer); longer blocks then go through in pieces.
constexpr uint32_t kMaxBlockLimit = uint32_t{1} << 20;

constexpr const char* kMonoUri = "urn:libdcr:lv2:mono";
constexpr const char* kStereoUri = "urn:libdcr:lv2:stereo";

// The largest block the host announces, if it does.
uint32_t announced_max_block(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*f)->data);
        if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*f)->data);
    }
    if (!map || !options) return kDefaultMaxBlock;
    const LV2_URID key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atom_int = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID atom_long = map->map(map->handle, LV2_ATOM__Long);
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
        if (o->context != LV2_OPTIONS_INSTANCE || o->key != key || !o->value) continue;
        int64_t frames = 0;
        if (o->type == atom_int && o->size == sizeof(int32_t))
            frames = *static_cast<const int32_t*>(o->value);
        else if (o->type == atom_long && o->size == sizeof(int64_t))
            frames = *static_cast<const int64_t*>(o->value);
        else
            continue;
        if (frames < 1) return kDefaultMaxBlock;
        return frames > kMaxBlockLimit ? kMaxBlockLimit : static_cast<uint32_t>(frames);
    }
    return kDefaultMaxBlock;
}

class Plugin {
public:
    // Ports: the audio inputs, then the audio outputs, then "enabled".
    Plugin(uint32_t channels, uint32_t rate, uint32_t max_block)
        : channels_(channels),
          max_block_(max_block),
          stream_(dcr::Sample::s32, channels, rate, max_block),
          buffer_(size_t{max_block} * channels) {}

    bool ok() const { return stream_.ok(); }

    void connect(uint32_t port, void* data) noexcept {
        if (port < channels_)
            in_[port] = static_cast<const float*>(data);
        else if (port < 2 * channels_)
            out_[port - channels_] = static_cast<float*>(data);
        else if (port == 2 * channels_)
            enabled_ = static_cast<const float*>(data);
    }

    void activate() noexcept {
        stream_.reset();
        was_enabled_ = true;
    }

    void run(uint32_t frames) noexcept {
        const bool enabled = !enabled_ || *enabled_ > 0.0f;
        if (enabled && !was_enabled_) stream_.reset();
        was_enabled_ = enabled;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = frames - done < max_block_ ? frames - done : max_block_;
            if (enabled)
                piece(done, n);
            else
                copy(done, n);
            done += n;
        }
    }

private:
    // Disabled: the inputs' bits go through the buffer too, so that ports
    // sharing buffers in any way still get exactly their inputs.
    void copy(uint32_t at, uint32_t frames) noexcept {
        int32_t* buf = buffer_.data();
        for (uint32_t c = 0; c < channels_; ++c) std::memcpy(buf + size_t{c} * frames, in_[c] + at, size_t{frames} * 4);
        for (uint32_t c = 0; c < channels_; ++c) std::memcpy(out_[c] + at, buf + size_t{c} * frames, size_t{frames} * 4);
    }

    // One conversion pass into the buffer, the filter in place there, one
    // pass back out (dcr_float.hpp; AVX2 where the processor has it).
    void piece(uint32_t at, uint32_t frames) noexcept {
        int32_t* buf = buffer_.data();
        if (channels_ == 1) {
            to_s32_mono(in_[0] + at, buf, frames, avx2_);
            stream_.process(buf, frames);
            from_s32_mono(buf, out_[0] + at, frames, avx2_);
        } else {
            to_s32_stereo(in_[0] + at, in_[1] + at, buf, frames, avx2_);
            stream_.process(buf, frames);
            from_s32_stereo(buf, out_[0] + at, out_[1] + at, frames, avx2_);
        }
    }

    uint32_t channels_;
    uint32_t max_block_;
    dcr::Stream stream_;
    std::vector<int32_t> buffer_;
    const float* in_[2] = {nullptr, nullptr};
    float* out_[2] = {nullptr, nullptr};
    const float* enabled_ = nullptr;
    bool was_enabled_ = true;
    bool avx2_ = have_avx2();
};

template <uint32_t Channels>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    if (!(rate >= 1.0 && rate < 4294967295.0)) return nullptr;
    const uint32_t hz = static_cast<uint32_t>(rate + 0.5);
    try {
        Plugin* p = new Plugin(Channels, hz, announced_max_block(features));
        if (p->ok()) return p;
        delete p;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

void connect_port(LV2_Handle h, uint32_t port, void* data) { static_cast<Plugin*>(h)->connect(port, data); }
void activate(LV2_Handle h) { static_cast<Plugin*>(h)->activate(); }
void run(LV2_Handle h, uint32_t frames) { static_cast<Plugin*>(h)->run(frames); }
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle h) { delete static_cast<Plugin*>(h); }
const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[2] = {
    {kMonoUri, instantiate<1>, connect_port, activate, run, deactivate, cleanup, extension_data},
    {kStereoUri, instantiate<2>, connect_port, activate, run, deactivate, cleanup, extension_data},
};

}  // namespace
}  // namespace dcr_lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &dcr_lv2::kDescriptors[index] : nullptr;
}
