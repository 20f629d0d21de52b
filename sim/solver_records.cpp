/*
 * Builds GPU source records from object values and strips non-finite values out of records and
 * settings. The preset helpers scan one constant table, by enum value or by file key. The record
 * builders apply the minimum clamps. Each record guard takes a default-constructed record as its
 * source of fallbacks and hands each field to the float, vector, matrix or direction guard.
 */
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

// Linear scan of a four-entry table; a value missing from the table gives nullptr, which the
// public lookups turn into an empty view.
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
        // Exact comparison, case and all; a key that differs only in case finds nothing.
        if (names.key == key) return names.preset;
    }
    return std::nullopt;
}

void set_emitter_extents(GpuEmitter& emitter, const glm::vec3& scale) {
    const glm::vec3 half = scale * 0.5f;
    // Written as "half > min ? half : min" so a NaN scale falls back to the minimum.
    for (int a = 0; a < 3; ++a) {
        // A comparison with NaN is false, so NaN takes the minimum. Example: scale (0.04, 2, NaN)
        // gives half (0.02, 1, NaN), stored as (0.05, 1, 0.05), and radius 1.
        emitter.half_extents[a] = half[a] > kMinEmitterHalfExtent ? half[a] : kMinEmitterHalfExtent;
    }
    emitter.radius = std::max({emitter.half_extents.x, emitter.half_extents.y, emitter.half_extents.z});
}

glm::mat4 object_model_matrix(const glm::vec3& position, const glm::vec3& rotation_degrees,
                              const glm::vec3& scale) {
    glm::mat4 model = glm::translate(glm::mat4(1.0f), position);
    // GLM post-multiplies, so a point is scaled first, then rotated about x, y and z in that
    // order, then translated.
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
    // Unlike emitters, these half extents are not clamped. A zero scale component makes the model
    // matrix singular, and the collider guard then swaps a non-finite inverse for the identity as
    // a whole.
    collider.half_extents = scale * 0.5f;
    collider.enabled = 1.0f;
    collider.world_to_local = glm::inverse(object_model_matrix(position, rotation_degrees, scale));
    return collider;
}

glm::vec3 force_field_axis(const glm::vec3& direction) {
    const float length = std::sqrt(glm::dot(direction, direction));
    // The negated comparison also catches a NaN length. Example: (0, 0, 0) gives (0, 0, 1), and
    // (3, 0, 4) gives length 5 and (0.6, 0, 0.8).
    if (!(length >= 1e-5f) || !std::isfinite(length)) return glm::vec3(0.0f, 0.0f, 1.0f);
    return direction / length;
}

void set_kill_box_extents(GpuForceField& field, const glm::vec3& scale) {
    const glm::vec3 half = scale * 0.5f;
    field.type = 10;
    // A kill box reuses falloff, frequency and swirl as its x, y and z half sizes, each with the
    // same NaN-safe minimum as the emitter extents.
    field.falloff = half.x > kMinKillBoxHalfSize ? half.x : kMinKillBoxHalfSize;
    field.frequency = half.y > kMinKillBoxHalfSize ? half.y : kMinKillBoxHalfSize;
    field.swirl = half.z > kMinKillBoxHalfSize ? half.z : kMinKillBoxHalfSize;
}

// ---- Keeping non-finite values out of the records ---------------------------------

void replace_non_finite(float& value, float fallback) {
    if (!std::isfinite(value)) value = fallback;
}

void replace_non_finite(glm::vec3& value, const glm::vec3& fallback) {
    for (int i = 0; i < 3; ++i) replace_non_finite(value[i], fallback[i]);
}

void replace_non_finite(glm::vec4& value, const glm::vec4& fallback) {
    for (int i = 0; i < 4; ++i) replace_non_finite(value[i], fallback[i]);
}

void replace_non_finite(glm::mat4& value, const glm::mat4& fallback) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // One bad element replaces the whole matrix, since patching a single entry would give
            // some other transform.
            if (!std::isfinite(value[c][r])) {
                value = fallback;
                return;
            }
        }
    }
}

void replace_non_finite_direction(glm::vec3& direction, const glm::vec3& fallback) {
    if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z)) {
        direction = fallback;
    }
}

void replace_non_finite(PyroParams& params) {
    // The fallbacks are the member defaults, so changing a default in the header also changes what
    // a non-finite value is repaired to.
    const PyroParams d;
    replace_non_finite(params.dt, d.dt);
    // Pointers to members walk the float settings. The integer substep and V-cycle counts and the
    // flags cannot be non-finite and need no guard.
    for (float PyroParams::*field :
         {&PyroParams::buoyancy, &PyroParams::smoke_weight, &PyroParams::vorticity, &PyroParams::turbulence,
          &PyroParams::forces_extra, &PyroParams::ignition_temperature, &PyroParams::burn_rate,
          &PyroParams::heat_release, &PyroParams::smoke_yield, &PyroParams::expansion, &PyroParams::cooling,
          &PyroParams::dissipation}) {
        replace_non_finite(params.*field, d.*field);
    }
}

void replace_non_finite(LiquidParams& params) {
    const LiquidParams d;
    for (float LiquidParams::*field : {&LiquidParams::dt, &LiquidParams::gravity, &LiquidParams::flip_ratio,
                                       &LiquidParams::viscosity, &LiquidParams::surface_tension,
                                       &LiquidParams::whitewater_rate}) {
        replace_non_finite(params.*field, d.*field);
    }
}

void replace_non_finite(GpuEmitter& emitter) {
    const GpuEmitter d;
    // Radius is repaired on its own, separately from half_extents, with the default 0.05.
    replace_non_finite(emitter.position, d.position);
    replace_non_finite(emitter.radius, d.radius);
    replace_non_finite(emitter.half_extents, d.half_extents);
    replace_non_finite(emitter.shape, d.shape);
    replace_non_finite(emitter.velocity, d.velocity);
    replace_non_finite(emitter.density_rate, d.density_rate);
    replace_non_finite(emitter.temperature, d.temperature);
    replace_non_finite(emitter.fuel_rate, d.fuel_rate);
    replace_non_finite(emitter.noise_mask, d.noise_mask);
    replace_non_finite(emitter.enabled, d.enabled);
    replace_non_finite(emitter.tint, d.tint);
    replace_non_finite(emitter.tint_mix, d.tint_mix);
}

void replace_non_finite(GpuCollider& collider) {
    const GpuCollider d;
    replace_non_finite(collider.position, d.position);
    replace_non_finite(collider.shape, d.shape);
    replace_non_finite(collider.half_extents, d.half_extents);
    replace_non_finite(collider.enabled, d.enabled);
    // The whole-matrix guard applies, so a broken world_to_local becomes the identity.
    replace_non_finite(collider.world_to_local, d.world_to_local);
}

void replace_non_finite(GpuForceField& field) {
    const GpuForceField d;
    replace_non_finite(field.position, d.position);
    replace_non_finite(field.radius, d.radius);
    // Only finiteness is checked here; a finite axis that is not unit length passes unchanged, and
    // normalising is force_field_axis's job.
    replace_non_finite_direction(field.axis, d.axis);
    replace_non_finite(field.strength, d.strength);
    replace_non_finite(field.falloff, d.falloff);
    replace_non_finite(field.frequency, d.frequency);
    replace_non_finite(field.swirl, d.swirl);
    replace_non_finite(field.enabled, d.enabled);
}

}  // namespace qh::sim
