// The "3D Viewport" panel drawn headless: picking the default scene's objects with
// clicks, the gizmo's drag and its claim on the mouse, the target size through
// resizes, camera input, and the panel's pure rules (toolbar group, HUD text).

#include "editor/viewport_panel.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <cmath>

#include "scene/view_rays.h"
#include "editor/tests/editor_headless.h"
#include "ui/key_codes.h"
#include "ui/transform_gizmo.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;

// The viewport image's rectangle after a frame: it fills the window's content
// region below the toolbar (the last line the window laid out).
struct ImageRect {
    glm::vec2 min{0.0f};
    glm::vec2 size{0.0f};
};

ImageRect viewport_image() {
    const ImGuiWindow* window = ImGui::FindWindowByName("3D Viewport");
    if (window == nullptr) return {};
    const ImVec2 max = window->ContentRegionRect.Max;
    const glm::vec2 min(window->ContentRegionRect.Min.x, window->DC.CursorPosPrevLine.y);
    return {min, glm::vec2(max.x, max.y) - min};
}

glm::mat4 view_projection(const AppShell& shell, const ImageRect& image) {
    return shell.camera.view_projection(image.size.x / std::max(1.0f, image.size.y));
}

glm::vec2 screen_of(const AppShell& shell, const ImageRect& image, const glm::vec3& point) {
    glm::vec2 screen(-1.0f);
    EXPECT_TRUE(project_to_screen(point, view_projection(shell, image), image.min, image.size, screen));
    return screen;
}

class ViewportPanel : public testing::Test {
protected:
    ViewportPanel() {
        editor.frames(3);
        image = viewport_image();
    }
    AppShell& shell() { return editor.shell; }
    void click_at_world(const glm::vec3& point) {
        const glm::vec2 p = screen_of(shell(), image, point);
        editor.click(p.x, p.y);
    }

    EditorHeadless editor;
    ImageRect image;
};

TEST_F(ViewportPanel, TheImageFillsThePanelBelowTheToolbar) {
    ASSERT_GT(image.size.x, 400.0f);
    ASSERT_GT(image.size.y, 300.0f);
    EXPECT_NEAR(float(shell().viewport_request_width), image.size.x, 0.5f);
    EXPECT_NEAR(float(shell().viewport_request_height), image.size.y, 0.5f);
}

TEST_F(ViewportPanel, ClickingAnObjectSelectsIt) {
    shell().gizmo.mode = kGizmoSelect;  // handles of the selected object would take clicks on their own
    shell().scene.objects[2].graph_node_id = 77;
    ASSERT_EQ(shell().scene.selected, 0);
    click_at_world(shell().scene.objects[1].location);
    EXPECT_EQ(shell().scene.selected, 1) << "the emitter, inside the domain's box";
    EXPECT_EQ(shell().selected_sim_node, -1) << "an object without a graph node leaves the node selection";
    click_at_world(shell().scene.objects[2].location);
    EXPECT_EQ(shell().scene.selected, 2);
    EXPECT_EQ(shell().selected_sim_node, 77);
    // The domain's centre lies inside the sphere collider as the camera sees it; an
    // empty corner of its box picks it.
    click_at_world(glm::vec3(-1.5f, 1.5f, 3.5f));
    EXPECT_EQ(shell().scene.selected, 0);
}

TEST_F(ViewportPanel, ClickingEmptySpaceKeepsTheSelection) {
    shell().scene.selected = 2;
    editor.click(image.min.x + 8.0f, image.min.y + image.size.y - 8.0f);
    EXPECT_EQ(shell().scene.selected, 2);
    shell().gizmo.mode = kGizmoSelect;
    editor.click(image.min.x + 8.0f, image.min.y + image.size.y - 8.0f);
    EXPECT_EQ(shell().scene.selected, 2);
}

TEST_F(ViewportPanel, AClickOnTheGizmoNeverChangesTheSelection) {
    // The domain's centre dot sits over the sphere collider: without the gizmo the
    // click picks the collider, with it the click grabs the handle.
    const glm::vec3 domain_centre = shell().scene.objects[0].location;
    shell().scene.selected = 0;
    shell().gizmo.mode = kGizmoMove;
    click_at_world(domain_centre);
    EXPECT_EQ(shell().scene.selected, 0);
    EXPECT_EQ(shell().scene.objects[0].location, domain_centre) << "a click without motion moves nothing";
    shell().gizmo.mode = kGizmoSelect;
    click_at_world(domain_centre);
    EXPECT_EQ(shell().scene.selected, 2);
}

TEST_F(ViewportPanel, DraggingTheXHandleMovesAlongXOnly) {
    shell().scene.selected = 1;
    shell().gizmo.mode = kGizmoMove;
    editor.frame();
    const SceneObject before = shell().scene.objects[1];
    const glm::mat4 vp = view_projection(shell(), image);
    const GizmoHandles handles = project_gizmo_handles(before.location, vp, shell().camera, image.min, image.size);
    const glm::vec2 axis = handles.tips[0] - handles.centre;
    // Dear ImGui floors the mouse position: both ends are whole pixels.
    const glm::vec2 press = glm::floor(handles.centre + 0.7f * axis);
    const glm::vec2 release = glm::floor(press + 100.0f * glm::normalize(axis) + 0.5f);
    ASSERT_EQ(gizmo_hovered_handle(handles, press), 0);
    editor.drag(ImVec2(press.x, press.y), ImVec2(release.x, release.y));
    const float along = glm::dot(glm::normalize(axis), release - press);
    ASSERT_NEAR(along, 100.0f, 1.0f);
    const SceneObject& after = shell().scene.objects[1];
    EXPECT_NEAR(after.location.x - before.location.x, along * handles.length / glm::length(axis), 1e-4f);
    EXPECT_EQ(after.location.y, before.location.y);
    EXPECT_EQ(after.location.z, before.location.z);
    EXPECT_EQ(shell().scene.selected, 1);
    EXPECT_FALSE(shell().gizmo.dragging) << "the release ends the drag";
}

TEST_F(ViewportPanel, TargetSizeFollowsThePanelWithinItsClamps) {
    struct Case {
        const char* name;
        ImVec2 display;
        float framebuffer_scale;
        float res_scale;
    };
    const Case cases[] = {
        {"smaller window", {1000.0f, 700.0f}, 1.0f, 1.0f},
        {"high-density display", {1600.0f, 960.0f}, 2.0f, 1.0f},
        {"resolution scale", {1600.0f, 960.0f}, 1.0f, 0.5f},
        {"resolution scale above its range", {1600.0f, 960.0f}, 1.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::GetIO().DisplaySize = c.display;
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.framebuffer_scale, c.framebuffer_scale);
        shell().settings.viewport_res_scale = c.res_scale;
        shell().viewport_request_time = -1.0;
        editor.frames(2);
        const ImageRect now = viewport_image();
        const float f = std::clamp(c.res_scale, 0.5f, 1.25f) * c.framebuffer_scale;
        EXPECT_EQ(shell().viewport_request_width, uint32_t(std::round(now.size.x * f)));
        EXPECT_EQ(shell().viewport_request_height, uint32_t(std::round(now.size.y * f)));
        EXPECT_GE(shell().viewport_request_time, 0.0) << "a change is stamped";
        shell().viewport_request_time = -1.0;
        editor.frame();
        EXPECT_EQ(shell().viewport_request_time, -1.0) << "an unchanged size is not stamped again";
    }

    // The clamps: a tiny window still asks for 64 pixels, a huge density at most 4096.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    shell().settings.viewport_res_scale = 1.0f;
    ImGui::GetIO().DisplaySize = ImVec2(260.0f, 150.0f);
    editor.frames(2);
    ASSERT_LT(viewport_image().size.y, 64.0f) << "the toolbar leaves the image only a sliver";
    EXPECT_EQ(shell().viewport_request_height, 64u);
    ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 960.0f);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(10.0f, 10.0f);
    editor.frames(2);
    EXPECT_EQ(shell().viewport_request_width, 4096u);
    EXPECT_EQ(shell().viewport_request_height, 4096u);
}

TEST_F(ViewportPanel, MiddleDragOrbitsPansOrZoomsByModifier) {
    struct Case {
        const char* name;
        int modifier;  // a key held during the drag, or kKeyNone
        bool invert_y;
        float yaw, pitch, distance;
        bool target_moves;
    };
    const OrbitCamera start;
    const Case cases[] = {
        {"orbit", kKeyNone, false, start.yaw - 40.0f * 0.35f, start.pitch + 20.0f * 0.35f, start.distance, false},
        {"orbit, inverted y", kKeyNone, true, start.yaw - 40.0f * 0.35f, start.pitch - 20.0f * 0.35f, start.distance,
         false},
        {"Shift pans", kKeyLeftShift, false, start.yaw, start.pitch, start.distance, true},
        {"Ctrl zooms", kKeyLeftCtrl, false, start.yaw, start.pitch, start.distance / 0.88f, false},
    };
    const glm::vec2 from = image.min + 0.8f * image.size;  // clear of the objects and the HUD
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell().camera = start;
        shell().settings.invert_orbit_y = c.invert_y;
        auto& ui = editor.ui();
        if (c.modifier != kKeyNone) ui.key(c.modifier, true);
        ui.mouse_move(from.x, from.y);
        editor.frame();
        ui.mouse_button(2, true);
        editor.frame();
        ui.mouse_move(from.x + 40.0f, from.y + 20.0f);
        editor.frame();
        ui.mouse_button(2, false);
        editor.frame();
        if (c.modifier != kKeyNone) ui.key(c.modifier, false);
        editor.frame();
        EXPECT_NEAR(shell().camera.yaw, c.yaw, 1e-4f);
        EXPECT_NEAR(shell().camera.pitch, c.pitch, 1e-4f);
        EXPECT_NEAR(shell().camera.distance, c.distance, 1e-3f);
        EXPECT_EQ(shell().camera.target != start.target, c.target_moves);
    }
}

TEST_F(ViewportPanel, WheelAndPinchZoomAndAModalTransformBlocksPickingAndCamera) {
    const glm::vec2 centre = image.min + 0.5f * image.size;
    editor.ui().mouse_move(centre.x, centre.y);
    editor.ui().mouse_wheel(1.0f);
    editor.frame();
    EXPECT_NEAR(shell().camera.distance, OrbitCamera{}.distance * 0.88f, 1e-4f);
    // A pinch that doubles the scale this frame: log2(2) x 6 steps.
    shell().pinch_zoom = 2.0f;
    editor.frame();
    shell().pinch_zoom = 1.0f;
    EXPECT_NEAR(shell().camera.distance, OrbitCamera{}.distance * std::pow(0.88f, 7.0f), 1e-4f);

    shell().gizmo.mode = kGizmoSelect;
    shell().modal_tool.begin(ModalTransformTool::Grab, shell().scene.objects[0]);
    const float distance = shell().camera.distance;
    editor.ui().mouse_wheel(1.0f);
    editor.frame();
    EXPECT_EQ(shell().camera.distance, distance);
    // The click confirms the transform (the shortcuts act first) and picks nothing,
    // though the emitter lies under it.
    click_at_world(shell().scene.objects[1].location);
    EXPECT_EQ(shell().modal_tool.mode, ModalTransformTool::Idle);
    EXPECT_EQ(shell().scene.selected, 0);
    // The next click picks again.
    click_at_world(shell().scene.objects[1].location);
    EXPECT_EQ(shell().scene.selected, 1);
}

TEST_F(ViewportPanel, AClickConfirmingAGrabNeverGrabsTheGizmo) {
    // Grab the emitter with its gizmo centre under the mouse: the confirming click
    // must not start a gizmo drag that a following motion would act on.
    shell().scene.selected = 1;
    shell().gizmo.mode = kGizmoMove;
    editor.frame();
    const glm::vec2 centre = screen_of(shell(), image, shell().scene.objects[1].location);
    editor.ui().mouse_move(centre.x, centre.y);
    editor.frame();
    shell().modal_tool.begin(ModalTransformTool::Grab, shell().scene.objects[1]);
    editor.frame();
    editor.ui().mouse_button(0, true);
    editor.frame();
    EXPECT_EQ(shell().modal_tool.mode, ModalTransformTool::Idle);
    EXPECT_FALSE(shell().gizmo.dragging);
    editor.ui().mouse_button(0, false);
    editor.frame();
}

// The centre of the toolbar button `index` (0 "Add" .. 7 "Scale") on the panel's
// first row, from the labels as they stand and Dear ImGui's button sizing.
glm::vec2 toolbar_button_centre(const AppShell& shell, int index) {
    const ImGuiWindow* window = ImGui::FindWindowByName("3D Viewport");
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* labels[] = {"Add",
                            shell.camera.orthographic ? "Ortho" : "Persp",
                            shell.scene.playing ? "Pause" : "Play",
                            "Reset",
                            "Sel",
                            "Move",
                            "Rot",
                            "Scale"};
    float x = window->ContentRegionRect.Min.x;
    for (int i = 0; i < index; ++i)
        x += ImGui::CalcTextSize(labels[i]).x + 2.0f * style.FramePadding.x + style.ItemSpacing.x;
    const float width = ImGui::CalcTextSize(labels[index]).x + 2.0f * style.FramePadding.x;
    return {x + 0.5f * width, window->ContentRegionRect.Min.y + 0.5f * ImGui::GetFrameHeight()};
}

TEST_F(ViewportPanel, ToolbarButtonsDoWhatTheirLabelsSay) {
    auto press = [&](int index) {
        const glm::vec2 p = toolbar_button_centre(shell(), index);
        editor.click(p.x, p.y);
    };
    for (int mode = kGizmoSelect; mode <= kGizmoScale; ++mode) {
        press(4 + mode);
        EXPECT_EQ(shell().gizmo.mode, mode);
    }
    const uint8_t ortho = shell().camera.orthographic;
    press(1);
    EXPECT_NE(shell().camera.orthographic, ortho);
    const uint8_t playing = shell().scene.playing;
    press(2);
    EXPECT_NE(shell().scene.playing, playing);
    shell().scene.current_frame = 57;
    shell().reset_requested = false;
    const uint8_t playing_now = shell().scene.playing;
    press(3);
    EXPECT_TRUE(shell().reset_requested);
    EXPECT_EQ(shell().scene.current_frame, shell().scene.start_frame);
    EXPECT_EQ(shell().scene.playing, playing_now) << "Reset leaves playback alone";
    EXPECT_EQ(shell().scene.selected, 0) << "no toolbar click reaches the picking";
}

TEST(ViewportToolbar, ShadingGroupKeepsRightWhenItFits) {
    struct Case {
        float row_start, content_right, last_item_right;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {10.0f, 1000.0f, 400.0f, 1000.0f - 226.0f},  // room: right-aligned
        {10.0f, 1000.0f, 762.0f, std::nullopt},      // 762 + 12 + 226 = 1000 is not beyond it: next line
        {10.0f, 1000.0f, 761.0f, 774.0f},            // just beyond it
        {800.0f, 1000.0f, -100.0f, 800.0f},          // never left of the row start
        {-300.0f, 100.0f, -250.0f, -126.0f},         // a window partly off the left of the screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolbar_right_group_x(c.row_start, c.content_right, c.last_item_right, 226.0f, 12.0f), c.expected)
            << c.last_item_right;
    }
}

TEST(ViewportHud, LinesForGasAndLiquid) {
    ViewportHudInputs gas;
    gas.fps = 59.96;
    gas.gpu_ms = 3.24;
    gas.cpu_ms = 16.7;
    gas.current_frame = 42;
    gas.active_bricks = 120;
    gas.max_bricks = 2048;
    ViewportHudText text = viewport_hud_text(gas);
    EXPECT_EQ(text.fps, "60.0 FPS");
    EXPECT_EQ(text.timing, "Frame 42  |  GPU 3.2 ms  |  CPU 16.7 ms");
    EXPECT_EQ(text.solver, "Bricks 120/2048  |  Vulkan GPU");
    gas.cpu_backend = true;
    EXPECT_EQ(viewport_hud_text(gas).solver, "Bricks 120/2048  |  CPU AVX2");

    ViewportHudInputs liquid = gas;
    liquid.liquid = true;
    liquid.active_bricks = 7;
    liquid.max_bricks = 512;
    liquid.particles = 123456;
    liquid.mesh_triangles = 9000;
    EXPECT_EQ(viewport_hud_text(liquid).solver, "Bricks 7/512  |  Particles 123456  |  Tris 9000");
}

}  // namespace
}  // namespace qh::ui
