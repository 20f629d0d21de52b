#version 460
// Moves every live particle of the source buffer one step and appends the
// survivors to the destination buffer, one invocation each (indirect over the live
// count).
//   heat    decays as exp(-motion_cooling t);
//   gas     the velocity closes motion_follow of its gap to the gas velocity every
//           0.1 s, falls with motion_gravity x (1 - heat) (hot sparks ride the
//           plume, cooling ones drop out of it) and is stirred by curl noise of
//           eddy size motion_scale and strength `turbulence`;
//   liquid  (an atlas with the liquid flag) spray flies ballistically under
//           motion_gravity and dies when it falls back into the liquid;
// then the position moves with the new velocity. A particle dies when its life
// runs out, it leaves the brick grid, it enters a solid voxel (floor, closed walls,
// colliders, a mesh collider) or its state is not finite.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_PARTICLES_STEP
#include "particle_push.glsl"
#include "particle_fields.glsl"
#include "pressure_grid.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 64) in;

const float FOLLOW_PERIOD = 0.1;  // seconds over which motion_follow of the gap closes

void main() {
    ParticleBlockBuf block = pc.block;
    ParticleCounterBuf counters = ParticleCounterBuf(block.counters);
    uint capacity = particle_capacity(block);
    uint index = gl_GlobalInvocationID.x;
    if (index >= min(counters.v[COUNTER_LIVE], capacity)) return;

    SecondaryParticle q = SecondaryParticleBuf(block.particles[pc.source & 1u]).v[index];
    AtlasHeaderBuf h = pc.atlas;
    float dt = pc.dt;
    vec3 p = particle_position(q);
    vec3 v = particle_velocity(q);
    if (!(q.life > 0.0) || !finite3(p) || !finite3(v)) return;

    bool liquid = (h.flags & 2u) != 0u;
    float heat = clamp(q.heat, 0.0, 1.0) * exp(-max(pc.motion_cooling, 0.0) * dt);
    if (!liquid) {
        float follow = clamp(pc.motion_follow, 0.0, 1.0);
        float blend = follow >= 1.0 ? 1.0 : 1.0 - pow(1.0 - follow, dt / FOLLOW_PERIOD);
        v = mix(v, gas_velocity_at(h, pc.velocity_ping, p), blend);
        float scale = max(pc.motion_scale, 0.01);
        // Each particle sees the field a little displaced in time, so neighbours part.
        float phase = float(q.kind >> 8) * (1.0 / 16777216.0);
        vec3 swirl = curl_noise(p / scale + vec3(0.0, 0.0, -0.65 * (pc.time + phase)));
        v += pc.turbulence * swirl * dt;
    }
    v.z += pc.motion_gravity * (1.0 - heat) * dt;
    p += v * dt;
    q.life -= dt;

    if (!(q.life > 0.0) || !finite3(p) || !finite3(v) || !inside_grid(h, p)) return;
    ivec3 cell = ivec3(floor(world_to_voxel(h, p)));
    if (voxel_solid(h, cell, pc.collider_count)) return;
    if (liquid && levelset_at(h, p) < 0.0) return;

    q.px = p.x;
    q.py = p.y;
    q.pz = p.z;
    q.vx = v.x;
    q.vy = v.y;
    q.vz = v.z;
    q.heat = heat;
    uint slot = atomicAdd(counters.v[COUNTER_BUILDING], 1u);
    if (slot >= capacity) return;
    SecondaryParticleBuf(block.particles[pc.destination & 1u]).v[slot] = q;
}
