#pragma once
// The eleven force types shared by force-field objects, wind-like modifiers,
// simulation-graph nodes and the force records the solvers receive. The values are
// stored in files and GPU records: never renumber them.

#include <cstdint>

namespace qh {

enum class ForceType : int32_t {
    Wind = 0,
    Vortex = 1,
    CurlTurbulence = 2,
    Attractor = 3,
    Gravity = 4,
    Drag = 5,
    Twist = 6,
    Toroidal = 7,
    Line = 8,
    VectorField = 9,
    KillBox = 10,
};

inline constexpr int32_t kForceTypeCount = 11;

}  // namespace qh
