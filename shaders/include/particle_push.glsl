// The parameter block and push blocks of the secondary particle system. Host twin:
// sim/particles/particle_push.h. A shader defines the macro of its push block before
// including this file; the four motion constants are single floats (they start at
// offset 36).
#ifndef QH_PARTICLE_PUSH_GLSL
#define QH_PARTICLE_PUSH_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#include "secondary_particle.glsl"

layout(buffer_reference, std430, buffer_reference_align = 8) buffer ParticleBlockBuf {
    uint64_t particles[2];   // 0
    uint64_t counters;       // 16: live, being built, dropped for capacity, 0
    uint64_t dispatch_args;  // 24
    uint64_t draw_args;      // 32
    uint capacity;           // 40
    uint reserved0;          // 44
    uint64_t reserved1;      // 48
};

layout(buffer_reference, std430, buffer_reference_align = 4) buffer ParticleCounterBuf { uint v[]; };

const uint COUNTER_LIVE = 0u;
const uint COUNTER_BUILDING = 1u;
const uint COUNTER_DROPPED = 2u;

// The capacity every pass honours: the block's word, never more than a buffer holds.
uint particle_capacity(ParticleBlockBuf b) { return min(b.capacity, MAX_SECONDARY_PARTICLES); }

#if defined(QH_PUSH_PARTICLES_STEP)
#include "atlas_header.glsl"
layout(push_constant, std430) uniform ParticleStepPush {
    AtlasHeaderBuf atlas;   // 0
    ParticleBlockBuf block; // 8
    uint source;            // 16
    uint destination;       // 20
    uint velocity_ping;     // 24
    uint collider_count;    // 28
    float dt;               // 32
    float motion_gravity;   // 36
    float motion_follow;    // 40
    float motion_cooling;   // 44
    float motion_scale;     // 48
    float turbulence;       // 52
    float time;             // 56
    uint zero;              // 60
} pc;
#elif defined(QH_PUSH_PARTICLES_EMIT)
#include "atlas_header.glsl"
layout(push_constant, std430) uniform ParticleEmitPush {
    AtlasHeaderBuf atlas;   // 0
    ParticleBlockBuf block; // 8
    uint destination;       // 16
    uint velocity_ping;     // 20
    uint emitter_count;     // 24
    uint count;             // 28
    uint liquid_mode;       // 32
    uint seed;              // 36
    float mean_life;        // 40
    float size;             // 44
    float time;             // 48
    uint zero;              // 52
} pc;
#elif defined(QH_PUSH_PARTICLES_FINALIZE)
layout(push_constant, std430) uniform ParticleFinalizePush {
    ParticleBlockBuf block;  // 0
} pc;
#elif defined(QH_PUSH_PARTICLES_RENDER)
layout(push_constant, std430) uniform ParticleRenderPush {
    mat4 view_proj;                  // 0
    vec3 right;                      // 64
    float glow;                      // 76
    vec3 up;                         // 80
    float stylized;                  // 92
    SecondaryParticleBuf particles;  // 96
} pc;
#endif

#endif
