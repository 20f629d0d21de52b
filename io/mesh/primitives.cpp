/*
 * Builds the procedural shapes as TriangleMesh or AnimatedMesh values from their arguments alone.
 * Each builder fills the positions, then the index triples, then calls recompute_normals(true), so
 * normals and bounds follow the final positions. The icosphere refines its index list one level at
 * a time, sharing edge midpoints through a map that lives for one level. The ribbon builds all
 * frames up front on one fixed grid topology and copies frame 0 as the rest positions.
 */
#include "io/mesh/primitives.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace qh::io {
namespace {

constexpr float kTwoPi = 6.2831855f;

glm::vec3 to_unit(glm::vec3 p) {
    // Scales a point to length 1. It puts the icosahedron corners and every edge midpoint on the
    // unit sphere.
    return p * (1.0f / std::sqrt(glm::dot(p, p)));
}

void add_triangle(std::vector<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c) {
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

}  // namespace

TriangleMesh make_box(const glm::vec3& half_extents) {
    TriangleMesh mesh;
    for (uint32_t i = 0; i < 8; ++i) {
        // Bits of i pick the corner. For i = 5 (binary 101) this gives (1,0,1), which the next
        // line maps to (+x, -y, +z) times the half extents.
        const glm::vec3 corner(float(i & 1u), float((i >> 1) & 1u), float(i >> 2));
        mesh.positions.push_back((corner * 2.0f - 1.0f) * half_extents);
    }
    // Two triangles per face: -z, +z, -y, +y, -x, +x.
    mesh.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh.recompute_normals(true);
    return mesh;
}

TriangleMesh make_icosphere(float radius, uint32_t subdivisions) {
    // t is the golden ratio, about 1.618; the cyclic permutations of (±1, ±t, 0) are the twelve
    // icosahedron corners.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    TriangleMesh mesh;
    mesh.positions = {
        to_unit({-1, t, 0}), to_unit({1, t, 0}),  to_unit({-1, -t, 0}), to_unit({1, -t, 0}),
        to_unit({0, -1, t}), to_unit({0, 1, t}),  to_unit({0, -1, -t}), to_unit({0, 1, -t}),
        to_unit({t, 0, -1}), to_unit({t, 0, 1}),  to_unit({-t, 0, -1}), to_unit({-t, 0, 1}),
    };
    std::vector<uint32_t> triangles = {
        0, 11, 5,  0, 5, 1,  0, 1, 7,   0, 7, 10, 0, 10, 11, 1, 5, 9,  5, 11, 4,
        11, 10, 2, 10, 7, 6, 7, 1, 8,   3, 9, 4,  3, 4, 2,   3, 2, 6,  3, 6, 8,
        3, 8, 9,   4, 9, 5,  2, 4, 11,  6, 2, 10, 8, 6, 7,   9, 8, 1,
    };

    // Each level turns every triangle into four: 20 triangles and 12 vertices become 80 and 42
    // after one level, and 5120 triangles at the cap of 4.
    const uint32_t levels = std::min(subdivisions, 4u);
    for (uint32_t level = 0; level < levels; ++level) {
        // Keyed by the unordered edge (smaller index first); lives for one level only.
        std::unordered_map<uint64_t, uint32_t> midpoints;
        midpoints.reserve(triangles.size());
        auto midpoint = [&](uint32_t i, uint32_t j) {
            // The smaller index goes in the high 32 bits, so edges (5,2) and (2,5) share a key.
            // Neighbouring triangles therefore reuse one midpoint and the surface stays connected.
            const uint64_t key = (uint64_t(std::min(i, j)) << 32) | std::max(i, j);
            auto found = midpoints.find(key);
            if (found != midpoints.end()) return found->second;
            const uint32_t index = uint32_t(mesh.positions.size());
            // The midpoint is pushed back onto the unit sphere; the radius is applied only after
            // all levels.
            mesh.positions.push_back(to_unit((mesh.positions[i] + mesh.positions[j]) * 0.5f));
            midpoints.emplace(key, index);
            return index;
        };
        std::vector<uint32_t> refined;
        refined.reserve(triangles.size() * 4);
        for (size_t k = 0; k < triangles.size(); k += 3) {
            const uint32_t a = triangles[k], b = triangles[k + 1], c = triangles[k + 2];
            const uint32_t ab = midpoint(a, b);
            const uint32_t bc = midpoint(b, c);
            const uint32_t ca = midpoint(c, a);
            // The three corner triangles and the centre one keep the parent's a, b, c winding.
            add_triangle(refined, a, ab, ca);
            add_triangle(refined, b, bc, ab);
            add_triangle(refined, c, ca, bc);
            add_triangle(refined, ab, bc, ca);
        }
        triangles = std::move(refined);
    }

    for (glm::vec3& p : mesh.positions) p *= radius;
    mesh.indices = std::move(triangles);
    mesh.recompute_normals(true);
    return mesh;
}

TriangleMesh make_twisted_blade(float length, float width, float thickness, float twist) {
    constexpr uint32_t kSections = 19;
    TriangleMesh mesh;
    mesh.positions.reserve(kSections * 4);
    for (uint32_t i = 0; i < kSections; ++i) {
        // e runs from -1 at section 0 through 0 at section 9 to 1 at section 18.
        const float e = float(i) / float(kSections - 1) * 2.0f - 1.0f;
        const float x = length * 0.5f * e;
        const float angle = e * twist;
        // The half-width is full at the centre (e = 0) and 0.75 of it at either end (e = ±1).
        const float hw = width * 0.5f * (1.0f - 0.25f * e * e);
        const float ht = thickness * 0.5f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float corners[4][2] = {{-hw, -ht}, {hw, -ht}, {hw, ht}, {-hw, ht}};
        for (const auto& corner : corners) {
            const float y = corner[0];
            const float z = corner[1];
            // The cross-section corner (y, z) is rotated about x by angle.
            mesh.positions.emplace_back(x, y * c - z * s, y * s + z * c);
        }
    }
    // 18 gaps times 4 sides times 2 triangles, plus 4 cap triangles, gives 148.
    mesh.indices.reserve(148 * 3);
    for (uint32_t s = 1; s < kSections; ++s) {
        // p is the first corner of the previous section and q of the current one; each section
        // holds four consecutive vertices.
        const uint32_t p = 4 * (s - 1);
        const uint32_t q = 4 * s;
        for (uint32_t j = 0; j < 4; ++j) {
            // Corner 3 wraps to corner 0, closing the loop of four sides.
            const uint32_t k = (j + 1) % 4;
            add_triangle(mesh.indices, p + j, q + k, q + j);
            add_triangle(mesh.indices, p + j, p + k, q + k);
        }
    }
    // The caps close section 0 (vertices 0..3) and section 18 (vertices 72..75, from 4 * 18).
    // Their opposite vertex orders make the normals point -x and +x, away from the bar.
    add_triangle(mesh.indices, 0, 3, 2);
    add_triangle(mesh.indices, 0, 2, 1);
    add_triangle(mesh.indices, 72, 73, 74);
    add_triangle(mesh.indices, 72, 74, 75);
    mesh.recompute_normals(true);
    return mesh;
}

TriangleMesh make_torus(float major_radius, float minor_radius, uint32_t segments, uint32_t rings) {
    // Counts below 6 are raised to 6.
    const uint32_t S = std::max(segments, 6u);
    const uint32_t R = std::max(rings, 6u);
    TriangleMesh mesh;
    mesh.positions.reserve(size_t(S) * R);
    for (uint32_t i = 0; i < S; ++i) {
        const float u = float(i) / float(S) * kTwoPi;
        for (uint32_t j = 0; j < R; ++j) {
            const float v = float(j) / float(R) * kTwoPi;
            // This is the distance from the Z axis: the major radius plus the tube's offset at
            // angle v.
            const float ring = major_radius + minor_radius * std::cos(v);
            mesh.positions.emplace_back(ring * std::cos(u), ring * std::sin(u), minor_radius * std::sin(v));
        }
    }
    mesh.indices.reserve(size_t(S) * R * 6);
    for (uint32_t i = 0; i < S; ++i) {
        // The last segment and ring wrap to the first, so no seam vertices are duplicated and
        // there are exactly S * R vertices.
        const uint32_t i1 = (i + 1) % S;
        for (uint32_t j = 0; j < R; ++j) {
            const uint32_t j1 = (j + 1) % R;
            // This quad joins (i,j), (i+1,j), (i+1,j+1) and (i,j+1). With S = R = 6, i = 5 and j =
            // 5, it gives a=35, b=5, c=0 and d=30.
            const uint32_t a = i * R + j, b = i1 * R + j, c = i1 * R + j1, d = i * R + j1;
            add_triangle(mesh.indices, a, b, c);
            add_triangle(mesh.indices, a, c, d);
        }
    }
    mesh.recompute_normals(true);
    return mesh;
}

AnimatedMesh make_slash_ribbon(uint32_t columns, uint32_t rows, float width, float length,
                               uint32_t frame_count, float fps) {
    const uint32_t C = std::clamp(columns, 2u, 64u);
    const uint32_t Rw = std::clamp(rows, 2u, 64u);
    const uint32_t F = std::clamp(frame_count, 2u, 240u);
    // A NaN rate would survive a clamp and make every time NaN; it counts as the minimum.
    const float rate = fps >= 1.0f ? std::min(fps, 120.0f) : 1.0f;

    AnimatedMesh result;
    result.fps = rate;
    // With 25 frames at 24 fps, the duration is 24/24 = 1 s, the time of the last frame.
    result.duration = float(F - 1) / rate;

    std::vector<uint32_t>& indices = result.mesh.indices;
    indices.reserve(size_t(Rw - 1) * (C - 1) * 6);
    for (uint32_t m = 0; m + 1 < Rw; ++m) {
        for (uint32_t j = 1; j < C; ++j) {
            // Vertices are row-major, m * C + j, matching the layout in which the frame loop below
            // emits them.
            const uint32_t a = m * C + j - 1, b = m * C + j, c = (m + 1) * C + j, d = (m + 1) * C + j - 1;
            add_triangle(indices, a, b, c);
            add_triangle(indices, a, c, d);
        }
    }

    result.frame_times.reserve(F);
    result.frames.reserve(F);
    for (uint32_t k = 0; k < F; ++k) {
        // The phase goes from 0 at the first frame to 2π at the last. Every term uses phase times
        // an integer inside sin or cos, so the last frame repeats the first up to rounding, and
        // the loop has no jump.
        const float phase = float(k) / float(F - 1) * kTwoPi;
        result.frame_times.push_back(float(k) / rate);
        std::vector<glm::vec3> frame;
        frame.reserve(size_t(C) * Rw);
        for (uint32_t m = 0; m < Rw; ++m) {
            const float v = float(m) / float(Rw - 1);
            // Amplitude, lift and drift all scale with (1 - v). The last row (v = 1) therefore
            // stays a straight, still edge at z = length / 2.
            const float amplitude = (1.0f - v) * 0.22f;
            const float lift = std::cos(6.0f * v - 2.0f * phase) * ((1.0f - v) * 0.08f);
            const float drift = std::sin(3.0f * v + phase) * ((1.0f - v) * 0.04f);
            const float z = (v - 0.5f) * length;
            for (uint32_t j = 0; j < C; ++j) {
                const float u = float(j) / float(C - 1);
                frame.emplace_back((u - 0.5f) * width + drift, std::sin(5.0f * u + phase) * amplitude + lift, z);
            }
        }
        result.frames.push_back(std::move(frame));
    }

    // The rest positions are a copy of frame 0, so normals are computed for the first frame.
    result.mesh.positions = result.frames[0];
    result.mesh.recompute_normals(true);
    return result;
}

}  // namespace qh::io
