// The sea as the ocean surface pass's shaders sample it: two tiles of the spectrum
// (the patch, and the larger swell tile that holds the long waves; see
// sim/ocean/ocean_spectrum_solver.h), laid over each other at the same world point. The
// grid, the liquid's surface and its whitewater are lifted by the same function of
// the undisplaced world position, so where they meet they meet exactly.
// Needs ocean_surface_push.glsl before it.
#ifndef QH_OCEAN_LAYER_GLSL
#define QH_OCEAN_LAYER_GLSL

layout(set = 0, binding = 2) uniform sampler2D displacement_tex;
layout(set = 0, binding = 3) uniform sampler2D normal_tex;
layout(set = 0, binding = 4) uniform sampler2D swell_displacement_tex;
layout(set = 0, binding = 5) uniform sampler2D swell_normal_tex;

const float kOceanCoreEnd = 0.8;            // |u| of the grid where the even spacing ends
const float kOceanGridStep = 2.0 / 159.0;   // grid units between two vertices

// Metres per grid unit in the evenly spaced middle of the grid.
float ocean_grid_scale() { return max(pc.grid_extent, 1.0) * 0.5 / kOceanCoreEnd; }

float ocean_swell_inverse_length() { return max(pc.inv_swell_patch_length, 0.0); }

// How much of a tile's displacement vertices `spacing` metres apart carry: all of
// it up to a twentieth of the tile, nothing beyond a fifth (the fragment stage keeps
// the detail through the normals).
float ocean_tile_detail(float spacing, float inverse_length) {
    if (inverse_length <= 0.0) return 0.0;
    float tile = 1.0 / inverse_length;
    return 1.0 - smoothstep(0.05 * tile, 0.2 * tile, spacing);
}

// Displacement (x, y, height) of the sea at undisplaced world position `base`, for
// vertices `spacing` metres apart.
vec3 ocean_displacement(vec2 base, float spacing) {
    vec3 d = textureLod(displacement_tex, base * pc.inv_patch_length, 0.0).xyz *
             ocean_tile_detail(spacing, pc.inv_patch_length);
    float swell = ocean_swell_inverse_length();
    d += textureLod(swell_displacement_tex, base * swell, 0.0).xyz * ocean_tile_detail(spacing, swell);
    return d;
}

#endif
