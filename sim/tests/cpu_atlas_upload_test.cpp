// The host side of the CPU-to-GPU atlas upload: tables, voxel packing and the copy
// plan. The copy itself runs in gpu_brick_atlas_test.cpp.

#include <gtest/gtest.h>

#include "sim/grid/brick_atlas.h"
#include "sim/grid/brick_atlas_push.h"
#include "sim/grid/cpu_atlas_upload.h"

namespace qh::sim {
namespace {

// Tables only: no brick arrays.
CpuSparseAtlas tables_only_atlas(glm::uvec3 dims, uint32_t max_bricks) {
    // Every cell starts unmapped (-1), and every slot starts with zero info and an idle count of
    // 0. This matches a CPU atlas with its tables sized but no brick allocated and no voxel
    // storage.
    CpuSparseAtlas cpu;
    cpu.config.dims = dims;
    cpu.config.max_bricks = max_bricks;
    cpu.brick_lookup.assign(brick_cell_count(dims), -1);
    cpu.brick_info.assign(max_bricks, glm::ivec4(0));
    cpu.idle_steps.assign(max_bricks, 0);
    return cpu;
}

// All four tables are written consistently so the builder sees a real active brick. The caller
// must keep slot below max_bricks and cell inside dims. The idle count later decides between the
// busy and quiet flags.
void place(CpuSparseAtlas& cpu, uint32_t slot, glm::uvec3 cell, uint32_t idle) {
    cpu.active_list.push_back(slot);
    cpu.brick_info[slot] = glm::ivec4(glm::ivec3(cell), 0);
    cpu.idle_steps[slot] = idle;
    cpu.brick_lookup[brick_cell_index(cpu.config.dims, cell.x, cell.y, cell.z)] = int32_t(slot);
}

// For 3 × 2 × 5 bricks, all 30 lookup words hold the unmapped marker. Info uses four words per
// slot, 6 × 4 = 24. The free list covers every slot in ascending order. The occupancy grid has one
// cell per 2 × 2 × 2 bricks, rounded up per axis, which gives 2 × 1 × 3.
TEST(CpuAtlasUpload, EmptyAtlasTables) {
    const CpuSparseAtlas cpu = tables_only_atlas({3, 2, 5}, 6);
    const AtlasUploadTables t = build_atlas_upload_tables(cpu, 64);
    EXPECT_EQ(t.slots, 6u);
    EXPECT_EQ(t.lookup, std::vector<uint32_t>(30, 0xFFFFFFFFu));
    EXPECT_EQ(t.info, std::vector<uint32_t>(24, 0));
    EXPECT_EQ(t.flags, std::vector<uint32_t>(6, 0));
    EXPECT_TRUE(t.active.empty());
    EXPECT_EQ(t.free, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(t.occupancy.size(), 2u * 1u * 3u);
    EXPECT_EQ(std::vector<uint32_t>(t.counters, t.counters + 4), (std::vector<uint32_t>{0, 6, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(t.indirect, t.indirect + 4), (std::vector<uint32_t>{0, 1, 1, 0}));

    // The active-list job has size 0 and is dropped; the rest keep 16-byte offsets.
    BrickAtlas atlas;
    // Planning checks only that each destination has a non-null handle and enough size. Dummy
    // handles with 1 MiB each pass those checks without any Vulkan call being made.
    for (rhi::GpuBuffer* b : {&atlas.brick_lookup, &atlas.brick_info, &atlas.active_list, &atlas.brick_flags,
                              &atlas.free_list, &atlas.occupancy, &atlas.counters, &atlas.indirect_args}) {
        b->buffer = reinterpret_cast<VkBuffer>(uintptr_t(1));
        b->size = 1 << 20;
    }
    for (rhi::GpuBuffer& b : atlas.channels) {
        b.buffer = reinterpret_cast<VkBuffer>(uintptr_t(1));
        b.size = 1 << 20;
    }
    for (rhi::GpuBuffer& b : atlas.brick_scratch) {
        b.buffer = reinterpret_cast<VkBuffer>(uintptr_t(1));
        b.size = 1 << 20;
    }
    std::vector<AtlasUploadJob> jobs = atlas_upload_jobs(atlas, t, 0, 0);
    uint64_t total = 0;
    std::string error;
    ASSERT_TRUE(plan_atlas_upload(jobs, total, error));
    // Of the 14 jobs that a non-empty atlas produces, the zero-size active_list job is removed,
    // leaving 13.
    ASSERT_EQ(jobs.size(), 13u);
    for (const AtlasUploadJob& job : jobs) {
        EXPECT_NE(std::string(job.name), "active_list");
        EXPECT_EQ(job.staging_offset % 16, 0u);
    }
    EXPECT_EQ(jobs[0].staging_offset, 0u);
    EXPECT_EQ(jobs[1].staging_offset, 128u);  // 30 lookup words = 120 bytes, raised to 128
    // The total ends exactly at the last job's end, so no padding follows the final job.
    EXPECT_EQ(total, jobs.back().staging_offset + jobs.back().size);
}

// A never-sized atlas with empty tables still produces full-size output. Lookup gets 2 × 3 × 4 =
// 24 unmapped words, and the free list gets 8 slots from the GPU pool size passed in.
TEST(CpuAtlasUpload, UnsizedCpuAtlasEmptiesTheWholeGrid) {
    CpuSparseAtlas cpu;  // never sized: no tables, no bricks
    cpu.config.dims = {2, 3, 4};
    const AtlasUploadTables t = build_atlas_upload_tables(cpu, 8);
    EXPECT_EQ(t.lookup, std::vector<uint32_t>(24, 0xFFFFFFFFu));
    EXPECT_EQ(t.free.size(), 8u);
    const AtlasUploadVoxels v = pack_atlas_voxels(cpu, t, nullptr);
    EXPECT_EQ(v.scalars, std::vector<uint64_t>(8 * 512, 0));
    // Three arrays of 8 slots × 512 floats (4096 each) are prefilled with 1.0. Only zeros
    // afterwards prove that the packer overwrites every word.
    std::vector<float> scratch(3 * 8 * 512, 1.0f);
    float* const arrays[kUploadScratchArrays] = {scratch.data(), scratch.data() + 4096, scratch.data() + 8192};
    pack_atlas_scratch_into(cpu, t, nullptr, arrays);
    EXPECT_EQ(scratch, std::vector<float>(3 * 8 * 512, 0.0f));
}

// The CPU atlas has 2048 slots but the GPU pool only 1024, so slot 1500 is dropped from the active
// list, lookup and occupancy. The free list holds every GPU slot except 5, in ascending order:
// 1023 entries, with free[5] = 6.
TEST(CpuAtlasUpload, SlotsBeyondTheGpuPoolAreLeftOut) {
    CpuSparseAtlas cpu = tables_only_atlas({16, 16, 16}, 2048);
    place(cpu, 5, {1, 2, 3}, 0);
    place(cpu, 1500, {9, 9, 9}, 7);
    const AtlasUploadTables t = build_atlas_upload_tables(cpu, 1024);
    EXPECT_EQ(t.slots, 1024u);
    EXPECT_EQ(t.active, std::vector<uint32_t>{5});
    EXPECT_EQ(t.free.size(), 1023u);
    EXPECT_EQ(t.free.front(), 0u);
    EXPECT_EQ(t.free[5], 6u);
    EXPECT_EQ(t.free.back(), 1023u);
    // An idle count of 0 marks the brick busy; an idle count of 3, set below, marks it quiet.
    EXPECT_EQ(t.flags[5], kBrickInUse | kBrickBusy);  // 5: idle count 0
    EXPECT_EQ(t.lookup[brick_cell_index(cpu.config.dims, 1, 2, 3)], 5u);
    EXPECT_EQ(t.lookup[brick_cell_index(cpu.config.dims, 9, 9, 9)], 0xFFFFFFFFu);
    // Slot 5's info starts at word 5 × 4 = 20 and holds its cell. The fourth word reads 1 although
    // brick_info.w was 0, so the builder writes it itself instead of copying it.
    EXPECT_EQ(std::vector<uint32_t>(t.info.begin() + 20, t.info.begin() + 24), (std::vector<uint32_t>{1, 2, 3, 1}));
    // Brick (1,2,3) falls in occupancy cell (0,1,1) of the 8³ grid. The dropped brick (9,9,9)
    // leaves cell (4,4,4) at 0.
    EXPECT_EQ(t.occupancy[0 + 8 * (1 + 8 * 1)], 1u);
    EXPECT_EQ(t.occupancy[4 + 8 * (4 + 8 * 4)], 0u);
    EXPECT_EQ(t.counters[0], 1u);
    EXPECT_EQ(t.counters[1], 1023u);

    cpu.idle_steps[5] = 3;
    EXPECT_EQ(build_atlas_upload_tables(cpu, 1024).flags[5], kBrickInUse | kBrickQuiet);  // 3
}

// Each velocity word packs x, y and z as halves in its low three 16-bit lanes. The word index
// inside a slot follows Morton order, so (1,0,0), (0,1,0) and (0,0,1) land at 1, 2 and 4. Scalar
// words carry density in the low lane and flame in the top lane, and colour words carry the tint
// weight in the top lane.
TEST(CpuAtlasUpload, VoxelsInMortonOrderAsHalves) {
    CpuSparseAtlas cpu;
    BrickAtlasConfig config;
    config.dims = {2, 2, 2};
    config.max_bricks = 4;
    ASSERT_TRUE(cpu.size_for(config));
    const int32_t slot = cpu.acquire_brick(1, 0, 1);
    ASSERT_EQ(slot, 0);
    // With both pings at 1 the packer must read copy 1. The 9.0 written to copy 0 at the same
    // voxel would show up if the wrong copy were read.
    cpu.velocity_ping = 1;
    cpu.scalar_ping = 1;
    auto at = [](uint32_t x, uint32_t y, uint32_t z) { return linear_voxel_index(x, y, z); };
    cpu.channel(CpuChannel::velocity_x, 1).brick(0)[at(1, 0, 0)] = 1.0f;
    cpu.channel(CpuChannel::velocity_y, 1).brick(0)[at(0, 1, 0)] = 2.0f;
    cpu.channel(CpuChannel::velocity_z, 1).brick(0)[at(0, 0, 1)] = 70000.0f;  // beyond half range
    cpu.channel(CpuChannel::velocity_x, 0).brick(0)[at(1, 0, 0)] = 9.0f;     // the other ping: ignored
    cpu.channel(CpuChannel::density, 1).brick(0)[at(7, 7, 7)] = 0.5f;
    cpu.flame.brick(0)[at(7, 7, 7)] = -2.0f;
    cpu.channel(CpuChannel::tint_weight, 1).brick(0)[at(7, 7, 7)] = 0.25f;

    const AtlasUploadTables t = build_atlas_upload_tables(cpu, 4);
    const AtlasUploadVoxels v = pack_atlas_voxels(cpu, t, nullptr);
    ASSERT_EQ(v.velocity.size(), 4u * 512u);
    EXPECT_EQ(v.velocity[1], 0x3C00u);                   // (1,0,0) -> 1, x = 1.0
    EXPECT_EQ(v.velocity[2], uint64_t(0x4000) << 16);    // (0,1,0) -> 2, y = 2.0
    EXPECT_EQ(v.velocity[4], uint64_t(0x7C00) << 32);    // (0,0,1) -> 4, z = +inf
    EXPECT_EQ(v.scalars[511], 0x3800u | uint64_t(0xC000) << 48);  // density 0.5, flame -2
    EXPECT_EQ(v.colour[511], uint64_t(0x3400) << 48);             // tint 0.25
    // Slot 1 was never acquired, so its whole 512-word range stays zero.
    EXPECT_EQ(v.velocity[512 + 1], 0u);                  // slot 1 is not active
}

// Pressure and divergence go to Morton order, the open faces keep their face index
// in the first 192 words of the slot; the rest of the slot and unused slots are 0,
// whatever the staging memory held.
TEST(CpuAtlasUpload, ScratchCarriesPressureAndOpenFaces) {
    CpuSparseAtlas cpu;
    BrickAtlasConfig config;
    config.dims = {2, 2, 2};
    config.max_bricks = 4;
    ASSERT_TRUE(cpu.size_for(config));
    ASSERT_EQ(cpu.acquire_brick(0, 1, 0), 0);
    ASSERT_EQ(cpu.acquire_brick(1, 1, 1), 1);
    cpu.pressure.brick(1)[linear_voxel_index(1, 0, 0)] = 0.5f;
    cpu.pressure.brick(1)[linear_voxel_index(7, 7, 7)] = -2.0f;
    cpu.divergence.brick(1)[linear_voxel_index(0, 1, 0)] = 3.0f;
    cpu.open_faces(1)[open_face_index(2, 7, 7)] = 1.25f;
    cpu.open_faces(0)[open_face_index(0, 0, 0)] = -4.0f;
    cpu.pressure.brick(2)[0] = 9.0f;  // slot 2 is not in use: ignored

    const AtlasUploadTables t = build_atlas_upload_tables(cpu, 4);
    // Four slots × 512 floats = 2048 per array, with pressure, divergence and open faces laid out
    // back to back. The 7.0 fill makes any word the packer skips fail the comparison.
    std::vector<float> scratch(3 * 4 * 512, 7.0f);
    float* const arrays[kUploadScratchArrays] = {scratch.data(), scratch.data() + 2048, scratch.data() + 4096};
    pack_atlas_scratch_into(cpu, t, nullptr, arrays);
    std::vector<float> want(3 * 4 * 512, 0.0f);
    want[512 + 1] = 0.5f;                     // (1,0,0): Morton 1
    want[512 + 511] = -2.0f;                  // (7,7,7): Morton 511
    want[2048 + 512 + 2] = 3.0f;              // (0,1,0): Morton 2
    // The position 128 + 63 places axis 2's faces after two 64-word blocks.
    want[4096 + 512 + 128 + 63] = 1.25f;      // upper z face (7, 7)
    want[4096 + 0] = -4.0f;                   // upper x face (0, 0) of slot 0
    EXPECT_EQ(scratch, want);
}

// Pings 3 and 2 are passed, and each stream's channel buffer depends on both. Changing only the
// pings moves job 10 from channels[6] to channels[7]. There are 14 jobs here because the active
// list is no longer empty.
TEST(CpuAtlasUpload, PingsPickChannelsAndShortBuffersRefuseAll) {
    CpuSparseAtlas cpu = tables_only_atlas({2, 2, 2}, 4);
    place(cpu, 0, {0, 0, 0}, 0);
    const AtlasUploadTables t = build_atlas_upload_tables(cpu, 4);
    BrickAtlas atlas;
    const std::vector<AtlasUploadJob> jobs = atlas_upload_jobs(atlas, t, 3, 2);
    ASSERT_EQ(jobs.size(), 14u);
    EXPECT_EQ(jobs[8].destination, &atlas.channels[1]);
    EXPECT_EQ(jobs[9].destination, &atlas.channels[3]);
    EXPECT_EQ(jobs[10].destination, &atlas.channels[6]);
    for (uint32_t i = 0; i < kUploadScratchArrays; ++i) {
        EXPECT_EQ(jobs[11 + i].destination, &atlas.brick_scratch[i]);
        EXPECT_EQ(jobs[11 + i].scratch_array, int32_t(i));
        EXPECT_EQ(jobs[11 + i].size, 4u * kScratchBytesPerSlot);
    }
    EXPECT_EQ(atlas_upload_jobs(atlas, t, 0, 1)[10].destination, &atlas.channels[7]);

    // Every destination present and large enough but one: the whole upload is refused.
    for (rhi::GpuBuffer& b : atlas.channels) {
        b.buffer = reinterpret_cast<VkBuffer>(uintptr_t(1));
        // 4096 bytes per slot fits 512 64-bit voxel words, and the scratch arrays need 512 floats,
        // or 2048 bytes, per slot.
        b.size = 4 * 4096;
    }
    for (rhi::GpuBuffer& b : atlas.brick_scratch) {
        b.buffer = reinterpret_cast<VkBuffer>(uintptr_t(1));
        b.size = 4 * 2048;
    }
    for (rhi::GpuBuffer* b : {&atlas.brick_lookup, &atlas.brick_info, &atlas.active_list, &atlas.brick_flags,
                              &atlas.free_list, &atlas.occupancy, &atlas.counters, &atlas.indirect_args}) {
        b->buffer = reinterpret_cast<VkBuffer>(uintptr_t(1));
        b->size = 4096;
    }
    atlas.channels[3].size = 4096;  // too small for four slots
    std::vector<AtlasUploadJob> planned = atlas_upload_jobs(atlas, t, 3, 2);
    const size_t before = planned.size();
    uint64_t total = 0;
    std::string error;
    // A single short destination fails the whole plan. The error names the stream, and the job
    // list is left untrimmed.
    EXPECT_FALSE(plan_atlas_upload(planned, total, error));
    EXPECT_NE(error.find("scalar channel"), std::string::npos) << error;
    EXPECT_EQ(planned.size(), before);

    atlas.channels[3].size = 4 * 4096;
    atlas.brick_flags.buffer = VK_NULL_HANDLE;  // missing
    planned = atlas_upload_jobs(atlas, t, 3, 2);
    // A null handle is refused in the same way, and the error names the buffer.
    EXPECT_FALSE(plan_atlas_upload(planned, total, error));
    EXPECT_NE(error.find("brick_flags"), std::string::npos) << error;
}

}  // namespace
}  // namespace qh::sim
