#version 460
// Eye distance of the nearest sphere surface under each pixel (0 where no particle
// is). The depth test keeps the nearest splat: gl_FragDepth is the reversed depth
// of the sphere point, not of the flat quad.
#extension GL_GOOGLE_include_directive : require
#include "liquid_splat.glsl"

layout(location = 0) out float out_eye_depth;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    float h = splat_half_chord();
    float radius = u.light_dir_radius.w;
    vec3 p = in_center_view + vec3(in_corner * radius, h * radius);
    float eye = -p.z;
    if (!(eye > 0.0)) {
        discard;
    }
    out_eye_depth = eye;
    gl_FragDepth = view_depth_to_reversed(u, p);
}
