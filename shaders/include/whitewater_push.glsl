// Records of the whitewater system and what its passes share. Host twin:
// sim/particles/whitewater_push.h. A shader defines QH_PUSH_WHITEWATER_STEP,
// QH_PUSH_WHITEWATER_EMIT, QH_PUSH_WHITEWATER_FINALIZE or QH_PUSH_WHITEWATER_SURFACE
// before including this file.
//
// Sampling the liquid: the level set trilinearly between voxel centres (cells
// without a brick read LEVELSET_OUTSIDE, so a particle beyond the liquid's bricks
// is in the air), the velocity from the staggered faces of the current velocity
// channel, each component trilinearly between its own face centres. Non-finite
// values in the atlas read as 0 velocity and as air.
#ifndef QH_WHITEWATER_PUSH_GLSL
#define QH_WHITEWATER_PUSH_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#include "levelset.glsl"
#include "pressure_grid.glsl"
#include "whitewater_particle.glsl"

layout(buffer_reference, std430, buffer_reference_align = 8) buffer WhitewaterParamsBuf {
    uint64_t particle_addr[2];  // 0
    uint64_t counters_addr;     // 16
    uint64_t dispatch_args_addr;  // 24
    uint64_t draw_args_addr;    // 32
    uint capacity;              // 40
    uint reserved[5];           // 44
};

const uint WHITEWATER_STEP_GROUP = 64u;
const uint WHITEWATER_COUNTER_LIVE = 0u;
const uint WHITEWATER_COUNTER_BUILDING = 1u;
const uint WHITEWATER_COUNTER_REFUSED = 2u;
const uint WHITEWATER_COUNTER_BORN = 3u;

const vec3 WHITEWATER_GRAVITY = vec3(0.0, 0.0, -9.81);
// Above every speed a liquid step produces; keeps a wild velocity from flinging a
// particle through the box in one step.
const float WHITEWATER_MAX_SPEED = 100.0;

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }
bool finite1(float v) { return !isnan(v) && !isinf(v); }

// Hands out the next record of the buffer being built: false (counted as refused)
// once the capacity is reached. The building count may pass the capacity; the
// finalise pass cuts it, and every index below the cut was handed to a writer.
bool whitewater_take(WhitewaterParamsBuf params, out uint index) {
    U32Buf counters = U32Buf(params.counters_addr);
    index = atomicAdd(counters.v[WHITEWATER_COUNTER_BUILDING], 1u);
    if (index < params.capacity) return true;
    atomicAdd(counters.v[WHITEWATER_COUNTER_REFUSED], 1u);
    return false;
}

// ---- Reading the liquid

vec3 world_to_voxel(AtlasHeaderBuf h, vec3 p) { return (p - h.domain_min) * h.inv_voxel_size; }

float finite_phi(float phi) { return finite1(phi) ? phi : LEVELSET_OUTSIDE; }

// Level set at a world point, trilinear between voxel centres, clamped to the grid.
float sample_levelset(AtlasHeaderBuf h, uint levelset_ping, vec3 p) {
    vec3 n = vec3(h.dims * 8u);
    vec3 q = clamp(world_to_voxel(h, p), vec3(0.5), n - 0.5) - 0.5;
    vec3 base = floor(q);
    vec3 t = q - base;
    ivec3 i0 = ivec3(base);
    float c[8];
    for (int k = 0; k < 8; ++k) {
        ivec3 corner = min(i0 + ivec3(k & 1, (k >> 1) & 1, k >> 2), ivec3(n) - 1);
        c[k] = finite_phi(levelset_at_voxel(h, levelset_ping, corner));
    }
    float y0 = mix(c[0], c[1], t.x), y1 = mix(c[2], c[3], t.x);
    float y2 = mix(c[4], c[5], t.x), y3 = mix(c[6], c[7], t.x);
    return mix(mix(y0, y1, t.y), mix(y2, y3, t.y), t.z);
}

// Outward unit normal of the level set at p (central differences half a voxel
// apart); straight up where the level set is flat.
vec3 levelset_normal(AtlasHeaderBuf h, uint levelset_ping, vec3 p) {
    float d = 0.5 * h.voxel_size;
    vec3 g;
    for (int a = 0; a < 3; ++a) {
        vec3 e = vec3(0.0);
        e[a] = d;
        g[a] = sample_levelset(h, levelset_ping, p + e) - sample_levelset(h, levelset_ping, p - e);
    }
    float l = length(g);
    return l > 1e-20 && finite1(l) ? g / l : vec3(0.0, 0.0, 1.0);
}

// Liquid velocity at a world point: component a is stored on the lower a-face of
// each voxel, so its samples sit half a voxel below the centres along a.
vec3 sample_liquid_velocity(AtlasHeaderBuf h, uint velocity_ping, vec3 p) {
    uint channel = ping_channel(CHANNEL_VELOCITY, velocity_ping);
    vec3 q = world_to_voxel(h, p);
    vec3 u;
    for (int a = 0; a < 3; ++a) {
        vec3 shifted = q;
        shifted[a] += 0.5;
        u[a] = sample_trilinear4(h, channel, shifted)[a];
    }
    return finite3(u) ? u : vec3(0.0);
}

bool inside_domain(AtlasHeaderBuf h, vec3 p) {
    return all(greaterThanEqual(p, h.domain_min)) && all(lessThan(p, h.domain_max));
}

// ---- Motion, shared by the step pass and by newborns, which move for the part of
// their first step since their birth: one rule for both keeps the particles of
// consecutive steps joined.

const float SPRAY_AIR_DRAG = 0.2;    // 1/s
const float BUBBLE_DRAG = 20.0;      // 1/s towards the liquid's velocity
const float BUBBLE_BUOYANCY = 1.0;   // upward acceleration in units of g

// Foam and bubbles ride the liquid, which the floor and closed walls hold in the
// box: they are held there too, this many voxels inside, as the liquid's own
// particles are.
const float WHITEWATER_WALL_MARGIN = 0.05;

// Holds x inside the floor and, with closed walls, the side walls (the top is
// open); the velocity into a wall it was held at is taken away. False when x was
// beyond one of them.
bool whitewater_hold_in_box(AtlasHeaderBuf h, inout vec3 x, inout vec3 v) {
    float margin = WHITEWATER_WALL_MARGIN * h.voxel_size;
    bool closed = (h.flags & 1u) != 0u;
    bool held = false;
    for (int a = 0; a < 3; ++a) {
        if (a < 2 && !closed) continue;
        if (x[a] < h.domain_min[a] + margin) {
            x[a] = h.domain_min[a] + margin;
            v[a] = max(v[a], 0.0);
            held = true;
        } else if (a < 2 && x[a] > h.domain_max[a] - margin) {
            x[a] = h.domain_max[a] - margin;
            v[a] = min(v[a], 0.0);
            held = true;
        }
    }
    return held;
}

// Spray: gravity and a little air drag, semi-implicit Euler.
vec3 spray_velocity(vec3 v, float dt) {
    return (v + WHITEWATER_GRAVITY * dt) * max(1.0 - SPRAY_AIR_DRAG * dt, 0.0);
}

// Bubbles: dragged towards the liquid's velocity u and lifted by buoyancy.
vec3 bubble_velocity(vec3 v, vec3 u, float dt) {
    return mix(v, u, 1.0 - exp(-BUBBLE_DRAG * dt)) - BUBBLE_BUOYANCY * WHITEWATER_GRAVITY * dt;
}

// ---- Random numbers

uint whitewater_hash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Uniform in [0, 1), advancing the state.
float whitewater_random(inout uint state) {
    state = whitewater_hash(state + 0x9e3779b9u);
    return float(state >> 8) * (1.0 / 16777216.0);
}

uint whitewater_kind_word(uint kind, float birth_life, uint hash) {
    uint life_units = uint(clamp(birth_life / WHITEWATER_BIRTH_LIFE_UNIT + 0.5, 0.0, 255.0));
    return (kind & WHITEWATER_KIND_MASK) | (life_units << WHITEWATER_BIRTH_LIFE_SHIFT) |
           (hash << WHITEWATER_HASH_SHIFT);
}

#if defined(QH_PUSH_WHITEWATER_STEP)
layout(push_constant, std430) uniform WhitewaterStepPush {
    AtlasHeaderBuf atlas;         // 0
    WhitewaterParamsBuf params;   // 8
    uint source;                  // 16
    uint destination;             // 20
    uint velocity_ping;           // 24
    uint levelset_ping;           // 28
    float dt;                     // 32
    uint collider_count;          // 36
} pc;
#elif defined(QH_PUSH_WHITEWATER_EMIT)
layout(push_constant, std430) uniform WhitewaterEmitPush {
    AtlasHeaderBuf atlas;         // 0
    WhitewaterParamsBuf params;   // 8
    uint velocity_ping;           // 16
    uint levelset_ping;           // 20
    uint destination;             // 24
    uint collider_count;          // 28
    float dt;                     // 32
    float rate;                   // 36
    uint seed;                    // 40
    uint zero;                    // 44
} pc;
#elif defined(QH_PUSH_WHITEWATER_FINALIZE)
layout(push_constant, std430) uniform WhitewaterFinalizePush {
    WhitewaterParamsBuf params;   // 0
} pc;
#elif defined(QH_PUSH_WHITEWATER_SURFACE)
#include "surface_mesher.glsl"
layout(push_constant, std430) uniform WhitewaterSurfacePush {
    AtlasHeaderBuf atlas;         // 0
    WhitewaterParamsBuf params;   // 8
    SurfaceMesherParams mesher;   // 16
    uint source;                  // 24
    uint zero;                    // 28
} pc;
#endif

#endif
