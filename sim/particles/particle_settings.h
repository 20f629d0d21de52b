#pragma once
// Settings of the secondary particles (sparks and embers) for one frame, built by
// the application from a particle modifier or taken from the simulation graph.

#include <cstdint>

#include <glm/vec4.hpp>

namespace qh::sim {

struct ParticleSettings {
    bool enabled = true;
    float emit_rate = 1800.0f;    // particles per second
    float emission_a = 1.6f;      // passed to the emission pass as at least 0.1
    float emission_b = 0.022f;    // passed to the emission pass as at least 0.004
    glm::vec4 motion{-4.2f, 0.9f, 0.72f, 0.45f};  // motion constants of the step pass
    float turbulence = 1.35f;
    float glow_intensity = 2.9f;  // brightness of the drawn particles
    uint32_t liquid_mode = 0;     // 1 when the frame runs the liquid solver
};

}  // namespace qh::sim
