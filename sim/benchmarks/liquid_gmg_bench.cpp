// Cost of the GPU liquid pressure multigrid and of the surface mesher on the device
// the loader picks (lavapipe here): a pool (surface at z = 1.2 in the default
// [-2, 2]^2 x [0, 4] domain) on a 16^3-brick liquid atlas, bricks up to one layer
// above the surface. One V-cycle per iteration with the GPU ms of every phase as
// counters; one meshing per iteration with its vertex and triangle counts. Times are
// wall-clock per submission, including the one-off submission's wait.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/liquid/liquid_gmg_pressure_solver.h"
#include "sim/liquid/surface_mesher.h"

namespace {

using namespace qh::sim;

constexpr float kPoolLevel = 1.2f;

using bench::gpu_context;

// The pool: bricks below the surface and one layer above, a swirling velocity, the
// level set z - 1.2 in ping 0.
bool fill_pool(const qh::rhi::VkContext& ctx, BrickAtlas& atlas) {
    BrickAtlasConfig config;
    config.max_bricks = 2048;
    config.liquid = true;
    config.closed_walls = true;
    CpuPyroSolver cpu;
    if (!cpu.init(config, 0) || !atlas.init(ctx, config)) return false;
    const float h = atlas.header.voxel_size;
    const uint32_t top = uint32_t(std::ceil((kPoolLevel - atlas.header.domain_min[2]) / (8.0f * h))) + 1;
    for (uint32_t z = 0; z < top && z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) cpu.acquire_brick(x, y, z);
    float* vx = cpu.channel(CpuChannel::velocity_x, 0).data();
    float* vz = cpu.channel(CpuChannel::velocity_z, 0).data();
    std::vector<float> phi(size_t(config.max_bricks) * kBrickVoxels, kLevelSetOutside);
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 origin = glm::ivec3(cpu.brick_info[slot]) * 8;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::ivec3 v = origin + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
            vx[size_t(slot) * kBrickVoxels + i] = std::sin(0.2f * float(v.y + v.z));
            vz[size_t(slot) * kBrickVoxels + i] = std::cos(0.15f * float(v.x));
            const float z = atlas.header.domain_min[2] + (float(v.z) + 0.5f) * h;
            phi[size_t(slot) * kBrickVoxels + morton_voxel_index(v.x & 7, v.y & 7, v.z & 7)] = z - kPoolLevel;
        }
    }
    return cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0) &&
           qh::rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(0), phi.data(), phi.size() * 4, 0);
}

void BM_GpuLiquidVcycle(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlas atlas;
    LiquidGmgPressureSolver solver;
    if (!fill_pool(*ctx, atlas) || !solver.create(*ctx)) {
        state.SkipWithError("set-up failed");
        return;
    }
    ctx->immediate_submit([&](VkCommandBuffer cmd) { solver.compute_divergence(cmd, atlas, 0, 0, 0, 0, true); });
    qh::rhi::GpuProfiler profiler;
    const bool profiled = profiler.init(*ctx, 1);
    if (profiled) solver.profiler = &profiler;
    std::map<std::string, double> phase_ms;
    uint64_t cycles = 0;
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            if (profiled) profiler.reset(cmd, 0);
            solver.vcycles(cmd, atlas, 0, 0, 1, 0);
        });
        if (profiled) {
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) phase_ms[t.name] += t.ms;
        }
        ++cycles;
    }
    for (const auto& [name, ms] : phase_ms) state.counters[name] = ms / double(cycles);
    state.counters["bricks"] = double(atlas.read_stats_immediate(*ctx).active_bricks);
    state.SetLabel("pool 16^3");
    profiler.destroy(*ctx);
    solver.destroy(*ctx);
    atlas.destroy(*ctx);
}
BENCHMARK(BM_GpuLiquidVcycle)->Unit(benchmark::kMillisecond);

void BM_GpuSurfaceMesher(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlas atlas;
    SurfaceMesher mesher;
    if (!fill_pool(*ctx, atlas) || !mesher.init(*ctx, atlas.config.max_bricks)) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) { mesher.record(cmd, atlas, 0, 0, 0); });
    }
    const MeshCounts counts = mesher.read_counts_immediate(*ctx);
    state.counters["vertices"] = double(counts.vertices);
    state.counters["triangles"] = double(counts.triangles);
    state.SetLabel("pool 16^3 surface");
    mesher.destroy(*ctx);
    atlas.destroy(*ctx);
}
BENCHMARK(BM_GpuSurfaceMesher)->Unit(benchmark::kMillisecond);

}  // namespace
