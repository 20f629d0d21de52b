// Push blocks of the liquid pressure multigrid. Host twin: sim/liquid/liquid_gmg_push.h
// (it also says where pressure, right-hand side, weights and masks live). A shader
// defines the macro of its block before including this file. The one-workgroup
// pass over the small levels takes the gas block (gmg_push.glsl).
#ifndef QH_LIQUID_GMG_PUSH_GLSL
#define QH_LIQUID_GMG_PUSH_GLSL

#include "atlas_header.glsl"

#if defined(QH_PUSH_LIQUID_DIVERGENCE)
layout(push_constant, std430) uniform LiquidDivergencePush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint levelset_ping;    // 12
    uint collider_count;   // 16
    uint cold_start;       // 20
    float surface_pressure;  // 24: sigma dt / dx (surface tension), 0 = off
    uint zero;             // 28
} pc;
#elif defined(QH_PUSH_LIQUID_SMOOTH_SPARSE)
layout(push_constant, std430) uniform LiquidSmoothSparsePush {
    AtlasHeaderBuf atlas;        // 0
    uint levelset_ping;          // 8
    uint collider_count;         // 12
    uint voxels_per_invocation;  // 16
    uint colour;                 // 20
} pc;
#elif defined(QH_PUSH_LIQUID_SPARSE_LEVEL)
layout(push_constant, std430) uniform LiquidSparseLevelPush {
    AtlasHeaderBuf atlas;  // 0
    uint levelset_ping;    // 8
    uint collider_count;   // 12
    uint level0_edge;      // 16
    uint zero;             // 20
} pc;
#elif defined(QH_PUSH_LIQUID_SMOOTH_DENSE)
layout(push_constant, std430) uniform LiquidSmoothDensePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t x;            // 8
    uint64_t b;            // 16
    uint64_t w;            // 24
    uint edge;             // 32
    uint colour;           // 36
} pc;
#elif defined(QH_PUSH_LIQUID_RESTRICT_DENSE)
layout(push_constant, std430) uniform LiquidRestrictDensePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t fine_x;       // 8
    uint64_t fine_b;       // 16
    uint64_t fine_w;       // 24
    uint64_t coarse_x;     // 32
    uint64_t coarse_b;     // 40
    uint64_t coarse_w;     // 48
    uint fine_edge;        // 56
    uint coarse_edge;      // 60
} pc;
#elif defined(QH_PUSH_LIQUID_PROLONGATE_DENSE)
layout(push_constant, std430) uniform LiquidProlongateDensePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t fine_x;       // 8
    uint64_t fine_w;       // 16
    uint64_t coarse_x;     // 24
    uint64_t coarse_w;     // 32
    uint fine_edge;        // 40
    uint coarse_edge;      // 44
} pc;
#elif defined(QH_PUSH_LIQUID_PROJECT)
layout(push_constant, std430) uniform LiquidProjectPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint levelset_ping;    // 12
    uint collider_count;   // 16
    float surface_pressure;  // 20: as in LiquidDivergencePush
} pc;
#elif defined(QH_PUSH_LIQUID_EXTRAPOLATE)
layout(push_constant, std430) uniform LiquidExtrapolatePush {
    AtlasHeaderBuf atlas;       // 0
    uint source_velocity;       // 8
    uint destination_velocity;  // 12
    uint source_mask;           // 16
    uint destination_mask;      // 20
    uint collider_count;        // 24
    uint zero;                  // 28
} pc;
#endif

#endif
