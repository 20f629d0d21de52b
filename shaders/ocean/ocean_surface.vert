#version 460
// The FFT ocean's surface: places the fixed grid on the sea and lifts it with the
// spectrum's displacement image.
//
// World mapping. The grid is [-1, 1]^2 (160 x 160 vertices). Each axis u is mapped
// on its own, so grid lines stay straight and cells stay rectangles:
//   |u| <= 0.8   evenly spaced: the middle of the grid spans grid_extent (72 m)
//                around the liquid domain's centre, 0.57 m between vertices;
//   |u| >  0.8   the spacing grows geometrically (x 1.74 per ring, continuous in
//                value and slope at 0.8), so the last ring lies about 6.8 km out and
//                the sea reaches the horizon from any camera over the middle.
// The centre is snapped to the vertex spacing, so a moving domain moves the grid in
// whole cells and the waves do not swim under it. Height: the sea level plus the
// wave height; the spectrum tiles the plane with period patch length, sampled at
// world xy / patch length (repeat sampler), so there is no seam between tiles.
//
// Where the vertices are too far apart to carry the waves (spacing beyond a
// twentieth of the patch), the displacement fades out over the next few rings
// instead of aliasing into noise; the fragment stage keeps the detail through the
// normal image. The fragment stage receives the undisplaced position's texture
// coordinate, because the normal image is laid out over the undisplaced grid.
#extension GL_GOOGLE_include_directive : require
#include "liquid_render_ubo.glsl"
#include "ocean_surface_push.glsl"

layout(location = 0) in vec2 in_grid;

layout(set = 0, binding = 2) uniform sampler2D displacement_tex;

layout(location = 0) out vec3 out_wpos;
layout(location = 1) out vec2 out_uv;     // undisplaced world xy / patch length
layout(location = 2) out float out_detail;  // 1 where the vertices carry the waves, 0 far out

const float kCoreEnd = 0.8;    // |u| where the even spacing ends
const float kGrowth = 44.0;    // exponential rate of the outer rings
const float kGridStep = 2.0 / 159.0;

// World offset of grid coordinate u along one axis, and its derivative.
float grid_offset(float u, float scale) {
    float a = abs(u);
    float offset = a <= kCoreEnd ? scale * a
                                 : scale * kCoreEnd + scale / kGrowth * (exp(kGrowth * (a - kCoreEnd)) - 1.0);
    return sign(u) * offset;
}

float grid_slope(float u, float scale) {
    float a = abs(u);
    return a <= kCoreEnd ? scale : scale * exp(kGrowth * (a - kCoreEnd));
}

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    float scale = max(pc.grid_extent, 1.0) * 0.5 / kCoreEnd;  // metres per unit of u in the middle
    float core_spacing = scale * kGridStep;
    vec2 centre = round(0.5 * (pc.domain_min + pc.domain_max) / core_spacing) * core_spacing;
    vec2 base = centre + vec2(grid_offset(in_grid.x, scale), grid_offset(in_grid.y, scale));

    float spacing = max(grid_slope(in_grid.x, scale), grid_slope(in_grid.y, scale)) * kGridStep;
    float patch_length = 1.0 / pc.inv_patch_length;
    float detail = 1.0 - smoothstep(0.05 * patch_length, 0.2 * patch_length, spacing);

    vec2 uv = base * pc.inv_patch_length;
    vec3 displacement = textureLod(displacement_tex, uv, 0.0).xyz * detail;
    vec3 wpos = vec3(base + displacement.xy, pc.sea_level + displacement.z);

    out_wpos = wpos;
    out_uv = uv;
    out_detail = detail;
    gl_Position = u.view_proj * vec4(wpos, 1.0);
}
