#pragma once
// Push-constant blocks of the brick management passes, and the brick flag word
// those passes share. GLSL twin: shaders/include/brick_atlas_push.glsl (same
// offsets, checked against the compiled shaders by the block layout test).

#include <cstddef>
#include <cstdint>

namespace qh::sim {

// grid/brick_allocate: pass 0 marks the cells that want a brick, pass 1 hands out
// slots to the marked cells.
struct BrickAllocatePush {
    uint64_t atlas = 0;          // device address of the atlas header
    uint32_t pass = 0;           // 0 or 1
    uint32_t emitter_count = 0;  // valid emitter records, 0..16
};

// grid/brick_active_list and grid/brick_clear_new.
struct BrickListPush {
    uint64_t atlas = 0;
};

// grid/brick_update_activity.
struct BrickActivityPush {
    uint64_t atlas = 0;
    uint32_t velocity_ping = 0;  // gas
    uint32_t scalar_ping = 0;    // gas
    uint32_t mode = 0;           // kActivityModeGas or kActivityModeLiquid
    uint32_t levelset_ping = 0;  // liquid
};

inline constexpr uint32_t kActivityModeGas = 0;
inline constexpr uint32_t kActivityModeLiquid = 1;

static_assert(sizeof(BrickAllocatePush) == 16);
static_assert(offsetof(BrickAllocatePush, pass) == 8);
static_assert(offsetof(BrickAllocatePush, emitter_count) == 12);
static_assert(sizeof(BrickListPush) == 8);
static_assert(sizeof(BrickActivityPush) == 24);
static_assert(offsetof(BrickActivityPush, velocity_ping) == 8);
static_assert(offsetof(BrickActivityPush, scalar_ping) == 12);
static_assert(offsetof(BrickActivityPush, mode) == 16);
static_assert(offsetof(BrickActivityPush, levelset_ping) == 20);

// brick_flags word of a slot; 0 for a free slot.
//   bit 0  in use
//   bit 1  quiet: held nothing at the last activity pass
//   bit 2  busy: held velocity or scalars at the last activity pass (or just handed out)
//   bit 3  visible: held smoke or heat that makes it open its six neighbours
//   bit 4  handed out this step: the clear-new pass zeroes its voxels
//   bits 8..15  consecutive quiet steps; the slot retires at kRetireQuietSteps
// The CPU atlas upload writes in-use | busy or in-use | quiet with a quiet count of
// 0, and never the handed-out bit, so uploaded voxels are kept.
inline constexpr uint32_t kBrickInUse = 1u << 0;
inline constexpr uint32_t kBrickQuiet = 1u << 1;
inline constexpr uint32_t kBrickBusy = 1u << 2;
inline constexpr uint32_t kBrickVisible = 1u << 3;
inline constexpr uint32_t kBrickNew = 1u << 4;
inline constexpr uint32_t kBrickQuietCountShift = 8;
inline constexpr uint32_t kBrickQuietCountMask = 0xFFu << kBrickQuietCountShift;

// Indices of the counters words.
inline constexpr uint32_t kCounterActive = 0;
inline constexpr uint32_t kCounterFree = 1;
inline constexpr uint32_t kCounterPoolExhausted = 2;  // cells that found no free slot in the last step

}  // namespace qh::sim
