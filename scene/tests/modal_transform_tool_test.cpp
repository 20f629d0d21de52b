/*
 * GoogleTest cases that drive ModalTransformTool through begin, type_char, backspace, toggle_axis,
 * update, confirm and cancel. Each case runs against an object with location (1,2,3), rotation
 * (10,20,30) and scale (2,4,8), viewed from a front-facing orbit camera. The case tables fix the
 * numbering used by the tool: mode 1 is Grab, 2 is Rotate, 3 is Scale; axis 1 to 3 is X, Y or Z,
 * and axis 4 to 6 is the plane excluding X, Y or Z. The checks cover the typed text buffer, the
 * header string, the accumulated drag and the resulting transform, including non-finite input,
 * float overflow and underflow, and a comma-decimal locale.
 */
#include "scene/modal_transform_tool.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace qh::ui {
namespace {

// Compares each component separately, so a failure names the component that is wrong.
void expect_vec3(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Every component is distinct and none is a unit value, so an axis routed to the wrong component
// or an applied identity shows up.
SceneObject make_object() {
    SceneObject object;
    object.location = {1.0f, 2.0f, 3.0f};
    object.rotation = {10.0f, 20.0f, 30.0f};
    object.scale = {2.0f, 4.0f, 8.0f};
    return object;
}

// Front view: right is +X, up is +Z, distance 12 so one pixel is 0.024 units.
OrbitCamera front_camera() {
    OrbitCamera camera;
    camera.target = glm::vec3(0.0f);
    camera.yaw = 0.0f;
    camera.pitch = 0.0f;
    camera.distance = 12.0f;
    return camera;
}

// Feeds one character at a time, so the tool's per-character filtering applies exactly as it does
// for key presses.
void type(ModalTransformTool& tool, const std::string& text) {
    for (char c : text) tool.type_char(c);
}

// Typing is ignored while the tool is idle. Once active, '-' toggles a leading sign wherever it is
// typed, a second '.' is refused, and letters, '+', ',' and the '\b' character are all ignored.
TEST(ModalTransformTool, TypingRules) {
    ModalTransformTool tool;
    type(tool, "12");  // idle: ignored
    EXPECT_EQ(tool.typed, "");

    SceneObject object = make_object();
    tool.begin(ModalTransformTool::Grab, object);
    struct Step {
        char c;
        const char* after;
    };
    const Step steps[] = {
        {'-', "-"}, {'2', "-2"}, {'.', "-2."}, {'5', "-2.5"}, {'.', "-2.5"},  // one decimal point
        {'-', "2.5"}, {'-', "-2.5"}, {'a', "-2.5"}, {'+', "-2.5"}, {',', "-2.5"}, {'\b', "-2.5"},
    };
    for (const Step& step : steps) {
        tool.type_char(step.c);
        EXPECT_EQ(tool.typed, step.after) << "after '" << step.c << "'";
    }
    // Each backspace drops the last character: "-2.5", then "-2.", "-2", "-", "".
    for (const char* after : {"-2.", "-2", "-", ""}) {
        tool.backspace();
        EXPECT_EQ(tool.typed, after);
    }
    tool.backspace();  // nothing left: no effect
    EXPECT_EQ(tool.typed, "");
    // The decimal point is refused once present, even when it is typed again later.
    type(tool, "1.5.");
    EXPECT_EQ(tool.typed, "1.5");
}

// Grab adds 2 along the chosen axes. Rotate adds 2 degrees about one axis; a plane axis rotates
// about the axis it excludes, and axis 0 rotates about Z. Scale multiplies the chosen components
// by 2, and axis 0 scales all three.
TEST(ModalTransformTool, TypedGrabRotateScalePerAxis) {
    struct Case {
        int32_t mode;
        int32_t axis;
        glm::vec3 location, rotation, scale;
    };
    const glm::vec3 l0{1, 2, 3}, r0{10, 20, 30}, s0{2, 4, 8};
    // Typed value 2 in every case.
    const Case cases[] = {
        {1, 0, l0 + glm::vec3(2, 0, 0), r0, s0}, {1, 1, l0 + glm::vec3(2, 0, 0), r0, s0},
        {1, 2, l0 + glm::vec3(0, 2, 0), r0, s0}, {1, 3, l0 + glm::vec3(0, 0, 2), r0, s0},
        {1, 4, l0 + glm::vec3(0, 2, 2), r0, s0}, {1, 5, l0 + glm::vec3(2, 0, 2), r0, s0},
        {1, 6, l0 + glm::vec3(2, 2, 0), r0, s0},
        {2, 0, l0, r0 + glm::vec3(0, 0, 2), s0}, {2, 1, l0, r0 + glm::vec3(2, 0, 0), s0},
        {2, 2, l0, r0 + glm::vec3(0, 2, 0), s0}, {2, 3, l0, r0 + glm::vec3(0, 0, 2), s0},
        {2, 4, l0, r0 + glm::vec3(2, 0, 0), s0}, {2, 5, l0, r0 + glm::vec3(0, 2, 0), s0},
        {2, 6, l0, r0 + glm::vec3(0, 0, 2), s0},
        {3, 0, l0, r0, {4, 8, 16}}, {3, 1, l0, r0, {4, 4, 8}}, {3, 2, l0, r0, {2, 8, 8}},
        {3, 3, l0, r0, {2, 4, 16}}, {3, 4, l0, r0, {2, 8, 16}}, {3, 5, l0, r0, {4, 4, 16}},
        {3, 6, l0, r0, {4, 8, 8}},
    };
    const OrbitCamera camera = front_camera();
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " axis " + std::to_string(c.axis));
        SceneObject object = make_object();
        ModalTransformTool tool;
        tool.begin(c.mode, object);
        tool.axis = c.axis;
        tool.update(50.0f, -70.0f, camera, object);  // motion is ignored once text is typed
        tool.type_char('2');
        // The update with zero motion applies the typed value from the saved transform. The
        // expected results contain no trace of the earlier 50, -70 drag.
        tool.update(0.0f, 0.0f, camera, object);
        expect_vec3(object.location, c.location);
        expect_vec3(object.rotation, c.rotation);
        expect_vec3(object.scale, c.scale);
    }
}

// Along Z, "-2.5" moves 3 to 0.5. Toggling the sign to "2.5" gives 5.5, which shows the value is
// applied from the saved location, not added to the already moved one.
TEST(ModalTransformTool, TypedValueEdgeCases) {
    const OrbitCamera camera = front_camera();
    SceneObject object = make_object();
    ModalTransformTool tool;
    tool.begin(ModalTransformTool::Grab, object);
    tool.toggle_axis('z', false);
    type(tool, "-2.5");
    tool.update(0, 0, camera, object);
    expect_vec3(object.location, {1, 2, 0.5f});
    tool.type_char('-');
    tool.update(0, 0, camera, object);
    expect_vec3(object.location, {1, 2, 5.5f});

    // "-" or "." alone moves nothing, and the mouse is not applied while text is present.
    for (const char* text : {"-", ".", "-."}) {
        // An incomplete number leaves the object at its start, even with a 300-pixel drag.
        SceneObject o = make_object();
        ModalTransformTool t;
        t.begin(ModalTransformTool::Grab, o);
        type(t, text);
        t.update(300.0f, 300.0f, camera, o);
        expect_vec3(o.location, {1, 2, 3});
    }

    // A leading or trailing point parses as the C library reads it.
    for (auto [text, expected] : {std::pair{".5", 1.5f}, std::pair{"3.", 4.0f}, std::pair{"-.5", 0.5f}}) {
        // Along the default X axis, ".5" reads 0.5 and gives 1.5, "3." reads 3 and gives 4, and
        // "-.5" reads -0.5 and gives 0.5.
        SceneObject o = make_object();
        ModalTransformTool t;
        t.begin(ModalTransformTool::Grab, o);
        type(t, text);
        t.update(0, 0, camera, o);
        EXPECT_FLOAT_EQ(o.location.x, expected) << text;
    }

    // Scale by zero or a negative value is 0.01.
    for (const char* text : {"0", "-3"}) {
        // The factor is floored at 0.01, so (2,4,8) becomes (0.02,0.04,0.08). The tight tolerance
        // rules out a slightly different floor.
        SceneObject o = make_object();
        ModalTransformTool t;
        t.begin(ModalTransformTool::Scale, o);
        type(t, text);
        t.update(0, 0, camera, o);
        expect_vec3(o.scale, {0.02f, 0.04f, 0.08f}, 1e-7f);
    }

    // A number too small for a float reads as 0, as the C library reads it: the
    // scale then takes its floor of 0.01.
    for (const char* sign : {"", "-"}) {
        SceneObject o = make_object();
        ModalTransformTool t;
        t.begin(ModalTransformTool::Scale, o);
        // This builds 1e-61, far below the smallest float, so it reads as zero of either sign.
        type(t, std::string(sign) + "0." + std::string(60, '0') + "1");
        t.update(0, 0, camera, o);
        expect_vec3(o.scale, {0.02f, 0.04f, 0.08f}, 1e-7f);
    }

    // A number too large for a float is not applied.
    SceneObject huge = make_object();
    ModalTransformTool t;
    t.begin(ModalTransformTool::Grab, huge);
    // Sixty nines is about 1e60, beyond the largest float of about 3.4e38.
    type(t, std::string(60, '9'));
    t.update(0, 0, camera, huge);
    expect_vec3(huge.location, {1, 2, 3});
}

// At distance 12 one pixel moves 12 × 0.002 = 0.024. A free grab of (10, 20) adds +0.24 on X and
// -0.48 on Z, because positive dy points down the screen. Scale (100, 0) gives ×1.5 and (0, 100)
// gives ×0.5. A rotate drag of (30, 5) turns 10 degrees about the axis shown in each case.
TEST(ModalTransformTool, DragPerModeAndAxis) {
    const OrbitCamera camera = front_camera();  // right +X, up +Z
    const float k = 12.0f * 0.002f;
    struct Case {
        int32_t mode, axis;
        float dx, dy;
        glm::vec3 location, rotation, scale;
    };
    const glm::vec3 l0{1, 2, 3}, r0{10, 20, 30}, s0{2, 4, 8};
    const Case cases[] = {
        {1, 0, 10, 20, l0 + glm::vec3(10 * k, 0, -20 * k), r0, s0},
        {1, 1, 10, 20, l0 + glm::vec3(10 * k, 0, 0), r0, s0},
        {1, 2, 10, 20, l0, r0, s0},  // the view has no Y motion
        {1, 3, 0, 20, l0 + glm::vec3(0, 0, -20 * k), r0, s0},  // downward drag moves down
        {1, 3, 10, 0, l0 + glm::vec3(0, 0, 10 * k), r0, s0},   // independent of the view
        {1, 4, 10, 20, l0 + glm::vec3(0, 0, -20 * k), r0, s0},
        {1, 5, 10, 20, l0 + glm::vec3(10 * k, 0, -20 * k), r0, s0},
        {1, 6, 10, 20, l0 + glm::vec3(10 * k, 0, 0), r0, s0},
        {2, 0, 30, 5, l0, r0 + glm::vec3(0, 0, 10), s0},
        {2, 1, 30, 5, l0, r0 + glm::vec3(10, 0, 0), s0},
        {2, 5, 30, 5, l0, r0 + glm::vec3(0, 10, 0), s0},
        {3, 0, 100, 0, l0, r0, s0 * 1.5f},
        {3, 2, 100, 0, l0, r0, {2, 6, 8}},
        {3, 6, 0, 100, l0, r0, {1, 2, 8}},
        {3, 0, 0, 1000, l0, r0, s0 * 0.05f},  // the factor never drops below 0.05
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " axis " + std::to_string(c.axis));
        SceneObject object = make_object();
        ModalTransformTool tool;
        tool.begin(c.mode, object);
        tool.axis = c.axis;
        // Two updates accumulate into one drag from the saved state.
        tool.update(c.dx * 0.5f, c.dy * 0.5f, camera, object);
        tool.update(c.dx * 0.5f, c.dy * 0.5f, camera, object);
        // The two half-steps sum to the full drag.
        EXPECT_FLOAT_EQ(tool.drag_dx, c.dx);
        EXPECT_FLOAT_EQ(tool.drag_dy, c.dy);
        expect_vec3(object.location, c.location);
        expect_vec3(object.rotation, c.rotation);
        expect_vec3(object.scale, c.scale);
    }

    // A close camera keeps the minimum step 0.002 per pixel.
    OrbitCamera close = front_camera();
    // Distance 0.1 would give 0.0002 per pixel. The 0.002 floor makes 100 pixels move 0.2, so X
    // goes from 1 to 1.2.
    close.distance = 0.1f;
    SceneObject object = make_object();
    ModalTransformTool tool;
    tool.begin(ModalTransformTool::Grab, object);
    tool.update(100.0f, 0.0f, close, object);
    expect_vec3(object.location, {1.2f, 2, 3});
}

// The NaN and infinite updates are dropped, so the drag stays at (10, 0) and X stays at 1 + 10 ×
// 0.024 = 1.24.
TEST(ModalTransformTool, NonFiniteMotionIsNotStored) {
    OrbitCamera camera = front_camera();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SceneObject object = make_object();
    ModalTransformTool tool;
    tool.begin(ModalTransformTool::Grab, object);
    tool.update(10.0f, 0.0f, camera, object);
    tool.update(nan, 5.0f, camera, object);
    tool.update(std::numeric_limits<float>::infinity(), 0.0f, camera, object);
    EXPECT_FLOAT_EQ(tool.drag_dx, 10.0f);
    EXPECT_FLOAT_EQ(tool.drag_dy, 0.0f);
    expect_vec3(object.location, {1.24f, 2, 3});

    camera.distance = nan;  // the camera's substitute distance 10 applies
    tool.update(0.0f, 0.0f, camera, object);
    // With the distance-10 substitute, the stored 10-pixel drag becomes 10 × 0.002 × 10 = 0.2. The
    // location is recomputed from the saved start, giving 1.2.
    expect_vec3(object.location, {1.2f, 2, 3});
}

// Key case does not matter. Pressing the same axis key again returns the axis to 0, and shift
// selects the plane excluding that axis. An unknown key such as 'q' leaves the axis unchanged. The
// header has the form "Mode", then an optional "X" or "Plane YZ", then the typed text in brackets
// when present.
TEST(ModalTransformTool, AxisTogglesAndHeaderText) {
    SceneObject object = make_object();
    ModalTransformTool tool;
    tool.toggle_axis('x', false);  // idle: ignored
    EXPECT_EQ(tool.axis, 0);
    EXPECT_EQ(tool.header_text(), "");

    tool.begin(ModalTransformTool::Grab, object);
    EXPECT_EQ(tool.header_text(), "Grab");
    tool.toggle_axis('X', false);
    EXPECT_EQ(tool.header_text(), "Grab X");
    tool.toggle_axis('x', false);
    EXPECT_EQ(tool.axis, 0);
    tool.toggle_axis('x', false);
    tool.toggle_axis('X', true);
    EXPECT_EQ(tool.header_text(), "Grab Plane YZ");
    tool.toggle_axis('q', true);
    EXPECT_EQ(tool.axis, 4);

    struct Case {
        int32_t mode;
        char key;
        bool shift;
        const char* typed;
        const char* header;
    };
    const Case cases[] = {
        {1, 'y', false, "", "Grab Y"},           {1, 'z', false, "-2.5", "Grab Z [-2.5]"},
        {2, 'Y', true, "", "Rotate Plane XZ"},   {2, 0, false, "90", "Rotate [90]"},
        {3, 'z', true, "", "Scale Plane XY"},    {3, 'x', false, "0.5", "Scale X [0.5]"},
        {3, 'Z', false, ".", "Scale Z [.]"},
    };
    for (const Case& c : cases) {
        ModalTransformTool t;
        t.begin(c.mode, object);
        t.toggle_axis(c.key, c.shift);
        type(t, c.typed);
        EXPECT_EQ(t.header_text(), c.header);
    }
}

TEST(ModalTransformTool, CancelRestoresAndConfirmKeeps) {
    const OrbitCamera camera = front_camera();
    const SceneObject original = make_object();

    SceneObject object = original;
    ModalTransformTool tool;
    tool.begin(ModalTransformTool::Rotate, object);
    tool.update(37.0f, -11.0f, camera, object);
    type(tool, "45");
    tool.update(0, 0, camera, object);
    tool.toggle_axis('y', true);
    tool.update(3.0f, 0.0f, camera, object);
    // Cancel restores location, rotation and scale from the state saved by begin, so even an edit
    // made outside the tool is undone. It also clears mode, axis and typed text.
    object.location = {9, 9, 9};  // another edit during the operation is restored too
    tool.cancel(object);
    EXPECT_EQ(object.location, original.location);
    EXPECT_EQ(object.rotation, original.rotation);
    EXPECT_EQ(object.scale, original.scale);
    EXPECT_EQ(tool.mode, 0);
    EXPECT_EQ(tool.axis, 0);
    EXPECT_EQ(tool.typed, "");

    // Cancel while idle leaves the object alone.
    object.location = {5, 5, 5};
    tool.cancel(object);
    expect_vec3(object.location, {5, 5, 5});

    object = original;
    tool.begin(ModalTransformTool::Scale, object);
    type(tool, "3");
    tool.update(0, 0, camera, object);
    tool.confirm(object);
    // Typed 3 scales (2,4,8) to (6,12,24). Confirm keeps the result and returns the tool to idle.
    expect_vec3(object.scale, {6, 12, 24});
    EXPECT_EQ(tool.mode, 0);
    tool.update(100, 100, camera, object);  // idle again: no effect
    expect_vec3(object.scale, {6, 12, 24});

    // Beginning again restarts from the current transform.
    tool.begin(ModalTransformTool::Grab, object);
    // Each begin saves the current transform again. A value that is not a mode is ignored, and the
    // previous mode stays active.
    tool.begin(ModalTransformTool::Scale, object);
    EXPECT_EQ(tool.saved_scale, glm::vec3(6, 12, 24));
    tool.begin(7, object);  // not a mode: ignored
    EXPECT_EQ(tool.mode, ModalTransformTool::Scale);
}

// Typed numbers always use '.' as the decimal point, whatever the process locale.
TEST(ModalTransformTool, TypedValueIgnoresCommaDecimalLocale) {
    // The name returned by setlocale can be overwritten by the next call, so it is copied before
    // the locale is switched.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (generate it with localedef)";
    }
    SceneObject object = make_object();
    ModalTransformTool tool;
    tool.begin(ModalTransformTool::Grab, object);
    type(tool, "1.5");
    tool.update(0, 0, front_camera(), object);
    // The locale is restored before the check so later tests run under the original locale. Under
    // de_DE a locale-aware parser would stop at '.' and read 1; the expected 2.5 is 1 + 1.5.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_FLOAT_EQ(object.location.x, 2.5f);
}

}  // namespace
}  // namespace qh::ui
