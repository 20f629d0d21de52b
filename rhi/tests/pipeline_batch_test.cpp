/*
 * Exercises PipelineBatch on a real device: requests are queued with add_compute and add_graphics,
 * size() counts what is queued, and create() builds the queue and empties it. One test queues more
 * compute requests than there are build threads plus two graphics requests and checks that each
 * output receives a distinct pipeline; the other checks that requests with null handles are
 * refused when added, with the messages of the single pipeline creators, while valid ones still
 * build.
 */
#include "rhi/pipeline_batch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rhi/shader_module.h"
#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

// Names for the build's shader directory already carry their .spv suffix; the test-shader helper
// below appends it.
std::string shipped_batch_shader(const char* name) { return std::string(QH_SHADER_BUILD_DIR) + "/" + name; }
std::string batch_test_shader(const char* name) { return std::string(QH_RHI_TEST_SHADER_DIR) + "/" + name + ".spv"; }

size_t occurrences(const std::string& text, const char* needle) {
    size_t n = 0;
    // Resumes one character past each hit, so overlapping matches are counted separately.
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
}

// More requests than threads, compute and graphics mixed: every output is written
// with its own pipeline, the handed-over modules go with the batch, and the batch
// is empty and reusable afterwards.
TEST(GpuPipelineBatch, BuildsEveryRequest) {
    QH_REQUIRE_GPU(ctx);
    const VkPipelineLayout compute_layout = create_pipeline_layout(ctx.device, 256, VK_SHADER_STAGE_COMPUTE_BIT);
    const VkPipelineLayout graphics_layout = create_pipeline_layout(ctx.device, 0, 0);
    const VkShaderModule vertex = load_shader_module(ctx.device, batch_test_shader("pipeline_test.vert"));
    const VkShaderModule fragment = load_shader_module(ctx.device, batch_test_shader("pipeline_test_one.frag"));
    ASSERT_TRUE(compute_layout && graphics_layout && vertex && fragment);

    // Twice the thread count plus one guarantees more requests than threads and an uneven share.
    const uint32_t compute_count = pipeline_build_threads() * 2 + 1;
    std::vector<VkPipeline> compute(compute_count, VK_NULL_HANDLE);
    VkPipeline graphics[2] = {};
    PipelineBatch batch(ctx.device);
    for (VkPipeline& out : compute) {
        // Each request loads its own module because the batch takes the module over; the test
        // never destroys these.
        const VkShaderModule module = load_shader_module(ctx.device, shipped_batch_shader("grid/brick_clear_new.comp.spv"));
        ASSERT_TRUE(batch.add_compute(module, compute_layout, &out, ctx.pipeline_cache));
    }
    GraphicsPipelineDesc desc;
    desc.vertex_module = vertex;
    desc.fragment_module = fragment;
    desc.layout = graphics_layout;
    desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
    desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    desc.vertex_bindings = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX}};
    desc.vertex_attributes = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
    ASSERT_TRUE(batch.add_graphics(desc, &graphics[0]));
    // Alpha blending makes the second graphics request differ from the first.
    desc.alpha_blend = true;
    ASSERT_TRUE(batch.add_graphics(desc, &graphics[1]));
    EXPECT_EQ(batch.size(), compute_count + 2);

    EXPECT_TRUE(batch.create());
    EXPECT_EQ(batch.size(), 0u);
    // Gathering every output in a set shows none was left null or written twice: a duplicate would
    // shrink the count and a missed output would appear as VK_NULL_HANDLE.
    std::set<VkPipeline> distinct(compute.begin(), compute.end());
    distinct.insert(graphics, graphics + 2);
    EXPECT_EQ(distinct.size(), compute_count + 2);
    EXPECT_EQ(distinct.count(VK_NULL_HANDLE), 0u);
    EXPECT_TRUE(batch.create());  // nothing left to build

    for (VkPipeline p : distinct) vkDestroyPipeline(ctx.device, p, nullptr);
    // The graphics modules remain the test's to destroy, unlike the handed-over compute modules.
    vkDestroyShaderModule(ctx.device, vertex, nullptr);
    vkDestroyShaderModule(ctx.device, fragment, nullptr);
    vkDestroyPipelineLayout(ctx.device, compute_layout, nullptr);
    vkDestroyPipelineLayout(ctx.device, graphics_layout, nullptr);
}

// A request with a null handle is refused when it is queued, with the message of the
// one-at-a-time creators, and takes its module with it; the rest still build. A batch
// that never builds leaves its outputs null.
TEST(GpuPipelineBatch, RefusesNullHandlesAtOnce) {
    QH_REQUIRE_GPU(ctx);
    const VkPipelineLayout layout = create_pipeline_layout(ctx.device, 256, VK_SHADER_STAGE_COMPUTE_BIT);
    ASSERT_TRUE(layout);
    auto module = [&] { return load_shader_module(ctx.device, shipped_batch_shader("grid/brick_clear_new.comp.spv")); };

    VkPipeline built = VK_NULL_HANDLE;
    VkPipeline refused = VK_NULL_HANDLE;
    PipelineBatch batch(ctx.device);
    // Captured across the adds and create so the refusal messages can be counted.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(batch.add_compute(module(), VK_NULL_HANDLE, &refused));
    EXPECT_FALSE(batch.add_compute(VK_NULL_HANDLE, layout, &refused));
    // A default-constructed desc is refused with the graphics null-handle message.
    EXPECT_FALSE(batch.add_graphics(GraphicsPipelineDesc{}, &refused));
    EXPECT_TRUE(batch.add_compute(module(), layout, &built));
    EXPECT_TRUE(batch.create());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(err, kComputeNullHandleMessage), 2u) << err;
    EXPECT_EQ(occurrences(err, kGraphicsNullHandleMessage), 1u) << err;
    EXPECT_EQ(refused, VK_NULL_HANDLE);
    EXPECT_NE(built, VK_NULL_HANDLE);
    // Refused requests were never queued, so the one valid request was the batch's whole content.
    EXPECT_EQ(batch.size(), 0u);

    {
        // Destroyed without create: its output must stay null.
        PipelineBatch never_built(ctx.device);
        VkPipeline unused = VK_NULL_HANDLE;
        EXPECT_TRUE(never_built.add_compute(module(), layout, &unused));
        EXPECT_EQ(unused, VK_NULL_HANDLE);
    }

    vkDestroyPipeline(ctx.device, built, nullptr);
    vkDestroyPipelineLayout(ctx.device, layout, nullptr);
}

}  // namespace
}  // namespace qh::rhi
