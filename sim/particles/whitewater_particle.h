#pragma once
// The whitewater particle record, shared by the whitewater shaders and the liquid
// renderer's sprite draw. GLSL twin: shaders/include/whitewater_particle.glsl (offsets
// checked against compiled SPIR-V by the block layout test).
//
// Whitewater particles are spray (in the air), foam (riding the surface) and bubbles
// (under it). `life` counts down in seconds; a particle with life <= 0 is dead and is
// dropped by the next step. The kind word also keeps the life the particle was born
// with (bits 8..15, in sixteenths of a second), so the renderer can fade a sprite in
// and out without knowing the emission rules, and a per-particle hash (bits 16..31)
// for sprite variation. A change of kind keeps both.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

enum class WhitewaterKind : uint32_t { Spray = 0, Foam = 1, Bubble = 2 };

// kind word: bits 0..7 the kind, bits 8..15 the life at birth in 1/16 s, bits
// 16..31 a per-particle hash.
inline constexpr uint32_t kWhitewaterKindMask = 0xffu;
inline constexpr uint32_t kWhitewaterBirthLifeShift = 8;
inline constexpr float kWhitewaterBirthLifeUnit = 1.0f / 16.0f;
inline constexpr uint32_t kWhitewaterHashShift = 16;

inline WhitewaterKind whitewater_kind(uint32_t kind_word) { return WhitewaterKind(kind_word & kWhitewaterKindMask); }
inline float whitewater_birth_life(uint32_t kind_word) {
    return float((kind_word >> kWhitewaterBirthLifeShift) & 0xffu) * kWhitewaterBirthLifeUnit;
}

struct WhitewaterParticle {
    float position[3];  // world space
    float life;         // seconds left
    float velocity[3];  // world units per second
    uint32_t kind;      // WhitewaterKind in the low byte
};

static_assert(sizeof(WhitewaterParticle) == 32);
static_assert(offsetof(WhitewaterParticle, position) == 0);
static_assert(offsetof(WhitewaterParticle, life) == 12);
static_assert(offsetof(WhitewaterParticle, velocity) == 16);
static_assert(offsetof(WhitewaterParticle, kind) == 28);

}  // namespace qh::sim
