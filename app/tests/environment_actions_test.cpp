// The environment actions on a started shell (software driver, validation on):
// files that OpenImageIO wrote become the shown environment; a truncated file
// keeps the one that was shown, and a preset sky replaces it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/tests/shell_test_support.h"
#include "testing/hdri_fixtures.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

using testing_support::have_display;
using testing_support::StartedShell;

TEST(DisplayEnvironmentActions, FilesReplaceTheShownEnvironmentAndAFailedLoadKeepsIt) {
    if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    test_support::ScratchDir dir("environment_actions");
    const test_support::HdriFixtures files(dir.path);
    if (!files.ok) GTEST_SKIP() << files.error;
    // The environment is what is checked, not the solvers: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    ASSERT_NE(shell.raymarcher.environment.image, VK_NULL_HANDLE) << "start-up shows the default sky";

    for (const auto& [file, size] : {std::pair{files.exr, files.exr_size}, std::pair{files.hdr, files.hdr_size}}) {
        SCOPED_TRACE(file.filename().string());
        const VkImage before = shell.raymarcher.environment.image;
        shell.show_skybox = false;
        ASSERT_TRUE(shell.load_environment_file(file)) << shell.status_text;
        EXPECT_EQ(shell.status_text, "Loaded HDRI (" + size + ") -> " + file.filename().string());
        EXPECT_NE(shell.raymarcher.environment.image, before) << "the new image is shown";
        EXPECT_EQ(std::to_string(shell.raymarcher.environment.width) + "x" +
                      std::to_string(shell.raymarcher.environment.height),
                  size);
        EXPECT_TRUE(shell.show_skybox);
        EXPECT_STREQ(shell.hdri_path, file.c_str());
    }

    const VkImage shown = shell.raymarcher.environment.image;
    shell.show_skybox = false;
    EXPECT_FALSE(shell.load_environment_file(files.truncated));
    EXPECT_EQ(shell.status_text.rfind("HDRI load failed: ", 0), 0u) << shell.status_text;
    EXPECT_EQ(shell.raymarcher.environment.image, shown) << "the shown environment stays";
    EXPECT_FALSE(shell.show_skybox);
    EXPECT_STREQ(shell.hdri_path, files.hdr.c_str());

    ASSERT_TRUE(shell.apply_environment_preset(7)) << "an out-of-range preset is clamped";
    EXPECT_NE(shell.raymarcher.environment.image, shown);
    EXPECT_EQ(shell.raymarcher.environment.width, 256u);
    EXPECT_EQ(shell.raymarcher.environment.height, 128u);
    EXPECT_STREQ(shell.hdri_path, "Night Moonlight");
}

}  // namespace
}  // namespace qh::ui
