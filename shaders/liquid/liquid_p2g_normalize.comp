#version 460
// Normalise the particle transfer, one workgroup per active brick.
// Velocity: a face component that received particle weight takes momentum / weight,
// the others the grid-advected value (CHANNEL_ADVECTED); the result goes into
// velocity_ping and CHANNEL_TRANSFERRED (the FLIP update's reference).
// Level set, from the advected one (levelset_source) into levelset_destination:
// within SURFACE_DEPTH voxels of the surface or outside, the particles decide
// (phi_p where a particle is within one voxel, else air at least one voxel out),
// except that below the top half voxel a voxel with particles also keeps the
// advected liquid (min); deeper, the liquid is the union of both (min); solid voxels
// are air. Clamped to +-LEVELSET_CLAMP voxels.
// Then every transfer word but the two particle counts is zeroed for the next pass.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_NORMALIZE
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    float vs = h.voxel_size;
    float limit = LEVELSET_CLAMP * vs;
    TransferBuf g0 = transfer_grid(b, 0u), g1 = transfer_grid(b, 1u), g2 = transfer_grid(b, 2u);
    AtlasView g = atlas_view(h, pc.collider_count);
    Half4Buf advected_data = Half4Buf(channel_address(h, CHANNEL_ADVECTED));
    Half4Buf velocity_data = Half4Buf(channel_address(h, velocity));
    Half4Buf transferred_data = Half4Buf(channel_address(h, CHANNEL_TRANSFERRED));
    F32Buf levelset_source = F32Buf(levelset_address(h, pc.levelset_source));
    F32Buf levelset_destination = F32Buf(levelset_address(h, pc.levelset_destination));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec4 s0 = g0.v[e], s1 = g1.v[e], s2 = g2.v[e];
        vec4 advected = unpack_half4(advected_data.v[e]);
        ivec2 sums[3] = ivec2[3](s0.xy, s1.xy, s2.xy);
        vec3 u;
        for (int a = 0; a < 3; ++a) {
            u[a] = sums[a].y >= TRANSFER_MIN_WEIGHT ? float(sums[a].x) / float(sums[a].y) : advected[a];
        }
        vec4 result = vec4(limit_velocity(u), 0.0);
        uvec2 packed = pack_half4(result);
        velocity_data.v[e] = packed;
        transferred_data.v[e] = packed;

        float adv = levelset_source.v[e];
        bool near = s0.z > 0;
        float phi_p = vs;
        if (near) {
            vec3 offset = vec3(float(s1.z), float(s1.w), float(s2.z)) / float(s0.z);
            phi_p = (length(offset) - PARTICLE_RADIUS) * vs;
        }
        float phi;
        if (adv > -SURFACE_DEPTH * vs) {
            phi = near ? phi_p : max(adv, vs);
            // Below the top voxel layer a voxel with particles stays liquid when the
            // grid carried liquid to it: the averaged sphere of a few unevenly placed
            // particles reads as air, and a thin sheet or a wave's crest lost its
            // second layer that way.
            if (near && adv < -0.5 * vs) phi = min(phi, adv);
        } else {
            phi = near ? min(adv, phi_p) : adv;
        }
        if (isnan(phi)) phi = limit;
        // A solid voxel (collider, mesh-SDF collider) never holds liquid: the surface
        // wraps around it.
        if (view_solid(h, g, home_voxel(home, local))) phi = max(phi, 0.5 * vs);
        levelset_destination.v[e] = clamp(phi, -limit, limit);

        g0.v[e] = ivec4(0, 0, 0, s0.w);
        g1.v[e] = ivec4(0);
        g2.v[e] = ivec4(0, 0, 0, s2.w);
    }
}
