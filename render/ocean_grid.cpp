/*
 * Builds the ocean grid's vertex positions and triangle indices on the host as plain vectors,
 * which the ocean renderer uploads once at init.
 */
#include "render/ocean_grid.h"

namespace qh::render {

std::vector<float> ocean_grid_vertices() {
    // j * 2 / 159 in that order, so both ends land on -1 and 1 exactly.
    const auto coordinate = [](uint32_t k) { return float(k) * 2.0f / float(kOceanGridSide - 1) - 1.0f; };
    std::vector<float> xy;
    xy.reserve(size_t(kOceanGridVertexCount) * 2);
    // Rows are the outer loop and columns the inner one, so x varies fastest; vertex (row i,
    // column j) starts at float index 2 (i * 160 + j).
    for (uint32_t i = 0; i < kOceanGridSide; ++i) {
        for (uint32_t j = 0; j < kOceanGridSide; ++j) {
            xy.push_back(coordinate(j));
            xy.push_back(coordinate(i));
        }
    }
    return xy;
}

std::vector<uint32_t> ocean_grid_indices() {
    std::vector<uint32_t> indices;
    indices.reserve(kOceanGridIndexCount);
    // Stopping one short gives every cell a right and a lower neighbour: 159 x 159 cells of 6
    // indices each.
    for (uint32_t i = 0; i + 1 < kOceanGridSide; ++i) {
        for (uint32_t j = 0; j + 1 < kOceanGridSide; ++j) {
            const uint32_t v = i * kOceanGridSide + j;
            // Example: cell (0, 0) has v = 0 and gives triangles (0, 1, 160) and (1, 161, 160).
            for (uint32_t index : {v, v + 1, v + kOceanGridSide, v + 1, v + kOceanGridSide + 1, v + kOceanGridSide})
                indices.push_back(index);
        }
    }
    return indices;
}

}  // namespace qh::render
