#pragma once
// Two scene-level actions of the workspace: switching the main gas domain between
// its three brick-grid resolutions, and turning the scene into one of the four
// starter liquid scenes. Both take references to exactly the application object's
// members they touch, so the object's own members are one-line calls.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/graph_sync.h"
#include "scene/scene.h"
#include "sim/grid/brick_grid.h"
#include "sim/solver_records.h"

namespace qh::rhi {
class VkContext;
}  // namespace qh::rhi

namespace qh::sim {
struct PyroSolver;
struct LiquidSolver;
struct OceanParams;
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

// Sets grid_preset to the clamped preset, then (with a device) waits for it to be
// idle and resizes only the main gas solver to the preset's brick grid and
// capacity, keeping the rest of its configuration. On success the scene's first
// Sparse Domain takes the preset, the mesh SDF counts as gone and the status line
// says the new size; a refused size keeps the old domain and says so. False
// without a device or when the solver refused.
bool apply_domain_resolution(const rhi::VkContext& vk, sim::PyroSolver& pyro, Scene& scene, int32_t preset,
                             int32_t& grid_preset, bool& mesh_sdf_uploaded, std::string& status_text);

// ---- Liquid starter scenes ----------------------------------------------------------

// Where each starter puts its liquid emitter and sphere collider; the starter's
// water block itself is seeded by the liquid solver's reset.
inline constexpr glm::vec3 kStarterEmitterLocation{-1.35f, 0.0f, 2.6f};
inline constexpr glm::vec3 kStarterEmitterScale{0.55f, 0.85f, 0.45f};

// Steps the starter takes on the scene alone: smoke emitters hidden, the liquid
// emitter shown only for "Waterfall Basin" (and added when missing), the sphere
// collider placed per starter. `preset` outside 0..3 places nothing but hides the
// smoke emitters and the liquid emitters.
void apply_liquid_starter_to_scene(Scene& scene, int32_t preset);

// The application object's members a starter scene touches.
struct LiquidStarterTargets {
    const rhi::VkContext& vk;
    sim::LiquidSolver& liquid;
    SimGraphSync graph;  // the scene, the graph, the solver mode and the parameters
    sim::LiquidPreset& liquid_preset;
    bool& ocean_enabled;
    sim::OceanParams& ocean_params;
    float& ocean_time;
    bool& ocean_spectrum_valid;
    bool drive_from_sim_graph;
    std::string& project_name;
    bool& mesh_sdf_uploaded;
    bool& surface_mesh_dirty;
};

// Turns the workspace into starter scene `preset` ("Dam Break", "Splash Drop",
// "Waterfall Basin", "Ocean Wake"): liquid mode with closed walls, the ocean only
// for "Ocean Wake" while the graph does not drive, the scene objects placed, the
// liquid solver reset and seeded with the starter, the timeline at its start and,
// unless the graph drives, the simulation graph rebuilt. Without a device the
// solver steps are left out.
void apply_liquid_preset(const LiquidStarterTargets& targets, int32_t preset);

}  // namespace qh::ui
