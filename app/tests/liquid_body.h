#pragma once
// What a test reads back of the liquid solver's state: the particle count and the
// liquid's volume and centre from the level set. The particles of a narrow-band
// solver sit near the surface, so their centre is not the liquid's.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <glm/geometric.hpp>

#include <glm/vec3.hpp>

#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/liquid/liquid_solver.h"

namespace qh::ui::testing_support {

struct LiquidBody {
    uint32_t particles = 0;
    size_t voxels = 0;        // voxels inside the liquid (level set below 0)
    glm::vec3 centre{0.0f};  // their centre, world units
};

inline glm::ivec3 morton_decode(uint32_t m) {
    glm::ivec3 v(0);
    for (uint32_t bit = 0; bit < 3; ++bit) {
        v.x |= int((m >> (3 * bit)) & 1u) << bit;
        v.y |= int((m >> (3 * bit + 1)) & 1u) << bit;
        v.z |= int((m >> (3 * bit + 2)) & 1u) << bit;
    }
    return v;
}

inline LiquidBody read_liquid(const rhi::VkContext& vk, const sim::LiquidSolver& liquid) {
    LiquidBody body;
    uint32_t counters[sim::kLiquidCounterWords] = {};
    EXPECT_TRUE(rhi::readback_buffer_immediate(vk, liquid.particle_counters, counters, sizeof(counters), 0));
    body.particles = counters[0];

    const sim::BrickAtlas& atlas = liquid.atlas;
    const glm::uvec3 dims = atlas.config.dims;
    const size_t cells = size_t(dims.x) * dims.y * dims.z;
    std::vector<int32_t> lookup(cells);
    std::vector<float> phi(size_t(atlas.config.max_bricks) * sim::kBrickVoxels);
    EXPECT_TRUE(rhi::readback_buffer_immediate(vk, atlas.brick_lookup, lookup.data(), lookup.size() * 4, 0));
    EXPECT_TRUE(rhi::readback_buffer_immediate(vk, atlas.levelset_buffer(liquid.levelset_ping), phi.data(),
                                               phi.size() * 4, 0));
    const glm::vec3 lo(atlas.header.domain_min[0], atlas.header.domain_min[1], atlas.header.domain_min[2]);
    const float h = atlas.header.voxel_size;
    glm::dvec3 sum(0.0);
    for (size_t c = 0; c < cells; ++c) {
        if (lookup[c] < 0) continue;
        const glm::ivec3 cell(int(c % dims.x), int((c / dims.x) % dims.y), int(c / (size_t(dims.x) * dims.y)));
        for (uint32_t m = 0; m < sim::kBrickVoxels; ++m) {
            if (!(phi[size_t(lookup[c]) * sim::kBrickVoxels + m] < 0.0f)) continue;
            sum += glm::dvec3(lo) + (glm::dvec3(cell * 8 + morton_decode(m)) + 0.5) * double(h);
            ++body.voxels;
        }
    }
    if (body.voxels > 0) body.centre = glm::vec3(sum / double(body.voxels));
    return body;
}


// The box the starter's water fills in the default domain (-2, -2, 0)..(2, 2, 4),
// and the centre of that water: the dam's column, the drop's pool and ball, the
// basin's and the sea's layers.
struct StarterWater {
    int32_t preset;
    glm::vec3 lo, hi;
    glm::vec3 centre;
};
inline constexpr StarterWater kStarterWater[] = {
    {0, {-2.0f, -2.0f, 0.0f}, {-0.8f, 2.0f, 1.8f}, {-1.4f, 0.0f, 0.9f}},
    {1, {-2.0f, -2.0f, 0.0f}, {2.0f, 2.0f, 2.68f}, {0.0f, 0.0f, 0.39f}},
    {2, {-2.0f, -2.0f, 0.0f}, {2.0f, 2.0f, 1.0f}, {0.0f, 0.0f, 0.5f}},
    {3, {-2.0f, -2.0f, 0.0f}, {2.0f, 2.0f, 1.2f}, {0.0f, 0.0f, 0.6f}},
};

// A few light steps (one substep, two V-cycles each) in one submission.
inline bool step_liquid(const rhi::VkContext& vk, sim::LiquidSolver& liquid, sim::LiquidParams params,
                        uint32_t steps) {
    params.substeps = 1;
    params.pressure_vcycles = 2;
    return vk.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t k = 0; k < steps; ++k) liquid.step(vk, cmd, params, {}, {}, {}, nullptr, k & 1u);
    });
}

// Checks that the seeded liquid fills the starter's water and stays there for a
// few steps.
inline void expect_liquid_stays_where_seeded(const rhi::VkContext& vk, sim::LiquidSolver& liquid,
                                             const sim::LiquidParams& params, const StarterWater& water) {
    const LiquidBody seeded = read_liquid(vk, liquid);
    ASSERT_GT(seeded.particles, 1000u);
    ASSERT_GT(seeded.voxels, 1000u);
    EXPECT_LT(glm::distance(seeded.centre, water.centre), 0.15f);
    ASSERT_TRUE(step_liquid(vk, liquid, params, 3));
    const LiquidBody moved = read_liquid(vk, liquid);
    EXPECT_GT(moved.particles, seeded.particles / 2);
    EXPECT_GT(moved.voxels, seeded.voxels / 2);
    for (int a = 0; a < 3; ++a) {
        EXPECT_GT(moved.centre[a], water.lo[a]) << "axis " << a;
        EXPECT_LT(moved.centre[a], water.hi[a]) << "axis " << a;
    }
    // Three steps of 1/60 s barely move the body: its centre is still the seed's.
    EXPECT_LT(glm::distance(moved.centre, seeded.centre), 0.25f);
}

}  // namespace qh::ui::testing_support
