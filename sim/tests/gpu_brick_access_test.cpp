// The shared GLSL brick access (shaders/include/brick_access.glsl) against the CPU
// atlas: sample_trilinear4 at positions inside bricks, across brick borders, next to
// empty cells, outside the grid and NaN, through a small test shader.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "io/codec/half_float.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "testing/gpu_test_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::sim {
namespace {

// These are push constants for the test shader: three buffer device addresses followed by the
// sample count and the atlas channel to read. The layout must match the shader's push block, and
// its size is passed to the pipeline layout.
struct SampleTestPush {
    uint64_t atlas;
    uint64_t positions;
    uint64_t results;
    uint32_t count;
    uint32_t channel;
};

// Rounds a float through half precision. Values stored this way are already exact halves, so the
// CPU arrays hold what the GPU atlas will store.
float to_half(float v) { return io::half_to_float(io::float_to_half(v)); }

TEST(GpuBrickAccess, TrilinearSamplingMatchesTheCpuAtlas) {
    QH_REQUIRE_GPU(ctx);
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    // Bricks on a checkerboard-ish pattern so that many samples straddle empty cells.
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                if ((x + 2 * y + z) % 3 != 0) cpu.acquire_brick(x, y, z);
    const CpuChannel fields[4] = {CpuChannel::density, CpuChannel::temperature, CpuChannel::fuel, CpuChannel::density};
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            // Voxel i of a slot lives at slot * kBrickVoxels + i in each CPU brick array.
            const size_t e = size_t(slot) * kBrickVoxels + i;
            for (int c = 0; c < 3; ++c) {
                // The first three table entries get phase-shifted sines per channel. The flame
                // array is filled separately, from a cosine.
                cpu.channel(fields[c], cpu.scalar_ping).data()[e] =
                    to_half(std::sin(0.37f * float(i) + 1.3f * float(c) + 0.11f * float(slot)));
            }
            cpu.flame.data()[e] = to_half(std::cos(0.21f * float(i) + 0.07f * float(slot)));
        }
    }
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 1));  // scalars in channel 4

    std::vector<glm::vec4> positions;
    uint32_t seed = 12345;
    // This is a linear congruential generator. The top 24 bits of the state give a float in [0,
    // 1), and the fixed seed keeps the positions the same on every run.
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 2000; ++i) positions.push_back(glm::vec4(next() * 36.0f - 2.0f, next() * 36.0f - 2.0f,
                                                                 next() * 36.0f - 2.0f, 0.0f));
    // Brick borders, the grid's faces and corners, and a NaN.
    for (float p : {0.0f, 0.5f, 7.5f, 8.0f, 8.5f, 16.0f, 31.5f, 32.0f, 40.0f}) {
        positions.push_back(glm::vec4(p, 8.25f, 15.75f, 0.0f));
        positions.push_back(glm::vec4(7.9f, p, 8.1f, 0.0f));
        positions.push_back(glm::vec4(p, p, p, 0.0f));
    }
    positions.push_back(glm::vec4(std::numeric_limits<float>::quiet_NaN(), 3.0f, 3.0f, 0.0f));
    // 2000 random positions, 27 border positions and one NaN give 2028 samples.
    const uint32_t count = uint32_t(positions.size());

    const VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // Each sample is one vec4, 16 bytes, both in and out.
    rhi::GpuBuffer in = rhi::create_buffer(ctx, count * 16, usage, rhi::MemoryKind::DeviceLocal);
    rhi::GpuBuffer out = rhi::create_buffer(ctx, count * 16, usage, rhi::MemoryKind::DeviceLocal);
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, in, positions.data(), count * 16, 0));

    VkPipelineLayout layout = rhi::create_pipeline_layout(ctx.device, sizeof(SampleTestPush), VK_SHADER_STAGE_COMPUTE_BIT);
    VkShaderModule module = rhi::load_shader_module(
        ctx.device, std::filesystem::path(QH_SIM_TEST_SHADER_DIR) / "sample_trilinear_test.comp.spv");
    ASSERT_NE(module, VK_NULL_HANDLE);
    VkPipeline pipeline = rhi::create_compute_pipeline(ctx.device, module, layout);
    // Once the pipeline exists it no longer needs the shader module, so the module is destroyed
    // right away.
    vkDestroyShaderModule(ctx.device, module, nullptr);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    const SampleTestPush push{atlas.header_address(0), in.address, out.address, count, 4};
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        // The group count rounds up to 64-wide groups: 2028 samples give 32 groups, or 2048
        // invocations.
        vkCmdDispatch(cmd, (count + 63) / 64, 1, 1);
    }));
    std::vector<glm::vec4> results(count);
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, out, results.data(), count * 16, 0));

    const CpuBrickArray& d = cpu.channel(CpuChannel::density, cpu.scalar_ping);
    const CpuBrickArray& t = cpu.channel(CpuChannel::temperature, cpu.scalar_ping);
    const CpuBrickArray& f = cpu.channel(CpuChannel::fuel, cpu.scalar_ping);
    uint32_t empty = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The CPU reference samples the same four arrays that were uploaded. A zero result marks a
        // sample that falls wholly outside any brick.
        const glm::vec4 want = sample_trilinear4(cpu, d, t, f, cpu.flame, glm::vec3(positions[i]));
        if (want == glm::vec4(0.0f)) ++empty;
        for (int c = 0; c < 4; ++c) {
            // The GPU and CPU read identical half values, so only the arithmetic can differ,
            // within 2e-6.
            EXPECT_NEAR(results[i][c], want[c], 2e-6f) << "sample " << i << " at " << positions[i].x << ","
                                                       << positions[i].y << "," << positions[i].z;
        }
    }
    EXPECT_GT(empty, 10u);  // some samples fall wholly in empty cells

    // The pipeline and layout are destroyed before the buffers and the atlas they read from.
    vkDestroyPipeline(ctx.device, pipeline, nullptr);
    vkDestroyPipelineLayout(ctx.device, layout, nullptr);
    rhi::destroy_buffer(ctx, in);
    rhi::destroy_buffer(ctx, out);
    atlas.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
