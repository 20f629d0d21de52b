#pragma once
// Geometry of a sparse brick domain, shared by the GPU brick atlas and the CPU
// sparse atlas: the configuration record, the domain-bounds rule that makes voxels
// cubic, brick-cell and voxel addressing, and the sizes of the multigrid levels
// and of the coarse occupancy grid. Plain functions, no GPU.
//
// A domain is a box cut into dims.x * dims.y * dims.z brick cells of 8 x 8 x 8
// cubic voxels; N = 8 * dims voxels per axis. Global voxel v lies in brick cell
// v >> 3 at local coordinates v & 7, and its centre is at domain_min + (v + 0.5) * h.

#include <glm/vec3.hpp>

#include <cstdint>

namespace qh::sim {

inline constexpr uint32_t kBrickSize = 8;            // voxels per brick edge
inline constexpr uint32_t kBrickVoxels = 512;        // voxels per brick
inline constexpr uint32_t kMultigridLevels = 4;      // dense levels 0..3

struct BrickAtlasConfig {
    glm::uvec3 dims{16, 16, 16};                     // brick cells per axis, each non-zero
    uint32_t max_bricks = 2048;                      // brick slots, non-zero
    glm::vec3 domain_min{-2.0f, -2.0f, 0.0f};
    glm::vec3 domain_max{2.0f, 2.0f, 4.0f};          // replaced by the domain-bounds rule
    bool liquid = false;                             // the atlas serves the liquid solver
    bool closed_walls = false;                       // the side walls are solid
};

// True when every dims component and max_bricks are non-zero.
bool is_valid_config(const BrickAtlasConfig& config);

// The box a domain really covers, and its voxel size.
struct DomainBounds {
    glm::vec3 domain_min{0.0f};
    glm::vec3 domain_max{0.0f};
    float voxel_size = 0.0f;
    float inv_voxel_size = 0.0f;
};

// The domain-bounds rule: extents are at least 0.5 per axis; h = the largest extent
// / (8 * dims.x) (dims.x alone, taken as 1 when 0); domain_max = min + 8 * dims * h,
// so voxels are cubes and the box covers the brick grid exactly.
// Example: dims 16^3 and (-2,-2,0)..(2,2,4) give h = 1/32 and the same box.
DomainBounds apply_domain_bounds(const glm::vec3& min, const glm::vec3& max, const glm::uvec3& dims);

// Voxels per axis (8 * dims).
inline glm::ivec3 voxel_resolution(const glm::uvec3& dims) {
    return glm::ivec3(dims) * static_cast<int32_t>(kBrickSize);
}

// Lookup-grid entry of brick cell (bx, by, bz): x fastest.
inline uint32_t brick_cell_index(const glm::uvec3& dims, uint32_t bx, uint32_t by, uint32_t bz) {
    return bx + dims.x * (by + dims.y * bz);
}

inline uint32_t brick_cell_count(const glm::uvec3& dims) { return dims.x * dims.y * dims.z; }

// Index of local voxel (x, y, z), each 0..7, in a CPU brick: x fastest.
inline uint32_t linear_voxel_index(uint32_t x, uint32_t y, uint32_t z) { return x + 8 * y + 64 * z; }

// Index of local voxel (x, y, z) in a GPU brick: the 9-bit Morton interleave with
// x in bits 0, 3, 6, y in bits 1, 4, 7 and z in bits 2, 5, 8.
inline uint32_t morton_voxel_index(uint32_t x, uint32_t y, uint32_t z) {
    uint32_t m = 0;
    for (uint32_t bit = 0; bit < 3; ++bit) {
        m |= ((x >> bit) & 1u) << (3 * bit);
        m |= ((y >> bit) & 1u) << (3 * bit + 1);
        m |= ((z >> bit) & 1u) << (3 * bit + 2);
    }
    return m;
}

// Cells per axis of dense multigrid level k (0 = half the voxel resolution):
// max(1, (8 * dims) >> (k + 1)).
glm::uvec3 multigrid_level_dims(const glm::uvec3& dims, uint32_t level);

// Cells per axis of the coarse occupancy grid: one cell per 2 x 2 x 2 brick cells.
inline glm::uvec3 occupancy_dims(const glm::uvec3& dims) { return (dims + 1u) >> 1u; }

// World position of the centre of global voxel v.
inline glm::vec3 voxel_center(const glm::vec3& domain_min, float voxel_size, const glm::ivec3& v) {
    return domain_min + (glm::vec3(v) + 0.5f) * voxel_size;
}

}  // namespace qh::sim
