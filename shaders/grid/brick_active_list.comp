#version 460
// Active list, one invocation per brick cell: every cell with a brick appends its
// slot to active_list, counts it in counters[0] and in the x of the dispatch-
// indirect arguments (both zeroed by the host just before), and marks its 2x2x2
// block of the occupancy grid. The order of the list is not defined.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_BRICK_LIST
#include "brick_atlas_push.glsl"
#include "brick_access.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    ivec3 cell = ivec3(gl_GlobalInvocationID);
    int slot = brick_slot(h, cell);
    if (slot < 0) return;
    uint at = atomicAdd(U32Buf(h.counters_addr).v[COUNTER_ACTIVE], 1u);
    U32Buf(h.active_list_addr).v[at] = uint(slot);
    atomicAdd(U32Buf(h.indirect_args_addr).v[0], 1u);
    uvec3 occupancy_dims = (h.dims + 1u) >> 1u;
    uvec3 o = uvec3(cell) >> 1u;
    U32Buf(h.occupancy_addr).v[o.x + occupancy_dims.x * (o.y + occupancy_dims.y * o.z)] = 1u;
}
