#pragma once
// The fixed gas scene the benchmarks measure: the benchmark program, the offline
// tracer's benchmark and the side-by-side run against Cycles all simulate it, so they
// measure the same volume. Written out field by field so that a change of the
// records' defaults does not move the scene.

#include "sim/solver_records.h"

namespace qh::sim {

inline PyroParams benchmark_pyro_settings() {
    PyroParams p;
    p.dt = 1.0f / 60.0f;
    p.substeps = 2;
    p.pressure_vcycles = 4;
    p.buoyancy = 4.2f;
    p.smoke_weight = 0.35f;
    p.vorticity = 1.8f;
    p.turbulence = 1.4f;
    p.forces_extra = 1.6f;
    p.ignition_temperature = 0.3f;
    p.burn_rate = 1.8f;
    p.heat_release = 1.6f;
    p.smoke_yield = 0.75f;
    p.expansion = 0.25f;
    p.cooling = 0.55f;
    p.dissipation = 0.28f;
    p.maccormack_clamp = true;
    p.warm_start_pressure = true;
    return p;
}

// A box-like source near the floor blowing up.
inline GpuEmitter benchmark_emitter() {
    GpuEmitter e;
    e.position = {0.0f, 0.0f, 0.55f};
    e.radius = 0.45f;
    e.half_extents = {0.45f, 0.45f, 0.35f};
    e.shape = 0.0f;
    e.velocity = {0.0f, 0.0f, 3.2f};
    e.density_rate = 1.3f;
    e.temperature = 1.05f;
    e.fuel_rate = 1.0f;
    e.noise_mask = 0.35f;
    e.enabled = 1.0f;
    e.tint = {0.82f, 0.84f, 0.88f};
    e.tint_mix = 0.0f;
    return e;
}

}  // namespace qh::sim
