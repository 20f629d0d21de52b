#version 460
// Thickness of liquid along each pixel's ray, summed over the particle spheres by
// additive blending: each sphere adds its chord length.
#extension GL_GOOGLE_include_directive : require
#include "liquid_splat.glsl"

layout(location = 0) out float out_thickness;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    out_thickness = 2.0 * splat_half_chord() * u.light_dir_radius.w;
}
