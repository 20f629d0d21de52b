// The grid-resolution switch of the main gas domain and the four liquid starter
// scenes: their rules and the shell's actions without a device, and the gas
// solver's resize on the software driver with the shared test context (a refused
// resize keeps the old domain and its smoke). The starters and the switch on a
// running shell: shell_starters_test.cpp.

#include "app/domain_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_shell.h"
#include "rhi/gpu_buffer.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/pyro/pyro_solver.h"
#include "testing/gpu_test_context.h"

namespace qh::ui {
namespace {

// ---- Without a device -------------------------------------------------------------

TEST(DomainResolution, PresetsAndTheirStatusTexts) {
    // Each row gives a requested preset and the index it clamps to (7 becomes 2, -4 becomes 0);
    // the brick counts and status text come from the clamped preset, so 16 bricks per axis reads
    // as 128^3 voxels with 2048 slots.
    struct Case {
        int32_t preset;
        int32_t used;
        uint32_t bricks, capacity;
        const char* status;
    };
    const Case cases[] = {
        {0, 0, 16, 2048, "Resized sparse domain to 128^3 (2048 bricks)"},
        {1, 1, 32, 4096, "Resized sparse domain to 256^3 (4096 bricks)"},
        {2, 2, 64, 6144, "Resized sparse domain to 512^3 (6144 bricks)"},
        {7, 2, 64, 6144, "Resized sparse domain to 512^3 (6144 bricks)"},
        {-4, 0, 16, 2048, "Resized sparse domain to 128^3 (2048 bricks)"},
    };
    // grid_resolution and domain_resized_status are given the unclamped preset, so these rows show
    // that they clamp the preset as well.
    for (const Case& c : cases) {
        EXPECT_EQ(clamp_grid_preset(c.preset), c.used);
        EXPECT_EQ(grid_resolution(c.preset).bricks_per_axis, c.bricks);
        EXPECT_EQ(grid_resolution(c.preset).brick_capacity, c.capacity);
        EXPECT_EQ(domain_resized_status(c.preset), c.status);
    }
}

// The environment value picks the bricks per axis of the start-up domain; anything unparsable, out
// of the 4..16 range or overflowing falls back to 16 bricks with 2048 slots.
TEST(DomainResolution, StartupDomainFromTheEnvironmentValue) {
    struct Case {
        const char* value;
        uint32_t bricks, slots;
    };
    // For 4, 8 and 12 the slot count is the cube of the bricks per axis (8 gives 512), while 16
    // keeps 2048. A leading space is accepted, but trailing characters and a minus sign are not.
    const Case cases[] = {
        {nullptr, 16, 2048}, {"8", 8, 512},   {"4", 4, 64},      {"16", 16, 2048}, {"12", 12, 1728},
        {"3", 16, 2048},     {"17", 16, 2048}, {"", 16, 2048},   {"8x", 16, 2048}, {"-8", 16, 2048},
        {" 8", 8, 512},      {"99999999999999999999", 16, 2048},
    };
    // A default-built config supplies the box that every result must keep.
    const sim::BrickAtlasConfig defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const sim::BrickAtlasConfig config = startup_domain(c.value);
        EXPECT_EQ(config.dims, glm::uvec3(c.bricks));
        EXPECT_EQ(config.max_bricks, c.slots);
        // The box stays: only the voxels get coarser.
        EXPECT_EQ(config.domain_min, defaults.domain_min);
        EXPECT_EQ(config.domain_max, defaults.domain_max);
    }
}

// With no device the call returns false and only the clamped preset (7 becomes 2) is stored. The
// SDF flag, the status text, the object's resolution and the solver's 16-brick grid all stay
// untouched.
TEST(DomainResolution, WithoutADeviceOnlyThePresetIsStored) {
    AppShell shell;  // no device, no window
    shell.mesh_sdf_uploaded = true;
    shell.status_text = "before";
    EXPECT_FALSE(shell.apply_domain_resolution(7));
    EXPECT_EQ(shell.grid_preset, 2);
    EXPECT_TRUE(shell.mesh_sdf_uploaded);
    EXPECT_EQ(shell.status_text, "before");
    EXPECT_EQ(shell.scene.objects[0].grid_resolution, 0);
    EXPECT_EQ(shell.pyro.atlas.config.dims, glm::uvec3(16));
}

// Builds a bare scene object of one kind, named after that kind, and visible unless told
// otherwise.
SceneObject object_of(SceneObjectKind kind, uint8_t visible = 1) {
    SceneObject o;
    o.kind = kind;
    o.name = object_kind_name(kind);
    o.visible = visible;
    return o;
}

// Each starter hides the smoke emitter, moves the liquid emitter to the starter pose, and places
// the sphere collider in its own way.
TEST(DomainResolution, StarterScenesPlaceTheirObjects) {
    struct Case {
        int32_t preset;
        uint8_t sphere_visible_before;
        glm::vec3 sphere_location;
        glm::vec3 sphere_scale;
        uint8_t sphere_visible;
        uint8_t liquid_visible;
    };
    const glm::vec3 one(1.0f);
    // Preset 0 shows the sphere at z 2.55. Preset 2 shows the liquid and hides the sphere. Preset
    // 3 moves the sphere and scales it by 1.1.
    const Case cases[] = {
        {0, 0, {0.35f, 0.0f, 2.55f}, one, 1, 0},
        {1, 0, {0.15f, 0.0f, 1.25f}, one, 0, 0},  // Splash Drop keeps the sphere's visibility
        {1, 1, {0.15f, 0.0f, 1.25f}, one, 1, 0},
        {2, 0, {0.15f, 0.0f, 1.25f}, one, 0, 1},
        {3, 0, {0.75f, 0.0f, 1.24f}, glm::vec3(1.1f), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Scene scene;
        // The checks below read objects by position, so the order here matters: domain, smoke,
        // liquid, sphere.
        scene.objects = {object_of(SceneObjectKind::SparseDomain), object_of(SceneObjectKind::SmokeEmitter),
                         object_of(SceneObjectKind::LiquidEmitter, 1),
                         object_of(SceneObjectKind::SphereCollider, c.sphere_visible_before)};
        apply_liquid_starter_to_scene(scene, c.preset);
        ASSERT_EQ(scene.objects.size(), 4u);
        EXPECT_EQ(scene.objects[1].visible, 0);
        const SceneObject& liquid = scene.objects[2];
        EXPECT_EQ(liquid.visible, c.liquid_visible);
        EXPECT_EQ(liquid.location, kStarterEmitterLocation);
        EXPECT_EQ(liquid.scale, kStarterEmitterScale);
        const SceneObject& sphere = scene.objects[3];
        EXPECT_EQ(sphere.location, c.sphere_location);
        EXPECT_EQ(sphere.scale, c.sphere_scale);
        EXPECT_EQ(sphere.visible, c.sphere_visible);
    }

    // "Waterfall Basin" adds the liquid emitter a scene lacks; the others do not.
    for (int32_t preset = 0; preset < 4; ++preset) {
        // An empty scene shows which presets add objects: only preset 2 appends a liquid emitter.
        Scene scene;
        apply_liquid_starter_to_scene(scene, preset);
        const auto emitters = std::count_if(scene.objects.begin(), scene.objects.end(), [](const SceneObject& o) {
            return o.kind == SceneObjectKind::LiquidEmitter;
        });
        EXPECT_EQ(emitters, preset == 2 ? 1 : 0) << preset;
        if (preset == 2) {
            EXPECT_EQ(scene.objects.back().location, kStarterEmitterLocation);
            EXPECT_EQ(scene.objects.back().scale, kStarterEmitterScale);
            EXPECT_EQ(scene.objects.back().visible, 1);
        }
    }
}

// A starter on an application object without a device: its members change, the
// solver is left alone.
struct StarterWorkspace {
    // Every member is set away from what a starter leaves, so each reset can be seen.
    AppShell shell;
    StarterWorkspace() {
        shell.ocean_time = 3.0f;
        shell.ocean_spectrum_valid = true;
        shell.mesh_sdf_uploaded = true;
        shell.surface_mesh_dirty = false;
    }
};

// Preset 3 switches to the liquid solver with closed walls and enables the ocean at sea level 1.2.
// It restarts the ocean clock, invalidates its spectrum and the uploaded mesh SDF, and rewinds to
// the start frame.
TEST(DomainResolution, StarterSwitchesToLiquidAndRebuildsTheGraph) {
    StarterWorkspace w;
    AppShell& s = w.shell;
    s.liquid_params.closed_walls = false;
    s.ocean_params.sea_level = 3.0f;
    s.scene.current_frame = 90;
    s.scene.start_frame = 12;
    s.apply_liquid_preset(3);
    EXPECT_EQ(s.liquid_preset, sim::LiquidPreset::OceanWake);
    EXPECT_EQ(s.solver_mode, 1);
    EXPECT_TRUE(s.liquid_params.closed_walls);
    EXPECT_TRUE(s.ocean_enabled);
    EXPECT_EQ(s.ocean_params.sea_level, 1.2f);
    EXPECT_EQ(s.ocean_time, 0.0f);
    EXPECT_FALSE(s.ocean_spectrum_valid);
    EXPECT_EQ(s.project_name, "Ocean Wake");
    EXPECT_FALSE(s.mesh_sdf_uploaded);
    EXPECT_TRUE(s.surface_mesh_dirty);
    EXPECT_EQ(s.scene.current_frame, 12);
    ASSERT_FALSE(s.sim_graph.nodes.empty());
    EXPECT_EQ(s.sim_graph.nodes.front().name, "Liquid Solver");
    // The rebuilt graph begins with the liquid solver and holds a surface-net node.
    EXPECT_TRUE(std::any_of(s.sim_graph.nodes.begin(), s.sim_graph.nodes.end(),
                            [](const nodes::SimNode& n) { return n.name == "Surface Net"; }));

    // While the graph drives: no ocean, the project keeps its name, the graph and the
    // mesh SDF stay as they are.
    StarterWorkspace dw;
    AppShell& d = dw.shell;
    // In graph-driven mode the preset still sets the solver mode, but the ocean, the name, the
    // graph's nodes and the SDF flag stay as they were.
    d.drive_from_sim_graph = true;
    d.sim_graph.build_preset(1);
    const size_t preset_nodes = d.sim_graph.nodes.size();
    d.apply_liquid_preset(3);
    EXPECT_FALSE(d.ocean_enabled);
    EXPECT_EQ(d.project_name, "Default Pyro Scene");
    EXPECT_EQ(d.sim_graph.nodes.size(), preset_nodes);
    EXPECT_TRUE(d.mesh_sdf_uploaded);
    EXPECT_EQ(d.solver_mode, 1);

    // The name follows the clamped index.
    StarterWorkspace nw;
    // Index 9 clamps to 3 and takes that name, while ocean_enabled stays false here.
    nw.shell.apply_liquid_preset(9);
    EXPECT_EQ(nw.shell.project_name, "Ocean Wake");
    EXPECT_FALSE(nw.shell.ocean_enabled);
}

// ---- On the software driver ----------------------------------------------------------

sim::BrickAtlasConfig small_config(uint32_t dims, uint32_t slots) {
    // Only the grid and its slot count change; the box keeps its default bounds.
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = slots;
    return config;
}

// A smoke-only source: a box of extent 0.8 at height 0.8 that pushes density upward and carries no
// fuel.
sim::GpuEmitter smoke_emitter() {
    sim::GpuEmitter e;
    e.position = {0.0f, 0.0f, 0.8f};
    sim::set_emitter_extents(e, glm::vec3(0.8f));
    e.shape = 1.0f;
    e.velocity = {0.0f, 0.0f, 1.0f};
    e.density_rate = 2.0f;
    e.temperature = 0.5f;
    e.fuel_rate = 0.0f;
    return e;
}

// One substep and one pressure V-cycle keep each step cheap on the software driver.
sim::PyroParams light_params() {
    sim::PyroParams p;
    p.substeps = 1;
    p.pressure_vcycles = 1;
    return p;
}

// Records every step into a single command buffer and returns the submission's result. The last
// argument, i & 1, alternates between 0 and 1 from step to step.
bool step_pyro(const rhi::VkContext& vk, sim::PyroSolver& pyro, uint32_t steps) {
    const std::vector<sim::GpuEmitter> emitters = {smoke_emitter()};
    return vk.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t i = 0; i < steps; ++i) pyro.step(vk, cmd, light_params(), emitters, {}, {}, nullptr, i & 1u);
    });
}

// Downloads the atlas into a host copy sized for the same config. It then sums the density of
// every voxel in the active bricks of the current scalar buffer, so unchanged GPU data gives
// exactly the same sum.
double total_density(const rhi::VkContext& vk, const sim::PyroSolver& pyro) {
    sim::CpuSparseAtlas host;
    EXPECT_TRUE(host.size_for(pyro.atlas.config));
    EXPECT_TRUE(sim::download_gpu_atlas(vk, pyro.atlas, pyro.velocity_ping, pyro.scalar_ping, host));
    double sum = 0.0;
    const sim::CpuBrickArray& density = host.channel(sim::CpuChannel::density, host.scalar_ping);
    for (uint32_t slot : host.active_list) {
        const float* b = density.brick(slot);
        for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) sum += b[i];
    }
    return sum;
}

// Destroys the solver on every way out of a test, failed assertions included.
struct PyroOnDevice {
    const rhi::VkContext& vk;
    sim::PyroSolver solver;
    ~PyroOnDevice() {
        // Waits for the device to go idle first, so no submitted work is still using the buffers
        // that destroy frees.
        vk.wait_idle();
        solver.destroy(vk);
    }
};

TEST(GpuDomainResolution, RefusedResizeKeepsTheDomainAndItsSmoke) {
    QH_REQUIRE_GPU(vk);
    PyroOnDevice owner{vk, {}};
    sim::PyroSolver& pyro = owner.solver;
    ASSERT_TRUE(pyro.init(vk, small_config(4, 64)));
    ASSERT_TRUE(step_pyro(vk, pyro, 4));
    const sim::PyroStats before = pyro.atlas.read_stats_immediate(vk);
    ASSERT_GT(before.active_bricks, 0u);
    const double density_before = total_density(vk, pyro);
    ASSERT_GT(density_before, 0.0);
    // The step count, the active bricks, the density and the time are captured here, so the
    // refused resizes can be compared against them exactly.
    const float time_before = pyro.sim_time;

    // One refused before anything is built (a non-cubic grid), one by the atlas itself.
    for (const sim::BrickAtlasConfig& refused : {sim::BrickAtlasConfig{.dims = {4, 4, 8}, .max_bricks = 64},
                                                 sim::BrickAtlasConfig{.dims = glm::uvec3(8), .max_bricks = 0}}) {
        // One request is a non-cubic grid and the other has zero slots. Each must return false and
        // leave the dims, the slots, the time, the active bricks and the density bit-for-bit as
        // they were.
        EXPECT_FALSE(pyro.resize_domain(vk, refused));
        EXPECT_EQ(pyro.atlas.config.dims, glm::uvec3(4));
        EXPECT_EQ(pyro.atlas.config.max_bricks, 64u);
        EXPECT_EQ(pyro.sim_time, time_before);
        EXPECT_EQ(pyro.atlas.read_stats_immediate(vk).active_bricks, before.active_bricks);
        EXPECT_EQ(total_density(vk, pyro), density_before);
    }
    // It still steps where it was.
    EXPECT_TRUE(step_pyro(vk, pyro, 2));
    EXPECT_GT(total_density(vk, pyro), 0.0);

    // An accepted size starts empty at time 0.
    ASSERT_TRUE(pyro.resize_domain(vk, small_config(8, 128)));
    EXPECT_EQ(pyro.atlas.config.dims, glm::uvec3(8));
    EXPECT_EQ(pyro.atlas.read_stats_immediate(vk).active_bricks, 0u);
    EXPECT_EQ(pyro.sim_time, 0.0f);
    EXPECT_TRUE(step_pyro(vk, pyro, 2));
    EXPECT_GT(pyro.atlas.read_stats_immediate(vk).active_bricks, 0u);
}

TEST(GpuDomainResolution, SwitchToTheLargestGridResizesOnlyTheGasSolver) {
    QH_REQUIRE_GPU(vk);
    PyroOnDevice owner{vk, {}};
    sim::PyroSolver& pyro = owner.solver;
    ASSERT_TRUE(pyro.init(vk, sim::BrickAtlasConfig{}));  // the default domain
    // Preset 7 clamps to the largest grid, 64 per axis with 6144 slots. The test accepts either
    // outcome, and a refusal must leave the default 16-brick grid.
    const bool resized = resize_gas_domain(vk, pyro, 7);  // clamped to the largest
    if (resized) {
        EXPECT_EQ(pyro.atlas.config.dims, glm::uvec3(64));
        EXPECT_EQ(pyro.atlas.config.max_bricks, 6144u);
    } else {
        EXPECT_EQ(pyro.atlas.config.dims, glm::uvec3(16));
    }
    // The box stays the default one, and the solver steps either way.
    EXPECT_EQ(pyro.atlas.config.domain_min, glm::vec3(-2.0f, -2.0f, 0.0f));
    ASSERT_TRUE(step_pyro(vk, pyro, 1));
    EXPECT_GT(pyro.atlas.read_stats_immediate(vk).active_bricks, 0u);
}

}  // namespace
}  // namespace qh::ui
