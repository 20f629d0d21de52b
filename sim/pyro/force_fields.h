#pragma once
// Force fields of the CPU pyro backend: the acceleration that the eleven force-field
// types add to the gas velocity at one point, with their radial weights, the damping
// that every enabled field contributes and the final clamp. The GPU shaders follow
// the same formulas.

#include "sim/solver_records.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace qh::sim {

// Largest acceleration per component, in world units per second squared.
inline constexpr float kMaxForceFieldAcceleration = 120.0f;

// Acceleration at world position x for velocity u at time t (seconds) from the
// enabled records in list order. An empty list gives (0, 0, 0). Kill boxes (type 10)
// and unknown types add nothing here but still count towards the damping of
// 0.005 u per enabled record (at most 0.05 u). Each component is clamped to
// [-120, 120]; a component that comes out NaN (a non-finite field value) is 0.
glm::vec3 force_field_acceleration(const glm::vec3& x, const glm::vec3& u, float t,
                                   const std::vector<GpuForceField>& fields);

}  // namespace qh::sim
