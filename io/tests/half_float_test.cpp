/*
 * Exercises float_to_half and half_to_float, the conversions between 32-bit floats and 16-bit
 * half-precision bit patterns. A table fixes chosen conversions: rounding of ties away from zero,
 * overflow to infinity, subnormals, signed zero, and NaN payloads. Two exhaustive loops then walk
 * every half pattern. The first checks that each half decodes to its exact value and encodes back
 * to the same bits. The second checks that every midpoint between neighbouring finite halves, and
 * the floats just beside it, round to the expected side for both signs.
 */
#include "io/codec/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qh::io {
namespace {

// Copies the bytes rather than casting the pointer, so exact bit patterns such as NaN payloads can
// be built and read back.
float from_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t bits_of(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

TEST(HalfFloat, FloatToHalfTable) {
    struct Case {
        float value;
        uint16_t expected;
        const char* what;
    };
    // Halves near 1 step by 2^-10, so 1 + 2^-11 lies exactly between 0x3C00 and 0x3C01.
    // Ties-to-even would keep the even 0x3C00, but 0x3C01 is expected because ties go away from
    // zero. The NaN at 0x7F800001 has its payload only in the 13 dropped bits, yet it must come
    // out as 0x7C01 rather than infinity.
    const Case cases[] = {
        {1.0f, 0x3C00, "one"},
        {-2.0f, 0xC000, "minus two"},
        {65504.0f, 0x7BFF, "largest half"},
        {65520.0f, 0x7C00, "halfway to 65536 rounds up to infinity"},
        {65519.996f, 0x7BFF, "just below that tie"},
        {1.0f + std::ldexp(1.0f, -11), 0x3C01, "tie between 1 and the next half goes away from zero"},
        {-(1.0f + std::ldexp(1.0f, -11)), 0xBC01, "negative tie goes away from zero too"},
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02, "tie above an odd half"},
        {std::ldexp(1.0f, -24), 0x0001, "smallest subnormal"},
        {std::ldexp(1.0f, -25), 0x0001, "half the smallest subnormal rounds up"},
        {std::ldexp(1.0f, -26), 0x0000, "a quarter of it is zero"},
        {-std::ldexp(1.0f, -26), 0x8000, "and keeps its sign"},
        {std::ldexp(1.0f, -14), 0x0400, "smallest normal"},
        {std::ldexp(1023.5f, -24), 0x0400, "largest subnormal tie carries into the smallest normal"},
        {std::numeric_limits<float>::denorm_min(), 0x0000, "float subnormal"},
        {0.0f, 0x0000, "zero"},
        {-0.0f, 0x8000, "negative zero"},
        {std::numeric_limits<float>::infinity(), 0x7C00, "infinity"},
        {-std::numeric_limits<float>::infinity(), 0xFC00, "negative infinity"},
        {1e10f, 0x7C00, "far past the range"},
        {from_bits(0x7F800001u), 0x7C01, "NaN with payload only in dropped bits stays NaN"},
        {from_bits(0xFF800001u), 0xFC01, "and keeps its sign"},
        {from_bits(0x7FC00000u), 0x7E00, "quiet NaN keeps its payload"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float_to_half(c.value), c.expected) << c.what;
    }
}

TEST(HalfFloat, HalfToFloatTable) {
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(half_to_float(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
    // Negative zero equals zero under ==, so its sign is checked on the raw bits.
    EXPECT_EQ(bits_of(half_to_float(0x8000)), 0x80000000u);
    EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
    const float nan = half_to_float(0x7E00);
    EXPECT_TRUE(std::isnan(nan));
    // The half mantissa 0x200 of 0x7E00 shifted left by 13 bits gives the float payload 0x400000,
    // so the quiet bit survives decoding.
    EXPECT_EQ(bits_of(nan) & 0x7FFFFFu, 0x400000u);
}

// Every half value decodes to the number its bits denote (checked against a
// formula of its own) and encodes back to the same bits, NaN payloads included.
TEST(HalfFloat, AllHalvesDecodeExactlyAndRoundTrip) {
    // Covers all 65536 bit patterns, including both signs, infinities and every NaN.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const uint16_t bits = static_cast<uint16_t>(h);
        const float value = half_to_float(bits);
        const uint32_t exponent = (h >> 10) & 0x1F;
        const uint32_t mantissa = h & 0x3FF;
        const float sign = (h & 0x8000) ? -1.0f : 1.0f;
        // Exponent 31 holds infinity when the mantissa is zero and NaN otherwise. NaN values
        // cannot be compared with ==, so only isnan is checked here, and their payloads are
        // covered by the round trip below.
        if (exponent == 31) {
            if (mantissa == 0) {
                EXPECT_EQ(value, sign * std::numeric_limits<float>::infinity()) << h;
            } else {
                EXPECT_TRUE(std::isnan(value)) << h;
            }
        } else {
            // Subnormals are mantissa times 2^-24. Normals are (1024 + mantissa) times 2^(exponent
            // - 25); for 0x3C00, exponent 15 and mantissa 0 give 1024 times 2^-10 = 1.
            const float expected = exponent == 0 ? sign * std::ldexp(static_cast<float>(mantissa), -24)
                                                 : sign * std::ldexp(static_cast<float>(1024 + mantissa),
                                                                     static_cast<int>(exponent) - 25);
            ASSERT_EQ(bits_of(value), bits_of(expected)) << "half 0x" << std::hex << h;
        }
        // Decoding must be lossless, so encoding the decoded float must give back the original
        // bits, including each NaN payload.
        ASSERT_EQ(float_to_half(value), bits) << "half 0x" << std::hex << h;
    }
}

// Between every two neighbouring finite halves (and between the largest and
// infinity): the exact midpoint goes to the one farther from zero, the floats
// just beside it go to their own side.
TEST(HalfFloat, EveryMidpointRoundsAwayFromZero) {
    // Walks every non-negative finite half from 0x0000 to 0x7BFF as the lower neighbour.
    for (uint32_t lower = 0; lower < 0x7C00; ++lower) {
        const uint32_t upper = lower + 1;
        const float lo = half_to_float(static_cast<uint16_t>(lower));
        // Above 65504 the next step would be 65536; its midpoint is 65520.
        const float hi = upper == 0x7C00 ? 65536.0f : half_to_float(static_cast<uint16_t>(upper));
        const float mid = (lo + hi) * 0.5f;  // exact: halves carry 11 significant bits
        for (const float sign : {1.0f, -1.0f}) {
            // The sign bit is ORed into the expected bits, since negative values must round to the
            // mirror image of the positive ones.
            const uint16_t s = sign < 0 ? 0x8000 : 0;
            ASSERT_EQ(float_to_half(sign * mid), s | upper) << "midpoint above 0x" << std::hex << lower;
            // Stepping toward zero moves just below the midpoint in magnitude for either sign, so
            // the result must be the lower half. Stepping away from zero must give the upper half.
            ASSERT_EQ(float_to_half(sign * std::nextafter(mid, 0.0f)), s | lower) << std::hex << lower;
            ASSERT_EQ(float_to_half(sign * std::nextafter(mid, 1e30f)), s | upper) << std::hex << lower;
        }
    }
}

}  // namespace
}  // namespace qh::io
