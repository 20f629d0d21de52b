#pragma once
// The rules behind two scene-level actions of the workspace (members of the
// application object, scene_actions.cpp): switching the main gas domain between
// its three brick-grid resolutions, and turning the scene into one of the four
// starter liquid scenes. What needs no application object is here: the presets,
// the start-up domain, the gas solver's resize and the starters' placements.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "sim/grid/brick_grid.h"
#include "sim/solver_records.h"

namespace qh::rhi {
class VkContext;
}  // namespace qh::rhi

namespace qh::sim {
struct PyroSolver;
struct CpuPyroSolver;
}  // namespace qh::sim

namespace qh::ui {

// ---- Grid resolution ---------------------------------------------------------------

inline constexpr int32_t kGridPresetCount = 3;

struct GridResolution {
    uint32_t bricks_per_axis = 16;
    uint32_t brick_capacity = 2048;
};

// Presets 0 (16 bricks per axis, 2048 bricks), 1 (32, 4096) and 2 (64, 6144); other
// values are clamped to 0..2.
int32_t clamp_grid_preset(int32_t preset);
GridResolution grid_resolution(int32_t preset);

// The domain the solvers start on. `bricks_per_axis` is the value of the environment
// variable QUELLHAVEN_DOMAIN_BRICKS (null when unset): a whole number from 4 to 16
// gives that many bricks per axis over the same box (coarser voxels, room for every
// brick), for quick runs on a slow or software device; anything else, the default
// 16 bricks per axis and 2048 slots.
sim::BrickAtlasConfig startup_domain(const char* bricks_per_axis);

// "Resized sparse domain to 512^3 (6144 bricks)" for the (clamped) preset.
std::string domain_resized_status(int32_t preset);
inline constexpr const char* kDomainResizeFailedStatus =
    "Domain resize failed (insufficient VRAM or invalid config).";

// Waits for the device to be idle and resizes the solver to the (clamped)
// preset's brick grid and capacity, keeping the rest of its configuration. False
// when the solver refused the size; it keeps its old domain then.
bool resize_gas_domain(const rhi::VkContext& vk, sim::PyroSolver& pyro, int32_t preset);

// Gives the CPU gas solver the (clamped) preset's brick grid and capacity over its
// own box, so that its state still fits the GPU atlas the viewport draws it from.
// A solver already sized is sized again on a new pool of `workers` threads and
// starts empty, as the GPU solver does after its resize; one not sized yet only
// takes the configuration it will be sized with when first needed.
void resize_cpu_gas_domain(sim::CpuPyroSolver& cpu, int32_t preset, uint32_t workers);

// ---- Liquid starter scenes ----------------------------------------------------------

// Where each starter puts its liquid emitter and sphere collider; the starter's
// water block itself is seeded by the liquid solver's reset.
inline constexpr glm::vec3 kStarterEmitterLocation{-1.35f, 0.0f, 2.6f};
inline constexpr glm::vec3 kStarterEmitterScale{0.55f, 0.85f, 0.45f};
// The ocean's sea level every starter sets (the ocean shows only in "Ocean Wake").
inline constexpr float kStarterSeaLevel = 1.2f;

// Steps the starter takes on the scene alone: smoke emitters hidden, the liquid
// emitter shown only for "Waterfall Basin" (and added when missing), the sphere
// collider placed per starter. `preset` outside 0..3 places nothing but hides the
// smoke emitters and the liquid emitters.
void apply_liquid_starter_to_scene(Scene& scene, int32_t preset);

}  // namespace qh::ui
