// The viewport's targets and its two pipelines on a shell started as the
// automated modes start it (software driver, validation layer, hidden window).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <glm/gtc/packing.hpp>

#include "app/app_shell.h"
#include "app/overlay_vertex.h"
#include "app/tests/shell_test_support.h"
#include "io/image/png_writer.h"
#include "rhi/barriers.h"

namespace qh::ui {
namespace {

using testing_support::have_display;
using testing_support::StartedShell;

// ---- Watching image creation ----------------------------------------------------------

struct CreatedImage {
    VkFormat format;
    VkImageUsageFlags usage;
    VkExtent3D extent;
    uint32_t mip_levels;
    uint32_t array_layers;
    VkImageTiling tiling;
};

std::vector<CreatedImage>& created_images() {
    static std::vector<CreatedImage> images;
    return images;
}

PFN_vkCreateImage& real_create_image() {
    static PFN_vkCreateImage real = nullptr;
    return real;
}

VKAPI_ATTR VkResult VKAPI_CALL watching_create_image(VkDevice device, const VkImageCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator, VkImage* image) {
    created_images().push_back({info->format, info->usage, info->extent, info->mipLevels, info->arrayLayers,
                                info->tiling});
    return real_create_image()(device, info, allocator, image);
}

// Swaps volk's entry point for the life of the object.
class WatchImageCreation {
public:
    WatchImageCreation() {
        created_images().clear();
        real_create_image() = vkCreateImage;
        vkCreateImage = watching_create_image;
    }
    ~WatchImageCreation() { vkCreateImage = real_create_image(); }
};

uint64_t bytes_held(const rhi::VkContext& vk) {
    uint64_t sum = 0;
    for (const auto& heap : vk.allocator->heap_bytes) sum += heap.load();
    return sum;
}

// ---- Targets ---------------------------------------------------------------------------

struct TargetExpectation {
    const char* name;
    rhi::GpuImage AppShell::*member;
    VkFormat format;
    VkImageUsageFlags usage;
    VkImageLayout layout;
};

const TargetExpectation kTargets[] = {
    {"hdr", &AppShell::viewport_hdr, VK_FORMAT_R16G16B16A16_SFLOAT,
     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
     VK_IMAGE_LAYOUT_GENERAL},
    {"depth", &AppShell::viewport_depth, VK_FORMAT_D32_SFLOAT,
     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
     VK_IMAGE_LAYOUT_UNDEFINED},
    {"aov", &AppShell::viewport_aov, VK_FORMAT_R16G16B16A16_SFLOAT,
     VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
    {"ldr", &AppShell::viewport_ldr, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
};

TEST(DisplayViewportTargets, EverySizeGetsFourTargetsAndResizesReleaseTheOldOnes) {
    QH_REQUIRE_DISPLAY();
    // What the frames and targets do is checked, not the solvers: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    const uint32_t textures = shell.imgui_renderer.textures_in_use();

    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{64, 64}, Size{1280, 720}, Size{4096, 4096}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        {
            WatchImageCreation watch;
            ASSERT_TRUE(shell.create_viewport_targets(size.width, size.height));
        }
        EXPECT_EQ(shell.viewport_width, size.width);
        EXPECT_EQ(shell.viewport_height, size.height);
        EXPECT_NE(shell.viewport_texture, nullptr);
        EXPECT_EQ(shell.imgui_renderer.textures_in_use(), textures);
        for (const TargetExpectation& target : kTargets) {
            SCOPED_TRACE(target.name);
            const rhi::GpuImage& image = shell.*target.member;
            ASSERT_TRUE(image.image && image.view);
            EXPECT_EQ(image.format, target.format);
            EXPECT_EQ(image.width, size.width);
            EXPECT_EQ(image.height, size.height);
            EXPECT_EQ(image.layout, target.layout);
            // The creation info the driver saw (the renderers' own targets are
            // created in the same call, so look for ours by format and usage).
            bool seen = false;
            for (const CreatedImage& created : created_images()) {
                if (created.format == target.format && created.usage == target.usage &&
                    created.extent.width == size.width && created.extent.height == size.height &&
                    created.extent.depth == 1 && created.mip_levels == 1 && created.array_layers == 1 &&
                    created.tiling == VK_IMAGE_TILING_OPTIMAL) {
                    seen = true;
                }
            }
            EXPECT_TRUE(seen) << "no image created with the target's format, usage and size";
        }
    }

    // The same size again still rebuilds: new images.
    const VkImage old_hdr = shell.viewport_hdr.image;
    ASSERT_TRUE(shell.create_viewport_targets(4096, 4096));
    EXPECT_NE(shell.viewport_hdr.image, VK_NULL_HANDLE);
    (void)old_hdr;  // the driver may hand the same handle back; the leak check below is what counts

    // A zero side is refused and leaves the targets as they were.
    EXPECT_FALSE(shell.create_viewport_targets(0, 720));
    EXPECT_FALSE(shell.create_viewport_targets(1280, 0));
    EXPECT_EQ(shell.viewport_width, 4096u);

    // Twenty resizes hold no more memory and textures than one.
    ASSERT_TRUE(shell.create_viewport_targets(320, 200));
    const uint64_t held = bytes_held(shell.vk);
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(shell.create_viewport_targets(320 + 16 * i, 200 + 8 * (i % 3)));
    }
    ASSERT_TRUE(shell.create_viewport_targets(320, 200));
    EXPECT_EQ(bytes_held(shell.vk), held);
    EXPECT_EQ(shell.imgui_renderer.textures_in_use(), textures);

    // Destroying twice only resets the sizes the second time.
    shell.destroy_viewport_targets();
    EXPECT_EQ(shell.viewport_width, 0u);
    EXPECT_EQ(shell.viewport_texture, nullptr);
    EXPECT_EQ(shell.imgui_renderer.textures_in_use(), textures - 1);
    shell.destroy_viewport_targets();
    EXPECT_EQ(shell.viewport_width, 0u);
    EXPECT_EQ(shell.viewport_hdr.image, VK_NULL_HANDLE);
}

// ---- Recording ------------------------------------------------------------------------

// The lines of the domain box, corner to corner, and the three axes from the origin.
uint32_t write_overlay(const FrameResources& frame, const rhi::VkContext& vk) {
    auto* vertices = static_cast<OverlayVertex*>(frame.overlay_vertices.mapped);
    uint32_t n = 0;
    auto line = [&](glm::vec3 a, glm::vec3 b, glm::vec4 color) {
        vertices[n++] = {a, color};
        vertices[n++] = {b, color};
    };
    line({0, 0, 0}, {2, 0, 0}, {0.9f, 0.2f, 0.2f, 1.0f});
    line({0, 0, 0}, {0, 2, 0}, {0.2f, 0.9f, 0.2f, 1.0f});
    line({0, 0, 0}, {0, 0, 2}, {0.2f, 0.4f, 1.0f, 1.0f});
    const glm::vec3 lo(-2, -2, 0), hi(2, 2, 4);
    const glm::vec4 box(1.0f, 0.6f, 0.1f, 0.8f);
    for (int axis = 0; axis < 3; ++axis) {
        for (int corner = 0; corner < 4; ++corner) {
            glm::vec3 a = lo, b = lo;
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            a[u] = b[u] = (corner & 1) ? hi[u] : lo[u];
            a[v] = b[v] = (corner & 2) ? hi[v] : lo[v];
            b[axis] = hi[axis];
            line(a, b, box);
        }
    }
    rhi::allocator_flush(vk.allocator, frame.overlay_vertices.allocation, 0, VK_WHOLE_SIZE);
    return n;
}

// The display image as RGBA8 rows, read back through a host buffer.
std::vector<uint8_t> read_display(AppShell& shell) {
    const uint32_t w = shell.viewport_width, h = shell.viewport_height;
    rhi::GpuBuffer buffer = rhi::create_buffer(shell.vk, uint64_t(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                               rhi::MemoryKind::HostReadback);
    std::vector<uint8_t> pixels;
    if (!buffer.buffer) return pixels;
    const bool copied = shell.vk.immediate_submit([&](VkCommandBuffer cmd) {
        rhi::transition_image(cmd, shell.viewport_ldr.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        vkCmdCopyImageToBuffer(cmd, shell.viewport_ldr.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1,
                               &region);
        rhi::transition_image(cmd, shell.viewport_ldr.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    });
    if (copied) {
        rhi::allocator_invalidate(shell.vk.allocator, buffer.allocation, 0, VK_WHOLE_SIZE);
        const auto* bytes = static_cast<const uint8_t*>(buffer.mapped);
        pixels.assign(bytes, bytes + size_t(w) * h * 4);
    }
    rhi::destroy_buffer(shell.vk, buffer);
    return pixels;
}

// The depth target as floats, row by row, read back the same way; it is left in the
// attachment layout a recorded frame leaves it in.
std::vector<float> read_depth(AppShell& shell) {
    const uint32_t w = shell.viewport_width, h = shell.viewport_height;
    rhi::GpuBuffer buffer = rhi::create_buffer(shell.vk, uint64_t(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                               rhi::MemoryKind::HostReadback);
    std::vector<float> depths;
    if (!buffer.buffer) return depths;
    const bool copied = shell.vk.immediate_submit([&](VkCommandBuffer cmd) {
        rhi::transition_image(cmd, shell.viewport_depth.image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        vkCmdCopyImageToBuffer(cmd, shell.viewport_depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer,
                               1, &region);
        rhi::transition_image(cmd, shell.viewport_depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    });
    if (copied) {
        rhi::allocator_invalidate(shell.vk.allocator, buffer.allocation, 0, VK_WHOLE_SIZE);
        const auto* floats = static_cast<const float*>(buffer.mapped);
        depths.assign(floats, floats + size_t(w) * h);
    }
    rhi::destroy_buffer(shell.vk, buffer);
    return depths;
}

// One frame as the tick records it, cut down to the shell's own passes: clear,
// floor grid, overlay lines, colour pass into the display image. With `ink`, the
// stylized outline runs after the grid over an AOV target that no surface wrote
// (as the liquid renderer leaves it when there is no liquid).
bool record_and_submit_frame(AppShell& shell, uint32_t slot, uint32_t overlay_vertices,
                             const render::StylizedParams* ink = nullptr) {
    FrameResources& frame = shell.frames[slot];
    vkWaitForFences(shell.vk.device, 1, &frame.in_flight, VK_TRUE, UINT64_MAX);
    vkResetFences(shell.vk.device, 1, &frame.in_flight);
    vkResetCommandBuffer(frame.cmd, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(frame.cmd, &begin);
    shell.profiler.reset(frame.cmd, slot);
    shell.write_composite_uniform(slot);

    rhi::transition_image(frame.cmd, shell.viewport_hdr.image, shell.viewport_hdr.layout,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(frame.cmd, shell.viewport_depth.image, shell.viewport_depth.layout,
                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    color.imageView = shell.viewport_hdr.view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    color.clearValue.color = {{shell.backdrop_color.r, shell.backdrop_color.g, shell.backdrop_color.b, 1.0f}};
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = shell.viewport_depth.view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth.clearValue.depthStencil = {0.0f, 0};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {shell.viewport_width, shell.viewport_height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    rendering.pDepthAttachment = &depth;
    vkCmdBeginRendering(frame.cmd, &rendering);
    const float aspect = float(shell.viewport_width) / float(shell.viewport_height);
    const glm::mat4 view_proj = shell.camera.view_projection(aspect);
    shell.record_viewport_grid(frame.cmd, slot, view_proj, shell.camera.eye_position());
    shell.record_overlay_lines(frame.cmd, slot, overlay_vertices, view_proj);
    vkCmdEndRendering(frame.cmd);
    shell.viewport_depth.layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    if (ink) {
        const VkImage aov = shell.viewport_aov.image;
        rhi::transition_image(frame.cmd, aov, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_ASPECT_COLOR_BIT);
        const VkClearColorValue nothing{{0.0f, 0.0f, 0.0f, 0.0f}};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(frame.cmd, aov, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &nothing, 1, &range);
        rhi::transition_image(frame.cmd, aov, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        shell.stylized_pass.record(frame.cmd, shell.viewport_hdr, shell.viewport_depth, shell.viewport_aov, *ink,
                                   &shell.profiler, slot);
    }

    // The colour pass takes the HDR target from the attachment layout and leaves
    // it in GENERAL.
    shell.color_pass.record(frame.cmd, shell.viewport_hdr, shell.viewport_ldr, shell.color, &shell.profiler, slot);
    shell.viewport_hdr.layout = VK_IMAGE_LAYOUT_GENERAL;
    vkEndCommandBuffer(frame.cmd);

    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.cmd;
    if (vkQueueSubmit(shell.vk.graphics_queue, 1, &submit, frame.in_flight) != VK_SUCCESS) return false;
    return vkWaitForFences(shell.vk.device, 1, &frame.in_flight, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
}

TEST(DisplayViewportPipelines, GridAndOverlayLinesRecordIntoAFrame) {
    QH_REQUIRE_DISPLAY();
    // What the frames and targets do is checked, not the solvers: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    ASSERT_TRUE(shell.create_viewport_targets(480, 270));

    // Both frame slots, the second with the environment behind the floor.
    const uint32_t lines = write_overlay(shell.frames[0], shell.vk);
    ASSERT_TRUE(record_and_submit_frame(shell, 0, lines));
    const std::vector<uint8_t> plain = read_display(shell);
    write_overlay(shell.frames[1], shell.vk);
    shell.show_skybox = true;
    ASSERT_TRUE(record_and_submit_frame(shell, 1, lines));
    const std::vector<uint8_t> sky = read_display(shell);
    ASSERT_EQ(plain.size(), size_t(480) * 270 * 4);
    ASSERT_EQ(sky.size(), plain.size());

    // For people to look at.
    const std::filesystem::path folder = std::filesystem::path(QH_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(folder);
    io::write_png_rgba8(folder / "viewport_grid_plain.png", 480, 270, plain.data());
    io::write_png_rgba8(folder / "viewport_grid_sky.png", 480, 270, sky.data());

    // The floor's lines and the overlay change pixels away from the backdrop; the
    // top corner (sky, no floor) keeps the backdrop without the skybox.
    auto pixel = [&](const std::vector<uint8_t>& image, uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * 480 + x) * 4;
        return glm::ivec3(image[i], image[i + 1], image[i + 2]);
    };
    const glm::ivec3 corner = pixel(plain, 2, 2);
    size_t differing = 0;
    for (uint32_t y = 0; y < 270; ++y) {
        for (uint32_t x = 0; x < 480; ++x) {
            if (pixel(plain, x, y) != corner) ++differing;
        }
    }
    EXPECT_GT(differing, size_t(480 * 270 / 50)) << "grid and lines drew almost nothing";
    EXPECT_LT(differing, size_t(480 * 270 * 3 / 4)) << "the floor covered the backdrop";
}

// The ink outline belongs to the surfaces the liquid and ocean passes draw: over the
// floor grid alone, at any width, the stylized pass leaves every pixel as it was.
TEST(DisplayViewportPipelines, StylizedOutlineLeavesTheFloorGridAlone) {
    QH_REQUIRE_DISPLAY();
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    ASSERT_TRUE(shell.create_viewport_targets(320, 180));
    // Low over the floor, so that the lines crowd together towards the horizon.
    shell.camera.pitch = 12.0f;

    ASSERT_TRUE(record_and_submit_frame(shell, 0, 0));
    const std::vector<uint8_t> plain = read_display(shell);
    ASSERT_EQ(plain.size(), size_t(320) * 180 * 4);
    size_t grid_pixels = 0;
    for (size_t i = 0; i < plain.size(); i += 4) {
        if (std::memcmp(&plain[i], &plain[0], 3) != 0) ++grid_pixels;
    }
    ASSERT_GT(grid_pixels, plain.size() / 4 / 20) << "the grid drew almost nothing";

    for (const float width : {1.5f, 8.0f}) {
        render::StylizedParams ink;
        ink.outline_px = width;
        ink.near_plane = shell.camera.near;
        ASSERT_TRUE(record_and_submit_frame(shell, 1, 0, &ink));
        const std::vector<uint8_t> inked = read_display(shell);
        ASSERT_EQ(inked.size(), plain.size());
        size_t changed = 0;
        for (size_t i = 0; i < plain.size(); i += 4) {
            if (std::memcmp(&plain[i], &inked[i], 3) != 0) ++changed;
        }
        EXPECT_EQ(changed, 0u) << "of " << grid_pixels << " grid pixels, outline " << width << " px";
    }
}

// The floor hides what lies below it where it is clearly drawn; far out, where it
// has faded to a trace of itself and its lines have merged into a solid plane, it
// still shows but hides nothing (a sea's troughs dipping to it there would show the
// faded floor, nearly the backdrop, as holes in the sea).
TEST(DisplayViewportPipelines, FarFadedFloorShowsButHidesNothing) {
    QH_REQUIRE_DISPLAY();
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    constexpr uint32_t kWidth = 320, kHeight = 180;
    ASSERT_TRUE(shell.create_viewport_targets(kWidth, kHeight));
    shell.camera.pitch = 4.0f;  // the horizon inside the picture, the floor out to its extent below it

    ASSERT_TRUE(record_and_submit_frame(shell, 0, 0));
    const std::vector<uint8_t> colors = read_display(shell);
    const std::vector<float> depths = read_depth(shell);
    ASSERT_EQ(colors.size(), size_t(kWidth) * kHeight * 4);
    ASSERT_EQ(depths.size(), size_t(kWidth) * kHeight);

    // The floor's distance from the eye at each pixel, from the pixel's view ray.
    const glm::mat4 inverse = glm::inverse(shell.camera.view_projection(float(kWidth) / float(kHeight)));
    const glm::vec3 eye = shell.camera.eye_position();
    const auto floor_distance = [&](uint32_t x, uint32_t y) {
        const glm::vec2 ndc((x + 0.5f) / kWidth * 2.0f - 1.0f, (y + 0.5f) / kHeight * 2.0f - 1.0f);
        const glm::vec4 far = inverse * glm::vec4(ndc, 0.5f, 1.0f);
        const glm::vec3 direction = glm::vec3(far) / far.w - eye;
        return direction.z < 0.0f ? glm::length(direction * (-eye.z / direction.z)) : -1.0f;
    };
    int near_floor = 0, near_hiding = 0, far_floor = 0, far_hiding = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(y) * kWidth + x;
            if (std::memcmp(&colors[i * 4], &colors[0], 3) == 0) continue;  // the backdrop: nothing drawn
            const float distance = floor_distance(x, y);
            if (distance > 0.0f && distance < 0.4f * kGridExtent) {
                ++near_floor;
                near_hiding += depths[i] > 0.0f;
            } else if (distance > 0.6f * kGridExtent) {
                ++far_floor;
                far_hiding += depths[i] > 0.0f;
            }
        }
    }
    std::printf("near floor: %d pixels, %d hiding; far floor: %d pixels, %d hiding\n", near_floor, near_hiding,
                far_floor, far_hiding);
    ASSERT_GT(near_floor, 100);
    ASSERT_GT(far_floor, 100);
    EXPECT_EQ(near_hiding, near_floor);
    EXPECT_EQ(far_hiding, 0);
}

}  // namespace
}  // namespace qh::ui
