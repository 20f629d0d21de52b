// Start-up of the application object to the end of init, as the automated modes
// start it (hidden window, no settings file), then its shutdown; per step group and
// with the share of pipeline creation. Needs an X display (xvfb-run).
//
// Counters (milliseconds per start-up): context (settings, SDL, window, Vulkan
// context, swapchain, profiler, per-frame objects), pipelines (the viewport's own),
// solvers (the six solvers and shape meshes), renderers (raymarcher, composite
// binding, liquid, ocean, stylized, colour), content, imgui, targets, total;
// pipeline_ms is the time spent inside vkCreate*Pipelines over the whole start-up
// (whichever group it falls in), pipeline_share its fraction of the total, and
// pipelines the number created. device_mb is the device memory the program's own
// allocator holds once started (the memory-budget figure of the software driver is
// the whole machine's used memory and cannot tell it).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "app/app_shell.h"

namespace qh::ui {
namespace {

using Clock = std::chrono::steady_clock;

struct PipelineClock {
    PFN_vkCreateComputePipelines compute = nullptr;
    PFN_vkCreateGraphicsPipelines graphics = nullptr;
    double ms = 0.0;
    uint64_t count = 0;
};

PipelineClock& pipeline_clock() {
    static PipelineClock clock;
    return clock;
}

VKAPI_ATTR VkResult VKAPI_CALL timed_compute_pipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
                                                       const VkComputePipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkPipeline* pipelines) {
    const Clock::time_point start = Clock::now();
    const VkResult result = pipeline_clock().compute(device, cache, count, infos, allocator, pipelines);
    pipeline_clock().ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pipeline_clock().count += count;
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL timed_graphics_pipelines(VkDevice device, VkPipelineCache cache, uint32_t count,
                                                        const VkGraphicsPipelineCreateInfo* infos,
                                                        const VkAllocationCallbacks* allocator,
                                                        VkPipeline* pipelines) {
    const Clock::time_point start = Clock::now();
    const VkResult result = pipeline_clock().graphics(device, cache, count, infos, allocator, pipelines);
    pipeline_clock().ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pipeline_clock().count += count;
    return result;
}

// volk's entry points were loaded for the new device just before this runs.
void wrap_pipeline_creation(AppShell&) {
    PipelineClock& clock = pipeline_clock();
    clock.compute = vkCreateComputePipelines;
    clock.graphics = vkCreateGraphicsPipelines;
    vkCreateComputePipelines = timed_compute_pipelines;
    vkCreateGraphicsPipelines = timed_graphics_pipelines;
}

uint64_t allocated_bytes(const rhi::VkContext& vk) {
    uint64_t bytes = 0;
    if (vk.allocator) {
        for (const std::atomic<uint64_t>& heap : vk.allocator->heap_bytes) bytes += heap.load();
    }
    return bytes;
}

void BM_AppStartup(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    StartupTimings sum;
    double device_mb = 0.0;
    double pipeline_ms = 0.0;
    uint64_t pipelines = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        pipeline_clock() = {};
        AppShell shell;
        shell.startup_test_hooks.after_context = wrap_pipeline_creation;
        const bool ok = shell.init(true, state.range(0) != 0);
        state.PauseTiming();
        if (ok) device_mb = double(allocated_bytes(shell.vk)) / (1024.0 * 1024.0);
        shell.shutdown();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("start-up failed");
            return;
        }
        const StartupTimings& t = shell.startup_timings;
        sum.context_ms += t.context_ms;
        sum.pipelines_ms += t.pipelines_ms;
        sum.solvers_ms += t.solvers_ms;
        sum.renderers_ms += t.renderers_ms;
        sum.content_ms += t.content_ms;
        sum.imgui_ms += t.imgui_ms;
        sum.targets_ms += t.targets_ms;
        sum.total_ms += t.total_ms;
        pipeline_ms += pipeline_clock().ms;
        pipelines = pipeline_clock().count;
        ++runs;
    }
    if (runs == 0) return;
    const double n = double(runs);
    state.counters["context_ms"] = sum.context_ms / n;
    state.counters["pipelines_ms"] = sum.pipelines_ms / n;
    state.counters["solvers_ms"] = sum.solvers_ms / n;
    state.counters["renderers_ms"] = sum.renderers_ms / n;
    state.counters["content_ms"] = sum.content_ms / n;
    state.counters["imgui_ms"] = sum.imgui_ms / n;
    state.counters["targets_ms"] = sum.targets_ms / n;
    state.counters["total_ms"] = sum.total_ms / n;
    state.counters["pipeline_ms"] = pipeline_ms / n;
    state.counters["pipeline_share"] = sum.total_ms > 0.0 ? pipeline_ms / sum.total_ms : 0.0;
    state.counters["pipelines"] = double(pipelines);
    state.counters["device_mb"] = device_mb;
}

// Argument: 0 gas start, 1 liquid start.
BENCHMARK(BM_AppStartup)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qh::ui
