/* SPDX-License-Identifier: MIT */
// What the benchmark and the instruction-count driver share: the entry
// points, the blocks they run on, and one call through the library or
// through the plain reference model.
#ifndef DCR_BENCH_ENTRIES_H
#define DCR_BENCH_ENTRIES_H

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dcr.h"
#include "dcr_reference.h"

namespace dcr_bench {

enum class Entry { k16, k24, kHp };

inline size_t sample_bytes(Entry e) { return e == Entry::k16 ? 2 : 4; }

// Block contents: signal (noise well inside the range, so the clamp stays
// rare as in real audio) or silence (low-level noise within the silent range
// for 32-bit samples, zeros for 16-bit).
inline std::vector<unsigned char> make_block(Entry e, size_t samples, bool signal) {
    std::mt19937 rng(1);
    std::vector<unsigned char> bytes(samples * sample_bytes(e));
    for (size_t i = 0; i < samples; ++i) {
        if (e == Entry::k16) {
            const int16_t v = signal ? static_cast<int16_t>(static_cast<int32_t>(rng() % 32768) - 16384) : 0;
            std::memcpy(&bytes[i * 2], &v, 2);
        } else {
            const int32_t v = signal ? static_cast<int32_t>(rng() >> 1) - (1 << 30)
                                     : static_cast<int32_t>(rng() % 131072) - 65536;
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    }
    return bytes;
}

// Material that the filters must clamp, beside clean audio, for the
// worst-case figures (clean and clamping side by side, in one run):
//   clean        uniform noise at a quarter of full scale: never clamps
//   loud         uniform full-scale noise: clamps now and then, at random
//   clip         a 440 Hz sine of 1.5 times full scale on a DC offset of a
//                quarter of full scale, clipped to the sample range: the
//                output clamps in long runs, twice a period
//   clamp-start, clamp-mid, clamp-end
//                clean, with one full-scale swing (min, max, min) in every
//                channel at the block's second frame, its middle, or its
//                last three frames: one clamp event a block
enum class Material { kClean, kLoud, kClip, kClampStart, kClampMid, kClampEnd };

constexpr Material kMaterials[] = {Material::kClean,      Material::kLoud,     Material::kClip,
                                   Material::kClampStart, Material::kClampMid, Material::kClampEnd};

inline const char* material_name(Material m) {
    switch (m) {
        case Material::kClean: return "clean";
        case Material::kLoud: return "loud";
        case Material::kClip: return "clip";
        case Material::kClampStart: return "clamp-start";
        case Material::kClampMid: return "clamp-mid";
        case Material::kClampEnd: return "clamp-end";
    }
    return "?";
}

// A block of `frames` frames of `channels` of the material, at `rate` Hz.
inline std::vector<unsigned char> make_material(Entry e, int channels, int frames, Material m, uint32_t rate) {
    std::mt19937 rng(7);
    const bool wide = e != Entry::k16;
    const double full = wide ? 2147483648.0 : 32768.0;
    const int64_t lo = wide ? INT32_MIN : INT16_MIN;
    const int64_t hi = wide ? INT32_MAX : INT16_MAX;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    std::vector<int64_t> v(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double u = static_cast<double>(rng()) / 4294967296.0 * 2.0 - 1.0;  // [-1, 1)
        if (m == Material::kLoud) {
            v[i] = wide ? static_cast<int32_t>(rng()) : static_cast<int16_t>(rng());
        } else if (m == Material::kClip) {
            const double t = static_cast<double>(i / static_cast<size_t>(channels)) / rate;
            const double x = full * (0.25 + 1.5 * std::sin(2.0 * 3.14159265358979 * 440.0 * t));
            v[i] = static_cast<int64_t>(std::fmax(static_cast<double>(lo), std::fmin(static_cast<double>(hi), x)));
        } else {
            v[i] = static_cast<int64_t>(u * full / 4);
        }
    }
    if (m == Material::kClampStart || m == Material::kClampMid || m == Material::kClampEnd) {
        const int at = m == Material::kClampStart ? 1 : m == Material::kClampMid ? frames / 2 : frames - 2;
        for (int k = 0; k < channels; ++k) {
            v[static_cast<size_t>((at - 1) * channels + k)] = lo;
            v[static_cast<size_t>(at * channels + k)] = hi;
            v[static_cast<size_t>((at + 1) * channels + k)] = lo;
        }
    }
    std::vector<unsigned char> bytes(samples * sample_bytes(e));
    for (size_t i = 0; i < samples; ++i) {
        if (wide) {
            const int32_t x = static_cast<int32_t>(v[i]);
            std::memcpy(&bytes[i * 4], &x, 4);
        } else {
            const int16_t x = static_cast<int16_t>(v[i]);
            std::memcpy(&bytes[i * 2], &x, 2);
        }
    }
    return bytes;
}

template <bool Ref>
inline uint32_t process(Entry e, void* h, const unsigned char* in, uint32_t* ib, unsigned char* out, uint32_t* ob) {
    const auto* i16 = reinterpret_cast<const int16_t*>(in);
    const auto* i32 = reinterpret_cast<const int32_t*>(in);
    auto* o16 = reinterpret_cast<int16_t*>(out);
    auto* o32 = reinterpret_cast<int32_t*>(out);
    if constexpr (Ref) {
        switch (e) {
            case Entry::k16: return dcr_ref::Process(h, i16, ib, o16, ob);
            case Entry::k24: return dcr_ref::Process_24(h, i32, ib, o32, ob);
            case Entry::kHp: return dcr_ref::Process_24_High_Precision(h, i32, ib, o32, ob);
        }
    } else {
        switch (e) {
            case Entry::k16: return DCR_Process(h, i16, ib, o16, ob);
            case Entry::k24: return DCR_Process_24(h, i32, ib, o32, ob);
            case Entry::kHp: return DCR_Process_24_High_Precision(h, i32, ib, o32, ob);
        }
    }
    return 0;
}

}  // namespace dcr_bench

#endif  // DCR_BENCH_ENTRIES_H
