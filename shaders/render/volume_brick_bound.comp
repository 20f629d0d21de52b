#version 460
// The march table: one workgroup per brick cell of the grid writes the cell's
// slot when the raymarch has something to draw there, else -1. A cell has
// something when the largest density (x of the scalar channel, negatives as 0)
// over the voxels a trilinear sample inside it can read (its own 8^3 and the
// one-voxel shell around them, in the neighbouring bricks) times density_scale
// exceeds 1e-6, the density below which the march skips a sample. A trilinear
// sample is a convex blend of those voxels, so the march skips no sample it
// would have drawn. A voxel that is not a number keeps its cell marched.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

#define QH_PUSH_BRICK_BOUND
#include "volume_raymarch_push.glsl"
#include "brick_access.glsl"

layout(local_size_x = 64) in;

const float kHuge = 3.0e38;
const uint kRegion = 10u;  // the cell's 8 voxels and one either side, per axis

shared uint largest;

void main() {
    AtlasHeaderBuf h = AtlasHeaderBuf(pc.atlas_header);
    ivec3 cell = ivec3(gl_WorkGroupID);
    uint index = brick_cell_index(h, uvec3(cell));
    int slot = brick_slot(h, cell);  // the same for the whole workgroup
    if (slot < 0) {
        if (gl_LocalInvocationIndex == 0u) I32Buf(pc.bounds).v[index] = -1;
        return;
    }
    if (gl_LocalInvocationIndex == 0u) largest = 0u;
    barrier();

    uint channel = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    ivec3 low = cell * 8 - 1;
    float m = 0.0;
    for (uint i = gl_LocalInvocationIndex; i < kRegion * kRegion * kRegion; i += gl_WorkGroupSize.x) {
        ivec3 v = low + ivec3(i % kRegion, (i / kRegion) % kRegion, i / (kRegion * kRegion));
        float d = read_channel_voxel(h, channel, v).x;
        m = max(m, isnan(d) ? kHuge : d);
    }
    // Non-negative floats order as their bit patterns do.
    atomicMax(largest, floatBitsToUint(m));
    barrier();
    if (gl_LocalInvocationIndex == 0u) {
        bool shows = !(uintBitsToFloat(largest) * pc.density_scale <= 1e-6);
        I32Buf(pc.bounds).v[index] = shows ? slot : -1;
    }
}
