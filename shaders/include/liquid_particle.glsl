// The liquid solver's per-particle records. Host twin: sim/liquid/liquid_particle.h (the
// layout and the meaning of each word). Position is 3 x f32 at offset 0 of the
// 32-byte record: the liquid renderer reads it there.
#ifndef QH_LIQUID_PARTICLE_GLSL
#define QH_LIQUID_PARTICLE_GLSL

#extension GL_EXT_buffer_reference : require

struct LiquidParticle {
    float px, py, pz;  // 0: world space
    float vx, vy, vz;  // 12
    uint flags;        // 24
    float radius;      // 28
};

struct LiquidParticleAux {
    uint affine[5];  // 0: halves C00 C01 | C02 C10 | C11 C12 | C20 C21 | C22 age
    uint id;         // 20
};

layout(buffer_reference, std430, buffer_reference_align = 4) buffer LiquidParticleBuf { LiquidParticle v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer LiquidParticleAuxBuf { LiquidParticleAux v[]; };

const uint PARTICLE_ALIVE = 1u;
const uint PARTICLE_SEEDED = 2u;
const uint PARTICLE_KIND_SHIFT = 8u;

vec3 particle_position(LiquidParticle p) { return vec3(p.px, p.py, p.pz); }
vec3 particle_velocity(LiquidParticle p) { return vec3(p.vx, p.vy, p.vz); }

mat3 particle_affine(LiquidParticleAux a) {
    vec2 h0 = unpackHalf2x16(a.affine[0]), h1 = unpackHalf2x16(a.affine[1]), h2 = unpackHalf2x16(a.affine[2]),
         h3 = unpackHalf2x16(a.affine[3]), h4 = unpackHalf2x16(a.affine[4]);
    // Row-major in the record; GLSL matrices are built from columns.
    return transpose(mat3(h0.x, h0.y, h1.x, h1.y, h2.x, h2.y, h3.x, h3.y, h4.x));
}

float particle_age(LiquidParticleAux a) { return unpackHalf2x16(a.affine[4]).y; }

void set_particle_affine(inout LiquidParticleAux a, mat3 c, float age) {
    mat3 r = transpose(c);  // r[i] is row i of c
    a.affine[0] = packHalf2x16(vec2(r[0][0], r[0][1]));
    a.affine[1] = packHalf2x16(vec2(r[0][2], r[1][0]));
    a.affine[2] = packHalf2x16(vec2(r[1][1], r[1][2]));
    a.affine[3] = packHalf2x16(vec2(r[2][0], r[2][1]));
    a.affine[4] = packHalf2x16(vec2(r[2][2], age));
}

#endif
