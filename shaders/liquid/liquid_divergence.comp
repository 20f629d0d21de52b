#version 460
// Right-hand side of the liquid pressure solve, one workgroup per active brick: for
// every liquid voxel -div u of the face velocities (a face next to a solid voxel
// carries no flow), 0 for air and solid voxels. With cold_start the pressure is
// zeroed as well.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_DIVERGENCE
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    BrickHome home = brick_home(h, slot);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        if (pc.cold_start != 0u) scratch_buffer(h, SCRATCH_PRESSURE).v[e] = 0.0;
        float result = 0.0;
        if (levelset_read(h, pc.levelset_ping, e) < 0.0 && !voxel_solid(h, v, pc.collider_count)) {
            vec3 here = read_channel(h, velocity, e).xyz;
            float d[3];
            for (int a = 0; a < 3; ++a) {
                ivec3 next = v + AXIS_STEP[a];
                float out_flow = voxel_solid(h, next, pc.collider_count) ? 0.0 : face_velocity(h, home, velocity, next, a);
                float in_flow = voxel_solid(h, v - AXIS_STEP[a], pc.collider_count) ? 0.0 : here[a];
                d[a] = out_flow - in_flow;
            }
            result = -((d[0] + d[1]) + d[2]);
        }
        scratch_buffer(h, SCRATCH_DIVERGENCE).v[e] = result;
    }
}
