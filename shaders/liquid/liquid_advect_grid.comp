#version 460
// Grid transport, one workgroup per active brick: the level set from
// levelset_source into levelset_destination and the face velocities into the
// working channel CHANNEL_ADVECTED, each traced back through the grid velocity
// (velocity_ping) with a midpoint step and sampled trilinearly. This carries the
// body of liquid where no particle lives; near the surface the particles correct it
// in the normalise pass. Recorded after the particles-to-grid pass: a face whose
// transfer weight the normalise pass will take (TRANSFER_MIN_WEIGHT) never reads its
// advected value, so it is not traced and holds 0 (in the narrow band that is most
// faces, and a face trace costs as much as the voxel's own). Voxels inside solids
// keep their level set and get velocity 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_ADVECT_GRID
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    float limit = LEVELSET_CLAMP * h.voxel_size;
    TransferBuf g0 = transfer_grid(b, 0u), g1 = transfer_grid(b, 1u), g2 = transfer_grid(b, 2u);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        float phi = levelset_read(h, pc.levelset_source, e);
        if (voxel_solid(h, v, pc.collider_count)) {
            F32Buf(levelset_address(h, pc.levelset_destination)).v[e] = phi;
            write_channel(h, CHANNEL_ADVECTED, e, vec4(0.0));
            continue;
        }
        vec3 centre = vec3(v) + 0.5;
        vec3 back = trace_back(h, velocity, centre, pc.dt);
        float advected = clamp(sample_levelset(h, pc.levelset_source, back), -limit, limit);
        F32Buf(levelset_address(h, pc.levelset_destination)).v[e] = advected;
        int weights[3] = int[3](g0.v[e].y, g1.v[e].y, g2.v[e].y);
        vec4 u = vec4(0.0);
        for (int a = 0; a < 3; ++a) {
            if (weights[a] >= TRANSFER_MIN_WEIGHT) continue;
            vec3 face = vec3(v) + face_offset(a);
            u[a] = sample_face_component(h, velocity, trace_back(h, velocity, face, pc.dt), a);
        }
        write_channel(h, CHANNEL_ADVECTED, e, vec4(limit_velocity(u.xyz), 0.0));
    }
}
