// The GPU surface mesher.
//
// Contents
//   lifetime       init, reset, set_capacities, destroy
//   recording      record, copy_counts
//   counts         read_counts, read_counts_immediate
//   read-back      read_back_mesh

#include "sim/liquid/surface_mesher.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "io/mesh/mesh.h"
#include "rhi/barriers.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"

namespace qh::sim {

namespace {

constexpr const char* kEmptyMeshMessage = "SurfaceMesher generated empty mesh.";
// The buffers are sized for the fixed maxima. set_capacities lowers only the limits in the
// parameter block and never reallocates.
constexpr uint64_t kVertexBytes = uint64_t(kMesherMaxVertices) * sizeof(SurfaceVertex);
constexpr uint64_t kIndexBytes = uint64_t(kMesherMaxIndices) * 4;

struct PassFile {
    const char* path;
    uint32_t push_size;
};
// These indices select from kPassFiles, layouts and pipelines alike.
enum : uint32_t { kVerticesPass = 0, kQuadsPass = 1, kFinalizePass = 2 };
constexpr PassFile kPassFiles[kMesherPipelineCount] = {
    {"liquid/surface_nets_vertices.comp.spv", sizeof(SurfaceNetsPush)},
    {"liquid/surface_nets_quads.comp.spv", sizeof(SurfaceNetsPush)},
    {"liquid/surface_nets_finalize.comp.spv", sizeof(SurfaceNetsFinalizePush)},
};

// The transfer bits let these buffers be filled by vkCmdFillBuffer, copied out to the mirror and
// read back by the immediate helpers.
constexpr VkBufferUsageFlags kStorage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Orders one compute pass's storage writes before the next pass reads or writes the same buffers.
void compute_barrier(VkCommandBuffer cmd) {
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
}

// A counter word above its maximum is clamped to the buffer's capacity, so nothing later reads
// past the buffers. Triangles are the floor of indices / 3; for example, 10 indices give 3
// triangles.
MeshCounts counts_from(const uint32_t words[2]) {
    MeshCounts c;
    c.vertices = std::min(words[0], kMesherMaxVertices);
    c.indices = std::min(words[1], kMesherMaxIndices);
    c.triangles = c.indices / 3;
    return c;
}

// The parameter block lives in host-upload memory. The flush after the copy is what makes the new
// bytes visible to the device.
void write_parameter_block(const rhi::VkContext& ctx, const SurfaceMesher& mesher) {
    std::memcpy(mesher.param_buffer.mapped, &mesher.params, sizeof(SurfaceMesherParams));
    rhi::allocator_flush(ctx.allocator, mesher.param_buffer.allocation, 0, sizeof(SurfaceMesherParams));
}

}  // namespace

// ---- Lifetime --------------------------------------------------------------------------

bool SurfaceMesher::init(const rhi::VkContext& ctx, uint32_t max_bricks) {
    // Destroying first lets init be called again on a live mesher without leaking the earlier
    // buffers and pipelines.
    destroy(ctx);
    using rhi::MemoryKind;
    vertex_buffer = rhi::create_buffer(ctx, kVertexBytes, kStorage | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                       MemoryKind::DeviceLocal);
    index_buffer = rhi::create_buffer(ctx, kIndexBytes, kStorage | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                      MemoryKind::DeviceLocal);
    cell_map = rhi::create_buffer(ctx, uint64_t(max_bricks) * (2048 + kMesherBorderBytesPerSlot), kStorage,
                                  MemoryKind::DeviceLocal);
    mesh_counters = rhi::create_buffer(ctx, 16, kStorage, MemoryKind::DeviceLocal);
    // The 20 bytes are five u32 values in the layout of an indexed indirect draw: index count,
    // instance count, first index, vertex offset and first instance.
    draw_args = rhi::create_buffer(ctx, 20, kStorage | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, MemoryKind::DeviceLocal);
    counters_mirror = rhi::create_buffer(ctx, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryKind::HostReadback);
    param_buffer = rhi::create_buffer(ctx, sizeof(SurfaceMesherParams), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                      MemoryKind::HostUpload);
    // counters_mirror is not checked here. copy_counts and read_counts test it themselves and do
    // nothing or return zeros without it.
    if (!vertex_buffer.buffer || !index_buffer.buffer || !cell_map.buffer || !mesh_counters.buffer ||
        !draw_args.buffer || !param_buffer.buffer || !param_buffer.mapped) {
        QH_LOG_ERROR("Sim", "Failed allocating GPU SurfaceMesher buffers.");
        destroy(ctx);
        return false;
    }
    // The parameters are rebuilt from their defaults with only the buffer addresses filled in.
    // Capacities set earlier through set_capacities are therefore dropped.
    params = SurfaceMesherParams{};
    params.vertex_addr = vertex_buffer.address;
    params.index_addr = index_buffer.address;
    params.cell_map_addr = cell_map.address;
    params.counters_addr = mesh_counters.address;
    params.draw_args_addr = draw_args.address;
    write_parameter_block(ctx, *this);
    // Any failing pipeline releases everything built so far, buffers included, so a false return
    // leaves nothing allocated.
    for (uint32_t i = 0; i < kMesherPipelineCount; ++i) {
        if (!create_compute_pass(ctx.device, kPassFiles[i].path, kPassFiles[i].push_size, layouts[i], pipelines[i])) {
            destroy(ctx);
            return false;
        }
    }
    // Zeroes the counters and draw arguments through blocking uploads before the first record.
    reset(ctx);
    return true;
}

void SurfaceMesher::reset(const rhi::VkContext& ctx) {
    const uint32_t counters[4] = {0, 0, 0, 0};
    // Zero indices and one instance: a draw issued before any meshing draws nothing.
    const uint32_t args[5] = {0, 1, 0, 0, 0};
    if (mesh_counters.buffer) rhi::upload_buffer_immediate(ctx, mesh_counters, counters, sizeof(counters), 0);
    if (draw_args.buffer) rhi::upload_buffer_immediate(ctx, draw_args, args, sizeof(args), 0);
    // Cleared so read_counts returns zero counts until the first copy_counts has run.
    if (counters_mirror.mapped) std::memset(counters_mirror.mapped, 0, 16);
}

void SurfaceMesher::set_capacities(const rhi::VkContext& ctx, uint32_t max_vertices, uint32_t max_indices) {
    // Without a mapped parameter block (init failed or never ran), nothing changes. Requests above
    // the buffer maxima are capped to them.
    if (!param_buffer.mapped) return;
    params.max_vertices = std::min(max_vertices, kMesherMaxVertices);
    params.max_indices = std::min(max_indices, kMesherMaxIndices);
    write_parameter_block(ctx, *this);
}

void SurfaceMesher::destroy(const rhi::VkContext& ctx) {
    // Without a device, nothing is released and the handles are left as they are.
    if (!ctx.device) return;
    for (uint32_t i = 0; i < kMesherPipelineCount; ++i) destroy_compute_pass(ctx.device, layouts[i], pipelines[i]);
    for (rhi::GpuBuffer* b : {&vertex_buffer, &index_buffer, &cell_map, &mesh_counters, &draw_args, &counters_mirror,
                              &param_buffer}) {
        rhi::destroy_buffer(ctx, *b);
    }
}

// ---- Recording -------------------------------------------------------------------------

void SurfaceMesher::record(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                           uint32_t levelset_ping) const {
    // The previous frame's draws and copies of these buffers are done before the fill.
    rhi::memory_barrier(cmd,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT |
                            VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT,
                        VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT |
                            VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_INDEX_READ_BIT |
                            VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // The counters restart at zero on each record, so the passes build the mesh from scratch
    // instead of appending to the last frame's.
    vkCmdFillBuffer(cmd, mesh_counters.buffer, 0, 16, 0);
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
    // The header of this frame slot and both pings go to the vertex and quad passes alike.
    const SurfaceNetsPush push{atlas.header_address(frame_slot), param_buffer.address, velocity_ping, levelset_ping};
    // The vertex pass runs before the quad pass. The barrier after each lets the next dispatch see
    // what it wrote.
    for (uint32_t pass : {kVerticesPass, kQuadsPass}) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[pass]);
        vkCmdPushConstants(cmd, layouts[pass], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        // The dispatch size comes from the atlas's indirect arguments at offset 0, not from this
        // mesher.
        vkCmdDispatchIndirect(cmd, atlas.indirect_args.buffer, 0);
        compute_barrier(cmd);
    }
    const SurfaceNetsFinalizePush finalize{param_buffer.address};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[kFinalizePass]);
    vkCmdPushConstants(cmd, layouts[kFinalizePass], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(finalize), &finalize);
    // A single workgroup runs the finalize pass.
    vkCmdDispatch(cmd, 1, 1, 1);
    // Makes the finalize pass's writes visible to the indirect draw, index and vertex fetch, and
    // vertex-shader storage reads.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT |
                            VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT,
                        VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_2_INDEX_READ_BIT |
                            VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT);
}

void SurfaceMesher::copy_counts(VkCommandBuffer cmd) const {
    // Without either buffer, no copy is recorded and read_counts keeps returning the older mirror
    // contents.
    if (!mesh_counters.buffer || !counters_mirror.buffer) return;
    // After the meshing, and after the copy of a meshing recorded just before this
    // one: both copies write the mirror.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                        VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // All four counter words are copied, though read_counts uses only the first two.
    const VkBufferCopy region{0, 0, 16};
    vkCmdCopyBuffer(cmd, mesh_counters.buffer, counters_mirror.buffer, 1, &region);
}

// ---- Counts ----------------------------------------------------------------------------

MeshCounts SurfaceMesher::read_counts(const rhi::VkContext& ctx) const {
    // Reads whatever the last executed copy left in the mirror, without waiting for the device.
    if (!counters_mirror.mapped) return {};
    // Only the 8 bytes that are read are invalidated.
    rhi::allocator_invalidate(ctx.allocator, counters_mirror.allocation, 0, 8);
    uint32_t words[2];
    std::memcpy(words, counters_mirror.mapped, sizeof(words));
    return counts_from(words);
}

MeshCounts SurfaceMesher::read_counts_immediate(const rhi::VkContext& ctx) const {
    // Blocks until the read finishes. A missing buffer or a failed read gives zero counts.
    uint32_t words[2] = {0, 0};
    if (!mesh_counters.buffer || !rhi::readback_buffer_immediate(ctx, mesh_counters, words, sizeof(words), 0)) {
        return {};
    }
    return counts_from(words);
}

// ---- Read-back -------------------------------------------------------------------------

bool SurfaceMesher::read_back_mesh(const rhi::VkContext& ctx, const SurfaceMesher& mesher, io::TriangleMesh& mesh,
                                   std::string* error) {
    // Cleared first so every failure path hands the caller an empty mesh and, when asked for, the
    // message.
    mesh = io::TriangleMesh{};
    auto empty = [&] {
        mesh = io::TriangleMesh{};
        if (error) *error = kEmptyMeshMessage;
        return false;
    };
    const MeshCounts counts = mesher.read_counts_immediate(ctx);
    // Fewer than 3 indices cannot form one triangle.
    if (counts.vertices == 0 || counts.indices < 3) return empty();
    // The sizes come from the clamped counts, so each read stays inside its buffer.
    std::vector<SurfaceVertex> vertices(counts.vertices);
    std::vector<uint32_t> indices(counts.indices);
    if (!rhi::readback_buffer_immediate(ctx, mesher.vertex_buffer, vertices.data(),
                                        vertices.size() * sizeof(SurfaceVertex), 0) ||
        !rhi::readback_buffer_immediate(ctx, mesher.index_buffer, indices.data(), indices.size() * 4, 0)) {
        return empty();
    }
    mesh.positions.reserve(vertices.size());
    mesh.normals.reserve(vertices.size());
    for (const SurfaceVertex& v : vertices) {
        mesh.positions.emplace_back(v.position[0], v.position[1], v.position[2]);
        mesh.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2]);
    }
    // Whole triangles naming placed vertices only: writers and the offline renderer
    // never see an index past the vertices or a partial triangle.
    mesh.indices.reserve(indices.size() - indices.size() % 3);
    // The condition t + 3 <= size drops a trailing partial triangle. With 10 indices, t takes 0, 3
    // and 6, and the tenth index is ignored.
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
        // A triangle with any index at or beyond the vertex count is skipped whole.
        if (indices[t] >= counts.vertices || indices[t + 1] >= counts.vertices || indices[t + 2] >= counts.vertices) {
            continue;
        }
        mesh.indices.insert(mesh.indices.end(), indices.begin() + long(t), indices.begin() + long(t) + 3);
    }
    // When every triangle was skipped, the result counts as empty, even though vertices were read.
    if (mesh.indices.empty()) return empty();
    mesh.recompute_normals(false);
    return true;
}

}  // namespace qh::sim
