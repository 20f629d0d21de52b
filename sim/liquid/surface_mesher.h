#pragma once
// The liquid surface as a triangle mesh, extracted on the GPU from the level set of
// a liquid atlas with surface nets, in three passes recorded into the caller's
// command buffer: vertices (one per loop of the surface on a cell's boundary, placed
// inside its cell, normals out of the liquid), polygons (counter-clockwise triangles
// around each sign change, written whole or not at all) and the indexed indirect draw
// arguments. The mesh is a closed 2-manifold: where sheets meet within a cell they
// keep vertices of their own (shaders/include/surface_mesher.glsl). The liquid renderer
// draws the buffers directly; read_back_mesh copies them for export and the offline
// render. Records and capacities: sim/liquid/surface_mesher_push.h.
//
// The surface is closed: beyond the grid the level set is mirrored and made
// non-negative (mesh_phi in shaders/include/surface_mesher.glsl), so liquid against a
// wall or the floor is closed on the wall itself; the cells straddling the grid's
// first voxel layer keep their vertices in a border map after the cell map. A polygon
// is only written when all four of its cells have a vertex.

#include <volk.h>

#include <array>
#include <cstdint>
#include <string>

#include "rhi/gpu_buffer.h"
#include "sim/liquid/surface_mesher_push.h"

namespace qh::io {
struct TriangleMesh;
}
namespace qh::rhi {
class VkContext;
}

namespace qh::sim {

struct BrickAtlas;

struct MeshCounts {
    uint32_t vertices = 0;
    uint32_t indices = 0;
    uint32_t triangles = 0;
};

inline constexpr uint32_t kMesherPipelineCount = 3;

struct SurfaceMesher {
    SurfaceMesherParams params;
    rhi::GpuBuffer vertex_buffer;
    rhi::GpuBuffer index_buffer;
    rhi::GpuBuffer cell_map;
    rhi::GpuBuffer mesh_counters;
    rhi::GpuBuffer draw_args;
    rhi::GpuBuffer counters_mirror;
    rhi::GpuBuffer param_buffer;
    std::array<VkPipelineLayout, kMesherPipelineCount> layouts{};
    std::array<VkPipeline, kMesherPipelineCount> pipelines{};

    // Buffers for an atlas of max_bricks slots, the parameter block, the pipelines;
    // false (after destroy) on any failure.
    bool init(const rhi::VkContext& ctx, uint32_t max_bricks);
    // Empty counters, draw arguments {0, 1, 0, 0, 0}, zeroed mirror.
    void reset(const rhi::VkContext& ctx);
    // Lowers (or restores) the capacities in the parameter block; values above the
    // buffers' capacities are capped at them. The block has one copy: call it only
    // while no recorded meshing is pending.
    void set_capacities(const rhi::VkContext& ctx, uint32_t max_vertices, uint32_t max_indices);
    // Records the meshing of the atlas's level set; frame_slot as for the atlas.
    void record(VkCommandBuffer cmd, BrickAtlas& atlas, uint32_t frame_slot, uint32_t velocity_ping,
                uint32_t levelset_ping) const;
    void copy_counts(VkCommandBuffer cmd) const;
    MeshCounts read_counts(const rhi::VkContext& ctx) const;
    MeshCounts read_counts_immediate(const rhi::VkContext& ctx) const;
    void destroy(const rhi::VkContext& ctx);

    // The mesh as the GPU holds it: positions and normals of the V placed vertices and
    // the whole triangles whose three indices are below V (a trailing partial triangle
    // and any out-of-range one are dropped). False with "SurfaceMesher generated empty
    // mesh." when no triangle is left; the mesh is then empty.
    static bool read_back_mesh(const rhi::VkContext& ctx, const SurfaceMesher& mesher, io::TriangleMesh& mesh,
                               std::string* error);
};

}  // namespace qh::sim
