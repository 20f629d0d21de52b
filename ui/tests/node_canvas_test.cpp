// The node canvas: fit, the early-frames rule, and pan and zoom from input.

#include "ui/node_canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qh::ui {
namespace {

// With the 10 x 10 box at (100, 50), its centre is (105, 55) and the zoom is capped at 1.15. The
// pan puts the centre mid-canvas: x = 400 - 120.75 = 279.25, y = 150 - 63.25 = 86.75.
TEST(NodeCanvas, FitFramesTheBoxesWithinTheZoomLimits) {
    CanvasView view;
    view.size = {800.0f, 300.0f};
    // A 10 x 10 graph counts as 120 x 60 and is capped at zoom 1.15.
    fit_canvas_to_boxes(view, {{1, {100.0f, 50.0f}, {10.0f, 10.0f}}});
    EXPECT_FALSE(view.fit_pending);
    EXPECT_FLOAT_EQ(view.zoom, 1.15f);
    EXPECT_FLOAT_EQ(view.pan.x, 400.0f - 105.0f * 1.15f);
    EXPECT_FLOAT_EQ(view.pan.y, 150.0f - 55.0f * 1.15f);

    // A wide graph is held at 0.45.
    view.fit_pending = true;
    // 800 / 5000 would zoom to 0.16, so the zoom is held at its lower limit of 0.45.
    fit_canvas_to_boxes(view, {{1, {0.0f, 0.0f}, {5000.0f, 80.0f}}});
    EXPECT_FLOAT_EQ(view.zoom, 0.45f);

    // A small canvas keeps the fit pending; an empty graph clears it, view unchanged.
    CanvasView small;
    small.size = {64.0f, 400.0f};
    fit_canvas_to_boxes(small, {{1, {0.0f, 0.0f}, {10.0f, 10.0f}}});
    // A 64-pixel-wide canvas is too small to fit, so the request stays pending until a later call.
    EXPECT_TRUE(small.fit_pending);
    small.size = {400.0f, 400.0f};
    fit_canvas_to_boxes(small, {});
    // An empty box list clears the pending flag and leaves the zoom at its default of 1.
    EXPECT_FALSE(small.fit_pending);
    EXPECT_EQ(small.zoom, 1.0f);
}

TEST(NodeCanvas, EarlyFramesRefitWhenTheSizeSettles) {
    CanvasView view;
    view.fit_pending = false;
    // On frame 0 any size starts a fit.
    note_canvas_size(view, {800.0f, 300.0f}, 0);
    EXPECT_TRUE(view.fit_pending);
    view.fit_pending = false;
    // Frame 5 still counts as early, so a 100-pixel change refits. By frame 6 the size is taken as
    // settled, though view.size is still updated.
    note_canvas_size(view, {803.0f, 304.0f}, 1);  // within 4 pixels
    EXPECT_FALSE(view.fit_pending);
    note_canvas_size(view, {900.0f, 304.0f}, 5);
    EXPECT_TRUE(view.fit_pending);
    view.fit_pending = false;
    note_canvas_size(view, {400.0f, 200.0f}, 6);  // settled: no refit any more
    EXPECT_FALSE(view.fit_pending);
    EXPECT_EQ(view.size, glm::vec2(400.0f, 200.0f));
}

TEST(NodeCanvas, GridStep) {
    // Three argument pairs pin the step values: 32, 10 and 96.
    EXPECT_FLOAT_EQ(canvas_grid_step(1.0f, 1.0f), 32.0f);
    EXPECT_FLOAT_EQ(canvas_grid_step(1.0f, 0.2f), 10.0f);
    EXPECT_FLOAT_EQ(canvas_grid_step(2.0f, 1.5f), 96.0f);
}

TEST(NodeCanvas, InputPansAndZooms) {
    const glm::vec2 mouse(300.0f, 200.0f);
    const struct {
        const char* what;
        CanvasInput input;
        glm::vec2 pan;
        float zoom;
    } cases[] = {
        {"not hovered", {false, mouse, {5, 5}, true, false, false, false, false, 0, 2, 1.5f}, {0, 0}, 1.0f},
        {"wheel pans y", {true, mouse, {}, false, false, false, false, false, 0, 2, 1}, {0, 72}, 1.0f},
        {"horizontal wheel pans x", {true, mouse, {}, false, false, false, false, false, -1, 0, 1}, {-36, 0}, 1.0f},
        {"shift sends the wheel to x", {true, mouse, {}, false, false, false, false, true, 3, 1, 1}, {36, 0}, 1.0f},
        {"middle drag pans", {true, mouse, {7, -3}, true, false, false, false, false, 0, 0, 1}, {7, -3}, 1.0f},
        {"alt with left drag pans", {true, mouse, {7, -3}, false, true, true, false, false, 0, 0, 1}, {7, -3}, 1.0f},
        {"left drag alone does not", {true, mouse, {7, -3}, false, true, false, false, false, 0, 0, 1}, {0, 0}, 1.0f},
        {"ctrl wheel zooms", {true, mouse, {}, false, false, false, true, false, 0, 1, 1}, {-36, -24}, 1.12f},
        {"pinch zooms", {true, mouse, {}, false, false, false, false, false, 0, 0, 2.0f}, {-300, -200}, 2.0f},
        {"pinch within 1e-4 is ignored", {true, mouse, {}, false, false, false, false, false, 0, 0, 1.00005f}, {0, 0}, 1.0f},
    };
    for (const auto& c : cases) {
        CanvasView view;
        // Each case starts from pan (0, 0) at zoom 1. The wheel pans 36 pixels per step: 2
        // vertical steps give y 72, and -1 horizontal gives x -36. Zooming keeps the point under
        // the mouse fixed: pan = mouse - mouse * zoom, so Ctrl with one wheel step gives 300 - 336
        // = -36 and 200 - 224 = -24. A pinch of 2 gives -300 and -200, while a pinch within 1e-4
        // of 1 changes nothing.
        apply_canvas_input(view, c.input);
        EXPECT_NEAR(view.pan.x, c.pan.x, 1e-3f) << c.what;
        EXPECT_NEAR(view.pan.y, c.pan.y, 1e-3f) << c.what;
        EXPECT_NEAR(view.zoom, c.zoom, 1e-6f) << c.what;
    }
}

}  // namespace
}  // namespace qh::ui
