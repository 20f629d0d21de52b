// A node dragged through simulation graphs of 100, 1000 and 4095 nodes (the project
// format's cap), laid out as the Auto Layout button leaves them:
//   BM_SimRelayoutDragStep  the re-layout one drag frame would run (the dragged node
//                           moved by a few pixels, the others pushed aside)
//   BM_SimGraphDragFrame    a whole headless editor frame with the node grabbed and
//                           the mouse moving, as the editor draws it today (graphs
//                           above its live re-layout limit re-layout when the drag
//                           ends, not here)

#include <benchmark/benchmark.h>

#include <random>

#include "editor/editor_frame.h"
#include "editor/tests/editor_headless.h"
#include "ui/dock_layout.h"
#include "ui/node_layout.h"

namespace {

using qh::nodes::SimGraph;
using qh::nodes::SimNodeType;

// Random node types, each node linked from an earlier one, then auto laid out.
void fill_random_graph(SimGraph& graph, int count, const qh::ui::UiFonts& fonts) {
    graph.clear();
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        const auto type = static_cast<SimNodeType>(rng() % qh::nodes::kSimNodeTypeCount);
        const int32_t id = graph.add_node(type, qh::nodes::sim_node_type_name(type), {0.0f, 0.0f});
        if (i > 0) graph.connect(1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(i)), id, 0, 0);
    }
    qh::ui::auto_layout_sim_graph(graph, fonts);
}

void BM_SimRelayoutDragStep(benchmark::State& state) {
    qh::ui::testing_support::EditorHeadless editor;
    editor.frames(2);
    SimGraph& graph = editor.shell.sim_graph;
    fill_random_graph(graph, static_cast<int>(state.range(0)), editor.shell.fonts);
    const int32_t pinned = graph.nodes[graph.nodes.size() / 2].id;
    for (auto _ : state) {
        graph.find_node(pinned)->editor_pos += glm::vec2(3.0f, 2.0f);
        qh::ui::relayout_sim_graph(graph, pinned, editor.shell.fonts);
    }
}
BENCHMARK(BM_SimRelayoutDragStep)->Arg(100)->Arg(1000)->Arg(4095)->Unit(benchmark::kMillisecond);

void BM_SimGraphDragFrame(benchmark::State& state) {
    qh::ui::testing_support::EditorHeadless editor;
    // The program's renderer takes vertex offsets, so a draw list may pass 65536
    // vertices; nothing renders here, so the flag only lifts Dear ImGui's check.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    qh::ui::dock_focus_window(qh::ui::kNodeGraphWindow);
    editor.frames(3);
    qh::ui::AppShell& shell = editor.shell;
    shell.frame_counter = 100;
    fill_random_graph(shell.sim_graph, static_cast<int>(state.range(0)), shell.fonts);
    shell.sim_canvas.fit_pending = true;
    editor.frames(2);
    const ImVec2 start(shell.sim_canvas.origin.x + 200.0f, shell.sim_canvas.origin.y + 100.0f);
    editor.ui().mouse_move(start.x, start.y);
    editor.ui().mouse_button(0, true);
    editor.frame();
    shell.dragged_sim_node = shell.sim_graph.nodes[shell.sim_graph.nodes.size() / 2].id;
    float offset = 0.0f;
    for (auto _ : state) {
        offset = offset > 200.0f ? 0.0f : offset + 3.0f;
        editor.ui().mouse_move(start.x + offset, start.y);
        editor.frame();
    }
    editor.ui().mouse_button(0, false);
    editor.frame();
}
BENCHMARK(BM_SimGraphDragFrame)->Arg(100)->Arg(1000)->Arg(4095)->Unit(benchmark::kMillisecond);

}  // namespace
