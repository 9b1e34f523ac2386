/* SPDX-License-Identifier: MIT */
/*
 * The float <-> 32-bit integer conversions of the LV2 plugin.
 *
 * to_s32: the float x is scaled by 2^31 (exact, in double), rounded to the
 * nearest integer with halves away from zero and clamped to
 * -2147483648..2147483647; NaN and both infinities become 0. So 1.0 and
 * anything above it clip to 2147483647, -1.0 is -2147483648, and the
 * library's silence range -65536..65535 is the floats with |x| < 2^-15
 * (x = -2^-15 itself included).
 *
 * from_s32: the float nearest to y / 2^31 (ties to even). y / 2^31 is exact
 * in double and float has a 24-bit significand, so outputs with |y| >= 2^24
 * are rounded to the nearest multiple of their float spacing; smaller ones
 * are exact.
 *
 * Neither depends on the floating-point environment's rounding mode beyond
 * the default round-to-nearest of the int-to-float conversion, nor raises a
 * floating-point exception anyone reads: the module is compiled with
 * -fno-trapping-math, which lets gcc vectorise to_s32's selects.
 */
#ifndef DCR_LV2_CONVERT_H
#define DCR_LV2_CONVERT_H

#include <bit>
#include <cmath>
#include <cstdint>

namespace dcr_lv2 {

inline int32_t to_s32(float x) noexcept {
    // Written without branches in 32-bit lanes only, so that a loop of it
    // compiles to vector code (masks, min and max, truncating conversions)
    // whose cost does not depend on the signs of the samples. Checked
    // against the definition above on every float.
    //
    // NaN and both infinities (all exponent bits set) become 0: their bits
    // are masked off.
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t keep = (bits & 0x7F800000u) == 0x7F800000u ? 0u : ~0u;
    float y = std::bit_cast<float>(bits & keep);
    // 1.0 and above give INT32_MAX; the rest is held to -1 .. the float
    // below 1, where v = y * 2^31 is exact and lies in -2^31 .. 2^31 - 128.
    const uint32_t top = y >= 1.0f ? ~0u : 0u;
    y = y > -1.0f ? y : -1.0f;  // the forms of maxps and minps
    y = y < 0x1.fffffep-1f ? y : 0x1.fffffep-1f;
    const float v = y * 2147483648.0f;
    // i = v truncated; v - i is exact (both lie in one binade's grid), so
    // comparing it with +-0.5 rounds halves away from zero.
    const int32_t i = static_cast<int32_t>(v);
    const float frac = v - static_cast<float>(i);
    const int32_t up = frac >= 0.5f ? 1 : 0;
    const int32_t down = frac <= -0.5f ? 1 : 0;
    const uint32_t r = static_cast<uint32_t>(i + up - down);
    return static_cast<int32_t>((r & ~top) | (0x7FFFFFFFu & top));
}

inline float from_s32(int32_t y) noexcept {
    // int32 -> float rounds to nearest; the power-of-two scale is exact.
    return static_cast<float>(y) * (1.0f / 2147483648.0f);
}

}  // namespace dcr_lv2

#endif
