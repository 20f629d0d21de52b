// Runs of the real program that are cut short or run out of room: a signal stops
// each automated mode after its step in hand with 130 or 143 and one line, a full
// disk fails a render without touching the older images, and an interactive run
// clears what killed runs left behind and keeps its layout file whole.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/workspace_run.h"
#include "testing/display.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"
#include "testing/tiny_filesystem.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramRun;
using test_support::ScratchDir;

// The names in `folder` that a save in progress or a cut-off one would leave.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

// Starts the program in `cwd` (small domain, log line by line into log.txt), waits
// for `ready` in its log, waits `delay` seconds more, sends `signal_name` and prints
// "exit=<code> seconds=<from the signal to the end>". A run that ignored the signal is
// killed after five minutes (exit 137).
ProgramRun run_and_signal(const fs::path& cwd, const std::string& arguments, const std::string& ready,
                          const std::string& delay, const std::string& signal_name) {
    const std::string log = (cwd / "log.txt").string();
    return test_support::run_program(
        "cd '" + cwd.string() + "' && : > '" + log + "' && { env " + testing_support::kSmallDomain +
        " stdbuf -oL '" + QH_PROGRAM_PATH + "' " + arguments + " > '" + log + "' 2>&1 & pid=$!; " +
        "for i in $(seq 1 1200); do grep -q '" + ready + "' '" + log + "' && break; sleep 0.1; done; " +
        "sleep " + delay + "; start=$(date +%s.%N); kill -" + signal_name + " $pid; " +
        "{ for i in $(seq 1 3000); do kill -0 $pid || exit 0; sleep 0.1; done; kill -KILL $pid; } " +
        ">/dev/null 2>&1 & wait $pid; code=$?; " +
        "echo exit=$code seconds=$(echo \"$(date +%s.%N) - $start\" | bc); }");
}

TEST(DisplayInterruptedRun, SignalsStopTheOfflineRenderAndTheCaptureAndKeepTheOlderFiles) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("interrupted");
    const std::string older_exr = "an older render's EXR";
    const std::string older_png = "an older render's PNG";
    const std::string older_raw = "an older capture";
    ASSERT_TRUE(test_support::write_file(dir / "shot.exr", older_exr));
    ASSERT_TRUE(test_support::write_file(dir / "shot.png", older_png));
    ASSERT_TRUE(test_support::write_file(dir / "frames.raw", older_raw));

    struct Case {
        const char* name;
        std::string arguments;
        const char* delay;
        const char* signal_name;
        int exit_code;
        const char* line;
    };
    const Case cases[] = {
        // 200 steps: the signal lands in the simulation, well before the images.
        {"render, SIGTERM in the simulation",
         "--render-offline shot --scene pyro-plume --frames 200 --samples 1 --width 64 --height 64", "1", "TERM", 143,
         "[OfflinePT] Interrupted by SIGTERM: the offline render stopped at simulation step "},
        // A trace of hours: the signal lands in it, after the few simulation steps.
        {"render, SIGTERM in the trace",
         "--render-offline shot --scene pyro-plume --frames 5 --samples 1024 --width 1024 --height 1024", "4", "TERM",
         143,
         "[OfflinePT] Interrupted by SIGTERM: the offline render stopped during the path trace or its filter; nothing "
         "was written."},
        {"capture, SIGINT", "--capture-demo frames.raw --scene pyro-plume --frames 200 --width 160 --height 90", "1",
         "INT", 130, "[Capture] Interrupted by SIGINT: the capture stopped at frame "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_and_signal(dir.path, c.arguments, "Started in", c.delay, c.signal_name);
        const std::string log = test_support::read_file(dir / "log.txt");
        EXPECT_NE(run.out.find("exit=" + std::to_string(c.exit_code) + " "), std::string::npos) << run.out << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("[Offline PT] scene="), std::string::npos) << log;
        // How long the step in hand took to end (the software driver, a shared machine).
        std::printf("%s: %s", c.name, run.out.c_str());
    }
    EXPECT_EQ(test_support::read_file(dir / "shot.exr"), older_exr);
    EXPECT_EQ(test_support::read_file(dir / "shot.png"), older_png);
    EXPECT_EQ(test_support::read_file(dir / "frames.raw"), older_raw);
    EXPECT_FALSE(fs::exists(dir / "shot_cycles"));
    EXPECT_EQ(temporaries_in(dir.path), std::vector<std::string>{});
}

// A render into a disk that has no room for its images fails with the reason, and
// the older images are still there byte for byte.
TEST(DisplayInterruptedRun, AFullDiskFailsTheRenderAndKeepsTheOlderImages) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("full_disk_render");
    test_support::TinyFilesystem disk(dir / "disk", 96 * 1024);
    if (!disk.mounted) GTEST_SKIP() << disk.reason;
    const std::string older_exr(24 * 1024, 'e');
    const std::string older_png(24 * 1024, 'p');
    ASSERT_TRUE(test_support::write_file(disk.path / "shot.exr", older_exr));
    ASSERT_TRUE(test_support::write_file(disk.path / "shot.png", older_png));
    // 320 x 180: an EXR of 461 KiB, a PNG of a few hundred; neither fits in 48 KiB.
    const ProgramRun run = testing_support::run_workspace(
        dir.path, "--render-offline disk/shot --scene pyro-plume --frames 3 --samples 1 --width 320 --height 180",
        testing_support::kSmallDomain);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("[OfflinePT] Offline render failed: Stream write error while writing "), std::string::npos)
        << run.err;
    EXPECT_EQ(test_support::read_file(disk.path / "shot.exr"), older_exr);
    EXPECT_EQ(test_support::read_file(disk.path / "shot.png"), older_png);
    EXPECT_EQ(temporaries_in(disk.path), std::vector<std::string>{});
}

// Saves that a kill cut short in earlier runs left temporaries beside the settings
// and the layout file; the next run's saves remove them, and the layout file it
// writes is whole.
TEST(DisplayInterruptedRun, AnInteractiveRunClearsStaleTemporariesAndWritesItsLayoutWhole) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("stale_temporaries_run");
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const fs::path settings_folder = dir / "appdata" / "Quellhaven";
    fs::create_directories(settings_folder);
    const fs::path stale_settings = settings_folder / ("settings.json.tmp-" + std::to_string(ended));
    const fs::path stale_layout = dir / ("imgui.ini.tmp-" + std::to_string(ended) + "-0");
    ASSERT_TRUE(test_support::write_file(stale_settings, "{\"ui_sc"));
    ASSERT_TRUE(test_support::write_file(stale_layout, "[Window]["));

    const std::string log = (dir / "log.txt").string();
    const ProgramRun run = test_support::run_program(
        "cd '" + dir.path.string() + "' && { env APPDATA='" + (dir / "appdata").string() + "' " +
        testing_support::kSmallestDomain + " stdbuf -oL '" + QH_PROGRAM_PATH + "' > '" + log + "' 2>&1 & pid=$!; " +
        "for i in $(seq 1 1200); do grep -q 'First frame in' '" + log + "' && break; sleep 0.1; done; " +
        "sleep 1; kill -TERM $pid; wait $pid; echo exit=$?; }");
    const std::string output = test_support::read_file(dir / "log.txt");
    EXPECT_NE(run.out.find("exit=0"), std::string::npos) << run.out << output;
    EXPECT_FALSE(fs::exists(stale_settings));
    EXPECT_FALSE(fs::exists(stale_layout));
    EXPECT_TRUE(fs::exists(settings_folder / "settings.json"));
    const std::string layout = test_support::read_file(dir / "imgui.ini");
    EXPECT_NE(layout.find("[QhDock][Layout]"), std::string::npos) << layout;
    EXPECT_EQ(temporaries_in(dir.path), std::vector<std::string>{});
}

}  // namespace
}  // namespace qh::ui
