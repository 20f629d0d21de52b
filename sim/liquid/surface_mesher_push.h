#pragma once
// Records of the surface mesher shared with its shaders. GLSL twin:
// shaders/include/surface_mesher.glsl (offsets checked against the compiled shaders
// by the block layout test).

#include <cstddef>
#include <cstdint>

namespace qh::sim {

inline constexpr uint32_t kMesherMaxVertices = 524288;
inline constexpr uint32_t kMesherMaxIndices = 3145728;
// cell_map entry of a cell without a vertex.
inline constexpr uint32_t kMesherNoVertex = 0xFFFFFFFFu;
// cell_map holds one u32 per voxel of every atlas slot (2048 bytes a slot) and after
// them the border cells below the grid's first voxel layer: 3 x 9 x 9 u32 a slot
// (MESH_BORDER_WORDS_PER_SLOT in shaders/include/surface_mesher.glsl). A cell's word
// is the index of its first vertex (low 28 bits; a cell has one vertex per loop of
// the surface on its boundary, then the vertices of its tube faces), bit 28 when it
// has more than one, its tube faces in bits 29 to 31 (MESH_TUNNEL_SHIFT), or
// kMesherNoVertex.
inline constexpr uint32_t kMesherBorderBytesPerSlot = 243 * 4;

// mesh_counters words: vertices placed, indices written (whole triangles only, never
// beyond the capacities), cells refused for want of vertex room, quads refused for
// want of index room.
inline constexpr uint32_t kMeshCounterVertices = 0;
inline constexpr uint32_t kMeshCounterIndices = 1;
inline constexpr uint32_t kMeshCounterRefusedCells = 2;
inline constexpr uint32_t kMeshCounterRefusedQuads = 3;

// One surface vertex (32 bytes), read by the liquid renderer as vertex buffer 0.
struct SurfaceVertex {
    float position[3];  // world space
    float speed;        // |u| near the vertex, world units per second (for the renderer's tint)
    float normal[3];    // unit, along the level set's gradient (out of the liquid)
    uint32_t whitewater;  // whitewater near the vertex, see kSurfaceWhitewaterScale
};

// SurfaceVertex::whitewater: the whitewater particles per square metre of surface
// around the vertex, times this (written 0 by the mesher, summed by the whitewater
// system's surface pass, WhitewaterSystem::record_surface_density).
inline constexpr float kSurfaceWhitewaterScale = 16.0f;

struct SurfaceMesherParams {
    uint64_t vertex_addr = 0;
    uint64_t index_addr = 0;
    uint64_t cell_map_addr = 0;
    uint64_t counters_addr = 0;
    uint64_t draw_args_addr = 0;
    uint32_t max_vertices = kMesherMaxVertices;
    uint32_t max_indices = kMesherMaxIndices;
};

struct SurfaceNetsPush {
    uint64_t atlas = 0;
    uint64_t params = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
};

struct SurfaceNetsFinalizePush {
    uint64_t params = 0;
};

static_assert(sizeof(SurfaceVertex) == 32);
static_assert(offsetof(SurfaceVertex, speed) == 12);
static_assert(offsetof(SurfaceVertex, normal) == 16);
static_assert(offsetof(SurfaceVertex, whitewater) == 28);
static_assert(sizeof(SurfaceMesherParams) == 48);
static_assert(offsetof(SurfaceMesherParams, draw_args_addr) == 32);
static_assert(offsetof(SurfaceMesherParams, max_vertices) == 40);
static_assert(offsetof(SurfaceMesherParams, max_indices) == 44);
static_assert(sizeof(SurfaceNetsPush) == 24);
static_assert(offsetof(SurfaceNetsPush, velocity_ping) == 16);
static_assert(offsetof(SurfaceNetsPush, levelset_ping) == 20);
static_assert(sizeof(SurfaceNetsFinalizePush) == 8);

}  // namespace qh::sim
