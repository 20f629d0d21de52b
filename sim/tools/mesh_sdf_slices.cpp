// Voxelises a few shapes with the GPU mesh signed-distance voxeliser and writes
// what a user would look at: per shape one PNG with three panels, the grid's
// central x-z, y-z and x-y planes, and one PNG of a small GPU smoke run past a
// voxelised box collider (density through the centre plane, then its maximum
// along y, the box drawn in blue).
//
//   qh_mesh_sdf_slices <output folder> [pyro steps = 90]
//
// Distance colours: inside blue, outside orange, brighter towards the surface,
// with a dark band every four voxels and the zero crossing in white.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "io/image/png_writer.h"
#include "io/mesh/primitives.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/grid/mesh_sdf_voxelizer.h"
#include "sim/pyro/pyro_solver.h"

namespace {

using namespace qh::sim;

// Every index below assumes kN samples per axis, stored with x fastest, then y, then z.
constexpr uint32_t kN = kMeshSdfGridSize;
constexpr uint32_t kScale = 6;  // pixels per sample
// Pixels of grey background between panels.
constexpr uint32_t kGap = 4;

// Clamps to 0..1, then scales and rounds; for example 0.5 gives 128.
uint8_t to_byte(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Pixels are row-major at 4 bytes each, so x and y must lie inside the image. Alpha is always
// opaque.
void put(std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y, float r, float g, float b) {
    uint8_t* out = &pixels[(size_t(y) * width + x) * 4];
    out[0] = to_byte(r);
    out[1] = to_byte(g);
    out[2] = to_byte(b);
    out[3] = 255;
}

// d in voxels.
void distance_colour(float d, float& r, float& g, float& b) {
    // Brightness falls off with distance: fade is 1 at the surface and about 0.37 at 12 voxels.
    // band darkens the colour when |d| lies within 0.35 above a multiple of 4; for example d = 8.2
    // gives fmod 0.2, a dark band.
    const float fade = std::exp(-std::fabs(d) / 12.0f);
    const float band = std::fmod(std::fabs(d), 4.0f) < 0.35f ? 0.55f : 1.0f;
    // This check runs after fade and band are computed and overrides both near the zero crossing.
    if (std::fabs(d) < 0.25f) {
        r = g = b = 1.0f;
        return;
    }
    if (d < 0.0f) {
        r = 0.1f * fade * band;
        g = (0.25f + 0.45f * fade) * band;
        b = (0.45f + 0.55f * fade) * band;
    } else {
        r = (0.45f + 0.55f * fade) * band;
        g = (0.2f + 0.45f * fade) * band;
        b = 0.05f * band;
    }
}

// Draws three square panels, each kN * kScale pixels, side by side. The initial value 40 fills the
// gaps with dark grey. c picks the centre slice.
bool write_sdf_panels(const std::vector<float>& grid, float voxel, const std::string& path) {
    const uint32_t side = kN * kScale;
    const uint32_t width = 3 * side + 2 * kGap, height = side;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 40);
    const uint32_t c = kN / 2;
    for (uint32_t panel = 0; panel < 3; ++panel)
        for (uint32_t py = 0; py < side; ++py)
            for (uint32_t px = 0; px < side; ++px) {
                // Flips the rows so the top pixel row shows the highest sample. For example, py =
                // 0 gives v = kN - 1.
                const uint32_t u = px / kScale, v = kN - 1 - py / kScale;  // v up
                uint32_t i, j, k;
                if (panel == 0) { i = u; j = c; k = v; }        // x-z
                else if (panel == 1) { i = c; j = u; k = v; }   // y-z
                else { i = u; j = v; k = c; }                    // x-y
                float r, g, b;
                // Dividing by the voxel size turns distances into voxel units, which is what the
                // fade and the four-voxel bands in distance_colour expect.
                distance_colour(grid[i + kN * (j + kN * k)] / voxel, r, g, b);
                // Each panel is offset by its own width plus the gap.
                put(pixels, width, panel * (side + kGap) + px, py, r, g, b);
            }
    std::string error;
    if (!qh::io::write_png_rgba8(path, width, height, pixels.data(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

// Records one voxelisation into a command buffer that is submitted immediately, then reads the
// whole distance buffer back at 4 bytes per float, prints its range and writes the panels. The
// voxeliser is reused, so each call overwrites the previous shape's buffer.
bool voxelize_to_png(const qh::rhi::VkContext& ctx, MeshSdfVoxelizer& voxelizer, const qh::io::TriangleMesh& mesh,
                     const glm::mat4& transform, const std::string& path) {
    if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
            voxelizer.voxelize(ctx, cmd, mesh, transform, nullptr, kMeshSdfModeCollider, 0.2f, 0);
        }))
        return false;
    // grid[0] seeds the min/max search, so this relies on kMeshSdfSamples being non-zero.
    std::vector<float> grid(kMeshSdfSamples);
    if (!qh::rhi::readback_buffer_immediate(ctx, voxelizer.sdf_buffer, grid.data(), grid.size() * 4, 0)) return false;
    float lo = grid[0], hi = grid[0];
    for (float v : grid) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    std::printf("%s: %u triangles, voxel %.4f, distances %.3f..%.3f\n", path.c_str(), voxelizer.triangle_count,
                voxelizer.sdf_voxel, lo, hi);
    return write_sdf_panels(grid, voxelizer.sdf_voxel, path);
}

qh::io::TriangleMesh unit_cube() { return qh::io::make_box(glm::vec3(0.5f)); }

// Smoke rising from a jet past a box collider voxelised every frame; density panels.
// With `analytic` the box is the solver's own box collider record instead, for
// comparison.
bool pyro_past_box(const qh::rhi::VkContext& ctx, MeshSdfVoxelizer& voxelizer, uint32_t steps, bool analytic,
                   const std::string& path) {
    // Sets up 4 bricks per axis over a 2 x 2 x 2 domain with its floor at z = 0. The 64 slots
    // equal 4^3, enough for every brick.
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    PyroSolver solver;
    CpuSparseAtlas state;
    if (!solver.init(ctx, config) || !state.size_for(config)) return false;
    PyroParams params;
    // These terms are zeroed in both calls, so the voxelised run and the record run differ only in
    // how the box collider gets into the solver.
    params.smoke_weight = params.expansion = params.turbulence = 0.0f;
    GpuEmitter jet;
    // The jet sits at z 0.35, below the box, and blows along +z.
    jet.position = glm::vec3(0.0f, 0.0f, 0.35f);
    jet.radius = 0.2f;
    jet.half_extents = glm::vec3(0.2f);
    jet.velocity = glm::vec3(0.0f, 0.0f, 2.0f);
    jet.density_rate = 1.0f;
    jet.temperature = 0.6f;
    jet.noise_mask = 0.0f;
    const qh::io::TriangleMesh box = unit_cube();
    // Scales the cube by 0.5 and centres it at (0, 0, 1).
    const glm::mat4 placed = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 1.0f)), glm::vec3(0.5f));
    std::vector<GpuCollider> colliders;
    // In analytic mode the solver gets one collider record holding the inverse placement.
    // Otherwise the list stays empty and the voxeliser writes the box into solver.atlas at every
    // step.
    if (analytic) {
        GpuCollider record;
        record.shape = 1.0f;
        record.world_to_local = glm::inverse(placed);
        colliders.push_back(record);
    }
    // Each step is a separate immediate submit. Inside it, voxelisation is recorded before the
    // solver step and both receive the same alternating s & 1.
    for (uint32_t s = 0; s < steps; ++s) {
        if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
                if (!analytic) voxelizer.voxelize(ctx, cmd, box, placed, &solver.atlas, kMeshSdfModeCollider, 0.2f, s & 1u);
                solver.step(ctx, cmd, params, {jet}, colliders, {}, nullptr, s & 1u);
            }))
            return false;
    }
    const bool read = download_gpu_atlas(ctx, solver.atlas, solver.velocity_ping, solver.scalar_ping, state);
    // Destroys the solver whether or not the download worked, so its GPU resources are released
    // before any return.
    solver.destroy(ctx);
    if (!read) return false;
    const glm::ivec3 res = state.resolution();
    // Uses 8 pixels per voxel. Each of the two panels is res.x voxels wide and res.z tall.
    const uint32_t scale = 8, side_w = uint32_t(res.x) * scale, side_h = uint32_t(res.z) * scale;
    const uint32_t width = 2 * side_w + kGap, height = side_h;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 40);
    for (uint32_t panel = 0; panel < 2; ++panel)
        for (uint32_t py = 0; py < side_h; ++py)
            for (uint32_t px = 0; px < side_w; ++px) {
                const int x = int(px / scale), z = res.z - 1 - int(py / scale);
                float d = 0.0f;
                // Panel 0 reads only the centre plane y = res.y / 2, while panel 1 takes the
                // maximum over all y. Because d starts at 0, negative densities show as black.
                for (int y = 0; y < res.y; ++y) {
                    if (panel == 0 && y != res.y / 2) continue;
                    d = std::max(d, sample_voxel(state, state.channel(CpuChannel::density, state.scalar_ping),
                                                 glm::ivec3(x, y, z)));
                }
                // For example, d = 0 gives 0 and d = 1 gives about 0.95.
                const float grey = 1.0f - std::exp(-3.0f * d);
                // The box is painted from a fixed voxel range, x and z from 12 to 19, not from the
                // placement matrix.
                const bool in_box = x >= 12 && x < 20 && z >= 12 && z < 20;
                put(pixels, width, panel * (side_w + kGap) + px, py, in_box ? 0.15f : grey, in_box ? 0.3f : grey,
                    in_box ? 0.8f : grey);
            }
    std::string error;
    if (!qh::io::write_png_rgba8(path, width, height, pixels.data(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("wrote %s after %u steps\n", path.c_str(), steps);
    return true;
}

}  // namespace

// Exits with 2 on a usage error and 1 when setup, voxelisation, the simulation run or writing
// fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qh_mesh_sdf_slices <output folder> [pyro steps]\n");
        return 2;
    }
    const std::string folder = argv[1];
    // A non-numeric argument makes atoi return 0, which skips both smoke runs.
    const uint32_t steps = argc > 2 ? uint32_t(std::atoi(argv[2])) : 90u;
    qh::rhi::VkContext ctx;
    qh::rhi::VkContextDesc desc;
    desc.app_name = "QuellhavenMeshSdfSlices";
    if (ctx.init(desc) != 0) return 1;
    MeshSdfVoxelizer voxelizer;
    if (!voxelizer.init(ctx)) {
        std::fprintf(stderr, "Failed to initialize MeshSdfVoxelizer.\n");
        return 1;
    }
    qh::io::TriangleMesh quad;
    // A single open square of two triangles in the plane z = 1.
    quad.positions = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    // An open bowl: the lower half of an icosphere.
    qh::io::TriangleMesh bowl = qh::io::make_icosphere(0.6f, 3);
    {
        std::vector<uint32_t> kept;
        // Keeps each triangle whose three vertex z values sum below zero, meaning its centroid is
        // below the equator. Positions are left untouched and only the index list shrinks.
        for (size_t k = 0; k + 2 < bowl.indices.size(); k += 3) {
            const float z = bowl.positions[bowl.indices[k]].z + bowl.positions[bowl.indices[k + 1]].z +
                            bowl.positions[bowl.indices[k + 2]].z;
            if (z < 0.0f) kept.insert(kept.end(), bowl.indices.begin() + long(k), bowl.indices.begin() + long(k) + 3);
        }
        bowl.indices = kept;
    }
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(1.0f, 0.0f, 0.0f));
    // The && chain stops at the first failure, so later shapes are skipped.
    bool ok = voxelize_to_png(ctx, voxelizer, unit_cube(), glm::mat4(1.0f), folder + "/mesh_sdf_cube.png") &&
              voxelize_to_png(ctx, voxelizer, qh::io::make_icosphere(0.5f, 3), glm::mat4(1.0f),
                              folder + "/mesh_sdf_icosphere.png") &&
              voxelize_to_png(ctx, voxelizer, qh::io::make_torus(0.5f, 0.2f, 32, 16), turned,
                              folder + "/mesh_sdf_torus.png") &&
              voxelize_to_png(ctx, voxelizer, qh::io::make_twisted_blade(1.5f, 0.4f, 0.08f, 1.2f), glm::mat4(1.0f),
                              folder + "/mesh_sdf_blade.png") &&
              voxelize_to_png(ctx, voxelizer, quad, glm::mat4(1.0f), folder + "/mesh_sdf_quad.png") &&
              voxelize_to_png(ctx, voxelizer, bowl, glm::mat4(1.0f), folder + "/mesh_sdf_bowl.png");
    // With steps == 0 the smoke runs are skipped. Otherwise the voxelised run goes first, then the
    // collider-record run.
    ok = ok && (steps == 0 || (pyro_past_box(ctx, voxelizer, steps, false, folder + "/mesh_sdf_pyro_box.png") &&
                               pyro_past_box(ctx, voxelizer, steps, true, folder + "/mesh_sdf_pyro_box_record.png")));
    // The voxeliser is destroyed on both the success and failure paths before the exit code is
    // returned.
    voxelizer.destroy(ctx);
    return ok ? 0 : 1;
}
