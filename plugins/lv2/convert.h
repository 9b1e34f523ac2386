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
 * the default round-to-nearest of the int-to-float conversion.
 */
#ifndef DCR_LV2_CONVERT_H
#define DCR_LV2_CONVERT_H

#include <cmath>
#include <cstdint>

namespace dcr_lv2 {

inline int32_t to_s32(float x) noexcept {
    if (!std::isfinite(x)) return 0;
    const double v = static_cast<double>(x) * 2147483648.0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    // v lies strictly inside the range and has at most 53 significant bits,
    // so v +- 0.5 is exact and truncation gives the rounded value.
    return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5);
}

inline float from_s32(int32_t y) noexcept {
    // int32 -> float rounds to nearest; the power-of-two scale is exact.
    return static_cast<float>(y) * (1.0f / 2147483648.0f);
}

}  // namespace dcr_lv2

#endif
