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
//   4. turbulence: u += turbulence x (m g - m G) dt, where
//      m = clamp(density + temperature, 0, 1) + forces_extra x clamp(flame, 0, 1)
//      (the noise stirs only where there is smoke or heat, and forces_extra adds
//      to it where fuel burns), g the animated curl noise below at the voxel
//      centre and G = sum(m g) / sum(m) over the voxel's horizontal layer of the
//      brick (64 voxels). Taking G away leaves every layer of every brick, and so
//      every column and every horizontal slice of the plume, without a net push:
//      a curl noise weighted by the smoke pushes the plume as a whole wherever a
//      noise cell is not much smaller than the plume, and a field that only slid
//      along z kept pushing the same columns the same way, so the fire leaned.
//      (A mean over the whole brick still let the base of the plume be pushed one
//      way and the smoke above it the other: the fire wandered by up to 0.14 m.)
//      The noise: the curl of three gradient-valued value noises (integer
//      lattice hash, exact gradients) at TURBULENCE_FREQUENCY x p. Time runs in
//      epochs of TURBULENCE_EPOCH seconds; each epoch k has its own lattice offset
//      and drifts in its own direction (TURBULENCE_DRIFT noise units per second),
//      and the field blends from epoch k's noise into epoch k+1's with weights
//      cos and sin of a quarter turn, which keeps the strength steady. So the
//      stirring is alike in every direction and no place keeps its push.
// Steps 3 and 4 are skipped when their coefficient is 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_BUOYANCY_VORTICITY
#include "pyro_push.glsl"
#include "gas_advect.glsl"
#include "pyro_sources.glsl"

layout(local_size_x = 128) in;

const float TURBULENCE_FREQUENCY = 2.5;
const float TURBULENCE_DRIFT = 0.8;
const float TURBULENCE_EPOCH = 0.5;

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

// ---- Turbulence noise

uint turbulence_hash(uvec3 c, uint seed) {
    uint h = c.x * 0x8da6b343u ^ c.y * 0xd8163841u ^ c.z * 0xcb1ab31fu ^ seed * 0x165667b1u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

float turbulence_lattice(ivec3 c, uint seed) { return float(turbulence_hash(uvec3(c), seed) >> 8) * (1.0 / 16777216.0); }

// Gradient of the value noise 2 n - 1 (corner values blended with smoothstep
// weights); only the gradient is needed for a curl.
vec3 value_noise_gradient(vec3 p, uint seed) {
    vec3 fc = floor(p);
    ivec3 c = ivec3(fc);
    vec3 f = p - fc;
    vec3 w = f * f * (3.0 - 2.0 * f);
    vec3 dw = 6.0 * f * (1.0 - f);
    float a = turbulence_lattice(c, seed);
    float b = turbulence_lattice(c + ivec3(1, 0, 0), seed);
    float k = turbulence_lattice(c + ivec3(0, 1, 0), seed);
    float d = turbulence_lattice(c + ivec3(1, 1, 0), seed);
    float e = turbulence_lattice(c + ivec3(0, 0, 1), seed);
    float q = turbulence_lattice(c + ivec3(1, 0, 1), seed);
    float g = turbulence_lattice(c + ivec3(0, 1, 1), seed);
    float r = turbulence_lattice(c + ivec3(1, 1, 1), seed);
    float xy = a - b - k + d, yz = a - k - e + g, xz = a - b - e + q, xyz = -a + b + k - d + e - q - g + r;
    return 2.0 * dw * vec3((b - a) + xy * w.y + xz * w.z + xyz * w.y * w.z,
                           (k - a) + xy * w.x + yz * w.z + xyz * w.x * w.z,
                           (e - a) + yz * w.y + xz * w.x + xyz * w.x * w.y);
}

// Curl of the potential of three value noises at q, from the seeds of `field`.
vec3 turbulence_curl(vec3 q, uint field) {
    uint seed = field * 3u;
    vec3 gx = value_noise_gradient(q, seed);
    vec3 gy = value_noise_gradient(q, seed + 1u);
    vec3 gz = value_noise_gradient(q, seed + 2u);
    return vec3(gz.y - gy.z, gx.z - gz.x, gy.x - gx.y);
}

// Epoch k's field at p and time t: its own offset, drifting in its own direction.
vec3 turbulence_field(vec3 p, float t, int k) {
    uint key = uint(k) * 2u + 0x9e37u;
    vec3 offset = vec3(turbulence_hash(uvec3(key, 1u, 7u), 0u) >> 8, turbulence_hash(uvec3(key, 2u, 7u), 0u) >> 8,
                       turbulence_hash(uvec3(key, 3u, 7u), 0u) >> 8) *
                  (256.0 / 16777216.0);
    vec3 dir = vec3(turbulence_hash(uvec3(key, 4u, 9u), 0u) >> 8, turbulence_hash(uvec3(key, 5u, 9u), 0u) >> 8,
                    turbulence_hash(uvec3(key, 6u, 9u), 0u) >> 8) *
                   (2.0 / 16777216.0) -
               1.0;
    dir = dot(dir, dir) > 1e-4 ? normalize(dir) : vec3(0.0, 0.0, 1.0);
    float age = t - float(k) * TURBULENCE_EPOCH;
    return turbulence_curl(TURBULENCE_FREQUENCY * p + offset + (TURBULENCE_DRIFT * age) * dir, uint(k));
}

// The animated curl noise at p and time t (t >= 0).
vec3 turbulence_noise(vec3 p, float t) {
    float epochs = max(t, 0.0) / TURBULENCE_EPOCH;
    int k = int(floor(epochs));
    float blend = (epochs - float(k)) * 1.5707963;
    return cos(blend) * turbulence_field(p, t, k) + sin(blend) * turbulence_field(p, t, k + 1);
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

// Per horizontal layer of the brick (brick-local z = 0..7): the sums of m g and m,
// for the layer means. Every invocation files its voxels' values by (layer, place
// in the layer) in shared memory (the centre block, borrowed before the gather
// fills it); 32 invocations then add one (layer, component) each over its 64
// places in a fixed order, and every invocation reads back the means of its own
// voxels' layers.
void layer_means(ivec3 lv[4], vec4 values[4], out vec3 means[4]) {
    for (uint j = 0u; j < 4u; ++j) {
        uint place = uint(lv[j].z * 64 + lv[j].y * 8 + lv[j].x);
        for (uint c = 0u; c < 4u; ++c) centre_xy[c * 512u + place] = floatBitsToUint(values[j][c]);
    }
    barrier();
    uint i = gl_LocalInvocationIndex;
    if (i < 32u) {
        uint layer = i >> 2u, c = i & 3u;
        float sum = 0.0;
        for (uint k = 0u; k < 64u; ++k) sum += uintBitsToFloat(centre_xy[c * 512u + layer * 64u + k]);
        vorticity_xy[i] = floatBitsToUint(sum);
    }
    barrier();
    for (uint j = 0u; j < 4u; ++j) {
        uint base = uint(lv[j].z) * 4u;
        float weight_sum = uintBitsToFloat(vorticity_xy[base + 3u]);
        vec3 push = vec3(uintBitsToFloat(vorticity_xy[base]), uintBitsToFloat(vorticity_xy[base + 1u]),
                         uintBitsToFloat(vorticity_xy[base + 2u]));
        means[j] = weight_sum > 0.0 ? push / weight_sum : vec3(0.0);
    }
    barrier();  // everyone has read the sums before the blocks are reused
}

const uint VOXELS_PER_INVOCATION = BRICK_VOXELS / 128u;  // 4, as layer_means takes them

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

    // Turbulence first, with each layer's weighted mean push taken away (uniform
    // branch: every invocation reaches the barriers).
    vec3 stir[VOXELS_PER_INVOCATION];
    float weight[VOXELS_PER_INVOCATION];
    vec3 mean_push[VOXELS_PER_INVOCATION];
    bool turbulent = pc.turbulence != 0.0;
    if (turbulent) {
        ivec3 lv[VOXELS_PER_INVOCATION];
        vec4 values[VOXELS_PER_INVOCATION];
        for (uint j = 0u; j < VOXELS_PER_INVOCATION; ++j) {
            uint local = gl_LocalInvocationIndex + j * 128u;
            vec4 s = read_channel(h, scalars, slot * BRICK_VOXELS + local);
            float m = clamp(s.x + s.y, 0.0, 1.0) + pc.forces_extra * clamp(s.w, 0.0, 1.0);
            m = m > 0.0 ? m : 0.0;  // also turns a NaN into 0
            ivec3 v = brick_voxel(h, slot, local);
            vec3 f = vec3(0.0);
            if (m > 0.0) f = m * turbulence_noise(voxel_centre(h, v), pc.sim_time);
            stir[j] = f;
            weight[j] = m;
            lv[j] = v - origin;
            values[j] = vec4(f, m);
        }
        layer_means(lv, values, mean_push);
    }

    bool confine = pc.vorticity != 0.0;  // uniform: the barriers are reached by all
    if (confine) gather_vorticity(g, origin);
    for (uint j = 0u; j < VOXELS_PER_INVOCATION; ++j) {
        uint local = gl_LocalInvocationIndex + j * 128u;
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
        if (turbulent) {
            u.xyz += pc.turbulence * (stir[j] - weight[j] * mean_push[j]) * pc.dt;
        }
        write_channel(h, velocity_out, e, u);
    }
}
