// The GPU colour pass at the viewport's common size, timed by its own profiler
// scope (the GPU time, not the submission round trip).

#include <benchmark/benchmark.h>

#include "render/benchmarks/bench_support.h"
#include "render/ocio_color_pass.h"
#include "rhi/barriers.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"

namespace {

using qh::render::bench_support::bench_context;

void BM_ColorPass(benchmark::State& state) {
    qh::rhi::VkContext* ctx = bench_context();
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // Width and height come from the registered arguments; the image depth is 1.
    const VkExtent3D extent{uint32_t(state.range(0)), uint32_t(state.range(1)), 1};
    qh::rhi::GpuImage hdr = qh::rhi::create_image(
        *ctx, VK_FORMAT_R16G16B16A16_SFLOAT, extent,
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        VK_IMAGE_ASPECT_COLOR_BIT);
    qh::rhi::GpuImage display = qh::rhi::create_image(*ctx, VK_FORMAT_R8G8B8A8_UNORM, extent,
                                                      VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                                      VK_IMAGE_ASPECT_COLOR_BIT);
    qh::render::OcioColorPass pass;
    qh::rhi::GpuProfiler profiler;
    // If any step fails, the benchmark is skipped, but the destroy calls at the end still run for
    // every object.
    if (!hdr.image || !display.image || !pass.init(*ctx) || !profiler.init(*ctx, 1) ||
        !pass.set_targets(*ctx, hdr.view, display.view)) {
        state.SkipWithError("colour pass set-up failed");
    } else {
        // Untimed set-up in one submission: the HDR target is cleared to fixed colour values and
        // left in the general layout, and the display target is moved to the shader-read layout
        // the timed loop starts from.
        ctx->immediate_submit([&](VkCommandBuffer cmd) {
            qh::rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                                      VK_IMAGE_ASPECT_COLOR_BIT);
            const VkClearColorValue grey{{0.18f, 0.5f, 2.0f, 1.0f}};
            const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(cmd, hdr.image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &range);
            qh::rhi::transition_image(cmd, display.image, VK_IMAGE_LAYOUT_UNDEFINED,
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        });
        // The same view-transform parameters are used for every iteration, so each timed pass does
        // the same work.
        const qh::render::ColorPassParams params{qh::render::kViewAgx, 0.5f, 1.2f, 1.1f};
        for (auto _ : state) {
            ctx->immediate_submit([&](VkCommandBuffer cmd) {
                // Query slot 0 is reset in the same command buffer before the pass writes its
                // scopes, so collect only returns this iteration's timings.
                profiler.reset(cmd, 0);
                // The pass expects the scene passes' attachment layout.
                qh::rhi::transition_image(cmd, hdr.image, VK_IMAGE_LAYOUT_GENERAL,
                                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
                pass.record(cmd, hdr, display, params, &profiler, 0);
            });
            // The sum of all scopes collected from slot 0 is converted from milliseconds to the
            // seconds SetIterationTime expects, so the reported time excludes the immediate_submit
            // round trip.
            double ms = 0.0;
            for (const qh::rhi::GpuTiming& t : profiler.collect(*ctx, 0)) ms += t.ms;
            state.SetIterationTime(ms / 1000.0);
        }
    }
    // Cleanup releases objects in the reverse of their creation order.
    profiler.destroy(*ctx);
    pass.destroy(*ctx);
    qh::rhi::destroy_image(*ctx, display);
    qh::rhi::destroy_image(*ctx, hdr);
}
// One 1280x720 case, timed manually from the GPU scopes and reported in milliseconds.
BENCHMARK(BM_ColorPass)->Args({1280, 720})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
