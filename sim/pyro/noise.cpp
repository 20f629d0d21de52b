#include "sim/pyro/noise.h"

#include <cmath>
#include <cstdint>

namespace qh::sim {
namespace {

float fract(float a) { return a - std::floor(a); }

float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// The eight corner hashes of one lattice cell, kept while neighbouring samples fall
// into the same cell: the curl takes twelve samples within 0.05 of three points, and
// the solver asks for neighbouring voxels one after another, so most samples share
// their cell with the one before and most of the sines need computing only once.
// Reusing a hash never changes a result: it is a pure function of the cell.
struct CellEntry {
    glm::vec3 cell{0.0f};
    bool valid = false;
    float h[2][2][2];
};

// Two cells, so that samples on both sides of a cell boundary (the +-0.05 pairs of a
// derivative) do not push each other out.
struct CellHashes {
    CellEntry entry[2];
    uint32_t newest = 0;
};

const CellEntry& cell_hashes(const glm::vec3& c, CellHashes& cache) {
    for (uint32_t k = 0; k < 2; ++k) {
        const CellEntry& e = cache.entry[(cache.newest + k) & 1u];
        if (e.valid && e.cell == c) return e;
    }
    cache.newest ^= 1u;
    CellEntry& e = cache.entry[cache.newest];
    for (int l = 0; l < 2; ++l)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) e.h[l][j][i] = lattice_hash(c + glm::vec3(float(i), float(j), float(l)));
    e.cell = c;
    e.valid = true;
    return e;
}

float blend_cell(const glm::vec3& p, CellHashes& cache) {
    const glm::vec3 c(std::floor(p.x), std::floor(p.y), std::floor(p.z));
    const glm::vec3 f = p - c;
    const glm::vec3 w = f * f * (3.0f - 2.0f * f);

    const auto& h = cell_hashes(c, cache).h;
    const float x00 = mix(h[0][0][0], h[0][0][1], w.x);
    const float x10 = mix(h[0][1][0], h[0][1][1], w.x);
    const float x01 = mix(h[1][0][0], h[1][0][1], w.x);
    const float x11 = mix(h[1][1][0], h[1][1][1], w.x);
    const float y0 = mix(x00, x10, w.y);
    const float y1 = mix(x01, x11, w.y);
    return 2.0f * mix(y0, y1, w.z) - 1.0f;
}

}  // namespace

float lattice_hash(const glm::vec3& corner) {
    const float phase = corner.x * 127.1f + corner.y * 311.7f + corner.z * 74.7f;
    // 43758.5453 is not representable in a float: it rounds to 43758.546875, and
    // that is the factor the hash has always used.
    return fract(std::sin(phase) * 43758.5453f);
}

float value_noise(const glm::vec3& p) {
    thread_local CellHashes cache;
    return blend_cell(p, cache);
}

glm::vec3 curl_noise(const glm::vec3& p) {
    constexpr float e = 0.05f;
    constexpr float inv_two_e = 10.0f;
    const glm::vec3 offset_a(13.9f, 61.3f, 29.1f);
    const glm::vec3 offset_b(43.1f, 19.7f, 7.3f);
    const glm::vec3 step[3] = {{e, 0.0f, 0.0f}, {0.0f, e, 0.0f}, {0.0f, 0.0f, e}};

    // One cache per potential and thread: its four samples lie around the same point,
    // and the next call is usually for the voxel next door.
    thread_local CellHashes cache_a, cache_b, cache_c;
    // Central difference of value_noise(q + offset) along one axis.
    auto derivative = [&](const glm::vec3& offset, int axis, CellHashes& cache) {
        const float ahead = blend_cell((p + step[axis]) + offset, cache);
        const float behind = blend_cell((p - step[axis]) + offset, cache);
        return (ahead - behind) * inv_two_e;
    };
    const glm::vec3 none(0.0f);
    const float a_y = derivative(offset_a, 1, cache_a);
    const float a_x = derivative(offset_a, 0, cache_a);
    const float b_z = derivative(offset_b, 2, cache_b);
    const float b_x = derivative(offset_b, 0, cache_b);
    const float c_z = derivative(none, 2, cache_c);
    const float c_y = derivative(none, 1, cache_c);
    return {a_y - b_z, c_z - a_x, b_x - c_y};
}

}  // namespace qh::sim
