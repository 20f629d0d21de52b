// Start-up cost of the editor fonts: loading the three fonts and building the
// atlas, with and without the Japanese glyphs merged into the regular font,
// and the atlas texture each gives.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include "ui/fonts.h"

namespace {

void BM_LoadFontsAndBuildAtlas(benchmark::State& state) {
    const bool japanese = state.range(0) != 0;
    qh::ui::FontCandidates candidates = qh::ui::default_font_candidates();
    if (!japanese) candidates.japanese.clear();
    int width = 0, height = 0;
    for (auto _ : state) {
        ImGuiContext* context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        qh::ui::load_fonts(qh::ui::kDefaultFontSize, candidates);
        unsigned char* pixels = nullptr;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        benchmark::DoNotOptimize(pixels);
        ImGui::DestroyContext(context);
    }
    state.counters["atlas_width"] = width;
    state.counters["atlas_height"] = height;
    state.counters["atlas_MiB_rgba"] = double(width) * height * 4 / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadFontsAndBuildAtlas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
