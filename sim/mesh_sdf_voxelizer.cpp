/*
 * Turns a transformed triangle mesh into a 64^3 grid of signed distances on the GPU and hands that
 * grid to a brick atlas as its mesh source. init creates a triangle upload buffer with one copy
 * per frame slot, a single device-local sample buffer and the compute pass. voxelize gathers the
 * triangles on the CPU, uploads them into the slot's copy, fits the cube and dispatches one
 * invocation per sample, then points the atlas at the result. The sample buffer is shared by all
 * frames, so barriers on both sides of the dispatch order it against readers of earlier frames. No
 * triangles, or a failed upload, clears the atlas's mesh source instead.
 */
#include "sim/mesh_sdf_voxelizer.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "io/mesh.h"
#include "rhi/barriers.h"
#include "rhi/vk_context.h"
#include "sim/brick_atlas.h"
#include "sim/mesh_sdf_push.h"

namespace qh::sim {

namespace {

constexpr const char* kTag = "Sim";

constexpr VkBufferUsageFlags kStorageUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Everything that reads the grid through an atlas: the solvers' compute passes and
// the viewport's vertex and fragment stages.
constexpr VkPipelineStageFlags2 kGridReaders = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT |
                                               VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                                               VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
constexpr VkAccessFlags2 kShaderReadWrite = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;

constexpr uint32_t kWorkgroupEdge = 8;  // samples per workgroup and axis

}  // namespace

// Example: bounds (0,0,0) to (2,1,0) with margin 0.5 widen to (-0.5,-0.5,-0.5) to (2.5,1.5,0.5).
// The edges are 3, 2 and 1, so E = 3, the centre is (1,0.5,0), the origin is (-0.5,-1,-1.5) and
// the voxel is 3/64 = 0.046875.
MeshSdfBox fit_mesh_sdf_box(const glm::vec3& bounds_min, const glm::vec3& bounds_max, float margin) {
    // A NaN margin fails the comparison and becomes 0, as does any negative margin.
    const float d = margin > 0.0f ? margin : 0.0f;
    const glm::vec3 lo = bounds_min - d, hi = bounds_max + d;
    float edge = 0.0f;
    // The 0.25 floor keeps a flat or single-point mesh from giving a zero-sized cube and a zero
    // voxel spacing.
    for (int a = 0; a < 3; ++a) edge = std::max(edge, std::max(0.25f, hi[a] - lo[a]));
    MeshSdfBox box;
    box.origin = (lo + hi) * 0.5f - edge * 0.5f;
    box.voxel = edge / float(kMeshSdfGridSize);
    return box;
}

bool MeshSdfVoxelizer::init(const rhi::VkContext& ctx) {
    // Releases anything from an earlier init first, so calling init twice does not leak.
    destroy(ctx);
    const bool triangles_made = rhi::create_frame_slot_buffer(
        ctx, triangle_buffer, VkDeviceSize(kMeshSdfMaxTriangles) * sizeof(io::SdfTriangle), kStorageUsage);
    sdf_buffer = rhi::create_buffer(ctx, VkDeviceSize(kMeshSdfSamples) * sizeof(float), kStorageUsage,
                                    rhi::MemoryKind::DeviceLocal);
    // Both buffers are created before either is checked, so the destroy below frees whichever one
    // did get made.
    if (!triangles_made || !sdf_buffer.buffer) {
        QH_LOG_ERROR(kTag, "Failed creating MeshSdfVoxelizer buffers.");
        destroy(ctx);
        return false;
    }
    if (!create_compute_pass(ctx.device, "grid/mesh_to_sdf.comp.spv", sizeof(MeshSdfPush), layout, pipeline)) {
        destroy(ctx);
        return false;
    }
    return true;
}

void MeshSdfVoxelizer::destroy(const rhi::VkContext& ctx) {
    destroy_compute_pass(ctx.device, layout, pipeline);
    rhi::destroy_frame_slot_buffer(ctx, triangle_buffer);
    rhi::destroy_buffer(ctx, sdf_buffer);
    triangle_count = 0;
}

bool MeshSdfVoxelizer::ready() const {
    return pipeline && layout && sdf_buffer.buffer && rhi::frame_slot_buffer_ready(triangle_buffer);
}

void MeshSdfVoxelizer::voxelize(const rhi::VkContext& ctx, VkCommandBuffer cmd, const io::TriangleMesh& mesh,
                                const glm::mat4& transform, BrickAtlas* atlas, uint32_t mode, float margin,
                                uint32_t frame_slot) {
    // Before a successful init nothing is recorded, and triangle_count and the atlas are left as
    // they were.
    if (!ready()) return;
    glm::vec3 bounds_min, bounds_max;
    io::gather_sdf_triangles(mesh, transform, triangles, bounds_min, bounds_max);
    const size_t gathered = triangles.size();
    if (gathered > kMeshSdfMaxTriangles) {
        QH_LOG_WARN(kTag, "MeshSdfVoxelizer truncated %zu triangles to %u.", gathered, kMeshSdfMaxTriangles);
    }
    // Triangles past kMeshSdfMaxTriangles are dropped from the upload; the shader reads only
    // triangle_count records.
    triangle_count = uint32_t(std::min<size_t>(gathered, kMeshSdfMaxTriangles));
    // An empty mesh leaves the old grid in the buffer untouched, but the atlas stops using it.
    if (triangle_count == 0) {
        if (atlas) atlas->clear_mesh_sdf(ctx);
        return;
    }
    // This slot's copy is idle (its last frame has finished); the other copy may
    // still be read by the frame before.
    if (!rhi::write_frame_slot(triangle_buffer, frame_slot, triangles.data(),
                               size_t(triangle_count) * sizeof(io::SdfTriangle), true)) {
        QH_LOG_WARN(kTag, "MeshSdfVoxelizer could not upload its triangles; the mesh source is cleared.");
        triangle_count = 0;
        if (atlas) atlas->clear_mesh_sdf(ctx);
        return;
    }

    const MeshSdfBox box = fit_mesh_sdf_box(bounds_min, bounds_max, margin);
    sdf_origin = box.origin;
    sdf_voxel = box.voxel;

    MeshSdfPush push;
    // The shader reads this slot's copy, which is the one just written.
    push.triangles = rhi::frame_slot_address(triangle_buffer, frame_slot);
    push.sdf = sdf_buffer.address;
    for (int a = 0; a < 3; ++a) push.sdf_origin[a] = sdf_origin[a];
    push.sdf_voxel = sdf_voxel;
    push.grid_size = kMeshSdfGridSize;
    push.triangle_count = triangle_count;

    // The grid has one copy: earlier frames' readers finish before it is rewritten.
    rhi::memory_barrier(cmd, kGridReaders, kShaderReadWrite, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        kShaderReadWrite);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // With 64 samples and 8 per workgroup on each axis, this is 8 x 8 x 8 workgroups.
    const uint32_t groups = kMeshSdfGridSize / kWorkgroupEdge;
    vkCmdDispatch(cmd, groups, groups, groups);
    // Makes the new samples visible to every grid reader before the atlas hands the address out to
    // them.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, kGridReaders,
                        kShaderReadWrite);

    // Without an atlas the grid is still rebuilt, and sdf_origin and sdf_voxel describe it.
    if (atlas) {
        atlas->set_mesh_sdf(ctx, sdf_buffer.address, sdf_origin, sdf_voxel, glm::uvec3(kMeshSdfGridSize), mode);
    }
}

}  // namespace qh::sim
