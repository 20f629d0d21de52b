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
//      the force f = vorticity x voxel_size x (N x w) at every voxel centre; face
//      component a takes the mean of f_a at the two centres beside it, so that
//      the force acts where the velocity lives and mirrored flows get mirrored
//      forces. u += f dt. The workgroup first puts C of voxels -3..9 and
//      w of voxels -2..8 (brick-local, per axis) in shared
//      memory as halves, so the stencils read their neighbours from there;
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

// Faces of brick-local voxels 0..7 take the force at centres -1..7, which needs w
// at -2..8 and C at -3..9.
const int C_BORDER = 3;
const int W_BORDER = 2;
const int C_EDGE = 13;
const int W_EDGE = 11;
// C and w as three halves each: x and y in the first word, z in the second.
shared uint centre_xy[C_EDGE * C_EDGE * C_EDGE];
shared uint centre_z[C_EDGE * C_EDGE * C_EDGE];
shared uint vorticity_xy[W_EDGE * W_EDGE * W_EDGE];
shared uint vorticity_z[W_EDGE * W_EDGE * W_EDGE];

int c_index(ivec3 l) { return (l.x + C_BORDER) + C_EDGE * ((l.y + C_BORDER) + C_EDGE * (l.z + C_BORDER)); }
int w_index(ivec3 l) { return (l.x + W_BORDER) + W_EDGE * ((l.y + W_BORDER) + W_EDGE * (l.z + W_BORDER)); }
vec3 centre_at(ivec3 l) {
    int i = c_index(l);
    return vec3(unpackHalf2x16(centre_xy[i]), unpackHalf2x16(centre_z[i]).x);
}
vec3 vorticity_at(ivec3 l) {
    int i = w_index(l);
    return vec3(unpackHalf2x16(vorticity_xy[i]), unpackHalf2x16(vorticity_z[i]).x);
}
ivec3 block_local(uint i, int edge, int border) {
    return ivec3(int(i) % edge, (int(i) / edge) % edge, int(i) / (edge * edge)) - border;
}

// Fills both shared blocks for the brick of `g` (every invocation takes part).
void gather_vorticity(GasGrid g, ivec3 origin) {
    for (uint i = gl_LocalInvocationIndex; i < uint(C_EDGE * C_EDGE * C_EDGE); i += gl_WorkGroupSize.x) {
        vec3 c = centre_velocity(g, origin + block_local(i, C_EDGE, C_BORDER));
        centre_xy[i] = packHalf2x16(c.xy);
        centre_z[i] = packHalf2x16(vec2(c.z, 0.0));
    }
    barrier();
    float k = 0.5 * g.h.inv_voxel_size;
    for (uint i = gl_LocalInvocationIndex; i < uint(W_EDGE * W_EDGE * W_EDGE); i += gl_WorkGroupSize.x) {
        ivec3 l = block_local(i, W_EDGE, W_BORDER);
        vec3 xp = centre_at(l + ivec3(1, 0, 0)), xm = centre_at(l - ivec3(1, 0, 0));
        vec3 yp = centre_at(l + ivec3(0, 1, 0)), ym = centre_at(l - ivec3(0, 1, 0));
        vec3 zp = centre_at(l + ivec3(0, 0, 1)), zm = centre_at(l - ivec3(0, 0, 1));
        vec3 w = k * vec3((yp.z - ym.z) - (zp.y - zm.y), (zp.x - zm.x) - (xp.z - xm.z), (xp.y - xm.y) - (yp.x - ym.x));
        vorticity_xy[i] = packHalf2x16(w.xy);
        vorticity_z[i] = packHalf2x16(vec2(w.z, 0.0));
    }
    barrier();
}

// Confinement force at the centre of brick-local voxel l (-1..7 per axis).
vec3 centre_force(ivec3 l, float voxel_size) {
    vec3 grad;
    for (int a = 0; a < 3; ++a) grad[a] = length(vorticity_at(l + AXIS_STEP[a])) - length(vorticity_at(l - AXIS_STEP[a]));
    float len = length(grad);
    if (!(len > 1e-6)) return vec3(0.0);
    return pc.vorticity * voxel_size * cross(grad / len, vorticity_at(l));
}

// The force on the three faces stored at voxel l.
vec3 confinement_force(ivec3 l, float voxel_size) {
    vec3 here = centre_force(l, voxel_size);
    vec3 f;
    for (int a = 0; a < 3; ++a) f[a] = 0.5 * (here[a] + centre_force(l - AXIS_STEP[a], voxel_size)[a]);
    return f;
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint velocity_out = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping ^ 1u);
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    uint field_count = min(h.force_field_count, 16u);
    GpuForceFieldBuf fields = GpuForceFieldBuf(h.force_field_addr);
    GasGrid g = gas_grid(h, slot, velocity, pc.collider_count);
    ivec3 origin = g.home.cell * 8;
    bool confine = pc.vorticity != 0.0;  // uniform: the barriers are reached by all
    if (confine) gather_vorticity(g, origin);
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
        if (confine) {
            u.xyz += confinement_force(v - origin, h.voxel_size) * pc.dt;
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
