// Push blocks of the liquid solver's passes. Host twin: sim/liquid/liquid_push.h. A shader
// defines the macro of its block before including this file.
#ifndef QH_LIQUID_PUSH_GLSL
#define QH_LIQUID_PUSH_GLSL

#include "atlas_header.glsl"
#include "liquid_block.glsl"

#if defined(QH_PUSH_LIQUID_MARK_PRESET)
layout(push_constant, std430) uniform LiquidMarkPresetPush {
    AtlasHeaderBuf atlas;  // 0
    uint preset;  // 8
    uint zero;  // 12
} pc;

#elif defined(QH_PUSH_LIQUID_INIT_PRESET)
layout(push_constant, std430) uniform LiquidInitPresetPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint preset;  // 16
    uint zero;  // 20
} pc;

#elif defined(QH_PUSH_LIQUID_MARK_BRICKS)
layout(push_constant, std430) uniform LiquidMarkBricksPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint particle_ping;  // 16
    uint zero;  // 20
} pc;

#elif defined(QH_PUSH_LIQUID_EMIT)
layout(push_constant, std430) uniform LiquidEmitPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint velocity_ping;  // 16
    uint levelset_ping;  // 20
    uint particle_ping;  // 24
    uint emitter_count;  // 28
    float dt;  // 32
    uint seed;  // 36
} pc;

#elif defined(QH_PUSH_LIQUID_ADVECT_GRID)
layout(push_constant, std430) uniform LiquidAdvectGridPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint velocity_ping;  // 16
    uint levelset_source;  // 20
    uint levelset_destination;  // 24
    uint collider_count;  // 28
    float dt;  // 32
    uint zero;  // 36
} pc;

#elif defined(QH_PUSH_LIQUID_P2G)
layout(push_constant, std430) uniform LiquidP2GPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint particle_ping;  // 16
    uint zero;  // 20
} pc;

#elif defined(QH_PUSH_LIQUID_NORMALIZE)
layout(push_constant, std430) uniform LiquidNormalizePush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint velocity_ping;  // 16
    uint levelset_source;  // 20
    uint levelset_destination;  // 24
    uint collider_count;  // 28
} pc;

#elif defined(QH_PUSH_LEVELSET_REINIT)
layout(push_constant, std430) uniform LevelSetReinitPush {
    AtlasHeaderBuf atlas;  // 0
    uint source;  // 8
    uint destination;  // 12
    uint collider_count;  // 16
    float step;  // 20
} pc;

#elif defined(QH_PUSH_LIQUID_FORCES)
layout(push_constant, std430) uniform LiquidForcesPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;  // 8
    uint levelset_ping;  // 12
    uint collider_count;  // 16
    float dt;  // 20
    float gravity;  // 24
    float viscosity;  // 28
    float surface_tension;  // 32
    float sim_time;  // 36
} pc;

#elif defined(QH_PUSH_LIQUID_G2P)
layout(push_constant, std430) uniform LiquidG2PPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint particle_ping;  // 16
    uint velocity_ping;  // 20
    uint levelset_ping;  // 24
    uint collider_count;  // 28
    float dt;  // 32
    float gravity;  // 36
    float flip_ratio;  // 40
    uint zero;  // 44
} pc;

#elif defined(QH_PUSH_LIQUID_COMPACT)
layout(push_constant, std430) uniform LiquidCompactPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint source;  // 16
    uint destination;  // 20
    uint levelset_ping;  // 24
    uint collider_count;  // 28
    uint velocity_ping;  // 32
    float dt;  // 36
} pc;

#elif defined(QH_PUSH_LIQUID_RESEED)
layout(push_constant, std430) uniform LiquidReseedPush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint particle_ping;  // 16
    uint velocity_ping;  // 20
    uint levelset_ping;  // 24
    uint collider_count;  // 28
    uint seed;  // 32
    float dt;  // 36
} pc;

#elif defined(QH_PUSH_LIQUID_AIR_BAND)
layout(push_constant, std430) uniform LiquidAirBandPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;  // 8
    uint levelset_ping;  // 12
    uint collider_count;  // 16
    uint source;  // 20
    uint apply;  // 24
    uint pad0;  // 28
} pc;

#elif defined(QH_PUSH_LIQUID_FINALIZE)
layout(push_constant, std430) uniform LiquidFinalizePush {
    LiquidBlockBuf block;  // 0
} pc;

#elif defined(QH_PUSH_LIQUID_VOLUME)
layout(push_constant, std430) uniform LiquidVolumePush {
    AtlasHeaderBuf atlas;  // 0
    LiquidBlockBuf block;  // 8
    uint levelset_ping;  // 16
    uint collider_count;  // 20
    uint mode;  // 24
    uint sources;  // 28
    float rate;  // 32
    uint zero;  // 36
} pc;
#endif

#endif
