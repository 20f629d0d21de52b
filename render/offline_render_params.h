#pragma once
// The request of one offline beauty render: image size and samples, what to
// render (gas volume or liquid mesh) and how, the camera, the light and the view
// transform of the display image. Out-of-range values are clamped by the render,
// never refused; the rules sit beside each field.

#include <cstdint>

#include <glm/vec3.hpp>

#include "render/view_transform.h"

namespace qh::render {

struct OfflineRenderParams {
    uint32_t width = 640;            // raised to at least 16
    uint32_t height = 360;           // raised to at least 16
    uint32_t samples = 16;           // per pixel; 0 renders one
    bool denoise = true;             // run the edge-aware filter
    bool include_mesh = false;       // the liquid mesh instead of the gas volume
    float volume_density = 2.6f;     // extinction scale of the gas ("Volume Extinction")
    float fire_emission = 8.5f;      // blackbody emission scale ("Fire Emission")
    float ior = 1.333f;              // water refractive index, raised to at least 1.05
    float water_absorption = 0.65f;  // water absorption scale
    glm::vec3 camera_pos{5.2f, -5.2f, 3.2f};
    glm::vec3 camera_target{0.0f, 0.0f, 1.4f};
    float fov_deg = 45.0f;           // vertical, clamped to 5..160
    // Towards the light; normalised, and a near-zero vector (squared length at
    // most 1e-8) means the default.
    glm::vec3 light_dir{0.55f, -0.45f, 0.72f};
    glm::vec3 deep_color{0.015f, 0.11f, 0.215f};     // its complement is absorbed in water
    glm::vec3 shallow_color{0.085f, 0.48f, 0.61f};   // water albedo for the filter guide
    ColorPassParams color{};                         // view transform of the display image
};

}  // namespace qh::render
