#version 460
// The screen-space fluid's surface: the eye distance of the smoothed splats gives
// each pixel a view position, its neighbours a normal (from the side whose depth is
// closer, so silhouettes do not bend), the thickness image the length of water for
// the absorption. Writes the surface depth, so the scene's depth test hides water
// behind solid things. Pixels without water are discarded and keep their bits.
#extension GL_GOOGLE_include_directive : require
#include "liquid_shading.glsl"
#include "../include/liquid_render_push.glsl"

layout(location = 0) in vec2 v_ndc;

layout(set = 0, binding = 0) uniform sampler2D u_depth_tex;
layout(set = 0, binding = 1) uniform sampler2D u_thick_tex;
layout(set = 0, binding = 2) uniform sampler2D u_scene_color;
layout(set = 0, binding = 3) uniform sampler2D u_scene_depth;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_normal_id;

// Reversed depth of a view-space point, kept off the near and far limits.
float surface_depth(LiquidRenderUboBuf u, vec3 p_view) {
    vec4 clip = u.proj * vec4(p_view, 1.0);
    return clamp(clip.z / max(clip.w, 1e-8), 0.0001, 0.9999);
}

// A point on the pixel's view ray at eye distance z_eye.
vec3 view_position(LiquidRenderUboBuf u, vec2 uv, float z_eye) {
    vec4 p = u.inv_proj * vec4(uv * 2.0 - 1.0, 0.5, 1.0);
    p.xyz /= (abs(p.w) > 1e-12) ? p.w : 1e-12;
    if (abs(u.proj[3][3] - 1.0) < 0.01) {
        return vec3(p.xy, -z_eye);
    }
    return p.xyz * (z_eye / max(-p.z, 1e-8));
}

// The view-space difference towards the neighbour at uv + offset (or from the one
// at uv - offset), whichever lies on the same surface; the fallback when neither has water.
vec3 surface_delta(LiquidRenderUboBuf u, vec2 uv, vec2 offset, float d0, vec3 p0, vec3 fallback) {
    float d_plus = texture(u_depth_tex, uv + offset).r;
    float d_minus = texture(u_depth_tex, uv - offset).r;
    bool plus = d_plus > 0.0 && (!(d_minus > 0.0) || abs(d_plus - d0) <= abs(d0 - d_minus));
    if (plus) {
        return view_position(u, uv + offset, d_plus) - p0;
    }
    if (d_minus > 0.0) {
        return p0 - view_position(u, uv - offset, d_minus);
    }
    return fallback;
}

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec2 uv = v_ndc * 0.5 + 0.5;
    float d0 = texture(u_depth_tex, uv).r;
    if (!(d0 > 0.0) || isinf(d0)) {
        discard;
    }
    vec2 texel = 1.0 / max(u.flags1.zw, vec2(1.0));
    vec3 p0 = view_position(u, uv, d0);
    vec3 dx = surface_delta(u, uv, vec2(texel.x, 0.0), d0, p0, vec3(1.0, 0.0, 0.0));
    vec3 dy = surface_delta(u, uv, vec2(0.0, texel.y), d0, p0, vec3(0.0, -1.0, 0.0));
    // Screen y grows downwards, so dx x dy points away from the viewer: flip it.
    vec3 n_view = liquid_safe_normalize(cross(dx, dy), vec3(0.0, 0.0, 1.0));
    if (n_view.z < 0.0) {
        n_view = -n_view;
    }
    mat3 view_to_world = transpose(mat3(u.view));
    vec3 wpos = view_to_world * (p0 - u.view[3].xyz);
    vec3 n = liquid_safe_normalize(view_to_world * n_view, vec3(0.0, 0.0, 1.0));
    float surf_z = surface_depth(u, p0);
    gl_FragDepth = surf_z;

    float thickness = texture(u_thick_tex, uv).r;
    if (u.flags0.x == 0) {
        discard;
    }
    out_color = shade_liquid(u, u_scene_color, u_scene_depth, wpos, n, 0.0, surf_z, uv,
                             clamp(thickness, 0.0, 8.0));
    out_normal_id = liquid_view_normal_aov(u, n);
}
