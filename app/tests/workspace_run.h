#pragma once
// Runs the workspace program (the build's own `quellhaven`) from a chosen working
// folder, for the tests of the modes a user starts from the command line. The
// modes open a (hidden) window, so these tests need an X display; without one
// they skip with the reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/display.h"
#include "testing/program_run.h"

namespace qh::ui::testing_support {

// `arguments` is shell text: quote what needs quoting. `environment` (shell text
// too, "NAME=value ...") is set for the program alone.
inline test_support::ProgramRun run_workspace(const std::filesystem::path& cwd, const std::string& arguments,
                                              const std::string& environment = "") {
    const std::string env = environment.empty() ? "" : "env " + environment + " ";
    return test_support::run_program("cd '" + cwd.string() + "' && " + env + "'" + QH_PROGRAM_PATH + "' " +
                                     arguments);
}

// Runs that check what the program does rather than how its solvers behave at full
// resolution start them on 8 bricks per axis: the same scenes at coarser voxels,
// several times quicker on the software driver.
inline constexpr const char* kSmallDomain = "QUELLHAVEN_DOMAIN_BRICKS=8";
// Runs that check only the editor or a file's form around a playing scene: 4 bricks
// per axis, the fewest the program takes.
inline constexpr const char* kSmallestDomain = "QUELLHAVEN_DOMAIN_BRICKS=4";

// A smoke run (`arguments` names the mode) from `cwd` with APPDATA at cwd/appdata,
// on the small domain, ended as a session manager would end it: SIGTERM as soon
// as the program has logged its first frame ("First frame in"), so that only its
// first frames run. The program then ends the frame in flight, logs its summary
// with the frames run so far and a line saying it was interrupted, and exits
// kEndedBySigterm.
// A run that ends by itself first (a failed start-up) keeps its own ending and
// exit code. Standard output and error stay apart, as with run_workspace.
inline constexpr int kEndedBySigterm = 143;  // 128 + SIGTERM
inline test_support::ProgramRun run_workspace_ended_after_start(const std::filesystem::path& cwd,
                                                                const std::string& arguments) {
    const std::filesystem::path appdata = cwd / "appdata";
    std::filesystem::create_directories(appdata);
    const std::string out = (cwd / "program_out.txt").string();
    const std::string err = (cwd / "program_err.txt").string();
    // stdbuf: the log reaches the file line by line, so the first frame is seen when
    // it ends.
    // The files are emptied before the program starts: the background launch empties
    // them only when its shell gets to run, and until then the watch below would read
    // an earlier run's line in the same folder and end this run mid-start-up.
    return test_support::run_program(
        "cd '" + cwd.string() + "' && : > '" + out + "' && : > '" + err + "' && { env APPDATA='" +
        appdata.string() + "' " + kSmallDomain + " stdbuf -oL '" + QH_PROGRAM_PATH +
        "' " + arguments + " > '" + out + "' 2> '" + err + "' & pid=$!; " +
        "while kill -0 $pid 2>/dev/null; do " +
        "if grep -q 'First frame in' '" + out + "' '" + err + "'; then kill -TERM $pid; break; fi; " +
        "sleep 0.1; done; " +
        "wait $pid; code=$?; cat '" + out + "'; cat '" + err + "' >&2; exit $code; }");
}

// The frame count of a smoke run's summary line ("[SmokeGUI] Completed N frames"),
// or -1 without one.
inline int smoke_frames_completed(const std::string& out) {
    const std::string key = "[SmokeGUI] Completed ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + key.size());
}

}  // namespace qh::ui::testing_support
