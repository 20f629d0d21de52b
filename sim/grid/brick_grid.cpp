/*
 * Computes the geometry a brick configuration implies: whether it is valid, the bounds that make
 * voxels cubic and exactly cover the brick grid, and the cell counts of each dense multigrid
 * level.
 */
#include "sim/grid/brick_grid.h"

#include <algorithm>

namespace qh::sim {

bool is_valid_config(const BrickAtlasConfig& config) {
    return config.dims.x != 0 && config.dims.y != 0 && config.dims.z != 0 && config.max_bricks != 0;
}

DomainBounds apply_domain_bounds(const glm::vec3& min, const glm::vec3& max, const glm::uvec3& dims) {
    glm::vec3 extent;
    for (int a = 0; a < 3; ++a) {
        const float e = max[a] - min[a];
        // Written so that a NaN extent also falls back to the minimum.
        extent[a] = e > 0.5f ? e : 0.5f;
    }
    const float largest = std::max({extent.x, extent.y, extent.z});
    const uint32_t cells_x = dims.x != 0 ? dims.x : 1;
    DomainBounds bounds;
    bounds.domain_min = min;
    // Only the x dims sets h: a largest extent of 4 over dims.x 16 gives 4 / 128 = 1/32, and each
    // other axis then spans 8 * dims * h.
    bounds.voxel_size = largest / static_cast<float>(kBrickSize * cells_x);
    bounds.inv_voxel_size = 1.0f / bounds.voxel_size;
    for (int a = 0; a < 3; ++a) {
        bounds.domain_max[a] = min[a] + static_cast<float>(kBrickSize * dims[a]) * bounds.voxel_size;
    }
    return bounds;
}

glm::uvec3 multigrid_level_dims(const glm::uvec3& dims, uint32_t level) {
    glm::uvec3 cells;
    for (int a = 0; a < 3; ++a) {
        // For 128 voxels, level 0 gives 64 and level 3 gives 128 >> 4 = 8; the max keeps each axis
        // at least 1.
        cells[a] = std::max(1u, (kBrickSize * dims[a]) >> (level + 1));
    }
    return cells;
}

}  // namespace qh::sim
