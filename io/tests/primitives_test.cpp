/*
 * Tests the mesh builders for a box, icosphere, twisted blade, torus and animated slash ribbon.
 * They are checked by vertex and index counts, chosen index triples and positions, and geometric
 * properties such as enclosed volume and outward winding. The triangle helper reads one face from
 * the flat index list. Because exact triples and positions are pinned, reordering vertices or
 * faces in a builder fails these tests even when the shape is unchanged.
 */
#include "io/mesh/primitives.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace qh::io {
namespace {

// Face k occupies indices 3k to 3k + 2.
std::vector<uint32_t> triangle(const TriangleMesh& mesh, size_t k) {
    return {mesh.indices[3 * k], mesh.indices[3 * k + 1], mesh.indices[3 * k + 2]};
}

// The box is closed and wound outwards: its signed volume is the box's, and every
// face normal points away from the centre.
TEST(Primitives, BoxIsClosedAndWoundOutwards) {
    // The argument works as half extents. Corners lie at plus or minus each component, giving a
    // volume of 1 x 2 x 4 = 8.
    const TriangleMesh box = make_box({0.5f, 1.0f, 2.0f});
    ASSERT_EQ(box.positions.size(), 8u);
    ASSERT_EQ(box.indices.size(), 36u);
    EXPECT_EQ(box.positions[6], glm::vec3(-0.5f, 1.0f, 2.0f));
    double volume = 0.0;
    for (size_t k = 0; k < 12; ++k) {
        const glm::vec3 a = box.positions[box.indices[3 * k]], b = box.positions[box.indices[3 * k + 1]],
                        c = box.positions[box.indices[3 * k + 2]];
        // a . (b x c) / 6 is the signed volume of the tetrahedron from the origin to the face.
        // Over a closed mesh these sum to the enclosed volume, which is positive only when the
        // faces wind outwards.
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
        // The centroid serves as the outward direction because the box is centred on the origin.
        EXPECT_GT(glm::dot(glm::cross(b - a, c - a), (a + b + c) / 3.0f), 0.0f) << "triangle " << k;
    }
    EXPECT_NEAR(volume, 8.0, 1e-6);
}

TEST(Primitives, IcosphereLevelsCountsAndRadius) {
    struct Case {
        uint32_t subdivisions;
        size_t vertices;
        size_t triangles;
    };
    // Each level quadruples the triangles, 20 x 4^n, with 10 x 4^n + 2 vertices. Level 9 gives the
    // same counts as level 4.
    const Case cases[] = {{0, 12, 20}, {1, 42, 80}, {2, 162, 320}, {4, 2562, 5120}, {9, 2562, 5120}};
    for (const Case& c : cases) {
        const TriangleMesh mesh = make_icosphere(1.5f, c.subdivisions);
        EXPECT_EQ(mesh.positions.size(), c.vertices) << c.subdivisions;
        EXPECT_EQ(mesh.indices.size(), 3 * c.triangles) << c.subdivisions;
        EXPECT_EQ(mesh.normals.size(), c.vertices);
        for (const glm::vec3& p : mesh.positions) ASSERT_NEAR(glm::length(p), 1.5f, 1e-5f);
    }
    const TriangleMesh base = make_icosphere(1.0f, 0);
    EXPECT_EQ(triangle(base, 0), (std::vector<uint32_t>{0, 11, 5}));
    EXPECT_EQ(triangle(base, 19), (std::vector<uint32_t>{9, 8, 1}));
    // Golden ratio. Vertex 0's x is -1 / sqrt(1 + t^2), as for the point (-1, t, 0) scaled to unit
    // length.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    EXPECT_NEAR(base.positions[0].x, -1.0f / std::sqrt(1.0f + t * t), 1e-7f);
}

TEST(Primitives, IcosphereFirstSubdivisionOrder) {
    const TriangleMesh mesh = make_icosphere(1.0f, 1);
    const TriangleMesh base = make_icosphere(1.0f, 0);
    // The first new vertex, 12, is the midpoint of edge 0-11 of base face {0, 11, 5}, pushed out
    // to the sphere.
    const glm::vec3 mid = glm::normalize((base.positions[0] + base.positions[11]) * 0.5f);
    EXPECT_NEAR(glm::distance(mesh.positions[12], mid), 0.0f, 1e-6f);
    // Face {0, 11, 5} splits into three corner faces and a centre face. It uses midpoints 12
    // (0-11), 13 (11-5) and 14 (5-0).
    EXPECT_EQ(triangle(mesh, 0), (std::vector<uint32_t>{0, 12, 14}));
    EXPECT_EQ(triangle(mesh, 1), (std::vector<uint32_t>{11, 13, 12}));
    EXPECT_EQ(triangle(mesh, 2), (std::vector<uint32_t>{5, 14, 13}));
    EXPECT_EQ(triangle(mesh, 3), (std::vector<uint32_t>{12, 13, 14}));
    // Outward winding: every face normal points away from the centre.
    for (size_t k = 0; k < mesh.indices.size() / 3; ++k) {
        const auto tri = triangle(mesh, k);
        const glm::vec3 n = glm::cross(mesh.positions[tri[1]] - mesh.positions[tri[0]],
                                       mesh.positions[tri[2]] - mesh.positions[tri[0]]);
        // The sphere is centred on the origin, so a vertex's position points outwards.
        ASSERT_GT(glm::dot(n, mesh.positions[tri[0]]), 0.0f) << k;
    }
}

TEST(Primitives, TwistedBladeSectionsAndCaps) {
    const TriangleMesh straight = make_twisted_blade(2.0f, 0.4f, 0.1f, 0.0f);
    // 19 sections of 4 corners. The faces are 144 side faces (18 gaps x 4 sides x 2) plus 2 per
    // end cap, 148 in all.
    ASSERT_EQ(straight.positions.size(), 76u);
    EXPECT_EQ(straight.indices.size(), 148u * 3);
    for (size_t i = 0; i < 19; ++i) {
        // Without twist every section is an axis-aligned rectangle at thickness +-0.05.
        EXPECT_NEAR(std::abs(straight.positions[4 * i].z), 0.05f, 1e-6f);
        EXPECT_FLOAT_EQ(straight.positions[4 * i].y, straight.positions[4 * i + 3].y);
    }
    EXPECT_EQ(triangle(straight, 0), (std::vector<uint32_t>{0, 5, 4}));
    EXPECT_EQ(triangle(straight, 1), (std::vector<uint32_t>{0, 1, 5}));
    // Faces 144 and 147 are end caps, on corners 0-3 of the first section and 72-75 of the last.
    EXPECT_EQ(triangle(straight, 144), (std::vector<uint32_t>{0, 3, 2}));
    EXPECT_EQ(triangle(straight, 147), (std::vector<uint32_t>{72, 74, 75}));

    const TriangleMesh blade = make_twisted_blade(1.25f, 0.28f, 0.11f, 0.72f);
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(blade.positions[c].x, -0.625f);
        // Length 1.25 is centred on x, so the sections run from -0.625 to 0.625.
        EXPECT_FLOAT_EQ(blade.positions[72 + c].x, 0.625f);
    }
    // Half width at the ends is 0.75 x width / 2; the rotation keeps the corner's
    // distance to the axis, so compare the distance between corners 0 and 1.
    EXPECT_NEAR(glm::distance(blade.positions[0], blade.positions[1]) / 2.0f, 0.75f * 0.14f, 1e-6f);
    EXPECT_NEAR(glm::distance(blade.positions[72], blade.positions[73]) / 2.0f, 0.75f * 0.14f, 1e-6f);
    // The middle section is unrotated and widest.
    EXPECT_NEAR(blade.positions[36].y, -0.14f, 1e-6f);
    // Middle section 9 starts at corner 36, at full half width 0.14 and half thickness 0.055.
    EXPECT_NEAR(blade.positions[36].z, -0.055f, 1e-6f);
}

TEST(Primitives, TorusRaisesCountsAndStartsOnX) {
    // With 3 requested, 600 = 6 x 100 vertices show the first count raised to 6. Face {0, 100,
    // 101} shows rings of 100, and there are two faces per vertex, 1200 in all.
    const TriangleMesh small = make_torus(1.0f, 0.25f, 3, 100);
    EXPECT_EQ(small.positions.size(), 600u);
    EXPECT_EQ(small.indices.size(), 1200u * 3);
    // Vertex 0 lies on the x axis at major plus minor radius.
    EXPECT_FLOAT_EQ(small.positions[0].x, 1.25f);
    EXPECT_FLOAT_EQ(small.positions[0].y, 0.0f);
    EXPECT_FLOAT_EQ(small.positions[0].z, 0.0f);
    EXPECT_EQ(triangle(small, 0), (std::vector<uint32_t>{0, 100, 101}));
    EXPECT_EQ(triangle(small, 1), (std::vector<uint32_t>{0, 101, 1}));
    const TriangleMesh ring = make_torus(0.62f, 0.17f, 24, 12);
    EXPECT_EQ(ring.positions.size(), 288u);
    // Bounds reach the minor radius in z and major plus minor radius in x: 0.62 + 0.17 = 0.79.
    EXPECT_NEAR(ring.bounds_max.z, 0.17f, 1e-6f);
    EXPECT_NEAR(ring.bounds_max.x, 0.79f, 1e-6f);
}

TEST(Primitives, SlashRibbonClampsAndLoops) {
    // Every input here is out of range. The counts show the first count raised to 2, the second
    // cut to 64, one frame raised to two, and 500 fps clamped to 120.
    const AnimatedMesh clamped = make_slash_ribbon(1, 1000, 1.0f, 1.0f, 1, 500.0f);
    EXPECT_EQ(clamped.mesh.positions.size(), 2u * 64);
    EXPECT_EQ(clamped.frames.size(), 2u);
    EXPECT_FLOAT_EQ(clamped.fps, 120.0f);
    // Duration is (frames - 1) / fps: 1 / 120 here, and 47 / 24 for the next ribbon.
    EXPECT_FLOAT_EQ(clamped.duration, 1.0f / 120.0f);
    // The two frames hold the same positions, within 1e-5.
    for (size_t j = 0; j < clamped.frames[0].size(); ++j) {
        EXPECT_NEAR(glm::distance(clamped.frames[0][j], clamped.frames[1][j]), 0.0f, 1e-5f);
    }

    const AnimatedMesh ribbon = make_slash_ribbon(16, 12, 1.4f, 1.0f, 48, 24.0f);
    EXPECT_EQ(ribbon.mesh.positions.size(), 192u);
    // 16 x 12 = 192 vertices. 15 x 11 quads of 2 faces give 330.
    EXPECT_EQ(ribbon.mesh.indices.size(), 330u * 3);
    EXPECT_EQ(triangle(ribbon.mesh, 0), (std::vector<uint32_t>{0, 1, 17}));
    EXPECT_EQ(triangle(ribbon.mesh, 1), (std::vector<uint32_t>{0, 17, 16}));
    ASSERT_EQ(ribbon.frames.size(), 48u);
    ASSERT_EQ(ribbon.frame_times.size(), 48u);
    EXPECT_FLOAT_EQ(ribbon.frame_times[5], 5.0f / 24.0f);
    EXPECT_FLOAT_EQ(ribbon.duration, 47.0f / 24.0f);
    for (const auto& frame : ribbon.frames) {
        for (size_t j = 0; j < 16; ++j) {
            // Row 11, the last of 12, holds still in every frame. It sits at y = 0 and z = 0.5,
            // with x spread evenly over the width 1.4, from -0.7 to 0.7.
            const glm::vec3& p = frame[11 * 16 + j];
            ASSERT_NEAR(p.y, 0.0f, 1e-6f);
            ASSERT_NEAR(p.z, 0.5f, 1e-6f);
            ASSERT_NEAR(p.x, -0.7f + 1.4f * float(j) / 15.0f, 1e-6f);
        }
    }
    // The static mesh is frame 0.
    EXPECT_EQ(ribbon.mesh.positions, ribbon.frames[0]);

    // A NaN rate falls back to 1 fps, so 4 frames last 3 seconds.
    const AnimatedMesh nan_rate = make_slash_ribbon(4, 4, 1.0f, 1.0f, 4, NAN);
    EXPECT_FLOAT_EQ(nan_rate.fps, 1.0f);
    EXPECT_FLOAT_EQ(nan_rate.duration, 3.0f);
}

}  // namespace
}  // namespace qh::io
