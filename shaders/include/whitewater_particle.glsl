// The whitewater particle record. Host twin: sim/particles/whitewater_particle.h (the layout
// and the meaning of each word). Position is 3 x f32 at offset 0 of the 32-byte
// record, life (seconds left, <= 0 dead) at 12, velocity at 16, kind at 28 (low
// byte the kind, bits 8..15 the life at birth in 1/16 s, bits 16..31 a hash).
#ifndef QH_WHITEWATER_PARTICLE_GLSL
#define QH_WHITEWATER_PARTICLE_GLSL

#extension GL_EXT_buffer_reference : require

struct WhitewaterParticle {
    float px, py, pz;  // 0: world space
    float life;        // 12: seconds left
    float vx, vy, vz;  // 16
    uint kind;         // 28: low byte WHITEWATER_SPRAY / FOAM / BUBBLE
};

layout(buffer_reference, std430, buffer_reference_align = 4) buffer WhitewaterParticleBuf { WhitewaterParticle v[]; };

const uint WHITEWATER_SPRAY = 0u;
const uint WHITEWATER_FOAM = 1u;
const uint WHITEWATER_BUBBLE = 2u;
const uint WHITEWATER_KIND_MASK = 0xffu;
const uint WHITEWATER_BIRTH_LIFE_SHIFT = 8u;
const float WHITEWATER_BIRTH_LIFE_UNIT = 1.0 / 16.0;
const uint WHITEWATER_HASH_SHIFT = 16u;

vec3 whitewater_position(WhitewaterParticle p) { return vec3(p.px, p.py, p.pz); }
vec3 whitewater_velocity(WhitewaterParticle p) { return vec3(p.vx, p.vy, p.vz); }
uint whitewater_kind(WhitewaterParticle p) { return p.kind & WHITEWATER_KIND_MASK; }
float whitewater_birth_life(WhitewaterParticle p) {
    return float((p.kind >> WHITEWATER_BIRTH_LIFE_SHIFT) & 0xffu) * WHITEWATER_BIRTH_LIFE_UNIT;
}

#endif
