#version 460
// Emission, one workgroup per active brick. Every voxel whose centre lies inside an
// enabled emitter's shape (the gas emitters' shapes) becomes liquid (level set at
// most -half a voxel) and its faces take the emitter's velocity, in velocity_ping
// and in the transfer reference (so the FLIP update does not undo it). Inside a
// mesh-SDF emitter the level set becomes at most the emitter's distance. Emission
// enters through the level set only: the reseeding of this substep fills the new
// liquid's band with particles carrying the grid velocity. The seed is kept for
// emission patterns; the present rule needs none.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_LIQUID_EMIT
#include "liquid_push.glsl"
#include "liquid_solver.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    BrickHome home = brick_home(h, slot);
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint count = min(pc.emitter_count, 16u);
    GpuEmitterBuf emitters = GpuEmitterBuf(h.emitter_addr);
    bool mesh = mesh_sdf_has(h, MESH_SDF_EMITTER);
    float vs = h.voxel_size;
    F32Buf phi_buf = F32Buf(levelset_address(h, pc.levelset_ping));
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = home_voxel(home, local);
        vec3 x = voxel_centre(h, v);
        float phi = phi_buf.v[e];
        float before = phi;
        bool set_velocity = false;
        vec3 u = vec3(0.0);
        for (uint i = 0u; i < count; ++i) {
            GpuEmitter em = emitters.v[i];
            if (!record_enabled(em.enabled)) continue;
            float I;
            if (!emitter_shape_distance(em, x - em.position, I)) continue;
            phi = min(phi, -0.5 * vs);
            u = em.velocity;
            set_velocity = finite3(u);
        }
        if (mesh) {
            float d = mesh_sdf_sample(h, x);
            if (d < 0.0) phi = min(phi, d);
        }
        if (phi != before) phi_buf.v[e] = phi;
        if (set_velocity) {
            vec4 value = vec4(limit_velocity(u), 0.0);
            write_channel(h, velocity, e, value);
            write_channel(h, CHANNEL_TRANSFERRED, e, value);
        }
    }
}
