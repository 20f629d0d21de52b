// The liquid solver's dam break run as a user runs it, for seconds of simulated time
// on the software driver (suite GpuLiquidLongRun, label long): repeatability of a
// run, and the volume, particle count, speed and resting place of the water.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/liquid/liquid_particle.h"
#include "sim/liquid/liquid_probe.h"
#include "sim/liquid/liquid_solver.h"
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

// ---- The dam break as a user runs it -------------------------------------------------

// One solver per grid size for the suite (4^3 and 8^3 bricks of the default box),
// made on first use and released when the suite ends.
LiquidSolver*& long_run_slot(uint32_t bricks) {
    static LiquidSolver* solvers[2] = {nullptr, nullptr};
    return solvers[bricks == 4 ? 0 : 1];
}

LiquidSolver& long_run_solver(const rhi::VkContext& ctx, uint32_t bricks) {
    LiquidSolver*& solver = long_run_slot(bricks);
    if (!solver) {
        solver = new LiquidSolver;
        BrickAtlasConfig config;
        config.dims = glm::uvec3(bricks);
        config.max_bricks = bricks * bricks * bricks;  // every cell can hold a brick
        EXPECT_TRUE(solver->init(ctx, config));
    }
    return *solver;
}

class GpuLiquidLongRun : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        const rhi::VkContext* ctx = rhi::testing_support::shared_context_slot();
        if (ctx) vkDeviceWaitIdle(ctx->device);
        for (uint32_t bricks : {4u, 8u}) {
            LiquidSolver*& solver = long_run_slot(bricks);
            if (solver && ctx) solver->destroy(*ctx);
            delete solver;
            solver = nullptr;
        }
    }
};

// Two runs of the dam break from one reset are identical after a second (60 steps
// on 4^3 bricks): the particle sums are fixed point, and nothing that decides a
// particle's fate depends on which atlas slot its brick got (slots are handed out in
// whatever order the allocation runs, and bricks retire and come back during the run).
TEST_F(GpuLiquidLongRun, RunsRepeat) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = long_run_solver(ctx, 4);
    LiquidParams params;
    params.whitewater = false;
    params.substeps = 1;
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

// Runs the dam break on `bricks`^3 bricks for `samples` quarter seconds and checks at
// every one: finite, inside the box, the level-set volume within `every` of the start
// (and within `at_end` at the last), the particles within 3x of the start, no speed
// above `peak`; at the end the water low, across the middle of the tank and not drifted
// sideways in a scene symmetric in y. The table of the run is printed.
void expect_dam_break_keeps_its_water(const rhi::VkContext& ctx, uint32_t bricks, const LiquidParams& params,
                                      uint32_t samples, double every, double at_end, float peak) {
    LiquidSolver& solver = long_run_solver(ctx, bricks);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    const Snapshot start_snapshot = take(ctx, solver);
    const LiquidFigures start = measure_liquid(start_snapshot);
    const float n = float(start_snapshot.n);
    constexpr uint32_t kStepsPerSample = 15;  // a quarter second at the default dt
    std::string table;
    LiquidFigures last;
    for (uint32_t sample = 1; sample <= samples; ++sample) {
        run_steps(ctx, solver, params, kStepsPerSample);
        const Snapshot s = take(ctx, solver);
        last = measure_liquid(s);
        char row[160];
        std::snprintf(row, sizeof(row), "  %4.2f s  volume %+6.1f %%  particles %7u  peak %5.2f m/s  centre %.1f %.1f %.1f\n",
                      double(sample) * 0.25, 100.0 * (last.volume / start.volume - 1.0), last.particles,
                      double(last.peak_speed), double(last.centre.x), double(last.centre.y), double(last.centre.z));
        table += row;
        ASSERT_TRUE(last.finite) << table;
        const double tolerance = sample == samples ? at_end : every;
        EXPECT_LT(last.volume, (1.0 + tolerance) * start.volume) << table;
        EXPECT_GT(last.volume, (1.0 - tolerance) * start.volume) << table;
        EXPECT_LT(last.particles, 3 * start.particles) << table;
        EXPECT_LT(last.peak_speed, peak) << table;
        EXPECT_TRUE(all_inside_box(s)) << table;
    }
    std::printf("%s", table.c_str());
    EXPECT_LT(last.centre.z, 0.7f * start.centre.z) << table;
    EXPECT_NEAR(last.centre.x, 0.5f * n, 0.25f * n) << table;
    EXPECT_NEAR(last.centre.y, 0.5f * n, 0.05f * n) << table;
}

// The dam break's collapse with one substep of the default 1/60 s on 8^3 bricks (one
// V-cycle): the column's front crosses about two voxels per substep. Every quarter
// second up to just past the impact on the far wall: finite, inside the box, the
// level-set volume within 5 % of the start, the particles within 3x of the start, no
// runaway speed, the water low and across the middle of the tank, not drifted
// sideways in a scene symmetric in y.
//
// Two faults show here within the second. The water used to grow (reseeding refilled
// the cells the surface had just left: +8 % at 0.5 s, +16 % at 1 s). And it lost
// volume from the impact on (-4.5 % at 0.75 s, -7.8 % at 1 s, -17 % at 2 s): the
// velocity extrapolated into the air converged wherever the surface did, and the
// surface particles moving through it packed together; with the air band made
// divergence-free the run stays within 3.5 % up to 1 s.
//
// Speed: the front runs at about 2 sqrt(g h) = 8.4 m/s; with one substep the jet the
// impact throws up the far wall peaks at 19 to 21 m/s for a few particles at 0.75 s
// (14 m/s with two substeps and four V-cycles), so the mark is 25 m/s, well below the
// 40 to 93 m/s of the old blow-up. One simulated second keeps the run short on the software driver; the
// table this test prints (and qh_liquid_long_run) shows where a run stands.
TEST_F(GpuLiquidLongRun, DamBreakCollapseKeepsItsWater) {
    QH_REQUIRE_GPU(ctx);
    LiquidParams params;
    params.whitewater = false;
    params.substeps = 1;
    params.pressure_vcycles = 1;
    expect_dam_break_keeps_its_water(ctx, 8, params, 4, 0.05, 0.05, 25.0f);
}

// Surface tension as strong as the substep allows (any larger sigma is lowered to
// the capillary limit) adds no speed to the dam break's collapse on 8^3 bricks: up to
// just before the front meets the far wall (0.6 s), no particle moves faster than
// the front of the ideal dam break, 2 sqrt(g H) = 8.4 m/s for the 1.8 m column
// (without surface tension the fastest reach about 6.5 m/s). With the limit taken
// with the liquid's density alone (four times the sigma it allows now), the noise of
// the particle level set's curvature fed the flow: its fastest particles ran at
// 9.4 m/s at 0.5 s and 12.4 m/s at 0.6 s; now 6.3 and 6.9 m/s.
TEST_F(GpuLiquidLongRun, SurfaceTensionAtItsLimitAddsNoSpeed) {
    QH_REQUIRE_GPU(ctx);
    LiquidSolver& solver = long_run_solver(ctx, 8);
    ASSERT_NE(solver.pipelines[0], VK_NULL_HANDLE);
    ASSERT_TRUE(solver.reset(ctx, LiquidPreset::DamBreak));
    LiquidParams params;
    params.whitewater = false;
    params.surface_tension = 10.0f;  // lowered to the limit
    const Snapshot start = take(ctx, solver);
    const float column = 0.45f * (start.hi.z - start.lo.z);
    const float ideal_front = 2.0f * std::sqrt(-params.gravity * column);
    std::string table;
    for (int sample = 1; sample <= 6; ++sample) {
        run_steps(ctx, solver, params, 6);
        const LiquidFigures f = measure_liquid(take(ctx, solver));
        char row[96];
        std::snprintf(row, sizeof(row), "  %4.2f s  peak %5.2f m/s\n", double(sample) * 0.1, double(f.peak_speed));
        table += row;
        ASSERT_TRUE(f.finite) << table;
        EXPECT_LT(f.peak_speed, ideal_front) << table;
    }
    std::printf("%s", table.c_str());
}

// Three seconds on 4^3 bricks, one suite per setting so that CTest runs them side by
// side: the default settings, one and four substeps, and no surface tension. The wave
// runs to the far wall, back to the near one and piles up there again. Each run must
// end within 5 % of its start (7 % on the way), stay under 3x the particles and under
// 15 m/s.
//
// The water used to grow late in the run, the more the more substeps ran: +3.7 % at
// 3 s with the default two, +5.0 % with four. Every reseeding topped a thin voxel up to
// eight particles, also a surface voxel only half of which is liquid, and the averaged
// spheres of a denser band read the surface further out; the next reseeding filled
// from there, so the band grew by every reseeding, once per substep. Now a voxel is
// filled to the seeding density over its liquid strata only (-1.7 to +2.6 % at 3 s).
//
// On the way, the water thrown up the far wall falls back at 1.25 to 2.5 s as sheets
// and drops thinner than a voxel, which the averaged spheres of their particles do
// not mark as liquid: the level set read up to 7.5 % low while they flew, and the
// grid's advection lost more than the particles gave back. The volume control (a
// divergence target in the pressure solve, liquid_volume.comp) makes the body take
// that back through its flow.
//
// The top is open: on this coarse grid the sheet thrown up the far wall reaches it at
// 1.25 to 1.5 s, and what passes it leaves the box (the volume control gives up its
// share). While a top under which water hung held it back, the run stayed within
// -2.9 to +1.2 %; now the sheet reads -5.0 to -6.1 % at 1.5 s and the body is back
// to -1.7 to -2.4 % at 1.75 s, so the mark on the way is 7 %, at the end still 5 %.
void expect_three_seconds_keep_their_water(uint32_t substeps, float surface_tension) {
    QH_REQUIRE_GPU(ctx);
    LiquidParams params;
    params.whitewater = false;
    params.substeps = substeps;
    params.surface_tension = surface_tension;
    expect_dam_break_keeps_its_water(ctx, 4, params, 12, 0.07, 0.05, 15.0f);
}

class GpuLiquidDefaultLongRun : public GpuLiquidLongRun {};
class GpuLiquidOneSubstepLongRun : public GpuLiquidLongRun {};
class GpuLiquidFourSubstepsLongRun : public GpuLiquidLongRun {};
class GpuLiquidNoSurfaceTensionLongRun : public GpuLiquidLongRun {};

TEST_F(GpuLiquidDefaultLongRun, KeepsItsWaterForThreeSeconds) {
    expect_three_seconds_keep_their_water(LiquidParams{}.substeps, LiquidParams{}.surface_tension);
}

TEST_F(GpuLiquidOneSubstepLongRun, KeepsItsWaterForThreeSeconds) {
    expect_three_seconds_keep_their_water(1, LiquidParams{}.surface_tension);
}

TEST_F(GpuLiquidFourSubstepsLongRun, KeepsItsWaterForThreeSeconds) {
    expect_three_seconds_keep_their_water(4, LiquidParams{}.surface_tension);
}

TEST_F(GpuLiquidNoSurfaceTensionLongRun, KeepsItsWaterForThreeSeconds) {
    expect_three_seconds_keep_their_water(LiquidParams{}.substeps, 0.0f);
}

}  // namespace
}  // namespace qh::sim
