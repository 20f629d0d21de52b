// Cost of the mesh signed-distance voxeliser on the device the loader picks
// (lavapipe here): one call for a cube (12 triangles), an icosphere (1280) and a
// torus at the triangle cap (65536), each over the fixed 64^3 grid. The pass is
// brute force, so its cost grows with the triangle count alone. Times are
// wall-clock per submission (gather, upload, pass and the one-off submission's
// wait); the "Mesh SDF" counter is the pass's GPU time from timestamp queries (ms).

#include <benchmark/benchmark.h>

#include <memory>

#include "io/mesh/primitives.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/grid/mesh_sdf_voxelizer.h"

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

qh::io::TriangleMesh bench_mesh(int64_t triangles) {
    if (triangles == 1280) return qh::io::make_icosphere(0.5f, 3);
    if (triangles == 65536) return qh::io::make_torus(0.5f, 0.2f, 256, 128);  // 2 x 256 x 128
    return qh::io::make_box(glm::vec3(0.5f));
}

void BM_MeshSdfVoxelize(benchmark::State& state) {
    qh::rhi::VkContext* ctx = context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    MeshSdfVoxelizer voxelizer;
    if (!voxelizer.init(*ctx)) {
        state.SkipWithError("set-up failed");
        return;
    }
    const qh::io::TriangleMesh mesh = bench_mesh(state.range(0));
    qh::rhi::GpuProfiler profiler;
    const bool profiled = profiler.init(*ctx, 1);
    double gpu_ms = 0.0;
    uint64_t calls = 0;
    for (auto _ : state) {
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            uint32_t scope = qh::rhi::GpuProfiler::kNoScope;
            if (profiled) {
                profiler.reset(cmd, 0);
                scope = profiler.begin_scope(cmd, 0, "Mesh SDF");
            }
            voxelizer.voxelize(*ctx, cmd, mesh, glm::mat4(1.0f), nullptr, kMeshSdfModeCollider, 0.2f, 0);
            if (profiled) profiler.end_scope(cmd, 0, scope);
        });
        if (profiled) {
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) gpu_ms += t.ms;
        }
        ++calls;
    }
    state.counters["Mesh SDF"] = gpu_ms / double(calls);
    state.counters["triangles"] = double(voxelizer.triangle_count);
    profiler.destroy(*ctx);
    voxelizer.destroy(*ctx);
}
BENCHMARK(BM_MeshSdfVoxelize)->Arg(12)->Arg(1280)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
