/*
 * Builds a 64^3 signed-distance grid from a triangle mesh on the GPU and hands it to a brick
 * atlas. voxelize records a brute-force pass over triangles gathered in world space. For colliders
 * with follow_rigid_motion on, voxelize_rigid instead keeps a cached grid of the mesh in its shape
 * frame and records only a resample under the current rotation and translation. Both paths refit
 * the world box, fence the single world grid with barriers before and after writing it, and then
 * call set_mesh_sdf. init must succeed before voxelize records anything; the resample resources
 * are optional.
 */
#include "sim/grid/mesh_sdf_voxelizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "core/log.h"
#include "io/mesh/mesh.h"
#include "rhi/barriers.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/grid/mesh_sdf_push.h"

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
// 64 / 8 gives 8 workgroups per axis; integer division would drop samples if the grid size were
// not a multiple of 8.
constexpr uint32_t kGroups = kMeshSdfGridSize / kWorkgroupEdge;

// A shape counts as unchanged while no vertex of it moved by more than this
// fraction of the shape grid's voxel.
constexpr float kShapeTolerance = 0.01f;

// transform = frame * shape, with frame a rotation (or reflection) and a
// translation, and shape what is left of the 3x3 part (scale and shear, upper
// triangular): Gram-Schmidt on the columns. ok is false for a degenerate or
// non-finite transform.
struct RigidSplit {
    glm::mat3 rotation{1.0f};
    glm::vec3 translation{0.0f};
    glm::mat3 shape{1.0f};
    // Stays false on every early return of split_rigid, which makes voxelize_rigid fall back to
    // the brute force.
    bool ok = false;
};

RigidSplit split_rigid(const glm::mat4& transform) {
    RigidSplit split;
    const glm::mat3 m(transform);
    glm::vec3 q[3];
    for (int c = 0; c < 3; ++c) {
        glm::vec3 v = m[c];
        // Projections use the original column m[c], not the partly reduced v.
        for (int k = 0; k < c; ++k) v -= glm::dot(q[k], m[c]) * q[k];
        const float length = glm::length(v);
        // The threshold is relative to the column's length. A column nearly dependent on earlier
        // ones, or any NaN or infinity, ends the split with ok false; the negated compare also
        // catches NaN.
        if (!(length > 1e-6f * (1.0f + glm::length(m[c]))) || !std::isfinite(length)) return split;
        q[c] = v / length;
    }
    split.rotation = glm::mat3(q[0], q[1], q[2]);
    split.translation = glm::vec3(transform[3]);
    split.shape = glm::transpose(split.rotation) * m;
    // Only the translation still needs checking, because the 3x3 columns were checked in the loop.
    split.ok = std::isfinite(split.translation.x) && std::isfinite(split.translation.y) &&
               std::isfinite(split.translation.z);
    return split;
}

// Square root of the summed squared entry differences.
float frobenius_distance(const glm::mat3& a, const glm::mat3& b) {
    float sum = 0.0f;
    for (int c = 0; c < 3; ++c) sum += glm::dot(a[c] - b[c], a[c] - b[c]);
    return std::sqrt(sum);
}

}  // namespace

MeshSdfBox fit_mesh_sdf_box(const glm::vec3& bounds_min, const glm::vec3& bounds_max, float margin) {
    // A NaN margin also becomes 0, because the comparison is false for NaN.
    const float d = margin > 0.0f ? margin : 0.0f;
    const glm::vec3 lo = bounds_min - d, hi = bounds_max + d;
    float edge = 0.0f;
    // The 0.25 floor keeps a flat or point-like mesh from getting a zero voxel. For example,
    // bounds 0..2, 0..1, 0..0.1 with margin 0.5 give edges 3, 2 and 1.1, so the edge is 3 and the
    // voxel 3/64.
    for (int a = 0; a < 3; ++a) edge = std::max(edge, std::max(0.25f, hi[a] - lo[a]));
    MeshSdfBox box;
    // Centres the cube on the widened box, so the shorter axes get equal room on both sides.
    box.origin = (lo + hi) * 0.5f - edge * 0.5f;
    box.voxel = edge / float(kMeshSdfGridSize);
    return box;
}

bool MeshSdfVoxelizer::init(const rhi::VkContext& ctx) {
    // Releases anything a previous init made, so init can be called again.
    destroy(ctx);
    const bool triangles_made = rhi::create_frame_slot_buffer(
        ctx, triangle_buffer, VkDeviceSize(kMeshSdfMaxTriangles) * sizeof(io::SdfTriangle), kStorageUsage);
    sdf_buffer = rhi::create_buffer(ctx, VkDeviceSize(kMeshSdfSamples) * sizeof(float), kStorageUsage,
                                    rhi::MemoryKind::DeviceLocal);
    // The brute-force path needs the triangle copies, the grid and its pipeline; if any is
    // missing, everything is released.
    if (!triangles_made || !sdf_buffer.buffer) {
        QH_LOG_ERROR(kTag, "Failed creating MeshSdfVoxelizer buffers.");
        destroy(ctx);
        return false;
    }
    if (!create_compute_pass(ctx.device, "grid/mesh_to_sdf.comp.spv", sizeof(MeshSdfPush), layout, pipeline)) {
        destroy(ctx);
        return false;
    }
    // Without the resampling pass every call voxelises, as with follow_rigid_motion off.
    shape_buffer = rhi::create_buffer(ctx, VkDeviceSize(kMeshSdfSamples) * sizeof(float), kStorageUsage,
                                      rhi::MemoryKind::DeviceLocal);
    // Not fatal: the shape buffer is released, and voxelize_rigid's check on it sends every call
    // to the brute force.
    if (!shape_buffer.buffer ||
        !create_compute_pass(ctx.device, "grid/mesh_sdf_resample.comp.spv", sizeof(MeshSdfResamplePush),
                             resample_layout, resample_pipeline)) {
        QH_LOG_WARN(kTag, "MeshSdfVoxelizer: no resampling pass; moving colliders are voxelised every frame.");
        rhi::destroy_buffer(ctx, shape_buffer);
    }
    return true;
}

void MeshSdfVoxelizer::destroy(const rhi::VkContext& ctx) {
    destroy_compute_pass(ctx.device, layout, pipeline);
    destroy_compute_pass(ctx.device, resample_layout, resample_pipeline);
    rhi::destroy_frame_slot_buffer(ctx, triangle_buffer);
    rhi::destroy_buffer(ctx, sdf_buffer);
    rhi::destroy_buffer(ctx, shape_buffer);
    // Resetting the cache makes the first rigid call after a reinit voxelise the shape again.
    triangle_count = 0;
    shape_grid = ShapeGrid{};
}

bool MeshSdfVoxelizer::ready() const {
    // Only the brute-force resources are required; the resample ones just enable the rigid path.
    return pipeline && layout && sdf_buffer.buffer && rhi::frame_slot_buffer_ready(triangle_buffer);
}

bool MeshSdfVoxelizer::upload_triangles(const rhi::VkContext& ctx, BrickAtlas* atlas, uint32_t frame_slot) {
    const size_t gathered = triangles.size();
    if (gathered > kMeshSdfMaxTriangles) {
        QH_LOG_WARN(kTag, "MeshSdfVoxelizer truncated %zu triangles to %u.", gathered, kMeshSdfMaxTriangles);
    }
    // The clamp only limits how many triangles are uploaded and read by the pass; the vector keeps
    // everything that was gathered.
    triangle_count = uint32_t(std::min<size_t>(gathered, kMeshSdfMaxTriangles));
    // With no triangles, the atlas's mesh source is cleared so it does not keep reading an old
    // grid. The rigid path passes a null atlas and only gets false.
    if (triangle_count == 0) {
        if (atlas) atlas->clear_mesh_sdf(ctx);
        return false;
    }
    // This slot's copy is idle (its last frame has finished); the other copy may
    // still be read by the frame before.
    if (!rhi::write_frame_slot(triangle_buffer, frame_slot, triangles.data(),
                               size_t(triangle_count) * sizeof(io::SdfTriangle), true)) {
        QH_LOG_WARN(kTag, "MeshSdfVoxelizer could not upload its triangles; the mesh source is cleared.");
        // Zeroed so that triangle_count never counts triangles the slot does not hold.
        triangle_count = 0;
        if (atlas) atlas->clear_mesh_sdf(ctx);
        return false;
    }
    return true;
}

void MeshSdfVoxelizer::record_brute_force(VkCommandBuffer cmd, uint64_t grid_address, const MeshSdfBox& box,
                                          uint32_t frame_slot) const {
    MeshSdfPush push;
    // The copy of this frame slot, which upload_triangles has just written.
    push.triangles = rhi::frame_slot_address(triangle_buffer, frame_slot);
    push.sdf = grid_address;
    for (int a = 0; a < 3; ++a) push.sdf_origin[a] = box.origin[a];
    push.sdf_voxel = box.voxel;
    push.grid_size = kMeshSdfGridSize;
    push.triangle_count = triangle_count;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // One dispatch covers all samples of the grid.
    vkCmdDispatch(cmd, kGroups, kGroups, kGroups);
}

void MeshSdfVoxelizer::voxelize(const rhi::VkContext& ctx, VkCommandBuffer cmd, const io::TriangleMesh& mesh,
                                const glm::mat4& transform, BrickAtlas* atlas, uint32_t mode, float margin,
                                uint32_t frame_slot) {
    if (!ready()) return;
    // Only colliders try the rigid path. Emitters, and any case voxelize_rigid rejects, fall
    // through to the brute force below.
    if (follow_rigid_motion && mode == kMeshSdfModeCollider &&
        voxelize_rigid(ctx, cmd, mesh, transform, atlas, mode, margin, frame_slot)) {
        return;
    }
    glm::vec3 bounds_min, bounds_max;
    io::gather_sdf_triangles(mesh, transform, triangles, bounds_min, bounds_max);
    if (!upload_triangles(ctx, atlas, frame_slot)) return;

    // The box is kept in sdf_origin and sdf_voxel, which set_mesh_sdf passes to the atlas.
    const MeshSdfBox box = fit_mesh_sdf_box(bounds_min, bounds_max, margin);
    sdf_origin = box.origin;
    sdf_voxel = box.voxel;

    // The grid has one copy: earlier frames' readers finish before it is rewritten.
    rhi::memory_barrier(cmd, kGridReaders, kShaderReadWrite, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                        kShaderReadWrite);
    record_brute_force(cmd, sdf_buffer.address, box, frame_slot);
    // Makes the written grid visible to compute, vertex and fragment readers before the atlas
    // points them at it.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, kGridReaders,
                        kShaderReadWrite);

    if (atlas) {
        atlas->set_mesh_sdf(ctx, sdf_buffer.address, sdf_origin, sdf_voxel, glm::uvec3(kMeshSdfGridSize), mode);
    }
}

bool MeshSdfVoxelizer::voxelize_rigid(const rhi::VkContext& ctx, VkCommandBuffer cmd, const io::TriangleMesh& mesh,
                                      const glm::mat4& transform, BrickAtlas* atlas, uint32_t mode, float margin,
                                      uint32_t frame_slot) {
    // The path needs the resample pipeline, the shape buffer and at least one triangle's indices.
    if (!resample_pipeline || !shape_buffer.buffer || mesh.indices.size() < 3) return false;
    const RigidSplit split = split_rigid(transform);
    if (!split.ok) return false;

    // The world bounds the direct voxelisation would fit its box to.
    glm::vec3 bounds_min(1e30f), bounds_max(-1e30f);
    // Only finite world positions count toward the bounds; a mesh with none makes the path return
    // false.
    bool any_finite = false;
    for (const glm::vec3& position : mesh.positions) {
        // The bounds cover every mesh position under the full transform, including positions no
        // triangle uses.
        const glm::vec3 world = glm::vec3(transform * glm::vec4(position, 1.0f));
        if (!std::isfinite(world.x) || !std::isfinite(world.y) || !std::isfinite(world.z)) continue;
        any_finite = true;
        bounds_min = glm::min(bounds_min, world);
        bounds_max = glm::max(bounds_max, world);
    }
    if (!any_finite) return false;

    ShapeGrid& g = shape_grid;
    // The cache holds when positions, indices and margin match exactly and the shape part has
    // barely changed. Distance times the largest vertex radius bounds how far any vertex moved,
    // and this must stay within 1% of a shape voxel; for example, radius 2 and voxel 0.05 allow a
    // distance of 0.00025. The comparison is against the cached shape, so slow drift eventually
    // forces a rebuild.
    const bool same_shape = g.valid && g.margin == margin && g.positions == mesh.positions &&
                            g.indices == mesh.indices &&
                            frobenius_distance(g.shape, split.shape) * g.radius <= kShapeTolerance * g.voxel;
    if (!same_shape) {
        // Invalidated first, so an early return below leaves no cache describing a grid that was
        // not written.
        g.valid = false;
        glm::vec3 shape_min, shape_max;
        // Only the shape part is applied, so the triangles stay unrotated and untranslated.
        io::gather_sdf_triangles(mesh, glm::mat4(split.shape), triangles, shape_min, shape_max);
        // With a null atlas, a failed upload leaves the atlas untouched, and voxelize then retries
        // through the brute force.
        if (!upload_triangles(ctx, nullptr, frame_slot)) return false;
        const MeshSdfBox box = fit_mesh_sdf_box(shape_min, shape_max, margin);
        // Earlier frames' resampling reads the shape grid; the new one is read next.
        rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, kShaderReadWrite,
                            VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, kShaderReadWrite);
        record_brute_force(cmd, shape_buffer.address, box, frame_slot);
        g.positions = mesh.positions;
        g.indices = mesh.indices;
        g.shape = split.shape;
        g.radius = 0.0f;
        // The radius is the largest distance of any finite placed vertex from the shape-frame
        // origin; it feeds the tolerance test above.
        for (const glm::vec3& position : mesh.positions) {
            const glm::vec3 placed = split.shape * position;
            if (std::isfinite(placed.x + placed.y + placed.z)) g.radius = std::max(g.radius, glm::length(placed));
        }
        g.margin = margin;
        g.origin = box.origin;
        g.voxel = box.voxel;
        g.valid = true;
        ++shape_voxelize_count;
    }

    // The world box is refit on every call from the world bounds, so it follows the collider while
    // the shape grid stays fixed.
    const MeshSdfBox box = fit_mesh_sdf_box(bounds_min, bounds_max, margin);
    sdf_origin = box.origin;
    sdf_voxel = box.voxel;

    MeshSdfResamplePush push;
    push.shape_sdf = shape_buffer.address;
    push.sdf = sdf_buffer.address;
    // world -> shape: rotation^T (p - translation).
    const glm::mat3 back = glm::transpose(split.rotation);
    // The inverse of p -> R p + t is p -> R^T p - R^T t.
    const glm::vec3 offset = -(back * split.translation);
    for (int r = 0; r < 3; ++r) {
        // glm is column-major, so back[c][r] is row r of R^T; each push row holds that row, with
        // the offset in column 3.
        for (int c = 0; c < 3; ++c) push.world_to_shape[r][c] = back[c][r];
        push.world_to_shape[r][3] = offset[r];
    }
    for (int a = 0; a < 3; ++a) {
        push.sdf_origin[a] = box.origin[a];
        push.shape_origin[a] = g.origin[a];
    }
    push.sdf_voxel = box.voxel;
    push.shape_voxel = g.voxel;
    push.grid_size = kMeshSdfGridSize;

    // The shape grid is written (or was, by an earlier submission) before it is
    // read; the world grid's earlier readers finish before it is rewritten.
    rhi::memory_barrier(cmd, kGridReaders | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, kShaderReadWrite,
                        VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, kShaderReadWrite);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, resample_pipeline);
    vkCmdPushConstants(cmd, resample_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    vkCmdDispatch(cmd, kGroups, kGroups, kGroups);
    // As on the brute-force path, the resampled grid is made visible to all readers before the
    // atlas is pointed at it.
    rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, kGridReaders,
                        kShaderReadWrite);

    if (atlas) {
        atlas->set_mesh_sdf(ctx, sdf_buffer.address, sdf_origin, sdf_voxel, glm::uvec3(kMeshSdfGridSize), mode);
    }
    // True tells voxelize the grid is recorded, so the brute force is skipped.
    return true;
}

}  // namespace qh::sim
