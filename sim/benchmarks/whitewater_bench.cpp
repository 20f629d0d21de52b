// Cost of a whitewater step on the device the loader picks (lavapipe here): a
// splash on a 16^3-brick liquid atlas (a pool at z = 1 with a sheet of water rising
// out of it at 5 m/s to z = 2.2, bricks within a brick of the liquid). One second of
// splashing (30 steps) builds the particle population first; then one step per
// iteration, with emission (arg 1) or without (arg 0), timed as wall-clock per
// submission and as the GPU time of the "Liq Whitewater" scope; the live count at
// the end as a counter.
//
// BM_GpuLiquidSplashWhitewater: the same scope inside the liquid solver's step, on
// the splash_drop scene of an 8^3-brick box (voxel 6.25 cm): 20 steps of 1/30 s let
// the ball land first, then one whole liquid step per iteration (wall-clock), the
// "Liq Whitewater" scope's GPU time and the live count at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/particles/whitewater_system.h"

namespace {

using namespace qh::sim;

constexpr float kDt = 1.0f / 30.0f;

using bench::gpu_context;

float splash_phi(const glm::vec3& p) {
    const float across = std::fabs(p.x);
    float sheet = p.z > 2.2f ? std::hypot(across, p.z - 2.2f) - 0.2f : across - 0.2f;
    sheet = std::max(sheet, std::fabs(p.y) - 1.0f);
    return std::min(p.z - 1.0f, sheet);
}

bool rising(const glm::vec3& p) { return std::fabs(p.x) < 0.5f && std::fabs(p.y) < 1.2f && p.z > 0.6f; }

bool fill_splash(const qh::rhi::VkContext& ctx, BrickAtlas& atlas) {
    BrickAtlasConfig config;
    config.max_bricks = 2048;
    config.liquid = true;
    config.closed_walls = true;
    CpuPyroSolver cpu;
    if (!cpu.init(config, 0) || !atlas.init(ctx, config)) return false;
    const float h = atlas.header.voxel_size;
    const glm::vec3 origin(atlas.header.domain_min[0], atlas.header.domain_min[1], atlas.header.domain_min[2]);
    for (uint32_t z = 0; z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const glm::vec3 centre = origin + (glm::vec3(x, y, z) + 0.5f) * 8.0f * h;
                if (splash_phi(centre) < 12.0f * h) cpu.acquire_brick(x, y, z);
            }
    float* vz = cpu.channel(CpuChannel::velocity_z, 0).data();
    std::vector<float> phi(size_t(config.max_bricks) * kBrickVoxels, kLevelSetOutside);
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 base = glm::ivec3(cpu.brick_info[slot]) * 8;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::ivec3 v = base + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
            const glm::vec3 centre = origin + (glm::vec3(v) + 0.5f) * h;
            vz[size_t(slot) * kBrickVoxels + i] = rising(centre - glm::vec3(0.0f, 0.0f, 0.5f * h)) ? 5.0f : 0.0f;
            phi[size_t(slot) * kBrickVoxels + morton_voxel_index(v.x & 7, v.y & 7, v.z & 7)] = splash_phi(centre);
        }
    }
    return cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0) &&
           qh::rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(0), phi.data(), phi.size() * 4, 0);
}

void BM_GpuWhitewaterStep(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const bool emit = state.range(0) != 0;
    BrickAtlas atlas;
    WhitewaterSystem whitewater;
    qh::rhi::GpuProfiler profiler;
    if (!fill_splash(*ctx, atlas) || !whitewater.init(*ctx) || !profiler.init(*ctx, 1)) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint32_t step_index = 0;
    ctx->immediate_submit([&](VkCommandBuffer cmd) {
        for (; step_index < 30; ++step_index) {
            whitewater.step(cmd, atlas, step_index & 1u, 0, 0, kDt, 1.0f, 0, step_index + 101, true);
        }
    });
    const uint32_t warm_count = whitewater.read_count_immediate(*ctx);
    double gpu_ms = 0.0;
    uint64_t steps = 0;
    for (auto _ : state) {
        const uint32_t slot = step_index & 1u;
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            profiler.reset(cmd, 0);
            const uint32_t scope = profiler.begin_scope(cmd, 0, "Liq Whitewater");
            whitewater.step(cmd, atlas, slot, 0, 0, kDt, 1.0f, 0, step_index + 101, emit);
            profiler.end_scope(cmd, 0, scope);
            whitewater.copy_counts(cmd);
        });
        for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) gpu_ms += t.ms;
        ++step_index;
        ++steps;
    }
    state.counters["Liq Whitewater gpu ms"] = gpu_ms / double(std::max<uint64_t>(steps, 1));
    state.counters["live after warm-up"] = double(warm_count);
    state.counters["live at end"] = double(whitewater.read_count(*ctx));
    state.counters["active_bricks"] = double(atlas.read_stats_immediate(*ctx).active_bricks);
    profiler.destroy(*ctx);
    whitewater.destroy(*ctx);
    atlas.destroy(*ctx);
}
BENCHMARK(BM_GpuWhitewaterStep)->Arg(1)->Arg(0)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_GpuLiquidSplashWhitewater(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 512;
    LiquidSolver solver;
    qh::rhi::GpuProfiler profiler;
    if (!solver.init(*ctx, config) || !solver.reset(*ctx, LiquidPreset::SplashDrop) || !profiler.init(*ctx, 2)) {
        state.SkipWithError("set-up failed");
        return;
    }
    LiquidParams params;
    params.dt = kDt;
    ctx->immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t i = 0; i < 20; ++i) solver.step(*ctx, cmd, params, {}, {}, {}, nullptr, i & 1u);
    });
    const uint32_t warm_count = solver.read_stats_immediate(*ctx).whitewater_particles;
    double gpu_ms = 0.0;
    uint64_t steps = 0;
    for (auto _ : state) {
        const uint32_t slot = solver.step_index & 1u;
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            profiler.reset(cmd, slot);
            solver.step(*ctx, cmd, params, {}, {}, {}, &profiler, slot);
        });
        for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, slot)) {
            if (t.name == "Liq Whitewater") gpu_ms += t.ms;
        }
        ++steps;
    }
    const LiquidStats stats = solver.read_stats(*ctx);
    state.counters["Liq Whitewater gpu ms"] = gpu_ms / double(std::max<uint64_t>(steps, 1));
    state.counters["live after landing"] = double(warm_count);
    state.counters["live at end"] = double(stats.whitewater_particles);
    state.counters["liquid particles"] = double(stats.particles);
    state.counters["active_bricks"] = double(stats.active_bricks);
    profiler.destroy(*ctx);
    solver.destroy(*ctx);
}
BENCHMARK(BM_GpuLiquidSplashWhitewater)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
