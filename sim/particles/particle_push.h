#pragma once
// The parameter block and the push-constant blocks of the secondary particle
// system. GLSL twin: shaders/include/particle_push.glsl (a shader defines the macro
// of its push block before including it; offsets checked against the compiled
// shaders by the block layout test). Groups of floats that would start at an
// offset not divisible by 16 are single floats on both sides.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// The 56-byte storage block every particle compute shader reaches through its
// device address: where the buffers are and how many particles fit.
struct ParticleBlock {
    uint64_t particles[2] = {};   // 0: the ping-pong particle buffers
    uint64_t counters = 0;        // 16: live, being built, dropped for capacity, 0
    uint64_t dispatch_args = 0;   // 24: (groups, 1, 1, 0) over the live particles
    uint64_t draw_args = 0;       // 32: (6, live, 0, 0)
    uint32_t capacity = 0;        // 40: at most kMaxSecondaryParticles
    uint32_t reserved0 = 0;       // 44
    uint64_t reserved1 = 0;       // 48
};

// particles/particles_step: moves the live particles of `source` into `destination`.
struct ParticleStepPush {
    uint64_t atlas = 0;           // 0: atlas header of the solver driving the frame
    uint64_t block = 0;           // 8: ParticleBlock
    uint32_t source = 0;          // 16: particle buffer read
    uint32_t destination = 0;     // 20: particle buffer written
    uint32_t velocity_ping = 0;   // 24
    uint32_t collider_count = 0;  // 28: 0..16
    float dt = 0.0f;              // 32: clamped step
    float motion_gravity = 0.0f;  // 36: vertical acceleration once cold (world units / s^2)
    float motion_follow = 0.0f;   // 40: share of the gap to the gas velocity closed per 0.1 s
    float motion_cooling = 0.0f;  // 44: heat decay rate (1 / s)
    float motion_scale = 0.0f;    // 48: size of the turbulent eddies (world units)
    float turbulence = 0.0f;      // 52: curl-noise acceleration
    float time = 0.0f;            // 56: seconds
    uint32_t zero = 0;            // 60
};

// particles/particles_emit: appends `count` new particles to `destination`.
struct ParticleEmitPush {
    uint64_t atlas = 0;           // 0
    uint64_t block = 0;           // 8
    uint32_t destination = 0;     // 16
    uint32_t velocity_ping = 0;   // 20
    uint32_t emitter_count = 0;   // 24: 0..16
    uint32_t count = 0;           // 28: 1..4096
    uint32_t liquid_mode = 0;     // 32: 1 near the liquid surface, 0 around the emitters
    uint32_t seed = 0;            // 36
    float mean_life = 0.0f;       // 40: seconds, at least 0.1
    float size = 0.0f;            // 44: sprite radius, at least 0.004
    float time = 0.0f;            // 48
    uint32_t zero = 0;            // 52
};

// particles/particles_finalize: the live count and the indirect arguments.
struct ParticleFinalizePush {
    uint64_t block = 0;
};

// particles/particles_render (vertex and fragment stages).
struct ParticleRenderPush {
    float view_proj[16] = {};     // 0: column-major
    float right[3] = {};          // 64: camera right axis
    float glow = 0.0f;            // 76
    float up[3] = {};             // 80: camera up axis
    float stylized = 0.0f;        // 92: 1 in the stylized shading mode
    uint64_t particles = 0;       // 96: the particle buffer holding the live particles
};

static_assert(sizeof(ParticleBlock) == 56);
static_assert(offsetof(ParticleBlock, particles) == 0);
static_assert(offsetof(ParticleBlock, counters) == 16);
static_assert(offsetof(ParticleBlock, dispatch_args) == 24);
static_assert(offsetof(ParticleBlock, draw_args) == 32);
static_assert(offsetof(ParticleBlock, capacity) == 40);
static_assert(offsetof(ParticleBlock, reserved0) == 44);
static_assert(offsetof(ParticleBlock, reserved1) == 48);

static_assert(sizeof(ParticleStepPush) == 64);
static_assert(offsetof(ParticleStepPush, block) == 8);
static_assert(offsetof(ParticleStepPush, source) == 16);
static_assert(offsetof(ParticleStepPush, destination) == 20);
static_assert(offsetof(ParticleStepPush, velocity_ping) == 24);
static_assert(offsetof(ParticleStepPush, collider_count) == 28);
static_assert(offsetof(ParticleStepPush, dt) == 32);
static_assert(offsetof(ParticleStepPush, motion_gravity) == 36);
static_assert(offsetof(ParticleStepPush, motion_follow) == 40);
static_assert(offsetof(ParticleStepPush, motion_cooling) == 44);
static_assert(offsetof(ParticleStepPush, motion_scale) == 48);
static_assert(offsetof(ParticleStepPush, turbulence) == 52);
static_assert(offsetof(ParticleStepPush, time) == 56);
static_assert(offsetof(ParticleStepPush, zero) == 60);

static_assert(sizeof(ParticleEmitPush) == 56);
static_assert(offsetof(ParticleEmitPush, block) == 8);
static_assert(offsetof(ParticleEmitPush, destination) == 16);
static_assert(offsetof(ParticleEmitPush, velocity_ping) == 20);
static_assert(offsetof(ParticleEmitPush, emitter_count) == 24);
static_assert(offsetof(ParticleEmitPush, count) == 28);
static_assert(offsetof(ParticleEmitPush, liquid_mode) == 32);
static_assert(offsetof(ParticleEmitPush, seed) == 36);
static_assert(offsetof(ParticleEmitPush, mean_life) == 40);
static_assert(offsetof(ParticleEmitPush, size) == 44);
static_assert(offsetof(ParticleEmitPush, time) == 48);
static_assert(offsetof(ParticleEmitPush, zero) == 52);

static_assert(sizeof(ParticleFinalizePush) == 8);

static_assert(sizeof(ParticleRenderPush) == 104);
static_assert(offsetof(ParticleRenderPush, right) == 64);
static_assert(offsetof(ParticleRenderPush, glow) == 76);
static_assert(offsetof(ParticleRenderPush, up) == 80);
static_assert(offsetof(ParticleRenderPush, stylized) == 92);
static_assert(offsetof(ParticleRenderPush, particles) == 96);

}  // namespace qh::sim
