// The colour-ramp and curve editors: their pick, click and drag rules as tables,
// then the editors in headless frames, clicked and dragged where they are drawn.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "testing/imgui_headless.h"
#include "testing/screen_text.h"
#include "ui/ramp_curve_editors.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace qh::ui {
namespace {

using testing_support::ImGuiHeadless;
using testing_support::read_screen_text;
using testing_support::ScreenText;

// Tests the colour-ramp and curve editors in two layers: first the pure pick, click and drag rules
// against tables of mouse positions with the pixel geometry worked out, then the drawn editors in
// a headless Dear ImGui context. EditorFrames owns the context and wraps every frame in one fixed
// window, recording the editor's top-left corner, usable width and line height so later clicks can
// aim at the bar or plot. Its click and drag helpers change the mouse between frames, so each
// press, move and release is seen in a frame of its own. ramp_of empties the default stops first,
// so the ramp holds exactly the given stops.
nodes::ColorRamp ramp_of(std::initializer_list<std::pair<float, glm::vec4>> stops) {
    nodes::ColorRamp ramp;
    ramp.stops.clear();
    for (const auto& [position, color] : stops) ramp.stops.push_back({position, color});
    return ramp;
}

// Three distinct opaque colours, so a stop can be told apart by colour after the ramp resorts.
const glm::vec4 kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

// ---- Rules ------------------------------------------------------------------------------

// Bar from x = 100, 200 wide: markers at 100, 200 and 300 (and 204 for the close pair).
TEST(RampCurveRules, StopPickIsStrictlyWithinTenPixelsAndNearestWins) {
    // On the bar from 100, 200 wide, these markers sit at x = 100, 200 and 300, and the close pair
    // at 200 and 204.
    const nodes::ColorRamp three = ramp_of({{0.0f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}});
    const nodes::ColorRamp close_pair = ramp_of({{0.5f, kRed}, {0.52f, kGreen}});
    const struct {
        const nodes::ColorRamp& ramp;
        float mouse_x;
        int expected;
    } cases[] = {
        {three, 209.0f, 1},       // 9 px right of the middle marker
        {three, 191.0f, 1},       // 9 px left
        {three, 211.0f, -1},      // 11 px: a new stop instead
        {three, 210.0f, -1},      // exactly 10 px is not closer than 10
        {three, 95.0f, 0},        // left of the bar, still near the first marker
        {three, 300.0f, 2},
        {close_pair, 203.0f, 1},  // 3 px from 200, 1 px from 204
        {close_pair, 202.0f, 0},  // equally near: the first
    };
    // ramp_stop_at takes the bar's left x and width and returns the picked stop index, or -1 when
    // no marker is strictly within 10 px.
    for (const auto& c : cases) {
        EXPECT_EQ(ramp_stop_at(c.ramp, 100.0f, 200.0f, c.mouse_x), c.expected) << "mouse x " << c.mouse_x;
    }
}

TEST(RampCurveRules, ClickSelectsNearMarkerOrAddsStopWithTheGradientsColour) {
    nodes::ColorRamp ramp = ramp_of({{0.0f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}});
    const nodes::ColorRamp before = ramp;
    int selected = 0;

    // 209 is 9 px from the middle marker at 200, so the click only selects and reports no
    // structural change.
    EXPECT_FALSE(ramp_click(ramp, selected, 100.0f, 200.0f, 209.0f));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(ramp.stops.size(), 3u);

    // x = 250 gives t = (250 - 100) / 200 = 0.75, so the new stop is inserted between 0.5 and 1.0
    // at index 2 and selected.
    EXPECT_TRUE(ramp_click(ramp, selected, 100.0f, 200.0f, 250.0f));  // t = 0.75
    ASSERT_EQ(ramp.stops.size(), 4u);
    EXPECT_EQ(selected, 2);
    EXPECT_FLOAT_EQ(ramp.stops[2].position, 0.75f);
    // The gradient looks as it did: the new stop carries the colour that was there.
    for (int i = 0; i <= 64; ++i) {
        const float t = float(i) / 64.0f;
        const glm::vec4 a = before.evaluate(t), b = ramp.evaluate(t);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(a[ch], b[ch], 1e-5f) << "t " << t;
    }

    // Beyond the bar's ends the new stop lands on the end.
    nodes::ColorRamp two = ramp_of({{0.3f, kRed}, {0.6f, kBlue}});
    // x = 400 gives t = 1.5, which is clamped so the stop lands on the bar's end at 1.0.
    EXPECT_TRUE(ramp_click(two, selected, 100.0f, 200.0f, 400.0f));
    EXPECT_FLOAT_EQ(two.stops[static_cast<size_t>(selected)].position, 1.0f);
}

TEST(RampCurveRules, DragResortsAndTheSelectionFollowsTheFirstStopWithinTolerance) {
    const struct {
        const char* name;
        std::vector<float> positions;
        int selected;
        float t;
        std::vector<float> expected_positions;
        int expected_selection;
    } cases[] = {
        {"past its neighbour", {0.0f, 0.5f, 1.0f}, 0, 0.75f, {0.5f, 0.75f, 1.0f}, 1},
        {"past both", {0.0f, 0.5f, 1.0f}, 2, 0.1f, {0.0f, 0.1f, 0.5f}, 1},
        {"beyond the end is clamped", {0.0f, 0.5f, 1.0f}, 1, 1.7f, {0.0f, 1.0f, 1.0f}, 1},
        // Onto a stop 5e-5 away: the first stop within 1e-4 takes the selection.
        {"onto a near stop", {0.3f, 0.8f}, 1, 0.30005f, {0.3f, 0.30005f}, 0},
        {"2e-4 away stays apart", {0.3f, 0.8f}, 1, 0.3002f, {0.3f, 0.3002f}, 1},
    };
    // Each stop gets its own colour (0.25 * i, 0, 0, 0.25), so the dragged stop's colour can be
    // found after the resort.
    for (const auto& c : cases) {
        nodes::ColorRamp ramp;
        ramp.stops.clear();
        for (size_t i = 0; i < c.positions.size(); ++i) {
            ramp.stops.push_back({c.positions[i], glm::vec4(float(i), 0, 0, 1) * 0.25f});
        }
        const glm::vec4 dragged_color = ramp.stops[static_cast<size_t>(c.selected)].color;
        int selected = c.selected;
        EXPECT_TRUE(ramp_drag(ramp, selected, c.t)) << c.name;
        ASSERT_EQ(ramp.stops.size(), c.expected_positions.size()) << c.name;
        for (size_t i = 0; i < ramp.stops.size(); ++i) {
            EXPECT_FLOAT_EQ(ramp.stops[i].position, c.expected_positions[i]) << c.name << " stop " << i;
        }
        EXPECT_EQ(selected, c.expected_selection) << c.name;
        // In these cases index 1 ends up on the dragged stop itself, so its colour must be the one
        // that was dragged.
        if (c.expected_selection == 1 && std::string(c.name) != "onto a near stop") {
            EXPECT_EQ(ramp.stops[static_cast<size_t>(selected)].color, dragged_color) << c.name;
        }
    }
    // Indices -1 and 2 are both outside this two-stop ramp: the drag is refused and neither stop
    // moves.
    nodes::ColorRamp ramp = ramp_of({{0.0f, kRed}, {1.0f, kBlue}});
    for (int invalid : {-1, 2}) {
        int selected = invalid;
        EXPECT_FALSE(ramp_drag(ramp, selected, 0.5f));
        EXPECT_EQ(ramp.stops[0].position, 0.0f);
        EXPECT_EQ(ramp.stops[1].position, 1.0f);
    }
}

// Plot at (100, 50), 200 x 100, y up: point (0.5, 0.5) sits at (200, 100).
TEST(RampCurveRules, CurvePickClickAndDragClampToTheUnitSquare) {
    // The plot maps x = 100 + 200 * px and y = 50 + 100 * (1 - py), so (1, 1) sits at (300, 50);
    // picks must be strictly within 12 px, so 11.9 hits and 12 misses.
    nodes::SplineCurve curve;
    curve.points = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    const ImVec2 origin(100.0f, 50.0f), size(200.0f, 100.0f);
    const struct {
        ImVec2 mouse;
        int expected;
    } picks[] = {
        {{200.0f, 100.0f}, 1},
        {{200.0f + 11.9f, 100.0f}, 1},
        {{200.0f + 12.0f, 100.0f}, -1},
        {{200.0f + 9.0f, 100.0f + 9.0f}, -1},  // 12.7 px on the diagonal
        {{200.0f + 8.0f, 100.0f - 8.0f}, 1},   // 11.3 px
        {{300.0f, 50.0f}, 2},
    };
    for (const auto& p : picks) {
        EXPECT_EQ(curve_point_at(curve, origin, size, p.mouse), p.expected) << p.mouse.x << ", " << p.mouse.y;
    }

    const struct {
        ImVec2 mouse;
        ImVec2 expected;
    } positions[] = {
        {{150.0f, 125.0f}, {0.25f, 0.25f}},
        {{50.0f, 20.0f}, {0.0f, 1.0f}},    // left of and above the plot
        {{400.0f, 400.0f}, {1.0f, 0.0f}},  // right of and below
    };
    // (150, 125) gives x = 50 / 200 = 0.25 and y = 1 - 75 / 100 = 0.25; (50, 20) gives -0.25 and
    // 1.3 before clamping to the unit square.
    for (const auto& p : positions) {
        const ImVec2 at = curve_position_of(origin, size, p.mouse);
        EXPECT_FLOAT_EQ(at.x, p.expected.x);
        EXPECT_FLOAT_EQ(at.y, p.expected.y);
    }

    int selected = 0;
    // (205, 98) is about 5.4 px from the point at (200, 100), so this only selects it.
    EXPECT_FALSE(curve_click(curve, selected, origin, size, ImVec2(205.0f, 98.0f)));
    EXPECT_EQ(selected, 1);
    // (150, 60) maps to (0.25, 0.9); sorting by x puts the new point at index 1, before (0.5,
    // 0.5).
    EXPECT_TRUE(curve_click(curve, selected, origin, size, ImVec2(150.0f, 60.0f)));  // (0.25, 0.9)
    ASSERT_EQ(curve.points.size(), 4u);
    EXPECT_EQ(selected, 1);
    EXPECT_FLOAT_EQ(curve.points[1].y, 0.9f);

    // The point at (0.25, 0.9) dragged far above the plot and past its right
    // neighbour: clamped to y = 1, sorted after (0.5, 0.5), still selected.
    selected = 1;
    // (250, -80) maps to x = 0.75 and y = 1 + 130 / 100 = 2.3, clamped to 1; passing x = 0.5 moves
    // the point and its selection to index 2.
    EXPECT_TRUE(curve_drag(curve, selected, curve_position_of(origin, size, ImVec2(250.0f, -80.0f))));
    EXPECT_EQ(selected, 2);
    EXPECT_FLOAT_EQ(curve.points[2].x, 0.75f);
    EXPECT_FLOAT_EQ(curve.points[2].y, 1.0f);
    EXPECT_FLOAT_EQ(curve.points[1].x, 0.5f);
    // Index 9 is past the four points, so the drag is refused.
    int invalid = 9;
    EXPECT_FALSE(curve_drag(curve, invalid, ImVec2(0.5f, 0.5f)));
}

// ---- The editors in frames ----------------------------------------------------------------

// One window at the origin holding one editor; each frame records where the
// editor began and how wide it could be.
class EditorFrames {
public:
    // The default theme is applied before any frame, so the editors draw with its style and
    // colours.
    EditorFrames() { apply_theme(UiStyleOptions{}); }

    // The window is pinned at the origin with a fixed size and no title bar, so the captured
    // positions stay the same from frame to frame; the screen text read from the draw data is
    // returned.
    ScreenText frame(const std::function<void()>& draw) {
        ImDrawData* data = ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 500));
            ImGui::Begin("Editor", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
            start = ImGui::GetCursorScreenPos();
            width = ImGui::GetContentRegionAvail().x;
            line = ImGui::GetFrameHeightWithSpacing();
            draw();
            ImGui::End();
        });
        return read_screen_text(data);
    }
    // Move, press, release: three frames.
    void click(float x, float y, const std::function<void()>& draw) {
        ui.mouse_move(x, y);
        frame(draw);
        ui.mouse_button(0, true);
        frame(draw);
        ui.mouse_button(0, false);
        frame(draw);
    }
    // One frame is drawn to find the label's on-screen run; its centre is then clicked, and the
    // test fails if the label is missing.
    void click_text(const char* text, const std::function<void()>& draw) {
        const ScreenText screen = frame(draw);
        const auto* run = screen.find(text);
        ASSERT_NE(run, nullptr) << text << " not on screen:\n" << screen.joined();
        click(run->center().x, run->center().y, draw);
    }
    // Four frames: hover, press, move while held, release, so the editor sees a drag between the
    // press and the release.
    void drag(ImVec2 from, ImVec2 to, const std::function<void()>& draw) {
        ui.mouse_move(from.x, from.y);
        frame(draw);
        ui.mouse_button(0, true);
        frame(draw);
        ui.mouse_move(to.x, to.y);
        frame(draw);
        ui.mouse_button(0, false);
        frame(draw);
    }

    ImGuiHeadless ui;
    // The editor's top-left corner in screen space, taken before it draws.
    ImVec2 start{0, 0};
    // The content width available to the editor, which the bar and plot span.
    float width = 0.0f;
    // The height of one frame line with spacing, which is the toolbar row above the bar or plot.
    float line = 0.0f;
};

TEST(RampCurveEditors, EmptyRampBecomesTheFirstPresetAndReportsAChange) {
    EditorFrames frames;
    nodes::ColorRamp ramp;
    ramp.stops.clear();
    int selected = 7;
    bool changed = false;
    frames.frame([&] { changed = draw_color_ramp_editor("##ramp", ramp, selected, 28.0f); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(ramp.stops.size(), nodes::ColorRamp().stops.size());
    // The out-of-range index 7 is clamped to the last of the preset's stops.
    EXPECT_EQ(selected, static_cast<int>(ramp.stops.size()) - 1);  // clamped into the new stops
    frames.frame([&] { changed = draw_color_ramp_editor("##ramp", ramp, selected, 28.0f); });
    EXPECT_FALSE(changed) << "an untouched ramp reports no change";

    nodes::SplineCurve curve;
    curve.points = {{0.2f, 0.2f}};
    int point = 0;
    // A curve with a single point is replaced by preset 1; only the x values are compared with it.
    frames.frame([&] { changed = draw_curve_editor("##curve", curve, point, 104.0f); });
    EXPECT_TRUE(changed);
    nodes::SplineCurve preset_one;
    preset_one.apply_preset(1);
    ASSERT_EQ(curve.points.size(), preset_one.points.size());
    for (size_t i = 0; i < curve.points.size(); ++i) EXPECT_EQ(curve.points[i].x, preset_one.points[i].x);
}

TEST(RampCurveEditors, RemoveButtonsStopAtTwoStopsAndTwoPoints) {
    EditorFrames frames;
    nodes::ColorRamp ramp = ramp_of({{0.0f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}});
    int selected = 1;
    auto draw_ramp = [&] { draw_color_ramp_editor("##ramp", ramp, selected, 28.0f); };
    // The middle stop is selected, so removing it leaves red at 0 and blue at 1.
    frames.click_text("- Stop", draw_ramp);
    ASSERT_EQ(ramp.stops.size(), 2u);
    EXPECT_EQ(ramp.stops[1].color, kBlue) << "the selected (middle) stop went";
    // At two stops the remove button does nothing.
    frames.click_text("- Stop", draw_ramp);
    EXPECT_EQ(ramp.stops.size(), 2u);
    // With stops at 0 and 1 and index 1 selected, the added stop lands at 0.5 and becomes index 1.
    frames.click_text("+ Stop", draw_ramp);
    ASSERT_EQ(ramp.stops.size(), 3u);
    EXPECT_EQ(selected, 1);
    EXPECT_FLOAT_EQ(ramp.stops[1].position, 0.5f);

    nodes::SplineCurve curve;
    curve.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    int point = 0;
    auto draw_curve = [&] { draw_curve_editor("##curve", curve, point, 104.0f); };
    // A curve already at two points keeps both.
    frames.click_text("- Pt", draw_curve);
    EXPECT_EQ(curve.points.size(), 2u);
    frames.click_text("+ Pt", draw_curve);
    ASSERT_EQ(curve.points.size(), 3u);
    EXPECT_EQ(point, 1);
    frames.click_text("- Pt", draw_curve);
    EXPECT_EQ(curve.points.size(), 2u);
}

// "+ Pt" over the curve's own point at 0.5 puts a second point on it; the selected
// point's marker must stay on top. The last marker drawn at that spot is read from
// the window's vertices: the selection's fill colour, not the plain one.
TEST(RampCurveEditors, AddedPointOnAnExistingOneKeepsTheSelectionMarkerOnTop) {
    EditorFrames frames;
    nodes::SplineCurve curve;
    curve.apply_preset(0);  // "Linear": points at 0, 0.5 and 1
    ASSERT_EQ(curve.points.size(), 3u);
    int point = 0;
    auto draw_curve = [&] { draw_curve_editor("##curve", curve, point, 104.0f); };
    frames.click_text("+ Pt", draw_curve);
    ASSERT_EQ(curve.points.size(), 4u);
    // The added point shares x = 0.5 with the preset's middle point, so two markers overlap.
    EXPECT_FLOAT_EQ(curve.points[point].x, 0.5f);
    frames.frame(draw_curve);

    const ImDrawList& list = *ImGui::FindWindowByName("Editor")->DrawList;
    // Alpha is masked off so faded anti-aliased edge vertices still match the fill colour.
    const auto rgb = [](ImU32 colour) { return colour & ~IM_COL32_A_MASK; };
    // The plot starts one toolbar line below the editor's top.
    const float plot_top = frames.start.y + frames.line;
    ImVec2 centre(0, 0);
    int selected_vertices = 0;
    int last_selected = -1;
    // The mean of the accent-coloured vertices below the toolbar gives the selected marker's
    // centre.
    for (int i = 0; i < list.VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list.VtxBuffer[i];
        if (rgb(v.col) == rgb(kColorAccentActive) && v.pos.y > plot_top) {
            centre = ImVec2(centre.x + v.pos.x, centre.y + v.pos.y);
            ++selected_vertices;
            last_selected = i;
        }
    }
    ASSERT_GT(selected_vertices, 0) << "no selection marker drawn";
    centre = ImVec2(centre.x / float(selected_vertices), centre.y / float(selected_vertices));
    int last_plain = -1;
    // Plain-coloured vertices within 6 px of that centre (36 = 6 squared) belong to the other
    // point's marker; the last such index is kept.
    for (int i = 0; i < list.VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list.VtxBuffer[i];
        const float dx = v.pos.x - centre.x, dy = v.pos.y - centre.y;
        if (rgb(v.col) == rgb(kColorTextLight) && dx * dx + dy * dy < 36.0f) last_plain = i;
    }
    ASSERT_GE(last_plain, 0) << "the second point's marker is not under the selected one";
    // Vertices later in the buffer are drawn later, so the selected marker must come after the
    // plain one to stay on top.
    EXPECT_GT(last_selected, last_plain) << "a plain marker is drawn over the selected one";
}

TEST(RampCurveEditors, BarClicksSelectOrAddAndADragCarriesTheStopPastItsNeighbour) {
    EditorFrames frames;
    nodes::ColorRamp ramp = ramp_of({{0.0f, kRed}, {0.5f, kGreen}, {1.0f, kBlue}});
    int selected = 0;
    auto draw = [&] { draw_color_ramp_editor("##ramp", ramp, selected, 28.0f); };
    frames.frame(draw);
    // 14 px below the toolbar line is halfway down the 28 px bar.
    const float bar_y = frames.start.y + frames.line + 14.0f;
    const float middle_x = frames.start.x + 0.5f * frames.width;

    // 9 px right of the green marker at t = 0.5 is within the pick radius, so this selects it.
    frames.click(middle_x + 9.0f, bar_y, draw);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(ramp.stops.size(), 3u);
    // A quarter width further right is t = 0.75, which adds a stop at index 2 and selects it.
    frames.click(middle_x + 0.25f * frames.width, bar_y, draw);
    EXPECT_EQ(ramp.stops.size(), 4u);
    EXPECT_EQ(selected, 2);

    // The green stop dragged to 90 %: now after the new stop, still selected.
    frames.drag(ImVec2(middle_x, bar_y), ImVec2(frames.start.x + 0.9f * frames.width, bar_y), draw);
    // Dragging green from 0.5 to 0.9 carries it past the new stop at 0.75, so the selection
    // follows it to index 2.
    ASSERT_EQ(ramp.stops.size(), 4u);
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(ramp.stops[2].color, kGreen);
    EXPECT_NEAR(ramp.stops[2].position, 0.9f, 0.01f);
    EXPECT_LT(ramp.stops[1].position, ramp.stops[2].position);
}

TEST(RampCurveEditors, PointDraggedAboveThePlotStaysAtTheTop) {
    EditorFrames frames;
    nodes::SplineCurve curve;
    curve.points = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    int point = 0;
    auto draw = [&] { draw_curve_editor("##curve", curve, point, 104.0f); };
    frames.frame(draw);
    const float top = frames.start.y + frames.line;
    // The plot is 104 px tall, so 52 px down is y = 0.5, on the middle point.
    const ImVec2 middle(frames.start.x + 0.5f * frames.width, top + 52.0f);
    // Released 200 px above the plot, the point is clamped to y = 1 while its x stays near 0.5.
    frames.drag(middle, ImVec2(middle.x, top - 200.0f), draw);
    EXPECT_EQ(point, 1);
    EXPECT_FLOAT_EQ(curve.points[1].y, 1.0f);
    EXPECT_NEAR(curve.points[1].x, 0.5f, 0.01f);
}

}  // namespace
}  // namespace qh::ui
