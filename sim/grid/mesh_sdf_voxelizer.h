#pragma once
// The mesh signed-distance voxeliser: a triangle mesh becomes a 64^3 grid of signed
// distances on the GPU, through which a mesh acts as a collider or an emitter of a
// brick atlas.
//
// Each voxelize call gathers the mesh's triangles in world space, uploads at most
// kMeshSdfMaxTriangles of them, fits a cube around the widened bounds, records one
// compute pass over the grid and points the atlas at the result (set_mesh_sdf), so
// every later submission of the atlas's solver reads the new grid. The grid follows
// the layout of shaders/include/mesh_sdf.glsl: sample (i, j, k) at sdf_origin +
// (i, j, k) * sdf_voxel, negative inside. How the sign is found, and what an open
// mesh becomes (its sheets are solid slabs reaching one voxel to either side), is
// written at the top of shaders/grid/mesh_to_sdf.comp.
//
// A collider that only moves rigidly (follow_rigid_motion on): the mesh is
// voxelised once in its own frame (the transform with its rotation and
// translation taken out, so scale and shear stay in the shape) into shape_buffer,
// and each later call with the same triangles and the same shape only resamples
// that grid under the new rotation and translation (grid/mesh_sdf_resample.comp),
// a pass about a hundred times cheaper than the brute force on the software
// driver. The world grid keeps its box and layout; its samples become trilinear
// reads of the shape grid instead of exact distances (within about half a voxel
// near the surface, with the same sign everywhere else), the kind of value the
// solvers read between samples anyway. Emitters are voxelised every time: their
// grid is also read far from the surface (brick allocation), where a resampled
// value outside the shape grid only bounds the distance from above.
//
// Frames in flight: the triangles exist once per frame-slot parity, and the call
// writes only the copy of the frame slot it is given (the frame loop has waited for
// that slot). The grid has one copy: barriers before and after the pass order it
// against the earlier frames' readers and the later ones.
//
// Log tag "Sim". Main thread only.

#include <volk.h>

#include <cstdint>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "io/mesh/sdf_triangles.h"
#include "rhi/frame_slot_buffer.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/atlas_header.h"

namespace qh::io {
struct TriangleMesh;
}
namespace qh::rhi {
class VkContext;
}

namespace qh::sim {

struct BrickAtlas;

inline constexpr uint32_t kMeshSdfGridSize = 64;        // samples per axis
inline constexpr uint32_t kMeshSdfMaxTriangles = 65536;  // more are cut off with a warning
inline constexpr uint32_t kMeshSdfSamples = kMeshSdfGridSize * kMeshSdfGridSize * kMeshSdfGridSize;

// The cube the grid spans: `origin` its low corner, `voxel` the sample spacing.
struct MeshSdfBox {
    glm::vec3 origin{0.0f};
    float voxel = 0.0f;
};

// The mesh bounds widened by max(0, margin) (a NaN margin counts as 0) on every
// side; each edge at least 0.25; a cube of the largest edge E centred on the
// widened box, voxel E / 64.
MeshSdfBox fit_mesh_sdf_box(const glm::vec3& bounds_min, const glm::vec3& bounds_max, float margin);

struct MeshSdfVoxelizer {
    rhi::FrameSlotBuffer triangle_buffer;  // kMeshSdfMaxTriangles SdfTriangle per frame-slot copy
    rhi::GpuBuffer sdf_buffer;             // kMeshSdfSamples f32, device-local
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    glm::vec3 sdf_origin{0.0f};
    float sdf_voxel = 0.0f;
    uint32_t triangle_count = 0;              // triangles of the last call (after the cut)
    std::vector<io::SdfTriangle> triangles;   // reused by every call

    // Rigidly moving colliders (see the top of the file). Off: every call voxelises.
    bool follow_rigid_motion = false;
    rhi::GpuBuffer shape_buffer;  // kMeshSdfSamples f32 in the shape frame, device-local
    VkPipelineLayout resample_layout = VK_NULL_HANDLE;
    VkPipeline resample_pipeline = VK_NULL_HANDLE;
    struct ShapeGrid {
        bool valid = false;
        std::vector<glm::vec3> positions;  // the mesh as last voxelised into the shape frame
        std::vector<uint32_t> indices;
        glm::mat3 shape{1.0f};             // the transform's part left in the shape
        float radius = 0.0f;               // largest |position|
        float margin = 0.0f;
        glm::vec3 origin{0.0f};
        float voxel = 0.0f;
    } shape_grid;
    uint32_t shape_voxelize_count = 0;  // brute-force passes into shape_buffer so far

    // Both buffers and the pipeline; false (with everything released) on failure.
    bool init(const rhi::VkContext& ctx);
    // Records the grid of `mesh` placed by `transform` (column-major model matrix)
    // into cmd and, when atlas is given, points it at the grid with `mode`
    // (kMeshSdfModeCollider or kMeshSdfModeEmitter). A mesh without triangles records
    // nothing and clears the atlas's mesh source. Does nothing before init.
    // `frame_slot` is the slot of the frame cmd belongs to. A collider moving
    // rigidly reuses its shape grid when follow_rigid_motion is on.
    void voxelize(const rhi::VkContext& ctx, VkCommandBuffer cmd, const io::TriangleMesh& mesh,
                  const glm::mat4& transform, BrickAtlas* atlas, uint32_t mode, float margin, uint32_t frame_slot);
    // Pipelines, layouts and buffers; triangle_count 0, no shape grid.
    void destroy(const rhi::VkContext& ctx);

    bool ready() const;

private:
    // The gathered triangles into the slot's copy (cut to kMeshSdfMaxTriangles);
    // false, with the atlas's mesh source cleared, when there are none or the
    // upload failed.
    bool upload_triangles(const rhi::VkContext& ctx, BrickAtlas* atlas, uint32_t frame_slot);
    void record_brute_force(VkCommandBuffer cmd, uint64_t grid_address, const MeshSdfBox& box,
                            uint32_t frame_slot) const;
    // The resampling path; false when it does not apply (the caller voxelises).
    bool voxelize_rigid(const rhi::VkContext& ctx, VkCommandBuffer cmd, const io::TriangleMesh& mesh,
                        const glm::mat4& transform, BrickAtlas* atlas, uint32_t mode, float margin,
                        uint32_t frame_slot);
};

}  // namespace qh::sim
