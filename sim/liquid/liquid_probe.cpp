// Host copies of the GPU liquid: snapshot, figures, side views.

#include "sim/liquid/liquid_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <glm/geometric.hpp>

#include "io/mesh/mesh.h"
#include "io/image/png_writer.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_grid.h"
#include "sim/liquid/liquid_solver.h"

namespace qh::sim {

namespace {

// Reads the first count elements of a GPU buffer into a host vector. A failed read yields an empty
// vector, and count 0 returns one without touching the GPU.
template <typename T>
std::vector<T> read_prefix(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer, size_t count) {
    std::vector<T> out(count);
    if (count > 0 && !rhi::readback_buffer_immediate(ctx, buffer, out.data(), count * sizeof(T), 0)) out.clear();
    return out;
}

}  // namespace

size_t LiquidSnapshot::liquid_voxels() const {
    // Counts strictly negative samples; NaN compares false and is not counted.
    return size_t(std::count_if(phi.begin(), phi.end(), [](float p) { return p < 0.0f; }));
}

LiquidSnapshot take_liquid_snapshot(const rhi::VkContext& ctx, const LiquidSolver& solver) {
    // Uses the solver's current level-set and particle channels and includes the particles.
    return take_liquid_snapshot(ctx, solver, solver.levelset_ping, solver.particle_ping, true);
}

LiquidSnapshot take_liquid_snapshot(const rhi::VkContext& ctx, const LiquidSolver& solver, uint32_t levelset_ping,
                                    uint32_t particle_ping, bool with_particles) {
    LiquidSnapshot s;
    // counters[0] is the live particle count; it is clamped to kLiquidMaxParticles before it sizes
    // the particle read.
    rhi::readback_buffer_immediate(ctx, solver.particle_counters, s.counters, sizeof(s.counters), 0);
    if (with_particles) {
        s.particles = read_prefix<LiquidParticle>(ctx, solver.particle_buffers[particle_ping & 1u],
                                                  std::min(s.counters[0], kLiquidMaxParticles));
    }
    const glm::uvec3 dims = solver.atlas.config.dims;
    // Each brick cell spans 8 voxels per axis, and the edge comes from dims.x alone, so the dense
    // grid is n³ with n = 8 × dims.x (dims 16 → 128).
    s.n = int(dims.x) * 8;
    s.h = solver.atlas.header.voxel_size;
    for (int a = 0; a < 3; ++a) {
        s.lo[a] = solver.atlas.header.domain_min[a];
        s.hi[a] = solver.atlas.header.domain_max[a];
    }
    const size_t cells = brick_cell_count(dims);
    const auto lookup = read_prefix<int32_t>(ctx, solver.atlas.brick_lookup, cells);
    const auto levelset = read_prefix<float>(ctx, solver.atlas.levelset_buffer(levelset_ping),
                                             size_t(solver.atlas.config.max_bricks) * kBrickVoxels);
    // Voxels of cells without a brick stay at kLevelSetOutside. If either read failed, the
    // snapshot keeps this all-outside field rather than partial data.
    s.phi.assign(size_t(s.n) * s.n * s.n, kLevelSetOutside);
    if (lookup.size() != cells || levelset.empty()) return s;

    for (size_t c = 0; c < cells; ++c) {
        // A negative lookup entry means the cell has no brick.
        if (lookup[c] < 0) continue;
        // Cell indices run x fastest: with dims 4, c = 21 gives cell (1, 1, 1).
        const glm::ivec3 cell(int(c % dims.x), int((c / dims.x) % dims.y), int(c / (size_t(dims.x) * dims.y)));
        for (uint32_t z = 0; z < 8; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const glm::ivec3 v = cell * 8 + glm::ivec3(x, y, z);
                    // The brick stores voxels in Morton order; the dense array runs x fastest, at
                    // index x + n(y + n z).
                    s.phi[size_t(v.x) + size_t(s.n) * (size_t(v.y) + size_t(s.n) * v.z)] =
                        levelset[size_t(lookup[c]) * kBrickVoxels + morton_voxel_index(x, y, z)];
                }
    }
    return s;
}

LiquidFigures measure_liquid(const LiquidSnapshot& s) {
    LiquidFigures f;
    f.particles = s.counters[0];
    for (const LiquidParticle& p : s.particles) {
        const glm::vec3 u(p.velocity[0], p.velocity[1], p.velocity[2]);
        const glm::vec3 x(p.position[0], p.position[1], p.position[2]);
        const float speed = glm::length(u);
        // Any NaN or infinite component makes the length or the coordinate sum non-finite, so
        // these two checks cover all six values.
        if (!std::isfinite(speed) || !std::isfinite(x.x + x.y + x.z)) f.finite = false;
        // A NaN speed leaves peak_speed unchanged, since the comparison is false.
        if (speed > f.peak_speed) f.peak_speed = speed;
    }
    glm::dvec3 sum(0.0);
    size_t count = 0;
    for (int z = 0; z < s.n; ++z)
        for (int y = 0; y < s.n; ++y)
            for (int x = 0; x < s.n; ++x) {
                const float phi = s.phi_at(x, y, z);
                if (!std::isfinite(phi)) f.finite = false;
                if (!(phi < 0.0f)) continue;
                // Centres are summed in voxel units, so centre is a voxel-space position, not a
                // world one.
                sum += glm::dvec3(x + 0.5, y + 0.5, z + 0.5);
                ++count;
            }
    const double cell = double(s.h) * s.h * s.h;
    // voxel_volume counts whole liquid voxels; volume below uses the smoother line measure.
    f.voxel_volume = double(count) * cell;
    // Liquid length of every grid line along each axis, in voxels: half a voxel
    // beyond the first centre and the last take that voxel's sign, each span between
    // two centres the part on the liquid side of the linear crossing. The three
    // axes' sums are averaged, so neither a flat layer nor a vertical front is
    // counted by whole voxels.
    double length = 0.0;
    const int n = s.n;
    for (int axis = 0; axis < 3; ++axis) {
        // at(i, j, k) puts k along the current axis and i, j across it.
        auto at = [&](int i, int j, int k) {
            return axis == 0 ? s.phi_at(k, i, j) : axis == 1 ? s.phi_at(i, k, j) : s.phi_at(i, j, k);
        };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                if (at(i, j, 0) < 0.0f) length += 0.5;
                if (at(i, j, n - 1) < 0.0f) length += 0.5;
                for (int k = 0; k + 1 < n; ++k) {
                    const double a = at(i, j, k), b = at(i, j, k + 1);
                    if (a < 0.0 && b < 0.0) length += 1.0;
                    else if (a < 0.0 || b < 0.0) length += (a < 0.0 ? a : b) / (a < 0.0 ? a - b : b - a);
                }
            }
    }
    // Each axis alone measures the whole volume in voxels, so the three sums are averaged.
    length /= 3.0;
    f.volume = length * cell;
    f.centre = count ? glm::vec3(sum / double(count)) : glm::vec3(0.0f);
    return f;
}

LidFigures measure_lid(const LiquidSnapshot& s, float level) {
    LidFigures f;
    const double cell = double(s.h) * s.h * s.h;
    for (int z = 0; z < s.n; ++z) {
        // A whole z layer counts as above or below by its centre's world height, compared strictly
        // with level.
        const bool above = s.lo.z + (float(z) + 0.5f) * s.h > level;
        for (int y = 0; y < s.n; ++y)
            for (int x = 0; x < s.n; ++x) {
                if (!(s.phi_at(x, y, z) < 0.0f)) continue;
                if (above) f.volume_above += cell;
                // Counts liquid voxels in the topmost layer, whatever level is.
                if (z == s.n - 1) ++f.top_layer_voxels;
            }
    }
    // Particles are compared by their own world z, not by layer.
    for (const LiquidParticle& p : s.particles) f.particles_above += p.position[2] > level ? 1u : 0u;
    return f;
}

SurfaceMeshFigures measure_surface_mesh(const io::TriangleMesh& mesh) {
    SurfaceMeshFigures f;
    const size_t n = mesh.positions.size();
    f.triangles = mesh.indices.size() / 3;
    // Corners compared by exact position: a brick meshed twice gives new vertex
    // indices at the same places. (Rounded to a micrometre, the four vertices a
    // pinched corner puts within half a micrometre of each other would count too.)
    auto key = [](const glm::vec3& p) { return std::array<float, 3>{p.x, p.y, p.z}; };
    std::set<std::array<std::array<float, 3>, 3>> seen;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> edges;
    double six_volume = 0.0;
    for (size_t t = 0; t < f.triangles; ++t) {
        const uint32_t v[3] = {mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]};
        // Triangles with an out-of-range index are skipped but still counted in triangles.
        if (v[0] >= n || v[1] >= n || v[2] >= n) continue;
        std::array<std::array<float, 3>, 3> corners{key(mesh.positions[v[0]]), key(mesh.positions[v[1]]),
                                                    key(mesh.positions[v[2]])};
        // Sorting the corners makes the key independent of vertex order and winding.
        std::sort(corners.begin(), corners.end());
        if (!seen.insert(corners).second) ++f.duplicate_triangles;
        // Edges are keyed by vertex index, not position, so duplicated vertices at one place make
        // separate edges. In a closed manifold every edge lies in exactly two triangles.
        for (int k = 0; k < 3; ++k) edges[{std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3])}] += 1;
        const glm::dvec3 a(mesh.positions[v[0]]), b(mesh.positions[v[1]]), c(mesh.positions[v[2]]);
        // a·(b×c) is six times the signed volume of the tetrahedron from the origin. Summed over a
        // closed mesh, it gives the enclosed volume, positive or negative with the winding.
        six_volume += glm::dot(a, glm::cross(b, c));
    }
    for (const auto& [edge, count] : edges) f.edges_not_in_two += count != 2 ? 1 : 0;
    f.enclosed_volume = six_volume / 6.0;
    return f;
}

bool write_liquid_side_view(const std::filesystem::path& path, const LiquidSnapshot& s, int y) {
    const int n = s.n;
    // Integer magnification for small grids: n 64 → scale 4 and 256 pixels; n 96 → scale 2 and 192
    // pixels; n above 256 → scale 1.
    const int scale = std::max(1, 256 / std::max(n, 1));
    const int w = n * scale;
    // An empty snapshot (n 0) writes nothing and returns false.
    if (w <= 0) return false;
    std::vector<uint8_t> rgba(size_t(w) * w * 4, 255);
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            // Distance in voxels; the shade saturates 8 voxels from the surface, at level 200.
            const float d = s.phi_at(x, y, z) / s.h;
            const uint8_t level = uint8_t(200.0f * std::clamp(std::abs(d) / 8.0f, 0.0f, 1.0f));
            const bool inside = d < 0.0f;
            // Liquid is blue, with green rising with distance from the surface; air is grey,
            // brightening away from it.
            const uint8_t r = inside ? 0 : uint8_t(55 + level), g = inside ? uint8_t(40 + level / 2) : uint8_t(55 + level),
                          b = inside ? 255 : uint8_t(55 + level);
            for (int py = 0; py < scale; ++py) {
                for (int px = 0; px < scale; ++px) {
                    // Image rows run top-down, so z is flipped to put the domain's top at the top
                    // of the picture.
                    uint8_t* p = &rgba[(size_t(w - 1 - (z * scale + py)) * w + size_t(x * scale + px)) * 4];
                    p[0] = r;
                    p[1] = g;
                    p[2] = b;
                    p[3] = 255;
                }
            }
        }
    }
    for (const LiquidParticle& p : s.particles) {
        const glm::vec3 q = (glm::vec3(p.position[0], p.position[1], p.position[2]) - s.lo) / s.h;
        // Only particles within half a voxel of the slice's centre plane y + 0.5 are drawn, as
        // white pixels over the field.
        if (std::abs(q.y - (float(y) + 0.5f)) > 0.5f) continue;
        // int() truncates toward zero, so points less than one pixel left of or below the domain
        // land on pixel 0 rather than being rejected.
        const int px = int(q.x * float(scale)), pz = int(q.z * float(scale));
        if (px < 0 || pz < 0 || px >= w || pz >= w) continue;
        uint8_t* c = &rgba[(size_t(w - 1 - pz) * w + size_t(px)) * 4];
        c[0] = c[1] = c[2] = 255;
    }
    return io::write_png_rgba8(path, uint32_t(w), uint32_t(w), rgba.data());
}

}  // namespace qh::sim
