// Cost of the FFT ocean on the device the loader picks (lavapipe here):
// update_spectrum at time = iteration x 0.016, with the initial spectrum rebuilt
// every time (arg 1) or only the first time (arg 0), and the coupling over a liquid
// atlas of 8^3 bricks, all active. Wall-clock per submission (including the one-off
// submission's wait), plus the GPU time of each profiler scope as counters.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/ocean/ocean_spectrum_solver.h"

namespace {

using namespace qh::sim;

using bench::gpu_context;

// Collects the timings recorded in the given profiler slot and adds each one to scope_ms under its
// scope name, so the same scope summed over many iterations gives a running total that the caller
// later divides by the iteration count.
void add_scopes(const qh::rhi::VkContext& ctx, const qh::rhi::GpuProfiler& profiler, uint32_t slot,
                std::map<std::string, double>& scope_ms) {
    for (const qh::rhi::GpuTiming& t : profiler.collect(ctx, slot)) scope_ms[t.name] += t.ms;
}

void BM_OceanUpdateSpectrum(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // Arg 1 marks the spectrum dirty before every submission, so each iteration pays for the
    // rebuild; arg 0 never sets the flag here, so the rebuild cost stays outside the steady-state
    // loop.
    const bool rebuild = state.range(0) != 0;
    OceanSpectrumSolver solver;
    qh::rhi::GpuProfiler profiler;
    // Two profiler slots are created because the loops alternate between slot 0 and slot 1.
    if (!solver.init(*ctx) || !profiler.init(*ctx, 2)) {
        state.SkipWithError("ocean set-up failed");
        return;
    }
    const OceanParams params;
    std::map<std::string, double> scope_ms;
    uint32_t iteration = 0;
    for (auto _ : state) {
        // Iterations alternate slots 0, 1, 0, 1, and so on; collect reads the slot that was just
        // reset and written.
        const uint32_t slot = iteration & 1u;
        if (rebuild) solver.spectrum_dirty = true;
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            profiler.reset(cmd, slot);
            // Simulated time steps by 0.016 per iteration, so iteration 10 evaluates the spectrum
            // at t = 0.16.
            solver.update_spectrum(*ctx, cmd, float(iteration) * 0.016f, params, &profiler, slot);
        });
        add_scopes(*ctx, profiler, slot, scope_ms);
        ++iteration;
    }
    // Each total is divided by every iteration, not only by the iterations that recorded that
    // scope. A scope that appears once in 50 iterations therefore reports one fiftieth of its
    // time.
    for (const auto& [name, ms] : scope_ms) state.counters[name + " gpu ms"] = ms / double(iteration);
    profiler.destroy(*ctx);
    solver.destroy(*ctx);
}
BENCHMARK(BM_OceanUpdateSpectrum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OceanCoupling(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 512;
    config.liquid = true;
    config.closed_walls = true;
    CpuPyroSolver cpu;
    OceanSpectrumSolver solver;
    BrickAtlas atlas;
    qh::rhi::GpuProfiler profiler;
    // The inits run in order and stop at the first failure, so later objects are not initialised.
    if (!cpu.init(config, 0) || !solver.init(*ctx) || !atlas.init(*ctx, config) || !profiler.init(*ctx, 2)) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Acquires all 8 x 8 x 8 = 512 bricks, which equals config.max_bricks, so every slot is
    // active.
    for (uint32_t z = 0; z < 8; ++z)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) cpu.acquire_brick(x, y, z);
    if (!cpu.upload_to_gpu_atlas(*ctx, atlas, 0, 0)) {
        state.SkipWithError("atlas upload failed");
        return;
    }
    // Runs one spectrum update at time 0 outside the timed loop and without a profiler, so the
    // loop times couple_fluid alone.
    ctx->immediate_submit([&](VkCommandBuffer cmd) { solver.update_spectrum(*ctx, cmd, 0.0f, OceanParams{}, nullptr, 0); });
    std::map<std::string, double> scope_ms;
    uint32_t iteration = 0;
    for (auto _ : state) {
        const uint32_t slot = iteration & 1u;
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            profiler.reset(cmd, slot);
            solver.couple_fluid(cmd, atlas, 0, 0, 0, &profiler, slot);
        });
        add_scopes(*ctx, profiler, slot, scope_ms);
        ++iteration;
    }
    for (const auto& [name, ms] : scope_ms) state.counters[name + " gpu ms"] = ms / double(iteration);
    // Reported from the CPU-side active list, which is 512 after the loop above.
    state.counters["active_bricks"] = double(cpu.active_list.size());
    profiler.destroy(*ctx);
    atlas.destroy(*ctx);
    solver.destroy(*ctx);
}
BENCHMARK(BM_OceanCoupling)->Unit(benchmark::kMillisecond);

}  // namespace
