// Cost of the GPU liquid solver on the device the loader picks (lavapipe here): the
// default configuration (16^3 bricks, 2048 slots raised to 3584), the dam break,
// 2 substeps and 4 V-cycles per step. One step per iteration with the GPU ms of
// every profiler scope, the live particles and active bricks as counters; then the
// surface nets of the result with their triangle count. Times are wall-clock per
// submission, including the one-off submission's wait.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/liquid/liquid_solver.h"

namespace {

using namespace qh::sim;

qh::rhi::VkContext* context() {
    static std::unique_ptr<qh::rhi::VkContext> ctx;
    if (!ctx) {
        ctx = std::make_unique<qh::rhi::VkContext>();
        qh::rhi::VkContextDesc desc;
        desc.app_name = "QuellhavenBench";
        if (ctx->init(desc) != 0) ctx.reset();
    }
    return ctx.get();
}

// One solver for both benchmarks (its buffers are large); the first call builds it.
LiquidSolver* solver(const qh::rhi::VkContext& ctx) {
    static std::unique_ptr<LiquidSolver> s;
    if (!s) {
        s = std::make_unique<LiquidSolver>();
        if (!s->init(ctx, BrickAtlasConfig{})) s.reset();
    }
    return s.get();
}

void BM_GpuLiquidStep(benchmark::State& state) {
    qh::rhi::VkContext* ctx = context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    LiquidSolver* liquid = solver(*ctx);
    if (!liquid || !liquid->reset(*ctx, LiquidPreset::DamBreak)) {
        state.SkipWithError("set-up failed");
        return;
    }
    qh::rhi::GpuProfiler profiler;
    const bool profiled = profiler.init(*ctx, 1);
    LiquidParams params;
    params.substeps = 2;
    params.pressure_vcycles = 4;
    std::map<std::string, double> scope_ms;
    uint32_t steps = 0;
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            if (profiled) profiler.reset(cmd, 0);
            liquid->step(*ctx, cmd, params, {}, {}, {}, profiled ? &profiler : nullptr, 0);
        });
        if (profiled) {
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) scope_ms[t.name] += t.ms;
        }
        ++steps;
    }
    for (const auto& [name, ms] : scope_ms) state.counters[name] = ms / double(steps);
    const LiquidStats stats = liquid->read_stats_immediate(*ctx);
    state.counters["particles"] = double(stats.particles);
    state.counters["bricks"] = double(stats.active_bricks);
    state.SetLabel("dam break 16^3, S=2, V=4");
    profiler.destroy(*ctx);
}
BENCHMARK(BM_GpuLiquidStep)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_GpuLiquidSurfaceNets(benchmark::State& state) {
    qh::rhi::VkContext* ctx = context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    LiquidSolver* liquid = solver(*ctx);
    if (!liquid) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) { liquid->record_surface_nets(cmd, nullptr, 0); });
    }
    const LiquidStats stats = liquid->read_stats_immediate(*ctx);
    state.counters["vertices"] = double(stats.mesh_vertices);
    state.counters["triangles"] = double(stats.mesh_triangles);
    state.SetLabel("dam break 16^3 after the step benchmark");
}
BENCHMARK(BM_GpuLiquidSurfaceNets)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
