#pragma once
// The main menu bar's rules that need no frame: the statistics strip's fitting
// rule and smoothing, and the New Scene action that File > New Scene runs.
//
// The bar itself (AppShell::draw_main_menu_bar, main_menu_bar.cpp) draws the
// brand mark, the seven menus and, right-aligned, the statistics strip. It holds
// no state: every item edits the shell or sets one of its request flags.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "scene/orbit_camera.h"

namespace qh::ui {

class AppShell;

// ---- Statistics strip ------------------------------------------------------------------

// The strip's texts, left to right; the FPS text is always the first shown.
enum StatsText : int32_t { kStatsFps = 0, kStatsGpu, kStatsCpu, kStatsBricks, kStatsVram, kStatsTextCount };

struct StatsStripLayout {
    int32_t shown = 0;     // texts shown, counted from the FPS text (1..5)
    float width = 0.0f;    // W: the pill's width
    bool visible = false;  // false: the window is too narrow even for the FPS pill
};

// Which texts fit into `available` pixels at UI scale `scale`, given each text's
// width: the pill holds 12 s of padding either side and 18 s between texts, and
// texts drop from the right (VRAM first) as the room shrinks.
StatsStripLayout fit_stats_strip(float available, float scale, const std::array<float, kStatsTextCount>& text_widths);

// The GPU frame time the strip shows: this frame's sum of the profiler scopes,
// smoothed 0.15 / 0.85 against the previous value once two frames have run.
double smooth_gpu_ms(double previous, double frame_sum_ms, uint32_t frame_counter);

// The five texts ("60.0 FPS", "GPU 1.2 ms", "CPU 16.7 ms", "Bricks 12/2048",
// "VRAM 345 MB") for the shell's current statistics.
std::array<std::string, kStatsTextCount> stats_strip_texts(const AppShell& shell);

// The colour of the FPS text: blue from 20 FPS on, the warning orange below.
uint32_t stats_fps_color(double fps);

// Help > "View README...": the README that the build folder and the installation
// keep one level up from the program's folder under this name. The item is left
// out where there is none.
inline constexpr const char* kReadmeFileName = "quellhaven-README.md";
std::filesystem::path installed_readme(const std::filesystem::path& executable_folder);
// A "file://" address for an absolute path, every byte other than letters, digits,
// "-._~/" percent-encoded.
std::string file_url(const std::filesystem::path& path);

}  // namespace qh::ui
