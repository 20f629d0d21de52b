/*
 * Runs a headless GPU check: it brings up a Vulkan context without a window, builds a compute
 * pipeline from one shader, dispatches it once to fill a device-local buffer through its device
 * address, reads the buffer back and compares every float with a formula computed on the host.
 * SelfTestObjects owns everything created, so each early return of 1 frees it through the
 * unique_ptr. The steps depend on each other in order: context, profiler, shader and layout,
 * pipeline, buffer, submit, timing collection, readback. The report goes to stdout, and the
 * verdict line is printed only after every GPU object is gone.
 */
#include "app/vulkan_selftest.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "rhi/bda_verify_push.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"

namespace qh::ui {
namespace {

// Matches kWorkgroups × 64 = 512 invocations, one per value; it also sizes the buffer, the push
// constant count and the readback.
constexpr uint32_t kValueCount = 512;
constexpr uint32_t kWorkgroups = 8;  // of 64 invocations
constexpr uint32_t kReportedMismatches = 5;
// Every expected value is a multiple of 0.125 between 1100.5 and 1102.5, which a float holds
// exactly, and near 1100 a float step is about 1.2e-4, so this tolerance accepts only an exact
// match.
constexpr double kTolerance = 1e-4;

// The pattern repeats every 17 indices: j = 0 and j = 17 both give (0 + 1) × 0.5 + 1100 = 1100.5,
// and j = 16 gives (4 + 1) × 0.5 + 1100 = 1102.5.
double expected_value(uint32_t j) { return ((j % 17) * 0.25 + 1.0) * 0.5 + 1100.0; }

// Compares the values read back with the expected ones and logs the first few
// that differ; returns how many differ.
uint32_t count_mismatches(const std::vector<float>& values) {
    uint32_t mismatches = 0;
    for (uint32_t j = 0; j < values.size(); ++j) {
        const double expected = expected_value(j);
        // Written so that a NaN counts as a mismatch.
        if (!(std::fabs(values[j] - expected) <= kTolerance)) {
            if (mismatches < kReportedMismatches) {
                QH_LOG_ERROR("SelfTest", "Mismatch at %u: got %.6f expected %.6f", j, static_cast<double>(values[j]),
                             expected);
            }
            ++mismatches;
        }
    }
    return mismatches;
}

void print_report(const rhi::GpuInfo& info, uint64_t usage, uint64_t budget,
                  const std::vector<rhi::GpuTiming>& timings) {
    std::printf("=== Quellhaven Vulkan 1.3 Self-Test ===\n");
    std::printf("GPU: %s\n", info.device_name);
    std::printf("Vulkan API: %u.%u.%u | Subgroup Size: %u\n", rhi::version_major(info.api_version),
                rhi::version_minor(info.api_version), rhi::version_patch(info.api_version), info.subgroup_size);
    std::printf("Features: BDA=%u FP16=%u AsyncCompute=%u DedicatedTransfer=%u\n", info.bda ? 1u : 0u,
                info.fp16 ? 1u : 0u, info.async_compute ? 1u : 0u, info.dedicated_transfer ? 1u : 0u);
    std::printf("VRAM Budget: %.2f MB (Used: %.2f MB)\n", static_cast<double>(budget) / 1048576.0,
                static_cast<double>(usage) / 1048576.0);
    for (const rhi::GpuTiming& timing : timings) {
        std::printf("GPU Pass %-20s : %.4f ms\n", timing.name.c_str(), timing.ms);
    }
}

// Everything the test creates, released in reverse order on every path.
struct SelfTestObjects {
    rhi::VkContext ctx;
    rhi::GpuProfiler profiler;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    rhi::GpuBuffer result;

    // The context is shut down last because the buffer, pipeline, layout and profiler are all
    // released through ctx.device.
    ~SelfTestObjects() {
        rhi::destroy_buffer(ctx, result);
        if (pipeline) vkDestroyPipeline(ctx.device, pipeline, nullptr);
        if (layout) vkDestroyPipelineLayout(ctx.device, layout, nullptr);
        profiler.destroy(ctx);
        ctx.shutdown();
    }
};

}  // namespace

int run_vulkan_selftest() { return run_vulkan_selftest("grid/bda_verify.comp.spv"); }

int run_vulkan_selftest(const std::filesystem::path& shader) {
    // Released before the verdict line, on every path.
    auto objects = std::make_unique<SelfTestObjects>();
    SelfTestObjects& o = *objects;
    rhi::VkContextDesc desc;
    desc.window = nullptr;
    desc.enable_validation = false;
    desc.app_name = "QuellhavenSelftest";
    if (o.ctx.init(desc) != 0) {
        QH_LOG_ERROR("SelfTest", "Failed to initialize headless Vulkan 1.3 context.");
        return 1;
    }
    // Without timestamps the test still runs; the report then lists no passes.
    o.profiler.init(o.ctx, 1);

    // The loader and the pipeline functions log their own failures.
    VkShaderModule module = rhi::load_shader_module(o.ctx.device, resolve_shader_path(shader));
    if (!module) return 1;
    o.layout = rhi::create_pipeline_layout(o.ctx.device, sizeof(rhi::BdaVerifyPush), VK_SHADER_STAGE_COMPUTE_BIT);
    // The pipeline is tried only when the layout exists, so the check below covers a failure of
    // either one.
    if (o.layout) {
        o.pipeline = rhi::create_compute_pipeline(o.ctx.device, module, o.layout, "main", o.ctx.pipeline_cache);
    }
    // The module is not needed once the pipeline has been built, so it is destroyed here on both
    // outcomes before any return.
    vkDestroyShaderModule(o.ctx.device, module, nullptr);
    if (!o.pipeline) return 1;
    // 512 × 4 = 2048 bytes; the transfer-source usage lets the readback copy the values out of
    // device-local memory.
    o.result = rhi::create_buffer(o.ctx, kValueCount * sizeof(float),
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                  rhi::MemoryKind::DeviceLocal);
    // The shader reaches the buffer only through its device address, so a zero address fails the
    // test just like a missing buffer.
    if (!o.result.buffer || o.result.address == 0) return 1;

    const bool ran = o.ctx.immediate_submit([&](VkCommandBuffer cmd) {
        o.profiler.reset(cmd, 0);
        const uint32_t scope = o.profiler.begin_scope(cmd, 0, "BDA Compute Verify");
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, o.pipeline);
        const rhi::BdaVerifyPush push{o.result.address, kValueCount, 0};
        vkCmdPushConstants(cmd, o.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        vkCmdDispatch(cmd, kWorkgroups, 1, 1);
        o.profiler.end_scope(cmd, 0, scope);
    });
    // A dispatch that never ran, or values that never came back, must not be
    // compared as if they had.
    if (!ran) return 1;
    // Collected only after the submission returned true, so the slot holds this dispatch's
    // timestamps.
    const std::vector<rhi::GpuTiming> timings = o.profiler.collect(o.ctx, 0);

    std::vector<float> values(kValueCount, 0.0f);
    if (!rhi::readback_buffer_immediate(o.ctx, o.result, values.data(), values.size() * sizeof(float), 0)) return 1;

    const uint32_t mismatches = count_mismatches(values);

    uint64_t usage = 0;
    uint64_t budget = 0;
    o.ctx.query_vram_budget(usage, budget);

    print_report(o.ctx.info, usage, budget, timings);
    // Flushed so the whole report reaches stdout before the verdict, which may go to stderr.
    std::fflush(stdout);

    objects.reset();
    if (mismatches > 0) {
        std::fprintf(stderr, "Self-Test FAILED with %u mismatches.\n", mismatches);
        return 1;
    }
    std::printf("Self-Test PASSED (%u/%u BDA + FP16 + Subgroup + Morton3D verified).\n", kValueCount, kValueCount);
    return 0;
}

}  // namespace qh::ui
