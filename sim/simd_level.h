#pragma once
// The processor's vector instruction level, detected once per process, and the
// run-time choice between the AVX2 and the scalar CPU kernels.

#include <cstdint>

namespace qh::sim {

enum class SimdLevel : int32_t {
    Scalar = 0,
    SSE2 = 1,
    AVX2 = 2,     // AVX2 with FMA
    AVX512 = 3,
    NEON = 4,     // a name only; never detected on x86-64
};

// The CPUID and XCR0 words the classification reads. xcr0 is only meaningful when
// leaf-1 ECX has OSXSAVE (bit 27).
struct CpuidWords {
    uint32_t max_leaf = 0;      // CPUID leaf 0, EAX
    uint32_t leaf1_ecx = 0;
    uint32_t leaf1_edx = 0;
    uint32_t leaf7_ebx = 0;     // leaf 7, sub-leaf 0
    uint64_t xcr0 = 0;          // XGETBV(0)
};

// The level a processor with these words has. Pure, so tests can feed any machine.
SimdLevel classify_simd_level(const CpuidWords& words);

// Reads this processor's words (all zero off x86-64).
CpuidWords read_cpuid_words();

// The cached level of this processor (thread-safe; computed on first use).
SimdLevel detect_simd_level();

// "Scalar", "SSE2", "AVX2+FMA", "AVX-512", "ARM64 NEON"; "Unknown" for other values.
const char* simd_level_name(int32_t level);
inline const char* simd_level_name(SimdLevel level) { return simd_level_name(static_cast<int32_t>(level)); }

// False when force_scalar is set; else whether the detected level runs the AVX2
// kernels (AVX2 and AVX-512 machines).
bool use_simd_kernels(bool force_scalar);

}  // namespace qh::sim
