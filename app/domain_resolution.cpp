/*
 * Maps a grid preset to a brick grid, reads the start-up domain size, resizes the GPU and CPU gas
 * solvers, and rearranges scene objects for the liquid starters. Each resize goes through
 * grid_resolution, which clamps the preset, so no preset can index past the table. The liquid
 * starter walks the objects once, then appends a liquid emitter for the basin starter if none was
 * found.
 */
#include "app/domain_resolution.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "rhi/vk_context.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/pyro/pyro_solver.h"

namespace qh::ui {

// ---- Grid resolution ---------------------------------------------------------------

namespace {

// Read only through clamp_grid_preset, so it must keep exactly kGridPresetCount entries.
constexpr GridResolution kGridResolutions[kGridPresetCount] = {
    {16, 2048},
    {32, 4096},
    {64, 6144},
};

}  // namespace

int32_t clamp_grid_preset(int32_t preset) { return std::clamp(preset, 0, kGridPresetCount - 1); }

GridResolution grid_resolution(int32_t preset) { return kGridResolutions[clamp_grid_preset(preset)]; }

sim::BrickAtlasConfig startup_domain(const char* bricks_per_axis) {
    sim::BrickAtlasConfig config;
    if (bricks_per_axis == nullptr) return config;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(bricks_per_axis, &end, 10);
    // Any rejected text returns the default config unchanged: "8x" fails the end check, "3" and
    // "17" fail the range check.
    if (end == bricks_per_axis || *end != '\0' || errno != 0 || n < 4 || n > 16) return config;
    config.dims = glm::uvec3(uint32_t(n));
    // A grid cannot use more slots than it has bricks: "8" gives min(2048, 512) = 512 slots, while
    // "16" keeps min(2048, 4096) = 2048.
    config.max_bricks = std::min<uint32_t>(config.max_bricks, uint32_t(n * n * n));
    return config;
}

std::string domain_resized_status(int32_t preset) {
    const GridResolution r = grid_resolution(preset);
    // Voxels per axis are bricks per axis times the brick size.
    return "Resized sparse domain to " + std::to_string(r.bricks_per_axis * sim::kBrickSize) + "^3 (" +
           std::to_string(r.brick_capacity) + " bricks)";
}

bool resize_gas_domain(const rhi::VkContext& vk, sim::PyroSolver& pyro, int32_t preset) {
    // Idling first means no submitted work still uses the atlas being replaced.
    vk.wait_idle();
    const GridResolution resolution = grid_resolution(preset);
    // Starting from the current config keeps its domain box and every other field.
    sim::BrickAtlasConfig config = pyro.atlas.config;
    config.dims = glm::uvec3(resolution.bricks_per_axis);
    config.max_bricks = resolution.brick_capacity;
    return pyro.resize_domain(vk, config);
}

void resize_cpu_gas_domain(sim::CpuPyroSolver& cpu, int32_t preset, uint32_t workers) {
    const GridResolution resolution = grid_resolution(preset);
    sim::BrickAtlasConfig config = cpu.config;
    config.dims = glm::uvec3(resolution.bricks_per_axis);
    config.max_bricks = resolution.brick_capacity;
    // Jobs present means the solver was already sized, so it is sized again on a new pool.
    if (cpu.jobs) {
        cpu.init(config, workers);
        return;
    }
    cpu.config = config;
    cpu.set_domain_bounds(config.domain_min, config.domain_max);  // the voxel size of the new grid
}

// ---- Liquid starter scenes ----------------------------------------------------------

namespace {

constexpr int32_t kDamBreakPreset = static_cast<int32_t>(sim::LiquidPreset::DamBreak);
constexpr int32_t kSplashDropPreset = static_cast<int32_t>(sim::LiquidPreset::SplashDrop);
constexpr int32_t kBasinPreset = static_cast<int32_t>(sim::LiquidPreset::Basin);
constexpr int32_t kOceanWakePreset = static_cast<int32_t>(sim::LiquidPreset::OceanWake);

void place_liquid_emitter(SceneObject& emitter, int32_t preset) {
    emitter.visible = preset == kBasinPreset ? 1 : 0;
    emitter.location = kStarterEmitterLocation;
    emitter.scale = kStarterEmitterScale;
}

void place_sphere_collider(SceneObject& sphere, int32_t preset) {
    // A preset outside these cases leaves the sphere where it was.
    if (preset == kDamBreakPreset) {
        sphere.location = {0.35f, 0.0f, 2.55f};
        sphere.visible = 1;
    } else if (preset == kOceanWakePreset) {
        sphere.location = {0.75f, 0.0f, 1.24f};
        sphere.scale = glm::vec3(1.1f);
        sphere.visible = 1;
    } else if (preset == kSplashDropPreset || preset == kBasinPreset) {
        sphere.location = {0.15f, 0.0f, 1.25f};
    }
}

}  // namespace

void apply_liquid_starter_to_scene(Scene& scene, int32_t preset) {
    bool had_liquid_emitter = false;
    for (SceneObject& object : scene.objects) {
        switch (object.kind) {
            case SceneObjectKind::SmokeEmitter: object.visible = 0; break;
            case SceneObjectKind::LiquidEmitter:
                had_liquid_emitter = true;
                place_liquid_emitter(object, preset);
                break;
            case SceneObjectKind::SphereCollider: place_sphere_collider(object, preset); break;
            default: break;
        }
    }
    // add_object appends, so back() is the emitter just added.
    if (preset == kBasinPreset && !had_liquid_emitter) {
        scene.add_object(SceneObjectKind::LiquidEmitter);
        place_liquid_emitter(scene.objects.back(), preset);
    }
}

}  // namespace qh::ui
