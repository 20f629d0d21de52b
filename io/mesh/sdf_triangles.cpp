/*
 * Transforms a mesh into world space and copies its usable index triples into SdfTriangle records
 * for upload, computing the world bounds along the way. Each position is transformed once into a
 * scratch array and flagged finite or not. The triangle pass then reads only those flags and
 * transformed points, however many triangles share a vertex.
 */
#include "io/mesh/sdf_triangles.h"

#include <cmath>

#include <glm/common.hpp>

namespace qh::io {

void gather_sdf_triangles(const TriangleMesh& mesh, const glm::mat4& transform, std::vector<SdfTriangle>& out,
                          glm::vec3& bounds_min, glm::vec3& bounds_max) {
    out.clear();
    // These sentinels are replaced on both sides by the first finite point.
    bounds_min = glm::vec3(1e30f);
    bounds_max = glm::vec3(-1e30f);
    if (mesh.positions.empty() || mesh.indices.size() < 3) {
        bounds_min = bounds_max = glm::vec3(0.0f);
        return;
    }
    std::vector<glm::vec3> world(mesh.positions.size());
    std::vector<uint8_t> finite(mesh.positions.size(), 0);
    bool any_finite = false;
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        // A w of 1 applies the matrix's translation; the resulting w is dropped.
        world[i] = glm::vec3(transform * glm::vec4(mesh.positions[i], 1.0f));
        // A NaN would pass through min and max unseen and poison every distance.
        if (!std::isfinite(world[i].x) || !std::isfinite(world[i].y) || !std::isfinite(world[i].z)) continue;
        finite[i] = 1;
        any_finite = true;
        bounds_min = glm::min(bounds_min, world[i]);
        bounds_max = glm::max(bounds_max, world[i]);
    }
    // When no position is finite, the bounds become zero instead of keeping the sentinels.
    if (!any_finite) {
        bounds_min = bounds_max = glm::vec3(0.0f);
        return;
    }
    const size_t vertices = world.size();
    out.reserve(mesh.indices.size() / 3);
    // k + 2 < size stops before a trailing one or two indices.
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        const uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
        if (a >= vertices || b >= vertices || c >= vertices) continue;
        if (!finite[a] || !finite[b] || !finite[c]) continue;
        // The padding members keep their default 0.
        SdfTriangle t;
        t.v0 = world[a];
        t.v1 = world[b];
        t.v2 = world[c];
        out.push_back(t);
    }
}

}  // namespace qh::io
