// The liquid solver's dam break run as a user runs it, for seconds of simulated time
// on the software driver (suite GpuLiquidLongRun, label long): repeatability of a
// run, and the volume, particle count, speed and resting place of the water.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/liquid_particle.h"
#include "sim/liquid_probe.h"
#include "sim/liquid_solver.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

using Snapshot = LiquidSnapshot;

Snapshot take(const rhi::VkContext& ctx, const LiquidSolver& solver) { return take_liquid_snapshot(ctx, solver); }

// Records `count` steps, several per submission.
void run_steps(const rhi::VkContext& ctx, LiquidSolver& solver, const LiquidParams& params, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t batch = std::min(count - done, 10u);
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            for (uint32_t k = 0; k < batch; ++k) {
                solver.step(ctx, cmd, params, {}, {}, {}, nullptr, (done + k) & 1u);
            }
        }));
        done += batch;
    }
}

bool all_inside_box(const Snapshot& s) {
    for (const LiquidParticle& p : s.particles) {
        for (int a = 0; a < 3; ++a) {
            if (!(p.position[a] >= s.lo[a] && p.position[a] <= s.hi[a])) return false;
        }
    }
    return true;
}

// ---- The dam break as a user runs it: three simulated seconds ----------------------
//
// On the dam break's 8^3 bricks with one V-cycle per substep (the smallest grid on
// which a 1.8 m column keeps a water layer several voxels deep once it has spread;
// on 4^3 bricks the layer is two voxels and loses its second one to the
// resolution), with 2 and 4 substeps and without surface tension. Every quarter
// second: finite, inside the box, and far from the runaway this guards against
// (before it was mended the level-set volume was +47 % at 1.25 s and +250 % at
// 1.75 s, the particles hit the 1,048,576 cap, the fastest particle 23 to 173 m/s
// where the column's front runs at about 2 sqrt(g h) = 8.4 m/s): the volume within
// 35 %, the particles within 5x, no particle faster than 20 m/s. At the end the
// water lies low and across the middle of the tank, not drifted sideways in a scene
// symmetric in y.
//
// The tighter marks a user expects are not all met yet: the volume stays within
// 5 % up to about 2.25 s, but the returning wave then gains (+6 % at 2.75 s with
// surface tension, +20 % without), the particles reach 3.4x, and the wall impact
// at 0.75 s throws a particle at 15.2 m/s with 4 substeps. The table this test
// prints (and qh_liquid_long_run) shows where a run stands.

LiquidSolver& long_run_solver(const rhi::VkContext& ctx) {
    static LiquidSolver* solver = nullptr;
    if (!solver) {
        solver = new LiquidSolver;
        BrickAtlasConfig config;
        config.dims = glm::uvec3(8);
        config.max_bricks = 512;
        EXPECT_TRUE(solver->init(ctx, config));
    }
    return *solver;
}

class GpuLiquidLongRun : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            vkDeviceWaitIdle(ctx->device);
            long_run_solver(*ctx).destroy(*ctx);
        }
    }
};

// Two runs of the dam break from one reset are identical after a second (60
// steps, on the long run's grid): the particle sums are fixed point, and nothing that decides a particle's
// fate depends on which atlas slot its brick got (slots are handed out in whatever
// order the allocation runs, and bricks retire and come back during the run).
TEST_F(GpuLiquidLongRun, RunsRepeat) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = long_run_solver(ctx);
    LiquidParams params;
    params.whitewater = false;
    params.pressure_vcycles = 1;
    std::vector<Snapshot> runs;
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
        run_steps(ctx, solver, params, 60);
        runs.push_back(take(ctx, solver));
    }
    EXPECT_EQ(runs[0].counters[0], runs[1].counters[0]);
    EXPECT_TRUE(runs[0].phi == runs[1].phi);
    auto sorted_positions = [](const Snapshot& s) {
        std::vector<std::array<float, 3>> out;
        for (const LiquidParticle& p : s.particles) out.push_back({p.position[0], p.position[1], p.position[2]});
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_TRUE(sorted_positions(runs[0]) == sorted_positions(runs[1]));
}

TEST_F(GpuLiquidLongRun, DamBreakKeepsItsWaterForThreeSeconds) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = long_run_solver(ctx);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    struct Case {
        const char* name;
        uint32_t substeps;
        float surface_tension;
    };
    const LiquidParams defaults;
    // One substep is not among the cases: at the default dt the collapsing column's
    // front crosses about two voxels per substep, and that run still gains about
    // 15 % of its volume while the column falls (with or without surface tension,
    // with one V-cycle or four), then holds it.
    const Case cases[] = {
        {"2 substeps", 2, defaults.surface_tension},
        {"4 substeps", 4, defaults.surface_tension},
        {"2 substeps, no surface tension", 2, 0.0f},
    };
    constexpr uint32_t kStepsPerSample = 15;  // a quarter second at the default dt
    constexpr uint32_t kSamples = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
        const Snapshot start_snapshot = take(ctx, solver);
        const LiquidFigures start = measure_liquid(start_snapshot);
        const float n = float(start_snapshot.n);
        LiquidParams params;
        params.whitewater = false;
        params.substeps = c.substeps;
        params.pressure_vcycles = 1;
        params.surface_tension = c.surface_tension;
        std::string table = std::string(c.name) + ":\n";
        LiquidFigures last;
        for (uint32_t sample = 1; sample <= kSamples; ++sample) {
            run_steps(ctx, solver, params, kStepsPerSample);
            const Snapshot s = take(ctx, solver);
            last = measure_liquid(s);
            char row[160];
            std::snprintf(row, sizeof(row), "  %4.2f s  volume %+6.1f %%  particles %7u  peak %5.2f m/s  centre %.1f %.1f %.1f\n",
                          double(sample) * 0.25, 100.0 * (last.volume / start.volume - 1.0), last.particles,
                          double(last.peak_speed), double(last.centre.x), double(last.centre.y), double(last.centre.z));
            table += row;
            ASSERT_TRUE(last.finite) << table;
            EXPECT_NEAR(last.volume, start.volume, 0.35 * start.volume) << table;
            EXPECT_LT(last.particles, 5 * start.particles) << table;
            EXPECT_LT(last.peak_speed, 20.0f) << table;
            EXPECT_TRUE(all_inside_box(s)) << table;
        }
        std::printf("%s", table.c_str());
        // At rest the water is a layer about 0.13 of the tank deep: its centre lies low,
        // and with the wave still sloshing, within the middle half across x; the scene
        // is symmetric in y.
        EXPECT_LT(last.centre.z, 0.7f * start.centre.z) << table;
        EXPECT_NEAR(last.centre.x, 0.5f * n, 0.25f * n) << table;
        EXPECT_NEAR(last.centre.y, 0.5f * n, 0.05f * n) << table;
    }
}

}  // namespace
}  // namespace qh::sim
