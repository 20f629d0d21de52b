// The --render-offline mode through the real program, its files checked with the
// real tools: pngcheck, exrheader, vdb_print, python3-openvdb and Blender.

#include "app/offline_render_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/workspace_run.h"
#include "testing/file_contents.h"
#include "testing/openvdb_checks.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Regex;

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchDir;
using testing_support::run_workspace;

// The smallest render the command line allows: 64 x 64, one sample, few steps.
const std::string kSmallRender = " --frames 2 --samples 1 --width 64 --height 64";

// The renders' files and lines are what is checked: the solvers run on the small
// domain (at full size the liquid's set-up and steps took most of each run).
ProgramRun run_offline(const fs::path& cwd, const std::string& arguments) {
    return run_workspace(cwd, arguments, testing_support::kSmallDomain);
}

Regex summary_line(const std::string& scene, const std::string& size_and_samples, const std::string& prefix) {
    return Regex("\\[Offline PT\\] scene=" + scene + " " + size_and_samples +
                      " \\| trace=[0-9]+\\.[0-9] ms denoise=[0-9]+\\.[0-9] ms noise_cut=-?[0-9]+\\.[0-9]% \\| out=" +
                      prefix + "\\.png cycles=" + prefix + "_cycles/cycles_scene\\.xml\n");
}

void expect_images_accepted(const fs::path& dir, const std::string& prefix) {
    const ProgramRun png = run_program("pngcheck '" + (dir / (prefix + ".png")).string() + "'");
    EXPECT_EQ(png.exit_code, 0) << png.out << png.err;
    const ProgramRun exr = run_program("exrheader '" + (dir / (prefix + ".exr")).string() + "'");
    EXPECT_EQ(exr.exit_code, 0) << exr.out << exr.err;
    EXPECT_NE(exr.out.find("dataWindow (type box2i): (0 0) - (63 63)"), std::string::npos) << exr.out;
}

// Density, temperature and fuel as float grids with voxels, as OpenVDB's own
// tools read them.
void expect_gas_volumes(const std::vector<fs::path>& files) {
    test_support::expect_openvdb_float_grids(files, {"density", "temperature", "fuel"});
}

// The command line's clamps turn 0 samples into 1 and 10 pixels into 64; the
// default scene is the liquid dam break.
TEST(DisplayOfflineRender, DefaultSceneRendersTheLiquidWithImagesAndBridge) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("offline_liquid");
    const ProgramRun run = run_offline(dir.path, "--render-offline o/p --frames 3 --samples 0 --width 10 --height 10");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(regex_search(run.out, summary_line("dam-mesh", "64x64 1spp", "o/p"))) << run.out;
    expect_images_accepted(dir.path, "o/p");

    const fs::path bridge = dir / "o/p_cycles";
    const std::string obj = test_support::read_file(bridge / "quellhaven_liquid.obj");
    EXPECT_NE(obj.find("\nv "), std::string::npos);
    EXPECT_NE(obj.find("\nf "), std::string::npos) << "the liquid mesh has no faces";
    EXPECT_TRUE(fs::exists(bridge / "render_cycles_oidn.py"));
    EXPECT_FALSE(fs::exists(bridge / "quellhaven_volume.vdb"));
}

// Scene names are compared exactly: a liquid name in other case or with a space,
// and any other name, render the gas.
TEST(OfflineRenderScenes, OnlyTheExactLiquidNamesRenderTheLiquid) {
    for (const char* liquid : {"dam-mesh", "water-pbr-caustics", "ocean-wake-pbr"}) {
        EXPECT_TRUE(is_liquid_offline_scene(liquid)) << liquid;
    }
    for (const char* gas : {"DAM-MESH", "Dam-Mesh", "dam-mesh ", "dam-ssfr", "pyro-plume", "PYRO-PLUME", ""}) {
        EXPECT_FALSE(is_liquid_offline_scene(gas)) << gas;
    }
}

// The program takes that rule: a liquid name in capitals and the plume render the
// gas, on either backend. (An unknown name takes the same path as the capitals.)
TEST(DisplayOfflineRender, GasScenesWriteTheVolumeForOpenVdb) {
    QH_REQUIRE_DISPLAY();
    struct Case {
        const char* scene;
        const char* extra;
    };
    ScratchDir dir("offline_gas");
    std::vector<fs::path> volumes;
    for (const Case& c : {Case{"pyro-plume", ""}, Case{"DAM-MESH", ""}, Case{"pyro-plume", " --backend cpu"}}) {
        SCOPED_TRACE(std::string(c.scene) + c.extra);
        const std::string prefix = std::string(c.extra).empty() ? c.scene : "cpu";
        const ProgramRun run = run_offline(
            dir.path, "--render-offline " + prefix + " --scene " + c.scene + c.extra + kSmallRender);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(regex_search(run.out, summary_line(c.scene, "64x64 1spp", prefix))) << run.out;
        expect_images_accepted(dir.path, prefix);
        volumes.push_back(dir / (prefix + "_cycles") / "quellhaven_volume.vdb");
        EXPECT_FALSE(fs::exists(dir / (prefix + "_cycles") / "quellhaven_liquid.obj"));
    }
    expect_gas_volumes(volumes);
}

TEST(DisplayOfflineRender, UnwritablePrefixFails) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("offline_unwritable");
    // A regular file where the prefix needs a folder: no permission bits involved,
    // so it holds for root too.
    ASSERT_TRUE(test_support::write_file(dir / "blocker", "not a folder"));
    const ProgramRun run = run_offline(dir.path, "--render-offline blocker/p --scene pyro-plume" + kSmallRender);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("[OfflinePT] Offline render failed: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("[Offline PT]"), std::string::npos) << run.out;
}

// Blender (Debian's, or the one QUELLHAVEN_BLENDER_EXE names) builds the scene of
// both kinds of bridge folder without an error: the liquid's OBJ import and the
// gas's VDB volume. The script only renders when asked to (QUELLHAVEN_RUN_RENDER).
TEST(DisplayOfflineRenderBlender, GeneratedScriptsRunInBlender) {
    QH_REQUIRE_DISPLAY();
    std::string blender = "blender";
    if (const char* given = std::getenv("QUELLHAVEN_BLENDER_EXE"); given && *given) blender = given;
    if (run_program("command -v '" + blender + "'").exit_code != 0) {
        GTEST_SKIP() << "Blender is not installed (apt-get install blender, or set QUELLHAVEN_BLENDER_EXE)";
    }
    ScratchDir dir("offline_blender");
    // Blender runs the scripts in turn in one start (each script starts from the
    // factory settings; the first error ends Blender with exit code 1).
    std::string scripts;
    for (const char* scene : {"dam-mesh", "pyro-plume"}) {
        SCOPED_TRACE(scene);
        const std::string prefix = std::string("b_") + scene;
        const ProgramRun run =
            run_offline(dir.path, "--render-offline " + prefix + " --scene " + scene + kSmallRender);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const fs::path script = dir / (prefix + "_cycles") / "render_cycles_oidn.py";
        ASSERT_TRUE(fs::exists(script));
        scripts += " -P '" + script.string() + "'";
    }
    const ProgramRun blender_run = run_program("env -u QUELLHAVEN_RUN_RENDER '" + blender +
                                               "' -b --factory-startup --python-exit-code 1" + scripts);
    EXPECT_EQ(blender_run.exit_code, 0) << blender_run.out << blender_run.err;
}

}  // namespace
}  // namespace qh::ui
