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
    AtlasView g = atlas_view(h, pc.collider_count);
    F32Buf levelset = F32Buf(levelset_address(h, pc.levelset_ping));
    Half4Buf velocity_data = Half4Buf(channel_address(h, velocity));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        if (pc.cold_start != 0u) scratch_buffer(h, SCRATCH_PRESSURE).v[e] = 0.0;
        float result = 0.0;
        float phi = levelset.v[e];
        bool solid = view_solid(h, g, v);
        write_row_record(h, g, home, levelset, v, e, phi, solid);
        if (phi < 0.0 && !solid) {
            vec3 here = unpack_half4(velocity_data.v[e]).xyz;
            float d[3];
            for (int a = 0; a < 3; ++a) {
                float in_flow = view_solid(h, g, v - AXIS_STEP[a]) ? 0.0 : here[a];
                // 0 in a cell without a brick; beyond the open top or walls the flow
                // through the lower face (liquid_view.glsl).
                float out_flow =
                    view_solid(h, g, v + AXIS_STEP[a]) ? 0.0 : upper_face_flow(g, home, velocity_data, v, a, in_flow);
                d[a] = out_flow - in_flow;
            }
            result = -((d[0] + d[1]) + d[2]);
            if (pc.surface_pressure != 0.0) {
                for (int a = 0; a < 3; ++a) {
                    for (int s = -1; s <= 1; s += 2) {
                        ivec3 n = v + s * AXIS_STEP[a];
                        if (view_solid(h, g, n)) continue;
                        float phi_n = view_phi(g, home, levelset, n);
                        if (phi_n < 0.0) continue;
                        result += liquid_surface_value(h, g, home, levelset, v, phi, n, phi_n, pc.surface_pressure) /
                                  ghost_theta(phi, phi_n);
                    }
                }
            }
        }
        scratch_buffer(h, SCRATCH_DIVERGENCE).v[e] = result;
    }
}
