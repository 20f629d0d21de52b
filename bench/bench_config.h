#pragma once
// Every fixed input of the benchmark program in one record: the domain of the
// solvers, the gas, liquid and ocean settings, the emitters, the offline render
// request and how often each phase runs and warms up. A default-constructed record
// is what the program measures; tests pass a tiny one so a whole run takes seconds.

#include <cstdint>
#include <vector>

#include "bench/bench_report.h"
#include "render/benchmark_request.h"
#include "render/offline_render_params.h"
#include "sim/pyro/benchmark_scene.h"
#include "sim/grid/brick_grid.h"
#include "sim/ocean/ocean_spectrum_solver.h"
#include "sim/solver_records.h"

namespace qh::bench {

// One timed loop: `iterations` runs, of which the first `warmup` never enter a mean.
struct LoopCounts {
    uint32_t iterations = 0;
    uint32_t warmup = 0;

    // The runs a mean divides by; 0 when every run is a warm-up.
    uint32_t timed() const { return iterations > warmup ? iterations - warmup : 0; }
};

// The gas domain: 16^3 bricks of 8^3 voxels (128^3 voxels) over a 4 x 4 x 4 box
// standing on z = 0, no liquid, open walls.
inline sim::BrickAtlasConfig benchmark_gas_domain() {
    sim::BrickAtlasConfig domain;
    domain.dims = {16, 16, 16};
    domain.max_bricks = 2048;
    domain.domain_min = {-2.0f, -2.0f, 0.0f};
    domain.domain_max = {2.0f, 2.0f, 4.0f};
    domain.liquid = false;
    domain.closed_walls = false;
    return domain;
}

// The same box for the liquid solver: liquid on, closed tank walls.
inline sim::BrickAtlasConfig liquid_domain_of(sim::BrickAtlasConfig domain) {
    domain.liquid = true;
    domain.closed_walls = true;
    return domain;
}

inline sim::LiquidParams benchmark_liquid_settings() {
    sim::LiquidParams p;
    p.dt = 1.0f / 60.0f;
    p.substeps = 2;
    p.pressure_vcycles = 4;
    p.gravity = -9.81f;
    p.flip_ratio = 0.85f;
    p.viscosity = 0.001f;
    p.surface_tension = 0.15f;
    p.closed_walls = true;
    p.warm_start_pressure = true;
    p.whitewater = true;
    p.whitewater_rate = 1.0f;
    return p;
}

inline sim::OceanParams benchmark_ocean_settings() {
    sim::OceanParams p;
    p.patch_size = 20.0f;
    p.wind_speed = 9.5f;
    p.wind_angle = 25.0f;
    p.choppiness = 1.25f;
    p.amplitude = 1.15f;
    p.foam_bias = 0.28f;
    p.coefficient_a = 1.0f;
    p.coefficient_b = 0.85f;
    p.sea_level = 1.2f;
    p.seed = 1337;
    return p;
}

struct BenchConfig {
    sim::BrickAtlasConfig gas_domain = benchmark_gas_domain();
    sim::BrickAtlasConfig liquid_domain = liquid_domain_of(benchmark_gas_domain());
    sim::PyroParams pyro = sim::benchmark_pyro_settings();
    sim::LiquidParams liquid = benchmark_liquid_settings();
    sim::LiquidPreset liquid_scene = sim::LiquidPreset::DamBreak;
    sim::OceanParams ocean = benchmark_ocean_settings();
    std::vector<sim::GpuEmitter> emitters = default_emitters();  // the offline phase uses them too
    render::OfflineRenderParams offline = render::benchmark_offline_request();

    LoopCounts gpu_pyro{20, 4};
    LoopCounts cpu_pyro{16, 4};  // per CPU run, vector and forced scalar
    LoopCounts liquid_steps{24, 4};
    LoopCounts ocean_updates{34, 4};
    uint32_t offline_sim_steps = 10;  // gas steps before the offline render
    float ocean_time_step = 0.016f;   // seconds between ocean updates
    uint32_t cpu_workers = 0;         // 0: the worker pool's own choice
};

}  // namespace qh::bench
