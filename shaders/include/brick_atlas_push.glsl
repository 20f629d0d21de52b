// Push blocks of the brick management passes and the brick flag bits.
// Host twin: sim/grid/brick_atlas_push.h. A shader defines the macro of the block it
// uses before including this file (a shader has one push block).
#ifndef QH_BRICK_ATLAS_PUSH_GLSL
#define QH_BRICK_ATLAS_PUSH_GLSL

#include "atlas_header.glsl"

#if defined(QH_PUSH_BRICK_ALLOCATE)
layout(push_constant, std430) uniform BrickAllocatePush {
    AtlasHeaderBuf atlas;  // 0
    uint pass;             // 8
    uint emitter_count;    // 12
} pc;
#elif defined(QH_PUSH_BRICK_LIST)
layout(push_constant, std430) uniform BrickListPush {
    AtlasHeaderBuf atlas;  // 0
} pc;
#elif defined(QH_PUSH_BRICK_ACTIVITY)
layout(push_constant, std430) uniform BrickActivityPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint scalar_ping;      // 12
    uint mode;             // 16: 0 gas, 1 liquid
    uint levelset_ping;    // 20
} pc;
#endif

const uint BRICK_IN_USE = 1u;
const uint BRICK_QUIET = 2u;
const uint BRICK_BUSY = 4u;
const uint BRICK_VISIBLE = 8u;
const uint BRICK_NEW = 16u;
const uint BRICK_QUIET_COUNT_SHIFT = 8u;
const uint BRICK_QUIET_COUNT_MASK = 0xFF00u;

const uint COUNTER_ACTIVE = 0u;
const uint COUNTER_FREE = 1u;
const uint COUNTER_POOL_EXHAUSTED = 2u;

#endif
