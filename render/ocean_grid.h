#pragma once
// The ocean renderer's fixed grid: 160 x 160 vertices over [-1, 1]^2, stored row by
// row (x fastest), and two triangles per cell. The vertex shader maps it to world
// space (shaders/ocean/ocean_surface.vert). No Vulkan here.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qh::render {

inline constexpr uint32_t kOceanGridSide = 160;
inline constexpr uint32_t kOceanGridVertexCount = kOceanGridSide * kOceanGridSide;           // 25600
inline constexpr uint32_t kOceanGridIndexCount = (kOceanGridSide - 1) * (kOceanGridSide - 1) * 6;  // 151686

// x, y pairs: vertex (row i, column j) at index 2 (i * 160 + j) is
// (j * 2 / 159 - 1, i * 2 / 159 - 1).
std::vector<float> ocean_grid_vertices();
// For each cell (row i, column j) with v = i * 160 + j: (v, v + 1, v + 160) and
// (v + 1, v + 161, v + 160), cells row by row.
std::vector<uint32_t> ocean_grid_indices();

}  // namespace qh::render
