#version 460
// One sweep of level-set re-initialisation, source into destination, one workgroup
// per active brick: the upwind (Godunov) form of phi_t + S(phi) (|grad phi| - 1) = 0
// with a pseudo-time step of `step` voxels (0.45, below the 3-D stability limit of
// 1/sqrt(3)). Voxels next to the surface (a face neighbour of the other sign) keep
// their value, so the surface does not move; the others relax toward the distance
// to it by up to `step` voxels per sweep. Neighbours beyond a wall or the floor or
// inside a solid mirror the voxel itself (no slope across walls); above the open top
// they are the open air (levelset_above_top); cells without a brick read the outside
// value. An air voxel closed in along an axis, with liquid on both sides or liquid
// on one and a solid on the other (a one-voxel bubble, or a pocket, tube or film of
// air one voxel thin), becomes liquid; a solid voxel stays air. The result is
// clamped to +-LEVELSET_CLAMP voxels.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LEVELSET_REINIT
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    float vs = h.voxel_size;
    float limit = LEVELSET_CLAMP * vs;
    ivec3 n = grid_size(h);
    AtlasView g = atlas_view(h, pc.collider_count);
    F32Buf source = F32Buf(levelset_address(h, pc.source));
    F32Buf destination = F32Buf(levelset_address(h, pc.destination));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        float phi = source.v[e];
        if (view_solid(h, g, v)) {
            // Solid voxels stay air (the normalise pass made them so).
            destination.v[e] = clamp(max(phi, 0.5 * vs), -limit, limit);
            continue;
        }
        bool inside = phi < 0.0;
        bool surface = false;
        int closed_axes = 0;  // axes with liquid on both sides, or liquid on one and a solid on the other
        float shallowest = -limit;  // the liquid neighbour nearest to the surface
        float g2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            float side[2];
            int closed_sides = 0;
            int liquid_sides = 0;
            for (int s = 0; s < 2; ++s) {
                ivec3 nb = v + (2 * s - 1) * AXIS_STEP[a];
                float value = phi;
                bool solid = view_solid(h, g, nb);
                if (nb[a] >= 0 && nb[a] < n[a] && !solid) {
                    value = view_phi(g, home, source, nb);
                    if (value < 0.0) {
                        liquid_sides += 1;
                        shallowest = max(shallowest, value);
                    }
                } else if (solid) {
                    closed_sides += 1;
                } else if (nb.z >= n.z) {
                    // Above the open top: the open air as the sampling reads it.
                    value = levelset_above_top(phi, 1, vs);
                }
                if ((value < 0.0) != inside) surface = true;
                side[s] = value;
            }
            if (liquid_sides > 0 && liquid_sides + closed_sides == 2) closed_axes += 1;
            float dm = (phi - side[0]) / vs;  // backward difference
            float dp = (side[1] - phi) / vs;  // forward difference
            if (!inside) {
                g2 += max(max(dm, 0.0) * max(dm, 0.0), min(dp, 0.0) * min(dp, 0.0));
            } else {
                g2 += max(min(dm, 0.0) * min(dm, 0.0), max(dp, 0.0) * max(dp, 0.0));
            }
        }
        float result = phi;
        if (!inside && closed_axes > 0) {
            // A bubble, pocket, tube or film of air one voxel thin: the grid cannot
            // hold its air, and as pressure-0 points inside the liquid such pockets
            // only pull the liquid in. A one-voxel bubble takes no flow at all; a thin
            // pocket or film left in a breaking wave or where the water piles against
            // a wall draws the liquid around it in faster every substep (the particles
            // keep their velocity and the pocket stays open) until the flow blows up
            // (40 to 140 m/s in the 16^3-brick dam break at 3 s). It fills just below
            // the surface, as its shallowest liquid neighbour stands: on a level
            // surface lying at the voxel centres a voxel of the surface layer reads
            // air among liquid neighbours, and filled deeper (half a voxel) such
            // voxels would raise the surface in steps.
            result = shallowest;
        } else if (!surface) {
            float sign_phi = inside ? -1.0 : 1.0;
            result = phi - pc.step * vs * sign_phi * (sqrt(g2) - 1.0);
            // The sign never flips away from the surface.
            result = inside ? min(result, -0.5 * vs) : max(result, 0.5 * vs);
        }
        if (isnan(result)) result = inside ? -limit : limit;
        destination.v[e] = clamp(result, -limit, limit);
    }
}
