// The CPU pyro solver on the default domain: 16^3 bricks, 2048 slots, box
// (-2,-2,0)..(2,2,4), one fire emitter near the floor.
//
// The scene is grown once (all threads, SIMD kernels) until at least kSceneBricks
// bricks are active, and every run starts from a copy of that state, so that all
// thread counts and both kernel sets time the same kTimedSteps steps of the same
// plume. The figures therefore compare between builds and between runs whatever
// the fire did during warm-up.
//
// BM_MemoryTriad: a[i] = b[i] + s c[i] over three arrays of 128 MB each, best of five,
// on one thread and on all threads: the bandwidth the solver is measured against.
//
// BM_CpuPyroStep/<kernels>/<threads> reports per run:
//   ms_per_step            mean wall-clock time of a timed step (the solver's step_ms)
//   active_bricks          mean active bricks over the timed steps
//   voxel_substeps_per_s   active bricks x 512 x substeps / step time
// threads 1 runs every pass on the calling thread; otherwise the pool has threads - 1
// workers and the calling thread takes part.
//
// BM_CpuPyroStepSummary prints, from the runs above: voxel-substeps per second with
// scalar and SIMD kernels at every thread count, their ratio and the parallel
// efficiency; the per-pass times at one and all threads; what the pressure solves'
// team runs cost in synchronisation (phases per step, time the members wait for
// a phase to end, time one member works alone); the bytes a voxel-substep
// moves as counted from the passes; and the fraction of the triad's bandwidth that
// reaches.
//
// BM_CpuPyroDefaultScene runs the default scene for three simulated seconds with
// all workers and prints its mass, centroid, plume top and active bricks after
// each second (what the scene does, not how fast).

#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/pyro/pyro_scene_metrics.h"
#include "sim/simd_level.h"

#include "core/job_system.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kSceneBricks = 400;   // active bricks the timed steps start from
constexpr int kMaxWarmupSteps = 600;
constexpr int kTimedSteps = 20;

uint32_t all_threads() {
    return qh::JobSystem::resolve_worker_count(0, std::thread::hardware_concurrency()) + 1;
}

// ---- Bandwidth probe ------------------------------------------------------------------

constexpr size_t kTriadElements = size_t(1) << 24;  // doubles per array: 128 MB
constexpr int kTriadRepeats = 5;
constexpr uint64_t kTriadChunk = 1 << 16;

std::map<uint32_t, double>& triad_gbps() {
    static std::map<uint32_t, double> table;
    return table;
}

void BM_MemoryTriad(benchmark::State& state) {
    const uint32_t threads = state.range(0) > 0 ? uint32_t(state.range(0)) : all_threads();
    std::unique_ptr<qh::JobSystem> jobs;
    if (threads > 1) jobs = std::make_unique<qh::JobSystem>(threads - 1);
    std::vector<double> a(kTriadElements), b(kTriadElements, 1.0), c(kTriadElements, 2.0);
    const double s = 3.0;
    auto triad = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) a[i] = b[i] + s * c[i];
    };
    auto run = [&] {
        if (jobs) {
            jobs->parallel_for(kTriadElements, kTriadChunk, triad);
        } else {
            triad(0, kTriadElements);
        }
    };
    double best_s = 1e30;
    for (auto _ : state) {
        run();  // first touch of a's pages on the threads that write them
        for (int r = 0; r < kTriadRepeats; ++r) {
            const auto start = std::chrono::steady_clock::now();
            run();
            const auto end = std::chrono::steady_clock::now();
            best_s = std::min(best_s, std::chrono::duration<double>(end - start).count());
        }
        benchmark::DoNotOptimize(a.data());
    }
    // Two arrays read, one written: the usual count, without the write's read-for-ownership.
    const double gbps = 3.0 * sizeof(double) * double(kTriadElements) / best_s / 1e9;
    triad_gbps()[threads] = gbps;
    state.counters["threads"] = threads;
    state.counters["GB_per_s"] = gbps;
}
BENCHMARK(BM_MemoryTriad)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Solver -----------------------------------------------------------------------------

struct WarmScene {
    qh::sim::CpuSparseAtlas atlas;
    float sim_time = 0.0f;
    int steps = 0;
    uint32_t bricks = 0;
};

const WarmScene& warm_scene() {
    static const WarmScene scene = [] {
        WarmScene warm;
        const std::vector<qh::sim::GpuEmitter> emitters = {qh::sim::default_fire_emitter()};
        const qh::sim::PyroParams params;
        qh::sim::CpuPyroSolver solver;
        solver.init(qh::sim::BrickAtlasConfig{}, 0);
        while (solver.stats.active_bricks < kSceneBricks && warm.steps < kMaxWarmupSteps) {
            solver.step(params, emitters, {}, {}, false);
            ++warm.steps;
        }
        warm.atlas = solver;
        warm.sim_time = solver.sim_time;
        warm.bricks = solver.stats.active_bricks;
        return warm;
    }();
    return scene;
}

struct RunResult {
    double ms_per_step = 0.0;
    double active_bricks = 0.0;
    double voxel_substeps_per_s = 0.0;
    qh::sim::CpuPyroPassTimes pass_ms;  // per step
    uint64_t state_hash = 0;            // of the state after the timed steps
    // The pool's team runs (the pressure solves) per step; all 0 on one thread.
    double team_phases = 0.0;
    double team_member_ms = 0.0;  // time in phases, mean over the members
    double team_wait_ms = 0.0;    // of that, waiting for phases to end, mean over the members
    double team_serial_ms = 0.0;  // phases of one chunk: one member works, the others wait
    double team_long_waits = 0.0;  // members' waits for the end of a phase of several chunks over 50 us
    double team_preemptions = 0.0;  // involuntary context switches of the members
    double team_contended = 0.0;  // share of the team runs told their cores are shared
};

// FNV-1a over the bits of every channel, the pressure and the flame of the active
// bricks, in the order the atlas lists them: equal hashes mean the runs computed the
// same bits, whatever the thread count or the build.
uint64_t hash_state(const qh::sim::CpuPyroSolver& solver) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const float* v, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, v + i, sizeof(bits));
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    };
    for (const uint32_t slot : solver.active_list) {
        for (uint32_t c = 0; c < qh::sim::kCpuChannelCount; ++c) {
            const uint32_t copy = c < 3 ? solver.velocity_ping : solver.scalar_ping;
            mix(solver.channel(static_cast<qh::sim::CpuChannel>(c), copy).brick(slot), qh::sim::kBrickVoxels);
        }
        mix(solver.pressure.brick(slot), qh::sim::kBrickVoxels);
    }
    return h;
}

// Results by (force_scalar, threads).
std::map<std::pair<bool, uint32_t>, RunResult>& results() {
    static std::map<std::pair<bool, uint32_t>, RunResult> table;
    return table;
}

void add_scaled(qh::sim::CpuPyroPassTimes& sum, const qh::sim::CpuPyroPassTimes& t, double f) {
    sum.activation += t.activation * f;
    sum.emission += t.emission * f;
    sum.combustion_forces += t.combustion_forces * f;
    sum.advection += t.advection * f;
    sum.maccormack += t.maccormack * f;
    sum.copy_back += t.copy_back * f;
    sum.conservation += t.conservation * f;
    sum.pressure.setup += t.pressure.setup * f;
    sum.pressure.divergence += t.pressure.divergence * f;
    sum.pressure.vcycles += t.pressure.vcycles * f;
    sum.pressure.projection += t.pressure.projection * f;
    sum.retirement += t.retirement * f;
}

void BM_CpuPyroStep(benchmark::State& state) {
    const bool force_scalar = state.range(0) != 0;
    const uint32_t threads = state.range(1) > 0 ? uint32_t(state.range(1)) : all_threads();
    if (!force_scalar && !qh::sim::use_simd_kernels(false)) {
        state.SkipWithError("this processor does not run the AVX2 kernels");
        return;
    }
    const WarmScene& warm = warm_scene();
    const std::vector<qh::sim::GpuEmitter> emitters = {qh::sim::default_fire_emitter()};
    const qh::sim::PyroParams params;
    RunResult result;
    for (auto _ : state) {
        state.PauseTiming();
        qh::sim::CpuPyroSolver solver;
        solver.init(qh::sim::BrickAtlasConfig{}, threads > 1 ? threads - 1 : 1);
        solver.single_thread = threads == 1;
        // One untimed step first, then the warm scene again: the solver's scratch is
        // then allocated and paged in, as it is in a running simulation, instead of
        // being faulted in by the timed steps (page faults serialise the threads).
        static_cast<qh::sim::CpuSparseAtlas&>(solver) = warm.atlas;
        solver.sim_time = warm.sim_time;
        solver.step(params, emitters, {}, {}, force_scalar);
        static_cast<qh::sim::CpuSparseAtlas&>(solver) = warm.atlas;
        solver.sim_time = warm.sim_time;
        state.ResumeTiming();
        const qh::JobSystem* pool = solver.single_thread ? nullptr : solver.jobs.get();
        const qh::JobSystem::TeamStats teams_before = pool != nullptr ? pool->team_stats() : qh::JobSystem::TeamStats{};
        double total_ms = 0.0, brick_substeps = 0.0;
        qh::sim::CpuPyroPassTimes pass_sum;
        for (int s = 0; s < kTimedSteps; ++s) {
            const double bricks_before = double(solver.active_list.size());
            solver.step(params, emitters, {}, {}, force_scalar);
            total_ms += solver.step_ms;
            brick_substeps += 0.5 * (bricks_before + double(solver.active_list.size())) * params.substeps;
            add_scaled(pass_sum, solver.pass_ms, 1.0 / kTimedSteps);
        }
        result.ms_per_step = total_ms / kTimedSteps;
        result.active_bricks = brick_substeps / (double(params.substeps) * kTimedSteps);
        result.voxel_substeps_per_s = brick_substeps * 512.0 / (total_ms / 1000.0);
        result.pass_ms = pass_sum;
        result.state_hash = hash_state(solver);
        if (pool != nullptr) {
            const qh::JobSystem::TeamStats teams = pool->team_stats();
            const double members = double(pool->worker_count() + 1);
            result.team_phases = double(teams.phases - teams_before.phases) / kTimedSteps;
            result.team_member_ms = (teams.member_ms - teams_before.member_ms) / members / kTimedSteps;
            result.team_wait_ms = (teams.wait_ms - teams_before.wait_ms) / members / kTimedSteps;
            result.team_serial_ms = (teams.serial_ms - teams_before.serial_ms) / kTimedSteps;
            result.team_long_waits = double(teams.long_waits - teams_before.long_waits) / kTimedSteps;
            result.team_preemptions = double(teams.preemptions - teams_before.preemptions) / kTimedSteps;
            const uint64_t runs = teams.runs - teams_before.runs;
            result.team_contended = runs > 0 ? double(teams.contended_runs - teams_before.contended_runs) / double(runs) : 0.0;
        }
    }
    results()[{force_scalar, threads}] = result;
    state.counters["threads"] = threads;
    state.counters["ms_per_step"] = result.ms_per_step;
    state.counters["active_bricks"] = result.active_bricks;
    state.counters["voxel_substeps_per_s"] = result.voxel_substeps_per_s;
}

// Floats one voxel-substep reads and writes, counted from the passes: each brick
// array a pass touches counts once, halos and the bricks near an emitter are left
// out, so this is the least the step must move.
struct PassTraffic {
    const char* pass;
    double floats;
};
std::vector<PassTraffic> traffic_per_voxel_substep(uint32_t vcycles) {
    return {
        {"retirement and growth (d, t, f)", 3},
        {"combustion and forces (4 in, 5 out)", 9},
        {"advection (10 in, 10 out)", 20},
        {"MacCormack (14 in, 7 staged)", 21},
        {"density conservation (sum, scale)", 3},
        {"divergence and norm (4 in, 1 out, 1 in)", 6},
        {"V-cycles (per cycle: 2 smooths of 3, restriction 2, prolongation 2, dense ~2)", 12.0 * vcycles},
        {"projection and remaining divergence (4 in, 3 out, 4 in)", 11},
    };
}

void print_pass_row(const char* label, const qh::sim::CpuPyroPassTimes& t, double ms) {
    const double other = ms - (t.activation + t.emission + t.combustion_forces + t.advection + t.maccormack +
                               t.copy_back + t.conservation + t.pressure.setup + t.pressure.divergence +
                               t.pressure.vcycles + t.pressure.projection + t.retirement);
    std::printf("%-12s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %8.2f\n", label,
                t.activation, t.emission, t.combustion_forces, t.advection, t.maccormack, t.copy_back, t.conservation,
                t.pressure.setup, t.pressure.divergence, t.pressure.vcycles, t.pressure.projection, t.retirement,
                other, ms);
}

// Prints the tables of the runs above; times nothing itself.
void BM_CpuPyroStepSummary(benchmark::State& state) {
    for (auto _ : state) {
    }
    const auto& table = results();
    const WarmScene& warm = warm_scene();
    const qh::sim::PyroParams params;
    std::printf("\nCPU pyro step, default domain, %s detected; %d warm-up steps to %u active bricks, %d steps timed\n",
                qh::sim::simd_level_name(qh::sim::detect_simd_level()), warm.steps, warm.bricks, kTimedSteps);
    std::printf("%8s %10s %10s %10s %10s %12s %10s %10s %10s  %-16s %-16s\n", "threads", "scalar ms", "SIMD ms",
                "scalar M/s", "SIMD M/s", "SIMD/scalar", "mean bricks", "scalar eff", "SIMD eff", "scalar state",
                "SIMD state");
    const auto scalar_one = table.find({true, 1});
    const auto simd_one = table.find({false, 1});
    std::vector<uint32_t> thread_counts;
    for (const auto& [key, r] : table) {
        if (std::find(thread_counts.begin(), thread_counts.end(), key.second) == thread_counts.end()) {
            thread_counts.push_back(key.second);
        }
    }
    std::sort(thread_counts.begin(), thread_counts.end());
    const RunResult none;
    for (const uint32_t threads : thread_counts) {
        // A run filtered out of this invocation prints as zeros.
        const auto scalar_run = table.find({true, threads});
        const RunResult& scalar = scalar_run != table.end() ? scalar_run->second : none;
        const std::pair<bool, uint32_t> key{true, threads};
        const auto simd = table.find({false, key.second});
        const bool has_simd = simd != table.end();
        const double simd_rate = has_simd ? simd->second.voxel_substeps_per_s : 0.0;
        const double scalar_eff = scalar_one != table.end() && scalar_run != table.end()
                                      ? scalar.voxel_substeps_per_s / (key.second * scalar_one->second.voxel_substeps_per_s)
                                      : 0.0;
        const double simd_eff =
            has_simd && simd_one != table.end() ? simd_rate / (key.second * simd_one->second.voxel_substeps_per_s) : 0.0;
        std::printf("%8u %10.2f %10.2f %10.2f %10.2f %12.2f %10.1f %10.2f %10.2f  %016llx %016llx\n", key.second,
                    scalar.ms_per_step, has_simd ? simd->second.ms_per_step : 0.0, scalar.voxel_substeps_per_s / 1e6,
                    simd_rate / 1e6,
                    simd_rate > 0.0 && scalar.voxel_substeps_per_s > 0.0 ? simd_rate / scalar.voxel_substeps_per_s : 0.0,
                    scalar_run != table.end() ? scalar.active_bricks : (has_simd ? simd->second.active_bricks : 0.0),
                    scalar_eff, simd_eff, static_cast<unsigned long long>(scalar.state_hash),
                    has_simd ? static_cast<unsigned long long>(simd->second.state_hash) : 0ull);
    }

    std::printf("\nms per step by pass (act: activation, emit: emission, burn: combustion and forces, adv: "
                "advection, mac: MacCormack,\ncopy: copy-back (no longer made), cons: density conservation, "
                "p-set: pressure set-up, "
                "div: divergence, vcyc: V-cycles, proj: projection, ret: retirement)\n");
    std::printf("%-12s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %7s %8s\n", "run", "act", "emit", "burn", "adv",
                "mac", "copy", "cons", "p-set", "div", "vcyc", "proj", "ret", "other", "total");
    for (const auto& [key, r] : table) {
        char label[32];
        std::snprintf(label, sizeof(label), "%s %ut", key.first ? "scalar" : "SIMD", key.second);
        print_pass_row(label, r.pass_ms, r.ms_per_step);
    }

    std::printf("\nPressure solves as team runs, per step (time in phases and waiting: mean over the members;\n"
                "serial: phases of one chunk, run by one member while the others wait; long waits: members' waits\n"
                "for a phase of several chunks over 50 us; preempted: the members' involuntary context switches;\n"
                "contended: share of the runs told the cores are shared)\n");
    std::printf("%-12s %8s %12s %12s %12s %10s %10s %10s %10s\n", "run", "phases", "in phases ms", "waiting ms", "serial ms",
                "us/phase", "long waits", "preempted", "contended");
    for (const auto& [key, r] : table) {
        if (r.team_phases == 0.0) continue;
        char label[32];
        std::snprintf(label, sizeof(label), "%s %ut", key.first ? "scalar" : "SIMD", key.second);
        std::printf("%-12s %8.1f %12.3f %12.3f %12.3f %10.2f %10.1f %10.1f %10.2f\n", label, r.team_phases, r.team_member_ms,
                    r.team_wait_ms, r.team_serial_ms, 1000.0 * r.team_wait_ms / r.team_phases, r.team_long_waits, r.team_preemptions,
                    r.team_contended);
    }

    double floats = 0.0;
    std::printf("\nFloats moved per voxel-substep, counted from the passes:\n");
    for (const PassTraffic& t : traffic_per_voxel_substep(params.pressure_vcycles)) {
        std::printf("  %6.1f  %s\n", t.floats, t.pass);
        floats += t.floats;
    }
    const double bytes = floats * sizeof(float);
    std::printf("  %6.1f  in all: %.0f bytes\n", floats, bytes);
    std::printf("\n%8s %12s %14s %14s %14s\n", "threads", "triad GB/s", "best M/s", "solver GB/s", "of triad");
    for (const auto& [threads, gbps] : triad_gbps()) {
        double best = 0.0;
        for (const auto& [key, r] : table) {
            if (key.second == threads) best = std::max(best, r.voxel_substeps_per_s);
        }
        const double solver_gbps = best * bytes / 1e9;
        std::printf("%8u %12.1f %14.2f %14.2f %13.1f%%\n", threads, gbps, best / 1e6, solver_gbps,
                    gbps > 0.0 ? 100.0 * solver_gbps / gbps : 0.0);
    }
    std::printf("\n");
}

// Threads 1, 2, 4 and all (0).
BENCHMARK(BM_CpuPyroStep)
    ->ArgNames({"scalar", "threads"})
    ->ArgsProduct({{1, 0}, {1, 2, 4, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CpuPyroStepSummary)->Iterations(1);

void BM_CpuPyroDefaultScene(benchmark::State& state) {
    const std::vector<qh::sim::GpuEmitter> emitters = {qh::sim::default_fire_emitter()};
    const qh::sim::PyroParams params;
    const int steps_per_second = int(std::lround(1.0f / params.dt));
    for (auto _ : state) {
        qh::sim::CpuPyroSolver solver;
        solver.init(qh::sim::BrickAtlasConfig{}, 0);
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
