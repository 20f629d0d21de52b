#include "sim/grid/brick_grid.h"

#include <gtest/gtest.h>

namespace qh::sim {
namespace {

TEST(BrickGrid, DomainBoundsRule) {
    struct Case {
        glm::uvec3 dims;
        glm::vec3 min, max;
        float voxel_size;
        glm::vec3 expected_max;
    };
    const Case cases[] = {
        // The default domain keeps its box.
        {{16, 16, 16}, {-2, -2, 0}, {2, 2, 4}, 0.03125f, {2, 2, 4}},
        // Thin axes grow to the largest extent (at least 0.5 each before that).
        {{16, 16, 16}, {0, 0, 0}, {1, 0.2f, 3}, 3.0f / 128.0f, {3, 3, 3}},
        // Non-cubic grid: h from dims.x alone, the other axes shrink.
        {{32, 16, 16}, {0, 0, 0}, {4, 4, 4}, 4.0f / 256.0f, {4, 2, 2}},
        // Inverted and tiny boxes fall back to the 0.5 minimum extent.
        {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 0.5f / 8.0f, {1.5f, 1.5f, 1.5f}},
    };
    for (const Case& c : cases) {
        const DomainBounds bounds = apply_domain_bounds(c.min, c.max, c.dims);
        EXPECT_FLOAT_EQ(bounds.voxel_size, c.voxel_size);
        EXPECT_FLOAT_EQ(bounds.inv_voxel_size, 1.0f / c.voxel_size);
        EXPECT_EQ(bounds.domain_min, c.min);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(bounds.domain_max[a], c.expected_max[a]) << "axis " << a;
    }
    // dims.x of 0 counts as 1 rather than dividing by zero.
    const DomainBounds zero = apply_domain_bounds({0, 0, 0}, {1, 1, 1}, {0, 2, 2});
    EXPECT_FLOAT_EQ(zero.voxel_size, 1.0f / 8.0f);
}

TEST(BrickGrid, AddressingAndLevels) {
    EXPECT_EQ(brick_cell_index({16, 16, 16}, 3, 2, 1), 3u + 16u * (2u + 16u * 1u));
    EXPECT_EQ(linear_voxel_index(7, 7, 7), 511u);
    EXPECT_EQ(linear_voxel_index(1, 2, 3), 1u + 16u + 192u);
    EXPECT_EQ(morton_voxel_index(1, 0, 0), 1u);
    EXPECT_EQ(morton_voxel_index(0, 1, 0), 2u);
    EXPECT_EQ(morton_voxel_index(0, 0, 1), 4u);
    EXPECT_EQ(morton_voxel_index(2, 0, 0), 8u);
    EXPECT_EQ(morton_voxel_index(7, 7, 7), 511u);

    EXPECT_EQ(multigrid_level_dims({16, 16, 16}, 0), glm::uvec3(64));
    EXPECT_EQ(multigrid_level_dims({16, 16, 16}, 3), glm::uvec3(8));
    EXPECT_EQ(multigrid_level_dims({1, 2, 4}, 3), glm::uvec3(1, 1, 2));
    EXPECT_EQ(occupancy_dims({16, 15, 1}), glm::uvec3(8, 8, 1));

    EXPECT_TRUE(is_valid_config(BrickAtlasConfig{}));
    BrickAtlasConfig bad;
    bad.dims = {16, 0, 16};
    EXPECT_FALSE(is_valid_config(bad));
    bad = BrickAtlasConfig{};
    bad.max_bricks = 0;
    EXPECT_FALSE(is_valid_config(bad));
}

}  // namespace
}  // namespace qh::sim
