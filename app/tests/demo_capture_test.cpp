#include "app/demo_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/tests/workspace_run.h"
#include "testing/file_contents.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Match;
using test_support::Regex;

using test_support::ProgramRun;
using test_support::ScratchDir;
using testing_support::run_workspace;

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// ---- frame arithmetic --------------------------------------------------------------------

TEST(DemoCaptureFrameBytes, SizesInSixtyFourBitsAndRefusesWhatCannotBeAddressed) {
    struct Case {
        uint32_t width, height, frames;
        bool ok;
        uint64_t bytes;
    };
    const Case cases[] = {
        {64, 48, 3, true, 12288},
        {4096, 4096, 10000, true, 67108864},
        // Past 4 GiB per frame: wrapped to 0 in 32 bits.
        {65536, 65536, 1, true, uint64_t{1} << 34},
        // x 4 leaves 64 bits.
        {kMaxU32, kMaxU32, 1, false, 0},
        // Each frame fits, the file offset of the last one does not.
        {65536, 65536, kMaxU32, false, 0},
        {0, 48, 3, false, 0},
        {64, 0, 3, false, 0},
        {64, 48, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 99;
        EXPECT_EQ(demo_capture_frame_bytes(c.width, c.height, c.frames, bytes), c.ok)
            << c.width << "x" << c.height << " x" << c.frames;
        EXPECT_EQ(bytes, c.bytes) << c.width << "x" << c.height << " x" << c.frames;
    }
}

// ---- scene table ---------------------------------------------------------------------------

TEST(DemoCaptureScenes, FourteenScenesFoundByExactName) {
    const std::vector<std::string> names = {
        "dam-mesh",          "dam-ssfr",           "splash-stylized",    "water-pbr-caustics",
        "waterfall-stylized-npr", "biolum-node-shader", "pyro-plume",   "pyro-bricks",
        "vortex-fire-spark", "mesh-collider-slash", "liquid-vortex-mesh", "ocean-wake-pbr",
        "ocean-stylized",    "cpu-simd-pyro"};
    ASSERT_EQ(demo_scenes_end() - demo_scenes_begin(), 14);
    for (const std::string& name : names) {
        const DemoScene* scene = find_demo_scene(name);
        ASSERT_NE(scene, nullptr) << name;
        EXPECT_EQ(scene->name, name);
        EXPECT_NE(scene->apply, nullptr) << name;
    }
    for (const char* other : {"PYRO-PLUME", "Dam-Mesh", "dam-mesh ", "", "bench"}) {
        EXPECT_EQ(find_demo_scene(other), nullptr) << other;
    }
}

TEST(DemoCaptureScenes, CameraSweepsFromFirstToLastRecordedFrame) {
    const DemoScene& scene = *find_demo_scene("pyro-bricks");  // -42 .. 14
    EXPECT_FLOAT_EQ(demo_frame_yaw(scene, 0, 1), -42.0f);
    EXPECT_FLOAT_EQ(demo_frame_yaw(scene, 0, 2), -42.0f);
    EXPECT_FLOAT_EQ(demo_frame_yaw(scene, 1, 2), 14.0f);
    EXPECT_FLOAT_EQ(demo_frame_yaw(scene, 2, 5), -14.0f);
}

// A configuration that cannot be captured ends before anything starts: no window,
// no device, so this runs anywhere.
TEST(DemoCaptureConfig, RefusedBeforeStartUp) {
    struct Case {
        const char* output;
        uint32_t width, height, frames;
    };
    const Case cases[] = {
        {"", 64, 64, 2}, {"f.raw", 0, 64, 2}, {"f.raw", 64, 0, 2}, {"f.raw", 64, 64, 0}, {"f.raw", kMaxU32, kMaxU32, 1},
    };
    for (const Case& c : cases) {
        AppShell shell;
        DemoCaptureConfig config;
        config.output = c.output;
        config.width = c.width;
        config.height = c.height;
        config.frames = c.frames;
        testing::internal::CaptureStderr();
        EXPECT_EQ(shell.capture_demo(config), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Invalid capture configuration."), std::string::npos) << err;
        EXPECT_EQ(shell.vk.device, VK_NULL_HANDLE);
        EXPECT_EQ(shell.window, nullptr);
    }
}

// ---- the program -----------------------------------------------------------------------------

// The frames of a capture file, each width x height x 4 bytes.
std::vector<std::string> split_frames(const std::string& bytes, size_t frame_bytes) {
    std::vector<std::string> frames;
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) frames.push_back(bytes.substr(at, frame_bytes));
    return frames;
}

// Spread of the RGB bytes of one frame: a black, white or flat frame has none.
double rgb_spread(const std::string& frame) {
    double sum = 0.0, sum_sq = 0.0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < frame.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double v = static_cast<unsigned char>(frame[i + c]);
            sum += v;
            sum_sq += v * v;
            ++n;
        }
    }
    const double mean = sum / double(n);
    return std::sqrt(std::max(0.0, sum_sq / double(n) - mean * mean));
}

// --height 48 is raised to 64 by the command line's clamp (64..4096).
TEST(DisplayDemoCapture, WritesRecordedFramesThatDifferAndShowSomething) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("demo_capture");
    const ProgramRun run = run_workspace(
        dir.path, "--capture-demo f.raw --scene pyro-plume --width 64 --height 48 --frames 3 --warmup 2");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Rendered scene 'pyro-plume' (3 frames, 64x64) -> f.raw"), std::string::npos) << run.out;

    const std::string bytes = test_support::read_file(dir / "f.raw");
    ASSERT_EQ(bytes.size(), 3u * 64 * 64 * 4);
    const std::vector<std::string> frames = split_frames(bytes, 64 * 64 * 4);
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_GT(rgb_spread(frames[k]), 10.0) << "frame " << k << " is flat";
        for (size_t other = k + 1; other < frames.size(); ++other) {
            EXPECT_NE(frames[k], frames[other]) << "frames " << k << " and " << other;
        }
        // The display image is opaque.
        for (size_t i = 3; i < frames[k].size(); i += 4) ASSERT_EQ(static_cast<unsigned char>(frames[k][i]), 255);
    }
}

// Run with the per-pass timings asked for: the [Bench] line stays the one line of
// its format, and the passes follow it on lines of their own.
TEST(DisplayDemoCapture, BenchPrintsOneLineAndWritesNothing) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("demo_bench");
    ::setenv("QUELLHAVEN_BENCH_PASSES", "1", 1);
    const ProgramRun run =
        run_workspace(dir.path, "--capture-demo bench --scene pyro-plume --frames 2 --width 10 --height 10");
    ::unsetenv("QUELLHAVEN_BENCH_PASSES");
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const Regex line(
        "\\[Bench\\] scene=pyro-plume res=64x64 frames=2 avg_ms=([0-9]+\\.[0-9]{2}) viewport_fps=([0-9]+\\.[0-9])\n");
    const size_t first = run.out.find("[Bench]");
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[Bench]", first + 1), std::string::npos) << "more than one [Bench] line\n" << run.out;
    Match match;
    const std::string rest = run.out.substr(first);
    ASSERT_TRUE(regex_search_at_start(rest, match, line)) << rest;
    const double avg_ms = std::stod(match[1]);
    const double fps = std::stod(match[2]);
    EXPECT_GT(avg_ms, 0.0);
    // Both printed rounded: fps within the rounding of avg_ms and its own.
    EXPECT_NEAR(fps, 1000.0 / avg_ms, 1000.0 / avg_ms * 0.01 + 0.05);
    EXPECT_TRUE(fs::is_empty(dir.path)) << "bench mode wrote a file";

    // The passes of the recorded frames: the solver's, the raymarcher's and the
    // colour pass's scopes, once per frame each; they fit in the submissions that
    // hold them, and those in the frame.
    const Regex pass("\\[Bench pass\\] ms= *([0-9]+\\.[0-9]{2}) calls= *([0-9]+\\.[0-9]) share= *[0-9.]+% name=(.+)");
    std::map<std::string, std::pair<double, double>> passes;  // name -> ms, calls per frame
    double pass_ms = 0.0, submission_ms = 0.0;
    for (const Match& found : regex_find_all(rest, pass)) {
        const std::string name = found[3];
        const double ms = std::stod(found[1]);
        passes[name] = {ms, std::stod(found[2])};
        (name.ends_with("(wall)") ? submission_ms : pass_ms) += ms;
    }
    for (const char* name : {"Volume Raymarch", "OCIO Tonemap", "Viewport Grid", "Render submission (wall)"}) {
        ASSERT_TRUE(passes.count(name)) << name << "\n" << rest;
        EXPECT_DOUBLE_EQ(passes[name].second, 1.0) << name;
    }
    EXPECT_GE(passes.size(), 7u) << "the pyro step's own passes are missing\n" << rest;
    const double rounding = 0.01 * double(passes.size());
    EXPECT_LE(pass_ms, submission_ms + rounding) << rest;
    EXPECT_LE(submission_ms, avg_ms + rounding) << rest;
}

TEST(DisplayDemoCapture, UnknownSceneEndsWithoutFile) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("demo_unknown");
    const ProgramRun run = run_workspace(dir.path, "--capture-demo f.raw --scene Pyro-Plume --frames 1");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Unknown demo capture scene 'Pyro-Plume'."), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "f.raw"));
}

// Every scene starts, simulates a frame's steps and renders a frame that is neither
// black, white nor flat. One program run per scene, each its own test so that the
// runs spread over the test runner's jobs; one frame, since a program start and the
// first frame's steps are what this costs. The scenes' set-up and rendering are what
// is checked, so the solvers run on the smallest domain, the same box in coarser
// voxels (at full size the liquid's seeding and first steps took 10-25 s of each run
// on the software driver; on 8 bricks per axis 4-9 s, on 4 a quarter less, with the
// same frames but for the voxel size and the same spread of colours).
class DisplayDemoSceneCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(DisplayDemoSceneCapture, ExitsZeroAndRenders) {
    QH_REQUIRE_DISPLAY();
    const std::string name = GetParam();
    ScratchDir dir("demo_scene");
    const ProgramRun run = run_workspace(
        dir.path, "--capture-demo f.raw --scene " + name + " --width 64 --height 48 --frames 1",
        testing_support::kSmallestDomain);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string frame = test_support::read_file(dir / "f.raw");
    ASSERT_EQ(frame.size(), 64u * 64 * 4);
    EXPECT_GT(rgb_spread(frame), 10.0);
}

std::vector<const char*> demo_scene_names() {
    std::vector<const char*> names;
    for (const DemoScene* scene = demo_scenes_begin(); scene != demo_scenes_end(); ++scene) names.push_back(scene->name);
    return names;
}

// The prefix keeps the full names under Display*, with the display tests' label
// and environment.
INSTANTIATE_TEST_SUITE_P(DisplayEveryScene, DisplayDemoSceneCapture, ::testing::ValuesIn(demo_scene_names()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace qh::ui
