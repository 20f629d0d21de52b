#version 460
// Whitewater sprite look: soft discs whose cover falls smoothly from the centre to
// nothing at the rim, (1 - r^2)^2, so overlapping sprites build up a froth instead
// of hard-edged white coins. Spray is the brightest, foam a little bluer and
// thinner, bubbles (seen through the water) faint and bluish; all lit as small
// spheres from the block's light.
#extension GL_GOOGLE_include_directive : require
#include "liquid_shading.glsl"
#include "../include/whitewater_particle.glsl"
#include "../include/liquid_render_push.glsl"

layout(location = 0) in vec2 in_corner;
layout(location = 1) flat in uint in_kind;
layout(location = 2) flat in float in_fade;

layout(location = 0) out vec4 out_color;

// Peak cover at a sprite's centre and its colour, per kind (spray, foam, bubble).
const float kPeakCover[3] = float[](0.4, 0.35, 0.2);
const vec3 kTint[3] = vec3[](vec3(0.95, 0.97, 1.0), vec3(0.88, 0.93, 0.98), vec3(0.75, 0.86, 0.95));

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    float r2 = dot(in_corner, in_corner);
    if (r2 > 1.0) {
        discard;
    }
    // The sprite as a sphere for its lighting.
    vec3 n_view = vec3(in_corner, sqrt(1.0 - r2));
    vec3 n = liquid_safe_normalize(transpose(mat3(u.view)) * n_view, vec3(0.0, 0.0, 1.0));
    float light = 0.55 + 0.45 * max(dot(n, liquid_light_dir(u)), 0.0);

    uint kind = min(in_kind, WHITEWATER_BUBBLE);
    float falloff = (1.0 - r2) * (1.0 - r2);
    float coverage = kPeakCover[kind] * falloff;
    out_color = liquid_finite_color(vec4(kTint[kind] * light, coverage * in_fade), vec3(1.0));
}
