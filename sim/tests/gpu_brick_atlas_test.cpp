// The GPU brick atlas on the software driver: reset state, brick management against
// the CPU solver's open policy, retirement, an exhausted pool, frames in flight and
// the CPU atlas upload checked with numpy's float16.
//
// Each test builds its own atlases (pipelines included): few tests, several
// scenarios each, tiny domains.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "io/codec/half_float.h"
#include "testing/gpu_test_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/brick_atlas_push.h"
#include "sim/grid/cpu_atlas_upload.h"
#include "sim/pyro/cpu_pyro_solver.h"

namespace qh::sim {
namespace {

BrickAtlasConfig small_atlas_config(uint32_t dims, uint32_t max_bricks) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = max_bricks;
    return config;  // default box (-2,-2,0)..(2,2,4): at 4^3 bricks one brick is 1.0 wide
}

GpuEmitter emitter_at(const glm::vec3& position, float radius) {
    GpuEmitter e;
    e.position = position;
    e.radius = radius;
    e.half_extents = glm::vec3(radius);
    e.velocity = {0.0f, 0.0f, 0.5f};
    e.density_rate = 1.0f;
    e.temperature = 1.0f;
    e.fuel_rate = 0.5f;
    e.tint = {1.0f, 0.5f, 0.25f};
    e.tint_mix = 0.5f;
    return e;
}

template <typename T>
std::vector<T> read_buffer(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer) {
    std::vector<T> out(buffer.size / sizeof(T));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, buffer, out.data(), out.size() * sizeof(T), 0));
    return out;
}

// Steps of brick management as a solver records them, back to back in one
// submission (the counter copy of one step and the counter fill of the next meet).
void run_steps(const rhi::VkContext& ctx, BrickAtlas& atlas, uint32_t first_slot, uint32_t steps,
               uint32_t emitter_count) {
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t slot = first_slot; slot < first_slot + steps; ++slot) {
            atlas.manage_bricks(cmd, slot, emitter_count);
            atlas.update_activity_gas(cmd, slot, 0, 0);
            atlas.copy_counters(cmd);
        }
    }));
}

void allocate_only(const rhi::VkContext& ctx, BrickAtlas& atlas, uint32_t frame_slot, uint32_t emitter_count) {
    ASSERT_TRUE(ctx.immediate_submit(
        [&](VkCommandBuffer cmd) { atlas.manage_bricks(cmd, frame_slot, emitter_count); }));
}

// Brick cells holding a slot, by lookup.
std::set<uint32_t> occupied_cells(const std::vector<int32_t>& lookup) {
    std::set<uint32_t> cells;
    for (uint32_t i = 0; i < lookup.size(); ++i) {
        if (lookup[i] >= 0) cells.insert(i);
    }
    return cells;
}

// The invariants that hold right after manage_bricks: active + free = max_bricks;
// lookup, info, flags, active list and occupancy agree; no slot twice.
void expect_consistent_tables(const rhi::VkContext& ctx, const BrickAtlas& atlas) {
    const glm::uvec3 dims = atlas.config.dims;
    const uint32_t max_bricks = atlas.config.max_bricks;
    const auto counters = read_buffer<uint32_t>(ctx, atlas.counters);
    const auto indirect = read_buffer<uint32_t>(ctx, atlas.indirect_args);
    const auto lookup = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    const auto info = read_buffer<uint32_t>(ctx, atlas.brick_info);
    const auto flags = read_buffer<uint32_t>(ctx, atlas.brick_flags);
    const auto active = read_buffer<uint32_t>(ctx, atlas.active_list);
    const auto free_list = read_buffer<uint32_t>(ctx, atlas.free_list);
    const auto occupancy = read_buffer<uint32_t>(ctx, atlas.occupancy);

    const uint32_t active_count = counters[0], free_count = counters[1];
    EXPECT_EQ(active_count + free_count, max_bricks);
    EXPECT_EQ(indirect[0], active_count);
    EXPECT_EQ(indirect[1], 1u);
    EXPECT_EQ(indirect[2], 1u);
    EXPECT_EQ(occupied_cells(lookup).size(), active_count);

    std::set<uint32_t> seen;
    for (uint32_t k = 0; k < active_count; ++k) {
        const uint32_t s = active[k];
        ASSERT_LT(s, max_bricks);
        EXPECT_TRUE(seen.insert(s).second) << "slot " << s << " listed twice";
        const uint32_t cell = brick_cell_index(dims, info[4 * s], info[4 * s + 1], info[4 * s + 2]);
        EXPECT_EQ(info[4 * s + 3], 1u);
        EXPECT_EQ(lookup[cell], int32_t(s));
        EXPECT_NE(flags[s] & kBrickInUse, 0u);
        EXPECT_EQ(flags[s] & kBrickNew, 0u) << "the clear-new pass drops the handed-out bit";
    }
    for (uint32_t k = 0; k < free_count; ++k) {
        EXPECT_TRUE(seen.insert(free_list[k]).second) << "slot " << free_list[k] << " both free and active";
        EXPECT_EQ(flags[free_list[k]], 0u);
    }
    EXPECT_EQ(seen.size(), max_bricks);

    const glm::uvec3 occ = occupancy_dims(dims);
    std::vector<uint32_t> expected(occupancy.size(), 0);
    for (uint32_t cell : occupied_cells(lookup)) {
        const uint32_t x = cell % dims.x, y = (cell / dims.x) % dims.y, z = cell / (dims.x * dims.y);
        expected[(x >> 1) + occ.x * ((y >> 1) + occ.y * (z >> 1))] = 1;
    }
    EXPECT_EQ(occupancy, expected);
}

// ---- Reset state, configuration errors, parameter block and sources ------------------

TEST(GpuBrickAtlas, InitResetAndParameterBlock) {
    QH_REQUIRE_GPU(ctx);
    BrickAtlas atlas;

    testing::internal::CaptureStderr();
    EXPECT_FALSE(atlas.init(ctx, BrickAtlasConfig{{16, 0, 16}, 64}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Invalid BrickAtlasConfig dimensions or max_bricks=0."), std::string::npos) << log;
    EXPECT_EQ(atlas.channels[0].buffer, VK_NULL_HANDLE);
    EXPECT_EQ(atlas.brick_lookup.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(atlas.header_buffer.copies[0].buffer, VK_NULL_HANDLE);

    // Mesh-SDF placement survives init; address, flags and the force-field count do not.
    atlas.set_mesh_sdf(ctx, 0x1234, {1, 2, 3}, 0.5f, {5, 6, 7}, 2);
    atlas.upload_sources(ctx, 0, {}, {}, std::vector<GpuForceField>(3));
    ASSERT_TRUE(atlas.init(ctx, small_atlas_config(4, 64)));
    EXPECT_EQ(atlas.header.mesh_sdf_addr, 0u);
    EXPECT_EQ(atlas.header.mesh_sdf_flags, 0u);
    EXPECT_EQ(atlas.header.force_field_count, 0u);
    EXPECT_EQ(atlas.header.mesh_sdf_mode, 2u);
    EXPECT_EQ(atlas.header.mesh_sdf_dims[2], 7u);
    EXPECT_FLOAT_EQ(atlas.header.mesh_sdf_voxel, 0.5f);
    EXPECT_FLOAT_EQ(atlas.header.mesh_sdf_origin[1], 2.0f);
    EXPECT_EQ(atlas.header.dims[0], 4u);
    EXPECT_EQ(atlas.header.max_bricks, 64u);
    EXPECT_FLOAT_EQ(atlas.header.voxel_size, 4.0f / 32.0f);
    EXPECT_EQ(atlas.header.brick_lookup_addr, atlas.brick_lookup.address);
    EXPECT_EQ(atlas.header.color_channel_addr[1], atlas.channels[7].address);
    EXPECT_EQ(atlas.header.mg_w_addr[0], 0u);  // gas atlas: no weights
    EXPECT_EQ(atlas.header.liquid_scratch_addr[0], 0u);

    // Reset state.
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.counters), (std::vector<uint32_t>{0, 64, 0, 0}));
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.indirect_args), (std::vector<uint32_t>{0, 1, 1, 0}));
    const auto lookup = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    EXPECT_EQ(lookup, std::vector<int32_t>(64, -1));
    const auto free_list = read_buffer<uint32_t>(ctx, atlas.free_list);
    EXPECT_EQ(free_list.front(), 63u);
    EXPECT_EQ(free_list.back(), 0u);
    for (const PyroStats& stats : {atlas.read_stats(ctx), atlas.read_stats_immediate(ctx)}) {
        EXPECT_EQ(stats.active_bricks, 0u);
        EXPECT_EQ(stats.free_bricks, 64u);
        EXPECT_EQ(stats.max_bricks, 64u);
        EXPECT_EQ(stats.grid_cells, 64u);
    }

    // Sources: 16 of 20 records reach the slot's copy; the slot's parameter block
    // names its own source buffers.
    std::vector<GpuEmitter> emitters(20);
    for (uint32_t i = 0; i < 20; ++i) emitters[i].density_rate = float(i);
    atlas.upload_sources(ctx, 1, emitters, {}, {});
    const auto* copied = static_cast<const GpuEmitter*>(atlas.emitter_buffer.copies[1].mapped);
    EXPECT_EQ(copied[15].density_rate, 15.0f);
    EXPECT_EQ(atlas.emitter_buffer.copies[1].size, 16 * sizeof(GpuEmitter));
    const uint64_t address = atlas.header_address(1);
    EXPECT_EQ(address, atlas.header_buffer.copies[1].address);
    const auto* slot_header = static_cast<const AtlasHeader*>(atlas.header_buffer.copies[1].mapped);
    EXPECT_EQ(slot_header->emitter_addr, atlas.emitter_buffer.copies[1].address);
    EXPECT_EQ(slot_header->collider_addr, atlas.collider_buffer.copies[1].address);
    EXPECT_EQ(slot_header->max_bricks, 64u);

    // A mesh-SDF emitter (a sphere sampled over the whole box) opens the cells around
    // it and none far away.
    const glm::vec3 centre(0.5f, 0.5f, 1.5f), sdf_origin(-2.0f, -2.0f, 0.0f);
    const float radius = 0.3f, spacing = 0.25f;
    std::vector<float> sdf(17 * 17 * 17);
    for (uint32_t k = 0; k < 17; ++k)
        for (uint32_t j = 0; j < 17; ++j)
            for (uint32_t i = 0; i < 17; ++i)
                sdf[i + 17 * (j + 17 * k)] = glm::length(sdf_origin + glm::vec3(i, j, k) * spacing - centre) - radius;
    rhi::GpuBuffer sdf_buffer = rhi::create_buffer(
        ctx, sdf.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        rhi::MemoryKind::DeviceLocal);
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, sdf_buffer, sdf.data(), sdf.size() * 4, 0));
    atlas.set_mesh_sdf(ctx, sdf_buffer.address, sdf_origin, spacing, glm::uvec3(17), 2);
    allocate_only(ctx, atlas, 0, 0);
    const auto sdf_lookup = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    uint32_t near = 0;
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) {
                const float d = glm::length(glm::vec3(x, y, z) + glm::vec3(-1.5f, -1.5f, 0.5f) - centre);
                const int32_t slot = sdf_lookup[brick_cell_index(atlas.config.dims, x, y, z)];
                if (d < 1.2f) {
                    EXPECT_GE(slot, 0) << x << y << z;
                    ++near;
                }
                if (d > 2.6f) {
                    EXPECT_EQ(slot, -1) << x << y << z;
                }
            }
    EXPECT_GT(near, 0u);
    atlas.clear_mesh_sdf(ctx);
    rhi::destroy_buffer(ctx, sdf_buffer);

    atlas.destroy(ctx);
    EXPECT_EQ(atlas.allocate_pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(atlas.counters.buffer, VK_NULL_HANDLE);
    atlas.destroy(ctx);  // twice is harmless
}

// A liquid atlas: its extra buffers exist, the header names them, and the activity
// pass keeps bricks near the level set's surface and retires the dry ones.
// Atlases on one device (the gas and liquid atlases, an extra gas domain, a resized
// atlas built beside the old one) share their compute passes: one compile, and the
// passes stay valid until the last atlas that uses them is destroyed (the validation
// layer reports a destroyed pipeline that is still bound, or one left behind).
TEST(GpuBrickAtlas, AtlasesShareTheirPassesUntilTheLastOneIsDestroyed) {
    QH_REQUIRE_GPU(ctx);
    BrickAtlas first;
    BrickAtlas second;
    ASSERT_TRUE(first.init(ctx, small_atlas_config(4, 64)));
    ASSERT_TRUE(second.init(ctx, small_atlas_config(8, 128)));  // another domain, the same passes
    EXPECT_EQ(first.allocate_pipeline, second.allocate_pipeline);
    EXPECT_EQ(first.allocate_layout, second.allocate_layout);
    EXPECT_EQ(first.active_list_pipeline, second.active_list_pipeline);
    EXPECT_EQ(first.activity_pipeline, second.activity_pipeline);

    first.destroy(ctx);
    second.upload_sources(ctx, 0, {emitter_at({0.0f, 0.0f, 1.0f}, 0.3f)}, {}, {});
    allocate_only(ctx, second, 0, 1);
    EXPECT_FALSE(occupied_cells(read_buffer<int32_t>(ctx, second.brick_lookup)).empty());

    // Built anew once no atlas holds them.
    second.destroy(ctx);
    ASSERT_TRUE(first.init(ctx, small_atlas_config(4, 64)));
    EXPECT_NE(first.allocate_pipeline, VK_NULL_HANDLE);
    first.destroy(ctx);
}

TEST(GpuBrickAtlas, LiquidAtlasBuffersAndLevelSetActivity) {
    QH_REQUIRE_GPU(ctx);
    BrickAtlasConfig config = small_atlas_config(4, 64);
    config.liquid = true;
    config.closed_walls = true;
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    EXPECT_EQ(atlas.header.flags, 3u);
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        EXPECT_NE(atlas.mg_w[k].buffer, VK_NULL_HANDLE);
        EXPECT_EQ(atlas.header.mg_w_addr[k], atlas.mg_w[k].address);
    }
    EXPECT_EQ(atlas.header.liquid_scratch_addr[1], atlas.levelset_buffer(1).address);
    EXPECT_EQ(atlas.header.liquid_cell_addr, atlas.liquid_cells.address);
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.liquid_cells), std::vector<uint32_t>(64, 0));

    // Two bricks; the level set (ping 1) puts liquid in the first, the second dry.
    atlas.upload_sources(ctx, 0, {emitter_at({-1.5f, -1.5f, 0.5f}, 0.05f)}, {}, {});
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { atlas.manage_bricks(cmd, 0, 1); }));
    const auto lookup = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    const int32_t wet = lookup[brick_cell_index(config.dims, 0, 0, 0)];
    const int32_t dry = lookup[brick_cell_index(config.dims, 1, 0, 0)];
    ASSERT_GE(wet, 0);
    ASSERT_GE(dry, 0);
    std::vector<float> levelset(64 * 512, 1.0f);  // 8 voxels outside everywhere
    for (uint32_t i = 0; i < 512; ++i) levelset[size_t(wet) * 512 + i] = -0.1f;
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(1), levelset.data(), levelset.size() * 4, 0));
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t step = 0; step < 24; ++step) {  // the dry brick's 24 quiet steps
            atlas.manage_bricks(cmd, step, 0);
            atlas.update_activity_liquid(cmd, step, 1);
            atlas.copy_counters(cmd);
        }
    }));
    const auto after = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    EXPECT_EQ(after[brick_cell_index(config.dims, 0, 0, 0)], wet);
    EXPECT_EQ(after[brick_cell_index(config.dims, 1, 0, 0)], -1);
    EXPECT_EQ(atlas.read_stats(ctx).active_bricks, 1u);
    EXPECT_EQ(atlas.read_stats(ctx).free_bricks, 63u);
    // The dry brick retired in the last activity pass: what runs over the bricks
    // after the step (surface nets, whitewater, the ocean coupling) sees the wet one
    // only, not the retired slot as brick cell (0, 0, 0) a second time.
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.indirect_args)[0], 1u);
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.counters)[0], 1u);
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.active_list)[0], uint32_t(wet));
    atlas.destroy(ctx);
}

// A liquid atlas opens every cell whose liquid_cells word is non-zero (the liquid
// solver marks them around its particles), and a brick opened that way is air: both
// level sets read the outside value, not a surface through the whole brick.
TEST(GpuBrickAtlas, LiquidCellsOpenBricksAsAir) {
    QH_REQUIRE_GPU(ctx);
    BrickAtlasConfig config = small_atlas_config(4, 64);
    config.liquid = true;
    config.closed_walls = true;
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    std::vector<uint32_t> cells(64, 0);
    const uint32_t marked[] = {brick_cell_index(config.dims, 0, 0, 0), brick_cell_index(config.dims, 3, 2, 1),
                               brick_cell_index(config.dims, 3, 3, 3)};
    for (uint32_t c : marked) cells[c] = 7;  // any non-zero word
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.liquid_cells, cells.data(), cells.size() * 4, 0));
    // Stale level-set values in every slot, as a previous run would leave them.
    std::vector<float> stale(64 * 512, -0.5f);
    for (uint32_t ping = 0; ping < 2; ++ping) {
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.levelset_buffer(ping), stale.data(), stale.size() * 4, 0));
    }
    allocate_only(ctx, atlas, 0, 0);
    expect_consistent_tables(ctx, atlas);
    const auto lookup = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    EXPECT_EQ(occupied_cells(lookup), std::set<uint32_t>(std::begin(marked), std::end(marked)));
    for (uint32_t ping = 0; ping < 2; ++ping) {
        const auto phi = read_buffer<float>(ctx, atlas.levelset_buffer(ping));
        for (uint32_t c : marked) {
            const size_t slot = size_t(lookup[c]);
            for (size_t i = 0; i < 512; ++i) ASSERT_EQ(phi[slot * 512 + i], kLevelSetOutside) << "ping " << ping;
        }
    }
    // Cleared words open nothing more; the open bricks stay for the activity pass to judge.
    std::fill(cells.begin(), cells.end(), 0u);
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.liquid_cells, cells.data(), cells.size() * 4, 0));
    allocate_only(ctx, atlas, 1, 0);
    EXPECT_EQ(occupied_cells(read_buffer<int32_t>(ctx, atlas.brick_lookup)).size(), 3u);
    atlas.destroy(ctx);
}

// ---- Brick management ----------------------------------------------------------------

TEST(GpuBrickAtlas, ManageBricksFollowsTheCpuOpenPolicy) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_atlas_config(4, 64);
    const std::vector<GpuEmitter> emitters = {emitter_at({0.5f, 0.5f, 1.5f}, 0.05f),
                                              emitter_at({-1.6f, -1.2f, 0.2f}, 0.3f)};

    // The cells the CPU solver opens in its first substep.
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    PyroParams params;
    params.substeps = 1;
    cpu.step(params, emitters, {}, {}, false);
    std::set<uint32_t> cpu_cells = occupied_cells(cpu.brick_lookup);
    ASSERT_FALSE(cpu_cells.empty());

    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    atlas.upload_sources(ctx, 0, emitters, {}, {});
    allocate_only(ctx, atlas, 0, uint32_t(emitters.size()));
    expect_consistent_tables(ctx, atlas);
    EXPECT_EQ(occupied_cells(read_buffer<int32_t>(ctx, atlas.brick_lookup)), cpu_cells);
    EXPECT_NE(read_buffer<uint32_t>(ctx, atlas.brick_flags)[0] & kBrickInUse, 0u) << "slot 0 goes first";

    // A disabled emitter and an emitter_count of 0 open nothing new.
    const size_t before = cpu_cells.size();
    allocate_only(ctx, atlas, 0, 0);
    EXPECT_EQ(occupied_cells(read_buffer<int32_t>(ctx, atlas.brick_lookup)).size(), before);

    // Growth: a busy brick with visible smoke opens its six face neighbours.
    const int32_t slot = read_buffer<int32_t>(ctx, atlas.brick_lookup)[brick_cell_index(config.dims, 2, 2, 1)];
    ASSERT_GE(slot, 0);
    std::vector<uint64_t> smoke(512, uint64_t(io::float_to_half(1.0f)));  // density 1 everywhere
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.channels[3], smoke.data(), 4096, uint64_t(slot) * 4096));
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { atlas.update_activity_gas(cmd, 0, 0, 0); }));
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.brick_flags)[slot], kBrickInUse | kBrickBusy | kBrickVisible);
    allocate_only(ctx, atlas, 0, 0);
    const auto grown = read_buffer<int32_t>(ctx, atlas.brick_lookup);
    for (const glm::uvec3 n : {glm::uvec3(1, 2, 1), glm::uvec3(3, 2, 1), glm::uvec3(2, 1, 1), glm::uvec3(2, 3, 1),
                               glm::uvec3(2, 2, 0), glm::uvec3(2, 2, 2)}) {
        EXPECT_GE(grown[brick_cell_index(config.dims, n.x, n.y, n.z)], 0) << n.x << n.y << n.z;
    }
    expect_consistent_tables(ctx, atlas);
    // Uploaded and grown smoke stays: only slots handed out in the step are cleared.
    EXPECT_EQ(read_buffer<uint64_t>(ctx, atlas.channels[3])[uint64_t(slot) * 512 + 7], smoke[0]);

    // Without emitters every brick goes quiet and retires after 24 quiet steps.
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, atlas.channels[3], std::vector<uint64_t>(512, 0).data(), 4096,
                                             uint64_t(slot) * 4096));
    run_steps(ctx, atlas, 0, 23, 0);
    EXPECT_GT(atlas.read_stats(ctx).active_bricks, 0u);
    run_steps(ctx, atlas, 23, 1, 0);
    const PyroStats stats = atlas.read_stats(ctx);
    EXPECT_EQ(stats.active_bricks, 0u);
    EXPECT_EQ(stats.free_bricks, 64u);
    allocate_only(ctx, atlas, 0, 0);
    expect_consistent_tables(ctx, atlas);
    EXPECT_EQ(read_buffer<int32_t>(ctx, atlas.brick_lookup), std::vector<int32_t>(64, -1));
    atlas.destroy(ctx);

    // An 8-slot pool under an emitter that wants every cell: 8 bricks, no free slot,
    // the rest counted as refused, and the free count never wraps.
    BrickAtlas small;
    ASSERT_TRUE(small.init(ctx, small_atlas_config(4, 8)));
    small.upload_sources(ctx, 1, {emitter_at({0.0f, 0.0f, 2.0f}, 3.0f)}, {}, {});
    for (uint32_t step = 0; step < 2; ++step) {
        allocate_only(ctx, small, 1, 1);
        expect_consistent_tables(ctx, small);
        const auto counters = read_buffer<uint32_t>(ctx, small.counters);
        EXPECT_EQ(counters[0], 8u);
        EXPECT_EQ(counters[1], 0u);
        EXPECT_EQ(counters[2], step == 0 ? 64u - 8u : 56u);
    }
    small.destroy(ctx);
}

// ---- Frames in flight ----------------------------------------------------------------

// A step recorded for slot 0 waits on an unsignalled timeline semaphore while the
// host changes slot 1's sources and the domain box; once released it still uses the
// records it was recorded with.
TEST(GpuBrickAtlas, PendingFrameKeepsItsOwnRecords) {
    QH_REQUIRE_GPU(ctx);
    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, small_atlas_config(4, 64)));

    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.queueFamilyIndex = ctx.graphics_family;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(ctx.device, &pool_info, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(ctx.device, &alloc, &cmd), VK_SUCCESS);
    VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    semaphore_info.pNext = &timeline;
    VkSemaphore gate = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(ctx.device, &semaphore_info, nullptr, &gate), VK_SUCCESS);
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(ctx.device, &fence_info, nullptr, &fence), VK_SUCCESS);

    // Frame slot 0: one emitter in the low corner.
    atlas.upload_sources(ctx, 0, {emitter_at({-1.5f, -1.5f, 0.5f}, 0.05f)}, {}, {});
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    ASSERT_EQ(vkBeginCommandBuffer(cmd, &begin), VK_SUCCESS);
    atlas.manage_bricks(cmd, 0, 1);
    atlas.copy_counters(cmd);
    ASSERT_EQ(vkEndCommandBuffer(cmd), VK_SUCCESS);

    VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    wait.semaphore = gate;
    wait.value = 1;
    wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkCommandBufferSubmitInfo cmd_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cmd_info.commandBuffer = cmd;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.waitSemaphoreInfoCount = 1;
    submit.pWaitSemaphoreInfos = &wait;
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &cmd_info;
    {
        std::lock_guard<std::mutex> lock(ctx.immediate_mutex);
        ASSERT_EQ(vkQueueSubmit2(ctx.graphics_queue, 1, &submit, fence), VK_SUCCESS);
    }

    // Meanwhile frame slot 1 gets other sources and a moved box.
    atlas.upload_sources(ctx, 1, {emitter_at({1.5f, 1.5f, 3.5f}, 0.05f)}, {}, {});
    atlas.set_domain_bounds(ctx, {-3.0f, -3.0f, -1.0f}, {1.0f, 1.0f, 3.0f});
    const uint64_t slot1_address = atlas.header_address(1);
    EXPECT_NE(slot1_address, 0u);

    VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    signal.semaphore = gate;
    signal.value = 1;
    ASSERT_EQ(vkSignalSemaphore(ctx.device, &signal), VK_SUCCESS);
    ASSERT_EQ(vkWaitForFences(ctx.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);

    // The slot-0 step opened the 2x2x2 cells around (-1.5, -1.5, 0.5) in the old box.
    const std::set<uint32_t> cells = occupied_cells(read_buffer<int32_t>(ctx, atlas.brick_lookup));
    std::set<uint32_t> expected;
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x) expected.insert(brick_cell_index(atlas.config.dims, x, y, z));
    EXPECT_EQ(cells, expected);

    // Slot 1 then uses its own records: in the moved box (-3,-3,-1)..(1,1,3) the
    // emitter at (1.5, 1.5, 3.5) reaches only the far corner cell (in the old box
    // it would have opened eight).
    allocate_only(ctx, atlas, 1, 1);
    expected.insert(brick_cell_index(atlas.config.dims, 3, 3, 3));
    EXPECT_EQ(occupied_cells(read_buffer<int32_t>(ctx, atlas.brick_lookup)), expected);
    const auto* slot1 = static_cast<const AtlasHeader*>(atlas.header_buffer.copies[1].mapped);
    EXPECT_FLOAT_EQ(slot1->domain_min[0], -3.0f);
    const auto* slot0 = static_cast<const AtlasHeader*>(atlas.header_buffer.copies[0].mapped);
    EXPECT_FLOAT_EQ(slot0->domain_min[0], -2.0f) << "slot 0 is refreshed only when it is next recorded";

    vkDestroyFence(ctx.device, fence, nullptr);
    vkDestroySemaphore(ctx.device, gate, nullptr);
    vkDestroyCommandPool(ctx.device, pool, nullptr);
    atlas.destroy(ctx);
}

// ---- CPU atlas upload ----------------------------------------------------------------

std::filesystem::path write_raw(const std::filesystem::path& dir, const char* name, const void* data, size_t bytes) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(bytes));
    return path;
}

TEST(GpuCpuAtlasUpload, RoundTripMatchesNumpyHalves) {
    QH_REQUIRE_GPU(ctx);
    if (!std::filesystem::exists("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import numpy' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed";
    }
    const BrickAtlasConfig config = small_atlas_config(4, 64);
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 2));
    PyroParams params;
    params.substeps = 1;
    for (int i = 0; i < 4; ++i) cpu.step(params, {emitter_at({0.0f, 0.0f, 0.6f}, 0.4f)}, {}, {}, false);
    ASSERT_FALSE(cpu.active_list.empty());

    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 3, 2));  // channels 1, 3 and 6

    // Tables equal the host tables; the atlas stays consistent for the GPU's own steps.
    const AtlasUploadTables tables = build_atlas_upload_tables(cpu, 64);
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.brick_lookup), tables.lookup);
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.brick_flags), tables.flags);
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.counters), std::vector<uint32_t>(tables.counters, tables.counters + 4));
    expect_consistent_tables(ctx, atlas);

    // Voxels: numpy decodes the GPU halves and compares them with the CPU floats
    // rounded to float16, voxel by voxel through the Morton map.
    std::vector<float> cpu_values;  // per active slot, per Morton voxel: 12 floats
    for (uint32_t slot : tables.active) {
        for (uint32_t m = 0; m < 512; ++m) {
            uint32_t x = 0, y = 0, z = 0;
            for (uint32_t bit = 0; bit < 3; ++bit) {
                x |= ((m >> (3 * bit)) & 1u) << bit;
                y |= ((m >> (3 * bit + 1)) & 1u) << bit;
                z |= ((m >> (3 * bit + 2)) & 1u) << bit;
            }
            const size_t i = size_t(slot) * 512 + linear_voxel_index(x, y, z);
            const uint32_t vp = cpu.velocity_ping, sp = cpu.scalar_ping;
            const float v[12] = {cpu.channel(CpuChannel::velocity_x, vp).data()[i],
                                 cpu.channel(CpuChannel::velocity_y, vp).data()[i],
                                 cpu.channel(CpuChannel::velocity_z, vp).data()[i],
                                 0.0f,
                                 cpu.channel(CpuChannel::density, sp).data()[i],
                                 cpu.channel(CpuChannel::temperature, sp).data()[i],
                                 cpu.channel(CpuChannel::fuel, sp).data()[i],
                                 cpu.flame.data()[i],
                                 cpu.channel(CpuChannel::color_r, sp).data()[i],
                                 cpu.channel(CpuChannel::color_g, sp).data()[i],
                                 cpu.channel(CpuChannel::color_b, sp).data()[i],
                                 cpu.channel(CpuChannel::tint_weight, sp).data()[i]};
            cpu_values.insert(cpu_values.end(), v, v + 12);
        }
    }
    const auto velocity = read_buffer<uint16_t>(ctx, atlas.channels[1]);
    const auto scalars = read_buffer<uint16_t>(ctx, atlas.channels[3]);
    const auto colour = read_buffer<uint16_t>(ctx, atlas.channels[6]);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qh_gpu_atlas_upload";
    std::filesystem::create_directories(dir);
    write_raw(dir, "cpu.f32", cpu_values.data(), cpu_values.size() * 4);
    write_raw(dir, "velocity.f16", velocity.data(), velocity.size() * 2);
    write_raw(dir, "scalars.f16", scalars.data(), scalars.size() * 2);
    write_raw(dir, "colour.f16", colour.data(), colour.size() * 2);
    write_raw(dir, "active.u32", tables.active.data(), tables.active.size() * 4);
    const std::string script = R"PY(
import sys, numpy as np
d = sys.argv[1]
cpu = np.fromfile(d + '/cpu.f32', dtype='<f4').reshape(-1, 512, 12)
active = np.fromfile(d + '/active.u32', dtype='<u4')
gpu = [np.fromfile(d + '/' + n, dtype='<f2').reshape(-1, 512, 4) for n in ('velocity.f16', 'scalars.f16', 'colour.f16')]
gpu = np.concatenate([g[active] for g in gpu], axis=2)
want = cpu.astype(np.float16)
# The upload rounds ties away from zero, numpy to even: a tie may land on either
# neighbour, anything else must be numpy's half exactly.
exact = gpu.view(np.uint16) == want.view(np.uint16)
g, w, c = gpu.astype(np.float64), want.astype(np.float64), cpu.astype(np.float64)
tie = np.abs(g - c) == np.abs(w - c)
ok = bool(np.all(exact | tie))
nonzero = int(np.count_nonzero(want[:, :, 4]))
print('nearest halves:', ok, 'bricks:', len(active), 'ties:', int(np.count_nonzero(~exact)), 'non-zero densities:', nonzero)
sys.exit(0 if ok and nonzero > 0 else 1)
)PY";
    write_raw(dir, "check.py", script.data(), script.size());
    const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + dir.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove_all(dir);

    // A GPU step after the upload keeps the uploaded voxels (no slot is new).
    allocate_only(ctx, atlas, 0, 0);
    EXPECT_EQ(read_buffer<uint16_t>(ctx, atlas.channels[3]), scalars);

    // Refusals: other dims, and a destination too small (nothing is touched).
    BrickAtlas other;
    ASSERT_TRUE(other.init(ctx, small_atlas_config(2, 64)));
    EXPECT_FALSE(cpu.upload_to_gpu_atlas(ctx, other, 0, 0));
    other.destroy(ctx);

    const auto lookup_before = read_buffer<uint32_t>(ctx, atlas.brick_lookup);
    cpu.clear();
    const VkDeviceSize real_size = atlas.channels[4].size;
    atlas.channels[4].size = 4096;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    atlas.channels[4].size = real_size;
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.brick_lookup), lookup_before);

    // An empty CPU atlas: empty tables, every slot free.
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0));
    EXPECT_EQ(read_buffer<uint32_t>(ctx, atlas.counters), (std::vector<uint32_t>{0, 64, 0, 0}));
    EXPECT_EQ(read_buffer<int32_t>(ctx, atlas.brick_lookup), std::vector<int32_t>(64, -1));
    atlas.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
