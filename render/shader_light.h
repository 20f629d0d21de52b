#pragma once
// One light as the volume shaders read it: sixteen 32-bit floats (64 bytes), the
// GLSL twin is the ShaderLight struct of shaders/include/volume_render_ubo.glsl.
// The graph's own light record is render/gpu_light.h; the light packer turns at
// most kMaxShaderLights of those into these. A default-constructed ShaderLight is
// the default light that fills the entries past the packed ones.

#include <cstddef>

#include <glm/vec3.hpp>

namespace qh::render {

inline constexpr int kMaxShaderLights = 8;

struct ShaderLight {
    glm::vec3 position{0.55f, -0.45f, 0.72f};   // position (point, spot) or direction (directional)
    float kind = 0.0f;                          // 0 directional, 1 point, 2 spot
    glm::vec3 direction{0.55f, -0.45f, 0.72f};  // unit direction, towards the light for directional ones
    float range = 12.0f;                        // metres, at least 0.5
    glm::vec3 color{1.0f, 0.96f, 0.9f};
    float intensity = 2.2f;                     // at least 0
    float cos_inner = 0.92f;                    // cosine of the inner cone angle
    float cos_outer = 0.78f;                    // cosine of the outer cone angle
    float shadow_weight = 0.85f;                // 0..1
    float enabled = 1.0f;                       // a value of at least 0.5 counts as enabled
};
static_assert(sizeof(ShaderLight) == 64);
static_assert(offsetof(ShaderLight, position) == 0);
static_assert(offsetof(ShaderLight, kind) == 12);
static_assert(offsetof(ShaderLight, direction) == 16);
static_assert(offsetof(ShaderLight, range) == 28);
static_assert(offsetof(ShaderLight, color) == 32);
static_assert(offsetof(ShaderLight, intensity) == 44);
static_assert(offsetof(ShaderLight, cos_inner) == 48);
static_assert(offsetof(ShaderLight, cos_outer) == 52);
static_assert(offsetof(ShaderLight, shadow_weight) == 56);
static_assert(offsetof(ShaderLight, enabled) == 60);

}  // namespace qh::render
