// The liquid solver's 128-byte parameter block. Host twin: sim/liquid/liquid_block.h.
#ifndef QH_LIQUID_BLOCK_GLSL
#define QH_LIQUID_BLOCK_GLSL

#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(buffer_reference, std430, buffer_reference_align = 8) buffer LiquidBlockBuf {
    uint64_t particle_addr[2];              // 0
    uint64_t particle_aux_addr[2];          // 16
    uint64_t particle_counters_addr;        // 32
    uint64_t particle_dispatch_args_addr;   // 40
    uint64_t particle_draw_args_addr;       // 48
    uint64_t transfer_grid_addr[3];         // 56
    uint64_t reserved[4];                   // 80
    uint max_particles;                     // 112
    uint second_capacity;                   // 116
    uint reserved_words[2];                 // 120
};

#endif
