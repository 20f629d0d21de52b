#version 460
// One workgroup per active brick: a slot handed out in this step gets every voxel of
// its nine channels and its three scratch words (the pressure among them, so a new
// brick starts a warm-started solve from 0) set to 0 and, in a liquid atlas, its two
// level-set words set to LEVELSET_OUTSIDE (a new brick is air, like a cell without
// a brick; 0 would put a surface through its whole volume), and loses its
// handed-out bit. Slots filled by the CPU atlas upload
// never carry that bit and keep their voxels.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_BRICK_LIST
#include "brick_atlas_push.glsl"
#include "brick_access.glsl"
#include "levelset.glsl"

layout(local_size_x = 128) in;

shared uint brick_flags_word;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    if (gl_LocalInvocationIndex == 0u) brick_flags_word = U32Buf(h.brick_flags_addr).v[slot];
    barrier();
    uint flags = brick_flags_word;
    if ((flags & BRICK_NEW) == 0u) return;

    bool liquid = (h.flags & 2u) != 0u;
    for (uint i = gl_LocalInvocationIndex; i < BRICK_VOXELS; i += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + i;
        for (uint c = 0u; c < 9u; ++c) Half4Buf(channel_address(h, c)).v[e] = uvec2(0u);
        for (uint c = 0u; c < 3u; ++c) U32Buf(h.brick_scratch_addr[c]).v[e] = 0u;
        if (liquid) {
            F32Buf(h.liquid_scratch_addr[0]).v[e] = LEVELSET_OUTSIDE;
            F32Buf(h.liquid_scratch_addr[1]).v[e] = LEVELSET_OUTSIDE;
        }
    }
    if (gl_LocalInvocationIndex == 0u) U32Buf(h.brick_flags_addr).v[slot] = flags & ~BRICK_NEW;
}
