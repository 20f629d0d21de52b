/*
 * Tests the program's own Vulkan renderer for Dear ImGui. Headless tests draw frames into an
 * offscreen B8G8R8A8 image, read it back as RGB, and compare pixels with a four-colour texture,
 * the clear colour and the theme's window background. A display test does the same through a real
 * window, swapchain and screen grab. Each test makes its own ImGui context, loads any fonts and
 * theme before renderer.init uploads the atlas, runs NewFrame and Render, and records the draw
 * data inside the dynamic-rendering pass that record_ui_pass opens. Other tests cover refused
 * inits, descriptor pool capacity, callbacks, clipping, draw lists past 16-bit indices, and that
 * no library Vulkan backend is linked.
 */
#include "ui/imgui_renderer.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rhi/barriers.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/swapchain.h"
#include "testing/gpu_test_context.h"
#include "rhi/vk_context.h"
#include "rhi/window.h"
#include "ui/dock_layout.h"
#include "ui/fonts.h"
#include "ui/imgui_platform.h"
#include "ui/theme.h"
#include "ui/translations.h"

// SDL's video start-up opens a D-Bus connection whose buffer libdbus keeps until
// exit: keep LeakSanitizer builds of the window tests from failing on it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

// --- Fixtures shared by the GPU and display tests --------------------------------------

// A 64x64 texture of four flat quadrants; drawn at 1:1 with nearest sampling,
// every screen pixel must carry exactly its quadrant's colour.
constexpr int kTextureSize = 64;
// Three bytes with no padding, which the static_assert checks, so a vector of Rgb can be written
// straight out as PPM pixel data.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
static_assert(sizeof(Rgb) == 3);
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};  // TL, TR, BL, BR

// The index is 2 for the bottom half plus 1 for the right half. For example, x=40 and y=10 give
// 0+1 = 1, green, the top-right quadrant.
Rgb expected_texel(int x, int y) { return kQuadrants[(y >= kTextureSize / 2 ? 2 : 0) + (x >= kTextureSize / 2 ? 1 : 0)]; }

// A sampled GPU image holding the quadrant pattern, plus a nearest, clamp-to-edge sampler. create
// must succeed before its view and sampler go to add_texture; destroy releases both.
struct QuadrantTexture {
    rhi::GpuImage image;
    VkSampler sampler = VK_NULL_HANDLE;

    bool create(const rhi::VkContext& ctx) {
        image = rhi::create_image(ctx, VK_FORMAT_R8G8B8A8_UNORM, {kTextureSize, kTextureSize, 1},
                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
        if (!image.image) return false;
        // Four bytes per texel in RGBA order, with alpha 255 so the texture draws opaque.
        std::vector<uint8_t> pixels(kTextureSize * kTextureSize * 4);
        for (int y = 0; y < kTextureSize; ++y) {
            for (int x = 0; x < kTextureSize; ++x) {
                const Rgb c = expected_texel(x, y);
                uint8_t* p = &pixels[(y * kTextureSize + x) * 4];
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            }
        }
        rhi::GpuBuffer staging = rhi::create_buffer(ctx, pixels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                                    rhi::MemoryKind::HostUpload);
        if (!staging.mapped) return false;
        std::memcpy(staging.mapped, pixels.data(), pixels.size());
        // Flushes the mapped writes so the device sees them even when the memory is not
        // host-coherent.
        rhi::allocator_flush(ctx.allocator, staging.allocation, 0, VK_WHOLE_SIZE);
        // The new image starts UNDEFINED. It must be in TRANSFER_DST for the copy and in
        // SHADER_READ_ONLY afterwards, the layout later passed to add_texture.
        const bool ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
            rhi::transition_image(cmd, image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_ASPECT_COLOR_BIT);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {kTextureSize, kTextureSize, 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            rhi::transition_image(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        });
        rhi::destroy_buffer(ctx, staging);
        VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        // Nearest filtering with the image drawn 1:1 makes each screen pixel an exact texel
        // colour, which quadrant_mismatches relies on.
        info.magFilter = info.minFilter = VK_FILTER_NEAREST;
        info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        // False when the upload or the sampler creation failed.
        return ok && vkCreateSampler(ctx.device, &info, nullptr, &sampler) == VK_SUCCESS;
    }
    void destroy(const rhi::VkContext& ctx) {
        if (sampler) vkDestroySampler(ctx.device, sampler, nullptr);
        sampler = VK_NULL_HANDLE;
        rhi::destroy_image(ctx, image);
    }
};

// One editor frame: a window without decorations at (20, 20) holding the
// texture at 1:1. Returns the image's top-left corner in display coordinates.
ImVec2 draw_image_window(ImTextureID texture) {
    // Calls NewFrame and Render itself, so the caller must not be inside a frame; afterwards
    // ImGui::GetDrawData holds this frame.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f));
    ImGui::Begin("Image", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    // Read before Image, so it is the image's top-left corner rather than the position after it.
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    ImGui::Image(texture, ImVec2(kTextureSize, kTextureSize));
    // The text under the image is what the offscreen test counts as lit pixels.
    ImGui::Text("Quellhaven");
    ImGui::End();
    ImGui::Render();
    return corner;
}

// Clears `target` (in UNDEFINED layout), records the UI into it and leaves it in `final_layout`.
void record_ui_pass(VkCommandBuffer cmd, ImGuiRenderer& renderer, const ImDrawData* draw_data, uint32_t slot,
                    VkImage target, VkImageView view, VkExtent2D extent, VkImageLayout final_layout) {
    // The UNDEFINED source layout discards the old contents, and the CLEAR load op below fills the
    // whole render area.
    rhi::transition_image(cmd, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_ASPECT_COLOR_BIT);
    VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    color.imageView = view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // In an 8-bit UNORM target this stores as 11, 11, 13 (0.043 × 255 ≈ 10.97 and 0.051 × 255 ≈
    // 13.0), the values the tests compare against for the background.
    color.clearValue.color = {{0.043f, 0.043f, 0.051f, 1.0f}};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, extent};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    // The renderer records inside a dynamic-rendering pass that the caller begins and ends around
    // it.
    vkCmdBeginRendering(cmd, &rendering);
    renderer.record(draw_data, cmd, slot);
    vkCmdEndRendering(cmd);
    rhi::transition_image(cmd, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, final_layout, VK_IMAGE_ASPECT_COLOR_BIT);
}

// Renders the draw data into a fresh B8G8R8A8 image and reads it back as RGB rows.
std::vector<Rgb> render_offscreen(const rhi::VkContext& ctx, ImGuiRenderer& renderer, const ImDrawData* draw_data,
                                  uint32_t slot, uint32_t width, uint32_t height) {
    std::vector<Rgb> out;
    // TRANSFER_SRC usage is needed for the copy into the readback buffer.
    rhi::GpuImage target = rhi::create_image(ctx, VK_FORMAT_B8G8R8A8_UNORM, {width, height, 1},
                                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                             VK_IMAGE_ASPECT_COLOR_BIT);
    // Four bytes per pixel; width is widened to VkDeviceSize before multiplying, so the product is
    // not formed in 32 bits.
    rhi::GpuBuffer readback = rhi::create_buffer(ctx, VkDeviceSize(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                 rhi::MemoryKind::HostReadback);
    // The && chain submits nothing when either allocation failed; out then stays empty, which
    // callers detect by its size.
    const bool ok = target.image && readback.mapped && ctx.immediate_submit([&](VkCommandBuffer cmd) {
        record_ui_pass(cmd, renderer, draw_data, slot, target.image, target.view, {width, height},
                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cmd, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    });
    if (ok) {
        // Invalidates before reading, so the host sees the device's writes on non-coherent memory.
        rhi::allocator_invalidate(ctx.allocator, readback.allocation, 0, VK_WHOLE_SIZE);
        const auto* bgra = static_cast<const uint8_t*>(readback.mapped);
        out.resize(size_t(width) * height);
        // Each pixel's bytes are B, G, R, A: byte 2 is red and byte 0 is blue, and alpha is
        // dropped.
        for (size_t i = 0; i < out.size(); ++i) out[i] = {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4 + 0]};
    }
    // Both resources are freed on every path, whether or not the render succeeded.
    rhi::destroy_buffer(ctx, readback);
    rhi::destroy_image(ctx, target);
    return out;
}

// Counts the mismatching pixels of the texture drawn at `corner` of an image
// `width` pixels wide.
int quadrant_mismatches(const std::vector<Rgb>& pixels, int width, int corner_x, int corner_y) {
    // Precondition: the 64×64 region starting at the corner lies inside the row-major pixel array.
    int wrong = 0;
    for (int y = 0; y < kTextureSize; ++y) {
        for (int x = 0; x < kTextureSize; ++x) {
            // Texel row y is image row corner_y + y. For example, a corner at (20, 28) in a
            // 256-wide image puts texel (0,0) at index 28 × 256 + 20 = 7188.
            if (!(pixels[size_t(corner_y + y) * width + corner_x + x] == expected_texel(x, y))) ++wrong;
        }
    }
    return wrong;
}

// A Dear ImGui context for one test, without platform backend.
struct ImGuiContextScope {
    ImGuiContextScope(float width, float height) {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null IniFilename keeps ImGui from reading or writing an ini file, so saved window
        // state cannot carry over between tests.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        // A 60 Hz time step for each frame.
        io.DeltaTime = 1.0f / 60.0f;
    }
    ~ImGuiContextScope() { ImGui::DestroyContext(context); }
    ImGuiContext* context;
};

// --- Headless GPU tests --------------------------------------------------------------------

TEST(GpuImGuiRenderer, OffscreenFrameShowsTheTextureAtItsPlace) {
    QH_REQUIRE_GPU(ctx);
    ImGuiContextScope scope(256, 192);
    ImGuiRenderer renderer;
    ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    ASSERT_TRUE(renderer.init(ctx, desc));
    // After init, the font atlas has a texture id and the atlas's TexID is that same id.
    EXPECT_NE(renderer.font_texture(), nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, renderer.font_texture());
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);

    QuadrantTexture texture;
    ASSERT_TRUE(texture.create(ctx));
    const ImTextureID id = renderer.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    ASSERT_NE(id, nullptr);
    // An auto-sized window takes its size on its second frame.
    draw_image_window(id);
    const ImVec2 corner = draw_image_window(id);
    // The corner must fall on a whole pixel, so the int casts below point at the exact pixel where
    // the texture starts.
    ASSERT_EQ(corner.x, float(int(corner.x)));
    // Both frame slots must give the same picture from the same draw data.
    for (uint32_t slot = 0; slot < 2; ++slot) {
        const std::vector<Rgb> pixels = render_offscreen(ctx, renderer, ImGui::GetDrawData(), slot, 256, 192);
        ASSERT_EQ(pixels.size(), 256u * 192u);
        EXPECT_EQ(quadrant_mismatches(pixels, 256, int(corner.x), int(corner.y)), 0) << "slot " << slot;
        // The text below the image drew something other than the clear colour.
        int lit = 0;
        for (int y = int(corner.y) + kTextureSize; y < int(corner.y) + kTextureSize + 20; ++y) {
            // Counts pixels with red above 128 in an 80×20 area below the image; the clear
            // colour's red is 11, so lit pixels come from the text.
            for (int x = int(corner.x); x < int(corner.x) + 80; ++x) lit += pixels[size_t(y) * 256 + x].r > 128 ? 1 : 0;
        }
        EXPECT_GT(lit, 20) << "slot " << slot;
    }

    // A zero-size display and a slot outside the slots record nothing (and do not crash).
    ImDrawData empty{};
    renderer.record(&empty, VK_NULL_HANDLE, 0);
    renderer.record(ImGui::GetDrawData(), VK_NULL_HANDLE, 7);

    renderer.remove_texture(id);
    renderer.shutdown();
    EXPECT_FALSE(renderer.initialized());
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
    renderer.shutdown();  // twice is harmless
    texture.destroy(ctx);
}

TEST(GpuImGuiRenderer, InitRefusesMissingShadersAndBadDescriptions) {
    QH_REQUIRE_GPU(ctx);
    ImGuiRenderer renderer;
    ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    // No ImGuiContextScope exists yet, so there is no context and init must fail.
    EXPECT_FALSE(renderer.init(ctx, desc)) << "no Dear ImGui context";

    ImGuiContextScope scope(64, 64);
    // An existing but empty folder: the path is valid, but the shader files are not in it.
    const fs::path empty = fs::temp_directory_path() / "qh_imgui_no_shaders";
    fs::create_directories(empty);
    desc.shader_folder = empty;
    EXPECT_FALSE(renderer.init(ctx, desc));
    EXPECT_FALSE(renderer.initialized());
    fs::remove_all(empty);

    // The passing tests leave shader_folder empty, so the next two failures come from frame_slots
    // 0 and from the undefined colour format alone.
    desc.shader_folder.clear();
    desc.frame_slots = 0;
    EXPECT_FALSE(renderer.init(ctx, desc));
    desc.frame_slots = 2;
    desc.color_format = VK_FORMAT_UNDEFINED;
    EXPECT_FALSE(renderer.init(ctx, desc));
}

TEST(GpuImGuiRenderer, FullPoolGivesNullAndRemovedTexturesComeBack) {
    QH_REQUIRE_GPU(ctx);
    ImGuiContextScope scope(64, 64);
    ImGuiRenderer renderer;
    ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    // Eight descriptor sets: the font atlas holds one, which leaves seven for textures.
    desc.descriptor_count = 8;
    ASSERT_TRUE(renderer.init(ctx, desc));
    EXPECT_EQ(renderer.textures_in_use(), 1u);  // the font atlas
    QuadrantTexture texture;
    ASSERT_TRUE(texture.create(ctx));
    std::vector<ImTextureID> ids;
    for (int i = 0; i < 7; ++i) {
        ids.push_back(renderer.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
        ASSERT_NE(ids.back(), nullptr) << i;
    }
    // The eighth add finds the pool full and returns null.
    EXPECT_EQ(renderer.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), nullptr);
    // A null sampler is refused with a null id as well.
    EXPECT_EQ(renderer.add_texture(VK_NULL_HANDLE, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), nullptr);
    renderer.remove_texture(renderer.font_texture());  // refused: the font stays
    EXPECT_EQ(renderer.textures_in_use(), 8u);
    // Freeing one set brings the count back to 7; removing nullptr changes nothing.
    renderer.remove_texture(ids[3]);
    renderer.remove_texture(nullptr);
    EXPECT_EQ(renderer.textures_in_use(), 7u);
    // The set freed above can be handed out again.
    EXPECT_NE(renderer.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), nullptr);

    // New fonts: the atlas is rebuilt and uploaded under the same texture id.
    const ImTextureID font = renderer.font_texture();
    // Adding a font changes the atlas, which then needs rebuild_fonts to upload it again.
    ImGui::GetIO().Fonts->AddFontDefault();
    EXPECT_TRUE(renderer.rebuild_fonts());
    EXPECT_EQ(renderer.font_texture(), font);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, font);
    renderer.shutdown();  // frees the sets still held
    texture.destroy(ctx);
}

// A plain function pointer carries no state, so the call count lives in a global that is reset
// before each use.
int g_user_callbacks = 0;
void count_user_callback(const ImDrawList*, const ImDrawCmd*) { ++g_user_callbacks; }

TEST(GpuImGuiRenderer, LargeListsCallbacksAndClipping) {
    QH_REQUIRE_GPU(ctx);
    ImGuiContextScope scope(128, 96);
    ImGuiRenderer renderer;
    ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    ASSERT_TRUE(renderer.init(ctx, desc));

    ImGui::NewFrame();
    // The foreground draw list is drawn over every window and needs no window of its own.
    ImDrawList* list = ImGui::GetForegroundDrawList();
    // 17000 quads are 68000 vertices: past what 16-bit indices reach, so the
    // list's commands start at vertex offsets. Only the last quad is on screen.
    for (int i = 0; i < 16999; ++i) list->AddRectFilled(ImVec2(-40, -40), ImVec2(-30, -30), IM_COL32(255, 0, 255, 255));
    list->AddRectFilled(ImVec2(100, 10), ImVec2(110, 20), IM_COL32(0, 255, 0, 255));
    // A user callback runs once; after the reset callback drawing goes on.
    g_user_callbacks = 0;
    list->AddCallback(count_user_callback, nullptr);
    // ImDrawCallback_ResetRenderState is a marker value the renderer has to handle itself, not a
    // function to call; the blue quad after it must still be drawn.
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    list->AddRectFilled(ImVec2(100, 40), ImVec2(110, 50), IM_COL32(0, 0, 255, 255));
    // A clip rectangle reaching past the top-left corner is clamped, not refused.
    list->PushClipRect(ImVec2(-50, -50), ImVec2(30, 30));
    list->AddRectFilled(ImVec2(0, 0), ImVec2(60, 60), IM_COL32(255, 255, 0, 255));
    list->PopClipRect();
    ImGui::Render();
    const ImDrawData* draw_data = ImGui::GetDrawData();
    // The 68000 quad vertices alone put the total above 65536.
    ASSERT_GT(draw_data->TotalVtxCount, 65536);

    // Draws in slot 1 to cover the second slot as well.
    const std::vector<Rgb> pixels = render_offscreen(ctx, renderer, draw_data, 1, 128, 96);
    ASSERT_EQ(pixels.size(), 128u * 96u);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 128 + x]; };
    EXPECT_EQ(at(105, 15), (Rgb{0, 255, 0})) << "the quad past vertex 65535";
    EXPECT_EQ(at(105, 45), (Rgb{0, 0, 255})) << "drawn after the reset callback";
    EXPECT_EQ(g_user_callbacks, 1);
    // The yellow rectangle spans 0..60 but is clipped to 0..30: (29,29) is inside the clip, while
    // (30,30) and (50,10) are inside the rectangle but outside the clip.
    EXPECT_EQ(at(0, 0), (Rgb{255, 255, 0}));
    EXPECT_EQ(at(29, 29), (Rgb{255, 255, 0}));
    EXPECT_EQ(at(30, 30), (Rgb{11, 11, 13})) << "outside the clip rectangle: the clear colour";
    EXPECT_EQ(at(50, 10), (Rgb{11, 11, 13}));
    renderer.shutdown();
}

TEST(GpuImGuiRenderer, ThemedJapaneseLabelsAreDrawn) {
    QH_REQUIRE_GPU(ctx);
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")) {
        GTEST_SKIP() << "fonts-noto-cjk is not installed";
    }
    ImGuiContextScope scope(320, 96);
    // Fonts are loaded before init so that the uploaded atlas contains them.
    const UiFonts fonts = load_fonts(15.5f);
    apply_theme(UiStyleOptions{});
    ImGuiRenderer renderer;
    ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    ASSERT_TRUE(renderer.init(ctx, desc));  // uploads the atlas with the merged glyphs

    // Two frames: the auto-sized window takes its size on the second.
    ImVec2 label_min{}, label_max{}, window_max{};
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(8, 8));
        ImGui::Begin("Labels", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        // The language is switched around each label; English is restored before End, so later
        // code sees English again.
        set_language(kLanguageJapanese);
        ImGui::TextUnformatted(tr("menu.file"));
        label_min = ImGui::GetItemRectMin();
        label_max = ImGui::GetItemRectMax();
        set_language(kLanguageGerman);
        ImGui::PushFont(fonts.bold);
        ImGui::TextUnformatted(tr("pref.close"));
        ImGui::PopFont();
        set_language(kLanguageEnglish);
        // The window's bottom-right corner in display coordinates.
        window_max = ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                            ImGui::GetWindowPos().y + ImGui::GetWindowSize().y);
        ImGui::End();
        ImGui::Render();
    }
    const std::vector<Rgb> pixels = render_offscreen(ctx, renderer, ImGui::GetDrawData(), 0, 320, 96);
    ASSERT_EQ(pixels.size(), 320u * 96u);
    // The Japanese label is drawn as glyphs in the theme's text colour, not as
    // the fallback boxes of a font without them: count lit pixels (the thin
    // kana strokes are anti-aliased, so the threshold is low).
    int bright = 0;
    for (int y = int(label_min.y); y < int(label_max.y); ++y) {
        // Counts pixels with red above 90 inside the label's rectangle.
        for (int x = int(label_min.x); x < int(label_max.x); ++x) bright += pixels[size_t(y) * 320 + x].r > 90 ? 1 : 0;
    }
    EXPECT_GT(label_max.x - label_min.x, 40.0f);  // four wide glyphs
    EXPECT_GT(bright, 40);
    // Inside the window, in its right padding beside the first label.
    const Rgb& background = pixels[size_t(label_min.y + 2) * 320 + size_t(window_max.x - 5)];
    EXPECT_EQ(background, (Rgb{20, 20, 24})) << "window background of the theme";

    // Kept for people to look at.
    std::ofstream ppm(fs::temp_directory_path() / "qh_imgui_themed_labels.ppm", std::ios::binary);
    // PPM header: P6, then width, height and a maximum value of 255, followed by raw RGB rows in
    // the Rgb layout.
    ppm << "P6\n320 96\n255\n";
    ppm.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * sizeof(Rgb)));
    renderer.shutdown();
}

TEST(GpuImGuiRenderer, DockedEditorInTheDefaultLayoutIsDrawn) {
    QH_REQUIRE_GPU(ctx);
    constexpr uint32_t kWidth = 1600, kHeight = 960;
    DockLayout dock;  // outlives the context
    ImGuiContextScope scope{float(kWidth), float(kHeight)};
    dock_install(dock);
    load_fonts(15.5f);
    apply_theme(UiStyleOptions{});
    ImGuiRenderer renderer;
    ImGuiRendererDesc desc;
    desc.color_format = VK_FORMAT_B8G8R8A8_UNORM;
    ASSERT_TRUE(renderer.init(ctx, desc));

    const char* titles[] = {"3D Viewport", "Outliner", "Properties", "Node Graph", "Timeline", "Hardware Profiler"};
    // The layout is built in frame 0 and later frames draw into it; the picture read back is the
    // last frame's.
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::NewFrame();
        const ImGuiID space = dock_space_over_viewport();
        if (frame == 0) {
            // Removing and re-adding the node drops any earlier layout before the splits.
            dock_builder_remove_node(space);
            dock_builder_add_node(space);
            ImGuiID left = 0, top_left = 0, bottom_right = 0;
            // The right column takes 28% of the width and the left keeps 72%. Node Graph's node is
            // the bottom 35% of the left column, and Outliner's node is the top 27% of the right
            // column.
            const ImGuiID right = dock_builder_split_node(space, ImGuiDir_Right, 0.28f, nullptr, &left);
            const ImGuiID bottom_left = dock_builder_split_node(left, ImGuiDir_Down, 0.35f, nullptr, &top_left);
            const ImGuiID top_right = dock_builder_split_node(right, ImGuiDir_Up, 0.27f, nullptr, &bottom_right);
            dock_builder_dock_window("3D Viewport", top_left);
            dock_builder_dock_window("Outliner", top_right);
            dock_builder_dock_window("Properties", bottom_right);
            // The three tabs share the bottom-left node.
            for (const char* tab : {"Node Graph", "Timeline", "Hardware Profiler"}) dock_builder_dock_window(tab, bottom_left);
            dock_builder_finish(space);
        }
        if (ImGui::BeginMainMenuBar()) {
            for (const char* menu : {"File", "Edit", "Add", "View"}) {
                if (ImGui::BeginMenu(menu)) ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }
        for (const char* title : titles) {
            // dock_end runs even when dock_begin returns false, as ImGui's Begin and End pairs
            // require.
            if (dock_begin(title)) ImGui::Text("%s contents", title);
            dock_end();
        }
        ImGui::Render();
    }
    const std::vector<Rgb> pixels = render_offscreen(ctx, renderer, ImGui::GetDrawData(), 0, kWidth, kHeight);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    auto at = [&](float x, float y) { return pixels[size_t(y) * kWidth + size_t(x)]; };
    // Each part shows its window's background; the gaps between them are the
    // splitters over the cleared image.
    const float menu = ImGui::GetMainViewport()->WorkPos.y;
    // The work area starts below the main menu bar; work is its height.
    const float work = float(kHeight) - menu;
    const Rgb window_background{20, 20, 24};
    // x=500 lies in the left column (below 1152). 0.4 of the work height falls in its top 65% (3D
    // Viewport), and 0.9 falls in its bottom 35% (Node Graph).
    EXPECT_EQ(at(500, menu + 0.4f * work), window_background) << "3D Viewport";
    EXPECT_EQ(at(500, menu + 0.9f * work), window_background) << "Node Graph";
    // x=1400 lies in the right column: 0.2 falls in its top 27% (Outliner), and 0.7 falls below it
    // (Properties).
    EXPECT_EQ(at(1400, menu + 0.2f * work), window_background) << "Outliner";
    EXPECT_EQ(at(1400, menu + 0.7f * work), window_background) << "Properties";
    // floor(0.72 × 1600) = 1152, the left column's right edge, where the splitter gap shows the
    // clear colour.
    EXPECT_EQ(at(std::floor(0.72f * kWidth), menu + 0.5f * work), (Rgb{11, 11, 13})) << "vertical gap";

    // Kept for people to look at.
    std::ofstream ppm(fs::temp_directory_path() / "qh_dock_default_layout.ppm", std::ios::binary);
    ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * sizeof(Rgb)));
    renderer.shutdown();
}

// --- The program links none of the library's own Vulkan backend ---------------------------

std::string run(const std::string& command) {
    // Returns the command's standard output, or an empty string if popen failed; the exit status
    // is not checked.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

TEST(ImGuiRendererLinking, NoLibraryVulkanBackendSymbols) {
    // command -v prints nothing when nm is not on the PATH.
    if (run("command -v nm").empty()) GTEST_SKIP() << "nm (binutils) is not installed";
    // The /proc/self/exe link gives the path of this test program itself.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const std::string& program : {self, std::string(QH_PROGRAM_PATH)}) {
        ASSERT_TRUE(fs::exists(program)) << program;
        // -C demangles the names so the qh::ui name below can be matched; nm's errors are
        // discarded.
        const std::string symbols = run("nm -C '" + program + "' 2>/dev/null");
        // Non-empty output shows that nm could read the file, so the search below means something.
        ASSERT_FALSE(symbols.empty()) << program;
        EXPECT_EQ(symbols.find("ImGui_ImplVulkan"), std::string::npos) << program;
    }
    // Our own renderer is in this test program; the check above would see a stray backend.
    EXPECT_NE(run("nm -C '" + self + "' 2>/dev/null").find("qh::ui::ImGuiRenderer::record"), std::string::npos);
}

// --- On a real window ---------------------------------------------------------------------

// Counts the validation layer's warnings and errors.
VKAPI_ATTR VkBool32 VKAPI_CALL count_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    // The user pointer is the fixture's messages_ vector, given in SetUp.
    auto* messages = static_cast<std::vector<std::string>*>(user);
    messages->push_back(data && data->pMessage ? data->pMessage : "?");
    // Returning VK_FALSE lets the Vulkan call that raised the message go on.
    return VK_FALSE;
}

class DisplayImGuiRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string error;
        ASSERT_TRUE(window_system_init(&error)) << error;
        WindowDesc window_desc;
        window_desc.width = 320;
        window_desc.height = 240;
        // A fixed 320×240 size, which the DisplaySize check and the swapchain extent depend on.
        window_desc.resizable = false;
        window_ = create_window(window_desc);
        ASSERT_NE(window_, nullptr) << window_error();
        // A known position, so the image's screen coordinates can be worked out for the grab.
        SDL_SetWindowPosition(window_, 64, 48);
        rhi::VkContextDesc ctx_desc;
        ctx_desc.window = window_;
        ctx_desc.enable_validation = true;
        ASSERT_EQ(ctx_.init(ctx_desc), 0);
        // The counting messenger is only created when the extension function is loaded and the
        // context set up its own messenger.
        if (vkCreateDebugUtilsMessengerEXT && ctx_.debug_messenger) {
            VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
            // Only warnings and errors are kept; each one fails the test at its end.
            info.messageSeverity =
                VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
            info.pfnUserCallback = count_message;
            info.pUserData = &messages_;
            ASSERT_EQ(vkCreateDebugUtilsMessengerEXT(ctx_.instance, &info, nullptr, &messenger_), VK_SUCCESS);
        }
        // TearDown shuts down the renderer and platform only when this context exists, that is,
        // when SetUp got this far.
        imgui_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override {
        if (imgui_) {
            renderer_.shutdown();
            platform_shutdown();
            ImGui::DestroyContext(imgui_);
        }
        // The swapchain and messenger are destroyed before ctx_.shutdown, while the device and
        // instance they belong to still exist.
        swapchain_.destroy(ctx_);
        if (messenger_) vkDestroyDebugUtilsMessengerEXT(ctx_.instance, messenger_, nullptr);
        ctx_.shutdown();
        if (window_) destroy_window(window_);
        window_system_quit();
        // volk's entry points followed this test's context; give them back to the
        // shared one, which later tests and its own shutdown call through.
        if (const rhi::VkContext* shared = rhi::testing_support::shared_context_slot()) {
            volkLoadInstance(shared->instance);
            volkLoadDevice(shared->device);
        }
    }

    SDL_Window* window_ = nullptr;
    rhi::VkContext ctx_;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    std::vector<std::string> messages_;
    rhi::Swapchain swapchain_;
    ImGuiContext* imgui_ = nullptr;
    ImGuiRenderer renderer_;
};

// The screen region as RGB rows, grabbed by PIL outside this process; the whole
// screen is also saved as a PNG for people to look at.
std::vector<Rgb> grab_screen(int x, int y, int width, int height, const fs::path& png) {
    // The script saves the whole screen as a PNG, crops the requested region to RGB and prints its
    // bytes as hex.
    const std::string script =
        "import sys\n"
        "from PIL import ImageGrab\n"
        "x, y, w, h = (int(a) for a in sys.argv[1:5])\n"
        "screen = ImageGrab.grab()\n"
        "screen.save(sys.argv[5])\n"
        "region = screen.convert('RGB').crop((x, y, x + w, y + h))\n"
        "sys.stdout.write(region.tobytes().hex())\n";
    const fs::path script_path = fs::temp_directory_path() / "qh_grab_screen.py";
    std::ofstream(script_path) << script;
    // The arguments are x, y, width, height and the PNG path; the paths are single-quoted for the
    // shell.
    const std::string hex = run(std::string(QH_PYTHON) + " '" + script_path.string() + "' " + std::to_string(x) + " " +
                                std::to_string(y) + " " + std::to_string(width) + " " + std::to_string(height) + " '" +
                                png.string() + "'");
    fs::remove(script_path);
    std::vector<Rgb> pixels;
    // Six hex characters per pixel, so a 64×64 grab must be 64 × 64 × 6 = 24576 characters; any
    // other length, such as an error message, gives an empty result.
    if (hex.size() != size_t(width) * height * 6) return pixels;
    // Byte i is hex characters 2i and 2i+1.
    auto byte = [&](size_t i) { return uint8_t(std::stoi(hex.substr(i * 2, 2), nullptr, 16)); };
    for (size_t i = 0; i < size_t(width) * height; ++i) pixels.push_back({byte(i * 3), byte(i * 3 + 1), byte(i * 3 + 2)});
    return pixels;
}

TEST_F(DisplayImGuiRenderer, WindowShowsTheTextureAtOneToOne) {
    // A scale of 1 makes ImGui units equal screen pixels, so the corner maps straight onto the
    // screen grab.
    EXPECT_EQ(window_display_scale(window_), 1.0f);
    int width = 0, height = 0;
    ASSERT_TRUE(window_pixel_size(window_, &width, &height));
    ASSERT_TRUE(swapchain_.create(ctx_, width, height, false));
    ASSERT_TRUE(imgui_version_matches());
    ASSERT_TRUE(platform_init(window_));
    ImGuiRendererDesc desc;
    // The renderer's colour format must match the swapchain's.
    desc.color_format = swapchain_.format;
    ASSERT_TRUE(renderer_.init(ctx_, desc));

    QuadrantTexture texture;
    ASSERT_TRUE(texture.create(ctx_));
    ImTextureID id = renderer_.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    ASSERT_NE(id, nullptr);

    // The acquire signals this fence; it is reset each frame because vkAcquireNextImageKHR needs
    // an unsignalled fence.
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence acquired = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(ctx_.device, &fence_info, nullptr, &acquired), VK_SUCCESS);
    ImVec2 corner{};
    // Present a few frames, alternating the two frame slots; half way the texture
    // is removed and added again.
    for (uint32_t frame = 0; frame < 6; ++frame) {
        // From frame 3 on, frames draw with the id returned by the new add_texture.
        if (frame == 3) {
            renderer_.remove_texture(id);
            id = renderer_.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            ASSERT_NE(id, nullptr);
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) platform_process_event(event);
        // The events drained just before this feed the platform backend before the frame starts,
        // which sets DisplaySize checked below.
        platform_new_frame();
        EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 320.0f);
        EXPECT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, 1.0f);
        corner = draw_image_window(id);
        uint32_t index = 0;
        ASSERT_EQ(vkResetFences(ctx_.device, 1, &acquired), VK_SUCCESS);
        const VkResult acquire =
            vkAcquireNextImageKHR(ctx_.device, swapchain_.swapchain, UINT64_MAX, VK_NULL_HANDLE, acquired, &index);
        ASSERT_TRUE(acquire == VK_SUCCESS || acquire == VK_SUBOPTIMAL_KHR) << acquire;
        // No semaphore is passed to the acquire, so the fence wait is what makes the image ready
        // before recording into it.
        vkWaitForFences(ctx_.device, 1, &acquired, VK_TRUE, UINT64_MAX);
        ASSERT_TRUE(ctx_.immediate_submit([&](VkCommandBuffer cmd) {
            // frame % 2 alternates between slots 0 and 1.
            record_ui_pass(cmd, renderer_, ImGui::GetDrawData(), frame % 2, swapchain_.images[index],
                           swapchain_.views[index], swapchain_.extent, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        }));
        VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        present.swapchainCount = 1;
        present.pSwapchains = &swapchain_.swapchain;
        present.pImageIndices = &index;
        const VkResult presented = vkQueuePresentKHR(ctx_.graphics_queue, &present);
        EXPECT_TRUE(presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) << presented;
    }
    // Waits for all work to finish before the fence is destroyed and the screen is grabbed.
    vkDeviceWaitIdle(ctx_.device);
    vkDestroyFence(ctx_.device, acquired, nullptr);
    // Pumps events and waits 200 ms, giving the window system time to show the last presented
    // frame before the grab.
    SDL_PumpEvents();
    SDL_Delay(200);

    int window_x = 0, window_y = 0;
    SDL_GetWindowPosition(window_, &window_x, &window_y);
    // Window position plus the image's corner gives the image's screen position, because the
    // display scale is 1.
    const int image_x = window_x + int(corner.x), image_y = window_y + int(corner.y);
    const fs::path png = fs::temp_directory_path() / "qh_imgui_renderer_screen.png";
    const std::vector<Rgb> screen = grab_screen(image_x, image_y, kTextureSize, kTextureSize, png);
    ASSERT_EQ(screen.size(), size_t(kTextureSize * kTextureSize)) << "screen grab failed";
    // The grab holds only the texture's region, so it is compared from corner (0,0) with a width
    // of 64.
    EXPECT_EQ(quadrant_mismatches(screen, kTextureSize, 0, 0), 0) << "screen saved to " << png;

    // The same frame drawn offscreen agrees with the screen.
    const std::vector<Rgb> offscreen =
        render_offscreen(ctx_, renderer_, ImGui::GetDrawData(), 0, swapchain_.extent.width, swapchain_.extent.height);
    ASSERT_FALSE(offscreen.empty());
    EXPECT_EQ(quadrant_mismatches(offscreen, int(swapchain_.extent.width), int(corner.x), int(corner.y)), 0);

    // A full pool gives a null id.
    int added = 0;
    while (renderer_.add_texture(texture.sampler, texture.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)) ++added;
    EXPECT_EQ(added, 64 - 2);  // the font atlas and the quadrant texture hold two sets
    EXPECT_EQ(renderer_.textures_in_use(), 64u);
    renderer_.shutdown();
    texture.destroy(ctx_);
    // Every validation message collected during the test, including any raised by shutdown,
    // becomes a failure here.
    for (const std::string& message : messages_) ADD_FAILURE() << "validation: " << message;
}

}  // namespace
}  // namespace qh::ui
