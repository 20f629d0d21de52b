#pragma once
// One light as the simulation graph and the scene hand it to the renderers: a
// 64-byte record, at most kMaxGpuLights per frame.

#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

namespace qh::render {

inline constexpr int kMaxGpuLights = 8;

enum GpuLightKind : int32_t {
    kLightDirectional = 0,
    kLightPoint = 1,
    kLightSpot = 2,
};

struct GpuLight {
    int32_t kind = kLightDirectional;
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.55f, -0.45f, 0.72f};
    glm::vec3 color{1.0f};
    float intensity = 1.0f;
    float range = 1.0f;            // metres
    float inner_cone = 5.0f;       // degrees
    float outer_cone = 15.0f;      // degrees
    float shadow_weight = 1.0f;    // 0..1
    uint8_t enabled = 0;
    uint8_t padding[3] = {0, 0, 0};
};

static_assert(sizeof(GpuLight) == 64);
static_assert(offsetof(GpuLight, kind) == 0);
static_assert(offsetof(GpuLight, position) == 4);
static_assert(offsetof(GpuLight, direction) == 16);
static_assert(offsetof(GpuLight, color) == 28);
static_assert(offsetof(GpuLight, intensity) == 40);
static_assert(offsetof(GpuLight, range) == 44);
static_assert(offsetof(GpuLight, inner_cone) == 48);
static_assert(offsetof(GpuLight, outer_cone) == 52);
static_assert(offsetof(GpuLight, shadow_weight) == 56);
static_assert(offsetof(GpuLight, enabled) == 60);

// Each field that is not finite gets its default; the direction as a whole (see
// sim/solver_records.h).
void replace_non_finite(GpuLight& light);

}  // namespace qh::render
