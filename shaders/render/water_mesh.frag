#version 460
// The water mesh: wireframe lines in a flat colour, otherwise the water shading of
// the frame's mode over the scene copies.
#extension GL_GOOGLE_include_directive : require
#include "liquid_shading.glsl"
#include "../include/liquid_render_push.glsl"

layout(location = 0) in vec3 in_wpos;
layout(location = 1) in vec3 in_wnormal;
layout(location = 2) in float in_foam;

layout(set = 0, binding = 0) uniform sampler2D u_scene_color;
layout(set = 0, binding = 1) uniform sampler2D u_scene_depth;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_normal_id;

// Light crossed under a mesh point when the scene depth shows nothing behind it.
const float kMeshFallbackPath = 0.85;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    if (u.flags0.x == 0) {
        out_color = vec4(0.28, 0.68, 0.92, 1.0);
        out_normal_id = vec4(0.0);
        return;
    }
    vec3 n = liquid_safe_normalize(in_wnormal, vec3(0.0, 0.0, 1.0));
    vec3 v = liquid_safe_normalize(u.camera_pos_absorption.xyz - in_wpos, n);
    if (dot(n, v) < 0.0) {
        n = -n;
    }
    vec2 uv = clamp(gl_FragCoord.xy / max(u.flags1.zw, vec2(1.0)), vec2(0.0005), vec2(0.9995));
    out_color = shade_liquid(u, u_scene_color, u_scene_depth, in_wpos, n, in_foam, gl_FragCoord.z, uv,
                             kMeshFallbackPath);
    out_normal_id = liquid_view_normal_aov(u, n);
}
