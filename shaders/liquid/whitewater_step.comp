#version 460
// Whitewater, step pass: one invocation per live particle of the source buffer.
// A live particle loses dt of life, moves by the rule of its kind and is written to
// the destination buffer, unless it died: life spent, left the domain box, inside a
// solid, or not finite.
//   spray   ballistic: gravity and a little air drag; spray that reaches the floor
//           or a closed wall has landed on it and is gone;
//   foam    carried by the liquid's velocity and kept on its surface (moved along
//           the level set's normal by at most a voxel per step);
//   bubble  dragged towards the liquid's velocity and lifted by buoyancy.
// Foam and bubbles are held inside the floor and closed walls with the velocity
// into the wall taken away (whitewater_hold_in_box): the liquid's velocity sampled
// next to a wall still runs into it, and a step of it would carry the foam of every
// wave that reaches a wall out of the box.
// After the move the kind follows where the particle is, with some slack so that a
// particle on the surface does not flicker between kinds: spray that enters the
// liquid becomes foam (or a bubble when deep), a bubble reaching the surface foam,
// foam left above the surface spray, foam the liquid closed over a bubble.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_WHITEWATER_STEP
#include "whitewater_push.glsl"

layout(local_size_x = WHITEWATER_STEP_GROUP) in;

// In voxels of level set: where a kind turns into another.
const float FOAM_DEPTH = 1.0;         // spray entering deeper than this becomes a bubble
const float BUBBLE_SURFACES = -0.5;   // a bubble above this is foam
const float FOAM_LEFT_BEHIND = 1.5;   // foam above this is spray, below minus this a bubble

void main() {
    AtlasHeaderBuf h = pc.atlas;
    WhitewaterParamsBuf params = pc.params;
    uint i = gl_GlobalInvocationID.x;
    uint live = min(U32Buf(params.counters_addr).v[WHITEWATER_COUNTER_LIVE], params.capacity);
    if (i >= live) return;
    WhitewaterParticle p = WhitewaterParticleBuf(params.particle_addr[pc.source & 1u]).v[i];
    vec3 x = whitewater_position(p);
    vec3 v = whitewater_velocity(p);
    float dt = finite1(pc.dt) ? clamp(pc.dt, 0.0, 1.0) : 0.0;
    float life = p.life - dt;
    if (!(life > 0.0) || !finite3(x) || !finite3(v) || !finite1(life)) return;

    float voxel = h.voxel_size;
    uint kind = whitewater_kind(p);
    if (kind > WHITEWATER_BUBBLE) kind = WHITEWATER_SPRAY;  // an unknown kind goes on as spray
    if (kind == WHITEWATER_FOAM) {
        v = sample_liquid_velocity(h, pc.velocity_ping, x);
        x += v * dt;
        float phi = sample_levelset(h, pc.levelset_ping, x);
        if (abs(phi) < FOAM_LEFT_BEHIND * voxel) {
            x -= clamp(phi, -voxel, voxel) * levelset_normal(h, pc.levelset_ping, x);
        }
    } else if (kind == WHITEWATER_BUBBLE) {
        vec3 u = sample_liquid_velocity(h, pc.velocity_ping, x);
        v = bubble_velocity(v, u, dt);
        x += v * dt;
    } else {
        v = spray_velocity(v, dt);
        x += v * dt;
    }
    float speed = length(v);
    if (speed > WHITEWATER_MAX_SPEED) v *= WHITEWATER_MAX_SPEED / speed;

    if (!finite3(x) || !finite3(v)) return;
    bool held = whitewater_hold_in_box(h, x, v);
    if (held && kind == WHITEWATER_SPRAY) return;
    if (!inside_domain(h, x)) return;
    if (voxel_solid(h, ivec3(floor(world_to_voxel(h, x))), pc.collider_count)) return;

    float phi = sample_levelset(h, pc.levelset_ping, x) / voxel;
    if (kind == WHITEWATER_SPRAY && phi < 0.0) {
        kind = phi < -FOAM_DEPTH ? WHITEWATER_BUBBLE : WHITEWATER_FOAM;
    } else if (kind == WHITEWATER_BUBBLE && phi > BUBBLE_SURFACES) {
        kind = WHITEWATER_FOAM;
    } else if (kind == WHITEWATER_FOAM && phi > FOAM_LEFT_BEHIND) {
        kind = WHITEWATER_SPRAY;
    } else if (kind == WHITEWATER_FOAM && phi < -FOAM_LEFT_BEHIND) {
        kind = WHITEWATER_BUBBLE;
    }

    uint index;
    if (!whitewater_take(params, index)) return;
    WhitewaterParticleBuf(params.particle_addr[pc.destination & 1u]).v[index] = WhitewaterParticle(
        x.x, x.y, x.z, life, v.x, v.y, v.z, (p.kind & ~WHITEWATER_KIND_MASK) | kind);
}
