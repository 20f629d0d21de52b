#version 460
// The surface mesher's vertices in world space: position and speed, normal and a
// spare word. Foam grows with the speed: speeds are measured against 4 m/s (fast
// for a splash at viewport scale), and foam starts where that fraction passes the
// foam threshold.
#extension GL_GOOGLE_include_directive : require
#include "water_pbr.glsl"
#include "../include/liquid_render_push.glsl"

layout(location = 0) in vec4 in_position_speed;
layout(location = 1) in vec4 in_normal_spare;

layout(location = 0) out vec3 out_wpos;
layout(location = 1) out vec3 out_wnormal;
layout(location = 2) out float out_foam;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec3 p = in_position_speed.xyz;
    float speed = in_position_speed.w;
    float threshold = clamp(u.shadow_tint_foam.w, 0.0, 0.95);
    float foam = clamp((speed * 0.25 - threshold) / (1.0 - threshold), 0.0, 1.0);
    out_wpos = p;
    out_wnormal = in_normal_spare.xyz;
    out_foam = (isnan(foam) || isinf(speed)) ? 0.0 : foam;
    // A broken vertex goes behind the far plane: its triangles are clipped away.
    bool finite = !any(isnan(p)) && !any(isinf(p));
    gl_Position = finite ? u.view_proj * vec4(p, 1.0) : vec4(0.0, 0.0, -2.0, 1.0);
}
