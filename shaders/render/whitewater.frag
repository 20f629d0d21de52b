#version 460
// Whitewater sprite look: soft white discs for spray and foam (foam a little
// bluer and denser), thin bright rings for bubbles; lit from the block's light.
#extension GL_GOOGLE_include_directive : require
#include "liquid_shading.glsl"
#include "../include/whitewater_particle.glsl"
#include "../include/liquid_render_push.glsl"

layout(location = 0) in vec2 in_corner;
layout(location = 1) flat in uint in_kind;
layout(location = 2) flat in float in_fade;

layout(location = 0) out vec4 out_color;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    float r2 = dot(in_corner, in_corner);
    if (r2 > 1.0) {
        discard;
    }
    float r = sqrt(r2);
    // The sprite as a sphere for its lighting.
    vec3 n_view = vec3(in_corner, sqrt(1.0 - r2));
    vec3 n = liquid_safe_normalize(transpose(mat3(u.view)) * n_view, vec3(0.0, 0.0, 1.0));
    float light = 0.55 + 0.45 * max(dot(n, liquid_light_dir(u)), 0.0);

    vec3 color;
    float coverage;
    if (in_kind == WHITEWATER_BUBBLE) {
        coverage = smoothstep(0.55, 0.8, r) * (1.0 - smoothstep(0.85, 1.0, r)) * 0.8;
        color = vec3(0.85, 0.93, 1.0) * light;
    } else if (in_kind == WHITEWATER_FOAM) {
        coverage = (1.0 - smoothstep(0.45, 1.0, r)) * 0.85;
        color = vec3(0.9, 0.95, 1.0) * light;
    } else {
        coverage = (1.0 - smoothstep(0.2, 1.0, r)) * 0.75;
        color = vec3(1.0) * light;
    }
    out_color = liquid_finite_color(vec4(color, coverage * in_fade), vec3(1.0));
}
