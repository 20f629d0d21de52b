#version 460
// Seeds a starter scene, one workgroup per active brick: the level set (both pings)
// from the scene's signed distance, clamped to the band the solver keeps, and
// PARTICLES_PER_VOXEL particles at rest in every voxel of the particle band, each
// kept only where the scene has liquid within the band. Velocities start at 0 (the
// bricks were just handed out and cleared).
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_INIT_PRESET
#include "liquid_push.glsl"
#include "liquid_solver.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    LiquidBlockBuf b = pc.block;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    float vs = h.voxel_size;
    float limit = LEVELSET_CLAMP * vs;
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        float phi = clamp(preset_sdf(h, pc.preset, voxel_centre(h, v)), -limit, limit);
        F32Buf(h.liquid_scratch_addr[0]).v[e] = phi;
        F32Buf(h.liquid_scratch_addr[1]).v[e] = phi;
        if (phi >= vs || phi <= -(LIQUID_BAND + 1.0) * vs) continue;
        for (uint k = 0u; k < PARTICLES_PER_VOXEL; ++k) {
            vec3 x = voxel_to_world(h, seed_position(v, k, 0u));
            float d = preset_sdf(h, pc.preset, x);
            if (!(d < 0.0 && d > -LIQUID_BAND * vs)) continue;
            append_particle(b, 0u, x, vec3(0.0), mat3(0.0), PARTICLE_ALIVE, PARTICLE_RADIUS * vs,
                            voxel_key(h, v) * PARTICLES_PER_VOXEL + k);
        }
    }
}
