// Node boxes measured with the real fonts, and the canvas reading Dear ImGui's input,
// in a headless Dear ImGui context.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#include "nodes/shader_graph.h"
#include "nodes/sim_graph.h"
#include "ui/fonts.h"
#include "ui/node_canvas.h"
#include "ui/node_layout.h"
#include "testing/imgui_headless.h"

namespace qh::ui {
namespace {

bool dejavu_installed() {
    return std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") &&
           std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
}

TEST(NodeLayoutFonts, SizesFromTheFontsAgainstTheFallbacks) {
    if (!dejavu_installed()) GTEST_SKIP() << "DejaVu fonts are not installed";
    testing_support::ImGuiHeadless ui;
    ui.clear_fonts();
    const UiFonts fonts = load_fonts(15.5f);
    ui.rebuild_fonts();
    ASSERT_NE(fonts.bold, nullptr);
    ASSERT_NE(fonts.regular, nullptr);

    nodes::SimGraph sim;
    ui.frame([&] {
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.5f);
        for (const nodes::SimNode& node : sim.nodes) {
            const glm::vec2 size = sim_node_size(node, fonts.bold, fonts.regular, 15.5f);
            EXPECT_GE(size.x, 186.0f);
            EXPECT_FLOAT_EQ(size.y, std::max(74.0f, 0.5f * 1.4f + 76.0f));
            const float title = fonts.bold->CalcTextSizeA(15.5f, 1000.0f, 0.0f, node.name.c_str()).x;
            EXPECT_FLOAT_EQ(size.x,
                            std::max({title + 36.0f,
                                      fonts.regular->CalcTextSizeA(13.64f, 1000.0f, 0.0f,
                                                                   nodes::sim_node_type_name(node.type)).x + 36.0f,
                                      186.0f}));
        }
        // A long name widens the box; the width stops growing at 1000 pixels of text.
        nodes::SimNode long_name;
        long_name.name = std::string(400, 'W');
        EXPECT_LE(sim_node_size(long_name, fonts.bold, fonts.regular, 15.5f).x, 1000.0f + 36.0f + 1.0f);
        EXPECT_GT(sim_node_size(long_name, fonts.bold, fonts.regular, 15.5f).x, 900.0f);

        nodes::ShaderGraph shader;
        for (const nodes::ShaderNode& node : shader.nodes) {
            const glm::vec2 size = shader_node_size(node, fonts.bold, fonts.regular, 15.5f);
            EXPECT_GE(size.x, 184.0f);
            const size_t rows = std::max({nodes::shader_node_inputs(node.type).size(),
                                          nodes::shader_node_outputs(node.type).size(), size_t{1}});
            const bool strip = node.type == nodes::ShaderNodeType::ColorConstant ||
                               node.type == nodes::ShaderNodeType::ColorRamp ||
                               node.type == nodes::ShaderNodeType::MixColor;
            EXPECT_FLOAT_EQ(size.y, 21.5f * rows + 42.0f + (strip ? 20.0f : 0.0f)) << node.name;
        }
    });

    // With a context the auto layout measures; the boxes it placed do not overlap.
    ui.frame([&] {
        auto_layout_sim_graph(sim, fonts);
        std::vector<NodeLayoutItem> boxes;
        for (const nodes::SimNode& node : sim.nodes) {
            boxes.push_back({node.id, node.editor_pos, sim_node_size(node, fonts.bold, fonts.regular, 15.5f)});
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            std::vector<NodeLayoutItem> others(boxes.begin() + static_cast<long>(i) + 1, boxes.end());
            EXPECT_TRUE(rect_is_free(others, boxes[i].position, boxes[i].size, 28.0f)) << boxes[i].id;
        }
    });
}

// A context that has not begun a frame has no current font: the layout uses the
// fixed box sizes instead of reading through it (the editor rebuilds the graph
// from the scene whenever an action asks, frame or not).
TEST(NodeLayoutFonts, ContextBeforeItsFirstFrameUsesTheFixedSizes) {
    testing_support::ImGuiHeadless ui;
    ASSERT_EQ(ImGui::GetFont(), nullptr);
    nodes::SimGraph sim;
    auto_layout_sim_graph(sim, UiFonts{});
    nodes::SimGraph without_context;
    ImGui::SetCurrentContext(nullptr);
    auto_layout_sim_graph(without_context, UiFonts{});
    ImGui::SetCurrentContext(ui.context());
    ASSERT_EQ(sim.nodes.size(), without_context.nodes.size());
    for (size_t i = 0; i < sim.nodes.size(); ++i) {
        EXPECT_EQ(sim.nodes[i].editor_pos, without_context.nodes[i].editor_pos) << sim.nodes[i].name;
    }
}

TEST(NodeCanvasInput, ReadsDearImGuisInputOnlyWhileHovered) {
    testing_support::ImGuiHeadless ui;
    CanvasView view;
    view.origin = {100.0f, 100.0f};
    view.size = {600.0f, 400.0f};
    ui.mouse_move(300.0f, 250.0f);
    ui.frame([] {});

    // Middle drag.
    ui.mouse_button(2, true);
    ui.mouse_move(310.0f, 245.0f);
    ui.frame([&] { apply_canvas_input(view, read_canvas_input(true, 1.0f)); });
    EXPECT_EQ(view.pan, glm::vec2(10.0f, -5.0f));
    ui.mouse_button(2, false);

    // Ctrl with the wheel zooms about the mouse; not hovered does nothing.
    ui.key(kKeyLeftCtrl, true);
    ui.mouse_wheel(1.0f);
    ui.frame([&] { apply_canvas_input(view, read_canvas_input(false, 1.0f)); });
    EXPECT_EQ(view.zoom, 1.0f);
    ui.mouse_wheel(1.0f);
    ui.frame([&] { apply_canvas_input(view, read_canvas_input(true, 1.0f)); });
    EXPECT_FLOAT_EQ(view.zoom, 1.12f);
    ui.key(kKeyLeftCtrl, false);

    // Shift sends the wheel to x.
    const glm::vec2 before = view.pan;
    ui.key(kKeyLeftShift, true);
    ui.mouse_wheel(-1.0f, 2.0f);
    ui.frame([&] { apply_canvas_input(view, read_canvas_input(true, 1.0f)); });
    EXPECT_FLOAT_EQ(view.pan.x, before.x - 36.0f);
    EXPECT_FLOAT_EQ(view.pan.y, before.y);
    ui.key(kKeyLeftShift, false);

    // The toolbar's percentage requests a fit.
    view.fit_pending = false;
    ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Canvas toolbar");
        draw_canvas_zoom_toolbar(view);
        ImGui::End();
    });
    EXPECT_FALSE(view.fit_pending);
}

}  // namespace
}  // namespace qh::ui
