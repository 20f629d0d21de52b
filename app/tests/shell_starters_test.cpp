// The liquid starters on a running application object, started as the automated
// modes start it, on the software driver under the validation layer. (The
// grid-resolution switch on the software driver is tested on the gas solver alone,
// in domain_resolution_test.cpp; its binding to the shell without a device.)

#include "app/shell_scene_actions.h"

#include <gtest/gtest.h>

#include "app/app_shell.h"
#include "app/tests/liquid_body.h"
#include "app/tests/shell_test_support.h"

namespace qh::ui {
namespace {

using testing_support::have_display;
using testing_support::StartedShell;

TEST(DisplayShellSceneActions, EachLiquidStarterResetsTheRunningShellsLiquidWhereTheSceneSaysToPutIt) {
    if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    // The default domain (16^3 bricks of the default box) steps too slowly on the
    // software driver for a test: the shell starts on 8^3 bricks of the same box.
    testing_support::ScopedDomainBricks small_domain(8);
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;

    for (const testing_support::StarterWater& water : testing_support::kStarterWater) {
        SCOPED_TRACE(water.preset);
        shell.scene.current_frame = 40;
        apply_liquid_preset(shell, water.preset);
        // The first starter starts the liquid solver, on the domain start-up chose.
        ASSERT_TRUE(shell.liquid_started());
        ASSERT_EQ(shell.liquid.atlas.config.dims, glm::uvec3(8));
        ASSERT_EQ(shell.liquid.atlas.config.max_bricks, 512u);
        EXPECT_EQ(shell.solver_mode, 1);
        EXPECT_EQ(shell.liquid_preset, static_cast<sim::LiquidPreset>(water.preset));
        EXPECT_EQ(shell.project_name,
                  std::string(sim::liquid_preset_display_name(static_cast<sim::LiquidPreset>(water.preset))));
        EXPECT_EQ(shell.ocean_enabled, water.preset == 3);
        EXPECT_EQ(shell.scene.current_frame, shell.scene.start_frame);
        EXPECT_EQ(shell.liquid.sim_time, 0.0f);
        EXPECT_EQ(shell.sim_graph.nodes.front().name, "Liquid Solver");
        testing_support::expect_liquid_stays_where_seeded(shell.vk, shell.liquid, shell.liquid_params, water);
    }
}

}  // namespace
}  // namespace qh::ui
