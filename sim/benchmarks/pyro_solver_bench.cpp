// The default fire scene on both pyro backends: 16^3 bricks, 2048 slots, box
// (-2,-2,0)..(2,2,4), the default emitter, 2 substeps, 4 V-cycles. 60 steps on each,
// one after the other; per backend the mean ms per step (GPU: wall time of the
// submission and its wait, plus each profiler scope's GPU time), the active bricks
// at the end and voxel-substeps per second (active x 512 x substeps / time), then
// the GPU/CPU time ratio and how far the two runs agree after 60 steps (sum of
// density x h^3, density-weighted centroid height, active voxels).
//
//   qh_sim_bench --benchmark_filter=PyroBackends
//
// On the software driver the GPU figures are a baseline only: its "GPU" is the
// same CPU cores.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/pyro/pyro_scene_metrics.h"
#include "sim/pyro/pyro_solver.h"

namespace {

using namespace qh::sim;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 60;

using bench::gpu_context;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print_run(const char* backend, double ms_per_step, uint32_t bricks, uint32_t substeps,
               const PyroSceneMetrics& m) {
    const double voxel_substeps = double(bricks) * 512.0 * substeps / (ms_per_step / 1000.0);
    std::printf("%s: %.1f ms/step, %u active bricks, %.3g voxel-substeps/s; after %d steps: sum rho h^3 %.5f m^3, "
                "centroid height %.4f m, active voxels %u\n",
                backend, ms_per_step, bricks, voxel_substeps, kSteps, m.mass, m.centroid.z, bricks * 512u);
}

void BM_PyroBackendsDefaultScene(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const BrickAtlasConfig config;  // 16^3 bricks, 2048 slots, the default box
    const PyroParams params;        // 2 substeps, 4 V-cycles
    const std::vector<GpuEmitter> emitters = {default_fire_emitter()};
    for (auto _ : state) {
        CpuPyroSolver cpu;
        PyroSolver gpu;
        CpuSparseAtlas gpu_state;
        qh::rhi::GpuProfiler profiler;
        if (!cpu.init(config, 0) || !gpu.init(*ctx, config) || !gpu_state.size_for(config) ||
            !profiler.init(*ctx, 1)) {
            state.SkipWithError("set-up failed");
            return;
        }
        const Clock::time_point cpu_start = Clock::now();
        for (int s = 0; s < kSteps; ++s) cpu.step(params, emitters, {}, {}, false);
        const double cpu_ms = ms_since(cpu_start) / kSteps;

        std::map<std::string, double> scope_ms;
        double gpu_total = 0.0;
        for (int s = 0; s < kSteps; ++s) {
            const Clock::time_point start = Clock::now();
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                profiler.reset(cmd, 0);
                gpu.step(*ctx, cmd, params, emitters, {}, {}, &profiler, 0);
            });
            gpu_total += ms_since(start);
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) scope_ms[t.name] += t.ms;
        }
        const double gpu_ms = gpu_total / kSteps;
        if (!download_gpu_atlas(*ctx, gpu.atlas, gpu.velocity_ping, gpu.scalar_ping, gpu_state)) {
            state.SkipWithError("readback failed");
            return;
        }
        const PyroSceneMetrics cpu_m = measure_pyro_scene(cpu);
        const PyroSceneMetrics gpu_m = measure_pyro_scene(gpu_state);
        print_run("CPU", cpu_ms, cpu_m.active_bricks, params.substeps, cpu_m);
        print_run("GPU", gpu_ms, gpu_m.active_bricks, params.substeps, gpu_m);
        std::printf("GPU scopes (ms per step):");
        for (const auto& [name, ms] : scope_ms) std::printf(" %s %.2f;", name.c_str(), ms / kSteps);
        std::printf("\nGPU/CPU time ratio %.2f\n", gpu_ms / cpu_ms);

        state.counters["cpu_ms_per_step"] = cpu_ms;
        state.counters["gpu_ms_per_step"] = gpu_ms;
        state.counters["gpu_cpu_ratio"] = gpu_ms / cpu_ms;
        state.counters["cpu_bricks"] = cpu_m.active_bricks;
        state.counters["gpu_bricks"] = gpu_m.active_bricks;
        for (const auto& [name, ms] : scope_ms) state.counters["gpu " + name] = ms / kSteps;
        profiler.destroy(*ctx);
        gpu.destroy(*ctx);
    }
}
BENCHMARK(BM_PyroBackendsDefaultScene)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
