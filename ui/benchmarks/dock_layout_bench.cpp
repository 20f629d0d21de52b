// CPU cost of the dock layer in an editor frame: one headless Dear ImGui frame
// with the dock space, a main menu bar and the six docked windows of the
// default layout (each with one line of text), against the same frame with six
// plain floating windows. The difference is what the layer adds per frame.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include "ui/dock_layout.h"
#include "testing/imgui_headless.h"

namespace {

constexpr const char* kTitles[] = {"3D Viewport", "Outliner", "Properties", "Node Graph", "Timeline", "Hardware Profiler"};

void build_default_layout(ImGuiID space) {
    using namespace qh::ui;
    dock_builder_remove_node(space);
    dock_builder_add_node(space);
    ImGuiID left = 0, top_left = 0, bottom_right = 0;
    const ImGuiID right = dock_builder_split_node(space, ImGuiDir_Right, 0.28f, nullptr, &left);
    const ImGuiID bottom_left = dock_builder_split_node(left, ImGuiDir_Down, 0.35f, nullptr, &top_left);
    const ImGuiID top_right = dock_builder_split_node(right, ImGuiDir_Up, 0.27f, nullptr, &bottom_right);
    dock_builder_dock_window("3D Viewport", top_left);
    dock_builder_dock_window("Outliner", top_right);
    dock_builder_dock_window("Properties", bottom_right);
    for (const char* tab : {"Node Graph", "Timeline", "Hardware Profiler"}) dock_builder_dock_window(tab, bottom_left);
    dock_builder_finish(space);
}

void BM_EditorFrame(benchmark::State& state) {
    const bool docked = state.range(0) != 0;
    qh::ui::DockLayout dock;
    qh::ui::testing_support::ImGuiHeadless ui;
    if (docked) qh::ui::dock_install(dock);
    bool first = true;
    auto frame = [&] {
        ui.frame([&] {
            const ImGuiID space = qh::ui::dock_space_over_viewport();
            if (docked && first) build_default_layout(space);
            first = false;
            if (ImGui::BeginMainMenuBar()) ImGui::EndMainMenuBar();
            for (const char* title : kTitles) {
                if (qh::ui::dock_begin(title)) ImGui::TextUnformatted(title);
                qh::ui::dock_end();
            }
        });
    };
    frame();
    for (auto _ : state) frame();
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(1)->ArgName("docked")->Unit(benchmark::kMicrosecond);

}  // namespace
