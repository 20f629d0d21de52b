#version 460
// Emission into the current pings, one workgroup per active brick. For each fluid
// voxel with centre p:
//   - the first enabled kill box (force-field type 10) holding p zeroes velocity,
//     scalars (flame included) and colour, and nothing else touches the voxel;
//   - every enabled emitter in list order whose shape reaches the voxel raises it
//     towards its values, as the CPU emission does: strength K = clamp(max(0.2, 1 +
//     noise x noise_mask) x J, 0, 1.5) with J = 1 - normalised distance; density,
//     temperature and fuel raised to at least K x rate; each velocity component
//     moved 45 % of K of the way to the emitter's velocity, K taken at its own
//     lower face; the colour pulled towards the tint;
//   - a mesh-SDF emitter (header mesh_sdf_flags bit 2) raises density and
//     temperature to J = clamp(0.5 - sdf / (2 voxel), 0, 1): 1 one voxel inside the
//     surface, 1/2 on it, 0 one voxel outside. It adds no fuel and leaves the
//     velocity alone (the mesh carries no rates of its own).
// Solid voxels are left alone.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_EMITTER_INJECT
#include "pyro_push.glsl"
#include "pressure_grid.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    uint colour = ping_channel(CHANNEL_COLOR, pc.scalar_ping);
    uint field_count = min(h.force_field_count, 16u);
    uint emitter_count = min(pc.emitter_count, 16u);
    GpuForceFieldBuf fields = GpuForceFieldBuf(h.force_field_addr);
    GpuEmitterBuf emitters = GpuEmitterBuf(h.emitter_addr);
    bool mesh_emitter = mesh_sdf_has(h, MESH_SDF_EMITTER);
    float half_voxel = 0.5 * h.voxel_size;
    float noise_z_shift = 2.1 * pc.sim_time;

    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        if (voxel_solid(h, v, pc.collider_count)) continue;
        vec3 p = voxel_centre(h, v);

        bool killed = false;
        for (uint i = 0u; i < field_count && !killed; ++i) {
            GpuForceField f = fields.v[i];
            killed = record_enabled(f.enabled) && f.type == FORCE_KILL_BOX && kill_box_contains(f, p);
        }
        if (killed) {
            write_channel(h, velocity, e, vec4(0.0));
            write_channel(h, scalars, e, vec4(0.0));
            write_channel(h, colour, e, vec4(0.0));
            continue;
        }

        vec4 u = read_channel(h, velocity, e);
        vec4 s = read_channel(h, scalars, e);
        vec4 c = read_channel(h, colour, e);
        bool touched = false;
        bool have_noise = false;
        float n = 0.0;
        for (uint k = 0u; k < emitter_count; ++k) {
            GpuEmitter em = emitters.v[k];
            if (!record_enabled(em.enabled)) continue;
            vec3 d = p - em.position;
            float J = emitter_weight(em, d);
            vec3 face_J;
            bool any = J > 0.0;
            for (int a = 0; a < 3; ++a) {
                vec3 face = d;
                face[a] -= half_voxel;
                face_J[a] = emitter_weight(em, face);
                any = any || face_J[a] > 0.0;
            }
            if (!any) continue;
            if (!have_noise) {
                n = value_noise(vec3(4.5 * p.x, 4.5 * p.y, 4.5 * p.z + noise_z_shift));
                have_noise = true;
            }
            touched = true;
            float gain = max(0.2, 1.0 + n * em.noise_mask);
            for (int a = 0; a < 3; ++a) {
                if (!(face_J[a] > 0.0)) continue;
                float blend = 0.45 * clamp(gain * face_J[a], 0.0, 1.5);
                u[a] = blend * em.velocity[a] + (1.0 - blend) * u[a];
            }
            if (!(J > 0.0)) continue;
            float K = clamp(gain * J, 0.0, 1.5);
            s.x = max(s.x, K * em.density_rate);
            s.y = max(s.y, K * em.temperature);
            s.z = max(s.z, K * em.fuel_rate);
            if (em.tint_mix > 0.001) {
                float m = clamp(0.75 * em.tint_mix * J, 0.0, 1.0);
                bool has_colour = c.w > 0.001;
                for (int a = 0; a < 3; ++a) {
                    float base = has_colour ? c[a] : em.tint[a];
                    c[a] = (1.0 - m) * base + m * em.tint[a];
                }
                c.w = max(clamp(J * em.tint_mix, 0.0, 1.0), c.w);
            }
        }
        if (mesh_emitter) {
            float J = clamp(0.5 - mesh_sdf_sample(h, p) / (2.0 * h.voxel_size), 0.0, 1.0);
            if (J > 0.0) {
                s.x = max(s.x, J);
                s.y = max(s.y, J);
                touched = true;
            }
        }
        if (!touched) continue;
        write_channel(h, velocity, e, u);
        write_channel(h, scalars, e, s);
        write_channel(h, colour, e, c);
    }
}
