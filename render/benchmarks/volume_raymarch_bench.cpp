// The volume raymarcher's two passes at the viewport's common size on the
// default domain (16^3 bricks, 4 m box), a density ball of radius 1.5 m uploaded
// from a CPU atlas, timed by their own profiler scopes (GPU time only).

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "render/benchmarks/bench_support.h"
#include "render/volume_raymarcher.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace {

using qh::render::bench_support::bench_context;

// Allocates solver bricks covering a ball of radius 1.5 around (0, 0, 2) and writes density and
// temperature into each voxel of them; false when set-up, a brick slot or the upload fails.
bool fill_ball(const qh::rhi::VkContext& ctx, qh::sim::CpuPyroSolver& cpu, qh::sim::BrickAtlas& atlas) {
    qh::sim::BrickAtlasConfig config;  // the default domain
    if (!cpu.init(config, 1) || !atlas.init(ctx, config)) return false;
    const glm::vec3 lo(atlas.header.domain_min[0], atlas.header.domain_min[1], atlas.header.domain_min[2]);
    const float h = atlas.header.voxel_size;
    const glm::vec3 centre(0.0f, 0.0f, 2.0f);
    const int n = int(config.dims.x);
    for (int bz = 0; bz < n; ++bz)
        for (int by = 0; by < n; ++by)
            for (int bx = 0; bx < n; ++bx) {
                // A brick spans 8 voxels per axis, so its centre sits half a brick past its
                // corner: brick index b maps to lo + (b + 0.5) * 8h.
                const glm::vec3 mid = lo + (glm::vec3(bx, by, bz) + 0.5f) * 8.0f * h;
                // A brick's half-diagonal is 8h * sqrt(3) / 2, about 6.9h, so any brick that
                // reaches into the ball has its centre within 1.5 + 8h of the ball's centre;
                // farther bricks are left unallocated.
                if (glm::length(mid - centre) > 1.5f + 8.0f * h) continue;
                const int32_t slot = cpu.acquire_brick(bx, by, bz);
                // A negative slot means no brick could be had; the ball is then incomplete and the
                // set-up reports failure.
                if (slot < 0) return false;
                for (uint32_t i = 0; i < qh::sim::kBrickVoxels; ++i) {
                    // The voxel index unpacks as x in bits 0..2, y in bits 3..5 and z from bit 6
                    // up; each voxel is sampled at its centre.
                    const glm::vec3 p = lo + (glm::vec3(bx * 8 + (i & 7), by * 8 + ((i >> 3) & 7), bz * 8 + (i >> 6)) + 0.5f) * h;
                    const float r = glm::length(p - centre) / 1.5f;
                    const size_t e = size_t(slot) * qh::sim::kBrickVoxels + i;  // x + 8y + 64z
                    // Density falls off as 1 - r^2 with r the distance over the radius: 1 at the
                    // centre, 0.75 at r = 0.5, 0 at and beyond the surface.
                    cpu.channel(qh::sim::CpuChannel::density, cpu.scalar_ping).data()[e] = r < 1.0f ? 1.0f - r * r : 0.0f;
                    // Only the inner half of the radius is hot, at a flat 0.6.
                    cpu.channel(qh::sim::CpuChannel::temperature, cpu.scalar_ping).data()[e] = r < 0.5f ? 0.6f : 0.0f;
                }
            }
    // The written ping channels reach the GPU only through this upload, so it must come after the
    // voxel loops.
    return cpu.upload_to_gpu_atlas(ctx, atlas, 0, cpu.scalar_ping);
}

void BM_VolumeRaymarch(benchmark::State& state) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
    const VkExtent3D extent{width, height, 1};
    qh::rhi::GpuImage hdr = qh::rhi::create_image(
        *ctx, VK_FORMAT_R16G16B16A16_SFLOAT, extent,
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        VK_IMAGE_ASPECT_COLOR_BIT);
    qh::rhi::GpuImage depth = qh::rhi::create_image(
        *ctx, VK_FORMAT_D32_SFLOAT, extent,
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        VK_IMAGE_ASPECT_DEPTH_BIT);
    qh::sim::CpuPyroSolver cpu;
    qh::sim::BrickAtlas atlas;
    qh::render::VolumeRaymarcher marcher;
    qh::rhi::GpuProfiler profiler;
    // Any set-up failure skips the benchmark, but the teardown below still runs for every object.
    if (!hdr.image || !depth.image || !fill_ball(*ctx, cpu, atlas) || !marcher.init(*ctx) ||
        !profiler.init(*ctx, 1) || !marcher.set_targets(*ctx, hdr.view, depth.view)) {
        state.SkipWithError("raymarcher set-up failed");
    } else {
        // The fresh images leave UNDEFINED once, before timing, so no iteration pays for a layout
        // change.
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            qh::rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                      VK_IMAGE_ASPECT_COLOR_BIT);
            qh::rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_UNDEFINED,
                                      VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
        });
        const glm::vec3 eye(0.0f, -6.5f, 2.2f);
        // Passing 100 as near and 0.1 as far gives reversed depth: the near plane maps to 1 and
        // the far plane to 0.
        glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(45.0f), float(width) / float(height), 100.0f, 0.1f);
        // Negating the Y scale flips clip space to Vulkan's downward Y axis.
        proj[1][1] *= -1.0f;
        const glm::mat4 view_proj = proj * glm::lookAtRH(eye, glm::vec3(0.0f, 0.0f, 2.0f), glm::vec3(0, 0, 1));
        qh::render::VolumeRenderParams params;
        // The previous matrix equals the current one, so every frame sees a still camera.
        params.view_proj = params.prev_view_proj = view_proj;
        params.inv_view_proj = glm::inverse(view_proj);
        params.camera_pos = eye;
        params.sun_dir = glm::vec3(0.3f, -0.4f, 1.0f);
        params.deep_shadows = true;
        // Summed over all iterations and divided by the iteration count after the loop to give
        // per-frame averages.
        double shadow_ms = 0.0, march_ms = 0.0;
        for (auto _ : state) {
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                profiler.reset(cmd, 0);
                marcher.record(cmd, {&atlas, cpu.scalar_ping, 0}, hdr, depth, params, &profiler, 0);
            });
            double ms = 0.0;
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) {
                ms += t.ms;
                (t.name == "Deep Shadow" ? shadow_ms : march_ms) += t.ms;
            }
            // With manual time the iteration takes the summed GPU scope time, in seconds.
            state.SetIterationTime(ms / 1000.0);
        }
        const double n = double(state.iterations());
        state.counters["deep_shadow_ms"] = shadow_ms / n;
        state.counters["raymarch_ms"] = march_ms / n;
    }
    // Waits for the device so nothing still in use is destroyed.
    ctx->wait_idle();
    profiler.destroy(*ctx);
    marcher.destroy(*ctx);
    atlas.destroy(*ctx);
    qh::rhi::destroy_image(*ctx, depth);
    qh::rhi::destroy_image(*ctx, hdr);
}
// Five iterations only, a fixed count.
BENCHMARK(BM_VolumeRaymarch)->Args({1280, 720})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
