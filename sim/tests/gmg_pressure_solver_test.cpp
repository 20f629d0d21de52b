// The step list of the GPU gas pressure multigrid, checked without a GPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sim/grid/gmg_pressure_solver.h"

namespace qh::sim {
namespace {

std::map<GmgPass, uint32_t> pass_counts(const std::vector<GmgStep>& steps) {
    std::map<GmgPass, uint32_t> counts;
    for (const GmgStep& s : steps) ++counts[s.pass];
    return counts;
}

TEST(GmgVcycleSteps, CountZeroRecordsNothing) {
    EXPECT_TRUE(gmg_vcycle_steps(0, glm::uvec3(16)).empty());
}

TEST(GmgVcycleSteps, OneCycleWalksTheThirteenPhases) {
    // Levels 16, 8, 4, 2: pass by pass (threshold 0, the coarsest alone in one
    // workgroup), with levels 4 and 2, and with levels 8, 4 and 2 in one workgroup.
    struct Case {
        uint32_t small_level_max_edge;
        uint32_t first_small_level, restrictions, prolongations, smoothing_dispatches;
    };
    for (const Case& c : {Case{0, 3, 2, 3, 2u * (2 + 2 + 4 + 4 + 2 + 2)}, Case{4, 2, 1, 2, 2u * (2 + 2 + 2 + 2)},
                          Case{kGmgSmallLevelMaxEdge, 1, 0, 1, 2u * (2 + 2)}}) {
        SCOPED_TRACE(c.small_level_max_edge);
        const std::vector<GmgStep> steps = gmg_vcycle_steps(1, glm::uvec3(4), GmgVariant::gas, c.small_level_max_edge);
        uint32_t phase = 0;
        for (const GmgStep& s : steps) {
            EXPECT_GE(s.phase, phase);
            phase = s.phase;
            if (s.over_bricks) {
                EXPECT_EQ(s.groups, glm::uvec3(0));
            }
            if (s.pass == GmgPass::solve_small_levels) {
                EXPECT_EQ(s.level, c.first_small_level);
                EXPECT_EQ(s.phase, 8u);
                EXPECT_EQ(s.groups, glm::uvec3(1));
            } else if (!s.over_bricks && s.pass != GmgPass::clear_level0) {
                EXPECT_LT(s.level, c.first_small_level);  // only the large levels pass by pass
            }
        }
        EXPECT_EQ(phase, 13u);
        std::map<GmgPass, uint32_t> counts = pass_counts(steps);
        EXPECT_EQ(counts[GmgPass::smooth_sparse], 4u);
        EXPECT_EQ(counts[GmgPass::clear_level0], 1u);
        EXPECT_EQ(counts[GmgPass::restrict_sparse], 1u);
        EXPECT_EQ(counts[GmgPass::restrict_dense], c.restrictions);
        EXPECT_EQ(counts[GmgPass::prolongate_dense], c.prolongations);
        EXPECT_EQ(counts[GmgPass::prolongate_sparse], 1u);
        EXPECT_EQ(counts[GmgPass::solve_small_levels], 1u);
        EXPECT_EQ(counts[GmgPass::smooth_dense], c.smoothing_dispatches);
        // The sparse smoothing runs colour 0 before colour 1, at both ends.
        EXPECT_EQ(steps.front().colour, 0u);
        EXPECT_EQ(steps[1].colour, 1u);
        EXPECT_EQ(steps.back().colour, 1u);
        // Dense dispatches cover their level with 4^3-cell workgroups.
        for (const GmgStep& s : steps) {
            if ((s.pass == GmgPass::smooth_dense || s.pass == GmgPass::prolongate_dense) && s.level == 0) {
                EXPECT_EQ(s.groups, glm::uvec3(4));
            }
            if (s.pass == GmgPass::restrict_dense && s.level == 2) {
                EXPECT_EQ(s.groups, glm::uvec3(1));
            }
        }
        EXPECT_EQ(gmg_vcycle_steps(3, glm::uvec3(4), GmgVariant::gas, c.small_level_max_edge).size(),
                  3 * steps.size());
    }
}

TEST(GmgVcycleSteps, OneWorkgroupLevelRule) {
    struct Case {
        uint32_t dims;
        std::array<uint32_t, 4> edges;
        uint32_t first_small_level;  // 4: the coarsest is smoothed pass by pass
    };
    const Case cases[] = {
        {1, {4, 2, 1, 1}, 0},  // no level of edge 0; every level in one workgroup
        {4, {16, 8, 4, 2}, 1},
        {5, {20, 10, 5, 2}, 2},
        {8, {32, 16, 8, 4}, 2},
        {16, {64, 32, 16, 8}, 3},
        {18, {72, 36, 18, 9}, 4},  // coarsest edge 9: 16 smoothing iterations
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dims);
        EXPECT_EQ(gmg_level_edges(glm::uvec3(c.dims)), c.edges);
        EXPECT_EQ(gmg_first_small_level(c.edges, 8), c.first_small_level);
        EXPECT_EQ(gmg_first_small_level(c.edges, 0), c.edges[3] <= kCoarsestSolveMaxEdge ? 3u : 4u);
        // The gas cycle never puts a level beyond its shader's shared array in the
        // workgroup; the liquid one takes what it is asked to.
        for (const GmgStep& s : gmg_vcycle_steps(1, glm::uvec3(c.dims), GmgVariant::gas, 1000)) {
            if (s.pass == GmgPass::solve_small_levels) {
                EXPECT_EQ(s.level, c.first_small_level);
            }
        }
        for (const GmgStep& s : gmg_vcycle_steps(1, glm::uvec3(c.dims), GmgVariant::liquid, 1000)) {
            if (s.pass == GmgPass::solve_small_levels) {
                EXPECT_EQ(s.level, c.edges[3] <= kCoarsestSolveMaxEdge ? 0u : 4u);
            }
        }
        const std::vector<GmgStep> steps = gmg_vcycle_steps(1, glm::uvec3(c.dims), GmgVariant::gas, 8);
        std::map<GmgPass, uint32_t> counts = pass_counts(steps);
        std::array<uint32_t, 4> smoothing{};
        for (const GmgStep& s : steps) {
            if (s.pass == GmgPass::smooth_dense) ++smoothing[s.level];
            if (!s.over_bricks && s.pass != GmgPass::clear_level0) {
                EXPECT_GT(s.groups.x * s.groups.y * s.groups.z, 0u);
            }
        }
        EXPECT_EQ(counts[GmgPass::solve_small_levels], c.first_small_level < 4 ? 1u : 0u);
        // Pass by pass, each level above the first small one is smoothed on both legs.
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(smoothing[k], k < c.first_small_level ? 2u * 2u * kGmgLevelSweeps[k] : 0u) << "level " << k;
        }
        EXPECT_EQ(smoothing[3], c.first_small_level < 4 ? 0u : 2u * kCoarsestSmoothIterations);
        EXPECT_EQ(counts[GmgPass::restrict_dense], std::min(c.first_small_level, 4u) - (c.first_small_level > 0));
    }
}

TEST(GmgVcycleSteps, NonCubicGridsAreRefused) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GmgPressureSolver::supports_grid({32, 16, 16}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR"), std::string::npos);
    EXPECT_TRUE(GmgPressureSolver::supports_grid({16, 16, 16}));
}

}  // namespace
}  // namespace qh::sim
