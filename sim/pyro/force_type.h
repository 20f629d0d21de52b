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

// The name a new force-field object of this type receives ("Gravity Field", "Kill Box", ...);
// "Force Field" for a value outside 0..10.
constexpr const char* force_type_name(int32_t type) {
    constexpr const char* kNames[kForceTypeCount] = {
        "Wind Force",      "Vortex Force", "Curl Turbulence", "Attractor Force",
        "Gravity Field",   "Drag Force",   "Twist Force",     "Toroidal Force",
        "Line Force",      "Vector Field", "Kill Box",
    };
    return (type >= 0 && type < kForceTypeCount) ? kNames[type] : "Force Field";
}

constexpr const char* force_type_name(ForceType type) { return force_type_name(static_cast<int32_t>(type)); }

}  // namespace qh
