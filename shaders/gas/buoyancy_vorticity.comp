#version 460
// Forces on the velocity, one workgroup per active brick, from the current
// velocity channel into the other one (neighbours are read, so nothing is updated
// in place). In this order, the CPU solver's after the emission and combustion:
//   1. buoyancy: u_z += (T buoyancy - density smoke_weight) dt, with this voxel's
//      scalars as combustion left them;
//   2. force fields: u += a dt, a the eleven types' acceleration at the voxel
//      centre for the voxel's velocity (kill boxes add only their damping share);
// and then this solver's own:
//   3. vorticity confinement: with the centre velocities C and the vorticity
//      w = curl C (central differences, world units), N = grad |w| / |grad |w||,
//      u += vorticity x voxel_size x (N x w) dt. The force is taken at the voxel
//      centre and added to the voxel's three face components (half a voxel off
//      along each axis, which keeps the pass to one curl stencil per voxel);
//   4. turbulence: u += turbulence x m x curl_noise(2.5 p + (0, 0, -0.8 t)) dt,
//      where m = clamp(density + temperature, 0, 1) + forces_extra x
//      clamp(flame, 0, 1): the noise stirs only where there is smoke or heat, and
//      forces_extra adds to it where fuel burns.
// Steps 3 and 4 are skipped when their coefficient is 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_BUOYANCY_VORTICITY
#include "pyro_push.glsl"
#include "gas_advect.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 128) in;

const float TURBULENCE_FREQUENCY = 2.5;
const float TURBULENCE_DRIFT = 0.8;

// Vorticity at the centre of voxel q from the centre velocities of its six
// neighbours.
vec3 vorticity_at(AtlasHeaderBuf h, BrickHome home, uint velocity, ivec3 q) {
    vec3 xp = centre_velocity(h, home, velocity, q + ivec3(1, 0, 0), pc.collider_count);
    vec3 xm = centre_velocity(h, home, velocity, q - ivec3(1, 0, 0), pc.collider_count);
    vec3 yp = centre_velocity(h, home, velocity, q + ivec3(0, 1, 0), pc.collider_count);
    vec3 ym = centre_velocity(h, home, velocity, q - ivec3(0, 1, 0), pc.collider_count);
    vec3 zp = centre_velocity(h, home, velocity, q + ivec3(0, 0, 1), pc.collider_count);
    vec3 zm = centre_velocity(h, home, velocity, q - ivec3(0, 0, 1), pc.collider_count);
    float k = 0.5 * h.inv_voxel_size;
    return k * vec3((yp.z - ym.z) - (zp.y - zm.y), (zp.x - zm.x) - (xp.z - xm.z), (xp.y - xm.y) - (yp.x - ym.x));
}

vec3 confinement_force(AtlasHeaderBuf h, BrickHome home, uint velocity, ivec3 v) {
    vec3 w = vorticity_at(h, home, velocity, v);
    vec3 grad;
    for (int a = 0; a < 3; ++a) {
        grad[a] = length(vorticity_at(h, home, velocity, v + AXIS_STEP[a])) -
                  length(vorticity_at(h, home, velocity, v - AXIS_STEP[a]));
    }
    float g = length(grad);
    if (!(g > 1e-6)) return vec3(0.0);
    vec3 N = grad / g;
    return pc.vorticity * h.voxel_size * cross(N, w);
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint velocity_out = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping ^ 1u);
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    uint field_count = min(h.force_field_count, 16u);
    GpuForceFieldBuf fields = GpuForceFieldBuf(h.force_field_addr);
    BrickHome home = brick_home(h, slot);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        vec4 u = read_channel(h, velocity, e);
        vec4 s = read_channel(h, scalars, e);
        u.z = u.z + (s.y * pc.buoyancy - s.x * pc.smoke_weight) * pc.dt;
        if (field_count > 0u) {
            vec3 p = voxel_centre(h, v);
            vec3 a = force_field_acceleration(fields, field_count, p, u.xyz, pc.sim_time);
            u.xyz += a * pc.dt;
        }
        if (pc.vorticity != 0.0) {
            u.xyz += confinement_force(h, home, velocity, v) * pc.dt;
        }
        if (pc.turbulence != 0.0) {
            float m = clamp(s.x + s.y, 0.0, 1.0) + pc.forces_extra * clamp(s.w, 0.0, 1.0);
            if (m > 0.0) {
                vec3 p = voxel_centre(h, v);
                vec3 q = TURBULENCE_FREQUENCY * p + vec3(0.0, 0.0, -TURBULENCE_DRIFT * pc.sim_time);
                u.xyz += pc.turbulence * m * curl_noise(q) * pc.dt;
            }
        }
        write_channel(h, velocity_out, e, u);
    }
}
