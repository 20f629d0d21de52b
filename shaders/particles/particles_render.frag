#version 460
// A round sprite: a soft glow falling off as (1 - r^2)^2 from the centre, or a
// hard-edged disc in the stylized mode. Opacity goes to the alpha blend; a
// non-finite colour is dropped rather than written into the target.
#extension GL_GOOGLE_include_directive : require
#define QH_PUSH_PARTICLES_RENDER
#include "particle_push.glsl"

layout(location = 0) in vec2 in_offset;
layout(location = 1) in vec4 in_color;
layout(location = 0) out vec4 out_color;

void main() {
    float r2 = dot(in_offset, in_offset);
    if (r2 > 1.0) discard;
    float falloff = pc.stylized > 0.5 ? 1.0 : (1.0 - r2) * (1.0 - r2);
    vec4 c = vec4(in_color.rgb, clamp(in_color.a * falloff, 0.0, 1.0));
    if (any(isnan(c)) || any(isinf(c))) discard;
    out_color = c;
}
