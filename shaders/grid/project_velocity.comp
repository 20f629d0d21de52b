#version 460
// Velocity minus the pressure gradient, one workgroup per active brick: the face
// between voxel v - e_a and v loses p(v) - p(v - e_a); faces of solid voxels and
// faces next to a solid voxel carry no flow.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_GMG_PROJECT
#include "gmg_push.glsl"
#include "pressure_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    BrickHome home = brick_home(h, slot);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        bool here = voxel_solid(h, v, pc.collider_count);
        float centre = here ? 0.0 : p.v[e];
        vec4 u = read_channel(h, velocity, e);
        for (int a = 0; a < 3; ++a) {
            ivec3 before = v - AXIS_STEP[a];
            bool solid_before = voxel_solid(h, before, pc.collider_count);
            u[a] = here || solid_before ? 0.0 : u[a] - (centre - neighbour_pressure(h, home, before, solid_before));
        }
        write_channel(h, velocity, e, u);
    }
}
