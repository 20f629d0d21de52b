#pragma once
// The liquid solver's 128-byte parameter block, read by the liquid shaders through
// its device address. GLSL twin: shaders/include/liquid_block.glsl (offsets checked
// by the block layout test).

#include <cstddef>
#include <cstdint>

namespace qh::sim {

inline constexpr uint32_t kLiquidMaxParticles = 1048576;
inline constexpr uint32_t kLiquidSecondCapacity = 262144;

struct LiquidBlock {
    uint64_t particle_addr[2] = {0, 0};
    uint64_t particle_aux_addr[2] = {0, 0};
    uint64_t particle_counters_addr = 0;
    uint64_t particle_dispatch_args_addr = 0;
    uint64_t particle_draw_args_addr = 0;
    uint64_t transfer_grid_addr[3] = {0, 0, 0};
    uint64_t reserved[4] = {0, 0, 0, 0};
    uint32_t max_particles = kLiquidMaxParticles;
    uint32_t second_capacity = kLiquidSecondCapacity;
    uint32_t reserved_words[2] = {0, 0};
};

static_assert(sizeof(LiquidBlock) == 128);
static_assert(offsetof(LiquidBlock, particle_aux_addr) == 16);
static_assert(offsetof(LiquidBlock, particle_counters_addr) == 32);
static_assert(offsetof(LiquidBlock, particle_dispatch_args_addr) == 40);
static_assert(offsetof(LiquidBlock, particle_draw_args_addr) == 48);
static_assert(offsetof(LiquidBlock, transfer_grid_addr) == 56);
static_assert(offsetof(LiquidBlock, reserved) == 80);
static_assert(offsetof(LiquidBlock, max_particles) == 112);
static_assert(offsetof(LiquidBlock, second_capacity) == 116);
static_assert(offsetof(LiquidBlock, reserved_words) == 120);

}  // namespace qh::sim
