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
// wave heights of both tiles (ocean_layer.glsl); each tiles the plane with its own
// period, sampled at world xy / its length (repeat sampler), so there is no seam.
//
// Where the vertices are too far apart to carry a tile's waves (spacing beyond a
// twentieth of the tile), its displacement fades out over the next few rings
// instead of aliasing into noise; the fragment stage keeps the detail through the
// normal images. The fragment stage receives the undisplaced position, because the
// normal images are laid out over the undisplaced grid and the liquid domain's
// footprint is cut out of it there (ocean_surface.frag).
#extension GL_GOOGLE_include_directive : require
#include "liquid_render_ubo.glsl"
#include "ocean_surface_push.glsl"
#include "ocean_layer.glsl"

layout(location = 0) in vec2 in_grid;

layout(location = 0) out vec3 out_wpos;
layout(location = 1) out vec2 out_base;        // undisplaced world xy
layout(location = 2) out vec4 out_liquid;      // the liquid's tilt (xy) and foam; 0 on the sea
layout(location = 3) flat out float out_is_liquid;  // 0: the sea's grid

const float kGrowth = 44.0;    // exponential rate of the outer rings

// World offset of grid coordinate u along one axis, and its derivative.
float grid_offset(float u, float scale) {
    float a = abs(u);
    float offset = a <= kOceanCoreEnd ? scale * a
                                      : scale * kOceanCoreEnd + scale / kGrowth * (exp(kGrowth * (a - kOceanCoreEnd)) - 1.0);
    return sign(u) * offset;
}

float grid_slope(float u, float scale) {
    float a = abs(u);
    return a <= kOceanCoreEnd ? scale : scale * exp(kGrowth * (a - kOceanCoreEnd));
}

void main() {
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    float scale = ocean_grid_scale();  // metres per unit of u in the middle
    float core_spacing = scale * kOceanGridStep;
    vec2 centre = round(0.5 * (pc.domain_min + pc.domain_max) / core_spacing) * core_spacing;
    vec2 base = centre + vec2(grid_offset(in_grid.x, scale), grid_offset(in_grid.y, scale));

    float spacing = max(grid_slope(in_grid.x, scale), grid_slope(in_grid.y, scale)) * kOceanGridStep;
    vec3 displacement = ocean_displacement(base, spacing);
    vec3 wpos = vec3(base + displacement.xy, pc.sea_level + displacement.z);

    out_wpos = wpos;
    out_base = base;
    out_liquid = vec4(0.0);
    out_is_liquid = 0.0;
    gl_Position = u.view_proj * vec4(wpos, 1.0);
}
