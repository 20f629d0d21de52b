// The step list of the GPU gas pressure multigrid, checked without a GPU.

#include <gtest/gtest.h>

#include <map>

#include "sim/gmg_pressure_solver.h"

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
    const std::vector<GmgStep> steps = gmg_vcycle_steps(1, glm::uvec3(4));
    uint32_t phase = 0;
    for (const GmgStep& s : steps) {
        EXPECT_TRUE(s.phase == phase || s.phase == phase + 1) << "phase " << s.phase << " after " << phase;
        phase = s.phase;
        if (s.over_bricks) {
            EXPECT_EQ(s.groups, glm::uvec3(0));
        }
    }
    EXPECT_EQ(phase, 13u);
    std::map<GmgPass, uint32_t> counts = pass_counts(steps);
    EXPECT_EQ(counts[GmgPass::smooth_sparse], 4u);
    EXPECT_EQ(counts[GmgPass::clear_level0], 1u);
    EXPECT_EQ(counts[GmgPass::restrict_sparse], 1u);
    EXPECT_EQ(counts[GmgPass::restrict_dense], 3u);
    EXPECT_EQ(counts[GmgPass::prolongate_dense], 3u);
    EXPECT_EQ(counts[GmgPass::prolongate_sparse], 1u);
    EXPECT_EQ(counts[GmgPass::solve_coarsest], 1u);
    EXPECT_EQ(counts[GmgPass::smooth_dense], 2u * (2 + 2 + 4 + 4 + 2 + 2));
    // The sparse smoothing runs colour 0 before colour 1, at both ends.
    EXPECT_EQ(steps.front().colour, 0u);
    EXPECT_EQ(steps[1].colour, 1u);
    EXPECT_EQ(steps.back().colour, 1u);
    // Dense dispatches cover their level with 4^3-cell workgroups: levels 16, 8, 4, 2.
    for (const GmgStep& s : steps) {
        if (s.pass == GmgPass::smooth_dense && s.level == 0) {
            EXPECT_EQ(s.groups, glm::uvec3(4));
        }
        if (s.pass == GmgPass::restrict_dense && s.level == 3) {
            EXPECT_EQ(s.groups, glm::uvec3(1));
        }
        if (s.pass == GmgPass::prolongate_dense && s.level == 0) {
            EXPECT_EQ(s.groups, glm::uvec3(4));
        }
    }
    EXPECT_EQ(gmg_vcycle_steps(3, glm::uvec3(4)).size(), 3 * steps.size());
}

TEST(GmgVcycleSteps, CoarsestLevelRule) {
    struct Case {
        uint32_t dims;
        std::array<uint32_t, 4> edges;
        bool one_workgroup;
    };
    const Case cases[] = {
        {1, {4, 2, 1, 1}, true},     // no level of edge 0
        {8, {32, 16, 8, 4}, true},
        {16, {64, 32, 16, 8}, true},
        {18, {72, 36, 18, 9}, false},  // coarsest edge 9: 16 smoothing iterations
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gmg_level_edges(glm::uvec3(c.dims)), c.edges) << c.dims;
        const std::vector<GmgStep> steps = gmg_vcycle_steps(1, glm::uvec3(c.dims));
        std::map<GmgPass, uint32_t> counts = pass_counts(steps);
        uint32_t coarsest_smooth = 0;
        for (const GmgStep& s : steps) {
            if (s.pass == GmgPass::smooth_dense && s.level == 3) ++coarsest_smooth;
            if (s.pass == GmgPass::solve_coarsest) {
                EXPECT_EQ(s.groups, glm::uvec3(1));
            }
            if (!s.over_bricks && s.pass != GmgPass::clear_level0) {
                EXPECT_GT(s.groups.x * s.groups.y * s.groups.z, 0u) << c.dims;
            }
        }
        EXPECT_EQ(counts[GmgPass::solve_coarsest], c.one_workgroup ? 1u : 0u) << c.dims;
        EXPECT_EQ(coarsest_smooth, c.one_workgroup ? 0u : 2u * 16u) << c.dims;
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
