#version 460
// Velocity minus the pressure gradient, one workgroup per active brick, and mask 0
// of the extrapolation. The face between b = v - e_a and v:
//   touching a solid voxel: 0, mask bit 4 + a (held, never a source);
//   liquid on both sides: loses p(v) - p(b);
//   liquid and air: the ghost pressure puts the surface value s on the surface (0
//     without surface tension), so the gradient is (p_liquid - s) / theta
//     (liquid_grid.glsl), signed by which side is liquid;
//   air on both sides: unchanged and unknown (the extrapolation fills it).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_PROJECT
#include "liquid_gmg_push.glsl"
#include "liquid_grid.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    F32Buf p = scratch_buffer(h, SCRATCH_PRESSURE);
    BrickHome home = brick_home(h, slot);
    AtlasView g = atlas_view(h, pc.collider_count);
    F32Buf levelset = F32Buf(levelset_address(h, pc.levelset_ping));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        bool solid_here = view_solid(h, g, v);
        float phi = levelset.v[e];
        bool liquid_here = phi < 0.0;
        vec4 u = read_channel(h, velocity, e);
        uint mask = 0u;
        for (int a = 0; a < 3; ++a) {
            ivec3 before = v - AXIS_STEP[a];
            if (solid_here || view_solid(h, g, before)) {
                u[a] = 0.0;
                mask |= 1u << (MASK_SOLID_SHIFT + uint(a));
                continue;
            }
            float phi_before = view_phi(g, home, levelset, before);
            bool liquid_before = phi_before < 0.0;
            if (liquid_here && liquid_before) {
                u[a] -= p.v[e] - p.v[view_home_element(g, home, before)];
            } else if (liquid_here) {
                float s = liquid_surface_value(h, g, home, levelset, v, phi, before, phi_before, pc.surface_pressure);
                u[a] -= (p.v[e] - s) / ghost_theta(phi, phi_before);
            } else if (liquid_before) {
                float s = liquid_surface_value(h, g, home, levelset, before, phi_before, v, phi, pc.surface_pressure);
                u[a] += (p.v[view_home_element(g, home, before)] - s) / ghost_theta(phi_before, phi);
            } else {
                continue;
            }
            mask |= 1u << uint(a);
        }
        write_channel(h, velocity, e, u);
        liquid_mask(h, 0u).v[e] = mask;
    }
}
