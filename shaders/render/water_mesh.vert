#version 460
// The surface mesher's vertices in world space: position and speed, normal and the
// whitewater near the vertex. Foam marks where the flow breaks up: a front or crest
// running out of the surface, an impact driving into it. Water sliding along its
// own surface (a sheet running up a wall, a swirling pool) stays clear however fast
// it is, so the speed counted is the part across the surface: the vertex's speed
// times the cosine between the velocity field half a voxel inside the surface and
// the normal. That speed is measured against 4 m/s (fast for a splash at viewport
// scale), and foam starts where the fraction passes the foam threshold.
//
// For a material compiled from the node graph the foam also counts the whitewater
// lying on the surface: where the water broke up its spray, foam and bubbles stay
// on it for seconds, long after the fronts that made them have slowed down. The
// vertex word holds their density (particles per square metre,
// shaders/liquid/whitewater_surface.comp), and foam rises towards 1 as it grows past
// kWhitewaterFoamDensity. The shipped shading draws that whitewater as its sprites
// over the water and keeps its own foam to the fronts.
#extension GL_GOOGLE_include_directive : require
#include "water_pbr.glsl"
#include "../include/liquid_render_push.glsl"
#include "../include/surface_mesher.glsl"

layout(constant_id = 0) const bool kFoamCountsWhitewater = false;
// Whitewater per square metre of surface at which its foam reaches 1 - 1/e.
const float kWhitewaterFoamDensity = 100.0;

layout(location = 0) in vec4 in_position_speed;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in uint in_whitewater;

layout(location = 0) out vec3 out_wpos;
layout(location = 1) out vec3 out_wnormal;
layout(location = 2) out float out_foam;

// The vertex's speed across its surface; 0 where no flow direction is found (an
// empty brick) or the normal is broken. A mesh drawn with no atlas bound has no
// flow to measure against: its whole speed counts.
float speed_across_surface(LiquidRenderUboBuf u, vec3 p, vec3 normal, float speed) {
    if (uint64_t(u.atlas_hdr) == 0ul) {
        return speed;
    }
    float n_length = length(normal);
    if (!(n_length > 1e-6) || isinf(n_length)) {
        return 0.0;
    }
    vec3 n = normal / n_length;
    AtlasHeaderBuf hdr = AtlasHeaderBuf(u.atlas_hdr);
    vec3 flow = qh_sample_liquid_velocity(hdr, u.sim_meta.y, p - n * (0.5 * hdr.voxel_size));
    float flow_length = length(flow);
    if (!(flow_length > 1e-4) || isinf(flow_length)) {
        return 0.0;
    }
    return speed * abs(dot(flow / flow_length, n));
}

float whitewater_foam(uint word) {
    return 1.0 - exp(-float(word) / (SURFACE_WHITEWATER_SCALE * kWhitewaterFoamDensity));
}

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    vec3 p = in_position_speed.xyz;
    float speed = in_position_speed.w;
    float threshold = clamp(u.shadow_tint_foam.w, 0.0, 0.95);
    float across = speed_across_surface(u, p, in_normal, speed);
    float foam = clamp((across * 0.25 - threshold) / (1.0 - threshold), 0.0, 1.0);
    foam = (isnan(foam) || isinf(speed)) ? 0.0 : foam;
    if (kFoamCountsWhitewater) {
        foam = max(foam, whitewater_foam(in_whitewater));
    }
    out_wpos = p;
    out_wnormal = in_normal;
    out_foam = foam;
    // A broken vertex goes behind the far plane: its triangles are clipped away.
    bool finite = !any(isnan(p)) && !any(isinf(p));
    gl_Position = finite ? u.view_proj * vec4(p, 1.0) : vec4(0.0, 0.0, -2.0, 1.0);
}
