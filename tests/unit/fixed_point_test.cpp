// SPDX-License-Identifier: MIT
// The fixed-point helpers at their boundaries, each against a plain
// wide-integer formula written independently of the helper.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixed_point.h"
#include "test_support.h"

namespace {

// Held in 64 bits because 2^32 does not fit an int32_t. It is both the modulus for 32-bit wrapping
// and the divisor for products scaled down by 2^32.
constexpr int64_t kTwo32 = int64_t{1} << 32;

// C++ division truncates toward zero, so a negative dividend with a remainder needs one more step
// down: -1 / 32768 gives 0 and becomes -1. Testing only the sign of a is enough because b must be
// positive.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// Reduces v modulo 2^32 into 0..2^32-1, then moves the upper half down to the negatives. For
// INT32_MAX + 1 the residue is 2^31, which maps to -2^31.
int64_t wrap32(int64_t v) {
    v %= kTwo32;
    if (v < 0) v += kTwo32;
    return v >= kTwo32 / 2 ? v - kTwo32 : v;
}

// Round to nearest, halves up, of v / 2^k, without forming v + 2^(k-1).
int64_t round_shift(int64_t v, int k) {
    // k must be at least 1. With k = 0, unit / 2 would be 0 and the last step would add 1 to every
    // value.
    const int64_t unit = int64_t{1} << k;
    const int64_t q = floor_div(v, unit);
    const int64_t r = v - q * unit;  // 0 <= r < unit
    // A remainder of exactly half counts upward for either sign. With k = 15, -16384 gives q = -1
    // and r = 16384, so the result is 0, while -16385 leaves r = 16383 and stays at -1.
    return q + (r >= unit / 2 ? 1 : 0);
}

TEST(FixedPoint, Add32Wrap) {
    const int32_t values[] = {0, 1, -1, 2, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1,
                              1 << 30, -(1 << 30), 16384, -16384};
    for (int32_t a : values) {
        for (int32_t b : values) {
            // Widening a before the addition keeps the expected sum from overflowing, so the wrap
            // happens only in wrap32.
            EXPECT_EQ(dcr::add32_wrap(a, b), wrap32(int64_t{a} + b)) << a << " + " << b;
        }
    }
    EXPECT_EQ(dcr::add32_wrap(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(dcr::add32_wrap(INT32_MIN, -1), INT32_MAX);
    EXPECT_EQ(dcr::add32_wrap(INT32_MIN, INT32_MIN), 0);
}

TEST(FixedPoint, Products) {
    const int16_t a16[] = {0, 1, -1, 32767, -32768, 32766, -32766, 32764};
    for (int16_t a : a16) {
        for (int16_t b : a16) EXPECT_EQ(dcr::mul16x16_32(a, b), int64_t{a} * int64_t{b});
    }
    // The largest magnitude a 16x16 product can reach is 2^30, so a 32-bit result holds every
    // product without wrapping.
    EXPECT_EQ(dcr::mul16x16_32(-32768, -32768), 1 << 30);
    const int32_t a32[] = {0, 1, -1, INT32_MAX, INT32_MIN, 32766, -32766, 0x7FFF781F};
    for (int32_t a : a32) {
        for (int32_t b : a32) {
            EXPECT_EQ(dcr::mul32x32_64(a, b), int64_t{a} * int64_t{b});
        }
    }
    EXPECT_EQ(dcr::mul32x32_64(INT32_MIN, INT32_MIN), int64_t{1} << 62);
}

TEST(FixedPoint, RoundingShift32Wraps) {
    const int32_t accs[] = {0,
                            16383,
                            16384,
                            -16384,
                            -16385,
                            32767 * 32768,
                            -32768 * 32768,
                            INT32_MAX,
                            INT32_MAX - 16383,
                            INT32_MAX - 16384,
                            INT32_MAX - 16385,
                            INT32_MIN,
                            INT32_MIN + 1,
                            INT32_MIN + 16383};
    for (int32_t acc : accs) {
        // The order matters here: the half unit is added, the sum wraps to 32 bits, and only then
        // is it divided. Dividing the unwrapped sum would give 65536 instead of -65536 for inputs
        // near INT32_MAX.
        EXPECT_EQ(dcr::pshr32_q15_wrap(acc), floor_div(wrap32(int64_t{acc} + 16384), 32768))
            << acc;
    }
    // Near INT32_MAX the added half unit wraps the sum negative.
    EXPECT_EQ(dcr::pshr32_q15_wrap(INT32_MAX - 16385), 65535);
    // The last input that does not wrap: adding 16384 lands exactly on INT32_MAX, and the floor of
    // that over 32768 is 65535.
    EXPECT_EQ(dcr::pshr32_q15_wrap(INT32_MAX - 16384), 65535);
    // One higher, the sum is 2^31, which wraps to INT32_MIN, and -2^31 / 2^15 is -65536.
    EXPECT_EQ(dcr::pshr32_q15_wrap(INT32_MAX - 16383), -65536);
    EXPECT_EQ(dcr::pshr32_q15_wrap(INT32_MAX), -65536);
    EXPECT_EQ(dcr::pshr32_q15_wrap(-16384), 0);  // a half rounds up
    EXPECT_EQ(dcr::pshr32_q15_wrap(-16385), -1);
}

TEST(FixedPoint, RoundingShift64) {
    const int64_t accs[] = {0,
                            16383,
                            16384,
                            -16384,
                            -16385,
                            int64_t{1} << 46,
                            -(int64_t{1} << 46),
                            (int64_t{1} << 46) + 16383,
                            (int64_t{1} << 27) - 1,
                            int64_t{1} << 27,
                            -(int64_t{1} << 27),
                            -(int64_t{1} << 27) - 1,
                            int64_t{1} << 61,
                            -(int64_t{1} << 61),
                            (int64_t{1} << 61) - 1,
                            INT64_MAX - (int64_t{1} << 27),
                            INT64_MIN,
                            INT64_MIN + 1};
    for (int64_t acc : accs) {
        EXPECT_EQ(dcr::pshr64_q15(acc), round_shift(acc, 15)) << acc;
        EXPECT_EQ(dcr::pshr64_q28(acc), round_shift(acc, 28)) << acc;
    }
    // Exactly minus one half in Q28 rounds up to 0, and the next lower accumulator rounds to -1.
    EXPECT_EQ(dcr::pshr64_q28(-(int64_t{1} << 27)), 0);
    EXPECT_EQ(dcr::pshr64_q28(-(int64_t{1} << 27) - 1), -1);
    // The division is exact, and the result needs more than 32 bits, so this shift does not
    // saturate or narrow by itself.
    EXPECT_EQ(dcr::pshr64_q28(INT64_MIN), -(int64_t{1} << 35));
}

TEST(FixedPoint, Saturation) {
    const int32_t v16[] = {0, 32767, 32768, -32768, -32769, INT32_MAX, INT32_MIN, 65535, -65536};
    for (int32_t v : v16) {
        EXPECT_EQ(dcr::sat16(v), v < -32768 ? -32768 : (v > 32767 ? 32767 : v)) << v;
    }
    const int64_t v32[] = {0,         INT32_MAX,          int64_t{INT32_MAX} + 1,
                           INT32_MIN, int64_t{INT32_MIN} - 1, INT64_MAX,
                           INT64_MIN, int64_t{1} << 35,   -(int64_t{1} << 35)};
    for (int64_t v : v32) {
        // The comparison runs in 64 bits, so inputs just outside the int32_t range are still told
        // apart from the limits.
        const int64_t want = v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v);
        EXPECT_EQ(dcr::sat32(v), want) << v;
    }
    EXPECT_EQ(dcr::sat32(int64_t{INT32_MIN} - 1), -2147483647 - 1);
}

TEST(FixedPoint, FadeProduct16) {
    const int16_t gains[] = {1, 2, 15, 31, 63, 127, 255, 256, 16384, 28287, 32703, 32767};
    for (int16_t g : gains) {
        // Covers every 16-bit sample. The counter is 32 bits wide because an int16_t could not
        // pass 32767 to end the loop.
        for (int32_t x = -32768; x <= 32767; ++x) {
            const int16_t y = dcr::fade_mul16(static_cast<int16_t>(x), g);
            ASSERT_EQ(y, floor_div(int64_t{x} * g, 32768)) << x << " * " << g;
            // Fading must not make a sample larger in magnitude, even though the floor pushes
            // negative results away from zero. Negating -32768 is fine here because the operands
            // are promoted to int.
            ASSERT_LE(y < 0 ? -y : y, x < 0 ? -x : x);
        }
    }
    EXPECT_EQ(dcr::fade_mul16(-32768, 32767), -32767);
    EXPECT_EQ(dcr::fade_mul16(32767, 32767), 32766);
    EXPECT_EQ(dcr::fade_mul16(-1, 1), -1);
    EXPECT_EQ(dcr::fade_mul16(1, 32767), 0);
}

TEST(FixedPoint, FadeProduct32) {
    const int16_t gains[] = {1, 2, 15, 63, 255, 16384, 32767};
    std::vector<int32_t> xs = {0,         1,         -1,        2,          3,       -2, -3,
                               65535,     -65536,    INT32_MAX, INT32_MIN,  1 << 30, -(1 << 30),
                               INT32_MAX - 1, INT32_MIN + 1};
    dcr_test::Rng rng(32);
    for (int i = 0; i < 2000; ++i) xs.push_back(rng.i32());
    for (int16_t g : gains) {
        for (int32_t x : xs) {
            const int32_t y = dcr::fade_mul32(x, g);
            // The product is floored at 2^16 and then doubled, so the lowest result bit is always
            // 0. For x = 3 and g = 32767, 98301 / 65536 floors to 1 and gives 2.
            ASSERT_EQ(y, 2 * floor_div(int64_t{x} * g, 65536)) << x << " * " << g;
            ASSERT_EQ(y % 2, 0);
        }
    }
    EXPECT_EQ(dcr::fade_mul32(INT32_MIN, 32767), -2147418112);
    EXPECT_EQ(dcr::fade_mul32(INT32_MAX, 32767), 2147418110);
    // The floor is -1 before doubling, so -1 becomes -2. The magnitude bound checked for the
    // 16-bit fade therefore does not hold for this one.
    EXPECT_EQ(dcr::fade_mul32(-1, 32767), -2);
    EXPECT_EQ(dcr::fade_mul32(-1, 1), -2);
    EXPECT_EQ(dcr::fade_mul32(1, 32767), 0);
    EXPECT_EQ(dcr::fade_mul32(3, 32767), 2);
}

TEST(FixedPoint, GainIsTheLow16Bits) {
    const int32_t gains[] = {32767, 1, 0, -1, 32768, 65535, 65536 + 32767, -32769,
                             0x12345678, INT32_MIN, INT32_MAX, 32767 - 512 * 64};
    for (int32_t v : gains) {
        // The remainder takes the sign of v, so negatives are shifted into 0..65535 before the
        // upper half is read as negative. -32769 becomes 32767, and 32768 becomes -32768.
        int64_t low = int64_t{v} % 65536;
        if (low < 0) low += 65536;
        EXPECT_EQ(dcr::gain_q15(v), low >= 32768 ? low - 65536 : low) << v;
    }
}

TEST(FixedPoint, Shift64Wraps) {
    const int64_t values[] = {0, 1, -1, (int64_t{1} << 61) - 1, -(int64_t{1} << 61),
                              int64_t{1} << 61, int64_t{1} << 62, -(int64_t{1} << 62) - 1,
                              INT64_MAX, INT64_MIN};
    for (int64_t v : values) {
        for (int k : {0, 1, 2, 3}) {
            uint64_t want = static_cast<uint64_t>(v);
            // The doubling is done on an unsigned value because signed overflow is undefined,
            // whereas unsigned arithmetic wraps.
            for (int i = 0; i < k; ++i) want += want;  // doubling modulo 2^64
            EXPECT_EQ(dcr::shl64_wrap(v, k), static_cast<int64_t>(want)) << v << " << " << k;
        }
    }
    // The largest value that still fits after a shift by 2: 4 * (2^61 - 1) is 2^63 - 4.
    EXPECT_EQ(dcr::shl64_wrap((int64_t{1} << 61) - 1, 2), INT64_MAX - 3);
    EXPECT_EQ(dcr::shl64_wrap(-(int64_t{1} << 61), 2), INT64_MIN);
    EXPECT_EQ(dcr::shl64_wrap(int64_t{1} << 62, 2), 0);
}

// floor(s * a / 2^32) by long multiplication of the magnitudes in 32-bit
// pieces; needs no wide type.
int64_t floor_product_shift32(int64_t s, int32_t a) {
    const bool negative = (s < 0) != (a < 0) && s != 0 && a != 0;
    // The magnitude is formed by unsigned subtraction because negating INT64_MIN as a signed value
    // would overflow. It yields 2^63 here.
    const uint64_t ms = s < 0 ? uint64_t{0} - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    const uint64_t ma = a < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{a})
                              : static_cast<uint64_t>(int64_t{a});
    const uint64_t hi = ms >> 32, lo = ms & 0xFFFFFFFFu;
    const uint64_t lo_prod = lo * ma;  // < 2^63
    const uint64_t hi_prod = hi * ma;  // <= 2^62
    // The low product contributes only its carry above bit 32. The total is at most 2^62, so it
    // fits int64_t with either sign.
    const uint64_t whole = hi_prod + (lo_prod >> 32);
    const bool fraction = (lo_prod & 0xFFFFFFFFu) != 0;
    if (!negative) return static_cast<int64_t>(whole);
    // The floor of a negative product is minus the ceiling of its magnitude, so dropped bits add
    // one before negation. For s = -1 and a = 1, whole is 0 with a fraction, giving -1.
    return -static_cast<int64_t>(whole + (fraction ? 1 : 0));
}

// Where a 128-bit integer exists, the reference is checked first, then all three product forms are
// held to it. A failed ASSERT returns only from this helper, so the calling loops go on to the
// next pair.
void expect_floor_product(int64_t s, int32_t a) {
    const int64_t want = floor_product_shift32(s, a);
#if defined(__SIZEOF_INT128__)
    __int128 p = static_cast<__int128>(s) * a;
    __int128 q = p / kTwo32;
    if (p % kTwo32 != 0 && p < 0) --q;
    ASSERT_EQ(want, static_cast<int64_t>(q)) << "the long multiplication itself, " << s << " " << a;
#endif
    ASSERT_EQ(dcr::mul64x32_floor32(s, a), want) << s << " * " << a;
    ASSERT_EQ(dcr::mul64x32_floor32_halves(s, a), want) << s << " * " << a;
    // The form the high-precision filter calls, with its prepared coefficient.
    ASSERT_EQ(dcr::floor_mul_q32(s, dcr::coef_q32(a)), want) << s << " * " << a;
}

TEST(FixedPoint, FloorProduct64x32) {
    const int64_t p62 = int64_t{1} << 62;
    std::vector<int64_t> histories = {0,        1,           -1,       p62,      -p62,
                                      p62 - 1,  -p62 + 1,    p62 + 1,  -p62 - 1, p62 / 2,
                                      INT64_MAX, INT64_MIN,  kTwo32 - 1, kTwo32, -kTwo32,
                                      -kTwo32 + 1, kTwo32 + 1};
    // Upper halves of both signs with lower halves 0 and 2^32 - 1.
    for (int64_t hi : {int64_t{5}, int64_t{-5}, int64_t{INT32_MAX}, int64_t{INT32_MIN},
                       int64_t{1} << 30, -(int64_t{1} << 30), (int64_t{1} << 30) - 1,
                       -(int64_t{1} << 30) - 1}) {
        histories.push_back(hi * kTwo32);
        // The lower half is a non-negative offset even when hi is negative. With hi = INT32_MAX
        // the sum is exactly INT64_MAX, so nothing overflows.
        histories.push_back(hi * kTwo32 + (kTwo32 - 1));
    }
    const int32_t coefficients[] = {0,     1,      -1,    2,        -2,      INT32_MAX,
                                    INT32_MIN, 12345, -12345, 0x7FFF781F,
                                    static_cast<int32_t>(0xC00087E0u), -0x7FFF781F,
                                    1 << 30, -(1 << 30)};
    constexpr uint32_t kCoefficients = sizeof coefficients / sizeof coefficients[0];
    for (int64_t s : histories) {
        for (int32_t a : coefficients) expect_floor_product(s, a);
    }
    dcr_test::Rng rng(64);
    for (int i = 0; i < 4000; ++i) {
        // Histories of every magnitude, from a few bits to the full 64.
        const int64_t s = rng.i64() >> rng.below(63);
        // Every fourth round pairs a random history with a listed boundary coefficient, and the
        // rest draw both operands at random.
        const int32_t a = i % 4 == 0 ? coefficients[rng.below(kCoefficients)] : rng.i32();
        expect_floor_product(s, a);
    }
}

}  // namespace
