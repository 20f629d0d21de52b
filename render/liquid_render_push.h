#pragma once
// The liquid renderer's two push blocks. GLSL twin: shaders/include/liquid_render_push.glsl
// (offsets checked against compiled SPIR-V by the block layout test).
//
// Every liquid draw pushes only the device address of this frame's LiquidRenderUbo;
// the depth smoothing adds the direction of its pass in pixels, (1, 0) then (0, 1).

#include <cstddef>
#include <cstdint>

namespace qh::render {

struct LiquidDrawPush {
    uint64_t ubo_addr = 0;
};

struct LiquidSmoothPush {
    uint64_t ubo_addr = 0;
    uint32_t step_x = 0;
    uint32_t step_y = 0;
};

static_assert(sizeof(LiquidDrawPush) == 8);
static_assert(offsetof(LiquidDrawPush, ubo_addr) == 0);
static_assert(sizeof(LiquidSmoothPush) == 16);
static_assert(offsetof(LiquidSmoothPush, ubo_addr) == 0);
static_assert(offsetof(LiquidSmoothPush, step_x) == 8);
static_assert(offsetof(LiquidSmoothPush, step_y) == 12);

}  // namespace qh::render
