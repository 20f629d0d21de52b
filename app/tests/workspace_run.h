#pragma once
// Runs the workspace program (the build's own `quellhaven`) from a chosen working
// folder, for the tests of the modes a user starts from the command line. The
// modes open a (hidden) window, so these tests need an X display; without one
// they skip with the reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/program_run.h"

namespace qh::ui::testing_support {

// Skips the calling test when no X display is there to open the window on.
#define QH_SKIP_WITHOUT_DISPLAY()                                                   \
    do {                                                                           \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)"; \
    } while (0)

// `arguments` is shell text: quote what needs quoting.
inline test_support::ProgramRun run_workspace(const std::filesystem::path& cwd, const std::string& arguments) {
    return test_support::run_program("cd '" + cwd.string() + "' && '" + QH_PROGRAM_PATH + "' " + arguments);
}

}  // namespace qh::ui::testing_support
