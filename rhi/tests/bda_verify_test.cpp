// Runs the self-test's shader the way the self-test does: through one one-off
// submission inside a profiler scope, then reads the 512 values back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "rhi/bda_verify_push.h"
#include "rhi/barriers.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_profiler.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

// The value the shader is expected to write at index j. For example, j = 16 gives (16 * 0.25 + 1)
// * 0.5 + 1100 = 1102.5, and j = 17 wraps to 17 % 17 = 0, giving 1100.5.
float expected_value(uint32_t j) { return ((j % 17) * 0.25f + 1.0f) * 0.5f + 1100.0f; }

TEST(GpuBdaVerify, ShaderWritesTheKnownValuesThroughTheAddress) {
    QH_REQUIRE_GPU(ctx);
    GpuProfiler profiler;
    // init's result decides whether the timing checks at the end run; the scope calls are recorded
    // either way.
    const bool timed = profiler.init(ctx, 1);

    VkShaderModule module = load_shader_module(ctx.device, resolve_shader_path("grid/bda_verify.comp.spv"));
    ASSERT_NE(module, VK_NULL_HANDLE);
    VkPipelineLayout layout = create_pipeline_layout(ctx.device, sizeof(BdaVerifyPush), VK_SHADER_STAGE_COMPUTE_BIT);
    ASSERT_NE(layout, VK_NULL_HANDLE);
    VkPipeline pipeline = create_compute_pipeline(ctx.device, module, layout, nullptr, ctx.pipeline_cache);
    // The module is not needed once the pipeline has been created, so it is destroyed before the
    // pipeline check. That way it is not leaked when that assert returns early.
    vkDestroyShaderModule(ctx.device, module, nullptr);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);

    // 2048 bytes hold the 512 floats. The address check matters because the shader reaches the
    // buffer only through result.address.
    GpuBuffer result = create_buffer(ctx, 2048, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                     MemoryKind::DeviceLocal);
    ASSERT_NE(result.address, 0u);

    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        profiler.reset(cmd, 0);
        const uint32_t scope = profiler.begin_scope(cmd, 0, "BDA Compute Verify");
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        // The push carries the buffer's address and the count 512; its last field is zero.
        const BdaVerifyPush push{result.address, 512, 0};
        vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        vkCmdDispatch(cmd, 8, 1, 1);
        profiler.end_scope(cmd, 0, scope);
    }));
    const std::vector<GpuTiming> timings = profiler.collect(ctx, 0);

    std::vector<float> values(512, 0.0f);
    ASSERT_TRUE(readback_buffer_immediate(ctx, result, values.data(), 2048, 0));
    for (uint32_t j = 0; j < 512; ++j) {
        ASSERT_NEAR(values[j], expected_value(j), 1e-4) << "index " << j;
    }
    EXPECT_EQ(values[16], 1102.5f);
    EXPECT_EQ(values[17], 1100.5f);
    // 511 % 17 = 1, so (0.25 + 1) * 0.5 + 1100 = 1100.625. These exact comparisons pin the formula
    // on top of the tolerance loop.
    EXPECT_EQ(values[511], 1100.625f);
    if (timed) {
        ASSERT_EQ(timings.size(), 1u);
        EXPECT_EQ(timings[0].name, "BDA Compute Verify");
        EXPECT_GE(timings[0].ms, 0.0);
    }

    destroy_buffer(ctx, result);
    vkDestroyPipeline(ctx.device, pipeline, nullptr);
    vkDestroyPipelineLayout(ctx.device, layout, nullptr);
    profiler.destroy(ctx);
}

}  // namespace
}  // namespace qh::rhi
