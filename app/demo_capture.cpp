// The --capture-demo mode: one of fourteen demo scenes simulated frame by frame
// while the orbit camera sweeps around it, every recorded frame rendered by the
// viewport renderers into the display image and appended to a raw RGBA8 file, or,
// for the output "bench", only timed.
//
// Contents
//   frame arithmetic   frame size in 64 bits, camera yaw
//   scene settings     one function per demo scene, over a few scene helpers
//   scene table        the fourteen rows
//   DemoCaptureRun     the run's state; scene set-up, sources, overlay
//   simulation         the steps of one frame (graph-driven or from the scene)
//   frame render       grid, liquid or volume, particles, overlay, colour pass, copy
//   profiled benchmark the opt-in per-pass timings of a "bench" run
//   capture_demo       the run in order
//
// Every step and every frame render is one blocking one-off submission, so the
// host never writes what the GPU still reads: the source records, the overlay
// buffer of frame slot 0 and the renderers' slot-0 blocks are rewritten only
// after the previous submission finished.
//
// A "bench" run with QUELLHAVEN_BENCH_PASSES=1 in its environment also records
// the GPU profiler's scopes in the recorded frames (frame slot 0, reset per
// submission and collected after it) and prints the time of every pass on
// "[Bench pass]" lines after the unchanged "[Bench]" line.
//
// SIGTERM or SIGINT stops the run after the frame in hand (exit 143 or 130, one
// "Interrupted by" line); the raw file is written whole or not at all.

#include "app/demo_capture.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/matrix.hpp>

#include "app/app_shell.h"
#include "app/quit_signal.h"
#include "app/viewport_blocks.h"
#include "core/clock.h"
#include "core/log.h"
#include "io/file_replace.h"
#include "nodes/glsl_compiler.h"
#include "render/liquid_renderer.h"
#include "render/volume_raymarcher.h"
#include "rhi/barriers.h"

namespace qh::ui {

// ---- frame arithmetic ----------------------------------------------------------------------

float demo_frame_yaw(const DemoScene& scene, uint32_t k, uint32_t frames) {
    const float f = frames > 1 ? float(k) / float(frames - 1) : 0.0f;
    return scene.yaw_from + (scene.yaw_to - scene.yaw_from) * f;
}

bool demo_capture_frame_bytes(uint32_t width, uint32_t height, uint32_t frames, uint64_t& frame_bytes) {
    frame_bytes = 0;
    if (width == 0 || height == 0 || frames == 0) return false;
    // width x height fits 64 bits for any two 32-bit sides; the factor 4 may not.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    constexpr uint64_t kMaxFileBytes = uint64_t(std::numeric_limits<int64_t>::max());
    constexpr uint64_t kMaxFrameBytes =
        std::min<uint64_t>(uint64_t(std::numeric_limits<std::ptrdiff_t>::max()), kMaxFileBytes);
    if (pixels > kMaxFrameBytes / 4) return false;
    const uint64_t bytes = pixels * 4;
    // Frame k starts at k x bytes; the end of the last one must be a file offset.
    if (bytes > kMaxFileBytes / frames) return false;
    frame_bytes = bytes;
    return true;
}

namespace {

// ---- scene settings ------------------------------------------------------------------------

void set_kind_visible(Scene& scene, SceneObjectKind kind, bool visible) {
    for (SceneObject& object : scene.objects) {
        if (object.kind == kind) object.visible = visible ? 1 : 0;
    }
}

// Every Sphere Collider shown at `location` with a uniform scale.
void place_sphere_colliders(Scene& scene, const glm::vec3& location, float scale) {
    for (SceneObject& object : scene.objects) {
        if (object.kind != SceneObjectKind::SphereCollider) continue;
        object.visible = 1;
        object.location = location;
        object.scale = glm::vec3(scale);
    }
}

void set_whitewater(AppShell& s, float rate) {
    s.liquid_params.whitewater = true;
    s.liquid_params.whitewater_rate = rate;
}

void set_water_colors(AppShell& s, const glm::vec3& deep, const glm::vec3& shallow) {
    s.deep_color = deep;
    s.shallow_color = shallow;
}

// The physically shaded water of the PBR scenes.
struct PbrWater {
    float absorption;
    float caustics;
    float refraction;
};
void set_pbr_water(AppShell& s, const PbrWater& water) {
    s.water_absorption = water.absorption;
    s.refraction_ior = 1.333f;
    s.caustics_intensity = water.caustics;
    s.refraction_strength = water.refraction;
    s.specular_intensity = 1.85f;
}

void set_pyro_motion(AppShell& s, float buoyancy, float vorticity, float turbulence, float dissipation) {
    s.pyro_params.buoyancy = buoyancy;
    s.pyro_params.vorticity = vorticity;
    s.pyro_params.turbulence = turbulence;
    s.pyro_params.dissipation = dissipation;
}

void set_graph_fire_look(AppShell& s, float extinction, float emission) {
    s.color.view_transform = render::kViewAgx;
    s.color.exposure_ev = -0.25f;
    s.volume_extinction = extinction;
    s.fire_emission = emission;
}

bool dam_mesh(AppShell& s, std::string&) {
    set_kind_visible(s.scene, SceneObjectKind::SphereCollider, false);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    s.liquid_surface_mode = 0;
    set_whitewater(s, 0.45f);
    s.water_absorption = 0.72f;
    return true;
}

bool dam_ssfr(AppShell& s, std::string&) {
    set_kind_visible(s.scene, SceneObjectKind::SphereCollider, false);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    s.liquid_surface_mode = 1;
    set_whitewater(s, 0.65f);
    s.water_absorption = 0.85f;
    s.ssfr_particle_scale = 1.25f;
    return true;
}

bool splash_stylized(AppShell& s, std::string&) {
    place_sphere_colliders(s.scene, {0.08f, 0.0f, 1.3f}, 0.95f);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    s.liquid_surface_mode = 0;
    set_whitewater(s, 0.42f);
    s.foam_steps = 3;
    s.ink_outline_px = 1.6f;
    return true;
}

bool water_pbr_caustics(AppShell& s, std::string&) {
    set_kind_visible(s.scene, SceneObjectKind::SphereCollider, false);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    s.liquid_surface_mode = 0;
    s.use_shader_graph = false;
    s.color = {render::kViewAgx, 0.25f, 1.04f, 1.05f};
    set_whitewater(s, 0.14f);
    set_pbr_water(s, {.absorption = 0.72f, .caustics = 1.85f, .refraction = 1.15f});
    s.foam_threshold = 0.45f;
    s.flow_normal_strength = 0.28f;
    set_water_colors(s, {0.012f, 0.095f, 0.2f}, {0.08f, 0.56f, 0.68f});
    return true;
}

bool waterfall_stylized_npr(AppShell& s, std::string&) {
    place_sphere_colliders(s.scene, {0.15f, 0.0f, 1.05f}, 0.95f);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    s.liquid_surface_mode = 0;
    s.use_shader_graph = false;
    s.color.view_transform = render::kViewAgxPunchy;
    s.color.exposure_ev = 0.15f;
    set_whitewater(s, 0.16f);
    s.toon_bands = 3.0f;
    s.shadow_tint_mix = 0.82f;
    s.shadow_hue_tint = {0.115f, 0.075f, 0.29f};
    set_water_colors(s, {0.025f, 0.145f, 0.34f}, {0.1f, 0.63f, 0.74f});
    s.flow_normal_strength = 0.52f;
    s.voronoi_foam_scale = 3.6f;
    s.shoreline_width = 0.16f;
    s.foam_threshold = 0.5f;
    s.foam_steps = 3;
    s.ink_outline_px = 1.6f;
    return true;
}

bool biolum_node_shader(AppShell& s, std::string& error) {
    place_sphere_colliders(s.scene, {0.08f, 0.0f, 1.25f}, 0.95f);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    s.liquid_surface_mode = 0;
    s.shader_preset_index = 3;
    s.shader_graph.build_preset(3);
    const nodes::CompiledWaterShaders compiled = nodes::compile_water_shaders(s.shader_graph);
    s.shader_compile.mesh_glsl = compiled.mesh_glsl;
    s.shader_compile.compile_ms = compiled.compile_ms;
    if (!compiled.ok) {
        error = "Failed compiling Bioluminescent Node Shader: " + compiled.log;
        return false;
    }
    if (!s.liquid_renderer.rebuild_water_pipelines(s.vk, compiled.mesh_spirv, compiled.ssfr_spirv)) {
        error = "Failed compiling Bioluminescent Node Shader: Vulkan graphics pipeline creation failed.";
        return false;
    }
    s.shader_compile.graph_stale = false;
    s.use_shader_graph = true;
    s.color.view_transform = render::kViewAgx;
    s.color.exposure_ev = 0.05f;
    set_whitewater(s, 0.14f);
    s.caustics_intensity = 0.85f;
    s.refraction_strength = 0.75f;
    return true;
}

bool pyro_plume(AppShell& s, std::string&) {
    set_kind_visible(s.scene, SceneObjectKind::SphereCollider, false);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, true);
    set_pyro_motion(s, 3.1f, 2.6f, 2.2f, 0.48f);
    s.pyro_params.cooling = 0.72f;
    s.volume_extinction = 2.6f;
    s.fire_emission = 7.2f;
    return true;
}

bool pyro_bricks(AppShell& s, std::string&) {
    set_kind_visible(s.scene, SceneObjectKind::SphereCollider, false);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, true);
    s.diagnostic_overlay = render::kDiagnosticBrickOccupancy;
    s.ui_style.heatmap_palette = 0;  // Viridis
    set_pyro_motion(s, 2.9f, 2.2f, 1.8f, 0.58f);
    return true;
}

bool vortex_fire_spark(AppShell& s, std::string&) {
    set_graph_fire_look(s, 1.85f, 2.15f);
    return true;
}

bool mesh_collider_slash(AppShell& s, std::string&) {
    set_graph_fire_look(s, 1.75f, 2.05f);
    return true;
}

bool liquid_vortex_mesh(AppShell& s, std::string&) {
    s.liquid_surface_mode = 0;
    s.use_shader_graph = false;
    s.color.view_transform = render::kViewAgx;
    s.color.exposure_ev = -0.1f;
    set_pbr_water(s, {.absorption = 1.35f, .caustics = 1.25f, .refraction = 0.85f});
    set_water_colors(s, {0.01f, 0.115f, 0.255f}, {0.055f, 0.56f, 0.72f});
    return true;
}

// What both ocean scenes share: the sea, the wake-making sphere and the water.
void set_up_ocean(AppShell& s) {
    s.ocean_enabled = true;
    s.ocean_params.wind_speed = 11.5f;
    s.ocean_params.wind_angle = 25.0f;
    s.ocean_params.choppiness = 1.35f;
    s.ocean_params.amplitude = 1.45f;
    s.ocean_params.foam_bias = 0.52f;
    s.ocean_params.sea_level = 1.2f;
    place_sphere_colliders(s.scene, {0.5f, 0.0f, 1.24f}, 1.12f);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, false);
    set_kind_visible(s.scene, SceneObjectKind::LiquidEmitter, false);
    s.liquid_surface_mode = 0;
    s.use_shader_graph = false;
    set_whitewater(s, 0.65f);
    s.shoreline_width = 0.05f;
    s.color.view_transform = render::kViewAgx;
}

bool ocean_wake_pbr(AppShell& s, std::string&) {
    set_up_ocean(s);
    s.color.exposure_ev = -0.1f;
    set_pbr_water(s, {.absorption = 1.65f, .caustics = 0.35f, .refraction = 0.85f});
    set_water_colors(s, {0.01f, 0.105f, 0.245f}, {0.055f, 0.54f, 0.7f});
    return true;
}

bool ocean_stylized(AppShell& s, std::string&) {
    set_up_ocean(s);
    s.color.exposure_ev = 0.08f;
    s.toon_bands = 3.0f;
    s.shadow_tint_mix = 0.72f;
    s.voronoi_foam_scale = 4.0f;
    s.ink_outline_px = 1.45f;
    set_water_colors(s, {0.015f, 0.145f, 0.32f}, {0.07f, 0.61f, 0.78f});
    return true;
}

bool cpu_simd_pyro(AppShell& s, std::string&) {
    s.drive_from_sim_graph = false;
    s.backend = 1;
    s.ensure_cpu_pyro();
    s.cpu_pyro.clear();
    set_kind_visible(s.scene, SceneObjectKind::SphereCollider, false);
    set_kind_visible(s.scene, SceneObjectKind::LiquidEmitter, false);
    set_kind_visible(s.scene, SceneObjectKind::SmokeEmitter, true);
    s.color.view_transform = render::kViewAgx;
    s.volume_extinction = 2.6f;
    s.fire_emission = 8.5f;
    return true;
}

// ---- scene table ---------------------------------------------------------------------------

constexpr int32_t kStylized = 2;
constexpr int32_t kRendered = 3;
constexpr int32_t kDamBreak = 0;
constexpr int32_t kSplashDrop = 1;
constexpr int32_t kWaterfallBasin = 2;
constexpr int32_t kOceanWake = 3;

using enum DemoStart;

// name, start, index, shading, steps, target z, distance, pitch, yaw from, yaw to,
// overlay spheres, overlay domains, settings
constexpr DemoScene kDemoScenes[] = {
    {"dam-mesh", LiquidStarter, kDamBreak, kRendered, 2, 1.15f, 6.5f, 22, -38, 14, false, false, dam_mesh},
    {"dam-ssfr", LiquidStarter, kDamBreak, kRendered, 2, 1.15f, 6.5f, 22, -30, 20, false, false, dam_ssfr},
    {"splash-stylized", LiquidStarter, kSplashDrop, kStylized, 2, 1.3f, 6.1f, 23, -36, 18, true, false,
     splash_stylized},
    {"water-pbr-caustics", LiquidStarter, kDamBreak, kRendered, 2, 1.15f, 6.2f, 24, -38, 16, false, false,
     water_pbr_caustics},
    {"waterfall-stylized-npr", LiquidStarter, kWaterfallBasin, kStylized, 2, 1.25f, 6.3f, 22, -34, 18, true, false,
     waterfall_stylized_npr},
    {"biolum-node-shader", LiquidStarter, kSplashDrop, kRendered, 2, 1.28f, 5.9f, 23, -36, 18, true, false,
     biolum_node_shader},
    {"pyro-plume", Gas, 0, kRendered, 1, 1.75f, 6.2f, 12, -34, 18, false, false, pyro_plume},
    {"pyro-bricks", Gas, 0, kRendered, 1, 1.85f, 7.1f, 17, -42, 14, false, true, pyro_bricks},
    {"vortex-fire-spark", SimGraphPreset, 0, kRendered, 2, 1.35f, 5.8f, 16, -38, 20, false, false,
     vortex_fire_spark},
    {"mesh-collider-slash", SimGraphPreset, 1, kRendered, 2, 1.15f, 5.5f, 18, -32, 22, false, false,
     mesh_collider_slash},
    {"liquid-vortex-mesh", SimGraphPreset, 3, kRendered, 2, 1.05f, 5.9f, 28, -40, 16, false, false,
     liquid_vortex_mesh},
    {"ocean-wake-pbr", LiquidStarter, kOceanWake, kRendered, 2, 1.15f, 6.2f, 21, -42, 14, true, false,
     ocean_wake_pbr},
    {"ocean-stylized", LiquidStarter, kOceanWake, kStylized, 2, 1.15f, 6.2f, 21, -42, 14, true, false,
     ocean_stylized},
    {"cpu-simd-pyro", Gas, 0, kRendered, 2, 1.55f, 6.2f, 16, -28, 22, false, false, cpu_simd_pyro},
};

// The ocean scenes: the graph is switched off before their starter, and their
// sphere collider circles through the sea every step.
bool is_ocean_scene(const DemoScene& scene) {
    return scene.apply == ocean_wake_pbr || scene.apply == ocean_stylized;
}

// ---- DemoCaptureRun --------------------------------------------------------------------------

// One pass of a profiled benchmark over the recorded frames: GPU scopes, or host
// work (recording a submission, the CPU solver) timed on the host. A submission's
// wall time, from the start of its recording to the end of its wait, holds
// passes and is kept apart.
struct PassTotal {
    std::string name;
    double ms = 0.0;
    uint32_t calls = 0;
    bool submission = false;
};

// What the run keeps between frames; the shell's own members hold the rest.
struct DemoCaptureRun {
    AppShell& s;
    const DemoScene& scene;
    bool bench = false;
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    const std::vector<sim::GpuForceField> no_force_fields;
    nodes::SimGraphOutput graph_output;
    std::vector<OverlayVertex> overlay;
    uint32_t overlay_count = 0;
    float t = 0.0f;
    rhi::GpuBuffer readback;
    // The capture grows under a temporary name and takes the output's name once its
    // last frame is written: a failed or interrupted run leaves an older capture as it was.
    io::ReplacingFile file;

    // A profiled benchmark: the shell's profiler, slot 0, set only while a recorded
    // frame is stepped and rendered; null otherwise, so nothing else records scopes.
    rhi::GpuProfiler* scopes = nullptr;
    std::vector<PassTotal> pass_totals;  // in the order the passes first ran

    // This frame's camera.
    glm::mat4 view{1.0f}, proj{1.0f}, view_proj{1.0f}, inv_view_proj{1.0f}, inv_proj{1.0f};
    glm::vec3 eye{0.0f};

    bool liquid_mode() const { return s.solver_mode == 1; }
    bool graph_liquid() const { return graph_output.solver == nodes::kSolverLiquid; }
    bool graph_mesh_source() const { return s.drive_from_sim_graph && graph_output.mesh.enabled; }

    bool set_up_scene(std::string& error);
    void build_sources();
    void rebuild_overlay();
    void place_camera(uint32_t k, uint32_t frames);
    bool step_frame(uint32_t i, uint32_t steps);
    bool render_frame();
    void record_frame(VkCommandBuffer cmd);
    void release();

    // One blocking one-off submission; in a profiled run its wall time, its
    // recording time and, once it finished, its scopes go into the pass totals.
    bool submit(const char* name, const std::function<void(VkCommandBuffer)>& record);
    void add_pass(const std::string& name, double ms, bool submission = false);
    // `record` inside a scope named `name` when profiling.
    void scoped(VkCommandBuffer cmd, const char* name, const std::function<void()>& record);
};

bool DemoCaptureRun::submit(const char* name, const std::function<void(VkCommandBuffer)>& record) {
    const double start = elapsed_seconds();
    double recorded = start;
    const bool ok = s.vk.immediate_submit([&](VkCommandBuffer cmd) {
        if (scopes) scopes->reset(cmd, 0);
        record(cmd);
        recorded = elapsed_seconds();
    });
    if (ok && scopes) {
        add_pass(std::string(name) + " (wall)", (elapsed_seconds() - start) * 1000.0, true);
        add_pass(std::string(name) + " recording (host)", (recorded - start) * 1000.0);
        for (const rhi::GpuTiming& timing : scopes->collect(s.vk, 0)) add_pass(timing.name, timing.ms);
    }
    return ok;
}

void DemoCaptureRun::add_pass(const std::string& name, double ms, bool submission) {
    auto it = std::find_if(pass_totals.begin(), pass_totals.end(),
                           [&](const PassTotal& pass) { return pass.name == name; });
    if (it == pass_totals.end()) it = pass_totals.insert(pass_totals.end(), PassTotal{name, 0.0, 0, submission});
    it->ms += ms;
    it->calls += 1;
}

void DemoCaptureRun::scoped(VkCommandBuffer cmd, const char* name, const std::function<void()>& record) {
    const uint32_t scope = scopes ? scopes->begin_scope(cmd, 0, name) : rhi::GpuProfiler::kNoScope;
    record();
    if (scopes) scopes->end_scope(cmd, 0, scope);
}

bool DemoCaptureRun::set_up_scene(std::string& error) {
    if (is_ocean_scene(scene)) s.drive_from_sim_graph = false;
    switch (scene.start) {
        case LiquidStarter:
            s.solver_mode = 1;
            s.apply_liquid_preset(scene.start_index);
            break;
        case Gas: s.solver_mode = 0; break;
        case SimGraphPreset: s.apply_sim_graph_preset(scene.start_index); break;
    }
    if (s.solver_mode == 1 && !s.ensure_liquid()) {
        error = "The liquid solver did not start.";
        return false;
    }
    s.camera.target = glm::vec3(0.0f, 0.0f, scene.target_z);
    s.camera.distance = scene.distance;
    s.camera.pitch = scene.pitch;
    s.camera.yaw = scene.yaw_from;
    s.scene.shading_mode = scene.shading;
    s.diagnostic_overlay = render::kDiagnosticBeauty;
    return scene.apply(s, error);
}

void DemoCaptureRun::build_sources() {
    s.build_sim_inputs(emitters, colliders, liquid_mode(), nullptr, nullptr, nullptr);
}

// The overlay lines into frame slot 0's buffer, flushed; the count stays 0 when
// the buffer is not mapped.
void DemoCaptureRun::rebuild_overlay() {
    const nodes::SimGraphOutput* driving = s.drive_from_sim_graph ? &graph_output : nullptr;
    const uint32_t count = build_demo_overlay(s.scene, scene.overlay_spheres, scene.overlay_domains, driving,
                                              s.shapes, s.wire_cache, overlay);
    const rhi::GpuBuffer& buffer = s.frames[0].overlay_vertices;
    overlay_count = 0;
    if (count == 0 || !buffer.mapped) return;
    const uint32_t fitting = std::min<uint32_t>(count, kOverlayVertexCapacity);
    const VkDeviceSize bytes = VkDeviceSize(fitting) * sizeof(OverlayVertex);
    std::memcpy(buffer.mapped, overlay.data(), bytes);
    rhi::allocator_flush(s.vk.allocator, buffer.allocation, 0, bytes & ~VkDeviceSize(3));
    overlay_count = fitting;
}

void DemoCaptureRun::place_camera(uint32_t k, uint32_t frames) {
    s.camera.yaw = demo_frame_yaw(scene, k, frames);
    const float aspect = float(s.viewport_width) / float(std::max(1u, s.viewport_height));
    view = s.camera.view_matrix();
    proj = s.camera.projection(aspect);
    view_proj = proj * view;
    inv_view_proj = glm::inverse(view_proj);
    inv_proj = glm::inverse(proj);
    eye = s.camera.eye_position();
}

// ---- simulation --------------------------------------------------------------------------------

// The steps of frame i; false when a submission failed.
bool DemoCaptureRun::step_frame(uint32_t i, uint32_t steps) {
    constexpr float kGraphDt = 1.0f / 60.0f;
    for (uint32_t j = 0; j < steps; ++j) {
        if (s.drive_from_sim_graph) {
            t += kGraphDt;
            graph_output = s.sim_graph.evaluate(t, kGraphDt);
            const bool liquid = graph_liquid();
            s.solver_mode = liquid ? 1 : 0;
            if (liquid && !s.ensure_liquid()) return false;
            if (graph_output.particles.enabled) s.ensure_particles();
            sim::BrickAtlas& atlas = liquid ? s.liquid.atlas : s.pyro.atlas;
            // Resolved before recording: the voxeliser uploads the triangles itself.
            const io::TriangleMesh* shape = nullptr;
            if (graph_output.mesh.enabled && j == 0) {
                shape = &s.resolve_shape_mesh(graph_output.mesh.mesh_shape, graph_output.mesh.mesh_path);
            }
            const bool ok = submit("Step submission", [&](VkCommandBuffer cmd) {
                if (shape) {
                    scoped(cmd, "Mesh SDF", [&] {
                        s.mesh_voxelizer.voxelize(s.vk, cmd, *shape, graph_output.mesh.transform, &atlas,
                                                  uint32_t(graph_output.mesh.mode), 0.2f, 0);
                    });
                }
                uint32_t velocity_ping = 0;
                if (liquid) {
                    sim::LiquidParams params = graph_output.liquid;
                    params.whitewater_rate = 0.05f;
                    s.liquid.step(s.vk, cmd, params, graph_output.emitters, graph_output.colliders,
                                  graph_output.force_fields, scopes, 0);
                    velocity_ping = s.liquid.velocity_ping;
                } else {
                    sim::PyroParams params = graph_output.pyro;
                    params.dissipation = 0.85f;
                    s.pyro.step(s.vk, cmd, params, graph_output.emitters, graph_output.colliders,
                                graph_output.force_fields, scopes, 0);
                    velocity_ping = s.pyro.velocity_ping;
                }
                s.particles.step(cmd, atlas, graph_output.particles, velocity_ping,
                                 uint32_t(graph_output.emitters.size()), uint32_t(graph_output.colliders.size()),
                                 kGraphDt, t, 4 * i + j + 1, true, scopes, 0);
            });
            if (!ok) return false;
            continue;
        }

        if (is_ocean_scene(scene)) {
            const glm::vec3 wake{0.5f * std::cos(1.65f * t), 0.5f * std::sin(1.65f * t), 1.24f};
            for (SceneObject& object : s.scene.objects) {
                if (object.kind == SceneObjectKind::SphereCollider) object.location = wake;
            }
            build_sources();
        }
        t += s.liquid_params.dt;
        if (!liquid_mode() && s.backend == 1) {
            const double step_start = elapsed_seconds();
            s.cpu_pyro.step(s.pyro_params, emitters, colliders, no_force_fields, false);
            const double upload_start = elapsed_seconds();
            if (!s.cpu_pyro.upload_to_gpu_atlas(s.vk, s.pyro.atlas, s.pyro.velocity_ping, s.pyro.scalar_ping)) {
                return false;
            }
            if (scopes) {
                add_pass("CPU Pyro Step (host)", (upload_start - step_start) * 1000.0);
                add_pass("CPU Pyro Upload (host)", (elapsed_seconds() - upload_start) * 1000.0);
            }
            continue;
        }
        const bool ok = submit("Step submission", [&](VkCommandBuffer cmd) {
            if (liquid_mode()) {
                if (s.ocean_enabled) s.ocean.update_spectrum(s.vk, cmd, t, s.ocean_params, scopes, 0);
                s.liquid.step(s.vk, cmd, s.liquid_params, emitters, colliders, no_force_fields, scopes, 0);
                if (s.ocean_enabled) s.ocean.couple_fluid(cmd, s.liquid, scopes, 0);
            } else {
                s.pyro.step(s.vk, cmd, s.pyro_params, emitters, colliders, no_force_fields, scopes, 0);
            }
        });
        if (!ok) return false;
    }
    return true;
}

// ---- frame render ------------------------------------------------------------------------------

VkRenderingAttachmentInfo attachment(VkImageView view, VkImageLayout layout, VkAttachmentLoadOp load,
                                     VkAttachmentStoreOp store, VkClearValue clear) {
    VkRenderingAttachmentInfo info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    info.imageView = view;
    info.imageLayout = layout;
    info.loadOp = load;
    info.storeOp = store;
    info.clearValue = clear;
    return info;
}

void begin_rendering(VkCommandBuffer cmd, uint32_t width, uint32_t height, const VkRenderingAttachmentInfo& color,
                     const VkRenderingAttachmentInfo& depth) {
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &color;
    info.pDepthAttachment = &depth;
    vkCmdBeginRendering(cmd, &info);
    const VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

void DemoCaptureRun::record_frame(VkCommandBuffer cmd) {
    const uint32_t width = s.viewport_width;
    const uint32_t height = s.viewport_height;
    const bool liquid = liquid_mode();

    // 1. The surface mesh of the liquid's current level set.
    if (liquid && s.liquid_surface_mode == 0) s.liquid.record_surface_nets(cmd, scopes, 0);

    // 2-3. Cleared targets and the floor grid.
    rhi::transition_image(cmd, s.viewport_hdr.image, VK_IMAGE_LAYOUT_UNDEFINED,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::transition_image(cmd, s.viewport_depth.image, VK_IMAGE_LAYOUT_UNDEFINED,
                          VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
    VkClearValue backdrop{};
    backdrop.color = {{0.015f, 0.017f, 0.02f, 1.0f}};
    VkClearValue far_depth{};
    far_depth.depthStencil = {0.0f, 0};  // reversed depth
    begin_rendering(cmd, width, height,
                    attachment(s.viewport_hdr.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                               VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, backdrop),
                    attachment(s.viewport_depth.view, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                               VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, far_depth));
    scoped(cmd, "Viewport Grid", [&] {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.grid_pipeline);
        if (s.composite_set[0]) {
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.grid_layout, 0, 1, &s.composite_set[0],
                                    0, nullptr);
        }
        GridPush grid;
        grid.inverse_view_proj = inv_view_proj;
        grid.view_proj = view_proj;
        grid.eye = eye;
        grid.extent = kGridExtent;
        vkCmdPushConstants(cmd, s.grid_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(grid), &grid);
        vkCmdDraw(cmd, 3, 1, 0, 0);
    });
    vkCmdEndRendering(cmd);

    // 4. The liquid (with the sea and the ink outlines) or the gas volume.
    if (liquid) {
        render::LiquidRenderParams params;
        build_frame_params(s, params, view, proj, view_proj, inv_view_proj, inv_proj);
        const render::LiquidDrawSources sources = render::liquid_draw_sources(s.liquid, 0);
        s.liquid_renderer.record(s.vk, cmd, sources, s.viewport_hdr, s.viewport_depth, s.viewport_aov, params,
                                 scopes, 0);
        if (s.ocean_enabled) {
            const render::LiquidRenderer& lr = s.liquid_renderer;
            const render::OceanLiquidLayer on_sea =
                render::ocean_liquid_layer(params, sources.mesh_vertices, sources.mesh_indices,
                                           sources.mesh_draw_args, sources.whitewater_draw_args);
            s.ocean_renderer.record(s.vk, cmd, s.ocean, s.ocean_params, lr.scene_color_copy, lr.scene_depth_copy,
                                    lr.targets_generation, s.viewport_hdr, s.viewport_depth, s.viewport_aov,
                                    lr.ubo[0].address, s.liquid.atlas.config.domain_min,
                                    s.liquid.atlas.config.domain_max, true, s.scene.shading_mode, scopes, 0, on_sea);
        }
        if (s.scene.shading_mode == kStylized && s.diagnostic_overlay == 0 && s.ink_outline_px > 0.05f) {
            const render::StylizedParams outline{
                s.ink_outline_px, s.camera.near,
                {s.stylized_depth_scale, s.stylized_normal_scale, s.stylized_ink_strength}, s.ink_color};
            s.stylized_pass.record(cmd, s.viewport_hdr, s.viewport_depth, s.viewport_aov, outline, scopes, 0);
        }
    } else {
        render::VolumeRenderParams params;
        params.inv_view_proj = inv_view_proj;
        params.camera_pos = eye;
        params.sun_dir = render::kDefaultLightDirection;
        params.shading_mode = s.scene.shading_mode;
        params.diagnostic_view = s.diagnostic_overlay;
        params.diagnostic_palette = s.ui_style.heatmap_palette;
        params.extinction = s.volume_extinction;
        params.fire_emission = s.fire_emission;
        s.raymarcher.record(cmd, render::volume_source(s.pyro), s.viewport_hdr, s.viewport_depth, params, scopes, 0);
    }

    // 5. Sparks and embers of a graph that drives.
    if (s.drive_from_sim_graph && graph_output.particles.enabled) {
        scoped(cmd, "Particles Draw", [&] {
            s.particles.draw(cmd, s.viewport_hdr.view, s.viewport_depth.view, VkExtent2D{width, height}, view_proj,
                             view, graph_output.particles.glow_intensity, s.scene.shading_mode == kStylized);
        });
    }

    // 6. Overlay lines over the scene, tested against its depth.
    if (overlay_count > 0) {
        begin_rendering(cmd, width, height,
                        attachment(s.viewport_hdr.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                   VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, {}),
                        attachment(s.viewport_depth.view, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                                   VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_DONT_CARE, {}));
        scoped(cmd, "Viewport Gizmos", [&] {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.gizmo_pipeline);
            vkCmdPushConstants(cmd, s.gizmo_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, kOverlayPushBytes, &view_proj);
            const VkDeviceSize offset = 0;
            vkCmdBindVertexBuffers(cmd, 0, 1, &s.frames[0].overlay_vertices.buffer, &offset);
            vkCmdDraw(cmd, overlay_count, 1, 0, 0);
        });
        vkCmdEndRendering(cmd);
    }

    // 7. The display image.
    s.color_pass.record(cmd, s.viewport_hdr, s.viewport_ldr, s.color, scopes, 0);

    // 8. Its pixels into the readback buffer, rows tightly packed, top row first.
    if (readback.buffer) {
        rhi::transition_image(cmd, s.viewport_ldr.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cmd, s.viewport_ldr.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
                               &region);
        rhi::transition_image(cmd, s.viewport_ldr.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
    }
}

bool DemoCaptureRun::render_frame() {
    if (!submit("Render submission", [this](VkCommandBuffer cmd) { record_frame(cmd); })) return false;
    // Where the frame left the targets, for their owner.
    s.viewport_hdr.layout = VK_IMAGE_LAYOUT_GENERAL;
    s.viewport_depth.layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    return true;
}

void DemoCaptureRun::release() {
    file.discard();
    rhi::destroy_buffer(s.vk, readback);
}

// ---- profiled benchmark ------------------------------------------------------------------------

// QUELLHAVEN_BENCH_PASSES set to anything but "" or "0" asks a benchmark run for
// its per-pass timings.
bool bench_passes_requested() {
    const char* value = std::getenv("QUELLHAVEN_BENCH_PASSES");
    return value && *value && std::strcmp(value, "0") != 0;
}

// One line per pass after the [Bench] line, in the order the passes first ran, then
// their sum, then the submissions' wall times: milliseconds and calls per recorded
// frame, share of the frame time.
void print_bench_passes(const std::vector<PassTotal>& passes, uint32_t frames, double avg_ms) {
    const double per_frame = 1.0 / double(std::max(frames, 1u));
    const auto print = [&](const PassTotal& pass) {
        const double ms = pass.ms * per_frame;
        std::printf("[Bench pass] ms=%9.2f calls=%5.1f share=%5.1f%% name=%s\n", ms, pass.calls * per_frame,
                    100.0 * ms / std::max(avg_ms, 0.001), pass.name.c_str());
        return ms;
    };
    double sum_ms = 0.0;
    for (const PassTotal& pass : passes) {
        if (!pass.submission) sum_ms += print(pass);
    }
    if (sum_ms == 0.0) std::printf("[Bench pass] no pass timings (the device has no usable timestamps)\n");
    std::printf("[Bench pass] ms=%9.2f of avg_ms=%.2f in the passes above\n", sum_ms, avg_ms);
    for (const PassTotal& pass : passes) {
        if (pass.submission) print(pass);
    }
}

}  // namespace

// ---- scene table lookups ---------------------------------------------------------------------

const DemoScene* find_demo_scene(std::string_view name) {
    for (const DemoScene& scene : kDemoScenes) {
        if (name == scene.name) return &scene;
    }
    return nullptr;
}

const DemoScene* demo_scenes_begin() { return std::begin(kDemoScenes); }
const DemoScene* demo_scenes_end() { return std::end(kDemoScenes); }

// ---- capture_demo ------------------------------------------------------------------------------

int AppShell::capture_demo(const DemoCaptureConfig& config) {
    // 1. The configuration, before anything starts. The frame size is checked in
    // 64 bits: sides are not clamped here, so a direct caller can ask for frames
    // no buffer or file offset can hold.
    uint64_t frame_bytes = 0;
    if (config.output.empty() || !demo_capture_frame_bytes(config.width, config.height, config.frames, frame_bytes)) {
        QH_LOG_ERROR("Capture", "Invalid capture configuration.");
        return 1;
    }

    // 2. Start-up with targets of the capture's size.
    viewport_request_width = config.width;
    viewport_request_height = config.height;
    // Before start-up, so that the window layer leaves SIGTERM and SIGINT to us.
    clear_quit_signal();
    install_quit_signal_handlers();
    if (!init(true, false)) {
        shutdown();
        return 1;
    }

    // 3. The scene.
    const DemoScene* scene_row = find_demo_scene(config.scene);
    if (!scene_row) {
        QH_LOG_ERROR("Capture", "Unknown demo capture scene '%s'.", config.scene.c_str());
        shutdown();
        return 1;
    }
    DemoCaptureRun run{.s = *this, .scene = *scene_row};
    std::string error;
    if (!run.set_up_scene(error)) {
        QH_LOG_ERROR("Capture", "%s", error.c_str());
        shutdown();
        return 1;
    }

    // 4-6. Mode, steps per frame, sources once.
    run.bench = config.output == "bench";
    const bool profile_passes = run.bench && bench_passes_requested();
    const uint32_t steps = run.bench ? 1 : scene_row->steps;
    if (!drive_from_sim_graph) run.build_sources();

    // 7. Readback buffer and output file.
    if (!run.bench) {
        run.readback = rhi::create_buffer(vk, frame_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                          rhi::MemoryKind::HostReadback);
        if (!run.readback.buffer || !run.readback.mapped) {
            QH_LOG_ERROR("Capture", "Failed to create readback buffer.");
            run.release();
            shutdown();
            return 1;
        }
        if (!run.file.open(config.output)) {
            QH_LOG_ERROR("Capture", "Failed to open capture output '%s'.", config.output.c_str());
            run.release();
            shutdown();
            return 1;
        }
    }

    // 8. Overlay lines once.
    run.rebuild_overlay();

    // 9. Warm-up and recorded frames.
    const uint32_t total = config.warmup + config.frames;
    double start = 0.0;
    for (uint32_t i = 0; i < total; ++i) {
        if (quit_signal_received()) {
            // The capture so far is dropped: a raw file of fewer frames than asked
            // for would be read as a different size.
            vk.wait_idle();
            log_interrupted("Capture", ("the capture stopped at frame " + std::to_string(i) + " of " +
                                        std::to_string(total) + "; nothing was written.")
                                           .c_str());
            run.release();
            shutdown();
            return interrupted_exit_code();
        }
        if (run.bench && i == config.warmup) {
            vk.wait_idle();
            start = elapsed_seconds();
        }
        const bool recorded = i >= config.warmup;
        const uint32_t k = recorded ? i - config.warmup : 0;
        run.scopes = profile_passes && recorded ? &profiler : nullptr;
        run.place_camera(k, config.frames);
        bool ok = run.step_frame(i, steps);
        if (ok && recorded) {
            if (run.graph_mesh_source() || is_ocean_scene(*scene_row)) run.rebuild_overlay();
            ok = run.render_frame();
        }
        if (!ok) {
            QH_LOG_ERROR("Capture", "GPU submission failed at frame %u.", i);
            run.release();
            shutdown();
            return 1;
        }
        if (recorded && !run.bench) {
            rhi::allocator_invalidate(vk.allocator, run.readback.allocation, 0, frame_bytes);
            run.file.stream.write(static_cast<const char*>(run.readback.mapped), std::streamsize(frame_bytes));
            if (!run.file.stream) {
                QH_LOG_ERROR("Capture", "Disk write failed at recorded frame %u.", k);
                run.release();
                shutdown();
                return 1;
            }
        }
    }

    // 10. The benchmark line, or the file closed.
    if (run.bench) {
        vk.wait_idle();
        const double end = elapsed_seconds();
        const double avg_ms = (end - start) * 1000.0 / double(std::max(config.frames, 1u));
        const double fps = 1000.0 / std::max(avg_ms, 0.001);
        std::printf("[Bench] scene=%s res=%ux%u frames=%u avg_ms=%.2f viewport_fps=%.1f\n", config.scene.c_str(),
                    config.width, config.height, config.frames, avg_ms, fps);
        if (profile_passes) print_bench_passes(run.pass_totals, config.frames, avg_ms);
        std::fflush(stdout);
    } else {
        // A failed flush or sync can lose the last buffered frames.
        const bool closed = run.file.finish() == io::ReplaceFileResult::Ok;
        run.release();
        if (!closed) {
            QH_LOG_ERROR("Capture", "Disk write failed at recorded frame %u.", config.frames - 1);
            shutdown();
            return 1;
        }
        QH_LOG_INFO("Capture", "Rendered scene '%s' (%u frames, %ux%u) -> %s", config.scene.c_str(), config.frames,
                    config.width, config.height, config.output.c_str());
    }

    // 11.
    shutdown();
    return 0;
}

}  // namespace qh::ui
