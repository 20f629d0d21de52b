// The transform gizmo without Dear ImGui: handle size, hover radii and ties, and the
// move, rotate and scale drags with their clamps, release and refusals.

#include "ui/transform_gizmo.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>

#include "scene/view_rays.h"

namespace qh::ui {
namespace {

// The viewport starts 40 px down, so projected positions include this offset; its 1000 x 600 size
// sets the fixture's aspect ratio.
constexpr glm::vec2 kTopLeft(0.0f, 40.0f);
constexpr glm::vec2 kSize(1000.0f, 600.0f);

// Handles laid out by hand: X to the right, Y up the screen, Z down-left.
GizmoHandles hand_made_handles() {
    // From the centre (100, 100): X tip 60 px right, Y tip 60 px up (screen y grows downward), Z
    // tip about 42 px down-left; the hover cases rely on these positions.
    GizmoHandles handles;
    handles.centre_visible = true;
    handles.centre = glm::vec2(100.0f, 100.0f);
    handles.length = 1.0f;
    handles.tip_visible = {true, true, true};
    handles.tips = {glm::vec2(160.0f, 100.0f), glm::vec2(100.0f, 40.0f), glm::vec2(70.0f, 130.0f)};
    return handles;
}

TEST(GizmoHandleLength, FollowsCameraDistanceWithinItsClamps) {
    OrbitCamera camera;
    camera.target = glm::vec3(0.0f);
    struct Case {
        float distance;
        float expected;
    };
    // The world length is 0.14 x camera distance held to 0.25..3: 0.5 gives 0.07, raised to 0.25;
    // 12 gives 1.68; 20 gives 2.8; 200 gives 28, cut to 3.
    const Case cases[] = {{0.5f, 0.25f}, {12.0f, 0.14f * 12.0f}, {20.0f, 2.8f}, {200.0f, 3.0f}};
    for (const Case& c : cases) {
        camera.distance = c.distance;
        EXPECT_NEAR(gizmo_handle_length(camera, camera.target), c.expected, 1e-4f) << c.distance;
    }
}

TEST(GizmoHover, RadiiTiesAndHiddenTips) {
    struct Case {
        const char* name;
        glm::vec2 mouse;
        int32_t expected;
    };
    // The centre grabs within 11 px inclusive and wins over the axes, so (111, 100), on the X
    // line, still picks it. An axis grabs when the mouse is under 12 px from its segment, which
    // also covers 12 px past the tip: 11 px hits, 12 px misses. An exact tie keeps the lower axis
    // index.
    const Case cases[] = {
        {"centre at exactly 11 px", {111.0f, 100.0f}, kGizmoCentre},
        {"centre radius passed, on the X line", {112.0f, 100.0f}, 0},
        {"11 px off the X line", {140.0f, 111.0f}, 0},
        {"exactly 12 px off the X line", {140.0f, 112.0f}, -1},
        {"beyond the X tip, within 12 px of it", {171.0f, 100.0f}, 0},
        {"beyond the X tip by 12 px", {172.0f, 100.0f}, -1},
        {"on the Y line", {100.0f, 60.0f}, 1},
        {"equally near X and Y keeps X", {108.0f, 92.0f}, 0},
        {"near the Z line", {80.0f, 122.0f}, 2},
        {"far from everything", {400.0f, 400.0f}, -1},
    };
    const GizmoHandles handles = hand_made_handles();
    for (const Case& c : cases) {
        EXPECT_EQ(gizmo_hovered_handle(handles, c.mouse), c.expected) << c.name;
    }
    GizmoHandles without_x = handles;
    without_x.tip_visible[0] = false;
    // (140, 100) is 40 px from the remaining lines, so a hidden tip removes the whole X handle,
    // not only its end.
    EXPECT_EQ(gizmo_hovered_handle(without_x, {140.0f, 100.0f}), -1) << "a tip behind the camera has no handle";
    // With X gone the former tie point goes to Y.
    EXPECT_EQ(gizmo_hovered_handle(without_x, {108.0f, 92.0f}), 1);
    GizmoHandles hidden = handles;
    hidden.centre_visible = false;
    // With the centre hidden nothing is hovered, not even where all three lines start.
    EXPECT_EQ(gizmo_hovered_handle(hidden, handles.centre), -1);
}

// A scene object in front of the default camera and the gizmo driven frame by frame.
class GizmoDrag : public testing::Test {
protected:
    // Projection and reference handles are computed once at size scale 1; later frames are
    // compared against these screen positions.
    GizmoDrag() {
        object.kind = SceneObjectKind::SmokeEmitter;
        object.location = glm::vec3(0.5f, -0.5f, 1.0f);
        object.rotation = glm::vec3(10.0f, 20.0f, 30.0f);
        object.scale = glm::vec3(0.5f, 1.0f, 2.0f);
        view_projection = camera.view_projection(kSize.x / kSize.y);
        handles = project_gizmo_handles(object.location, view_projection, camera, kTopLeft, kSize);
    }

    // Returns what update_transform_gizmo returns, true while the gizmo claims the mouse; the
    // handles it reports are discarded because tests use the fixture's own.
    bool frame(glm::vec2 mouse, bool clicked, bool down, bool hovered = true) {
        GizmoInput input;
        input.mouse = mouse;
        input.left_clicked = clicked;
        input.left_down = down;
        input.viewport_hovered = hovered;
        GizmoHandles ignored;
        return update_transform_gizmo(state, input, kTopLeft, kSize, view_projection, camera, object, ignored);
    }
    // Press on `from`, hold while moving to `to`; the button stays down.
    void press_and_move(glm::vec2 from, glm::vec2 to) {
        // An idle frame with the button up at `from` comes before the press frame.
        frame(from, false, false);
        ASSERT_TRUE(frame(from, true, true)) << "the press lands on a handle";
        ASSERT_TRUE(state.dragging);
        frame(to, false, true);
    }
    // A screen point `share` of the way from the centre to an axis tip; shares above 1 lie beyond
    // the tip.
    glm::vec2 on_axis(int axis, float share) const {
        return handles.centre + share * (handles.tips[axis] - handles.centre);
    }
    glm::vec2 axis_direction(int axis) const { return glm::normalize(handles.tips[axis] - handles.centre); }
    float axis_pixels(int axis) const { return glm::length(handles.tips[axis] - handles.centre); }

    OrbitCamera camera;
    glm::mat4 view_projection{1.0f};
    SceneObject object;
    GizmoState state;
    GizmoHandles handles;
};

TEST_F(GizmoDrag, HandlesSitOnTheProjectedObject) {
    ASSERT_TRUE(handles.centre_visible);
    glm::vec2 centre;
    ASSERT_TRUE(project_to_screen(object.location, view_projection, kTopLeft, kSize, centre));
    EXPECT_EQ(handles.centre, centre);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_TRUE(handles.tip_visible[axis]);
        EXPECT_GT(axis_pixels(axis), 20.0f) << axis;
    }
}

TEST_F(GizmoDrag, MoveAlongAnAxisFollowsTheHandleOnScreen) {
    state.mode = kGizmoMove;
    const float g = gizmo_handle_length(camera, object.location);
    const glm::vec2 press = on_axis(0, 0.6f);
    // Perpendicular to the X handle on screen; only the part of the motion along the handle moves
    // the object.
    const glm::vec2 across(-axis_direction(0).y, axis_direction(0).x);
    // Motion across the handle does nothing.
    press_and_move(press, press + across * 50.0f);
    ASSERT_EQ(state.drag_axis, 0);
    EXPECT_NEAR(object.location.x, 0.5f, 1e-5f);
    // Dragging by the handle's own screen length moves the object by the handle's world length.
    frame(press + axis_direction(0) * axis_pixels(0), false, true);
    EXPECT_NEAR(object.location.x, 0.5f + g, 1e-4f);
    EXPECT_EQ(object.location.y, -0.5f);
    EXPECT_EQ(object.location.z, 1.0f);
    // Release ends the drag and keeps the result.
    const glm::vec3 kept = object.location;
    // Button up, mouse outside the viewport: this frame is the release.
    frame(glm::vec2(900.0f, 600.0f), false, false, false);
    EXPECT_FALSE(state.dragging);
    EXPECT_EQ(state.drag_axis, -1);
    EXPECT_EQ(object.location, kept);
    EXPECT_FALSE(frame(glm::vec2(900.0f, 600.0f), false, false, false)) << "the mouse is free again";
}

// "Gizmo Scale" lengthens the handles: a point beyond the plain X tip is on the X
// handle at scale 2 (within its 0.5..2 clamp; 3 counts as 2), and a drag moves by the
// longer handle's world length per its screen length, as at scale 1.
TEST_F(GizmoDrag, SizeScaleLengthensTheHandles) {
    state.mode = kGizmoMove;
    const glm::vec2 beyond_plain_tip = on_axis(0, 1.6f);
    EXPECT_FALSE(frame(beyond_plain_tip, false, false));
    for (const float scale : {2.0f, 3.0f}) {
        state.size_scale = scale;
        EXPECT_TRUE(frame(beyond_plain_tip, false, false)) << scale;
        EXPECT_EQ(state.hovered_axis, 0) << scale;
    }
    const GizmoHandles scaled =
        project_gizmo_handles(object.location, view_projection, camera, kTopLeft, kSize, state.size_scale);
    EXPECT_NEAR(scaled.length, 2.0f * handles.length, 1e-5f);
    // Grabs without moving, so the next frame's motion is the whole drag.
    press_and_move(beyond_plain_tip, beyond_plain_tip);
    frame(beyond_plain_tip + glm::normalize(scaled.tips[0] - scaled.centre) * glm::length(scaled.tips[0] - scaled.centre),
          false, true);
    EXPECT_NEAR(object.location.x, 0.5f + scaled.length, 1e-3f);
}

TEST_F(GizmoDrag, CentreMoveFollowsTheMouseInTheViewPlane) {
    state.mode = kGizmoMove;
    // 80 px right and 40 px up; the object moves in the plane facing the camera so its projection
    // follows the mouse.
    press_and_move(handles.centre, handles.centre + glm::vec2(80.0f, -40.0f));
    glm::vec2 moved;
    ASSERT_TRUE(project_to_screen(object.location, view_projection, kTopLeft, kSize, moved));
    // k is one pixel at the object's distance; off the view axis this is close, not exact.
    EXPECT_NEAR(moved.x - handles.centre.x, 80.0f, 4.0f);
    EXPECT_NEAR(moved.y - handles.centre.y, -40.0f, 2.0f);
}

TEST_F(GizmoDrag, RotateAboutZWrapsPastTheLeftSide) {
    state.mode = kGizmoRotate;
    // Pressing the centre just above its left side (atan2 near -pi), then moving just
    // below it (near +pi): a small turn, not a full one.
    press_and_move(handles.centre + glm::vec2(-10.0f, -1.0f), handles.centre + glm::vec2(-10.0f, 1.0f));
    ASSERT_EQ(state.drag_axis, kGizmoCentre);
    // atan2(1, -10) - atan2(-1, -10) is 2π - 0.1993 rad; less 2π it is -0.1993 rad, about -11.42
    // degrees, so the angle step is wrapped into -π..π before it turns rotation.z.
    const float expected = (std::atan2(1.0f, -10.0f) - std::atan2(-1.0f, -10.0f) - 2.0f * 3.14159265f) * 57.29578f;
    EXPECT_NEAR(object.rotation.z, 30.0f + expected, 1e-3f);
    EXPECT_NEAR(object.rotation.z, 30.0f - 11.42f, 0.01f);
    EXPECT_EQ(object.rotation.x, 10.0f);
    EXPECT_EQ(object.rotation.y, 20.0f);
}

TEST_F(GizmoDrag, RotateOnAnAxisRingTurnsThatComponent) {
    state.mode = kGizmoRotate;
    const glm::vec2 press = on_axis(1, 0.7f);
    const glm::vec2 from_centre = press - handles.centre;
    // A quarter turn about the handle centre.
    press_and_move(press, handles.centre + glm::vec2(-from_centre.y, from_centre.x));
    EXPECT_EQ(state.drag_axis, 1);
    EXPECT_NEAR(object.rotation.y, 20.0f + 90.0f, 1e-3f);
    EXPECT_EQ(object.rotation.x, 10.0f);
    EXPECT_EQ(object.rotation.z, 30.0f);
}

TEST_F(GizmoDrag, ScaleFactorsAreClamped) {
    struct Case {
        const char* name;
        bool centre;
        glm::vec2 delta;  // for the centre; along the X handle otherwise (x only)
        glm::vec3 expected;
    };
    // Centre rows: factor = 1 + 0.008 x (dx - dy), held to 0.08..12, then each component kept at
    // 0.08 or more; (50, -25) gives 1 + 0.008 x 75 = 1.6, and -5000 gives -39, raised to 0.08, so
    // 0.5 becomes 0.04, raised to 0.08. X rows: factor 1 + 0.01 per pixel, so 100 px doubles 0.5
    // to 1.0 and only x changes.
    const Case cases[] = {
        {"centre: (dx - dy) x 0.008 + 1", true, {50.0f, -25.0f}, glm::vec3(0.5f, 1.0f, 2.0f) * 1.6f},
        {"centre: at most 12 times", true, {5000.0f, -5000.0f}, glm::vec3(6.0f, 12.0f, 24.0f)},
        {"centre: factor floor 0.08, component floor 0.08", true, {-5000.0f, 0.0f}, {0.08f, 0.08f, 0.16f}},
        {"x: 0.01 per pixel along the handle", false, {100.0f, 0.0f}, {1.0f, 1.0f, 2.0f}},
        {"x: at most 12 times", false, {5000.0f, 0.0f}, {6.0f, 1.0f, 2.0f}},
        {"x: never below 0.08", false, {-5000.0f, 0.0f}, {0.08f, 1.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        object.scale = glm::vec3(0.5f, 1.0f, 2.0f);
        // Fresh state and scale per row; the release frame at the end frees the mouse so the next
        // press starts a new drag.
        state = GizmoState{};
        state.mode = kGizmoScale;
        if (c.centre) {
            press_and_move(handles.centre, handles.centre + c.delta);
        } else {
            press_and_move(on_axis(0, 0.6f), on_axis(0, 0.6f) + axis_direction(0) * c.delta.x);
        }
        EXPECT_NEAR(object.scale.x, c.expected.x, 1e-4f);
        EXPECT_NEAR(object.scale.y, c.expected.y, 1e-4f);
        EXPECT_NEAR(object.scale.z, c.expected.z, 1e-4f);
        frame(handles.centre, false, false);
    }
}

TEST_F(GizmoDrag, SelectModeAndUnprojectableObjectsNeverClaimTheMouse) {
    state.mode = kGizmoSelect;
    // In select mode even a click on the centre leaves the mouse to the rest of the UI.
    EXPECT_FALSE(frame(handles.centre, true, true));
    EXPECT_FALSE(state.dragging);
    EXPECT_EQ(state.hovered_axis, -1);

    state.mode = kGizmoMove;
    EXPECT_FALSE(frame(handles.centre, false, false, /*hovered=*/false)) << "no hover outside the viewport";

    SceneObject behind = object;
    // Behind the eye, as far again as the target is in front, so the object cannot be projected:
    // no visible centre, no claim on the mouse and no change to the object.
    behind.location = camera.eye_position() + (camera.eye_position() - camera.target);
    GizmoHandles out;
    GizmoInput input{.mouse = handles.centre, .left_clicked = true, .left_down = true, .viewport_hovered = true};
    EXPECT_FALSE(update_transform_gizmo(state, input, kTopLeft, kSize, view_projection, camera, behind, out));
    EXPECT_FALSE(out.centre_visible);
    EXPECT_EQ(behind.location, camera.eye_position() + (camera.eye_position() - camera.target));
}

TEST_F(GizmoDrag, AMouseOutsideTheWindowHoldsTheObjectUntilRelease) {
    state.mode = kGizmoMove;
    press_and_move(on_axis(0, 0.6f), on_axis(0, 0.6f) + axis_direction(0) * 20.0f);
    const glm::vec3 held = object.location;
    // mouse_valid false marks the coordinates as meaningless; the drag keeps its claim on the
    // mouse and leaves the object where the last valid frame put it.
    GizmoInput outside{.mouse = glm::vec2(-3.4e38f, -3.4e38f), .mouse_valid = false, .left_down = true};
    GizmoHandles ignored;
    EXPECT_TRUE(update_transform_gizmo(state, outside, kTopLeft, kSize, view_projection, camera, object, ignored));
    EXPECT_EQ(object.location, held);
    outside.left_down = false;
    update_transform_gizmo(state, outside, kTopLeft, kSize, view_projection, camera, object, ignored);
    EXPECT_FALSE(state.dragging) << "releasing outside the window ends the drag";
    EXPECT_EQ(object.location, held);
}

}  // namespace
}  // namespace qh::ui
