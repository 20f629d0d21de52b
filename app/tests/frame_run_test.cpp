// The frame loop as a user meets it: the real program under an X display, on the
// software driver with the validation layer and its synchronisation checks, in a
// scratch working folder with APPDATA pointed at a scratch folder of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "testing/display.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Match;
using test_support::Regex;
using test_support::ProgramRun;
using test_support::run_program;

// A run of the program in `folder` (its working directory) with APPDATA at
// folder/appdata. Validation is on unless QH_TEST_VALIDATION=0, as for the shared
// GPU test context: the layer, with synchronisation checks unless
// QH_TEST_VALIDATION=core, reports errors and warnings on standard output (its
// settings file sits in the folder).
// `launcher` goes right before the program (a wrapper such as stdbuf).
std::string program_command(const fs::path& folder, const std::string& arguments,
                            const std::string& launcher = "") {
    std::string env = "env APPDATA='" + (folder / "appdata").string() + "' ";
    const char* validation = std::getenv("QH_TEST_VALIDATION");
    if (!validation || std::string(validation) != "0") {
        const fs::path settings = folder / "vk_layer_settings.txt";
        const bool sync = std::string(validation ? validation : "") != "core";
        test_support::write_file(settings,
                                 std::string("khronos_validation.report_flags = error,warn\n"
                                             "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n") +
                                     (sync ? "khronos_validation.enables = "
                                             "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
                                           : ""));
        env += "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation VK_LAYER_SETTINGS_PATH='" + settings.string() + "' ";
    }
    // exec: the shell's process becomes the program, so its pid is the program's.
    return "cd '" + folder.string() + "' && exec " + env + launcher + "'" QH_PROGRAM_PATH "' " + arguments;
}

// Messages of the validation layer, in either stream.
void expect_no_validation_message(const ProgramRun& run) {
    const Regex message(R"((Validation (Error|Warning|Performance Warning))|VUID-|SYNC-HAZARD)");
    Match found;
    const std::string all = run.out + run.err;
    EXPECT_FALSE(regex_search(all, found, message))
        << "validation message: " << all.substr(size_t(found.position()), 600);
}

// Automated runs read and write no settings and no editor layout.
void expect_no_user_files(const fs::path& folder) {
    EXPECT_FALSE(fs::exists(folder / "appdata" / "Quellhaven" / "settings.json"));
    EXPECT_FALSE(fs::exists(folder / "imgui.ini"));
}

struct SmokeRun {
    test_support::ScratchDir folder{"frame_run"};
    ProgramRun run;

    // `environment`: "NAME=value " words set for the program besides the test's own.
    explicit SmokeRun(const std::string& arguments, const std::string& environment = "") {
        fs::create_directories(folder / "appdata");
        run = run_program(program_command(folder.path, arguments, environment));
    }
};

// The default fire on 8 bricks per axis over the same box: the frame loop, the
// summary and the passes are what is checked, under the layer's synchronisation
// checks (at full size each of the 30 frames took two seconds of pressure solves on
// the software driver). The full-size domain's counts are checked on the CPU backend
// below.
TEST(DisplayFrameRun, SmokeGuiReportsActiveBricksAndGpuPasses) {
    QH_REQUIRE_DISPLAY();
    SmokeRun smoke("--smoke-gui", "QUELLHAVEN_DOMAIN_BRICKS=8 ");
    ASSERT_EQ(smoke.run.exit_code, 0) << smoke.run.err;
    expect_no_validation_message(smoke.run);
    expect_no_user_files(smoke.folder.path);
    EXPECT_NE((smoke.run.out + smoke.run.err).find("the solvers start on 8 bricks per axis (512 slots)"),
              std::string::npos)
        << smoke.run.err;

    Match summary;
    const Regex line(
        R"(\[SmokeGUI\] Completed 30 frames\. Last CPU frame=[0-9.]+ ms, Active Bricks=(\d+)/512 \(([0-9.]+)%\), )"
        R"(VRAM=[0-9.]+ / [0-9.]+ MB)");
    ASSERT_TRUE(regex_search(smoke.run.out, summary, line)) << smoke.run.out;
    const int active = std::stoi(summary[1]);
    EXPECT_GT(active, 0) << "the default fire made no smoke";
    // The share is of the 8^3 cells of the brick grid, printed with one decimal.
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.1f", active * 100.0 / 512.0);
    EXPECT_EQ(summary[2].str(), expected);

    // One line per GPU scope of the last collected frame, solver passes and viewport.
    for (const char* pass : {"GMG Pressure", "Volume Raymarch", "Viewport Grid", "UI Composite"}) {
        const Regex pass_line(std::string(R"(\[SmokeTest\]   GPU Pass )") + pass + R"( +: [0-9]+\.[0-9]{4} ms)");
        EXPECT_TRUE(regex_search(smoke.run.out, pass_line)) << pass << "\n" << smoke.run.out;
    }
}

TEST(DisplayFrameRun, SmokeLiquidMakesParticlesAndASurface) {
    QH_REQUIRE_DISPLAY();
    // Particles and a surface are what is checked, not the full-size liquid: 4 bricks
    // per axis over the same box (the 16^3 default takes minutes on the software
    // driver, 8 bricks per axis a second per frame).
    SmokeRun smoke("--smoke-liquid", "QUELLHAVEN_DOMAIN_BRICKS=4 ");
    ASSERT_EQ(smoke.run.exit_code, 0) << smoke.run.err;
    expect_no_validation_message(smoke.run);
    expect_no_user_files(smoke.folder.path);

    Match summary;
    const Regex line(
        R"(\[SmokeLiquid\] Completed 30 frames \(Mesh \+ SSFR\)\. Last CPU=[0-9.]+ ms, Bricks=\d+/\d+ \([0-9.]+%\), )"
        R"(Particles=(\d+), Whitewater=\d+, MeshTris=(\d+), VRAM=[0-9.]+ / [0-9.]+ MB)");
    ASSERT_TRUE(regex_search(smoke.run.out, summary, line)) << smoke.run.out;
    EXPECT_GT(std::stoul(summary[1]), 0u);
    EXPECT_GT(std::stoul(summary[2]), 0u);
    EXPECT_NE((smoke.run.out + smoke.run.err).find("the solvers start on 4 bricks per axis (64 slots)"),
              std::string::npos)
        << smoke.run.err;
    EXPECT_NE(smoke.run.out.find("[SmokeTest]   GPU Pass "), std::string::npos);
}

// On the default domain: the CPU solver's smoke reaches the viewport's atlas of
// 2048 slots, its share of the 16^3 cells printed with one decimal.
TEST(DisplayFrameRun, SmokeGuiOnTheCpuBackend) {
    QH_REQUIRE_DISPLAY();
    SmokeRun smoke("--backend cpu --smoke-gui");
    ASSERT_EQ(smoke.run.exit_code, 0) << smoke.run.err;
    expect_no_validation_message(smoke.run);
    expect_no_user_files(smoke.folder.path);
    Match summary;
    ASSERT_TRUE(regex_search(
        smoke.run.out, summary,
        Regex(R"(\[SmokeGUI\] Completed 30 frames\..*Active Bricks=(\d+)/2048 \(([0-9.]+)%\))")))
        << smoke.run.out;
    const int active = std::stoi(summary[1]);
    EXPECT_GT(active, 0) << "the CPU solver's smoke did not reach the viewport's atlas";
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.1f", active * 100.0 / 4096.0);
    EXPECT_EQ(summary[2].str(), expected);
}

TEST(DisplayFrameRun, TerminatedInteractiveRunSavesTheSettingsAndExitsCleanly) {
    QH_REQUIRE_DISPLAY();
    test_support::ScratchDir folder("frame_run");
    fs::create_directories(folder / "appdata");
    const fs::path log = folder / "log.txt";
    // Start, wait until the first frame has run, resize the window (a new swapchain and
    // viewport targets), let it draw a few seconds, then end it as a session manager
    // would. The window is found by the program's process id: other tests' programs
    // may show windows of the same name on the display. The search is tried again for a
    // few seconds: with other tests' windows coming and going on the same display, one
    // search can miss the window. The solvers run on 8 bricks per axis: the window, the
    // frames and the saved settings are what is checked.
    const std::string script =
        "( (" + program_command(folder.path, "", "QUELLHAVEN_DOMAIN_BRICKS=8 stdbuf -oL ") + ") > '" + log.string() +
        "' 2>&1 & pid=$!; " +
        "for i in $(seq 1 3000); do grep -q 'First frame in' '" + log.string() + "' && break; sleep 0.1; done; " +
        "r=1; for i in $(seq 1 40); do "
        "xdotool search --all --pid $pid --name '^Quellhaven$' windowsize 1024 640 && { r=0; break; }; "
        "sleep 0.25; done; echo resized=$r; " +
        "sleep 3; kill -TERM $pid; wait $pid; echo exit=$? )";
    const ProgramRun run = run_program(script);
    const std::string output = test_support::read_file(log);
    ASSERT_NE(output.find("Started in"), std::string::npos) << output;
    EXPECT_NE(run.out.find("resized=0"), std::string::npos) << "the program's window was not found\n" << run.out << run.err;
    EXPECT_NE(run.out.find("exit=0"), std::string::npos) << run.out << output;
    expect_no_validation_message(ProgramRun{0, output, ""});

    AppSettings defaults;
    defaults.reset_to_defaults();
    const fs::path settings = folder / "appdata" / "Quellhaven" / "settings.json";
    ASSERT_TRUE(fs::exists(settings)) << output;
    EXPECT_EQ(test_support::read_file(settings), defaults.to_json());
}

// `quellhaven > out.txt 2> err.txt` as a user runs it, with no line-buffering
// wrapper: the start-up lines are in the file while the program runs (the watch
// sees "First frame in" there), and when the program is killed, which flushes
// nothing, every line it had logged stays in the file.
TEST(DisplayFrameRun, RedirectedLogFillsWhileRunningAndKeepsItsLinesWhenKilled) {
    QH_REQUIRE_DISPLAY();
    test_support::ScratchDir folder("frame_run");
    fs::create_directories(folder / "appdata");
    const fs::path out = folder / "out.txt";
    const fs::path err = folder / "err.txt";
    const std::string script =
        "( (" + program_command(folder.path, "", "QUELLHAVEN_DOMAIN_BRICKS=4 ") + ") > '" + out.string() + "' 2> '" +
        err.string() + "' & pid=$!; seen=0; " +
        "for i in $(seq 1 1200); do grep -q 'First frame in' '" + out.string() +
        "' && { seen=1; break; }; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; " +
        "echo seen=$seen; kill -KILL $pid; wait $pid; echo exit=$? )";
    const ProgramRun run = run_program(script);
    EXPECT_NE(run.out.find("seen=1"), std::string::npos) << "the first frame's line did not reach the file while "
                                                            "the program ran\n" << run.out << run.err;
    EXPECT_NE(run.out.find("exit=137"), std::string::npos) << run.out;
    const std::string logged = test_support::read_file(out);
    const Regex started(R"(\[ *[0-9]+\.[0-9]{3}\] \[INFO \] \[App\] Started in [0-9]+ ms)");
    const Regex first_frame(R"(\[ *[0-9]+\.[0-9]{3}\] \[INFO \] \[App\] First frame in [0-9]+ ms\.\n)");
    Match found;
    EXPECT_TRUE(regex_search(logged, found, started)) << logged;
    EXPECT_TRUE(regex_search(logged, found, first_frame)) << logged;
}

}  // namespace
}  // namespace qh::ui
