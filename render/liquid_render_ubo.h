#pragma once
// The liquid renderer's 512-byte per-frame block, read by every liquid and ocean
// shader through the device address pushed as their first 8 bytes. GLSL twin:
// shaders/include/liquid_render_ubo.glsl (offsets checked against compiled SPIR-V by
// the block layout test). Matrices are column-major, as GLSL reads them.

#include <cstddef>
#include <cstdint>

namespace qh::render {

struct LiquidRenderUbo {
    float view[16];                  // 0
    float proj[16];                  // 64
    float view_proj[16];             // 128
    float inv_view_proj[16];         // 192
    float inv_proj[16];              // 256
    float camera_pos_absorption[4];  // 320: camera position, water absorption
    float light_dir_radius[4];       // 336: light direction, particle radius
    int32_t flags0[4];               // 352: shading mode, diagnostic view, diagnostic palette, foam steps
    float flags1[4];                 // 368: ink outline px, near plane, target width, target height
    float style0[4];                 // 384: sim time, flow normal strength, caustics, refraction
    float style1[4];                 // 400: toon bands, shadow tint mix, voronoi foam scale, shoreline width
    float deep_color_ior[4];         // 416: deep colour, index of refraction
    float shallow_color_spec[4];     // 432: shallow colour, specular intensity
    float shadow_tint_foam[4];       // 448: shadow hue tint, foam threshold
    uint64_t atlas_hdr;              // 464: liquid atlas parameter block
    uint64_t particles_addr;         // 472: current liquid particle buffer
    uint64_t whitewater_addr;        // 480: current whitewater particle buffer
    uint64_t reserved0;              // 488: buffer capacities, see liquid_buffer_capacities
    uint32_t sim_meta[4];            // 496: scalar ping, velocity ping, collider count, flags
};

// reserved0 carries the records the particle buffer (low 32 bits) and the whitewater
// buffer (high 32 bits) hold, so the sprite shaders never read past them whatever
// the indirect arguments say; 0 means not given (no bound).
inline uint64_t liquid_buffer_capacities(uint32_t particles, uint32_t whitewater) {
    return uint64_t(particles) | (uint64_t(whitewater) << 32);
}

static_assert(sizeof(LiquidRenderUbo) == 512);
static_assert(offsetof(LiquidRenderUbo, proj) == 64);
static_assert(offsetof(LiquidRenderUbo, view_proj) == 128);
static_assert(offsetof(LiquidRenderUbo, inv_view_proj) == 192);
static_assert(offsetof(LiquidRenderUbo, inv_proj) == 256);
static_assert(offsetof(LiquidRenderUbo, camera_pos_absorption) == 320);
static_assert(offsetof(LiquidRenderUbo, light_dir_radius) == 336);
static_assert(offsetof(LiquidRenderUbo, flags0) == 352);
static_assert(offsetof(LiquidRenderUbo, flags1) == 368);
static_assert(offsetof(LiquidRenderUbo, style0) == 384);
static_assert(offsetof(LiquidRenderUbo, style1) == 400);
static_assert(offsetof(LiquidRenderUbo, deep_color_ior) == 416);
static_assert(offsetof(LiquidRenderUbo, shallow_color_spec) == 432);
static_assert(offsetof(LiquidRenderUbo, shadow_tint_foam) == 448);
static_assert(offsetof(LiquidRenderUbo, atlas_hdr) == 464);
static_assert(offsetof(LiquidRenderUbo, particles_addr) == 472);
static_assert(offsetof(LiquidRenderUbo, whitewater_addr) == 480);
static_assert(offsetof(LiquidRenderUbo, reserved0) == 488);
static_assert(offsetof(LiquidRenderUbo, sim_meta) == 496);

}  // namespace qh::render
