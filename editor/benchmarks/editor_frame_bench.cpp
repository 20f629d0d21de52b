// CPU time of one editor frame, headless (no backends, no GPU): the default
// scene, the default dock layout, the menu bar and every panel the frame draws,
// through the shell's draw_ui as the tick calls it. Variants: the frame alone,
// and with the Add pop-up open (its sub-menus are the largest pop-up).

#include <benchmark/benchmark.h>

#include "editor/tests/editor_headless.h"

namespace {

void BM_EditorFrame(benchmark::State& state) {
    const bool popup = state.range(0) != 0;
    qh::ui::testing_support::EditorHeadless editor;
    editor.frames(3);
    if (popup) {
        editor.ui().mouse_move(500.0f, 200.0f);
        editor.shell.add_popup_requested = true;
        editor.frame();
    }
    for (auto _ : state) {
        editor.frame();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["vertices"] = double(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(1)->ArgName("add_popup")->Unit(benchmark::kMicrosecond);

}  // namespace
