#pragma once
// The mesh signed-distance voxeliser: a triangle mesh becomes a 64^3 grid of signed
// distances on the GPU, through which a mesh acts as a collider or an emitter.
// This file holds its sizes and the box fit; the GPU pass follows.

#include <cstdint>

#include <glm/vec3.hpp>

namespace qh::sim {

inline constexpr uint32_t kMeshSdfGridSize = 64;        // samples per axis
inline constexpr uint32_t kMeshSdfMaxTriangles = 65536;  // more are cut off with a warning

// The cube the grid spans: `origin` its low corner, `voxel` the sample spacing.
struct MeshSdfBox {
    glm::vec3 origin{0.0f};
    float voxel = 0.0f;
};

// The mesh bounds widened by max(0, margin) (a NaN margin counts as 0) on every
// side; each edge at least 0.25; a cube of the largest edge E centred on the
// widened box, voxel E / 64.
MeshSdfBox fit_mesh_sdf_box(const glm::vec3& bounds_min, const glm::vec3& bounds_max, float margin);

}  // namespace qh::sim
