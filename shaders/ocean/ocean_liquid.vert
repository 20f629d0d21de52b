#version 460
// The liquid's surface mesh laid onto the sea. The liquid is simulated in the sea's
// frame (its border is steered to the calm sea level, shaders/ocean/ocean_couple.comp);
// here each vertex is moved by the sea's displacement at its own undisplaced xy,
// exactly as the ocean grid's vertices are (ocean_layer.glsl, with the grid's
// spacing in the middle of the grid), so at the domain's border the two surfaces
// are one. The fragment stage (ocean_surface.frag) shades both alike; the liquid
// adds its own tilt, taken from the mesh normal, and its foam.
//
// Vertex records are the surface mesher's: position and speed, normal and a spare
// word. Foam grows with the speed as in the liquid renderer's water mesh (speeds
// against 4 m/s, starting at the foam threshold).
#extension GL_GOOGLE_include_directive : require
#include "liquid_render_ubo.glsl"
#include "ocean_surface_push.glsl"
#include "ocean_layer.glsl"

layout(location = 0) in vec4 in_position_speed;
layout(location = 1) in vec4 in_normal_spare;

layout(location = 0) out vec3 out_wpos;
layout(location = 1) out vec2 out_base;
layout(location = 2) out vec4 out_liquid;      // tilt n.xy / |n.z|, foam, 0
layout(location = 3) flat out float out_is_liquid;

// Tilts steeper than this (a wall of the mesh, a splash's side) are clamped.
const float kMaxTilt = 5.0;

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec3 p = in_position_speed.xyz;
    float speed = in_position_speed.w;
    float threshold = clamp(u.shadow_tint_foam.w, 0.0, 0.95);
    float foam = clamp((speed * 0.25 - threshold) / (1.0 - threshold), 0.0, 1.0);
    vec3 n = in_normal_spare.xyz;
    float n_length = length(n);
    n = n_length > 1e-6 && !isnan(n_length) && !isinf(n_length) ? n / n_length : vec3(0.0, 0.0, 1.0);
    vec2 tilt = clamp(n.xy / max(abs(n.z), 1.0 / kMaxTilt), vec2(-kMaxTilt), vec2(kMaxTilt));

    float core_spacing = ocean_grid_scale() * kOceanGridStep;
    vec3 displacement = ocean_displacement(p.xy, core_spacing);
    vec3 wpos = p + displacement;

    out_wpos = wpos;
    out_base = p.xy;
    out_liquid = vec4(tilt, (isnan(foam) || isinf(speed)) ? 0.0 : foam, 0.0);
    out_is_liquid = 1.0;
    // A broken vertex goes behind the far plane: its triangles are clipped away.
    bool finite = !any(isnan(wpos)) && !any(isinf(wpos));
    gl_Position = finite ? u.view_proj * vec4(wpos, 1.0) : vec4(0.0, 0.0, -2.0, 1.0);
}
