#include "sim/mesh_sdf_voxelizer.h"

#include <algorithm>

namespace qh::sim {

MeshSdfBox fit_mesh_sdf_box(const glm::vec3& bounds_min, const glm::vec3& bounds_max, float margin) {
    const float d = margin > 0.0f ? margin : 0.0f;
    const glm::vec3 lo = bounds_min - d, hi = bounds_max + d;
    float edge = 0.0f;
    for (int a = 0; a < 3; ++a) edge = std::max(edge, std::max(0.25f, hi[a] - lo[a]));
    MeshSdfBox box;
    box.origin = (lo + hi) * 0.5f - edge * 0.5f;
    box.voxel = edge / float(kMeshSdfGridSize);
    return box;
}

}  // namespace qh::sim
