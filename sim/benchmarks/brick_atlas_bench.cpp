// Cost of the GPU brick atlas on the device the loader picks (lavapipe here): one
// step of brick management plus the activity pass on a 16^3-brick, 2048-slot atlas
// holding a plume-shaped brick set, and one upload of a CPU atlas with that set.
// Times are wall-clock per submission, including the one-off submission's wait.

#include <benchmark/benchmark.h>

#include <memory>

#include "rhi/vk_context.h"
#include "sim/benchmarks/gpu_bench_context.h"
#include "sim/benchmarks/plume_occupancy.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace {

using namespace qh::sim;

using bench::gpu_context;

// A CPU atlas with the plume's bricks, faint smoke in each (busy, not growing).
CpuPyroSolver& plume_solver() {
    static std::unique_ptr<CpuPyroSolver> solver;
    if (!solver) {
        solver = std::make_unique<CpuPyroSolver>();
        BrickAtlasConfig config;
        config.max_bricks = 2048;
        solver->init(config, 0);
        for (uint32_t z = 0; z < 16; ++z)
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    if (bench::plume_cell(int(x), int(y), int(z))) solver->acquire_brick(x, y, z);
        for (uint32_t slot : solver->active_list) {
            float* density = solver->channel(CpuChannel::density, 0).brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) density[i] = 0.01f;
        }
    }
    return *solver;
}

void BM_GpuManageBricksAndActivity(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlasConfig config;
    config.max_bricks = 2048;
    BrickAtlas atlas;
    if (!atlas.init(*ctx, config) || !plume_solver().upload_to_gpu_atlas(*ctx, atlas, 0, 0)) {
        state.SkipWithError("atlas set-up failed");
        return;
    }
    uint32_t slot = 0;
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            atlas.manage_bricks(cmd, slot, 0);
            atlas.update_activity_gas(cmd, slot, 0, 0);
            atlas.copy_counters(cmd);
        });
        ++slot;
    }
    state.counters["active_bricks"] = double(atlas.read_stats(*ctx).active_bricks);
    atlas.destroy(*ctx);
}
BENCHMARK(BM_GpuManageBricksAndActivity)->Unit(benchmark::kMillisecond);

void BM_CpuAtlasUpload(benchmark::State& state) {
    qh::rhi::VkContext* ctx = gpu_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    BrickAtlasConfig config;
    config.max_bricks = 2048;
    BrickAtlas atlas;
    if (!atlas.init(*ctx, config)) {
        state.SkipWithError("atlas set-up failed");
        return;
    }
    CpuPyroSolver& solver = plume_solver();
    for (auto _ : state) benchmark::DoNotOptimize(solver.upload_to_gpu_atlas(*ctx, atlas, 0, 0));
    state.counters["active_bricks"] = double(solver.active_list.size());
    atlas.destroy(*ctx);
}
BENCHMARK(BM_CpuAtlasUpload)->Unit(benchmark::kMillisecond);

}  // namespace
