/*
 * Tests the graphics and compute pipeline creators: first the host-side helpers that derive colour
 * attachment formats and per-attachment blend states from a GraphicsPipelineDesc, then, on a real
 * device, that several desc variants build, that null handles are refused with their stderr
 * messages, and that a draw into three attachments blends only the first. GraphicsFixture loads
 * the shared shader modules and pipeline layout once per test, hands out a base desc that each
 * case adjusts, and releases them in its destructor.
 */
#include "rhi/pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "rhi/barriers.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/shader_module.h"
#include "testing/gpu_test_context.h"

namespace qh::rhi {
namespace {

// The colour_formats list takes precedence over the single color_format; with neither set the
// result is empty, which is a depth-only pipeline.
TEST(PipelineState, ColourFormatsAndBlending) {
    GraphicsPipelineDesc d;
    EXPECT_TRUE(color_attachment_formats(d).empty());  // depth-only
    EXPECT_TRUE(color_blend_states(d).empty());
    d.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    EXPECT_EQ(color_attachment_formats(d), std::vector<VkFormat>{VK_FORMAT_B8G8R8A8_UNORM});
    d.color_formats = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R8_UNORM};
    EXPECT_EQ(color_attachment_formats(d), d.color_formats);  // the list wins over the single format

    struct Case {
        bool alpha, additive;
        VkBlendFactor src_color, dst_color, src_alpha, dst_alpha;
        bool blends;
    };
    // Alpha blending is src·srcA + dst·(1−srcA) for colour and src + dst·(1−srcA) for alpha;
    // additive is src + dst for both; with both flags additive takes over. The zero factors of the
    // first row are never compared since blending is off there.
    const Case cases[] = {
        {false, false, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, false},
        {true, false, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE,
         VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, true},
        {false, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, true},
        {true, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " additive " << c.additive);
        d.alpha_blend = c.alpha;
        d.additive_blend = c.additive;
        const auto states = color_blend_states(d);
        // One blend state per colour format, three here.
        ASSERT_EQ(states.size(), 3u);
        EXPECT_EQ(states[0].blendEnable, c.blends ? VK_TRUE : VK_FALSE);
        if (c.blends) {
            EXPECT_EQ(states[0].srcColorBlendFactor, c.src_color);
            EXPECT_EQ(states[0].dstColorBlendFactor, c.dst_color);
            EXPECT_EQ(states[0].srcAlphaBlendFactor, c.src_alpha);
            EXPECT_EQ(states[0].dstAlphaBlendFactor, c.dst_alpha);
            EXPECT_EQ(states[0].colorBlendOp, VK_BLEND_OP_ADD);
            EXPECT_EQ(states[0].alphaBlendOp, VK_BLEND_OP_ADD);
        }
        // All four RGBA channels stay writable whether or not blending is on.
        for (const auto& s : states) EXPECT_EQ(s.colorWriteMask, 0xFu);
        // Only attachment 0 ever blends.
        EXPECT_EQ(states[1].blendEnable, VK_FALSE);
        EXPECT_EQ(states[2].blendEnable, VK_FALSE);
    }
}

std::string test_shader(const char* name) { return std::string(QH_RHI_TEST_SHADER_DIR) + "/" + name + ".spv"; }

// Modules and a layout shared by the graphics tests of one context.
struct GraphicsFixture {
    const VkContext& ctx;
    VkShaderModule vert = VK_NULL_HANDLE, frag_one = VK_NULL_HANDLE, frag_three = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;

    explicit GraphicsFixture(const VkContext& c) : ctx(c) {
        vert = load_shader_module(ctx.device, test_shader("pipeline_test.vert"));
        frag_one = load_shader_module(ctx.device, test_shader("pipeline_test_one.frag"));
        frag_three = load_shader_module(ctx.device, test_shader("pipeline_test_three.frag"));
        layout = create_pipeline_layout(ctx.device, 0, 0);
    }
    ~GraphicsFixture() {
        vkDestroyShaderModule(ctx.device, vert, nullptr);
        vkDestroyShaderModule(ctx.device, frag_one, nullptr);
        vkDestroyShaderModule(ctx.device, frag_three, nullptr);
        vkDestroyPipelineLayout(ctx.device, layout, nullptr);
    }
    // The base desc: vertex module and layout, no fragment stage or formats, one vertex binding of
    // two floats (8-byte stride) feeding location 0, filled triangles and no culling; each case
    // adds the rest.
    GraphicsPipelineDesc desc() const {
        GraphicsPipelineDesc d;
        d.vertex_module = vert;
        d.layout = layout;
        d.cache = ctx.pipeline_cache;
        d.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        d.polygon_mode = VK_POLYGON_MODE_FILL;
        d.cull_mode = VK_CULL_MODE_NONE;
        d.depth_compare = VK_COMPARE_OP_LESS_OR_EQUAL;
        d.vertex_bindings = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX}};
        d.vertex_attributes = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
        return d;
    }
};

TEST(GpuPipeline, GraphicsVariantsBuild) {
    QH_REQUIRE_GPU(ctx);
    GraphicsFixture f(ctx);
    ASSERT_TRUE(f.vert && f.frag_one && f.frag_three && f.layout);

    struct Case {
        const char* name;
        // A plain function pointer: the captureless lambdas below convert to it, and the fixture
        // is passed in rather than captured.
        void (*shape)(GraphicsPipelineDesc&, const GraphicsFixture&);
    };
    const Case cases[] = {
        {"one colour attachment",
         [](GraphicsPipelineDesc& d, const GraphicsFixture& f) {
             d.fragment_module = f.frag_one;
             d.color_format = VK_FORMAT_B8G8R8A8_UNORM;
             d.alpha_blend = true;
         }},
        {"vertex stage only, depth only",
         [](GraphicsPipelineDesc& d, const GraphicsFixture&) {
             d.depth_format = VK_FORMAT_D32_SFLOAT;
             d.depth_test = d.depth_write = true;
         }},
        {"three colour attachments and depth",
         [](GraphicsPipelineDesc& d, const GraphicsFixture& f) {
             d.fragment_module = f.frag_three;
             d.color_formats = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM};
             d.depth_format = VK_FORMAT_D32_SFLOAT;
             d.additive_blend = true;
         }},
        {"lines without vertex input",
         [](GraphicsPipelineDesc& d, const GraphicsFixture& f) {
             d.fragment_module = f.frag_one;
             d.color_format = VK_FORMAT_R8G8B8A8_UNORM;
             d.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPipelineDesc d = f.desc();
        c.shape(d, f);
        VkPipeline p = create_graphics_pipeline(ctx.device, d);
        EXPECT_NE(p, VK_NULL_HANDLE);
        vkDestroyPipeline(ctx.device, p, nullptr);
    }
    // Line polygon mode needs the device's non-solid fill feature, so it is built only when the
    // context reports it.
    if (ctx.fill_mode_non_solid) {
        GraphicsPipelineDesc d = f.desc();
        d.fragment_module = f.frag_one;
        d.color_format = VK_FORMAT_R8G8B8A8_UNORM;
        d.polygon_mode = VK_POLYGON_MODE_LINE;
        VkPipeline p = create_graphics_pipeline(ctx.device, d);
        EXPECT_NE(p, VK_NULL_HANDLE);
        vkDestroyPipeline(ctx.device, p, nullptr);
    }
}

// Each of four calls has one null input and must return VK_NULL_HANDLE and log its creator's
// message: two graphics messages and two compute.
TEST(GpuPipeline, NullHandlesAreRefusedWithTheirMessage) {
    QH_REQUIRE_GPU(ctx);
    GraphicsFixture f(ctx);
    testing::internal::CaptureStderr();
    GraphicsPipelineDesc d = f.desc();
    d.vertex_module = VK_NULL_HANDLE;
    EXPECT_EQ(create_graphics_pipeline(ctx.device, d), VK_NULL_HANDLE);
    // A null device with an otherwise valid desc.
    EXPECT_EQ(create_graphics_pipeline(VK_NULL_HANDLE, f.desc()), VK_NULL_HANDLE);
    EXPECT_EQ(create_compute_pipeline(ctx.device, VK_NULL_HANDLE, f.layout), VK_NULL_HANDLE);
    EXPECT_EQ(create_compute_pipeline(ctx.device, f.vert, VK_NULL_HANDLE), VK_NULL_HANDLE);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t graphics = 0, compute = 0;
    // Resuming one character past each hit counts every occurrence.
    for (size_t at = 0; (at = err.find("create_graphics_pipeline called with null handle", at)) != std::string::npos; ++at) ++graphics;
    for (size_t at = 0; (at = err.find("create_compute_pipeline called with null handle", at)) != std::string::npos; ++at) ++compute;
    EXPECT_EQ(graphics, 2u) << err;
    EXPECT_EQ(compute, 2u) << err;
}

// Draws one full-screen triangle into three RGBA8 attachments cleared to 0.25 and
// reads them back: only attachment 0 may blend.
TEST(GpuPipeline, OnlyTheFirstAttachmentBlends) {
    QH_REQUIRE_GPU(ctx);
    GraphicsFixture f(ctx);
    ASSERT_TRUE(f.vert && f.frag_three && f.layout);
    constexpr uint32_t kSize = 4;
    // Corners (-1,-1), (3,-1), (-1,3) cover the whole [-1,1] clip square, so every pixel is drawn.
    const float triangle[6] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    GpuBuffer vertices = create_buffer(ctx, sizeof(triangle), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryKind::HostUpload);
    ASSERT_NE(vertices.mapped, nullptr);
    std::memcpy(vertices.mapped, triangle, sizeof(triangle));
    // Flushed in case the upload memory is not host-coherent.
    allocator_flush(ctx.allocator, vertices.allocation, 0, VK_WHOLE_SIZE);

    // Source (0.5, 0.25, 1, 0.5) over destination 0.25 everywhere.
    struct Case {
        const char* name;
        bool alpha, additive;
        float first[4];
    };
    const Case cases[] = {
        {"no blending", false, false, {0.5f, 0.25f, 1.0f, 0.5f}},
        {"alpha", true, false, {0.375f, 0.25f, 0.625f, 0.625f}},
        {"additive", false, true, {0.75f, 0.5f, 1.0f, 0.75f}},
        {"additive wins", true, true, {0.75f, 0.5f, 1.0f, 0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPipelineDesc d = f.desc();
        d.fragment_module = f.frag_three;
        d.color_formats = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
        d.alpha_blend = c.alpha;
        d.additive_blend = c.additive;
        VkPipeline pipeline = create_graphics_pipeline(ctx.device, d);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);

        GpuImage targets[3];
        for (GpuImage& t : targets) {
            t = create_image(ctx, VK_FORMAT_R8G8B8A8_UNORM, {kSize, kSize, 1},
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                             VK_IMAGE_ASPECT_COLOR_BIT);
            ASSERT_NE(t.image, VK_NULL_HANDLE);
        }
        // Three 4×4 RGBA8 images of 64 bytes each, packed back to back: 192 bytes.
        GpuBuffer readback = create_buffer(ctx, 3 * kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                           MemoryKind::HostReadback);
        ASSERT_NE(readback.mapped, nullptr);

        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            VkRenderingAttachmentInfo attachments[3];
            for (int i = 0; i < 3; ++i) {
                // From UNDEFINED because each attachment is cleared on load, so its earlier
                // contents need not survive.
                transition_image(cmd, targets[i].image, VK_IMAGE_LAYOUT_UNDEFINED,
                                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
                attachments[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
                attachments[i].imageView = targets[i].view;
                attachments[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
                attachments[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                attachments[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                attachments[i].clearValue.color = {{0.25f, 0.25f, 0.25f, 0.25f}};
            }
            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, {kSize, kSize}};
            rendering.layerCount = 1;
            rendering.colorAttachmentCount = 3;
            rendering.pColorAttachments = attachments;
            vkCmdBeginRendering(cmd, &rendering);
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            const VkViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
            const VkRect2D scissor{{0, 0}, {kSize, kSize}};
            vkCmdSetViewport(cmd, 0, 1, &viewport);
            vkCmdSetScissor(cmd, 0, 1, &scissor);
            const VkDeviceSize offset = 0;
            vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &offset);
            vkCmdDraw(cmd, 3, 1, 0, 0);
            vkCmdEndRendering(cmd);
            for (int i = 0; i < 3; ++i) {
                transition_image(cmd, targets[i].image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
                VkBufferImageCopy region{};
                region.bufferOffset = VkDeviceSize(i) * kSize * kSize * 4;
                region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                region.imageExtent = {kSize, kSize, 1};
                vkCmdCopyImageToBuffer(cmd, targets[i].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       readback.buffer, 1, &region);
            }
            // Makes the copies' writes visible to host reads before the mapped bytes are read.
            memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
        }));
        // Invalidates the mapped range so stale host caches cannot hide the copied bytes if the
        // readback memory is not coherent.
        allocator_invalidate(ctx.allocator, readback.allocation, 0, VK_WHOLE_SIZE);
        const uint8_t* bytes = static_cast<const uint8_t*>(readback.mapped);
        const float plain[4] = {0.5f, 0.25f, 1.0f, 0.5f};
        for (int a = 0; a < 3; ++a) {
            const float* expected = a == 0 ? c.first : plain;
            // (4·2+1)·4 = 36 bytes: row 2, column 1, away from the edges.
            const uint8_t* pixel = bytes + a * kSize * kSize * 4 + (kSize * 2 + 1) * 4;  // an inner pixel
            for (int ch = 0; ch < 4; ++ch) {
                // Expected bytes are value·255 rounded: 0.375 gives 95.6, so 96; a tolerance of
                // one absorbs UNORM rounding.
                EXPECT_NEAR(pixel[ch], std::lround(expected[ch] * 255.0f), 1) << "attachment " << a << " channel " << ch;
            }
        }
        // Per-case images, readback buffer and pipeline are freed every iteration; the shared
        // vertex buffer is freed after the loop.
        destroy_buffer(ctx, readback);
        for (GpuImage& t : targets) destroy_image(ctx, t);
        vkDestroyPipeline(ctx.device, pipeline, nullptr);
    }
    destroy_buffer(ctx, vertices);
}

}  // namespace
}  // namespace qh::rhi
