#pragma once
// The triangle hierarchy of the offline path tracer: binned surface-area
// heuristic splits over triangle centroids, leaves of at most four triangles,
// and a closest-hit traversal with Moller-Trumbore tests and interpolated
// vertex normals. No Vulkan: the tracer, its tests and its benchmark link it
// without a device.
//
// The build is deterministic (same mesh, same tree) and iterative, so a
// degenerate mesh cannot exhaust the call stack; the traversal's stack grows
// past its 64 inline entries when a tree needs it, so no child is ever dropped.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace qh::io {
struct TriangleMesh;
}

namespace qh::render {

// One triangle: positions, vertex normals, centroid and bounds.
struct OfflineBvhPrim {
    glm::vec3 p0, p1, p2;
    glm::vec3 n0, n1, n2;
    glm::vec3 centroid;  // (p0 + p1 + p2) x 0.33333334
    glm::vec3 bounds_min;
    glm::vec3 bounds_max;
};
static_assert(sizeof(OfflineBvhPrim) == 108);

// A leaf (count > 0) holds prims [first, first + count); an inner node (count 0)
// holds its children's indices.
struct OfflineBvhNode {
    glm::vec3 bounds_min;
    uint32_t first_or_left;
    glm::vec3 bounds_max;
    uint32_t right;
    uint32_t count;
};
static_assert(sizeof(OfflineBvhNode) == 36);
static_assert(offsetof(OfflineBvhNode, bounds_min) == 0);
static_assert(offsetof(OfflineBvhNode, first_or_left) == 12);
static_assert(offsetof(OfflineBvhNode, bounds_max) == 16);
static_assert(offsetof(OfflineBvhNode, right) == 28);
static_assert(offsetof(OfflineBvhNode, count) == 32);

class OfflineBvh {
public:
    // Clears and builds: one prim per index triple in order, triples naming a
    // vertex past the end skipped, (0, 0, 1) for a vertex without a normal.
    // Nothing is built when the mesh has no complete triangle.
    void build(const io::TriangleMesh& mesh);

    // True when a triangle nearer than `closest` (and beyond 1e-4) is hit; then
    // `closest` and the unit shading `normal` are updated. Read-only: any number
    // of threads may intersect at once.
    bool intersect(const glm::vec3& origin, const glm::vec3& direction, float& closest, glm::vec3& normal) const;

    // True when any triangle lies between 1e-4 and max_distance along the ray:
    // the same answer as intersect's, found without looking for the closest.
    bool occluded(const glm::vec3& origin, const glm::vec3& direction, float max_distance) const;

    uint32_t node_count() const { return uint32_t(nodes.size()); }
    uint32_t prim_count() const { return uint32_t(prims.size()); }
    // Edges on the longest root-to-leaf path (0 for a single leaf).
    uint32_t depth() const { return depth_; }

    std::vector<OfflineBvhNode> nodes;  // node 0 is the root; children follow depth-first, left first
    std::vector<OfflineBvhPrim> prims;

private:
    template <bool kAnyHit>
    bool traverse(const glm::vec3& origin, const glm::vec3& direction, float& closest, float& hit_u, float& hit_v,
                  uint32_t& hit_prim) const;

    uint32_t depth_ = 0;
};

// The box test of the traversal: entry distance (at least 0) when the ray meets
// the box before `closest`, else a negative value. `inv_dir` is 1 / d per
// component, 1e8 where |d| <= 1e-8.
float ray_box_entry(const glm::vec3& origin, const glm::vec3& inv_dir, const glm::vec3& bounds_min,
                    const glm::vec3& bounds_max, float closest);
glm::vec3 safe_inverse_direction(const glm::vec3& d);

}  // namespace qh::render
