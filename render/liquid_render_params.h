#pragma once
// The per-frame look and camera of the liquid renderer (render/liquid_renderer.h).
// Kept apart from the renderer so that the code which fills it every frame (the
// scene builders) needs no Vulkan headers.

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qh::render {

inline constexpr int32_t kLiquidSurfaceMesh = 0;
inline constexpr int32_t kLiquidSurfaceScreenSpace = 1;

// Shading modes of the viewport.
inline constexpr int32_t kShadingWireframe = 0;
inline constexpr int32_t kShadingSolid = 1;
inline constexpr int32_t kShadingStylized = 2;
inline constexpr int32_t kShadingRendered = 3;

// sim_meta[3] of the block.
inline constexpr uint32_t kLiquidFlagUseNodeShaders = 1u << 0;
inline constexpr uint32_t kLiquidFlagOceanActive = 1u << 1;

// Light direction used when the sun direction has no length; sent as it stands.
inline constexpr float kLiquidDefaultLight[3] = {0.55f, -0.45f, 0.72f};
inline constexpr float kLiquidMinNearPlane = 1e-4f;

struct LiquidRenderParams {
    glm::mat4 view{1.0f};
    glm::mat4 proj{1.0f};
    glm::mat4 view_proj{1.0f};
    glm::mat4 inv_view_proj{1.0f};
    glm::mat4 inv_proj{1.0f};
    glm::vec3 camera_pos{0.0f};
    glm::vec3 sun_dir{0.0f};
    int32_t liquid_surface = kLiquidSurfaceMesh;  // "Liquid Surface"
    int32_t shading_mode = kShadingRendered;
    int32_t diagnostic_view = 0;
    int32_t diagnostic_palette = 0;
    float water_absorption = 0.65f;
    float ssfr_particle_scale = 1.15f;
    int32_t foam_steps = 3;
    float ink_outline_px = 1.5f;
    bool whitewater_enabled = true;
    float sim_time = 0.0f;
    float flow_normal_strength = 0.42f;
    float caustics_intensity = 0.9f;
    float refraction_strength = 0.85f;
    float toon_bands = 3.0f;
    float shadow_tint_mix = 0.68f;
    float voronoi_foam_scale = 3.8f;
    float shoreline_width = 0.14f;
    glm::vec3 deep_color{0.015f, 0.11f, 0.215f};
    float refraction_ior = 1.333f;
    glm::vec3 shallow_color{0.085f, 0.48f, 0.61f};
    float specular_intensity = 1.65f;
    glm::vec3 shadow_hue_tint{0.105f, 0.082f, 0.26f};
    float foam_threshold = 0.3f;
    bool use_node_shaders = false;  // "Use Shader Node Graph"
    bool ocean_active = false;
    float near_plane = 0.05f;
};

}  // namespace qh::render
