#include "render/offline_bvh.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "io/mesh/mesh.h"

namespace qh::render {
namespace {

constexpr uint32_t kLeafSize = 4;
constexpr int kBins = 8;
constexpr float kEmptyLow = 1e9f;  // bounds start inverted at +-1e9

float half_area(const glm::vec3& lo, const glm::vec3& hi) {
    const glm::vec3 e = hi - lo;
    return e.x * e.y + e.y * e.z + e.z * e.x;
}

struct Bounds {
    glm::vec3 lo{kEmptyLow};
    glm::vec3 hi{-kEmptyLow};
    void grow(const glm::vec3& a, const glm::vec3& b) {
        lo = glm::min(lo, a);
        hi = glm::max(hi, b);
    }
};

// The winning split of a node, if any.
struct Split {
    int axis = -1;
    float value = 0.0f;
};

// What the build reads of each primitive, packed tightly, and the order it
// permutes instead of moving 108-byte records; the records are reordered once
// at the end.
struct BuildPrims {
    std::vector<glm::vec3> centroid, lo, hi;
    std::vector<uint32_t> order;
    std::vector<uint32_t> scratch;  // the partition's second half
};

// Binned SAH over the centroids. Axes in x, y, z order, planes from the highest
// bin down, strict improvement over 1e30: ties go to the first candidate met.
Split find_sah_split(const BuildPrims& b, uint32_t first, uint32_t count, const Bounds& node,
                     const Bounds& centroids) {
    const float parent_area = std::max(1e-12f, 2.0f * half_area(node.lo, node.hi));
    Bounds bins[3][kBins];
    uint32_t counts[3][kBins] = {};
    float scale[3];
    bool live[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = centroids.hi[axis] - centroids.lo[axis];
        live[axis] = extent >= 1e-6f;
        scale[axis] = live[axis] ? float(kBins) / extent : 0.0f;
    }
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t p = b.order[i];
        for (int axis = 0; axis < 3; ++axis) {
            if (!live[axis]) continue;
            const float f = std::floor(scale[axis] * (b.centroid[p][axis] - centroids.lo[axis]));
            const int bin = f < 0.0f ? 0 : (f > float(kBins - 1) ? kBins - 1 : int(f));
            bins[axis][bin].grow(b.lo[p], b.hi[p]);
            ++counts[axis][bin];
        }
    }
    float best_cost = 1e30f;
    Split best;
    for (int axis = 0; axis < 3; ++axis) {
        if (!live[axis]) continue;
        // Left unions and counts for every plane, then the sweep from the top.
        Bounds left_bounds[kBins];
        uint32_t left_counts[kBins] = {};
        Bounds acc;
        uint32_t acc_count = 0;
        for (int plane = 1; plane < kBins; ++plane) {
            acc.grow(bins[axis][plane - 1].lo, bins[axis][plane - 1].hi);
            acc_count += counts[axis][plane - 1];
            left_bounds[plane] = acc;
            left_counts[plane] = acc_count;
        }
        Bounds right;
        uint32_t right_count = 0;
        for (int plane = kBins - 1; plane >= 1; --plane) {
            right.grow(bins[axis][plane].lo, bins[axis][plane].hi);
            right_count += counts[axis][plane];
            if (left_counts[plane] == 0 || right_count == 0) continue;
            const float cost = (2.0f * half_area(right.lo, right.hi) * float(right_count) +
                                2.0f * half_area(left_bounds[plane].lo, left_bounds[plane].hi) *
                                    float(left_counts[plane])) /
                               parent_area;
            if (cost < best_cost) {
                best_cost = cost;
                best.axis = axis;
                best.value = centroids.lo[axis] + float(plane) * 0.125f * (centroids.hi[axis] - centroids.lo[axis]);
            }
        }
    }
    return best;
}

// Moves the prims with centroid below `value` to the front, keeping both groups
// in their original relative order, and returns the first of the others.
uint32_t partition_below(BuildPrims& b, uint32_t first, uint32_t count, int axis, float value) {
    uint32_t below = first;
    b.scratch.clear();
    for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t p = b.order[i];
        if (b.centroid[p][axis] < value) b.order[below++] = p;
        else b.scratch.push_back(p);
    }
    std::copy(b.scratch.begin(), b.scratch.end(), b.order.begin() + below);
    return below;
}

int longest_axis(const Bounds& b) {
    const glm::vec3 e = b.hi - b.lo;
    if (e.y > e.x && e.y >= e.z) return 1;
    if (e.x < e.z && e.y < e.z) return 2;
    return 0;
}

// (node, entry distance) pairs: 64 inline, the rest on the heap.
class TraversalStack {
public:
    struct Entry {
        uint32_t node;
        float distance;
    };
    bool empty() const { return size_ == 0; }
    void push(const Entry& e) {
        if (size_ < kInline) inline_[size_] = e;
        else spill_.push_back(e);
        ++size_;
    }
    Entry pop() {
        --size_;
        if (size_ < kInline) return inline_[size_];
        const Entry e = spill_.back();
        spill_.pop_back();
        return e;
    }

private:
    static constexpr uint32_t kInline = 64;
    Entry inline_[kInline];
    std::vector<Entry> spill_;
    uint32_t size_ = 0;
};

// The traversal's box test, inlined into its loop.
[[gnu::always_inline]] inline float box_entry(const glm::vec3& origin, const glm::vec3& inv_dir,
                                              const glm::vec3& bounds_min, const glm::vec3& bounds_max,
                                              float closest) {
    float tmin = 0.0f, tmax = closest;
    for (int a = 0; a < 3; ++a) {
        const float t0 = (bounds_min[a] - origin[a]) * inv_dir[a];
        const float t1 = (bounds_max[a] - origin[a]) * inv_dir[a];
        tmin = std::max(tmin, std::min(t0, t1));
        tmax = std::min(tmax, std::max(t0, t1));
    }
    return tmin <= tmax ? tmin : -1.0f;
}

glm::vec3 vertex_normal(const io::TriangleMesh& mesh, uint32_t i) {
    return i < mesh.normals.size() ? mesh.normals[i] : glm::vec3(0.0f, 0.0f, 1.0f);
}

}  // namespace

glm::vec3 safe_inverse_direction(const glm::vec3& d) {
    glm::vec3 inv;
    for (int a = 0; a < 3; ++a) inv[a] = std::fabs(d[a]) <= 1e-8f ? 1e8f : 1.0f / d[a];
    return inv;
}

float ray_box_entry(const glm::vec3& origin, const glm::vec3& inv_dir, const glm::vec3& bounds_min,
                    const glm::vec3& bounds_max, float closest) {
    return box_entry(origin, inv_dir, bounds_min, bounds_max, closest);
}

void OfflineBvh::build(const io::TriangleMesh& mesh) {
    nodes.clear();
    prims.clear();
    depth_ = 0;
    // The first index of every complete triple that names existing vertices, in
    // mesh order; the build works on their centroids and bounds only.
    const size_t vertex_count = mesh.positions.size();
    BuildPrims b;
    std::vector<uint32_t> source;  // prim -> first index of its triple
    source.reserve(mesh.indices.size() / 3);
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
        source.push_back(uint32_t(t));
    }
    if (source.empty()) return;
    const uint32_t prim_total = uint32_t(source.size());
    b.centroid.resize(prim_total);
    b.lo.resize(prim_total);
    b.hi.resize(prim_total);
    b.order.resize(prim_total);
    for (uint32_t i = 0; i < prim_total; ++i) {
        const uint32_t* triple = &mesh.indices[source[i]];
        const glm::vec3 &p0 = mesh.positions[triple[0]], &p1 = mesh.positions[triple[1]], &p2 = mesh.positions[triple[2]];
        b.centroid[i] = (p0 + p1 + p2) * 0.33333334f;
        b.lo[i] = glm::min(p0, glm::min(p1, p2));
        b.hi[i] = glm::max(p0, glm::max(p1, p2));
        b.order[i] = i;
    }
    nodes.reserve(prim_total / 2 + 1);

    // Depth-first with an explicit stack: a node is appended when its task is
    // taken, its left task is taken before its right one, so the order equals a
    // recursive build's (node, left subtree, right subtree).
    struct Task {
        uint32_t first, count;
        uint32_t parent;  // kNoParent for the root
        bool is_right;
        uint32_t depth;
    };
    constexpr uint32_t kNoParent = 0xFFFFFFFFu;
    std::vector<Task> tasks{{0, prim_total, kNoParent, false, 0}};
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        const uint32_t index = uint32_t(nodes.size());
        if (task.parent != kNoParent) {
            if (task.is_right) nodes[task.parent].right = index;
            else nodes[task.parent].first_or_left = index;
        }
        depth_ = std::max(depth_, task.depth);

        Bounds node, centroids;
        for (uint32_t i = task.first; i < task.first + task.count; ++i) {
            const uint32_t p = b.order[i];
            node.grow(b.lo[p], b.hi[p]);
            centroids.grow(b.centroid[p], b.centroid[p]);
        }
        nodes.push_back({node.lo, task.first, node.hi, 0, task.count});
        if (task.count <= kLeafSize) continue;

        uint32_t mid;
        const Split split = find_sah_split(b, task.first, task.count, node, centroids);
        if (split.axis >= 0) {
            mid = partition_below(b, task.first, task.count, split.axis, split.value);
            if (mid <= task.first || mid >= task.first + task.count) mid = task.first + task.count / 2;
        } else {
            mid = task.first + task.count / 2;
            const int axis = longest_axis(node);
            std::nth_element(b.order.begin() + task.first, b.order.begin() + mid,
                             b.order.begin() + task.first + task.count,
                             [&b, axis](uint32_t x, uint32_t y) { return b.centroid[x][axis] < b.centroid[y][axis]; });
        }
        nodes[index].count = 0;
        nodes[index].first_or_left = 0;
        tasks.push_back({mid, task.first + task.count - mid, index, true, task.depth + 1});
        tasks.push_back({task.first, mid - task.first, index, false, task.depth + 1});
    }

    // The records, written once in the order the leaves name them.
    prims.resize(prim_total);
    for (uint32_t i = 0; i < prim_total; ++i) {
        const uint32_t src = b.order[i];
        const uint32_t* triple = &mesh.indices[source[src]];
        OfflineBvhPrim& p = prims[i];
        p.p0 = mesh.positions[triple[0]];
        p.p1 = mesh.positions[triple[1]];
        p.p2 = mesh.positions[triple[2]];
        p.n0 = vertex_normal(mesh, triple[0]);
        p.n1 = vertex_normal(mesh, triple[1]);
        p.n2 = vertex_normal(mesh, triple[2]);
        p.centroid = b.centroid[src];
        p.bounds_min = b.lo[src];
        p.bounds_max = b.hi[src];
    }
}

// The traversal shared by both queries. With kAnyHit it returns at the first
// accepted triangle (the shadow test only asks whether something is in the way);
// otherwise it finds the closest one and reports it through the out-parameters.
template <bool kAnyHit>
bool OfflineBvh::traverse(const glm::vec3& origin, const glm::vec3& direction, float& closest, float& hit_u,
                          float& hit_v, uint32_t& hit_prim) const {
    if (nodes.empty()) return false;
    const glm::vec3 inv = safe_inverse_direction(direction);
    const float root_entry = box_entry(origin, inv, nodes[0].bounds_min, nodes[0].bounds_max, closest);
    if (root_entry < 0.0f) return false;

    // Entries live in a fixed array of 64 and spill into a heap array only on
    // trees deep enough to need it: no child is ever dropped.
    TraversalStack stack;
    stack.push({0, root_entry});

    bool hit = false;
    while (!stack.empty()) {
        const TraversalStack::Entry entry = stack.pop();
        if (entry.distance > closest) continue;
        const OfflineBvhNode& node = nodes[entry.node];
        if (node.count > 0) {
            for (uint32_t i = node.first_or_left; i < node.first_or_left + node.count; ++i) {
                const OfflineBvhPrim& p = prims[i];
                const glm::vec3 e1 = p.p1 - p.p0, e2 = p.p2 - p.p0;
                const glm::vec3 pv = glm::cross(direction, e2);
                const float det = glm::dot(e1, pv);
                if (std::fabs(det) < 1e-7f) continue;
                const glm::vec3 tv = origin - p.p0;
                const float u = glm::dot(tv, pv) / det;
                if (u < 0.0f || u > 1.0f) continue;
                const glm::vec3 qv = glm::cross(tv, e1);
                const float v = glm::dot(direction, qv) / det;
                if (v < 0.0f || u + v > 1.0f) continue;
                const float t = glm::dot(e2, qv) / det;
                if (t > 1e-4f && t < closest) {
                    closest = t;
                    hit_u = u;
                    hit_v = v;
                    hit_prim = i;
                    hit = true;
                    if constexpr (kAnyHit) return true;
                }
            }
            continue;
        }
        const uint32_t left = node.first_or_left, right = node.right;
        const float tl = box_entry(origin, inv, nodes[left].bounds_min, nodes[left].bounds_max, closest);
        const float tr = box_entry(origin, inv, nodes[right].bounds_min, nodes[right].bounds_max, closest);
        if (tl >= 0.0f && tr >= 0.0f) {
            // The farther first, the nearer on top; on a tie the right is the farther.
            if (tl <= tr) {
                stack.push({right, tr});
                stack.push({left, tl});
            } else {
                stack.push({left, tl});
                stack.push({right, tr});
            }
        } else if (tl >= 0.0f) {
            stack.push({left, tl});
        } else if (tr >= 0.0f) {
            stack.push({right, tr});
        }
    }
    return hit;
}

bool OfflineBvh::intersect(const glm::vec3& origin, const glm::vec3& direction, float& closest,
                           glm::vec3& normal) const {
    float u = 0.0f, v = 0.0f;
    uint32_t prim = 0;
    if (!traverse<false>(origin, direction, closest, u, v, prim)) return false;
    // The shading normal of the final (closest) hit only.
    const OfflineBvhPrim& p = prims[prim];
    const glm::vec3 n = (1.0f - u - v) * p.n0 + u * p.n1 + v * p.n2;
    const glm::vec3 e1 = p.p1 - p.p0, e2 = p.p2 - p.p0;
    const glm::vec3 g = glm::cross(e1, e2);
    if (glm::dot(n, n) > 1e-6f) normal = glm::normalize(n);
    else if (glm::dot(g, g) > 1e-12f) normal = glm::normalize(g);
    else normal = glm::vec3(0.0f, 0.0f, 1.0f);
    return true;
}

bool OfflineBvh::occluded(const glm::vec3& origin, const glm::vec3& direction, float max_distance) const {
    float u = 0.0f, v = 0.0f;
    uint32_t prim = 0;
    return traverse<true>(origin, direction, max_distance, u, v, prim);
}

}  // namespace qh::render
