// Source records the host uploads each frame (emitters, colliders, force fields),
// reached through the atlas header's emitter_addr, collider_addr and
// force_field_addr. Host twin: sim/solver_records.h (std430 gives the same offsets).
#ifndef QH_SOLVER_RECORDS_GLSL
#define QH_SOLVER_RECORDS_GLSL

#extension GL_EXT_buffer_reference : require

struct GpuEmitter {
    vec3 position;       // 0
    float radius;        // 12
    vec3 half_extents;   // 16
    float shape;         // 28: 0 sphere, 1 box, 2 cylinder, 3 cone, 4 torus
    vec3 velocity;       // 32
    float density_rate;  // 44
    float temperature;   // 48
    float fuel_rate;     // 52
    float noise_mask;    // 56
    float enabled;       // 60
    vec3 tint;           // 64
    float tint_mix;      // 76
};

struct GpuCollider {
    vec3 position;        // 0
    float shape;          // 12: 1 box, 0 sphere
    vec3 half_extents;    // 16
    float enabled;        // 28
    mat4 world_to_local;  // 32
};

struct GpuForceField {
    vec3 position;     // 0
    float radius;      // 12
    vec3 axis;         // 16
    float strength;    // 28
    float falloff;     // 32
    float frequency;   // 36
    float swirl;       // 40
    float enabled;     // 44
    uint type;         // 48
    uint reserved[3];  // 52
};

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer GpuEmitterBuf { GpuEmitter v[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer GpuColliderBuf { GpuCollider v[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer GpuForceFieldBuf { GpuForceField v[]; };

bool record_enabled(float enabled) { return enabled >= 0.5; }

#endif
