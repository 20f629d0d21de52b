// The editor as the program captures it: one run of the program per view of
// --capture-ui, and the PNG checked as a user would look at it (its size and
// format, the theme's colours in the right byte order, the default dock layout).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/workspace_run.h"
#include "testing/display.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchDir;
using testing_support::run_workspace;

// The PNG decoded by Pillow: "MODE W H" on the first line, then the raw pixels.
struct DecodedPng {
    std::string mode;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
    bool is(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) const {
        const uint8_t* p = at(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    }
};

DecodedPng decode_png(const fs::path& file) {
    const ProgramRun run = run_program(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "print(im.mode, im.size[0], im.size[1]); sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())' '" +
        file.string() + "'");
    DecodedPng png;
    const size_t eol = run.out.find('\n');
    if (run.exit_code != 0 || eol == std::string::npos) return png;
    char mode[16] = {};
    if (std::sscanf(run.out.c_str(), "%15s %u %u", mode, &png.width, &png.height) != 3) return png;
    png.mode = mode;
    png.rgba.assign(run.out.begin() + std::ptrdiff_t(eol + 1), run.out.end());
    return png;
}

// The dock spaces are separated by a one-pixel gap in the background colour
// (11, 11, 13) between two border lines.
constexpr uint8_t kDeep[3] = {11, 11, 13};

bool column_is_gap(const DecodedPng& png, uint32_t x, uint32_t y0, uint32_t y1) {
    uint32_t hits = 0;
    for (uint32_t y = y0; y < y1; ++y) hits += png.is(x, y, kDeep[0], kDeep[1], kDeep[2]);
    return hits >= (y1 - y0) * 95 / 100;
}

bool row_is_gap(const DecodedPng& png, uint32_t y, uint32_t x0, uint32_t x1) {
    uint32_t hits = 0;
    for (uint32_t x = x0; x < x1; ++x) hits += png.is(x, y, kDeep[0], kDeep[1], kDeep[2]);
    return hits >= (x1 - x0) * 95 / 100;
}

// One view's capture checked as a user would look at it: size, format, the
// theme's colours in the right byte order and the default dock layout.
void check_capture(const std::string& view, const ProgramRun& run, const fs::path& png_file) {
    SCOPED_TRACE(view);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const DecodedPng png = decode_png(png_file);
    ASSERT_EQ(png.mode, "RGBA");
    const std::string logged = "[CaptureUI] Captured native UI view '" + view + "' (" + std::to_string(png.width) +
                               "x" + std::to_string(png.height) + ") -> ui.png";
    EXPECT_NE(run.out.find(logged), std::string::npos) << run.out;
    EXPECT_EQ(png.width, 1600u);
    EXPECT_EQ(png.height, 960u);
    ASSERT_EQ(png.rgba.size(), size_t(png.width) * png.height * 4);
    EXPECT_EQ(run_program("pngcheck '" + png_file.string() + "'").exit_code, 0);

    // The menu bar in the theme's near-black, between the menus and the strip.
    EXPECT_TRUE(png.is(png.width / 2, 3, kDeep[0], kDeep[1], kDeep[2]));
    // The accent blue (selected tab lines, the rail's tab) and not its swapped form.
    size_t accent = 0, swapped = 0;
    for (size_t p = 0; p < png.rgba.size(); p += 4) {
        const uint8_t* c = &png.rgba[p];
        accent += c[0] == 94 && c[1] == 184 && c[2] == 255;
        swapped += c[0] == 255 && c[1] == 184 && c[2] == 94;
    }
    EXPECT_GT(accent, 50u);
    EXPECT_EQ(swapped, 0u);

    // The right column's border near 0.72 W, over the whole work height.
    const uint32_t W = png.width, H = png.height;
    int32_t split_x = -1;
    for (uint32_t x = W * 70 / 100; x < W * 74 / 100 && split_x < 0; ++x) {
        if (column_is_gap(png, x, H / 10, H * 9 / 10)) split_x = int32_t(x);
    }
    EXPECT_GE(split_x, 0) << "no dock border near x = 0.72 W";
    // The bottom panels take 0.35 of the left work height (below the menu bar).
    int32_t menu_bottom = -1;
    for (uint32_t y = 3; y < H / 10 && menu_bottom < 0; ++y) {
        if (!png.is(W / 2, y, kDeep[0], kDeep[1], kDeep[2])) menu_bottom = int32_t(y);
    }
    ASSERT_GT(menu_bottom, 0);
    const uint32_t left_right = split_x > 0 ? uint32_t(split_x) : W * 70 / 100;
    int32_t split_y = -1;
    for (uint32_t y = H / 2; y < H * 9 / 10 && split_y < 0; ++y) {
        if (row_is_gap(png, y, 8, left_right - 8)) split_y = int32_t(y);
    }
    ASSERT_GE(split_y, 0) << "no dock border below the viewport";
    const double bottom_share = double(H - split_y) / double(H - menu_bottom);
    EXPECT_NEAR(bottom_share, 0.35, 0.02);
}

// One program run per view, each its own test so that the runs spread over the
// test runner's jobs (a run is start-up and 36 editor frames of a playing scene,
// half a minute on the software driver).
class DisplayUiCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(DisplayUiCapture, WritesTheDockedEditor) {
    QH_REQUIRE_DISPLAY();
    const std::string view = GetParam();
    ScratchDir dir("ui_capture_" + view);
    // The editor's layout and colours are what is checked: the solvers behind the
    // viewport run on the smallest domain (on 8 bricks per axis the liquid's steps
    // alone took a second of each of the 36 frames of the water views).
    const ProgramRun run = run_workspace(dir.path, "--capture-ui ui.png --ui-view " + view,
                                         testing_support::kSmallestDomain);
    check_capture(view, run, dir.path / "ui.png");
}

// The prefix keeps the full names under Display*, with the display tests' label
// and environment.
INSTANTIATE_TEST_SUITE_P(DisplayFourViews, DisplayUiCapture,
                         ::testing::Values("sim-setup", "shader-look", "mesh-export", "ember-vdb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace qh::ui
