#version 460
// Right-hand side of the liquid pressure solve, one workgroup per active brick: for
// every liquid voxel -div u of the face velocities (a face next to a solid voxel
// carries no flow), plus the surface pressure of every air face over its ghost
// weight (surface tension; liquid_grid.glsl), 0 for air and solid voxels. With
// cold_start the pressure is zeroed as well. Every voxel also gets its row record
// for the solve that follows (liquid_grid.glsl).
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
        float phi = levelset_read(h, pc.levelset_ping, e);
        bool solid = voxel_solid(h, v, pc.collider_count);
        write_row_record(h, home, pc.levelset_ping, v, e, phi, solid, pc.collider_count);
        if (phi < 0.0 && !solid) {
            vec3 here = read_channel(h, velocity, e).xyz;
            float d[3];
            for (int a = 0; a < 3; ++a) {
                ivec3 next = v + AXIS_STEP[a];
                float out_flow = voxel_solid(h, next, pc.collider_count) ? 0.0 : face_velocity(h, home, velocity, next, a);
                float in_flow = voxel_solid(h, v - AXIS_STEP[a], pc.collider_count) ? 0.0 : here[a];
                d[a] = out_flow - in_flow;
            }
            result = -((d[0] + d[1]) + d[2]);
            if (pc.surface_pressure != 0.0) {
                for (int a = 0; a < 3; ++a) {
                    for (int s = -1; s <= 1; s += 2) {
                        ivec3 n = v + s * AXIS_STEP[a];
                        if (voxel_solid(h, n, pc.collider_count)) continue;
                        float phi_n = liquid_phi(h, home, pc.levelset_ping, n);
                        if (phi_n < 0.0) continue;
                        result += liquid_surface_value(h, home, pc.levelset_ping, v, phi, n, phi_n,
                                                       pc.surface_pressure) / ghost_theta(phi, phi_n);
                    }
                }
            }
        }
        scratch_buffer(h, SCRATCH_DIVERGENCE).v[e] = result;
    }
}
