/*
 * Reads the GPU brick atlas back to the host and writes it as VDB grids. It first waits for the
 * device to go idle, then reads the counters, the active list, the brick table and one voxel
 * buffer: the level set for a liquid, or the packed scalar halves for a gas. Each listed brick is
 * then turned into leaves by append_brick_leaves, and the grids are handed to write_vdb. Every
 * readback sits before the write, so a failed read leaves no file behind.
 */
#include "interchange/vdb_gpu_atlas.h"

#include "interchange/vdb_atlas.h"
#include "io/codec/half_float.h"
#include "io/vdb/vdb_writer.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"

#include <algorithm>
#include <vector>

namespace qh::io {

namespace {

// Stores the message only when the caller passed an error string, and returns false so a failure
// path is a single `return fail(...)`.
bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// Channel pair of the scalars (density, temperature, fuel, flame as four halves).
constexpr uint32_t kScalarChannelPair = 3;

}  // namespace

bool export_gpu_atlas_vdb(const rhi::VkContext& ctx, const sim::BrickAtlas& atlas, int32_t scalar_ping, bool liquid,
                          int32_t levelset_ping, const std::filesystem::path& path, VdbFileSummary* summary,
                          std::string* error, int32_t compression) {
    // A frame still in flight may write the atlas while it is read.
    if (vkDeviceWaitIdle(ctx.device) != VK_SUCCESS)
        return fail(error, "Failed to wait for the GPU before reading back the brick atlas.");
    sim::PyroStats stats;
    // Read after the idle wait, so active_bricks describes the same atlas state that the buffers
    // read below hold.
    if (!atlas.read_stats_immediate(ctx, stats))
        return fail(error, "Failed to read back the GPU brick atlas counters.");
    const uint32_t max_bricks = atlas.config.max_bricks;
    // Clamped so that at most max_bricks active-list entries are read, even if the counter reports
    // more.
    const uint32_t count = std::min(stats.active_bricks, max_bricks);

    std::vector<uint32_t> active(count);
    std::vector<glm::ivec4> info;
    std::vector<float> levelset;
    std::vector<uint64_t> scalars;
    if (count > 0) {
        // Sized to the whole table, not to count, because an active slot can index any brick below
        // max_bricks.
        info.resize(max_bricks);
        if (!rhi::readback_buffer_immediate(ctx, atlas.active_list, active.data(), uint64_t(count) * 4, 0))
            return fail(error, "Failed to read back the GPU brick atlas active list.");
        if (!rhi::readback_buffer_immediate(ctx, atlas.brick_info, info.data(), uint64_t(max_bricks) * 16, 0))
            return fail(error, "Failed to read back the GPU brick atlas brick table.");
        // Every voxel of every brick is read, for the same reason: a listed slot may lie anywhere
        // in the atlas.
        const uint64_t voxels = uint64_t(max_bricks) * sim::kBrickVoxels;
        if (liquid) {
            levelset.assign(voxels, kVdbSurfaceUnread);
            // Any non-zero ping selects buffer 1, so 2 or -1 behave like 1.
            if (!rhi::readback_buffer_immediate(ctx, atlas.levelset_buffer(levelset_ping != 0 ? 1u : 0u),
                                                levelset.data(), voxels * 4, 0))
                return fail(error, "Failed to read back the GPU brick atlas level set.");
        } else {
            // Each voxel is 8 bytes, four 16-bit halves.
            scalars.resize(voxels);
            if (!rhi::readback_buffer_immediate(ctx, atlas.ping_channel(kScalarChannelPair, scalar_ping != 0 ? 1u : 0u),
                                                scalars.data(), voxels * 8, 0))
                return fail(error, "Failed to read back the GPU brick atlas scalar channel.");
        }
    }

    std::vector<VdbExportGrid> grids(liquid ? 1 : 3);
    if (liquid) {
        grids[0].name = "surface";
        grids[0].background = kVdbSurfaceBackground;
    } else {
        for (size_t g = 0; g < 3; ++g) grids[g].name = kVdbScalarGridNames[g];
    }
    for (VdbExportGrid& grid : grids) grid.leaves.reserve(count);
    // A liquid keeps every listed brick; a gas keeps all of its bricks when it has 8 or fewer, and
    // otherwise keeps a brick only if it has a value above the threshold.
    const bool keep = liquid || count <= kVdbKeepAllActiveBricks;
    for (uint32_t slot : active) {
        // Such a slot would index past both info and the voxel arrays.
        if (slot >= max_bricks) continue;
        const glm::ivec4 cell = info[slot];
        // Offset of this brick's voxels in the read buffers; the morton index then picks the local
        // voxel.
        const size_t first = size_t(slot) * sim::kBrickVoxels;
        if (liquid) {
            append_brick_leaves(grids, {cell.x, cell.y, cell.z}, true, [&](uint32_t, uint32_t x, uint32_t y, uint32_t z) {
                return levelset[first + sim::morton_voxel_index(x, y, z)];
            });
        } else {
            append_brick_leaves(grids, {cell.x, cell.y, cell.z}, keep, [&](uint32_t g, uint32_t x, uint32_t y, uint32_t z) {
                // Grid g takes bits 16g..16g+15: density bits 0-15, temperature 16-31, fuel 32-47.
                // The fourth half is never exported.
                return half_to_float(uint16_t(scalars[first + sim::morton_voxel_index(x, y, z)] >> (16 * g)));
            });
        }
    }
    // Gives the same placement as the CPU export: VDB index v lands at the centre of atlas voxel
    // v.
    if (!write_vdb(path, vdb_atlas_origin(atlas.config.domain_min, atlas.header.voxel_size), atlas.header.voxel_size,
                   grids, error, compression))
        return false;
    // Fills the summary by reading the file just written; its result replaces the write's true.
    return summary ? read_vdb_summary(path, *summary, error) : true;
}

}  // namespace qh::io
