#pragma once
// The ocean surface pass's 48-byte push block (OceanSurfacePush, shared with
// shaders/include/ocean_surface_push.glsl) and the one function that fills it.
// The shaders' use of each field is described in shaders/ocean/ocean_surface.vert.
//
// The packing is a pure function, tested on the host.

#include <glm/vec3.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sim/ocean/ocean_spectrum_solver.h"

namespace qh::render {

// Width of the evenly spaced middle of the ocean grid, in metres; the rings outside
// it stretch out towards the horizon.
inline constexpr float kOceanGridCoreExtent = 72.0f;
// cut_out_domain value of the draw that fills the footprint under the liquid's mesh
// (the grid inside the footprint only, without depth writes); 1 cuts it out, 0 keeps all.
inline constexpr float kOceanFootprintFill = 2.0f;

struct OceanSurfacePush {
    uint64_t ubo_addr = 0;        // 0: this frame's LiquidRenderUboBuf
    float inv_swell_patch_length = 0.0f;  // 8: 1 / the swell tile's length (0: no swell tile)
    float reserved = 0.0f;        // 12
    float domain_min[2] = {};     // 16: liquid domain minimum x, y
    float domain_max[2] = {};     // 24: liquid domain maximum x, y
    float sea_level = 0.0f;       // 32: world z of the mean surface
    float inv_patch_length = 0.0f;  // 36: 1 / max(1, patch length)
    float grid_extent = kOceanGridCoreExtent;  // 40
    float cut_out_domain = 0.0f;  // 44: 1 leaves the liquid domain's footprint to the liquid (2: only it)
};
static_assert(sizeof(OceanSurfacePush) == 48);
static_assert(offsetof(OceanSurfacePush, ubo_addr) == 0);
static_assert(offsetof(OceanSurfacePush, inv_swell_patch_length) == 8);
static_assert(offsetof(OceanSurfacePush, reserved) == 12);
static_assert(offsetof(OceanSurfacePush, domain_min) == 16);
static_assert(offsetof(OceanSurfacePush, domain_max) == 24);
static_assert(offsetof(OceanSurfacePush, sea_level) == 32);
static_assert(offsetof(OceanSurfacePush, inv_patch_length) == 36);
static_assert(offsetof(OceanSurfacePush, grid_extent) == 40);
static_assert(offsetof(OceanSurfacePush, cut_out_domain) == 44);

// The block for one draw. Patch lengths below 1 m are drawn as 1 m (a shorter tile
// would repeat faster than the grid can show). The swell tile's length is the one
// the spectrum solver gives these params (sim::ocean_swell_tile). Non-finite settings take the values
// the spectrum solver takes for them (its defaults), and a non-finite domain corner
// becomes 0, so the shaders never see a NaN or an infinity.
inline OceanSurfacePush make_ocean_surface_push(uint64_t ubo_addr, const glm::vec3& domain_min,
                                                const glm::vec3& domain_max, const sim::OceanParams& params,
                                                bool cut_out_domain) {
    const sim::OceanParams defaults;
    const auto finite_or = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    OceanSurfacePush push;
    push.ubo_addr = ubo_addr;
    for (int axis = 0; axis < 2; ++axis) {
        push.domain_min[axis] = finite_or(domain_min[axis], 0.0f);
        push.domain_max[axis] = finite_or(domain_max[axis], 0.0f);
    }
    push.sea_level = finite_or(params.sea_level, defaults.sea_level);
    push.inv_patch_length = 1.0f / std::fmax(1.0f, finite_or(params.patch_size, defaults.patch_size));
    push.inv_swell_patch_length = 1.0f / sim::ocean_swell_tile(params).patch_size;
    push.grid_extent = kOceanGridCoreExtent;
    push.cut_out_domain = cut_out_domain ? 1.0f : 0.0f;
    return push;
}

}  // namespace qh::render
