// The 416-byte brick-atlas parameter block, reached through its buffer device address.
// Host twin: sim/grid/atlas_header.h (same member order and offsets; std430 gives them here).
#ifndef QH_ATLAS_HEADER_GLSL
#define QH_ATLAS_HEADER_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(buffer_reference, std430, buffer_reference_align = 16) buffer AtlasHeaderBuf {
    uint64_t channel_addr[6];        // 0
    uint64_t brick_scratch_addr[3];  // 48
    uint64_t brick_lookup_addr;      // 72
    uint64_t brick_info_addr;        // 80
    uint64_t active_list_addr;       // 88
    uint64_t brick_flags_addr;       // 96
    uint64_t free_list_addr;         // 104
    uint64_t counters_addr;          // 112
    uint64_t indirect_args_addr;     // 120
    uint64_t occupancy_addr;         // 128
    uint64_t mg_x_addr[4];           // 136
    uint64_t mg_b_addr[4];           // 168
    uint64_t emitter_addr;           // 200
    uint64_t collider_addr;          // 208
    uint64_t liquid_scratch_addr[2]; // 216
    uint64_t liquid_cell_addr;       // 232
    uint64_t mg_w_addr[4];           // 240
    uint64_t force_field_addr;       // 272
    uint64_t mesh_sdf_addr;          // 280
    uint64_t color_channel_addr[3];  // 288: channels 6, 7, 8
    uint64_t reserved0;              // 312
    uvec3 dims;                      // 320
    uint max_bricks;                 // 332
    vec3 domain_min;                 // 336
    float voxel_size;                // 348
    vec3 domain_max;                 // 352
    float inv_voxel_size;            // 364
    uint flags;                      // 368: bit 0 closed walls, bit 1 liquid atlas
    uint force_field_count;          // 372
    uint mesh_sdf_flags;             // 376
    uint reserved1;                  // 380
    vec3 mesh_sdf_origin;            // 384
    float mesh_sdf_voxel;            // 396
    uvec3 mesh_sdf_dims;             // 400
    uint mesh_sdf_mode;              // 412
};

#endif
