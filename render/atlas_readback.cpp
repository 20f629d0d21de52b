/*
 * Copies a GPU brick atlas back to the host as a CpuSparseAtlas. extract_cpu_atlas_from_gpu first
 * reads the atlas statistics for the active brick count and sizes the destination with
 * set_up_destination. In one submission it then copies the brick lookup grid, brick info, active
 * list and two per-voxel ping buffers into a host-readable buffer laid out by readback_layout.
 * Each active brick's 16-bit half records are unpacked into the density, temperature, fuel and
 * four colour channels of scalar ping 0, with non-finite values dropped to zero. An empty
 * configuration returns false at once; every later failure leaves the destination set up and
 * empty.
 */
#include "render/atlas_readback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "io/codec/half_float.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::render {

namespace {

// Rounds up to a multiple of 16: 17 gives 32, and 16 stays 16.
constexpr uint64_t align16(uint64_t value) { return (value + 15u) & ~uint64_t{15}; }

// Byte offsets of the readback buffer's sections, each 16-byte aligned.
struct ReadbackLayout {
    uint64_t grid = 0;
    uint64_t info = 0;
    uint64_t active = 0;
    uint64_t voxels = 0;
    uint64_t colours = 0;
    uint64_t total = 0;
};

// Sections are 4 bytes per grid cell, 16 per brick info, 4 per active entry, then 8 bytes per
// voxel (four halves) for scalars and again for colours. With 100 cells, 10 bricks and 3 active,
// grid is at 0, info at 400, active at 560 and voxels at 576.
ReadbackLayout readback_layout(uint64_t cells, uint64_t max_bricks, uint64_t active) {
    ReadbackLayout layout;
    layout.grid = 0;
    layout.info = align16(layout.grid + cells * 4);
    layout.active = align16(layout.info + max_bricks * 16);
    layout.voxels = align16(layout.active + active * 4);
    layout.colours = layout.voxels + max_bricks * sim::kBrickVoxels * 8;
    layout.total = layout.colours + max_bricks * sim::kBrickVoxels * 8;
    return layout;
}

// The tables and ping-0 scalars and colour of the atlas's configuration, empty.
void set_up_destination(const sim::BrickAtlas& atlas, uint32_t cells, uint32_t active,
                        sim::CpuSparseAtlas& out) {
    // The domain bounds are recomputed so that voxel_size and its inverse match
    // apply_domain_bounds.
    out.config = atlas.config;
    const sim::DomainBounds bounds =
        sim::apply_domain_bounds(atlas.config.domain_min, atlas.config.domain_max, atlas.config.dims);
    out.config.domain_min = bounds.domain_min;
    out.config.domain_max = bounds.domain_max;
    out.voxel_size = bounds.voxel_size;
    out.inv_voxel_size = 1.0f / bounds.voxel_size;
    out.scalar_ping = 0;
    // -1 marks a cell with no brick; brick channels start zeroed, so bricks left out of the active
    // list read as zero.
    out.brick_lookup.assign(cells, -1);
    out.brick_info.assign(atlas.config.max_bricks, glm::ivec4(0));
    out.active_list.assign(active, 0u);
    const auto make_empty = [&](sim::CpuChannel c) {
        sim::CpuBrickArray& bricks = out.channel(c, 0);
        bricks.resize(atlas.config.max_bricks);
        bricks.zero_all();
    };
    for (const sim::CpuChannel c : {sim::CpuChannel::density, sim::CpuChannel::temperature, sim::CpuChannel::fuel}) {
        make_empty(c);
    }
    for (const sim::CpuChannel c : sim::kSmokeColourChannels) make_empty(c);
}

float finite_or_zero(uint16_t half) {
    // Exponent bits all ones: infinity or NaN.
    if ((half & 0x7C00u) == 0x7C00u) return 0.0f;
    return io::half_to_float(half);
}

}  // namespace

bool extract_cpu_atlas_from_gpu(const rhi::VkContext& ctx, const sim::BrickAtlas& atlas,
                                uint32_t /*velocity_ping*/, uint32_t scalar_ping,
                                sim::CpuSparseAtlas& destination) {
    const uint32_t max_bricks = atlas.config.max_bricks;
    const uint32_t cells = sim::brick_cell_count(atlas.config.dims);
    // An empty configuration returns before the destination is touched.
    if (max_bricks == 0 || cells == 0) return false;

    sim::PyroStats stats;
    if (!atlas.read_stats_immediate(ctx, stats)) {
        set_up_destination(atlas, cells, 0, destination);
        QH_LOG_WARN("Render", "GPU atlas readback: the atlas statistics could not be read.");
        return false;
    }
    // The reported count is capped at max_bricks, the size the brick tables are given.
    const uint32_t active = std::min(max_bricks, stats.active_bricks);
    set_up_destination(atlas, cells, active, destination);

    const ReadbackLayout layout = readback_layout(cells, max_bricks, active);
    rhi::GpuBuffer readback =
        rhi::create_buffer(ctx, layout.total, VK_BUFFER_USAGE_TRANSFER_DST_BIT, rhi::MemoryKind::HostReadback);
    // Without a buffer or a mapping the readback ends, and the destination stays set up but empty.
    if (!readback.buffer || !readback.mapped) {
        rhi::destroy_buffer(ctx, readback);
        return false;
    }
    // Both source buffers are chosen by scalar_ping; the velocity ping parameter is not used.
    const rhi::GpuBuffer& voxels = atlas.ping_channel(3, scalar_ping);
    const rhi::GpuBuffer& colours = atlas.ping_channel(6, scalar_ping);
    const bool copied = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        // The solver's last passes wrote these buffers from compute shaders.
        VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &barrier;
        vkCmdPipelineBarrier2(cmd, &dependency);
        // All five copies land in the one readback buffer at the offsets from readback_layout.
        const VkBufferCopy grid{0, layout.grid, uint64_t(cells) * 4};
        vkCmdCopyBuffer(cmd, atlas.brick_lookup.buffer, readback.buffer, 1, &grid);
        const VkBufferCopy info{0, layout.info, uint64_t(max_bricks) * 16};
        vkCmdCopyBuffer(cmd, atlas.brick_info.buffer, readback.buffer, 1, &info);
        // Vulkan does not allow a zero-size buffer copy, so an empty active list is skipped.
        if (active > 0) {
            const VkBufferCopy list{0, layout.active, uint64_t(active) * 4};
            vkCmdCopyBuffer(cmd, atlas.active_list.buffer, readback.buffer, 1, &list);
        }
        const VkBufferCopy scalars{0, layout.voxels, uint64_t(max_bricks) * sim::kBrickVoxels * 8};
        vkCmdCopyBuffer(cmd, voxels.buffer, readback.buffer, 1, &scalars);
        const VkBufferCopy colour{0, layout.colours, uint64_t(max_bricks) * sim::kBrickVoxels * 8};
        vkCmdCopyBuffer(cmd, colours.buffer, readback.buffer, 1, &colour);
    });
    const bool visible =
        copied && rhi::allocator_invalidate(ctx.allocator, readback.allocation, 0, layout.total) == VK_SUCCESS;
    if (!visible) {
        rhi::destroy_buffer(ctx, readback);
        QH_LOG_WARN("Render", "GPU atlas readback: the copy of the atlas failed.");
        return false;
    }

    const auto* bytes = static_cast<const uint8_t*>(readback.mapped);
    std::memcpy(destination.brick_lookup.data(), bytes + layout.grid, size_t(cells) * 4);
    // Any lookup value outside -1..max_bricks-1 is reset to -1, so indexing by slot stays within
    // brick_info and the channels.
    for (int32_t& slot : destination.brick_lookup) {
        if (slot < -1 || slot >= static_cast<int32_t>(max_bricks)) slot = -1;
    }
    std::memcpy(destination.brick_info.data(), bytes + layout.info, size_t(max_bricks) * 16);
    if (active > 0) std::memcpy(destination.active_list.data(), bytes + layout.active, size_t(active) * 4);

    float* density = destination.channel(sim::CpuChannel::density, 0).data();
    float* temperature = destination.channel(sim::CpuChannel::temperature, 0).data();
    float* fuel = destination.channel(sim::CpuChannel::fuel, 0).data();
    float* colour[4];
    for (int c = 0; c < 4; ++c) colour[c] = destination.channel(sim::kSmokeColourChannels[c], 0).data();
    const auto* records = reinterpret_cast<const uint16_t*>(bytes + layout.voxels);
    const auto* colour_records = reinterpret_cast<const uint16_t*>(bytes + layout.colours);
    // Only bricks in the active list are unpacked, and entries at or past max_bricks are skipped.
    for (const uint32_t brick : destination.active_list) {
        if (brick >= max_bricks) continue;
        // Source offsets count 16-bit values, four per voxel.
        const size_t brick_offset = size_t(brick) * sim::kBrickVoxels * 4;
        for (uint32_t z = 0; z < 8; ++z) {
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 8; ++x) {
                    // The source index comes from morton_voxel_index and the destination index
                    // from linear_voxel_index, so voxels are reordered while copying.
                    const size_t offset = brick_offset + size_t(sim::morton_voxel_index(x, y, z)) * 4;
                    const uint16_t* record = records + offset;
                    const size_t at = size_t(brick) * sim::kBrickVoxels + sim::linear_voxel_index(x, y, z);
                    // The scalar record's first three halves are density, temperature and fuel;
                    // the fourth is not read.
                    density[at] = finite_or_zero(record[0]);
                    temperature[at] = finite_or_zero(record[1]);
                    fuel[at] = finite_or_zero(record[2]);
                    for (int c = 0; c < 4; ++c) colour[c][at] = finite_or_zero(colour_records[offset + c]);
                }
            }
        }
    }
    // The readback buffer is destroyed on every path that created it.
    rhi::destroy_buffer(ctx, readback);
    return true;
}

}  // namespace qh::render
