#pragma once
// The 416-byte parameter block of a brick atlas, read by every grid shader through its
// buffer device address (AtlasHeaderBuf in shaders/include/atlas_header.glsl, which
// must keep the same offsets). Little-endian; every address is a 64-bit buffer device
// address, 0 when its buffer does not exist.

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// mesh_sdf_mode: what a mesh signed-distance source is to the atlas (the mode
// BrickAtlas::set_mesh_sdf takes); 0 when cleared.
inline constexpr uint32_t kMeshSdfModeCollider = 1;
inline constexpr uint32_t kMeshSdfModeEmitter = 2;

struct AtlasHeader {
    uint64_t channel_addr[6] = {};        // 0: velocity A/B, scratch, scalars A/B, scratch
    uint64_t brick_scratch_addr[3] = {};  // 48
    uint64_t brick_lookup_addr = 0;       // 72: i32 slot per brick cell, -1 when empty
    uint64_t brick_info_addr = 0;         // 80
    uint64_t active_list_addr = 0;        // 88
    uint64_t brick_flags_addr = 0;        // 96
    uint64_t free_list_addr = 0;          // 104
    uint64_t counters_addr = 0;           // 112
    uint64_t indirect_args_addr = 0;      // 120
    uint64_t occupancy_addr = 0;          // 128
    uint64_t mg_x_addr[4] = {};           // 136
    uint64_t mg_b_addr[4] = {};           // 168
    uint64_t emitter_addr = 0;            // 200
    uint64_t collider_addr = 0;           // 208
    uint64_t liquid_scratch_addr[2] = {}; // 216
    uint64_t liquid_cell_addr = 0;        // 232
    uint64_t mg_w_addr[4] = {};           // 240
    uint64_t force_field_addr = 0;        // 272
    uint64_t mesh_sdf_addr = 0;           // 280
    uint64_t color_channel_addr[3] = {};  // 288: channels 6, 7, 8 (smoke colour A/B, scratch)
    uint64_t reserved0 = 0;               // 312
    uint32_t dims[3] = {16, 16, 16};      // 320: brick grid size
    uint32_t max_bricks = 2048;           // 332
    float domain_min[3] = {-2.0f, -2.0f, 0.0f};  // 336
    float voxel_size = 0.03125f;                 // 348
    float domain_max[3] = {2.0f, 2.0f, 4.0f};    // 352
    float inv_voxel_size = 32.0f;                // 364
    uint32_t flags = 0;              // 368: bit 0 closed walls, bit 1 liquid atlas
    uint32_t force_field_count = 0;  // 372
    uint32_t mesh_sdf_flags = 0;     // 376: bit 0 present, bit 1 collider, bit 2 emitter
    uint32_t reserved1 = 0;          // 380
    float mesh_sdf_origin[3] = {};   // 384
    float mesh_sdf_voxel = 0.1f;     // 396
    uint32_t mesh_sdf_dims[3] = {};  // 400
    uint32_t mesh_sdf_mode = 0;      // 412: 1 collider, 2 emitter, 0 cleared
};

// Channel i (0..8) of the header: 0..5 sit at the start, 6..8 after the mesh SDF address.
inline uint64_t& atlas_channel_addr(AtlasHeader& header, uint32_t channel) {
    return channel < 6 ? header.channel_addr[channel] : header.color_channel_addr[channel - 6];
}

static_assert(sizeof(AtlasHeader) == 416);
static_assert(offsetof(AtlasHeader, brick_scratch_addr) == 48);
static_assert(offsetof(AtlasHeader, brick_lookup_addr) == 72);
static_assert(offsetof(AtlasHeader, brick_info_addr) == 80);
static_assert(offsetof(AtlasHeader, active_list_addr) == 88);
static_assert(offsetof(AtlasHeader, brick_flags_addr) == 96);
static_assert(offsetof(AtlasHeader, free_list_addr) == 104);
static_assert(offsetof(AtlasHeader, counters_addr) == 112);
static_assert(offsetof(AtlasHeader, indirect_args_addr) == 120);
static_assert(offsetof(AtlasHeader, occupancy_addr) == 128);
static_assert(offsetof(AtlasHeader, mg_x_addr) == 136);
static_assert(offsetof(AtlasHeader, mg_b_addr) == 168);
static_assert(offsetof(AtlasHeader, emitter_addr) == 200);
static_assert(offsetof(AtlasHeader, collider_addr) == 208);
static_assert(offsetof(AtlasHeader, liquid_scratch_addr) == 216);
static_assert(offsetof(AtlasHeader, liquid_cell_addr) == 232);
static_assert(offsetof(AtlasHeader, mg_w_addr) == 240);
static_assert(offsetof(AtlasHeader, force_field_addr) == 272);
static_assert(offsetof(AtlasHeader, mesh_sdf_addr) == 280);
static_assert(offsetof(AtlasHeader, color_channel_addr) == 288);
static_assert(offsetof(AtlasHeader, reserved0) == 312);
static_assert(offsetof(AtlasHeader, dims) == 320);
static_assert(offsetof(AtlasHeader, max_bricks) == 332);
static_assert(offsetof(AtlasHeader, domain_min) == 336);
static_assert(offsetof(AtlasHeader, voxel_size) == 348);
static_assert(offsetof(AtlasHeader, domain_max) == 352);
static_assert(offsetof(AtlasHeader, inv_voxel_size) == 364);
static_assert(offsetof(AtlasHeader, flags) == 368);
static_assert(offsetof(AtlasHeader, force_field_count) == 372);
static_assert(offsetof(AtlasHeader, mesh_sdf_flags) == 376);
static_assert(offsetof(AtlasHeader, reserved1) == 380);
static_assert(offsetof(AtlasHeader, mesh_sdf_origin) == 384);
static_assert(offsetof(AtlasHeader, mesh_sdf_voxel) == 396);
static_assert(offsetof(AtlasHeader, mesh_sdf_dims) == 400);
static_assert(offsetof(AtlasHeader, mesh_sdf_mode) == 412);

}  // namespace qh::sim
