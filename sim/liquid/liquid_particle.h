#pragma once
// The liquid solver's two per-particle records, shared with its shaders and the
// liquid renderer. GLSL twin: shaders/include/liquid_particle.glsl (offsets checked
// against compiled SPIR-V by the block layout test).
//
// LiquidParticle (32 bytes) keeps position as 3 x f32 at offset 0, where the
// liquid renderer reads it. The APIC affine matrix C (3 x 3) does not fit beside
// position and velocity in f32, so it lives in the 24-byte aux record as nine
// halves, row-major, two per word (the low half first), followed by the age.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// flags bits.
inline constexpr uint32_t kParticleAlive = 1u << 0;
inline constexpr uint32_t kParticleSeeded = 1u << 1;   // placed by reseeding rather than by emission or a preset
inline constexpr uint32_t kParticleKindShift = 8;      // bits 8..15: emitter index + 1 (0: preset or reseed)

struct LiquidParticle {
    float position[3];  // world space
    float velocity[3];  // world units per second
    uint32_t flags;
    float radius;       // world units, for the renderer and the seeding spacing
};

struct LiquidParticleAux {
    uint32_t affine[5];  // halves: C00 C01 | C02 C10 | C11 C12 | C20 C21 | C22 age(seconds)
    uint32_t id;         // stable per seeded particle (hash seed, debugging)
};

static_assert(sizeof(LiquidParticle) == 32);
static_assert(offsetof(LiquidParticle, position) == 0);
static_assert(offsetof(LiquidParticle, velocity) == 12);
static_assert(offsetof(LiquidParticle, flags) == 24);
static_assert(offsetof(LiquidParticle, radius) == 28);
static_assert(sizeof(LiquidParticleAux) == 24);
static_assert(offsetof(LiquidParticleAux, affine) == 0);
static_assert(offsetof(LiquidParticleAux, id) == 20);

}  // namespace qh::sim
