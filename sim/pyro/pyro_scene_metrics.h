#pragma once
// What a user looks at first in a smoke or fire run, as numbers: how much smoke
// there is, where its centre of mass sits, how high the visible plume reaches, how
// many bricks it takes. The benchmark prints these for its scene at fixed times and
// the solver tests hold the physics to them; the benchmark's scene itself is here so
// that every program that reports on "the default scene" runs the same one.

#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/solver_records.h"

#include <glm/vec3.hpp>

#include <cstdint>

namespace qh::sim {

// Density above which a voxel counts as visible smoke for the plume top.
inline constexpr float kVisibleDensity = 0.02f;

struct PyroSceneMetrics {
    double mass = 0.0;                 // sum of density x voxel volume (m^3 at density 1)
    glm::dvec3 centroid{0.0};          // density-weighted centre, world units; 0 without smoke
    float plume_top = 0.0f;            // world z of the highest visible voxel centre; domain_min.z without one
    // Density-weighted centre of the smoke above half the plume's height (z above
    // the middle of domain_min.z and plume_top): where a lean shows most; 0 without
    // smoke there.
    glm::dvec3 upper_centroid{0.0};
    uint32_t active_bricks = 0;
};

// Reads the current density copy (scalar_ping) of every active brick.
PyroSceneMetrics measure_pyro_scene(const CpuSparseAtlas& atlas);

// The default scene: a sphere fire emitter of radius 0.35 m at (0, 0, 0.5) blowing
// upwards, in the default domain (16^3 bricks, 2048 slots, box (-2,-2,0)..(2,2,4))
// with the default PyroParams.
GpuEmitter default_fire_emitter();

}  // namespace qh::sim
