/*
 * Checks how a SIMD level is chosen from raw CPUID words and how levels are named and used for
 * dispatch. A table of cases feeds hand-built words to classify_simd_level. simd_level_name maps
 * integer levels to labels, and any value outside 0..4, including negatives, gives "Unknown".
 * detect_simd_level must match classifying read_cpuid_words on the running machine and return the
 * same level on a second call. use_simd_kernels(true) must be false on any machine, while
 * use_simd_kernels(false) is true only at AVX2 or AVX-512.
 */
#include "sim/simd_level.h"

#include <gtest/gtest.h>

namespace qh::sim {
namespace {

constexpr uint32_t kFma = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kSse2 = 1u << 26;
constexpr uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;

TEST(SimdLevel, ClassificationTable) {
    struct Case {
        const char* what;
        CpuidWords words;
        SimdLevel level;
    };
    const uint32_t avx_ecx = kFma | kOsxsave | kAvx;
    // The first word behaves as the highest available leaf. At 0 the result is Scalar even with
    // every feature bit set, and at 6 the AVX2 and AVX-512F bits are ignored. AVX2 needs FMA, AVX
    // and OSXSAVE together with the right XCR0 bits, and AVX-512 also needs AVX2's XCR0 state.
    const Case cases[] = {
        {"no CPUID leaves", {0, avx_ecx, kSse2, kAvx2 | kAvx512f, 0xE7}, SimdLevel::Scalar},
        {"old processor with SSE2", {1, 0, kSse2, 0, 0}, SimdLevel::SSE2},
        {"old processor without SSE2", {1, 0, 0, 0, 0}, SimdLevel::Scalar},
        {"AVX2 bits but no leaf 7", {6, avx_ecx, kSse2, kAvx2, 0x7}, SimdLevel::SSE2},
        {"AVX2 and FMA with YMM state", {13, avx_ecx, kSse2, kAvx2, 0x7}, SimdLevel::AVX2},
        {"AVX2 without OS support for YMM state", {13, avx_ecx, kSse2, kAvx2, 0x1}, SimdLevel::SSE2},
        {"XCR0 ignored without OSXSAVE", {13, kFma | kAvx, kSse2, kAvx2, 0xE7}, SimdLevel::SSE2},
        {"AVX2 without FMA", {13, kOsxsave | kAvx, kSse2, kAvx2, 0x7}, SimdLevel::SSE2},
        {"AVX2 without the AVX bit", {13, kFma | kOsxsave, kSse2, kAvx2, 0x7}, SimdLevel::SSE2},
        {"AVX-512 with full state", {13, avx_ecx, kSse2, kAvx2 | kAvx512f, 0xE7}, SimdLevel::AVX512},
        {"AVX-512F but ZMM state not saved", {13, avx_ecx, kSse2, kAvx2 | kAvx512f, 0x7}, SimdLevel::AVX2},
        {"ZMM state without YMM state", {13, avx_ecx, kSse2, kAvx2 | kAvx512f, 0xE1}, SimdLevel::SSE2},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_simd_level(c.words), c.level) << c.what;
}

TEST(SimdLevel, NamesAndDispatchChoice) {
    EXPECT_STREQ(simd_level_name(0), "Scalar");
    EXPECT_STREQ(simd_level_name(1), "SSE2");
    EXPECT_STREQ(simd_level_name(SimdLevel::AVX2), "AVX2+FMA");
    EXPECT_STREQ(simd_level_name(3), "AVX-512");
    EXPECT_STREQ(simd_level_name(4), "ARM64 NEON");
    EXPECT_STREQ(simd_level_name(7), "Unknown");
    EXPECT_STREQ(simd_level_name(-1), "Unknown");

    const SimdLevel level = detect_simd_level();
    EXPECT_EQ(level, classify_simd_level(read_cpuid_words()));
    EXPECT_EQ(detect_simd_level(), level);
    EXPECT_FALSE(use_simd_kernels(true));
    EXPECT_EQ(use_simd_kernels(false), level == SimdLevel::AVX2 || level == SimdLevel::AVX512);
}

}  // namespace
}  // namespace qh::sim
