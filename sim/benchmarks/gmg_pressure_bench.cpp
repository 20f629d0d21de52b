// Cost of the GPU gas pressure multigrid on the device the loader picks (lavapipe
// here): one V-cycle on a 16^3-brick atlas, fully occupied and with the plume's
// occupancy (the same shapes as the CPU pressure benchmark, cpu_pressure_bench.cpp),
// with the GPU time of every phase as counters (ms, from timestamp queries).
// Times are wall-clock per submission, including the one-off submission's wait.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/benchmarks/plume_occupancy.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/gmg_pressure_solver.h"

namespace {

using namespace qh::sim;

using bench::gpu_context;

enum Occupancy { kFull = 0, kPlume = 1 };

// Bricks placed by a CPU atlas and uploaded, with a divergent velocity.
bool fill_atlas(const qh::rhi::VkContext& ctx, BrickAtlas& atlas, int occupancy) {
    BrickAtlasConfig config;
    config.max_bricks = 4096;
    CpuPyroSolver cpu;
    if (!cpu.init(config, 0) || !atlas.init(ctx, config)) return false;
    for (uint32_t z = 0; z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                if (occupancy == kFull || bench::plume_cell(int(x), int(y), int(z))) cpu.acquire_brick(x, y, z);
    float* vx = cpu.channel(CpuChannel::velocity_x, 0).data();
    for (uint32_t slot : cpu.active_list)
        for (uint32_t i = 0; i < kBrickVoxels; ++i) vx[size_t(slot) * kBrickVoxels + i] = float((i * 7 + slot) % 13) * 0.1f;
    return cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0);
}

void BM_GpuGmgVcycle(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlas atlas;
    GmgPressureSolver solver;
    if (!fill_atlas(*ctx, atlas, int(state.range(0))) || !solver.create(*ctx)) {
        state.SkipWithError("set-up failed");
        return;
    }
    ctx->immediate_submit([&](VkCommandBuffer cmd) { solver.compute_divergence(cmd, atlas, 0, 0, 0, 0, true, 0.25f); });
    qh::rhi::GpuProfiler profiler;
    const bool profiled = profiler.init(*ctx, 1);
    if (profiled) {
        solver.profiler = &profiler;
        solver.profiler_slot = 0;
    }
    std::map<std::string, double> phase_ms;
    uint64_t cycles = 0;
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            if (profiled) profiler.reset(cmd, 0);
            solver.vcycles(cmd, atlas, 0, 1, 0);
        });
        if (profiled) {
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) phase_ms[t.name] += t.ms;
        }
        ++cycles;
    }
    for (const auto& [name, ms] : phase_ms) state.counters[name] = ms / double(cycles);
    state.SetLabel(state.range(0) == kFull ? "full 16^3" : "plume 16^3");
    profiler.destroy(*ctx);
    solver.destroy(*ctx);
    atlas.destroy(*ctx);
}
BENCHMARK(BM_GpuGmgVcycle)->Arg(kFull)->Arg(kPlume)->Unit(benchmark::kMillisecond);

}  // namespace
