// Cost of the CPU pressure multigrid: one V-cycle and one whole solve (set-up,
// divergence, four V-cycles, projection, both norms; its tables kept from one solve
// to the next, as the solver keeps them) on a 16^3-brick domain, fully occupied and
// with the sparse occupancy of a rising plume, with the SIMD and the scalar kernels,
// on the calling thread alone and on a pool of hardware-concurrency workers.

#include "core/job_system.h"
#include "sim/pyro/cpu_pressure_solve.h"
#include "sim/benchmarks/plume_occupancy.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using namespace qh::sim;

enum Occupancy { kFull = 0, kPlume = 1 };

using bench::plume_cell;

qh::JobSystem& pool() {
    static qh::JobSystem jobs(0);
    return jobs;
}

struct Fixture {
    CpuSparseAtlas atlas;
    CpuBrickArray scratch;
    PressureSolveBricks bricks;
};

// One atlas per occupancy, built once: the full domain needs close to 200 MB.
Fixture& fixture(int occupancy) {
    static std::unique_ptr<Fixture> made[2];
    if (!made[occupancy]) {
        auto f = std::make_unique<Fixture>();
        BrickAtlasConfig config;  // 16^3 bricks over (-2, -2, 0)..(2, 2, 4)
        config.max_bricks = 4096;
        f->atlas.size_for(config);
        for (uint32_t z = 0; z < 16; ++z)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    if (occupancy == kFull || plume_cell(int(x), int(y), int(z))) f->atlas.acquire_brick(x, y, z);
        uint32_t state = 7u;
        for (uint32_t slot : f->atlas.active_list) {
            for (uint32_t c = 0; c < 3; ++c) {
                float* v = f->atlas.channels[c][0].brick(slot);
                for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                    state = state * 1664525u + 1013904223u;
                    v[i] = float(state >> 8) / float(1u << 24) - 0.5f;
                }
            }
        }
        f->scratch.resize(f->atlas.pressure.size());
        f->bricks = prepare_pressure_solve(f->atlas, &pool(), {});
        made[occupancy] = std::move(f);
    }
    return *made[occupancy];
}


// Argument 2: 0 runs every pass on the calling thread, 1 on the pool.
qh::JobSystem* jobs_for(const benchmark::State& state) { return state.range(2) ? &pool() : nullptr; }

void set_labels(benchmark::State& state, const Fixture& f) {
    state.counters["bricks"] = double(f.atlas.active_list.size());
    state.counters["threads"] = state.range(2) ? double(pool().worker_count() + 1) : 1.0;
    std::string label = state.range(0) == kFull ? "full" : "plume";
    label += state.range(1) ? ", scalar" : ", simd";
    label += state.range(2) ? ", pool" : ", serial";
    state.SetLabel(label);
}

void BM_PressureVCycle(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const bool force_scalar = state.range(1) != 0;
    compute_brick_divergence(f.atlas, f.bricks, &pool(), 0.25f, {}, force_scalar);
    // As the solver's step holds one: the workers keep polling through the serial
    // stretches between the V-cycle's loops.
    const qh::JobSystem::HotScope hot(jobs_for(state));
    for (auto _ : state) {
        pressure_vcycle(f.atlas, f.bricks, f.scratch, jobs_for(state), {}, force_scalar);
    }
    set_labels(state, f);
}

void BM_PressureSolve(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const bool force_scalar = state.range(1) != 0;
    PyroParams params;  // 4 V-cycles, warm start
    const qh::JobSystem::HotScope hot(jobs_for(state));
    for (auto _ : state) {
        const PressureSolveNorms norms =
            solve_pressure_gmg(f.atlas, f.scratch, f.bricks, jobs_for(state), params, {}, force_scalar);
        benchmark::DoNotOptimize(norms);
    }
    set_labels(state, f);
}

// One V-cycle on the plume with the SIMD kernels at a given thread count (argument
// 0; 1 is the calling thread alone, 0 all hardware threads): how the cycle scales.
void BM_PressureVCyclePlume(benchmark::State& state) {
    Fixture& f = fixture(kPlume);
    uint32_t threads = uint32_t(state.range(0));
    if (threads == 0) threads = qh::JobSystem::resolve_worker_count(0, std::thread::hardware_concurrency()) + 1;
    std::unique_ptr<qh::JobSystem> own;
    if (threads > 1) own = std::make_unique<qh::JobSystem>(threads - 1);
    compute_brick_divergence(f.atlas, f.bricks, own.get(), 0.25f, {}, false);
    const qh::JobSystem::HotScope hot(own.get());
    for (auto _ : state) pressure_vcycle(f.atlas, f.bricks, f.scratch, own.get(), {}, false);
    state.counters["bricks"] = double(f.atlas.active_list.size());
    state.counters["threads"] = double(threads);
}
BENCHMARK(BM_PressureVCyclePlume)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The per-solve set-up: neighbour tables, solid flags and the dense level shapes,
// into a table kept from one solve to the next as the solver keeps it; argument 1 is
// the thread count (0: the shared pool of hardware-concurrency workers).
void BM_PressureSolvePrepare(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    const uint32_t threads = uint32_t(state.range(1));
    std::unique_ptr<qh::JobSystem> own;
    if (threads > 1) own = std::make_unique<qh::JobSystem>(threads - 1);
    qh::JobSystem* jobs = threads == 0 ? &pool() : own.get();
    const qh::JobSystem::HotScope hot(jobs);
    PressureSolveBricks tables;
    for (auto _ : state) {
        prepare_pressure_solve(f.atlas, jobs, {}, tables);
        benchmark::DoNotOptimize(tables.levels[0].runs.data());
    }
    state.counters["bricks"] = double(f.atlas.active_list.size());
}

// The passes of the finest dense level (restriction to it from the next finer
// level aside) on the plume: 0 two red-black sweeps, 1 restriction to level 1, 2
// prolongation from level 1; argument 1 is the thread count (1: the calling thread
// alone). Small passes on a level of some 30 k cells: what a split between workers
// gains or loses against the hand-out and the cache lines that move between cores.
void BM_DenseLevel0Pass(benchmark::State& state) {
    Fixture& f = fixture(kPlume);
    const int pass = int(state.range(0));
    const uint32_t threads = uint32_t(state.range(1));
    std::unique_ptr<qh::JobSystem> own;
    if (threads > 1) own = std::make_unique<qh::JobSystem>(threads - 1);
    qh::JobSystem* jobs = own.get();
    compute_brick_divergence(f.atlas, f.bricks, nullptr, 0.25f, {}, false);
    pressure_vcycle(f.atlas, f.bricks, f.scratch, nullptr, {}, false);  // level values of a real cycle
    const auto& levels = f.bricks.levels;
    constexpr DenseInactiveCells keep = DenseInactiveCells::keep;
    const qh::JobSystem::HotScope hot(jobs);
    for (auto _ : state) {
        switch (pass) {
            case 0:
                smooth_dense_level(levels[0], f.atlas.mg_x[0], f.atlas.mg_b[0], 2, jobs, keep, false);
                break;
            case 1:
                restrict_dense_level(levels[0], f.atlas.mg_x[0], f.atlas.mg_b[0], levels[1], f.atlas.mg_x[1],
                                     f.atlas.mg_b[1], jobs, keep);
                break;
            default:
                prolongate_dense_level(levels[1], f.atlas.mg_x[1], levels[0], f.atlas.mg_x[0], jobs, keep);
                break;
        }
    }
    state.counters["cells"] = double(levels[0].active_cells);
    state.counters["threads"] = double(threads);
}
BENCHMARK(BM_DenseLevel0Pass)
    ->ArgNames({"pass", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(BM_PressureVCycle)
    ->ArgsProduct({{kFull, kPlume}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PressureSolve)
    ->ArgsProduct({{kFull, kPlume}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PressureSolvePrepare)
    ->ArgNames({"occupancy", "threads"})
    ->ArgsProduct({{kFull, kPlume}, {0, 1, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
