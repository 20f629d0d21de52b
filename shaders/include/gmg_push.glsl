// Push blocks of the gas pressure multigrid. Host twin: sim/grid/gmg_push.h. A shader
// defines the macro of its block before including this file.
#ifndef QH_GMG_PUSH_GLSL
#define QH_GMG_PUSH_GLSL

#include "atlas_header.glsl"

#if defined(QH_PUSH_GMG_DIVERGENCE)
layout(push_constant, std430) uniform GmgDivergencePush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint scalar_ping;      // 12
    uint collider_count;   // 16
    uint cold_start;       // 20
    float expansion;       // 24: source per second times the voxel size
    uint keep_open_faces;  // 28: 0 extrapolate the open faces first (a solve), 1 keep them
} pc;
#elif defined(QH_PUSH_GMG_SMOOTH_SPARSE)
layout(push_constant, std430) uniform GmgSmoothSparsePush {
    AtlasHeaderBuf atlas;        // 0
    uint collider_count;         // 8
    uint voxels_per_invocation;  // 12
    uint colour;                 // 16
    uint pad;                    // 20
} pc;
#elif defined(QH_PUSH_GMG_SPARSE_LEVEL)
layout(push_constant, std430) uniform GmgSparseLevelPush {
    AtlasHeaderBuf atlas;  // 0
    uint collider_count;   // 8
    uint level0_edge;      // 12
} pc;
#elif defined(QH_PUSH_GMG_SMOOTH_DENSE)
layout(push_constant, std430) uniform GmgSmoothDensePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t x;            // 8
    uint64_t b;            // 16
    uint edge;             // 24
    uint colour;           // 28
} pc;
#elif defined(QH_PUSH_GMG_RESTRICT_DENSE)
layout(push_constant, std430) uniform GmgRestrictDensePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t fine_x;       // 8
    uint64_t fine_b;       // 16
    uint64_t coarse_x;     // 24
    uint64_t coarse_b;     // 32
    uint fine_edge;        // 40
    uint coarse_edge;      // 44
} pc;
#elif defined(QH_PUSH_GMG_PROLONGATE_DENSE)
layout(push_constant, std430) uniform GmgProlongateDensePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t fine_x;       // 8
    uint64_t coarse_x;     // 16
    uint fine_edge;        // 24
    uint coarse_edge;      // 28
} pc;
#elif defined(QH_PUSH_GMG_SMALL_LEVELS)
layout(push_constant, std430) uniform GmgSmallLevelsPush {
    AtlasHeaderBuf atlas;  // 0
    uint first_level;      // 8
    uint zero;             // 12
    uint edges[4];         // 16
    uint sweeps[4];        // 32: per level, each leg; [3] the coarsest solve's
} pc;
#elif defined(QH_PUSH_GMG_PROJECT)
layout(push_constant, std430) uniform GmgProjectPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint collider_count;   // 12
} pc;
#endif

#endif
