#pragma once
// Analytic liquid fields on a GPU liquid atlas, for the tests of the liquid
// multigrid, the surface mesher and the liquid solver: bricks are opened in a CPU
// atlas and placed with upload_to_gpu_atlas (with a face velocity), then the level
// set is written straight into the pinned level-set buffer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "io/codec/half_float.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::sim::liquid_test {

// Signed distance at a world point, negative inside the liquid.
using LevelSetFn = std::function<float(const glm::vec3&)>;
// Face velocity component `axis` at a world point (the face's centre).
using FaceVelocityFn = std::function<float(const glm::vec3&, int axis)>;

inline BrickAtlasConfig liquid_test_config(uint32_t dims, uint32_t slots, bool closed_walls) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = slots;
    config.liquid = true;
    config.closed_walls = closed_walls;
    return config;
}

// World centre of global voxel v.
inline glm::vec3 voxel_centre(const BrickAtlas& atlas, const glm::ivec3& v) {
    const float* m = atlas.header.domain_min;
    return glm::vec3(m[0], m[1], m[2]) + (glm::vec3(v) + 0.5f) * atlas.header.voxel_size;
}

// Global voxel of element e (slot * 512 + Morton index) of an atlas with the CPU
// atlas's brick table.
inline glm::ivec3 element_voxel(const CpuPyroSolver& cpu, size_t e) {
    const uint32_t slot = uint32_t(e / kBrickVoxels);
    const uint32_t m = uint32_t(e % kBrickVoxels);
    glm::ivec3 local(0);
    for (uint32_t bit = 0; bit < 3; ++bit) {
        local.x |= int((m >> (3 * bit)) & 1u) << bit;
        local.y |= int((m >> (3 * bit + 1)) & 1u) << bit;
        local.z |= int((m >> (3 * bit + 2)) & 1u) << bit;
    }
    return glm::ivec3(cpu.brick_info[slot]) * 8 + local;
}

// Opens every brick cell of the grid in `cpu` (already init with the atlas's
// config), writes the face velocity (channel ping 0) and uploads to the GPU atlas.
inline bool place_bricks_with_velocity(const rhi::VkContext& ctx, CpuPyroSolver& cpu, BrickAtlas& atlas,
                                       const FaceVelocityFn& velocity) {
    const glm::uvec3 dims = cpu.config.dims;
    for (uint32_t z = 0; z < dims.z; ++z)
        for (uint32_t y = 0; y < dims.y; ++y)
            for (uint32_t x = 0; x < dims.x; ++x) cpu.acquire_brick(x, y, z);
    const float h = atlas.header.voxel_size;
    const CpuChannel axes[3] = {CpuChannel::velocity_x, CpuChannel::velocity_y, CpuChannel::velocity_z};
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 origin = glm::ivec3(cpu.brick_info[slot]) * 8;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::ivec3 v = origin + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
            for (int a = 0; a < 3; ++a) {
                glm::vec3 face = voxel_centre(atlas, v);
                face[a] -= 0.5f * h;  // x at voxel i is the face between i - 1 and i
                cpu.channel(axes[a], cpu.velocity_ping).data()[size_t(slot) * kBrickVoxels + i] =
                    io::half_to_float(io::float_to_half(velocity(face, a)));
            }
        }
    }
    return cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0);
}

// Writes phi at every voxel centre of the CPU atlas's active bricks into the level
// set of `levelset_ping`; other slots read kLevelSetOutside.
inline bool write_levelset(const rhi::VkContext& ctx, const CpuPyroSolver& cpu, BrickAtlas& atlas,
                           uint32_t levelset_ping, const LevelSetFn& phi) {
    std::vector<float> values(size_t(atlas.config.max_bricks) * kBrickVoxels, kLevelSetOutside);
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t m = 0; m < kBrickVoxels; ++m) {
            const size_t e = size_t(slot) * kBrickVoxels + m;
            values[e] = phi(voxel_centre(atlas, element_voxel(cpu, e)));
        }
    }
    return rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(levelset_ping), values.data(), values.size() * 4,
                                        0);
}

template <typename T>
std::vector<T> read_all(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer) {
    std::vector<T> out(buffer.size / sizeof(T));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, buffer, out.data(), out.size() * sizeof(T), 0));
    return out;
}

// Face velocities of a channel read back as floats, 4 per element (x, y, z, w).
inline std::vector<float> read_velocity(const rhi::VkContext& ctx, const BrickAtlas& atlas, uint32_t ping) {
    const std::vector<uint16_t> halves = read_all<uint16_t>(ctx, atlas.ping_channel(0, ping));
    std::vector<float> out(halves.size());
    for (size_t i = 0; i < halves.size(); ++i) out[i] = io::half_to_float(halves[i]);
    return out;
}

// Runs the Khronos glTF validator on a file; -1 when it is not installed.
inline int validate_glb(const std::filesystem::path& glb) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) return -1;
    const std::string validator = std::string(QH_SOURCE_DIR) + "/build/node-tools/node_modules/gltf-validator";
    if (!std::filesystem::exists(validator + "/package.json")) return -1;
    const std::filesystem::path script = glb.parent_path() / "validate.js";
    std::ofstream(script) << R"JS(
const validator = require(process.argv[2]);
const fs = require('fs');
const data = new Uint8Array(fs.readFileSync(process.argv[3]));
validator.validateBytes(data, {maxIssues: 50}).then((report) => {
  const issues = report.issues;
  for (const m of issues.messages) if (m.severity === 0) console.log(m.code + ' ' + m.pointer + ' ' + m.message);
  process.exit(issues.numErrors === 0 ? 0 : 1);
}).catch((e) => { console.log('validator failed: ' + e); process.exit(2); });
)JS";
    const std::string command = "node '" + script.string() + "' '" + validator + "' '" + glb.string() + "'";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

}  // namespace qh::sim::liquid_test
