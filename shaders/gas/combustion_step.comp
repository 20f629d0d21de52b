#version 460
// Combustion in the current scalar ping, one workgroup per active brick: the CPU
// kernel's formula (sim/pyro/cpu_pyro_kernels.cpp) without its velocity term, which the
// buoyancy pass adds from the values written here. Fuel above the ignition band
// (0.75 to 1.25 times the ignition temperature, smoothstep) burns at up to
// burn_rate x dt, releasing heat and smoke; flame (w) becomes the fuel burned per
// second; density decays by exp(-dissipation dt), temperature cools by
// (1.4 T^2 + 0.35) cooling dt and is clamped to [0, 2.5], fuel decays by
// exp(-0.15 dissipation dt). Clamps turn a NaN into 0.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_COMBUSTION
#include "pyro_push.glsl"
#include "brick_access.glsl"

layout(local_size_x = 128) in;

void main() {
    AtlasHeaderBuf h = pc.atlas;
    uint slot = U32Buf(h.active_list_addr).v[gl_WorkGroupID.x];
    uint scalars = ping_channel(CHANNEL_SCALARS, pc.scalar_ping);
    float lo = 0.75 * pc.ignition_temperature;
    float range = max(1.25 * pc.ignition_temperature - lo, 1e-6);
    float burn = pc.dt * pc.burn_rate;
    float inv_dt = 1.0 / max(pc.dt, 1e-5);
    float cool = pc.dt * pc.cooling;
    float decay = exp(-pc.dissipation * pc.dt);
    float fuel_decay = exp(pc.dissipation * -0.15 * pc.dt);
    for (uint local = gl_LocalInvocationIndex; local < BRICK_VOXELS; local += gl_WorkGroupSize.x) {
        uint e = slot * BRICK_VOXELS + local;
        vec4 s = read_channel(h, scalars, e);
        float rho = s.x, t_cur = s.y, f = s.z;
        float burned = 0.0;
        if (f > 0.002 && t_cur > lo) {
            float t = (t_cur - lo) / range;
            t = t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;
            float sm = (t * t) * (3.0 - 2.0 * t);
            float full = sm * burn;
            burned = f < full ? f : full;
        }
        t_cur = t_cur + burned * pc.heat_release;
        f = f - burned;
        rho = rho + burned * pc.smoke_yield;
        float flame = burned * inv_dt;
        rho = rho * decay;
        rho = rho > 0.0 ? rho : 0.0;
        t_cur = t_cur - ((t_cur * 1.4) * t_cur + 0.35) * cool;
        t_cur = t_cur > 0.0 ? (t_cur < 2.5 ? t_cur : 2.5) : 0.0;
        f = f * fuel_decay;
        f = f > 0.0 ? f : 0.0;
        write_channel(h, scalars, e, vec4(rho, t_cur, f, flame));
    }
}
