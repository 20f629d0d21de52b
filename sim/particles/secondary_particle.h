#pragma once
// The secondary particle record (sparks, embers and spray) shared by the particle
// shaders and the host. GLSL twin: shaders/include/secondary_particle.glsl (offsets
// checked against compiled SPIR-V by the block layout test).
//
// `life` counts down in seconds; a record with life <= 0 is dead and the next step
// drops it. `max_life` is the life it was born with, so the draw can fade a sprite
// in and out without knowing the emission rules. `heat` starts near 1 and cools
// towards 0: it sets the colour and how strongly gravity wins over the gas.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// Most particles one system holds: the size of each of its two particle buffers.
inline constexpr uint32_t kMaxSecondaryParticles = 65536;

// kind word: bits 0..7 the kind, bits 8..31 a per-particle hash the shaders use
// for flicker and noise offsets.
enum class SecondaryParticleKind : uint32_t { Spark = 0, Spray = 1 };
inline constexpr uint32_t kSecondaryKindMask = 0xffu;

struct SecondaryParticle {
    float position[3];  // world space
    float life;         // seconds left
    float velocity[3];  // world units per second
    float max_life;     // seconds at birth
    float size;         // sprite radius in world units
    float heat;         // 1 hot .. 0 cold
    uint32_t kind;      // SecondaryParticleKind in the low byte
    uint32_t reserved;  // 0
};

static_assert(sizeof(SecondaryParticle) == 48);
static_assert(offsetof(SecondaryParticle, position) == 0);
static_assert(offsetof(SecondaryParticle, life) == 12);
static_assert(offsetof(SecondaryParticle, velocity) == 16);
static_assert(offsetof(SecondaryParticle, max_life) == 28);
static_assert(offsetof(SecondaryParticle, size) == 32);
static_assert(offsetof(SecondaryParticle, heat) == 36);
static_assert(offsetof(SecondaryParticle, kind) == 40);
static_assert(offsetof(SecondaryParticle, reserved) == 44);

}  // namespace qh::sim
