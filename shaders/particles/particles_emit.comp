#version 460
// Appends up to `count` new particles to the destination buffer, one invocation
// each. Where they appear:
//   - gas (liquid_mode 0): inside a source picked at random among the enabled
//     emitter records (at most 16) and the mesh emitter (header mesh_sdf_flags bit
//     2): uniformly over an emitter's shape, and inside the mesh near its surface;
//     the spark starts with the gas velocity there plus a small random kick;
//   - liquid (liquid_mode 1): from a random point of a random active brick moved
//     along the level set's gradient to 0 .. 1.5 voxels above the surface; the
//     spray leaves with the liquid velocity plus an upward kick.
// An invocation that finds no place within its tries adds nothing. Life is
// mean_life x (0.5 .. 1.5), the sprite radius size x (0.6 .. 1.4), sparks start at
// heat 0.75 .. 1 and spray at 0. A particle past the block's capacity is counted
// but not written; the finalise pass turns the count into the live count.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_PARTICLES_EMIT
#include "particle_push.glsl"
#include "particle_fields.glsl"
#include "mesh_sdf.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 64) in;

const int PLACEMENT_TRIES = 12;
const float SPARK_KICK = 0.35;        // world units per second
const float SPRAY_KICK_MIN = 0.5;
const float SPRAY_KICK_RANGE = 1.0;
const float SPRAY_BAND = 1.5;         // voxels above the surface

// Half size of the box around an emitter's centre that holds its shape.
vec3 emitter_bounds(GpuEmitter e) {
    float hx = max(1e-4, e.half_extents.x);
    float hy = max(1e-4, e.half_extents.y);
    float hz = max(1e-4, e.half_extents.z);
    float r = e.radius;
    int shape = emitter_shape(e.shape);
    if (shape == SHAPE_SPHERE) return vec3(max(1e-4, r));
    if (shape == SHAPE_BOX) return vec3(hx, hy, hz);
    if (shape == SHAPE_CYLINDER) return vec3(vec2(max(max(hx, r), 1e-4)), hz);
    if (shape == SHAPE_CONE) return vec3(vec2(max(r, hx)), hz);
    float minor = max(1e-4, max(0.25 * r, hz));
    float ring = max(0.65 * r, 0.72 * hx);
    return vec3(vec2(ring + minor), minor);
}

// Offset from an emitter's centre, uniform over its shape: spheres and boxes
// directly, the other shapes by rejection from their bounding box.
bool place_in_emitter(GpuEmitter e, inout uint rng, out vec3 p) {
    int shape = emitter_shape(e.shape);
    if (shape == SHAPE_SPHERE || shape == SHAPE_BOX) {
        vec3 u = vec3(random_unit(rng), random_unit(rng), random_unit(rng));
        vec3 d;
        if (shape == SHAPE_BOX) {
            d = (u * 2.0 - 1.0) * emitter_bounds(e);
        } else {
            float cos_theta = 2.0 * u.x - 1.0;
            float sin_theta = sqrt(max(0.0, 1.0 - cos_theta * cos_theta));
            float phi = 6.2831853 * u.y;
            d = vec3(sin_theta * cos(phi), sin_theta * sin(phi), cos_theta) * (max(1e-4, e.radius) * pow(u.z, 1.0 / 3.0));
        }
        p = e.position + d;
        return true;
    }
    vec3 b = emitter_bounds(e);
    for (int t = 0; t < PLACEMENT_TRIES; ++t) {
        vec3 d = (vec3(random_unit(rng), random_unit(rng), random_unit(rng)) * 2.0 - 1.0) * b;
        float I;
        if (emitter_shape_distance(e, d, I)) {
            p = e.position + d;
            return true;
        }
    }
    p = vec3(0.0);
    return false;
}

// Distance fields that fill little of their box are hit rarely by random points,
// so a point that misses is moved along the field's gradient onto its zero set (one
// Newton step; both fields are distances) and then `depth` further.
vec3 mesh_sdf_normal(AtlasHeaderBuf h, vec3 p) {
    float e = h.mesh_sdf_voxel;
    vec3 g = vec3(mesh_sdf_sample(h, p + vec3(e, 0.0, 0.0)) - mesh_sdf_sample(h, p - vec3(e, 0.0, 0.0)),
                  mesh_sdf_sample(h, p + vec3(0.0, e, 0.0)) - mesh_sdf_sample(h, p - vec3(0.0, e, 0.0)),
                  mesh_sdf_sample(h, p + vec3(0.0, 0.0, e)) - mesh_sdf_sample(h, p - vec3(0.0, 0.0, e)));
    float len = length(g);
    return len > 0.0 ? g / len : vec3(0.0);
}

vec3 levelset_normal(AtlasHeaderBuf h, vec3 p) {
    float e = h.voxel_size;
    vec3 g = vec3(levelset_at(h, p + vec3(e, 0.0, 0.0)) - levelset_at(h, p - vec3(e, 0.0, 0.0)),
                  levelset_at(h, p + vec3(0.0, e, 0.0)) - levelset_at(h, p - vec3(0.0, e, 0.0)),
                  levelset_at(h, p + vec3(0.0, 0.0, e)) - levelset_at(h, p - vec3(0.0, 0.0, e)));
    float len = length(g);
    return len > 0.0 ? g / len : vec3(0.0);
}

bool place_in_mesh(AtlasHeaderBuf h, inout uint rng, out vec3 p) {
    vec3 extent = (vec3(h.mesh_sdf_dims) - 1.0) * h.mesh_sdf_voxel;
    float reach = 8.0 * h.mesh_sdf_voxel;
    for (int t = 0; t < PLACEMENT_TRIES; ++t) {
        p = h.mesh_sdf_origin + vec3(random_unit(rng), random_unit(rng), random_unit(rng)) * extent;
        float d = mesh_sdf_sample(h, p);
        if (d < 0.0) return true;
        if (!(d < reach)) continue;
        p -= mesh_sdf_normal(h, p) * (d + h.mesh_sdf_voxel * random_unit(rng));
        if (mesh_sdf_sample(h, p) < 0.0) return true;
    }
    return false;
}

bool place_near_surface(AtlasHeaderBuf h, inout uint rng, out vec3 p) {
    p = vec3(0.0);
    // Liquid mode over a gas atlas: there is no level set to read.
    if ((h.flags & 2u) == 0u || levelset_address(h, PARTICLE_LEVELSET_PING) == 0ul) return false;
    uint bricks = min(U32Buf(h.counters_addr).v[0], h.max_bricks);
    if (bricks == 0u) return false;
    U32Buf list = U32Buf(h.active_list_addr);
    float band = SPRAY_BAND * h.voxel_size;
    for (int t = 0; t < PLACEMENT_TRIES; ++t) {
        uint slot = list.v[min(uint(random_unit(rng) * float(bricks)), bricks - 1u)];
        uvec4 info = UVec4Buf(h.brick_info_addr).v[slot];
        vec3 local = vec3(random_unit(rng), random_unit(rng), random_unit(rng)) * 8.0;
        p = h.domain_min + (vec3(info.xyz) * 8.0 + local) * h.voxel_size;
        float phi = levelset_at(h, p);
        if (!(abs(phi) < 8.0 * h.voxel_size)) continue;
        p -= levelset_normal(h, p) * (phi - band * random_unit(rng));
        phi = levelset_at(h, p);
        if (phi >= 0.0 && phi <= band) return true;
    }
    return false;
}

void main() {
    uint index = gl_GlobalInvocationID.x;
    if (index >= pc.count) return;
    AtlasHeaderBuf h = pc.atlas;
    uint rng = random_start(pc.seed, index);
    bool liquid = pc.liquid_mode != 0u;

    vec3 p;
    vec3 v;
    bool placed = false;
    if (liquid) {
        placed = place_near_surface(h, rng, p);
        if (placed) {
            vec3 kick = vec3(0.0, 0.0, SPRAY_KICK_MIN + SPRAY_KICK_RANGE * random_unit(rng)) + SPARK_KICK * random_in_ball(rng);
            v = gas_velocity_at(h, pc.velocity_ping, p) + kick;
        }
    } else {
        GpuEmitterBuf emitters = GpuEmitterBuf(h.emitter_addr);
        uint emitter_count = min(pc.emitter_count, 16u);
        uint enabled = 0u;
        for (uint i = 0u; i < emitter_count; ++i) enabled += record_enabled(emitters.v[i].enabled) ? 1u : 0u;
        bool mesh = mesh_sdf_has(h, MESH_SDF_EMITTER);
        uint sources = enabled + (mesh ? 1u : 0u);
        if (sources == 0u) return;
        uint pick = min(uint(random_unit(rng) * float(sources)), sources - 1u);
        if (pick == enabled) {
            placed = place_in_mesh(h, rng, p);
        } else {
            for (uint i = 0u; i < emitter_count; ++i) {
                if (!record_enabled(emitters.v[i].enabled)) continue;
                if (pick == 0u) {
                    placed = place_in_emitter(emitters.v[i], rng, p);
                    break;
                }
                --pick;
            }
        }
        if (placed) v = gas_velocity_at(h, pc.velocity_ping, p) + SPARK_KICK * random_in_ball(rng);
    }
    if (!placed || !finite3(p) || !finite3(v)) return;

    ParticleBlockBuf block = pc.block;
    uint slot = atomicAdd(ParticleCounterBuf(block.counters).v[COUNTER_BUILDING], 1u);
    if (slot >= particle_capacity(block)) return;

    SecondaryParticle q;
    q.px = p.x;
    q.py = p.y;
    q.pz = p.z;
    q.max_life = pc.mean_life * (0.5 + random_unit(rng));
    q.life = q.max_life;
    q.vx = v.x;
    q.vy = v.y;
    q.vz = v.z;
    q.size = pc.size * (0.6 + 0.8 * random_unit(rng));
    q.heat = liquid ? 0.0 : 0.75 + 0.25 * random_unit(rng);
    q.kind = (liquid ? SECONDARY_SPRAY : SECONDARY_SPARK) | (pcg_hash(rng) & ~SECONDARY_KIND_MASK);
    q.reserved = 0u;
    SecondaryParticleBuf(block.particles[pc.destination & 1u]).v[slot] = q;
}
