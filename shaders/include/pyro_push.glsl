// Push blocks of the GPU pyro solver. Host twin: sim/pyro/pyro_push.h. A shader defines
// the macro of its block before including this file. Groups of four floats that
// would start at an offset not divisible by 16 are single floats.
#ifndef QH_PYRO_PUSH_GLSL
#define QH_PYRO_PUSH_GLSL

#include "atlas_header.glsl"

#if defined(QH_PUSH_EMITTER_INJECT)
layout(push_constant, std430) uniform EmitterInjectPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint scalar_ping;      // 12
    uint emitter_count;    // 16
    uint collider_count;   // 20
    float dt;              // 24
    float sim_time;        // 28
} pc;
#elif defined(QH_PUSH_COMBUSTION)
layout(push_constant, std430) uniform CombustionPush {
    AtlasHeaderBuf atlas;        // 0
    uint scalar_ping;            // 8
    float dt;                    // 12
    float ignition_temperature;  // 16
    float burn_rate;             // 20
    float heat_release;          // 24
    float smoke_yield;           // 28
    float cooling;               // 32
    float dissipation;           // 36
} pc;
#elif defined(QH_PUSH_BUOYANCY_VORTICITY)
layout(push_constant, std430) uniform BuoyancyVorticityPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint scalar_ping;      // 12
    uint collider_count;   // 16
    float dt;              // 20
    float sim_time;        // 24
    float buoyancy;        // 28
    float smoke_weight;    // 32
    float vorticity;       // 36
    float turbulence;      // 40
    float forces_extra;    // 44
    uint zero;             // 48
} pc;
#elif defined(QH_PUSH_SEMI_LAGRANGIAN)
layout(push_constant, std430) uniform SemiLagrangianPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint scalar_ping;      // 12
    uint collider_count;   // 16
    float dt;              // 20
} pc;
#elif defined(QH_PUSH_MACCORMACK)
layout(push_constant, std430) uniform MacCormackPush {
    AtlasHeaderBuf atlas;  // 0
    uint velocity_ping;    // 8
    uint scalar_ping;      // 12
    uint collider_count;   // 16
    uint clamp_flag;       // 20
    float dt;              // 24
} pc;
#elif defined(QH_PUSH_DENSITY_CONSERVE)
layout(push_constant, std430) uniform DensityConservePush {
    AtlasHeaderBuf atlas;  // 0
    uint64_t budget;       // 8: record_count records of 8 floats, then factor and peak
    uint velocity_ping;    // 16
    uint scalar_ping;      // 20
    uint collider_count;   // 24
    uint mode;             // 28: 0 budget, 1 total, 2 factor, 3 rescale
    float dt;              // 32
    uint record_count;     // 36
} pc;
#endif

#endif
