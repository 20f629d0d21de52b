#include "render/offline_bvh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "io/mesh/mesh.h"

namespace qh::render {
namespace {

// The closest hit by testing every triangle, with the traversal's own triangle
// test written out again.
bool brute_force(const OfflineBvh& bvh, const glm::vec3& o, const glm::vec3& d, float& closest, size_t& prim) {
    bool hit = false;
    for (size_t i = 0; i < bvh.prims.size(); ++i) {
        const OfflineBvhPrim& p = bvh.prims[i];
        const glm::vec3 e1 = p.p1 - p.p0, e2 = p.p2 - p.p0;
        const glm::vec3 pv = glm::cross(d, e2);
        const float det = glm::dot(e1, pv);
        if (std::fabs(det) < 1e-7f) continue;
        const glm::vec3 tv = o - p.p0;
        const float u = glm::dot(tv, pv) / det;
        if (u < 0.0f || u > 1.0f) continue;
        const glm::vec3 qv = glm::cross(tv, e1);
        const float v = glm::dot(d, qv) / det;
        if (v < 0.0f || u + v > 1.0f) continue;
        const float t = glm::dot(e2, qv) / det;
        if (t > 1e-4f && t < closest) {
            closest = t;
            prim = i;
            hit = true;
        }
    }
    return hit;
}

io::TriangleMesh random_soup(uint32_t triangles, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-2.0f, 2.0f), jitter(-0.3f, 0.3f);
    io::TriangleMesh mesh;
    for (uint32_t t = 0; t < triangles; ++t) {
        const glm::vec3 c(pos(rng), pos(rng), pos(rng));
        for (int k = 0; k < 3; ++k) {
            mesh.indices.push_back(uint32_t(mesh.positions.size()));
            mesh.positions.push_back(c + glm::vec3(jitter(rng), jitter(rng), jitter(rng)));
        }
    }
    mesh.recompute_normals(true);
    return mesh;
}

// A closed, bumpy height-field sheet of quads as a surface mesher would give:
// shared vertices, smooth normals, many triangles of similar size.
io::TriangleMesh grid_surface(uint32_t n) {
    io::TriangleMesh mesh;
    for (uint32_t j = 0; j <= n; ++j) {
        for (uint32_t i = 0; i <= n; ++i) {
            const float x = float(i) / float(n) * 4.0f - 2.0f, y = float(j) / float(n) * 4.0f - 2.0f;
            mesh.positions.push_back({x, y, 1.0f + 0.3f * std::sin(2.0f * x) * std::cos(3.0f * y)});
        }
    }
    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
    }
    mesh.recompute_normals(true);
    return mesh;
}

void expect_matches_brute_force(const io::TriangleMesh& mesh, uint32_t rays, uint32_t seed) {
    OfflineBvh bvh;
    bvh.build(mesh);
    ASSERT_GT(bvh.node_count(), 1u);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-3.0f, 3.0f), dir(-1.0f, 1.0f);
    uint32_t hits = 0;
    for (uint32_t r = 0; r < rays; ++r) {
        const glm::vec3 o(pos(rng), pos(rng), pos(rng));
        glm::vec3 d(dir(rng), dir(rng), dir(rng));
        if (glm::dot(d, d) < 1e-4f) continue;
        d = glm::normalize(d);
        float want = 1e6f, got = 1e6f;
        size_t prim = 0;
        glm::vec3 normal(0.0f);
        const bool want_hit = brute_force(bvh, o, d, want, prim);
        ASSERT_EQ(bvh.intersect(o, d, got, normal), want_hit) << "ray " << r;
        ASSERT_EQ(bvh.occluded(o, d, 1e6f), want_hit) << "ray " << r;
        if (want_hit) {
            EXPECT_FALSE(bvh.occluded(o, d, want * 0.999f)) << "nothing nearer than the closest hit";
        }
        if (!want_hit) continue;
        ++hits;
        ASSERT_EQ(got, want) << "ray " << r;
        // Two triangles can tie at a shared edge; then either normal is right.
        const OfflineBvhPrim& p = bvh.prims[prim];
        const glm::vec3 hit = o + want * d;
        const glm::vec3 e1 = p.p1 - p.p0, e2 = p.p2 - p.p0, g = glm::normalize(glm::cross(e1, e2));
        const float plane_distance = std::fabs(glm::dot(hit - p.p0, g));
        EXPECT_NEAR(glm::length(normal), 1.0f, 1e-5f);
        if (plane_distance < 1e-4f) {
            // On the brute-force triangle: the normal must be its interpolation.
            const float area = glm::length(glm::cross(e1, e2));
            const float u = glm::length(glm::cross(hit - p.p0, e2)) / area;
            const float v = glm::length(glm::cross(e1, hit - p.p0)) / area;
            const glm::vec3 expected = glm::normalize((1 - u - v) * p.n0 + u * p.n1 + v * p.n2);
            if (glm::dot(expected, normal) < 0.999f) {
                // Only acceptable when another triangle lies at the very same distance.
                uint32_t ties = 0;
                for (size_t i = 0; i < bvh.prims.size(); ++i) {
                    if (i == prim) continue;
                    OfflineBvh one;
                    one.prims = {bvh.prims[i]};
                    float t = want * 1.0001f + 1e-5f;
                    size_t ignored;
                    if (brute_force(one, o, d, t, ignored)) ++ties;
                }
                EXPECT_GT(ties, 0u) << "ray " << r << " normal differs without a tie";
            }
        }
    }
    EXPECT_GT(hits, rays / 20) << "too few hits to mean anything";
}

TEST(OfflineBvh, ClosestHitsEqualBruteForceOnATriangleSoup) {
    expect_matches_brute_force(random_soup(2000, 7), 3000, 11);
}

TEST(OfflineBvh, ClosestHitsEqualBruteForceOnAGridSurface) {
    expect_matches_brute_force(grid_surface(40), 3000, 12);
}

TEST(OfflineBvh, BuildEdgeCases) {
    // Four triangles: one leaf.
    io::TriangleMesh four = random_soup(4, 3);
    OfflineBvh bvh;
    bvh.build(four);
    EXPECT_EQ(bvh.node_count(), 1u);
    EXPECT_EQ(bvh.prim_count(), 4u);
    EXPECT_EQ(bvh.nodes[0].count, 4u);

    // Equal centroids: the middle fallback still ends in leaves of at most four.
    io::TriangleMesh same;
    for (uint32_t t = 0; t < 37; ++t) {
        const float s = 0.1f + 0.01f * float(t);
        same.positions.insert(same.positions.end(), {{-s, -s, 0}, {2 * s, -s, 0}, {-s, 2 * s, 0}});
        same.indices.insert(same.indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    bvh.build(same);
    EXPECT_EQ(bvh.prim_count(), 37u);
    uint32_t in_leaves = 0;
    for (const OfflineBvhNode& node : bvh.nodes) {
        EXPECT_LE(node.count, 4u);
        in_leaves += node.count;
    }
    EXPECT_EQ(in_leaves, 37u);

    // Out-of-range triples are skipped, a trailing pair ignored, a short normal
    // array gives (0, 0, 1) to the vertices it misses.
    io::TriangleMesh partial;
    partial.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    partial.normals = {{1, 0, 0}, {1, 0, 0}};
    partial.indices = {0, 1, 2, 1, 3, 9, 1, 3, 2, 0, 1};
    bvh.build(partial);
    ASSERT_EQ(bvh.prim_count(), 2u);
    EXPECT_EQ(bvh.prims[0].n2, glm::vec3(0, 0, 1));
    EXPECT_EQ(bvh.prims[1].n0, glm::vec3(1, 0, 0));
    EXPECT_EQ(bvh.prims[1].n1, glm::vec3(0, 0, 1));

    // Nothing to build.
    io::TriangleMesh none;
    none.positions = {{0, 0, 0}, {1, 0, 0}};
    none.indices = {0, 1};
    bvh.build(none);
    EXPECT_EQ(bvh.node_count(), 0u);
    float closest = 1e6f;
    glm::vec3 normal;
    EXPECT_FALSE(bvh.intersect({0, 0, 1}, {0, 0, -1}, closest, normal));
}

TEST(OfflineBvh, HitRules) {
    io::TriangleMesh mesh;
    mesh.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0},            // floor at z = 0
                      {-1, -1, 2}, {1, -1, 2}, {1, -1, 2},           // degenerate: two equal points
                      {-1, -1, 3}, {1, -1, 3}, {0, 1, 3}};           // no normals: geometric fallback
    mesh.normals = {{0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1},
                    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    mesh.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    OfflineBvh bvh;
    bvh.build(mesh);
    glm::vec3 normal;

    float closest = 1e6f;
    EXPECT_TRUE(bvh.intersect({0, 0, 1}, {0, 0, -1}, closest, normal));
    EXPECT_FLOAT_EQ(closest, 1.0f);
    EXPECT_EQ(normal, glm::vec3(0, 0, 1));  // interpolated and normalised

    // Below 1e-4 is no hit: a bounce offset of 0.001 does not hit its own surface
    // at 5e-5, but does find the next one.
    closest = 1e6f;
    EXPECT_FALSE(bvh.intersect({0, 0, 5e-5f}, {0, 0, -1}, closest, normal));
    EXPECT_EQ(closest, 1e6f);

    // The degenerate triangle at z = 2 is never hit; the one at 3 has zero
    // vertex normals and gets its geometric normal.
    closest = 1e6f;
    EXPECT_TRUE(bvh.intersect({0, 0, 1.5f}, {0, 0, 1}, closest, normal));
    EXPECT_FLOAT_EQ(closest, 1.5f);
    EXPECT_NEAR(std::fabs(normal.z), 1.0f, 1e-6f);

    // A hit beyond the given distance does not count and changes nothing.
    closest = 0.5f;
    normal = glm::vec3(7.0f);
    EXPECT_FALSE(bvh.intersect({0, 0, 1}, {0, 0, -1}, closest, normal));
    EXPECT_EQ(closest, 0.5f);
    EXPECT_EQ(normal, glm::vec3(7.0f));
}

OfflineBvhPrim facing_triangle(float x, float size) {
    OfflineBvhPrim p;
    p.p0 = {x, -size, -size};
    p.p1 = {x, 2 * size, -size};
    p.p2 = {x, -size, 2 * size};
    p.n0 = p.n1 = p.n2 = {-1, 0, 0};
    p.centroid = (p.p0 + p.p1 + p.p2) * 0.33333334f;
    p.bounds_min = glm::min(p.p0, glm::min(p.p1, p.p2));
    p.bounds_max = glm::max(p.p0, glm::max(p.p1, p.p2));
    return p;
}

// A chain 100 levels deep, as a binned build makes of tiny triangles at
// geometrically shrinking distances: every inner node holds a leaf with one far
// triangle and, nearer, the rest of the chain. A ray along the chain finds both
// children of every level, so each level leaves one far leaf pending; a stack of
// 64 entries would drop the lower levels, the nearest triangle among them.
// (Surface-area splits of real meshes stay far shallower within float range, so
// the chain is assembled by hand.)
TEST(OfflineBvh, DeepTreesMissNoHit) {
    constexpr uint32_t kLevels = 100;
    OfflineBvh bvh;
    for (uint32_t level = 0; level < kLevels; ++level) {
        bvh.prims.push_back(facing_triangle(float(kLevels + 1 - level), 0.5f));  // 101 down to 2
    }
    bvh.prims.push_back(facing_triangle(1.0f, 0.5f));  // the nearest, at the bottom
    // Node 2 i is the inner node of level i, 2 i + 1 its leaf, 2 kLevels the bottom leaf.
    for (uint32_t level = 0; level < kLevels; ++level) {
        const glm::vec3 lo(1.0f, -0.5f, -0.5f), hi(float(kLevels + 1 - level), 1.0f, 1.0f);
        bvh.nodes.push_back({lo, 2 * level + 2, hi, 2 * level + 1, 0});                    // inner: left = rest
        bvh.nodes.push_back({bvh.prims[level].bounds_min, level, bvh.prims[level].bounds_max, 0, 1});  // leaf
    }
    bvh.nodes.push_back({bvh.prims[kLevels].bounds_min, kLevels, bvh.prims[kLevels].bounds_max, 0, 1});

    float closest = 1e6f;
    glm::vec3 normal;
    ASSERT_TRUE(bvh.intersect({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, closest, normal));
    EXPECT_FLOAT_EQ(closest, 1.0f);
    EXPECT_EQ(normal, glm::vec3(-1, 0, 0));
    // Starting beyond the bottom triangle finds the next one up.
    closest = 1e6f;
    ASSERT_TRUE(bvh.intersect({1.5f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, closest, normal));
    EXPECT_FLOAT_EQ(closest, 0.5f);
}

}  // namespace
}  // namespace qh::render
