// The secondary particle record. Host twin: sim/particles/secondary_particle.h (the layout and
// the meaning of each word). 48 bytes: position 3 x f32 at 0, life (seconds left,
// <= 0 dead) at 12, velocity at 16, max_life at 28, size at 32, heat at 36, kind at
// 40, a zero word at 44.
#ifndef QH_SECONDARY_PARTICLE_GLSL
#define QH_SECONDARY_PARTICLE_GLSL

#extension GL_EXT_buffer_reference : require

struct SecondaryParticle {
    float px, py, pz;  // 0: world space
    float life;        // 12: seconds left
    float vx, vy, vz;  // 16
    float max_life;    // 28
    float size;        // 32: sprite radius, world units
    float heat;        // 36: 1 hot .. 0 cold
    uint kind;         // 40: low byte SECONDARY_SPARK / SECONDARY_SPRAY, the rest a hash
    uint reserved;     // 44
};

layout(buffer_reference, std430, buffer_reference_align = 16) buffer SecondaryParticleBuf { SecondaryParticle v[]; };

const uint MAX_SECONDARY_PARTICLES = 65536u;
const uint SECONDARY_SPARK = 0u;
const uint SECONDARY_SPRAY = 1u;
const uint SECONDARY_KIND_MASK = 0xffu;

vec3 particle_position(SecondaryParticle p) { return vec3(p.px, p.py, p.pz); }
vec3 particle_velocity(SecondaryParticle p) { return vec3(p.vx, p.vy, p.vz); }
uint particle_kind(SecondaryParticle p) { return p.kind & SECONDARY_KIND_MASK; }

#endif
