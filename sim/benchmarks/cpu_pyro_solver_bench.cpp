// The CPU pyro solver on the default domain: 16^3 bricks, 2048 slots, box
// (-2,-2,0)..(2,2,4), one fire emitter near the floor. Each run initialises the
// solver, lets the fire grow for kWarmupSteps steps, then times kTimedSteps steps.
//
// BM_CpuPyroStep/<kernels>/<workers> reports per run:
//   ms_per_step            mean wall-clock time of a timed step (the solver's step_ms)
//   active_bricks          bricks in use after the last step
//   voxel_substeps_per_s   active bricks x 512 x substeps / step time
// and the summary prints the side-by-side table: scalar and SIMD times with their
// ratio at every worker count, and the thread scaling of both.
//
// BM_CpuPyroDefaultScene runs the default scene for three simulated seconds with
// all workers and prints its mass, centroid, plume top and active bricks after
// each second (what the scene does, not how fast).

#include "sim/cpu_pyro_solver.h"
#include "sim/pyro_scene_metrics.h"
#include "sim/simd_level.h"

#include "core/job_system.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kWarmupSteps = 40;
constexpr int kTimedSteps = 20;

qh::sim::GpuEmitter default_emitter() { return qh::sim::default_fire_emitter(); }

struct RunResult {
    double ms_per_step = 0.0;
    uint32_t active_bricks = 0;
};

// Results by (force_scalar, pool workers).
std::map<std::pair<bool, uint32_t>, RunResult>& results() {
    static std::map<std::pair<bool, uint32_t>, RunResult> table;
    return table;
}

uint32_t all_workers() {
    return qh::JobSystem::resolve_worker_count(0, std::thread::hardware_concurrency());
}

void BM_CpuPyroStep(benchmark::State& state) {
    const bool force_scalar = state.range(0) != 0;
    const uint32_t workers = state.range(1) > 0 ? uint32_t(state.range(1)) : all_workers();
    const std::pair<bool, uint32_t> key{force_scalar, workers};
    if (!force_scalar && !qh::sim::use_simd_kernels(false)) {
        state.SkipWithError("this processor does not run the AVX2 kernels");
        return;
    }
    const std::vector<qh::sim::GpuEmitter> emitters = {default_emitter()};
    const qh::sim::PyroParams params;
    RunResult result;
    uint32_t threads = 1;
    for (auto _ : state) {
        state.PauseTiming();
        qh::sim::CpuPyroSolver solver;
        solver.init(qh::sim::BrickAtlasConfig{}, workers);
        threads = solver.worker_threads;
        for (int s = 0; s < kWarmupSteps; ++s) solver.step(params, emitters, {}, {}, force_scalar);
        state.ResumeTiming();
        double total_ms = 0.0;
        for (int s = 0; s < kTimedSteps; ++s) {
            solver.step(params, emitters, {}, {}, force_scalar);
            total_ms += solver.step_ms;
        }
        result.ms_per_step = total_ms / kTimedSteps;
        result.active_bricks = solver.stats.active_bricks;
    }
    results()[key] = result;
    state.counters["threads"] = threads;
    state.counters["ms_per_step"] = result.ms_per_step;
    state.counters["active_bricks"] = result.active_bricks;
    state.counters["voxel_substeps_per_s"] =
        double(result.active_bricks) * 512.0 * params.substeps / (result.ms_per_step / 1000.0);
}

// Prints the table of the runs above; times nothing itself.
void BM_CpuPyroStepSummary(benchmark::State& state) {
    for (auto _ : state) {
    }
    const auto& table = results();
    std::printf("\nCPU pyro step, default domain, %s detected\n",
                qh::sim::simd_level_name(qh::sim::detect_simd_level()));
    std::printf("%8s %14s %14s %12s %14s %14s\n", "workers", "scalar ms", "SIMD ms", "scalar/SIMD",
                "scalar scaling", "SIMD scaling");
    // Scaling is measured against the one-worker runs.
    const auto scalar_one = table.find({true, 1});
    const auto simd_one = table.find({false, 1});
    for (const auto& [key, scalar] : table) {
        if (!key.first) continue;
        const auto simd = table.find({false, key.second});
        const double simd_ms = simd != table.end() ? simd->second.ms_per_step : 0.0;
        std::printf("%8u %14.2f %14.2f %12.2f %14.2f %14.2f\n", key.second, scalar.ms_per_step, simd_ms,
                    simd_ms > 0.0 ? scalar.ms_per_step / simd_ms : 0.0,
                    scalar_one != table.end() ? scalar_one->second.ms_per_step / scalar.ms_per_step : 0.0,
                    simd_one != table.end() && simd_ms > 0.0 ? simd_one->second.ms_per_step / simd_ms : 0.0);
    }
    std::printf("\n");
}

// Pool workers 1, 2, 4 and all (0); the calling thread takes part as well, so the
// threads column is one more.
BENCHMARK(BM_CpuPyroStep)
    ->ArgNames({"scalar", "workers"})
    ->ArgsProduct({{1, 0}, {1, 2, 4, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CpuPyroStepSummary)->Iterations(1);

void BM_CpuPyroDefaultScene(benchmark::State& state) {
    const std::vector<qh::sim::GpuEmitter> emitters = {default_emitter()};
    const qh::sim::PyroParams params;
    const int steps_per_second = int(std::lround(1.0f / params.dt));
    for (auto _ : state) {
        qh::sim::CpuPyroSolver solver;
        solver.init(qh::sim::BrickAtlasConfig{}, all_workers());
        std::printf("\nDefault scene (16^3 bricks, 2048 slots, 60 fps, %u substeps)\n", params.substeps);
        std::printf("%6s %10s %26s %8s %8s %10s\n", "time s", "mass m3", "centroid m", "top m", "bricks", "no slot");
        for (int second = 1; second <= 3; ++second) {
            for (int s = 0; s < steps_per_second; ++s) solver.step(params, emitters, {}, {}, false);
            const qh::sim::PyroSceneMetrics m = qh::sim::measure_pyro_scene(solver);
            std::printf("%6d %10.4f (%7.3f %7.3f %7.3f) %8.3f %8u %10llu\n", second, m.mass, m.centroid.x,
                        m.centroid.y, m.centroid.z, m.plume_top, m.active_bricks,
                        static_cast<unsigned long long>(solver.stats.cells_without_slot));
        }
        std::printf("\n");
    }
}
BENCHMARK(BM_CpuPyroDefaultScene)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
