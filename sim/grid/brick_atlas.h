#pragma once
// The GPU storage of one sparse simulation domain: a pool of max_bricks brick slots
// of 8 x 8 x 8 voxels, handed out and taken back on the GPU, a lookup grid from
// brick cells to slots, the dense multigrid levels, and the parameter block
// (AtlasHeader) through whose device address every grid shader reaches it.
//
// Frames in flight: the parameter block and the three source-record buffers exist
// once per frame-slot parity (rhi/frame_slot_buffer.h). The setters write only the
// host `header`; the copy of a frame slot is brought up to date when that slot is
// next recorded, through header_address(frame_slot). upload_sources and every
// recording operation take the frame slot their caller's step got, so the host
// never rewrites bytes an earlier frame still reads.
//
// Brick management of a step (manage_bricks): allocate in two passes, rebuild the
// active list, counters, indirect arguments and occupancy, zero the voxels of slots
// handed out this step. The activity pass at the end of a step retires bricks that
// stayed quiet. Flag bits and counter words: sim/grid/brick_atlas_push.h.
//
// The liquid level set lives in liquid_scratch[levelset_ping & 1]: one f32 per
// voxel in Morton order, signed distance in world units, negative inside the
// liquid; cells without a brick count as outside (shaders/include/levelset.glsl).
//
// Log tag "Sim". Main thread only.

#include <volk.h>

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "rhi/frame_slot_buffer.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/atlas_header.h"
#include "sim/grid/brick_grid.h"
#include "sim/solver_records.h"

namespace qh::rhi {
class VkContext;
}

namespace qh::sim {

inline constexpr uint32_t kAtlasChannels = 9;
inline constexpr uint32_t kBrickScratchBuffers = 3;
inline constexpr uint64_t kChannelBytesPerSlot = kBrickVoxels * 8;  // four halves per voxel
inline constexpr uint64_t kScratchBytesPerSlot = kBrickVoxels * 4;  // one 32-bit word per voxel
// Level-set value of voxels without a brick (outside by more than any band).
inline constexpr float kLevelSetOutside = 1.0e4f;

// Builds a compute pipeline for a shader with one push-constant range [0, push_size)
// and no descriptor sets. False when the layout, the shader file or the pipeline
// fails; a layout already made stays in `layout` for the owner's destroy. A pass
// built from the same file and push size on the device already is shared (one
// more user) instead of compiled again.
bool create_compute_pass(VkDevice device, const char* path, uint32_t push_size, VkPipelineLayout& layout,
                         VkPipeline& pipeline);
// Releases both and nulls them: a shared pass goes with its last user, any other
// is destroyed at once.
void destroy_compute_pass(VkDevice device, VkPipelineLayout& layout, VkPipeline& pipeline);

// Setting a mesh signed-distance source: the flags word its arguments give.
uint32_t mesh_sdf_flags_for(uint64_t address, uint32_t mode, const glm::uvec3& dims);

struct BrickAtlas {
    BrickAtlasConfig config;
    AtlasHeader header;  // host copy; the only one the setters write

    std::array<rhi::GpuBuffer, kAtlasChannels> channels{};
    std::array<rhi::GpuBuffer, kBrickScratchBuffers> brick_scratch{};
    std::array<rhi::GpuBuffer, 2> liquid_scratch{};
    rhi::GpuBuffer liquid_cells;
    rhi::GpuBuffer brick_lookup;
    rhi::GpuBuffer brick_info;
    rhi::GpuBuffer active_list;
    rhi::GpuBuffer brick_flags;
    rhi::GpuBuffer free_list;
    rhi::GpuBuffer counters;
    rhi::GpuBuffer indirect_args;
    rhi::GpuBuffer occupancy;
    rhi::GpuBuffer counters_readback;
    std::array<rhi::GpuBuffer, kMultigridLevels> mg_x{};
    std::array<rhi::GpuBuffer, kMultigridLevels> mg_b{};
    std::array<rhi::GpuBuffer, kMultigridLevels> mg_w{};
    rhi::FrameSlotBuffer emitter_buffer;      // kMaxSourceRecords GpuEmitter per slot copy
    rhi::FrameSlotBuffer collider_buffer;     // kMaxSourceRecords GpuCollider
    rhi::FrameSlotBuffer force_field_buffer;  // kMaxSourceRecords GpuForceField
    rhi::FrameSlotBuffer header_buffer;       // AtlasHeader

    VkPipelineLayout allocate_layout = VK_NULL_HANDLE;
    VkPipeline allocate_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout list_layout = VK_NULL_HANDLE;  // shared by active list and clear new
    VkPipeline active_list_pipeline = VK_NULL_HANDLE;
    VkPipeline clear_new_pipeline = VK_NULL_HANDLE;
    VkPipelineLayout activity_layout = VK_NULL_HANDLE;
    VkPipeline activity_pipeline = VK_NULL_HANDLE;

    // ---- Life cycle
    bool init(const rhi::VkContext& ctx, const BrickAtlasConfig& new_config);
    void destroy(const rhi::VkContext& ctx);
    // No bricks, every slot free. False (with a WARN line) when an upload or the
    // submission failed; the atlas contents are then undefined until the next reset.
    bool reset(const rhi::VkContext& ctx);

    // ---- Recording (the frame slot is the one the caller's step got)
    // Brings the slot's parameter block up to date and returns its device address.
    uint64_t header_address(uint32_t frame_slot);
    void manage_bricks(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t emitter_count);
    void update_activity_gas(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t velocity_ping, uint32_t scalar_ping);
    // The liquid's activity pass, then the active list, counters, indirect arguments
    // and occupancy rebuilt from the lookup, so that passes after the step see the
    // retired slots gone. (The gas step's list keeps them until its next
    // manage_bricks.)
    void update_activity_liquid(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t levelset_ping);
    void copy_counters(VkCommandBuffer cmd);

    // ---- Statistics
    PyroStats read_stats(const rhi::VkContext& ctx) const;
    PyroStats read_stats_immediate(const rhi::VkContext& ctx) const;
    // The same, false (with `stats` holding the capacity figures only) when the
    // counters could not be read back: for callers that must not mistake a failed
    // readback for an empty atlas.
    bool read_stats_immediate(const rhi::VkContext& ctx, PyroStats& stats) const;

    // ---- Setters: the host header only (and the configuration where they say)
    void set_domain_bounds(const rhi::VkContext& ctx, const glm::vec3& min, const glm::vec3& max);
    void set_closed_walls(const rhi::VkContext& ctx, bool closed);
    void set_mesh_sdf(const rhi::VkContext& ctx, uint64_t sdf_address, const glm::vec3& origin, float voxel,
                      const glm::uvec3& sdf_dims, uint32_t mode);
    void clear_mesh_sdf(const rhi::VkContext& ctx);
    // Copies up to kMaxSourceRecords records of each list into the frame slot's
    // source buffers and sets force_field_count. A list of 0 leaves that buffer's
    // old bytes in place (the counts passed to the shaders are 0).
    void upload_sources(const rhi::VkContext& ctx, uint32_t frame_slot, const std::vector<GpuEmitter>& emitters,
                        const std::vector<GpuCollider>& colliders, const std::vector<GpuForceField>& force_fields);
    // The host header changed: every frame slot's copy is stale.
    void upload_header();

    // The level-set buffer of a liquid atlas for a ping (see the file comment).
    const rhi::GpuBuffer& levelset_buffer(uint32_t levelset_ping) const { return liquid_scratch[levelset_ping & 1u]; }
    // The channel that holds the current copy of a pair starting at `first` (0, 3, 6).
    const rhi::GpuBuffer& ping_channel(uint32_t first, uint32_t ping) const { return channels[first + (ping & 1u)]; }

private:
    bool create_buffers(const rhi::VkContext& ctx);
    bool create_pipelines(const rhi::VkContext& ctx);
    void fill_header_addresses();
    void record_activity(VkCommandBuffer cmd, uint32_t frame_slot, uint32_t velocity_ping, uint32_t scalar_ping,
                         uint32_t mode, uint32_t levelset_ping);
    // Active list, active count, indirect x and occupancy from the lookup grid.
    void record_active_list(VkCommandBuffer cmd, uint64_t address);
};

}  // namespace qh::sim
