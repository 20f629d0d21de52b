#pragma once
// The dense coarse levels of the CPU pressure multigrid.
//
// Each level is a full grid over the whole domain box at 1/2, 1/4, 1/8 or 1/16 of
// the voxel resolution, stored x fastest (index x + nx (y + ny z)). Only cells that
// lie over allocated bricks take part; every other cell is held at 0, which is the
// pressure of the empty space around the bricks. The operator of every level is the
// unscaled seven-point Laplacian g x - sum(in-range neighbours):
//   - the floor (z < 0) is a wall, so a cell at z = 0 has one neighbour less (g = 5);
//   - the top is open: a neighbour above the last layer counts in g but holds 0;
//   - the four side walls are walls when closed (g loses one per wall touched) and
//     open like the top otherwise.

#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

namespace qh {
class JobSystem;
}

namespace qh::sim {

// What a dense level looks like: its size, which of its cells take part, and the
// side-wall rule. Built once per pressure solve, since bricks come and go between
// substeps.
struct DenseLevelShape {
    glm::uvec3 dims{1, 1, 1};
    std::vector<uint8_t> active;  // one entry per cell, 1 for a cell over a brick
    bool closed_walls = false;
};

inline uint64_t dense_cell_count(const glm::uvec3& dims) {
    return uint64_t(dims.x) * dims.y * dims.z;
}

// Diagonal of the operator at cell (i, j, k): 6, one less on the floor layer and,
// with closed walls, one less for each side wall the cell touches.
int dense_diagonal(const DenseLevelShape& shape, uint32_t i, uint32_t j, uint32_t k);

// Red-black Gauss-Seidel: `iterations` times colour 0 ((i + j + k) even), then
// colour 1. Inactive cells and cells with a diagonal of 0 or less are set to 0.
// With a pool and at least 32 layers each colour runs over z slices in parallel;
// every cell reads only cells of the other colour, so the result is the same bits
// as the serial sweep whatever the number of workers.
void smooth_dense_level(const DenseLevelShape& shape, std::vector<float>& x, const std::vector<float>& b,
                        uint32_t iterations, JobSystem* jobs);

// Residual restriction: zeroes x_coarse; every active coarse cell receives 0.5 x the
// sum of the residuals b - A x of its active children; inactive cells receive 0.
void restrict_dense_level(const DenseLevelShape& fine, const std::vector<float>& x_fine,
                          const std::vector<float>& b_fine, const DenseLevelShape& coarse,
                          std::vector<float>& x_coarse, std::vector<float>& b_coarse);

// Trilinear blend of a coarse level at coarse-cell position q (cell centres at
// integers). Index rules: z below 0 is raised to 0 (the floor mirrors), z at or above
// the top reads 0 (open), x and y outside the level are clamped into it with closed
// walls and read 0 with open ones.
float sample_coarse_level(const std::vector<float>& x_coarse, const glm::uvec3& dims_coarse, bool closed_walls,
                          const glm::vec3& q);

// Correction of a fine level by its coarse level: every active fine cell adds the
// coarse blend at its centre; inactive fine cells are set to 0.
void prolongate_dense_level(const DenseLevelShape& coarse, const std::vector<float>& x_coarse,
                            const DenseLevelShape& fine, std::vector<float>& x_fine);

}  // namespace qh::sim
