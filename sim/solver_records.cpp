#include "sim/solver_records.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace qh::sim {

namespace {

struct PresetNames {
    LiquidPreset preset;
    std::string_view key;
    std::string_view display_name;
};

// The keys are stored in scene preset files: never rename them.
constexpr PresetNames kPresetNames[kLiquidPresetCount] = {
    {LiquidPreset::DamBreak, "dam_break", "Dam Break"},
    {LiquidPreset::SplashDrop, "splash_drop", "Splash Drop"},
    {LiquidPreset::Basin, "basin", "Waterfall Basin"},
    {LiquidPreset::OceanWake, "ocean_wake", "Ocean Wake"},
};

const PresetNames* find_preset(LiquidPreset preset) {
    for (const PresetNames& names : kPresetNames) {
        if (names.preset == preset) return &names;
    }
    return nullptr;
}

constexpr float kDegreesToRadians = 0.017453292f;

}  // namespace

std::string_view liquid_preset_key(LiquidPreset preset) {
    const PresetNames* names = find_preset(preset);
    return names ? names->key : std::string_view{};
}

std::string_view liquid_preset_display_name(LiquidPreset preset) {
    const PresetNames* names = find_preset(preset);
    return names ? names->display_name : std::string_view{};
}

std::optional<LiquidPreset> liquid_preset_from_key(std::string_view key) {
    for (const PresetNames& names : kPresetNames) {
        if (names.key == key) return names.preset;
    }
    return std::nullopt;
}

void set_emitter_extents(GpuEmitter& emitter, const glm::vec3& scale) {
    const glm::vec3 half = scale * 0.5f;
    // Written as "half > min ? half : min" so a NaN scale falls back to the minimum.
    for (int a = 0; a < 3; ++a) {
        emitter.half_extents[a] = half[a] > kMinEmitterHalfExtent ? half[a] : kMinEmitterHalfExtent;
    }
    emitter.radius = std::max({emitter.half_extents.x, emitter.half_extents.y, emitter.half_extents.z});
}

glm::mat4 object_model_matrix(const glm::vec3& position, const glm::vec3& rotation_degrees,
                              const glm::vec3& scale) {
    glm::mat4 model = glm::translate(glm::mat4(1.0f), position);
    model = glm::rotate(model, rotation_degrees.z * kDegreesToRadians, glm::vec3(0.0f, 0.0f, 1.0f));
    model = glm::rotate(model, rotation_degrees.y * kDegreesToRadians, glm::vec3(0.0f, 1.0f, 0.0f));
    model = glm::rotate(model, rotation_degrees.x * kDegreesToRadians, glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::scale(model, scale);
}

GpuCollider make_collider(const glm::vec3& position, const glm::vec3& rotation_degrees,
                          const glm::vec3& scale, bool box) {
    GpuCollider collider;
    collider.position = position;
    collider.shape = box ? 1.0f : 0.0f;
    collider.half_extents = scale * 0.5f;
    collider.enabled = 1.0f;
    collider.world_to_local = glm::inverse(object_model_matrix(position, rotation_degrees, scale));
    return collider;
}

glm::vec3 force_field_axis(const glm::vec3& direction) {
    const float length = std::sqrt(glm::dot(direction, direction));
    if (!(length >= 1e-5f) || !std::isfinite(length)) return glm::vec3(0.0f, 0.0f, 1.0f);
    return direction / length;
}

void set_kill_box_extents(GpuForceField& field, const glm::vec3& scale) {
    const glm::vec3 half = scale * 0.5f;
    field.type = 10;
    field.falloff = half.x > kMinKillBoxHalfSize ? half.x : kMinKillBoxHalfSize;
    field.frequency = half.y > kMinKillBoxHalfSize ? half.y : kMinKillBoxHalfSize;
    field.swirl = half.z > kMinKillBoxHalfSize ? half.z : kMinKillBoxHalfSize;
}

}  // namespace qh::sim
