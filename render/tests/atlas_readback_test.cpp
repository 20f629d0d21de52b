// Reading a GPU atlas back into a CPU atlas: the voxels of a CPU atlas uploaded to
// the GPU (scalars and smoke colour) come back as they went (rounded to halves), for
// both scalar pings.

#include "render/atlas_readback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/codec/half_float.h"
#include "rhi/gpu_buffer.h"
#include "testing/gpu_test_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::render {
namespace {

using sim::CpuChannel;

// Round-trips a value through a half, so the values sent are exact halves and the readback can be
// compared with != instead of a tolerance.
float to_half(float v) { return io::half_to_float(io::float_to_half(v)); }

// A 4^3-brick, 64-slot atlas with a few bricks of known scalars and colours in the
// current ping.
void fill(sim::CpuPyroSolver& cpu, uint32_t scalar_ping) {
    // There are 4^3 = 64 brick cells and 64 slots, so every cell could have a slot.
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    ASSERT_TRUE(cpu.init(config, 1));
    // Set after init, so the fills below land in the ping under test.
    cpu.scalar_ping = scalar_ping;
    cpu.acquire_brick(0, 0, 0);
    cpu.acquire_brick(3, 1, 2);
    cpu.acquire_brick(1, 3, 0);
    // Only the three acquired bricks are filled; every other slot stays as init left it.
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
            const size_t e = size_t(slot) * sim::kBrickVoxels + i;
            cpu.channel(CpuChannel::density, scalar_ping).data()[e] = to_half(0.5f + 0.4f * std::sin(0.3f * i + slot));
            cpu.channel(CpuChannel::temperature, scalar_ping).data()[e] = to_half(1.5f * std::cos(0.17f * i));
            cpu.channel(CpuChannel::fuel, scalar_ping).data()[e] = to_half(0.001f * float(i));
            cpu.channel(CpuChannel::color_r, scalar_ping).data()[e] = to_half(0.18f);
            cpu.channel(CpuChannel::color_g, scalar_ping).data()[e] = to_half(0.72f - 0.001f * float(i));
            cpu.channel(CpuChannel::color_b, scalar_ping).data()[e] = to_half(0.98f);
            cpu.channel(CpuChannel::tint_weight, scalar_ping).data()[e] = to_half(float(i % 7) / 6.0f);
            // Flame gets a non-zero value so that its absence after the readback shows it was not
            // transferred.
            cpu.flame.data()[e] = 3.0f;
        }
    }
}

TEST(GpuAtlasReadback, VoxelsAndColoursComeBackForBothPingsWithoutFlameOrNonFiniteValues) {
    QH_REQUIRE_GPU(ctx);
    // The readback always lands in ping 0 of the result (checked below), whichever ping was
    // uploaded.
    for (const uint32_t ping : {0u, 1u}) {
        SCOPED_TRACE(ping);
        sim::CpuPyroSolver cpu;
        fill(cpu, ping);
        // The second active brick gets non-finite values: NaN temperature at voxel 5, +inf density
        // at voxel 6 and NaN tint at voxel 7.
        const uint32_t nan_slot = cpu.active_list[1];
        const float nan = std::numeric_limits<float>::quiet_NaN();
        cpu.channel(CpuChannel::temperature, ping).data()[size_t(nan_slot) * 512 + 5] = nan;
        cpu.channel(CpuChannel::density, ping).data()[size_t(nan_slot) * 512 + 6] =
            std::numeric_limits<float>::infinity();
        cpu.channel(CpuChannel::tint_weight, ping).data()[size_t(nan_slot) * 512 + 7] = nan;
        sim::BrickAtlas atlas;
        ASSERT_TRUE(atlas.init(ctx, cpu.config));
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, ping));

        sim::CpuSparseAtlas back;
        ASSERT_TRUE(extract_cpu_atlas_from_gpu(ctx, atlas, 0, ping, back));
        // The extracted atlas is normalised to ping 0.
        EXPECT_EQ(back.scalar_ping, 0u);
        EXPECT_EQ(back.config.dims, cpu.config.dims);
        EXPECT_EQ(back.voxel_size, cpu.voxel_size);
        EXPECT_EQ(back.brick_lookup, cpu.brick_lookup);
        EXPECT_EQ(back.active_list, cpu.active_list);
        for (uint32_t slot : cpu.active_list) {
            EXPECT_EQ(back.brick_info[slot].x, cpu.brick_info[slot].x);
            EXPECT_EQ(back.brick_info[slot].z, cpu.brick_info[slot].z);
        }
        int mismatches = 0;
        for (uint32_t slot : cpu.active_list) {
            for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
                const size_t e = size_t(slot) * 512 + i;
                for (CpuChannel c : {CpuChannel::density, CpuChannel::temperature, CpuChannel::fuel,
                                     CpuChannel::color_r, CpuChannel::color_g, CpuChannel::color_b,
                                     CpuChannel::tint_weight}) {
                    const float sent = cpu.channel(c, ping).data()[e];
                    // Non-finite values are expected back as 0. Finite ones must match exactly,
                    // since they were already rounded to halves.
                    const float expected = std::isfinite(sent) ? sent : 0.0f;
                    // Mismatches are counted over every voxel and channel, so a failure reports
                    // one total instead of an assertion per value.
                    mismatches += back.channel(c, 0).data()[e] != expected;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(back.channel(CpuChannel::temperature, 0).data()[size_t(nan_slot) * 512 + 5], 0.0f);
        EXPECT_EQ(back.channel(CpuChannel::density, 0).data()[size_t(nan_slot) * 512 + 6], 0.0f);
        // Flame is never transferred.
        EXPECT_TRUE(back.flame.empty() || back.flame.data()[0] == 0.0f);

        // A lookup entry beyond the bricks arrives as empty.
        const int32_t corrupt = 999;
        // Writes 999 into lookup entry 5 (byte offset 4 * 5 = 20), far beyond the 64 slots.
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.brick_lookup, &corrupt, 4, 4 * 5));
        ASSERT_TRUE(extract_cpu_atlas_from_gpu(ctx, atlas, 0, ping, back));
        // The out-of-range slot is expected to read as -1, the empty entry.
        EXPECT_EQ(back.brick_lookup[5], -1);
        atlas.destroy(ctx);
    }
}

TEST(GpuAtlasReadback, AnEmptyAtlasGivesTablesWithoutVoxels) {
    QH_REQUIRE_GPU(ctx);
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    sim::BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    sim::CpuSparseAtlas back;
    ASSERT_TRUE(extract_cpu_atlas_from_gpu(ctx, atlas, 0, 0, back));
    EXPECT_TRUE(back.active_list.empty());
    // Even with no bricks, the tables keep one entry per cell (64), and every lookup entry is -1.
    EXPECT_EQ(back.brick_lookup.size(), 64u);
    for (int32_t slot : back.brick_lookup) EXPECT_EQ(slot, -1);
    EXPECT_EQ(back.brick_info.size(), 64u);
    // The density channel is expected to report a size of 64 for this 64-slot atlas.
    EXPECT_EQ(back.channel(CpuChannel::density, 0).size(), 64u);

    // An atlas that was never made has no capacity.
    sim::BrickAtlas none;
    // With zero capacity, extraction must fail instead of returning empty tables.
    none.config.max_bricks = 0;
    EXPECT_FALSE(extract_cpu_atlas_from_gpu(ctx, none, 0, 0, back));
    atlas.destroy(ctx);
}

}  // namespace
}  // namespace qh::render
