/*
 * Works out the processor's vector level from raw CPUID and XCR0 words and caches it for the
 * process. read_cpuid_words collects the words on x86 builds and leaves them zero elsewhere.
 * classify_simd_level turns them into a level without touching the hardware, so any machine can be
 * described to it. detect_simd_level chains the two once through a function-local static, and
 * use_simd_kernels maps that level onto the AVX2-or-scalar kernel choice.
 */
#include "sim/simd_level.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QH_SIMD_X86 1
#endif

namespace qh::sim {

namespace {

constexpr uint32_t kLeaf1EcxFma = 1u << 12;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr uint64_t kXcr0AvxState = 0x6;      // SSE and YMM state
constexpr uint64_t kXcr0Avx512State = 0xE0;  // opmask, ZMM upper halves, ZMM 16..31

#if defined(QH_SIMD_X86)
// XGETBV without asking the compiler for the XSAVE extension on the whole file.
uint64_t read_xcr0() {
    uint32_t eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t(edx) << 32) | eax;
}
#endif

}  // namespace

SimdLevel classify_simd_level(const CpuidWords& words) {
    if (words.max_leaf == 0) return SimdLevel::Scalar;
    const bool osxsave = (words.leaf1_ecx & kLeaf1EcxOsxsave) != 0;
    // AVX is usable only if the operating system saves both SSE and YMM state, so both XCR0 bits
    // must be set, and XCR0 counts only when OSXSAVE is reported.
    const bool avx_state = osxsave && (words.xcr0 & kXcr0AvxState) == kXcr0AvxState;
    const bool avx512_state = avx_state && (words.xcr0 & kXcr0Avx512State) == kXcr0Avx512State;
    const SimdLevel base = (words.leaf1_edx & kLeaf1EdxSse2) != 0 ? SimdLevel::SSE2 : SimdLevel::Scalar;
    // Below leaf 7, leaf7_ebx is never filled, so such a machine ends at SSE2 or Scalar even when
    // leaf 1 reports AVX and FMA.
    if (words.max_leaf < 7) return base;

    const bool fma = (words.leaf1_ecx & kLeaf1EcxFma) != 0;
    const bool avx = (words.leaf1_ecx & kLeaf1EcxAvx) != 0;
    const bool avx2 = (words.leaf7_ebx & kLeaf7EbxAvx2) != 0;
    const bool avx512f = (words.leaf7_ebx & kLeaf7EbxAvx512f) != 0;
    // Each level also requires the lower features: a processor with avx512f but no fma fails this
    // test and the AVX2 test too, and falls back to base.
    if (avx512_state && avx512f && avx2 && fma) return SimdLevel::AVX512;
    if (avx_state && avx && avx2 && fma) return SimdLevel::AVX2;
    return base;
}

CpuidWords read_cpuid_words() {
    CpuidWords words;
#if defined(QH_SIMD_X86)
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    // A zero return means leaf 0 could not be queried; the words stay all zero, which classifies
    // as Scalar.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return words;
    words.max_leaf = eax;
    if (words.max_leaf == 0) return words;
    __cpuid(1, eax, ebx, ecx, edx);
    words.leaf1_ecx = ecx;
    words.leaf1_edx = edx;
    // XGETBV faults unless the operating system enabled it (OSXSAVE).
    if ((ecx & kLeaf1EcxOsxsave) != 0) words.xcr0 = read_xcr0();
    if (words.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        words.leaf7_ebx = ebx;
    }
#endif
    return words;
}

SimdLevel detect_simd_level() {
    // A function-local static is initialised exactly once, and concurrent first calls wait for it,
    // so CPUID runs once per process.
    static const SimdLevel level = classify_simd_level(read_cpuid_words());
    return level;
}

const char* simd_level_name(int32_t level) {
    switch (level) {
        case 0: return "Scalar";
        case 1: return "SSE2";
        case 2: return "AVX2+FMA";
        case 3: return "AVX-512";
        case 4: return "ARM64 NEON";
        default: return "Unknown";
    }
}

bool use_simd_kernels(bool force_scalar) {
    if (force_scalar) return false;
    const SimdLevel level = detect_simd_level();
    // AVX-512 machines also take the AVX2 kernels, while SSE2 machines take the scalar ones.
    return level == SimdLevel::AVX2 || level == SimdLevel::AVX512;
}

}  // namespace qh::sim
