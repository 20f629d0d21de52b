#version 460
// One workgroup per active brick, at the end of a step. Gas: a brick is busy while
// any voxel holds density + temperature + fuel above 1e-4 or a squared speed above
// 1e-4, and visible (it opens its neighbours at the next allocation) while a voxel
// with x divisible by 4 holds density + temperature above 0.015: the CPU solver's
// thresholds. Liquid: busy while any voxel lies within three voxels of the surface
// or inside the liquid. A brick that stays quiet for RETIRE_QUIET_STEPS steps goes
// back to the free stack: lookup entry -1, info and flags 0, counters[0] down and
// counters[1] up by one.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_BRICK_ACTIVITY
#include "brick_atlas_push.glsl"
#include "brick_access.glsl"
#include "levelset.glsl"

layout(local_size_x = 128) in;

const uint RETIRE_QUIET_STEPS = 24u;

shared uint any_busy;
shared uint any_visible;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    if (gl_LocalInvocationIndex == 0u) {
        any_busy = 0u;
        any_visible = 0u;
    }
    barrier();

    bool busy = false, visible = false;
    for (uint i = gl_LocalInvocationIndex; i < BRICK_VOXELS; i += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + i;
        if (pc.mode == 0u) {
            vec4 s = read_channel(h, ping_channel(CHANNEL_SCALARS, pc.scalar_ping), e);
            vec4 u = read_channel(h, ping_channel(CHANNEL_VELOCITY, pc.velocity_ping), e);
            if (s.x + s.y + s.z > 1e-4 || dot(u.xyz, u.xyz) > 1e-4) busy = true;
            if ((morton_decode_brick(i).x & 3u) == 0u && s.x + s.y > 0.015) visible = true;
        } else {
            if (levelset_read(h, pc.levelset_ping, e) < 3.0 * h.voxel_size) busy = true;
        }
    }
    if (busy) atomicOr(any_busy, 1u);
    if (visible) atomicOr(any_visible, 1u);
    barrier();
    if (gl_LocalInvocationIndex != 0u) return;

    U32Buf flags = U32Buf(h.brick_flags_addr);
    uint f = flags.v[slot];
    if ((f & BRICK_IN_USE) == 0u) return;
    if (any_busy != 0u) {
        flags.v[slot] = BRICK_IN_USE | BRICK_BUSY | (any_visible != 0u ? BRICK_VISIBLE : 0u);
        return;
    }
    uint quiet = ((f & BRICK_QUIET_COUNT_MASK) >> BRICK_QUIET_COUNT_SHIFT) + 1u;
    if (quiet < RETIRE_QUIET_STEPS) {
        flags.v[slot] = BRICK_IN_USE | BRICK_QUIET | (quiet << BRICK_QUIET_COUNT_SHIFT);
        return;
    }
    UVec4Buf info = UVec4Buf(h.brick_info_addr);
    uvec3 cell = info.v[slot].xyz;
    I32Buf(h.brick_lookup_addr).v[brick_cell_index(h, cell)] = -1;
    info.v[slot] = uvec4(0u);
    flags.v[slot] = 0u;
    U32Buf counters = U32Buf(h.counters_addr);
    atomicAdd(counters.v[COUNTER_ACTIVE], uint(-1));
    uint top = atomicAdd(counters.v[COUNTER_FREE], 1u);
    U32Buf(h.free_list_addr).v[top] = slot;
}
