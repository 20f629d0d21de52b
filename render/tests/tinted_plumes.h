#pragma once
// The dual-plume look in small: a hot crimson plume on the left (x < 0) and a
// warm azure jet on the right (x > 0), each from an emitter with its own tint,
// simulated on the CPU over a 4^3-brick domain (-2..2 x -2..2 x 0..4, 1 m bricks)
// for a second; and the hue measure the renderers' tests judge them by.

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/vec3.hpp>

#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/solver_records.h"

namespace qh::render::testing_support {

inline const glm::vec3 kCrimsonTint(0.96f, 0.34f, 0.22f);
inline const glm::vec3 kAzureTint(0.18f, 0.72f, 0.98f);

// A cylinder emitter; rates are (density, temperature, fuel).
inline sim::GpuEmitter tinted_emitter(const glm::vec3& position, const glm::vec3& half_extents,
                                      const glm::vec3& velocity, const glm::vec3& rates, const glm::vec3& tint,
                                      float tint_mix) {
    sim::GpuEmitter e;
    e.position = position;
    e.half_extents = half_extents;
    e.radius = std::max({half_extents.x, half_extents.y, half_extents.z});
    e.shape = 2.0f;
    e.velocity = velocity;
    e.density_rate = rates.x;
    e.temperature = rates.y;
    e.fuel_rate = rates.z;
    e.tint = tint;
    e.tint_mix = tint_mix;
    return e;
}

// Hot: its fire glows.
inline sim::GpuEmitter crimson_plume() {
    return tinted_emitter({-0.7f, 0.0f, 0.5f}, {0.36f, 0.36f, 0.25f}, {0.2f, 0.0f, 3.2f}, {1.6f, 2.1f, 1.2f},
                          kCrimsonTint, 0.92f);
}

// Warm enough to glow a little, which the tint must not lose to the fire's colour.
inline sim::GpuEmitter azure_jet() {
    return tinted_emitter({0.7f, 0.0f, 0.5f}, {0.34f, 0.34f, 0.26f}, {-0.2f, 0.0f, 3.0f}, {1.55f, 0.65f, 0.3f},
                          kAzureTint, 0.95f);
}

// One second of the plumes of these emitters. False when the solver cannot start.
inline bool simulate_plumes(sim::CpuPyroSolver& cpu, const std::vector<sim::GpuEmitter>& emitters) {
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.domain_min = {-2.0f, -2.0f, 0.0f};
    config.domain_max = {2.0f, 2.0f, 4.0f};
    if (!cpu.init(config, 2)) return false;
    sim::PyroParams params;
    for (int i = 0; i < 60; ++i) cpu.step(params, emitters, {}, {}, false);
    return !cpu.active_list.empty();
}

// Hue in degrees (0..360) and saturation (0..1) of a colour, as HSV has them.
struct Hue {
    float degrees = 0.0f;
    float saturation = 0.0f;
};
inline Hue hue_of(const glm::vec3& c) {
    const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    Hue h;
    if (!(hi > 0.0f) || hi - lo <= 0.0f) return h;
    const float d = hi - lo;
    float sector = hi == c.r ? (c.g - c.b) / d : hi == c.g ? 2.0f + (c.b - c.r) / d : 4.0f + (c.r - c.g) / d;
    h.degrees = std::fmod(60.0f * sector + 360.0f, 360.0f);
    h.saturation = d / hi;
    return h;
}
// The shorter way round the hue circle, 0..180.
inline float hue_distance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 360.0f - d);
}

}  // namespace qh::render::testing_support
