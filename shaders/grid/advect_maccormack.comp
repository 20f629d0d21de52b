#version 460
// MacCormack correction, one workgroup per active brick: reads the semi-Lagrangian
// results in the working channels 2, 5, 8 and the current pings, and writes the
// other pings. For every fluid voxel, with phi the value before the transport and
// phi_hat the semi-Lagrangian one:
//   corrected = phi_hat + (phi - phi_hat(forward)) / 2,
// phi_hat(forward) the trilinear sample of phi_hat a forward trace away (the same
// velocity as the back trace, opposite sign). With the clamp flag the result is
// held within the values of the eight corners the back trace blended (the CPU
// solver's bounds); always, density, temperature and fuel stay >= 0 and colour and
// tint weight within [0, 1]. The flame keeps its value. The velocity is copied
// from the semi-Lagrangian result uncorrected: the same correction of the face
// velocities (each along its own face trace, clamped or reverted at its corners)
// left voxel-sized ripples along the sides of a rising plume, which vorticity
// confinement then grew into speckled smoke.
// Solid voxels end with velocity 0 and the scalars and colour they held before the
// transport, as the CPU solver's correction and copy-back leave them.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_MACCORMACK
#include "pyro_push.glsl"
#include "gas_advect.glsl"

layout(local_size_x = 128) in;

const uint CHANNEL_VELOCITY_WORK = 2u;
const uint CHANNEL_SCALARS_WORK = 5u;
const uint CHANNEL_COLOR_WORK = 8u;

vec4 correct(vec4 hat, vec4 old_value, vec4 back_forth, vec4 lo, vec4 hi, bool bounded) {
    vec4 corrected = hat + 0.5 * (old_value - back_forth);
    if (!bounded) return corrected;
    vec4 r;
    for (int c = 0; c < 4; ++c) {
        float x = corrected[c] > lo[c] ? corrected[c] : lo[c];  // a NaN resolves towards lo
        r[c] = min(hi[c], x);
    }
    return r;
}

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint velocity_out = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping ^ 1u);
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    uint scalars_out = ping_channel(CHANNEL_SCALARS, pc.scalar_ping ^ 1u);
    uint colour = ping_channel(CHANNEL_COLOR, pc.scalar_ping);
    uint colour_out = ping_channel(CHANNEL_COLOR, pc.scalar_ping ^ 1u);
    bool bounded = pc.clamp_flag != 0u;
    float w = pc.dt * h.inv_voxel_size;
    GasGrid g = gas_grid(h, slot, velocity, pc.collider_count);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        vec4 s_old = read_channel(h, scalars, e);
        vec4 c_old = read_channel(h, colour, e);
        if (gas_solid(g, v)) {
            write_channel(h, velocity_out, e, vec4(0.0));
            write_channel(h, scalars_out, e, s_old);
            write_channel(h, colour_out, e, c_old);
            continue;
        }
        vec3 start = vec3(v) + 0.5;
        vec3 centre = centre_velocity(g, v);
        vec3 step = w * centre;

        // Velocity stays semi-Lagrangian (see the header).
        vec4 u_new = read_channel(h, CHANNEL_VELOCITY_WORK, e);

        // Scalars and colour along the centre trace.
        vec4 s_hat = read_channel(h, CHANNEL_SCALARS_WORK, e);
        vec4 c_hat = read_channel(h, CHANNEL_COLOR_WORK, e);
        vec4 s_back_forth = sample_trilinear4(h, CHANNEL_SCALARS_WORK, start + step);
        vec4 c_back_forth = sample_trilinear4(h, CHANNEL_COLOR_WORK, start + step);
        vec4 s_lo = vec4(0.0), s_hi = vec4(0.0), c_lo = vec4(0.0), c_hi = vec4(0.0);
        if (bounded) {
            stencil_bounds(h, scalars, start - step, s_lo, s_hi);
            stencil_bounds(h, colour, start - step, c_lo, c_hi);
        }
        vec4 s = non_negative4(correct(s_hat, s_old, s_back_forth, s_lo, s_hi, bounded));
        s.w = s_old.w;
        vec4 c = unit_clamp4(correct(c_hat, c_old, c_back_forth, c_lo, c_hi, bounded));
        write_channel(h, velocity_out, e, u_new);
        write_channel(h, scalars_out, e, s);
        write_channel(h, colour_out, e, c);
    }
}
