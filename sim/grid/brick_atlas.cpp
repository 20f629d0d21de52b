// The GPU brick atlas.
//
// Contents
//   compute passes       create_compute_pass, shared by every GPU solver
//   life cycle           init, buffers, pipelines, destroy, reset
//   parameter block      header addresses, per-frame-slot copies, setters, sources
//   recording            brick management, activity, counter copy
//   statistics

#include "sim/grid/brick_atlas.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/paths.h"
#include "rhi/barriers.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas_push.h"

namespace qh::sim {

namespace {

constexpr const char* kTag = "Sim";

// Every storage buffer can be a transfer source and destination, for the immediate uploads and
// fills of reset, the command-buffer fills and the counter copy.
constexpr VkBufferUsageFlags kStorageUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

constexpr VkPipelineStageFlags2 kCompute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags2 kIndirect = VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT;
constexpr VkPipelineStageFlags2 kTransfer = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
constexpr VkAccessFlags2 kShaderRead = VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
constexpr VkAccessFlags2 kShaderWrite = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
constexpr VkAccessFlags2 kShaderReadWrite = kShaderRead | kShaderWrite;
constexpr VkAccessFlags2 kIndirectRead = VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;

// Workgroups of the grid-wide passes: 8 x 8 x 8 brick cells each.
glm::uvec3 cell_groups(const glm::uvec3& dims) { return (dims + 7u) / 8u; }

// Four bytes (one float) per cell of the given multigrid level; a level of 32 x 32 x 32 cells
// takes 131,072 bytes.
uint64_t level_bytes(const glm::uvec3& dims, uint32_t level) {
    const glm::uvec3 n = multigrid_level_dims(dims, level);
    return uint64_t(n.x) * n.y * n.z * 4u;
}

}  // namespace

// ---- Compute passes --------------------------------------------------------------------

// A pass another solver or atlas on the device has built already is shared, not
// compiled again (each costs tens of milliseconds on the software driver).
bool create_compute_pass(VkDevice device, const char* path, uint32_t push_size, VkPipelineLayout& layout,
                         VkPipeline& pipeline) {
    // A hit hands back both the layout and the pipeline of the earlier build, and nothing is
    // compiled.
    const rhi::SharedComputePass shared = rhi::acquire_shared_compute_pass(device, path, push_size);
    if (shared.pipeline) {
        layout = shared.layout;
        pipeline = shared.pipeline;
        return true;
    }
    // On a miss the pass is built from scratch. The shader module is destroyed once the pipeline
    // exists, then the pair is registered so later callers share it.
    layout = rhi::create_pipeline_layout(device, push_size, VK_SHADER_STAGE_COMPUTE_BIT);
    if (!layout) return false;
    VkShaderModule module = rhi::load_shader_module(device, resolve_shader_path(std::filesystem::path(path)));
    if (!module) return false;
    pipeline = rhi::create_compute_pipeline(device, module, layout, "main");
    vkDestroyShaderModule(device, module, nullptr);
    if (!pipeline) return false;
    rhi::share_compute_pass(device, path, push_size, {layout, pipeline});
    return true;
}

void destroy_compute_pass(VkDevice device, VkPipelineLayout& layout, VkPipeline& pipeline) {
    // Handles are destroyed here only when release_shared_compute_pass returns false. Either way
    // the caller's fields end up null.
    if (!rhi::release_shared_compute_pass(device, pipeline)) {
        if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
        if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
    }
    pipeline = VK_NULL_HANDLE;
    layout = VK_NULL_HANDLE;
}

// ---- Life cycle ------------------------------------------------------------------------

bool BrickAtlas::init(const rhi::VkContext& ctx, const BrickAtlasConfig& new_config) {
    // Starting with destroy lets init be called on an initialised atlas without leaking the
    // earlier buffers and pipelines.
    destroy(ctx);
    if (!is_valid_config(new_config)) {
        QH_LOG_ERROR(kTag, "Invalid BrickAtlasConfig dimensions or max_bricks=0.");
        return false;
    }
    config = new_config;
    if (!create_buffers(ctx)) return false;

    // Addresses can only be filled once create_buffers has made the buffers they come from.
    fill_header_addresses();
    header.mesh_sdf_addr = 0;
    header.reserved0 = 0;
    header.reserved1 = 0;
    for (int a = 0; a < 3; ++a) header.dims[a] = config.dims[a];
    header.max_bricks = config.max_bricks;
    // Bit 0 holds closed walls and bit 1 marks a liquid atlas, matching the flags field of
    // AtlasHeader.
    header.flags = (config.closed_walls ? 1u : 0u) | (config.liquid ? 2u : 0u);
    header.force_field_count = 0;
    header.mesh_sdf_flags = 0;

    if (!create_pipelines(ctx)) {
        destroy(ctx);
        return false;
    }
    // Runs before reset, so the header holds its derived voxel size and bounds and is marked
    // changed before the atlas is first used.
    set_domain_bounds(ctx, config.domain_min, config.domain_max);
    // reset leaves the atlas empty: every slot free, no lookup entries, zeroed levels.
    if (!reset(ctx)) {
        destroy(ctx);
        return false;
    }
    return true;
}

bool BrickAtlas::create_buffers(const rhi::VkContext& ctx) {
    // Per-slot buffers scale with max_bricks. The lookup holds one 4-byte entry per brick cell of
    // the grid.
    const uint64_t slots = config.max_bricks;
    const uint64_t cells = brick_cell_count(config.dims);
    const glm::uvec3 occ = occupancy_dims(config.dims);
    auto storage = [&](uint64_t size, VkBufferUsageFlags extra = 0) {
        return rhi::create_buffer(ctx, size, kStorageUsage | extra, rhi::MemoryKind::DeviceLocal);
    };

    // Liquid buffers exist only for a liquid atlas. If one of them fails, the function returns
    // before anything else is allocated.
    if (config.liquid) {
        for (rhi::GpuBuffer& b : liquid_scratch) b = storage(slots * kScratchBytesPerSlot);
        liquid_cells = storage(cells * 4);
        if (!liquid_scratch[0].buffer || !liquid_scratch[1].buffer || !liquid_cells.buffer) {
            QH_LOG_ERROR(kTag, "Failed allocating BrickAtlas liquid GPU buffers.");
            destroy(ctx);
            return false;
        }
    }

    bool ok = true;
    // Every allocation is attempted, and a single failure fails the whole set.
    auto check = [&](const rhi::GpuBuffer& b) { ok = ok && b.buffer != VK_NULL_HANDLE; };
    for (rhi::GpuBuffer& b : channels) check(b = storage(slots * kChannelBytesPerSlot));
    for (rhi::GpuBuffer& b : brick_scratch) check(b = storage(slots * kScratchBytesPerSlot));
    check(brick_lookup = storage(cells * 4));
    check(brick_info = storage(slots * 16));
    check(active_list = storage(slots * 4));
    check(brick_flags = storage(slots * 4));
    check(free_list = storage(slots * 4));
    check(counters = storage(16));
    // 16 bytes: three dispatch group counts and one spare word, which reset sets to {0, 1, 1, 0}.
    check(indirect_args = storage(16, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
    check(occupancy = storage(uint64_t(occ.x) * occ.y * occ.z * 4));
    check(counters_readback =
              rhi::create_buffer(ctx, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, rhi::MemoryKind::HostReadback));
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        check(mg_x[k] = storage(level_bytes(config.dims, k)));
        check(mg_b[k] = storage(level_bytes(config.dims, k)));
        // Without a liquid atlas, mg_w stays unallocated.
        if (config.liquid) check(mg_w[k] = storage(level_bytes(config.dims, k)));
    }
    // The call sits left of && ok, so the frame-slot buffers are still created after an earlier
    // failure and the short-circuit never skips them.
    ok = rhi::create_frame_slot_buffer(ctx, emitter_buffer, kMaxSourceRecords * sizeof(GpuEmitter),
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) && ok;
    ok = rhi::create_frame_slot_buffer(ctx, collider_buffer, kMaxSourceRecords * sizeof(GpuCollider),
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) && ok;
    ok = rhi::create_frame_slot_buffer(ctx, force_field_buffer, kMaxSourceRecords * sizeof(GpuForceField),
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) && ok;
    ok = rhi::create_frame_slot_buffer(ctx, header_buffer, sizeof(AtlasHeader),
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) && ok;
    if (!ok) {
        QH_LOG_ERROR(kTag, "Failed allocating BrickAtlas GPU buffers.");
        destroy(ctx);
        return false;
    }
    return true;
}

bool BrickAtlas::create_pipelines(const rhi::VkContext& ctx) {
    const VkDevice device = ctx.device;
    if (!create_compute_pass(device, "grid/brick_allocate.comp.spv", sizeof(BrickAllocatePush), allocate_layout,
                             allocate_pipeline))
        return false;
    if (!create_compute_pass(device, "grid/brick_active_list.comp.spv", sizeof(BrickListPush), list_layout,
                             active_list_pipeline))
        return false;
    // The clear-new pass shares the active list's layout.
    VkShaderModule module =
        rhi::load_shader_module(device, resolve_shader_path("grid/brick_clear_new.comp.spv"));
    if (!module) return false;
    clear_new_pipeline = rhi::create_compute_pipeline(device, module, list_layout, "main");
    vkDestroyShaderModule(device, module, nullptr);
    if (!clear_new_pipeline) return false;
    return create_compute_pass(device, "grid/brick_update_activity.comp.spv", sizeof(BrickActivityPush),
                               activity_layout, activity_pipeline);
}

void BrickAtlas::destroy(const rhi::VkContext& ctx) {
    // Pipelines are only released when a device exists; the buffer releases run either way.
    if (ctx.device) {
        destroy_compute_pass(ctx.device, allocate_layout, allocate_pipeline);
        destroy_compute_pass(ctx.device, activity_layout, activity_pipeline);
        if (clear_new_pipeline) vkDestroyPipeline(ctx.device, clear_new_pipeline, nullptr);
        clear_new_pipeline = VK_NULL_HANDLE;
        destroy_compute_pass(ctx.device, list_layout, active_list_pipeline);
    }
    for (rhi::GpuBuffer& b : channels) rhi::destroy_buffer(ctx, b);
    for (rhi::GpuBuffer& b : brick_scratch) rhi::destroy_buffer(ctx, b);
    for (rhi::GpuBuffer& b : liquid_scratch) rhi::destroy_buffer(ctx, b);
    for (rhi::GpuBuffer* b : {&liquid_cells, &brick_lookup, &brick_info, &active_list, &brick_flags, &free_list,
                              &counters, &indirect_args, &occupancy, &counters_readback}) {
        rhi::destroy_buffer(ctx, *b);
    }
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        rhi::destroy_buffer(ctx, mg_x[k]);
        rhi::destroy_buffer(ctx, mg_b[k]);
        rhi::destroy_buffer(ctx, mg_w[k]);
    }
    for (rhi::FrameSlotBuffer* b : {&emitter_buffer, &collider_buffer, &force_field_buffer, &header_buffer}) {
        rhi::destroy_frame_slot_buffer(ctx, *b);
    }
}

bool BrickAtlas::reset(const rhi::VkContext& ctx) {
    const uint32_t n = config.max_bricks;
    std::vector<uint32_t> free_stack(n);
    // With n = 4 the stack is {3, 2, 1, 0}.
    for (uint32_t i = 0; i < n; ++i) free_stack[i] = n - 1 - i;  // slot 0 on top
    // Word 0 is the active-brick count and word 1 the free count, as read_stats reads them, so a
    // reset atlas reports 0 active and max_bricks free.
    const uint32_t counter_words[4] = {0, n, 0, 0};
    // Zero workgroups in x and one in y and z, so an indirect dispatch before the first active
    // list does no work.
    const uint32_t indirect_words[4] = {0, 1, 1, 0};

    bool ok = rhi::upload_buffer_immediate(ctx, free_list, free_stack.data(), uint64_t(n) * 4, 0);
    ok = rhi::upload_buffer_immediate(ctx, counters, counter_words, sizeof(counter_words), 0) && ok;
    ok = rhi::upload_buffer_immediate(ctx, indirect_args, indirect_words, sizeof(indirect_words), 0) && ok;
    // The host copy gets the same words, so read_stats reports an empty atlas before the first
    // copy_counters.
    if (counters_readback.mapped) std::memcpy(counters_readback.mapped, counter_words, sizeof(counter_words));

    // The && ok on the right keeps the fills running even after a failed upload.
    ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        auto fill = [&](const rhi::GpuBuffer& b, uint32_t word) {
            if (b.buffer) vkCmdFillBuffer(cmd, b.buffer, 0, VK_WHOLE_SIZE, word);
        };
        // Each word is all ones, which reads as -1, the empty lookup entry.
        fill(brick_lookup, 0xFFFFFFFFu);
        fill(brick_info, 0);
        fill(brick_flags, 0);
        fill(active_list, 0);
        fill(occupancy, 0);
        for (uint32_t k = 0; k < kMultigridLevels; ++k) {
            fill(mg_x[k], 0);
            fill(mg_b[k], 0);
            fill(mg_w[k], 0);
        }
        fill(liquid_cells, 0);
    }) && ok;
    if (!ok) QH_LOG_WARN(kTag, "Brick atlas reset failed; the atlas is not empty.");
    return ok;
}

// ---- Parameter block -------------------------------------------------------------------

void BrickAtlas::fill_header_addresses() {
    // atlas_channel_addr places channels 6 to 8 in color_channel_addr, after the mesh SDF address.
    for (uint32_t c = 0; c < kAtlasChannels; ++c) atlas_channel_addr(header, c) = channels[c].address;
    for (uint32_t i = 0; i < kBrickScratchBuffers; ++i) header.brick_scratch_addr[i] = brick_scratch[i].address;
    header.brick_lookup_addr = brick_lookup.address;
    header.brick_info_addr = brick_info.address;
    header.active_list_addr = active_list.address;
    header.brick_flags_addr = brick_flags.address;
    header.free_list_addr = free_list.address;
    header.counters_addr = counters.address;
    header.indirect_args_addr = indirect_args.address;
    header.occupancy_addr = occupancy.address;
    for (uint32_t k = 0; k < kMultigridLevels; ++k) {
        header.mg_x_addr[k] = mg_x[k].address;
        header.mg_b_addr[k] = mg_b[k].address;
        header.mg_w_addr[k] = mg_w[k].address;
    }
    // The host copy names the first slot's source buffers; each slot's copy of the
    // block names its own (header_address).
    header.emitter_addr = rhi::frame_slot_address(emitter_buffer, 0);
    header.collider_addr = rhi::frame_slot_address(collider_buffer, 0);
    header.force_field_addr = rhi::frame_slot_address(force_field_buffer, 0);
    header.liquid_scratch_addr[0] = liquid_scratch[0].address;
    header.liquid_scratch_addr[1] = liquid_scratch[1].address;
    header.liquid_cell_addr = liquid_cells.address;
}

// Writes nothing. The write happens later in header_address, for any slot that
// rhi::frame_slot_stale reports.
void BrickAtlas::upload_header() { rhi::mark_frame_slot_changed(header_buffer); }

// A stale slot gets the host block with its own slot's emitter, collider and force-field addresses
// patched in. The returned address is that slot's copy, whether or not it was rewritten.
uint64_t BrickAtlas::header_address(uint32_t frame_slot) {
    if (rhi::frame_slot_stale(header_buffer, frame_slot)) {
        AtlasHeader slot_header = header;
        slot_header.emitter_addr = rhi::frame_slot_address(emitter_buffer, frame_slot);
        slot_header.collider_addr = rhi::frame_slot_address(collider_buffer, frame_slot);
        slot_header.force_field_addr = rhi::frame_slot_address(force_field_buffer, frame_slot);
        rhi::write_frame_slot(header_buffer, frame_slot, &slot_header, sizeof(slot_header));
    }
    return rhi::frame_slot_address(header_buffer, frame_slot);
}

void BrickAtlas::set_domain_bounds(const rhi::VkContext&, const glm::vec3& min, const glm::vec3& max) {
    // The result of apply_domain_bounds, not the arguments, goes into both config and the header,
    // so the two agree.
    const DomainBounds bounds = apply_domain_bounds(min, max, config.dims);
    config.domain_min = bounds.domain_min;
    config.domain_max = bounds.domain_max;
    for (int a = 0; a < 3; ++a) {
        header.domain_min[a] = bounds.domain_min[a];
        header.domain_max[a] = bounds.domain_max[a];
    }
    header.voxel_size = bounds.voxel_size;
    header.inv_voxel_size = bounds.inv_voxel_size;
    upload_header();
}

void BrickAtlas::set_closed_walls(const rhi::VkContext&, bool closed) {
    config.closed_walls = closed;
    // Only bit 0 changes; the liquid bit is kept.
    header.flags = (header.flags & ~1u) | (closed ? 1u : 0u);
    upload_header();
}

// Bit 0 means present, bit 1 collider and bit 2 emitter, so a collider gives 3 and an emitter 5.
// Any other nonzero mode gives 1. A zero address, mode 0 or any zero dimension gives 0.
uint32_t mesh_sdf_flags_for(uint64_t address, uint32_t mode, const glm::uvec3& dims) {
    if (address == 0 || mode == 0 || dims.x == 0 || dims.y == 0 || dims.z == 0) return 0;
    if (mode == kMeshSdfModeCollider) return 3;
    if (mode == kMeshSdfModeEmitter) return 5;
    return 1;
}

void BrickAtlas::set_mesh_sdf(const rhi::VkContext&, uint64_t sdf_address, const glm::vec3& origin, float voxel,
                              const glm::uvec3& sdf_dims, uint32_t mode) {
    header.mesh_sdf_addr = sdf_address;
    for (int a = 0; a < 3; ++a) {
        header.mesh_sdf_origin[a] = origin[a];
        header.mesh_sdf_dims[a] = sdf_dims[a];
    }
    // max() with the bound first keeps a NaN spacing out of the shaders.
    header.mesh_sdf_voxel = std::max(1e-5f, voxel);
    header.mesh_sdf_mode = mode;
    header.mesh_sdf_flags = mesh_sdf_flags_for(sdf_address, mode, sdf_dims);
    upload_header();
}

void BrickAtlas::clear_mesh_sdf(const rhi::VkContext&) {
    header.mesh_sdf_addr = 0;
    header.mesh_sdf_flags = 0;
    for (int a = 0; a < 3; ++a) {
        header.mesh_sdf_origin[a] = 0.0f;
        header.mesh_sdf_dims[a] = 0;
    }
    // Restores the block's defaults: spacing 0.1 and mode 0.
    header.mesh_sdf_voxel = 0.1f;
    header.mesh_sdf_mode = 0;
    upload_header();
}

void BrickAtlas::upload_sources(const rhi::VkContext&, uint32_t frame_slot, const std::vector<GpuEmitter>& emitters,
                                const std::vector<GpuCollider>& colliders,
                                const std::vector<GpuForceField>& force_fields) {
    auto copy = [&](rhi::FrameSlotBuffer& buffer, const void* data, size_t count, size_t record) {
        // At most kMaxSourceRecords records are written, and the rest are dropped. An empty list
        // writes nothing to the slot.
        const size_t n = std::min<size_t>(count, kMaxSourceRecords);
        if (n > 0) rhi::write_frame_slot_range(buffer, frame_slot, data, n * record, 0);
    };
    copy(emitter_buffer, emitters.data(), emitters.size(), sizeof(GpuEmitter));
    copy(collider_buffer, colliders.data(), colliders.size(), sizeof(GpuCollider));
    copy(force_field_buffer, force_fields.data(), force_fields.size(), sizeof(GpuForceField));
    const uint32_t count = uint32_t(std::min<size_t>(force_fields.size(), kMaxSourceRecords));
    // The header is marked changed only when the force-field count really changes, not on every
    // upload.
    if (header.force_field_count != count) {
        header.force_field_count = count;
        upload_header();
    }
}

// ---- Recording -------------------------------------------------------------------------

void BrickAtlas::manage_bricks(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t emitter_count) {
    // Every dispatch below reads the header copy of this frame slot.
    const uint64_t address = header_address(frame_slot);
    const glm::uvec3 groups = cell_groups(config.dims);

    // The last step's counter copy (transfer read) and indirect reads end before the
    // allocation writes counters and the lookup again.
    rhi::memory_barrier(cmd, kCompute | kIndirect | kTransfer, kShaderWrite | VK_ACCESS_2_TRANSFER_WRITE_BIT, kCompute,
                        kShaderReadWrite);

    // The emitter count is clamped to the number of records upload_sources can have written.
    BrickAllocatePush allocate{address, 0, std::min(emitter_count, kMaxSourceRecords)};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, allocate_pipeline);
    vkCmdPushConstants(cmd, allocate_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(allocate), &allocate);
    vkCmdDispatch(cmd, groups.x, groups.y, groups.z);
    // Pass 1 needs everything pass 0 wrote. The pipeline stays bound, and only the pass number in
    // the push constants changes.
    rhi::memory_barrier(cmd, kCompute, kShaderWrite, kCompute, kShaderReadWrite);
    allocate.pass = 1;
    vkCmdPushConstants(cmd, allocate_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(allocate), &allocate);
    vkCmdDispatch(cmd, groups.x, groups.y, groups.z);

    // Rebuilds the list and indirect arguments from the allocation result before the clear-new
    // pass reads them.
    record_active_list(cmd, address);

    const BrickListPush list{address};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, clear_new_pipeline);
    vkCmdPushConstants(cmd, list_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(list), &list);
    // Runs one indirect dispatch over the list. The barrier that ends record_active_list has made
    // its group count visible to the indirect read.
    vkCmdDispatchIndirect(cmd, indirect_args.buffer, 0);
    rhi::memory_barrier(cmd, kCompute, kShaderWrite, kCompute, kShaderReadWrite);
}

void BrickAtlas::record_active_list(VkCommandBuffer cmd, uint64_t address) {
    const glm::uvec3 groups = cell_groups(config.dims);
    // The fills overwrite what shaders, indirect dispatches and the last step's
    // counter copy read: every one of those stages is a source.
    rhi::memory_barrier(cmd, kCompute | kIndirect | kTransfer,
                        kShaderReadWrite | kIndirectRead | VK_ACCESS_2_TRANSFER_READ_BIT, kTransfer,
                        VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // Word 0 of the indirect arguments and of the counters restarts at 0, so the list pass counts
    // the active bricks again from scratch.
    vkCmdFillBuffer(cmd, indirect_args.buffer, 0, 4, 0);
    vkCmdFillBuffer(cmd, counters.buffer, 0, 4, 0);
    vkCmdFillBuffer(cmd, occupancy.buffer, 0, VK_WHOLE_SIZE, 0);
    rhi::memory_barrier(cmd, kTransfer, VK_ACCESS_2_TRANSFER_WRITE_BIT, kCompute, kShaderReadWrite);

    const BrickListPush list{address};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, active_list_pipeline);
    vkCmdPushConstants(cmd, list_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(list), &list);
    vkCmdDispatch(cmd, groups.x, groups.y, groups.z);
    // The list pass writes the list and its dispatch arguments. Later dispatches read them both
    // from shaders and as indirect arguments.
    rhi::memory_barrier(cmd, kCompute, kShaderWrite, kCompute | kIndirect, kShaderReadWrite | kIndirectRead);
}

void BrickAtlas::record_activity(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t velocity_ping,
                                 uint32_t scalar_ping, uint32_t mode, uint32_t levelset_ping) {
    // The ping indices, mode and levelset index reach the shader only through BrickActivityPush.
    const BrickActivityPush push{header_address(frame_slot), velocity_ping, scalar_ping, mode, levelset_ping};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, activity_pipeline);
    vkCmdPushConstants(cmd, activity_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    vkCmdDispatchIndirect(cmd, indirect_args.buffer, 0);
    rhi::memory_barrier(cmd, kCompute, kShaderWrite, kCompute, kShaderReadWrite);
}

void BrickAtlas::update_activity_gas(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t velocity_ping,
                                     uint32_t scalar_ping) {
    // Gas mode passes no levelset index.
    record_activity(cmd, frame_slot, velocity_ping, scalar_ping, kActivityModeGas, 0);
}

void BrickAtlas::update_activity_liquid(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t levelset_ping) {
    record_activity(cmd, frame_slot, 0, 0, kActivityModeLiquid, levelset_ping);
    // A retired slot leaves the lookup, but the list the pass ran over still names
    // it (with a cleared record, which reads as brick cell (0, 0, 0)). What runs over
    // the bricks after a liquid step (surface nets, whitewater emission, the ocean
    // coupling) must see only live bricks: the dam break's mesh got 384 triangles per
    // retired slot in the corner box, 1,920 duplicate triangles at 8 bricks per axis.
    record_active_list(cmd, header_address(frame_slot));
}

void BrickAtlas::copy_counters(VkCommandBuffer cmd) {
    // Records nothing when either buffer is missing; read_stats then keeps returning older values.
    if (!counters.buffer || !counters_readback.buffer) return;
    rhi::memory_barrier(cmd, kCompute, kShaderWrite, kTransfer, VK_ACCESS_2_TRANSFER_READ_BIT);
    const VkBufferCopy region{0, 0, 16};
    // Copies all four counter words. The host sees them only after this command buffer has
    // finished.
    vkCmdCopyBuffer(cmd, counters.buffer, counters_readback.buffer, 1, &region);
}

// ---- Statistics ------------------------------------------------------------------------

PyroStats BrickAtlas::read_stats(const rhi::VkContext& ctx) const {
    // The totals come from config. Without a mapped readback buffer, the active and free counts
    // stay 0.
    PyroStats stats{0, 0, config.max_bricks, brick_cell_count(config.dims)};
    if (!counters_readback.mapped) return stats;
    // Invalidation makes GPU writes to the readback memory visible to this host read.
    rhi::allocator_invalidate(ctx.allocator, counters_readback.allocation, 0, 16);
    uint32_t words[4];
    std::memcpy(words, counters_readback.mapped, sizeof(words));
    stats.active_bricks = words[0];
    stats.free_bricks = words[1];
    return stats;
}

PyroStats BrickAtlas::read_stats_immediate(const rhi::VkContext& ctx) const {
    // The bool result is dropped. On failure the caller gets the zero counts and the capacity
    // totals set by the other overload.
    PyroStats stats;
    read_stats_immediate(ctx, stats);
    return stats;
}

bool BrickAtlas::read_stats_immediate(const rhi::VkContext& ctx, PyroStats& stats) const {
    // Filled before the readback, so a failed read still returns the capacity totals.
    stats = PyroStats{0, 0, config.max_bricks, brick_cell_count(config.dims)};
    uint32_t words[4] = {};
    // Reads the live counters buffer, unlike read_stats, which reads the copy from the last
    // finished copy_counters.
    if (!rhi::readback_buffer_immediate(ctx, counters, words, sizeof(words), 0)) return false;
    stats.active_bricks = words[0];
    stats.free_bricks = words[1];
    return true;
}

}  // namespace qh::sim
