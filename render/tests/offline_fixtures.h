#pragma once
// Small scenes for the offline tracer and render tests: atlases holding fields
// that are linear in voxel space (so every trilinear sample has a closed form),
// and closed or open water meshes with flat normals.

#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include "io/mesh/mesh.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::render::testing_support {

// Fields linear in voxel space, value = c[0] + c[1] gx + c[2] gy + c[3] gz, stored
// at the voxel centres: their trilinear blend is the same linear function.
struct LinearField {
    float c[4];
    float at(const glm::vec3& g) const { return c[0] + c[1] * g.x + c[2] * g.y + c[3] * g.z; }
};

// An atlas of dims bricks over [min, min + 8 dims h], with the bricks of the
// listed cells acquired and filled from the two fields in scalar copy `ping`.
inline sim::CpuSparseAtlas make_atlas(glm::uvec3 dims, glm::vec3 min, float h, const std::vector<glm::uvec3>& cells,
                               LinearField density, LinearField temperature, uint32_t ping = 0) {
    sim::CpuSparseAtlas atlas;
    sim::BrickAtlasConfig config;
    config.dims = dims;
    config.max_bricks = uint32_t(cells.size()) + 1;
    config.domain_min = min;
    config.domain_max = min + glm::vec3(dims) * 8.0f * h;
    EXPECT_TRUE(atlas.size_for(config));
    atlas.make_empty();
    atlas.scalar_ping = ping;
    for (const glm::uvec3& cell : cells) {
        const int32_t slot = atlas.acquire_brick(cell.x, cell.y, cell.z);
        EXPECT_GE(slot, 0);
        for (uint32_t z = 0; z < 8; ++z) {
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    const glm::vec3 g(cell * 8u + glm::uvec3(x, y, z));
                    const uint32_t i = sim::linear_voxel_index(x, y, z);
                    atlas.channel(sim::CpuChannel::density, ping)[uint32_t(slot)][i] = density.at(g);
                    atlas.channel(sim::CpuChannel::temperature, ping)[uint32_t(slot)][i] = temperature.at(g);
                }
            }
        }
    }
    return atlas;
}

inline std::vector<glm::uvec3> all_cells(glm::uvec3 dims) {
    std::vector<glm::uvec3> cells;
    for (uint32_t z = 0; z < dims.z; ++z)
        for (uint32_t y = 0; y < dims.y; ++y)
            for (uint32_t x = 0; x < dims.x; ++x) cells.push_back({x, y, z});
    return cells;
}

// Two triangles per face, unshared vertices, flat outward normals.
inline io::TriangleMesh water_box(glm::vec3 lo, glm::vec3 hi) {
    io::TriangleMesh mesh;
    const glm::vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z},
                            {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}};
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        const glm::vec3 n = glm::normalize(glm::cross(c[f[1]] - c[f[0]], c[f[2]] - c[f[0]]));
        for (int k : {0, 1, 2, 0, 2, 3}) {
            mesh.indices.push_back(uint32_t(mesh.positions.size()));
            mesh.positions.push_back(c[f[k]]);
            mesh.normals.push_back(n);
        }
    }
    return mesh;
}

inline io::TriangleMesh floating_quad(float z) {
    io::TriangleMesh mesh;
    mesh.positions = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
    mesh.normals.assign(4, glm::vec3(0, 0, 1));
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

// Smoke thickening along x and z, warmer upwards.
inline const LinearField kSmoke{{0.3f, 0.02f, 0.0f, 0.01f}};
inline const LinearField kWarm{{0.0f, 0.0f, 0.0f, 0.04f}};

// A 2 x 2 x 2 brick atlas of kSmoke and kWarm over (-1, -1, 0.2)..(1, 1, 2.2).
inline sim::CpuSparseAtlas smoke_cube() {
    return make_atlas({2, 2, 2}, glm::vec3(-1.0f, -1.0f, 0.2f), 0.125f, all_cells({2, 2, 2}), kSmoke, kWarm);
}

}  // namespace qh::render::testing_support
