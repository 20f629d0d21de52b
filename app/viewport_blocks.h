#pragma once
// The two blocks the viewport grid's fragment shader reads: the composite uniform
// (binding 1 of the composite set, one copy per frame slot) and the grid's push
// constants. The GLSL twin is shaders/include/viewport_blocks.glsl; the offsets
// below are the ones it declares.

#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qh::ui {

struct CompositeUniform {
    float show_skybox = 0.0f;  // 1 when the environment is drawn behind the grid
    float ibl_intensity = 0.85f;
    float hdri_rotation = 0.0f;  // radians
    float sky_exposure = 1.0f;
};
static_assert(sizeof(CompositeUniform) == 16);
static_assert(offsetof(CompositeUniform, show_skybox) == 0);
static_assert(offsetof(CompositeUniform, ibl_intensity) == 4);
static_assert(offsetof(CompositeUniform, hdri_rotation) == 8);
static_assert(offsetof(CompositeUniform, sky_exposure) == 12);

inline constexpr float kGridExtent = 120.0f;

struct GridPush {
    glm::mat4 inverse_view_proj{1.0f};  // column-major
    glm::mat4 view_proj{1.0f};
    glm::vec3 eye{0.0f};
    float extent = kGridExtent;  // world distance at which the floor has faded out
};
static_assert(sizeof(GridPush) == 144);
static_assert(offsetof(GridPush, inverse_view_proj) == 0);
static_assert(offsetof(GridPush, view_proj) == 64);
static_assert(offsetof(GridPush, eye) == 128);
static_assert(offsetof(GridPush, extent) == 140);

// The overlay lines' push constants (vertex stage): the view-projection alone.
inline constexpr uint32_t kOverlayPushBytes = 64;

}  // namespace qh::ui
