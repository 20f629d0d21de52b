#pragma once
// Records of the whitewater system shared with its shaders. GLSL twin:
// shaders/include/whitewater_push.glsl (offsets checked against the compiled shaders
// by the block layout test). The particle record itself: sim/particles/whitewater_particle.h.

#include <cstddef>
#include <cstdint>

#include "sim/solver_records.h"

namespace qh::sim {

inline constexpr uint32_t kWhitewaterCapacity = kWhitewaterParticleCapacity;
// Particles per workgroup of the step pass (x of the dispatch arguments).
inline constexpr uint32_t kWhitewaterStepGroup = 64;

// counters words: the live count (what the dispatch and draw arguments describe), the
// count being built by the step and emit passes (may run past the capacity: records
// beyond it are not written and the finalise pass cuts the count), particles refused
// for want of room and particles born, both counted since the last reset.
inline constexpr uint32_t kWhitewaterCounterLive = 0;
inline constexpr uint32_t kWhitewaterCounterBuilding = 1;
inline constexpr uint32_t kWhitewaterCounterRefused = 2;
inline constexpr uint32_t kWhitewaterCounterBorn = 3;

// The parameter block (64 bytes, one copy: written by init and set_capacity only).
struct WhitewaterParams {
    uint64_t particle_addr[2] = {0, 0};
    uint64_t counters_addr = 0;
    uint64_t dispatch_args_addr = 0;
    uint64_t draw_args_addr = 0;
    uint32_t capacity = kWhitewaterCapacity;
    uint32_t reserved[5] = {0, 0, 0, 0, 0};
};

struct WhitewaterStepPush {
    uint64_t atlas = 0;
    uint64_t params = 0;
    uint32_t source = 0;       // particle buffer read
    uint32_t destination = 0;  // particle buffer written
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    float dt = 0.0f;
    uint32_t collider_count = 0;
};

struct WhitewaterEmitPush {
    uint64_t atlas = 0;
    uint64_t params = 0;
    uint32_t velocity_ping = 0;
    uint32_t levelset_ping = 0;
    uint32_t destination = 0;
    uint32_t collider_count = 0;
    float dt = 0.0f;
    float rate = 0.0f;
    uint32_t seed = 0;
    uint32_t zero = 0;
};

struct WhitewaterFinalizePush {
    uint64_t params = 0;
};

// The surface pass: the particles of buffer `source` onto the vertices of the
// surface mesh whose parameter block is at `mesher`.
struct WhitewaterSurfacePush {
    uint64_t atlas = 0;
    uint64_t params = 0;
    uint64_t mesher = 0;
    uint32_t source = 0;
    uint32_t zero = 0;
};

static_assert(sizeof(WhitewaterParams) == 64);
static_assert(offsetof(WhitewaterParams, counters_addr) == 16);
static_assert(offsetof(WhitewaterParams, dispatch_args_addr) == 24);
static_assert(offsetof(WhitewaterParams, draw_args_addr) == 32);
static_assert(offsetof(WhitewaterParams, capacity) == 40);
static_assert(offsetof(WhitewaterParams, reserved) == 44);
static_assert(sizeof(WhitewaterStepPush) == 40);
static_assert(offsetof(WhitewaterStepPush, source) == 16);
static_assert(offsetof(WhitewaterStepPush, destination) == 20);
static_assert(offsetof(WhitewaterStepPush, velocity_ping) == 24);
static_assert(offsetof(WhitewaterStepPush, levelset_ping) == 28);
static_assert(offsetof(WhitewaterStepPush, dt) == 32);
static_assert(offsetof(WhitewaterStepPush, collider_count) == 36);
static_assert(sizeof(WhitewaterEmitPush) == 48);
static_assert(offsetof(WhitewaterEmitPush, velocity_ping) == 16);
static_assert(offsetof(WhitewaterEmitPush, levelset_ping) == 20);
static_assert(offsetof(WhitewaterEmitPush, destination) == 24);
static_assert(offsetof(WhitewaterEmitPush, collider_count) == 28);
static_assert(offsetof(WhitewaterEmitPush, dt) == 32);
static_assert(offsetof(WhitewaterEmitPush, rate) == 36);
static_assert(offsetof(WhitewaterEmitPush, seed) == 40);
static_assert(offsetof(WhitewaterEmitPush, zero) == 44);
static_assert(sizeof(WhitewaterFinalizePush) == 8);
static_assert(sizeof(WhitewaterSurfacePush) == 32);
static_assert(offsetof(WhitewaterSurfacePush, mesher) == 16);
static_assert(offsetof(WhitewaterSurfacePush, source) == 24);
static_assert(offsetof(WhitewaterSurfacePush, zero) == 28);

}  // namespace qh::sim
