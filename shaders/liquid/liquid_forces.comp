#version 460
// Body forces, velocity_ping into the other ping, one workgroup per active brick:
// gravity along z on every face, the force fields (the gas step's accelerations, at
// the voxel centre), and explicit viscosity (the seven-point Laplacian of each face
// component, its coefficient nu dt / h^2 capped at 1/6 so that the step stays
// stable; neighbours without a brick mirror the face). Surface tension is not a
// body force here: the pressure solve applies it as a jump across the free surface
// (liquid_grid.glsl), where it needs no extra time-step limit of its own.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_FORCES
#include "liquid_push.glsl"
#include "liquid_solver.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint velocity_out = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping ^ 1u);
    BrickHome home = brick_home(h, slot);
    uint field_count = min(h.force_field_count, 16u);
    GpuForceFieldBuf fields = GpuForceFieldBuf(h.force_field_addr);
    float nu = clamp(pc.viscosity * pc.dt * h.inv_voxel_size * h.inv_voxel_size, 0.0, 1.0 / 6.0);
    float gravity = isnan(pc.gravity) ? 0.0 : clamp(pc.gravity, -1000.0, 1000.0);
    AtlasView g = atlas_view(h, pc.collider_count);
    Half4Buf velocity_data = Half4Buf(channel_address(h, velocity));
    Half4Buf velocity_out_data = Half4Buf(channel_address(h, velocity_out));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        vec4 u = unpack_half4(velocity_data.v[e]);
        vec3 out_u = u.xyz;
        if (nu > 0.0) {
            vec3 lap = vec3(0.0);
            for (int a = 0; a < 3; ++a) {
                for (int s = -1; s <= 1; s += 2) {
                    int ne = view_home_element(g, home, v + s * AXIS_STEP[a]);
                    if (ne >= 0) lap += unpack_half4(velocity_data.v[ne]).xyz - u.xyz;
                }
            }
            out_u += nu * lap;
        }
        out_u.z += gravity * pc.dt;
        if (field_count > 0u) {
            out_u += force_field_acceleration(fields, field_count, voxel_centre(h, v), u.xyz, pc.sim_time) * pc.dt;
        }
        velocity_out_data.v[e] = pack_half4(vec4(limit_velocity(out_u), 0.0));
    }
}
