// What the particle passes read from a simulation atlas, and their random numbers.
//   gas_velocity_at   the face velocities of the atlas, each component trilinear
//                     between its own faces (x at voxel i sits on i's lower x face);
//   levelset_at       the liquid level set, trilinear between voxel centres;
//   inside_grid       whether a point lies in the atlas's brick grid;
//   random numbers    a PCG hash of (seed, index) stepped per draw.
#ifndef QH_PARTICLE_FIELDS_GLSL
#define QH_PARTICLE_FIELDS_GLSL

#include "brick_access.glsl"
#include "levelset.glsl"

// The liquid solver advects its level set out of one ping and normalises it back
// into the same one every step, so it always sits in ping 0.
const uint PARTICLE_LEVELSET_PING = 0u;

// ---- Random numbers

uint pcg_hash(uint x) {
    uint state = x * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

uint random_start(uint seed, uint index) { return pcg_hash(seed ^ pcg_hash(index + 0x9e3779b9u)); }

// Uniform in [0, 1); steps the state.
float random_unit(inout uint state) {
    state = pcg_hash(state);
    return float(state >> 8) * (1.0 / 16777216.0);
}

// Uniform in the ball of radius 1.
vec3 random_in_ball(inout uint state) {
    for (int i = 0; i < 8; ++i) {
        vec3 d = vec3(random_unit(state), random_unit(state), random_unit(state)) * 2.0 - 1.0;
        if (dot(d, d) <= 1.0) return d;
    }
    return vec3(0.0);
}

// ---- Fields

vec3 world_to_voxel(AtlasHeaderBuf h, vec3 p) { return (p - h.domain_min) * h.inv_voxel_size; }

bool inside_grid(AtlasHeaderBuf h, vec3 p) {
    vec3 q = world_to_voxel(h, p);
    return all(greaterThanEqual(q, vec3(0.0))) && all(lessThanEqual(q, vec3(h.dims * 8u)));
}

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }

// Velocity at world point p from the atlas's velocity channel `velocity_ping`;
// cells without a brick read 0, and so does a component that is not finite.
vec3 gas_velocity_at(AtlasHeaderBuf h, uint velocity_ping, vec3 p) {
    uint channel = ping_channel(CHANNEL_VELOCITY, velocity_ping);
    vec3 q = world_to_voxel(h, p);
    vec3 u;
    for (int a = 0; a < 3; ++a) {
        vec3 face = q;
        face[a] += 0.5;  // sample_trilinear4 puts voxel i's value at i + 0.5
        float v = sample_trilinear4(h, channel, face)[a];
        u[a] = isnan(v) || isinf(v) ? 0.0 : v;
    }
    return u;
}

// Signed distance to the liquid surface at world point p (negative inside);
// LEVELSET_OUTSIDE blends in from cells without a brick.
float levelset_at(AtlasHeaderBuf h, vec3 p) {
    vec3 g = world_to_voxel(h, p) - 0.5;
    vec3 base = floor(g);
    vec3 t = g - base;
    ivec3 i0 = ivec3(base);
    float c[8];
    for (int n = 0; n < 8; ++n) {
        c[n] = levelset_at_voxel(h, PARTICLE_LEVELSET_PING, i0 + ivec3(n & 1, (n >> 1) & 1, n >> 2));
    }
    float y0 = mix(c[0], c[1], t.x), y1 = mix(c[2], c[3], t.x);
    float y2 = mix(c[4], c[5], t.x), y3 = mix(c[6], c[7], t.x);
    return mix(mix(y0, y1, t.y), mix(y2, y3, t.y), t.z);
}

#endif
