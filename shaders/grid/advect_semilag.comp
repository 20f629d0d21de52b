#version 460
// Semi-Lagrangian transport, one workgroup per active brick, from the current pings
// into the working channels 2 (velocity), 5 (scalars) and 8 (colour). Each fluid
// voxel traces back by dt times the velocity of what it carries (gas_advect.glsl)
// and takes the trilinear sample there. Density, temperature and fuel come out
// >= 0, colour and tint weight in [0, 1]; the flame keeps its value (combustion
// writes it anew every substep and the pressure solve reads it where it burned).
// A solid voxel and a velocity face with a solid voxel below it get 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_SEMI_LAGRANGIAN
#include "pyro_push.glsl"
#include "gas_advect.glsl"

layout(local_size_x = 128) in;

const uint CHANNEL_VELOCITY_WORK = 2u;
const uint CHANNEL_SCALARS_WORK = 5u;
const uint CHANNEL_COLOR_WORK = 8u;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint velocity = ping_channel(CHANNEL_VELOCITY, pc.velocity_ping);
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    uint colour = ping_channel(CHANNEL_COLOR, pc.scalar_ping);
    float w = pc.dt * h.inv_voxel_size;
    GasGrid g = gas_grid(h, slot, velocity, pc.collider_count);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        ivec3 v = brick_voxel(h, slot, local);
        if (gas_solid(g, v)) {
            write_channel(h, CHANNEL_VELOCITY_WORK, e, vec4(0.0));
            write_channel(h, CHANNEL_SCALARS_WORK, e, vec4(0.0));
            write_channel(h, CHANNEL_COLOR_WORK, e, vec4(0.0));
            continue;
        }
        vec3 start = vec3(v) + 0.5;
        vec3 centre = centre_velocity(g, v);
        vec4 u_new = vec4(0.0);
        for (int a = 0; a < 3; ++a) {
            if (gas_solid(g, v - AXIS_STEP[a])) continue;
            vec3 trace = face_trace_velocity(g, v, a, centre);
            u_new[a] = sample_trilinear4(h, velocity, start - w * trace)[a];
        }
        vec3 back = start - w * centre;
        vec4 s = non_negative4(sample_trilinear4(h, scalars, back));
        s.w = read_channel(h, scalars, e).w;
        vec4 c = unit_clamp4(sample_trilinear4(h, colour, back));
        write_channel(h, CHANNEL_VELOCITY_WORK, e, u_new);
        write_channel(h, CHANNEL_SCALARS_WORK, e, s);
        write_channel(h, CHANNEL_COLOR_WORK, e, c);
    }
}
