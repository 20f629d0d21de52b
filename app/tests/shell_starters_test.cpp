// The liquid starters and the grid-resolution switch on a running application
// object, started as the automated modes start it, on the software driver under the
// validation layer. (Their rules without a device, and the gas solver's resize
// alone: domain_resolution_test.cpp.)

#include "app/app_shell.h"

#include <gtest/gtest.h>

#include "app/tests/liquid_body.h"
#include "app/tests/shell_test_support.h"

namespace qh::ui {
namespace {

using testing_support::have_display;
using testing_support::StartedShell;

// A shell started as the automated gas modes start it. The default domain (16^3
// bricks of the default box) steps too slowly on the software driver for a test:
// the shell starts on 8^3 bricks of the same box.
class DisplayShellSceneActions : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(started.start(true, false));
    }
    testing_support::ScopedDomainBricks small_domain{8};
    StartedShell started;
    AppShell& shell = started.shell;
};

TEST_F(DisplayShellSceneActions, EachLiquidStarterResetsTheRunningShellsLiquidWhereTheSceneSaysToPutIt) {

    for (const testing_support::StarterWater& water : testing_support::kStarterWater) {
        SCOPED_TRACE(water.preset);
        shell.scene.current_frame = 40;
        shell.apply_liquid_preset(water.preset);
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
        EXPECT_EQ(shell.liquid.step_index, 0u);
        EXPECT_EQ(shell.sim_graph.nodes.front().name, "Liquid Solver");
        testing_support::expect_liquid_stays_where_seeded(shell.vk, shell.liquid, shell.liquid_params, water);
    }
}

// The window's path to the dam break through a gas graph: the Vortex Fire Tornado
// graph drives, Solver Mode turns to liquid, the timeline wraps and the dam break
// plays. The graph's domain left the side walls open for its smoke; the water must
// stay in the tank all the same, as in a session switched straight to liquid. (The
// graph's force fields stay in the scene and stir the water.)
TEST(DisplayShellDamBreak, AfterAGasGraphDroveTheSceneTheDamBreakKeepsItsWater) {
    if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    testing_support::ScopedDomainBricks small_domain{4};
    StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    ASSERT_TRUE(shell.create_viewport_targets(32, 32));
    uint32_t frame = 0;
    const auto play = [&](int frames) {
        for (int i = 0; i < frames; ++i, ++frame) {
            shell.frame_counter = frame;
            shell.tick(frame & 1u, nullptr);
            ASSERT_FALSE(shell.frame_submit_failed);
            ++shell.scene.current_frame;
        }
    };

    shell.apply_sim_graph_preset(0);
    play(3);
    shell.solver_mode = 1;  // the Fluid Simulation tab's "Solver Mode" choice
    shell.apply_solver_mode_change();
    EXPECT_TRUE(shell.liquid_params.closed_walls);
    // The timeline wraps: the run loop asks for a reset.
    shell.scene.current_frame = shell.scene.start_frame;
    shell.reset_requested = true;
    play(1);
    ASSERT_TRUE(shell.liquid_started());  // started by the first liquid frame
    const testing_support::LiquidBody seeded = testing_support::read_liquid(shell.vk, shell.liquid);
    ASSERT_GT(seeded.voxels, 100u);
    play(45);
    const testing_support::LiquidBody later = testing_support::read_liquid(shell.vk, shell.liquid);
    EXPECT_NEAR(double(later.voxels), double(seeded.voxels), 0.06 * double(seeded.voxels));
    EXPECT_EQ(shell.liquid.atlas.header.flags & 1u, 1u) << "the liquid's side walls are closed";
}

TEST_F(DisplayShellSceneActions, GridResolutionResizesTheRunningShellsGasDomain) {
    ASSERT_EQ(shell.pyro.atlas.config.dims, glm::uvec3(8));
    shell.mesh_sdf_uploaded = true;

    const bool resized = shell.apply_domain_resolution(1);
    EXPECT_EQ(shell.grid_preset, 1);
    if (resized) {
        EXPECT_EQ(shell.status_text, "Resized sparse domain to 256^3 (4096 bricks)");
        EXPECT_EQ(shell.pyro.atlas.config.dims, glm::uvec3(32));
        EXPECT_EQ(shell.pyro.atlas.config.max_bricks, 4096u);
        EXPECT_EQ(shell.scene.find_domain()->grid_resolution, 1);
        EXPECT_FALSE(shell.mesh_sdf_uploaded);
    } else {
        EXPECT_EQ(shell.status_text, "Domain resize failed (insufficient VRAM or invalid config).");
        EXPECT_EQ(shell.pyro.atlas.config.dims, glm::uvec3(8));
        EXPECT_EQ(shell.scene.find_domain()->grid_resolution, 0);
        EXPECT_TRUE(shell.mesh_sdf_uploaded);
    }
}

}  // namespace
}  // namespace qh::ui
