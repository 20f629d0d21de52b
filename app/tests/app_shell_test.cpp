/*
 * Checks the application object with no window or device. A table of rows compares each member
 * group of a freshly constructed shell with its expected default. The life-cycle tests shut down a
 * never-started shell, confirming no device is made and the settings file stays untouched. They
 * also size the CPU gas solver's brick storage on demand and confirm a second request changes
 * nothing. A case table pins how startup_ui_scale picks the interface scale from the saved value,
 * the display's value and whether the run is automated.
 */
#include "app/app_shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/shell_test_support.h"
#include "core/log.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchSettingsFolder;

// ---- Defaults ---------------------------------------------------------------------------

// One documented default: the member's name and whether the fresh object holds it.
struct DefaultRow {
    // Section number of the row, as text, printed with a failing row.
    const char* group;
    // Label printed on failure; one label may cover several members checked together, as in "pyro
    // forces".
    const char* member;
    // Evaluated when the row is built, so a failing compound row does not say which of its members
    // differed.
    bool holds;
};

bool near(float a, float b) { return std::fabs(a - b) <= 1e-6f * std::max(1.0f, std::fabs(b)); }
// Component-wise near, with the tolerance taken from each expected component separately.
bool near3(const glm::vec3& a, float x, float y, float z) { return near(a.x, x) && near(a.y, y) && near(a.z, z); }
bool near4(const glm::vec4& a, float x, float y, float z, float w) {
    return near(a.x, x) && near(a.y, y) && near(a.z, z) && near(a.w, w);
}

// Builds every row from the shell's current state. The test passes a fresh shell, so the rows
// describe what the constructor leaves. Section numbers run 1 to 17.
std::vector<DefaultRow> default_rows(const AppShell& s) {
    // Invoked at once so the flag is computed a single time. It is true only if no frame slot has
    // any of the listed handles set, and also true if there are no slots.
    const bool frames_null = [&] {
        for (const FrameResources& f : s.frames) {
            if (f.command_pool || f.cmd || f.in_flight || f.image_available || f.overlay_vertices.buffer) return false;
        }
        return true;
    }();
    // References, so the rows below read the shell's members directly rather than copies taken
    // earlier.
    const sim::PyroParams& p = s.pyro_params;
    const sim::LiquidParams& l = s.liquid_params;
    const sim::OceanParams& o = s.ocean_params;
    const auto& ramp = s.color_ramp.stops;
    const auto& curve = s.mod_curve.points;
    // Each condition is evaluated here against s. Handles count as default when null. The
    // swapchain format is preset even though no images exist yet. The SDF cache's last transform
    // must be the all-zero matrix, while prev_view_proj must be the identity.
    return {
        // 1. Window and frame machinery
        {"1", "window", s.window == nullptr},
        {"1", "vk", s.vk.device == VK_NULL_HANDLE && s.vk.instance == VK_NULL_HANDLE},
        {"1", "swapchain", s.swapchain.format == VK_FORMAT_B8G8R8A8_UNORM && s.swapchain.images.empty()},
        {"1", "profiler", s.profiler.slots.empty()},
        {"1", "frames", frames_null},
        {"1", "render_finished", s.render_finished.empty()},
        {"1", "composite handles", !s.composite_pool && !s.composite_set_layout && !s.composite_set[0] &&
                                        !s.composite_set[1] && !s.composite_ubo.copies[0].buffer},
        {"1", "grid pipeline", !s.grid_layout && !s.grid_pipeline},
        {"1", "show_skybox", !s.show_skybox},
        {"1", "ibl_intensity", near(s.ibl_intensity, 0.85f)},
        {"1", "hdri_rotation", s.hdri_rotation == 0.0f},
        {"1", "sky_exposure", near(s.sky_exposure, 1.0f)},
        {"1", "gizmo pipeline", !s.gizmo_layout && !s.gizmo_pipeline},
        // 2. Viewport targets
        {"2", "viewport size", s.viewport_width == 0 && s.viewport_height == 0},
        {"2", "viewport images", !s.viewport_hdr.image && !s.viewport_depth.image && !s.viewport_aov.image &&
                                     !s.viewport_ldr.image},
        {"2", "viewport_texture", s.viewport_texture == nullptr},
        {"2", "viewport request", s.viewport_request_width == 1280 && s.viewport_request_height == 720},
        // 3. Solvers: the atlases' default domain
        {"3", "pyro domain", s.pyro.atlas.config.dims == glm::uvec3(16) && s.pyro.atlas.config.max_bricks == 2048 &&
                                 near3(s.pyro.atlas.config.domain_min, -2, -2, 0) &&
                                 near3(s.pyro.atlas.config.domain_max, 2, 2, 4)},
        // 4. Simulation parameters and statistics
        {"4", "pyro dt/substeps/vcycles", near(p.dt, 1.0f / 60.0f) && p.substeps == 2 && p.pressure_vcycles == 4},
        {"4", "pyro forces", near(p.buoyancy, 4.2f) && near(p.smoke_weight, 0.35f) && near(p.vorticity, 1.8f) &&
                                 near(p.turbulence, 1.4f) && near(p.forces_extra, 1.6f)},
        {"4", "pyro combustion", near(p.ignition_temperature, 0.3f) && near(p.burn_rate, 1.8f) &&
                                     near(p.heat_release, 1.6f) && near(p.smoke_yield, 0.75f) &&
                                     near(p.expansion, 0.25f) && near(p.cooling, 0.55f) &&
                                     near(p.dissipation, 0.28f)},
        {"4", "pyro switches", p.maccormack_clamp && p.warm_start_pressure},
        {"4", "liquid_params", near(l.dt, 1.0f / 60.0f) && l.substeps == 2 && l.pressure_vcycles == 4 &&
                                   near(l.gravity, -9.81f) && near(l.flip_ratio, 0.85f) &&
                                   near(l.viscosity, 0.001f) && near(l.surface_tension, 0.15f) && l.closed_walls &&
                                   l.warm_start_pressure && l.whitewater && near(l.whitewater_rate, 1.0f)},
        {"4", "pyro_stats", s.pyro_stats.active_bricks == 0 && s.pyro_stats.max_bricks == 0},
        {"4", "liquid_stats", s.liquid_stats.particles == 0 && s.liquid_stats.particle_capacity == 1048576 &&
                                  s.liquid_stats.whitewater_capacity == 262144},
        {"4", "liquid_preset", int(s.liquid_preset) == 0},
        // 5. Look and frame flags
        {"5", "liquid_surface_mode", s.liquid_surface_mode == 0},
        {"5", "water_absorption", near(s.water_absorption, 0.65f)},
        {"5", "ssfr_particle_scale", near(s.ssfr_particle_scale, 1.15f)},
        {"5", "surface_mesh_dirty", s.surface_mesh_dirty},
        {"5", "reset_requested", !s.reset_requested},
        {"5", "diagnostic_overlay", s.diagnostic_overlay == 0},
        {"5", "volume_extinction", near(s.volume_extinction, 2.6f)},
        {"5", "fire_emission", near(s.fire_emission, 8.5f)},
        {"5", "color", s.color.view_transform == 0 && s.color.exposure_ev == 0.0f && near(s.color.contrast, 1.0f) &&
                           near(s.color.saturation, 1.0f)},
        {"5", "ink_outline_px", near(s.ink_outline_px, 1.5f)},
        {"5", "stylized block", near(s.stylized_edge_bias, 0.05f) && near(s.stylized_depth_scale, 1.8f) &&
                                    near(s.stylized_normal_scale, 1.15f) && near(s.stylized_ink_strength, 0.08f)},
        {"5", "ink_color", near3(s.ink_color, 0.02f, 0.032f, 0.052f)},
        {"5", "water look", near(s.flow_normal_strength, 0.42f) && near(s.caustics_intensity, 0.9f) &&
                                near(s.refraction_strength, 0.85f) && near(s.toon_bands, 3.0f) &&
                                near(s.shadow_tint_mix, 0.68f) && near(s.voronoi_foam_scale, 3.8f) &&
                                near(s.shoreline_width, 0.14f) && near(s.refraction_ior, 1.333f) &&
                                near(s.specular_intensity, 1.65f) && near(s.foam_threshold, 0.3f)},
        {"5", "water colours", near3(s.deep_color, 0.015f, 0.11f, 0.215f) &&
                                   near3(s.shallow_color, 0.085f, 0.48f, 0.61f) &&
                                   near3(s.shadow_hue_tint, 0.105f, 0.082f, 0.26f)},
        // 6. Water-material graph and its compile
        {"6", "shader_graph preset 0", !s.shader_graph.nodes.empty()},
        {"6", "shader flags", s.shader_preset_index == 0 && !s.use_shader_graph && !s.node_graph_shader_tab &&
                                  !s.show_glsl && s.shader_compile.graph_stale && !s.shader_compile.running &&
                                  !s.shader_compile.recompile_requested && !s.shader_compile.pending},
        {"6", "shader compile state", s.shader_compile.last_edit_time == 0.0 && !s.shader_compile.future.valid() &&
                                          s.shader_compile.compile_ms == 0.0 && s.shader_compile.status.empty() &&
                                          s.shader_compile.mesh_glsl.empty()},
        {"6", "shader editor", s.selected_shader_node == -1 && s.dragged_shader_node == -1 && !s.shader_link_drag &&
                                   s.shader_link_source_node == 0 && s.shader_link_source_socket == 0 &&
                                   s.shader_add_position == glm::vec2(260.0f, 120.0f)},
        // 7. Scene, camera and tools
        {"7", "scene", s.scene.objects.size() == 3 && s.scene.selected == 0},
        {"7", "camera", near3(s.camera.target, 0, 0, 1.5f) && near(s.camera.distance, 12.0f) &&
                            near(s.camera.yaw, -45.0f) && near(s.camera.pitch, 24.0f) && near(s.camera.fov, 45.0f) &&
                            near(s.camera.near, 0.05f) && !s.camera.orthographic},
        {"7", "modal_tool", s.modal_tool.mode == 0 && s.modal_tool.axis == 0 &&
                                near3(s.modal_tool.saved_scale, 1, 1, 1) && s.modal_tool.typed.empty()},
        {"7", "ui_style", near(s.ui_style.ui_scale, 1.0f) && near(s.ui_style.font_scale, 1.0f) &&
                              s.ui_style.verbose_tooltips && !s.ui_style.reduced_motion &&
                              !s.ui_style.high_contrast_borders && s.ui_style.colorblind_mode == 0 &&
                              s.ui_style.heatmap_palette == 0},
        {"7", "particles", !s.particles.particle_buffers[0].buffer && sim::kMaxSecondaryParticles == 65536},
        {"7", "particle_stats", s.particle_stats.live == 0 && s.particle_stats.capacity == 0},
        // 8. Simulation graph and timeline editing
        {"8", "sim_graph preset 0", !s.sim_graph.nodes.empty()},
        {"8", "sim editor", s.sim_preset_index == 0 && !s.drive_from_sim_graph && s.selected_sim_node == -1 &&
                                s.dragged_sim_node == -1 && !s.sim_link_drag && s.sim_link_source == 0 &&
                                s.sim_graph_status.empty()},
        {"8", "timeline", s.timeline_track_index == 0 && s.timeline_interp_mode == 0},
        // 9. Shape meshes and paths
        {"9", "shapes.meshes", s.shapes.meshes[0].positions.empty() && s.shapes.meshes[3].positions.empty() &&
                                   s.shapes.path.empty()},
        {"9", "shapes.animated", s.shapes.animated.frames.empty() && s.shapes.sampled.positions.empty()},
        {"9", "shapes.animate", s.shapes.animate},
        {"9", "shapes.fps", s.shapes.fps == 24.0f},
        {"9", "shapes.last_time", s.shapes.last_time == -1.0f},
        {"9", "status_text", s.status_text.empty()},
        {"9", "export_dir", std::strcmp(s.export_dir, "exports") == 0},
        {"9", "import_path", s.import_path[0] == '\0'},
        {"9", "focus_window_request", s.focus_window_request == nullptr},
        {"9", "fonts", !s.fonts.regular && !s.fonts.bold && !s.fonts.mono},
        {"9", "properties_tab", s.properties_tab == 5},
        {"9", "requests", !s.needs_default_layout && !s.add_popup_requested && !s.shading_popup_requested &&
                              !s.sim_add_node_requested && !s.shader_add_node_requested},
        {"9", "add_node_position", s.add_node_position == glm::vec2(260.0f, 140.0f)},
        {"9", "hover flags", !s.viewport_hovered && !s.node_graph_hovered && !s.sim_canvas_hovered &&
                                 !s.shader_canvas_hovered},
        // 10. Presentation, modes and ocean
        {"10", "vsync", !s.vsync},
        {"10", "swapchain_dirty", !s.swapchain_dirty},
        {"10", "viewport_request_time", s.viewport_request_time == 0.0},
        {"10", "solver_mode", s.solver_mode == 0},
        {"10", "backend", s.backend == 0},
        {"10", "ocean_enabled", !s.ocean_enabled},
        {"10", "ocean_params", near(o.patch_size, 20.0f) && near(o.wind_speed, 9.5f) && near(o.wind_angle, 25.0f) &&
                                   near(o.choppiness, 1.25f) && near(o.amplitude, 1.15f) &&
                                   near(o.foam_bias, 0.28f) && near(o.coefficient_a, 1.0f) &&
                                   near(o.coefficient_b, 0.85f) && near(o.sea_level, 1.2f) && o.seed == 1337},
        {"10", "ocean state", s.ocean_time == 0.0f && !s.ocean_spectrum_valid && s.ocean_last_time == -1.0f},
        {"10", "ocean_last_params", near(s.ocean_last_params.wind_speed, 9.5f) && s.ocean_last_params.seed == 1337},
        {"10", "offline", s.offline_spp == 32 && s.offline_denoise},
        // 11. Start-up requests, project and VDB cache
        {"11", "initial requests", s.initial_preset.empty() && s.initial_file.empty()},
        {"11", "project_name", s.project_name == "Default Pyro Scene"},
        {"11", "vdb cache", !s.vdb_cache_active && s.vdb_cache_files.empty() && s.vdb_cache_frame == -1 &&
                                s.vdb_cache_load_ms == 0.0 && s.vdb_cache_status.empty()},
        // 12. File dialogs and presets
        {"12", "pending dialog", s.file_dialogs.slot() && s.file_dialogs.slot()->kind == 0 &&
                                     s.file_dialogs.slot()->path.empty()},
        {"12", "scene_presets", s.scene_presets.empty()},
        // 13. Canvases, lighting and overlays
        {"13", "foam_steps", s.foam_steps == 3},
        {"13", "canvas pans", s.shader_canvas.pan == glm::vec2(0.0f) && s.shader_canvas.zoom == 1.0f &&
                                  s.sim_canvas.pan == glm::vec2(0.0f) && s.sim_canvas.zoom == 1.0f},
        {"13", "pinch_zoom", s.pinch_zoom == 1.0f},
        {"13", "canvas geometry", s.shader_canvas.origin == glm::vec2(0.0f) &&
                                      s.shader_canvas.size == glm::vec2(800.0f, 300.0f) &&
                                      s.sim_canvas.origin == glm::vec2(0.0f) &&
                                      s.sim_canvas.size == glm::vec2(800.0f, 300.0f)},
        {"13", "fit pending", s.sim_canvas.fit_pending && s.shader_canvas.fit_pending},
        {"13", "sun", near(s.sun_azimuth, -39.0f) && near(s.sun_elevation, 46.0f)},
        {"13", "backdrop_color", near3(s.backdrop_color, 0.015f, 0.017f, 0.02f)},
        {"13", "overlay switches", s.show_grid && s.show_gizmos && s.show_hud},
        {"13", "outliner_filter", s.outliner_filter[0] == '\0'},
        // 14. Extra gas domains, gizmo and volume output
        {"14", "extra_pyro", s.extra_pyro.empty()},
        {"14", "grid_preset", s.grid_preset == 0},
        {"14", "gizmo", s.gizmo.mode == 1 && s.gizmo.drag_axis == -1 && s.gizmo.hovered_axis == -1 &&
                            !s.gizmo.dragging && near3(s.gizmo.saved_scale, 1, 1, 1) &&
                            near3(s.gizmo.saved_location, 0, 0, 0) && near3(s.gizmo.saved_rotation, 0, 0, 0) &&
                            s.gizmo.press_mouse == glm::vec2(0.0f) && s.gizmo.press_angle == 0.0f},
        {"14", "volume_aov", s.volume_aov == 0},
        {"14", "prev_view_proj", s.prev_view_proj == glm::mat4(1.0f)},
        // 15. Ramps, curves, environment and VDB import
        {"15", "color_ramp", ramp.size() == 4 && near(ramp[0].position, 0.0f) &&
                                 near4(ramp[0].color, 0.05f, 0.01f, 0.0f, 0.05f) && near(ramp[1].position, 0.28f) &&
                                 near4(ramp[1].color, 0.85f, 0.16f, 0.02f, 0.55f) && near(ramp[2].position, 0.62f) &&
                                 near4(ramp[2].color, 1.0f, 0.58f, 0.1f, 0.88f) && near(ramp[3].position, 1.0f) &&
                                 near4(ramp[3].color, 1.0f, 0.96f, 0.86f, 1.0f)},
        {"15", "mod_curve", curve.size() == 3 && curve[0].x == 0.0f && curve[0].y == 0.0f && curve[1].x == 0.5f &&
                                curve[1].y == 0.5f && curve[2].x == 1.0f && curve[2].y == 1.0f},
        {"15", "editor selections", s.ramp_selected_stop == 0 && s.curve_selected_point == 0},
        {"15", "switches", !s.use_custom_ramp && !s.curve_enabled},
        {"15", "hdri", s.hdri_preset == 0 && s.hdri_path[0] == '\0'},
        {"15", "vdb_compression", s.vdb_compression == 2},
        {"15", "vdb_import", s.vdb_import.density_grid == -1 && s.vdb_import.temperature_grid == -1 &&
                                 s.vdb_import.fuel_grid == -1 && s.vdb_import.velocity_x_grid == -1 &&
                                 s.vdb_import.velocity_y_grid == -1 && s.vdb_import.velocity_z_grid == -1 &&
                                 !s.vdb_import.preserve_world_transform && s.vdb_import.density_scale == 1.0f &&
                                 s.vdb_import.temperature_scale == 1.0f},
        {"15", "vdb_grid_names", s.vdb_grid_names.empty()},
        // 16. Mesh sources and their voxelisation cache
        {"16", "wire mesh cache", s.wire_cache.key == nullptr && s.wire_cache.index_count == 0 &&
                                      s.wire_cache.edges.empty()},
        {"16", "sdf cache", !s.mesh_sdf_uploaded && s.sdf_last_shape == -1 && s.sdf_last_mode == 0 &&
                                s.sdf_last_path.empty() && s.sdf_last_transform == glm::mat4(0.0f)},
        // 17. Timing, settings and run flags
        {"17", "gpu_timings", s.gpu_timings.empty()},
        {"17", "frame timing", s.last_cpu_ms == 0.0 && s.fps_smoothed == 60.0 && s.frame_ms_smoothed == 16.67 &&
                                   s.gpu_ms_smoothed == 0.0 && s.last_frame_time == 0.0 &&
                                   s.playback_accumulator == 0.0},
        {"17", "vram", s.vram_usage == 0 && s.vram_budget == 0},
        {"17", "frame_counter", s.frame_counter == 0},
        {"17", "settings", s.settings.keybind_preset == 0 && s.settings.default_shading_mode == 1},
        {"17", "run flags", !s.automated && !s.backend_from_command_line && !s.preferences_open &&
                                s.preferences_tab == 0 && s.keybind_capture == -1 && s.window_focused},
        {"17", "graph environment", s.graph_env_preset == -1 && s.graph_env_path.empty()},
    };
}

// EXPECT rather than ASSERT, so every row is checked and each wrong default is reported on its own
// line.
TEST(AppShellDefaults, EveryGroupHoldsItsDocumentedDefaults) {
    // The shell is never started, so only constructor state is compared, with no window, device or
    // settings load involved.
    const auto shell = std::make_unique<AppShell>();
    // Any row appearing here is checked; a row missing from default_rows goes unchecked.
    for (const DefaultRow& row : default_rows(*shell)) {
        EXPECT_TRUE(row.holds) << "group " << row.group << ": " << row.member;
    }
}

// ---- Life cycle without a device --------------------------------------------------------

TEST(AppShellLifecycle, ShutdownWithoutStartTouchesNoDeviceAndNoSettingsFile) {
    // The scratch folder gives the test its own settings file, which is filled with known
    // contents. Any write by shutdown or the destructor would then show up as a change.
    ScratchSettingsFolder settings_folder;
    // The folder may not exist yet, and an ofstream into a missing directory fails to open and
    // writes nothing.
    fs::create_directories(settings_folder.settings_file().parent_path());
    const std::string user_file = "{\"ui_scale\": 1.75}";
    // The temporary stream is closed at the end of this statement, so the contents are on disk
    // before the shell exists.
    std::ofstream(settings_folder.settings_file()) << user_file;

    auto shell = std::make_unique<AppShell>();
    // Shutdown is called without start; the device and window must both stay null afterwards.
    shell->shutdown();
    EXPECT_EQ(shell->vk.device, VK_NULL_HANDLE);
    EXPECT_EQ(shell->window, nullptr);
    // Destroying the shell runs its destructor before the file is read, so the destructor is
    // checked for writes too.
    shell.reset();
    // The file must match the written text byte for byte.
    EXPECT_EQ(test_support::read_file(settings_folder.settings_file()), user_file);
}

// The CPU gas atlas is sized when first needed, with the domain it followed until
// then kept to the bit, and only once: a second call keeps its contents.
TEST(AppShellLifecycle, CpuGasAtlasIsSizedOnFirstNeedOnly) {
    // The CPU solver's configuration is set directly, with no start-up, before any brick storage
    // exists.
    auto shell = std::make_unique<AppShell>();
    sim::CpuPyroSolver& cpu = shell->cpu_pyro;
    // Four bricks per axis give 4 * 4 * 4 = 64 cells, matching the 64 bricks allowed, so every
    // cell could hold one.
    cpu.config.dims = glm::uvec3(4);
    cpu.config.max_bricks = 64;
    // With uneven bounds like these, a recomputed domain or voxel size that rounds differently
    // would fail the bitwise checks below.
    cpu.set_domain_bounds(glm::vec3(-1.1f, -0.7f, 0.05f), glm::vec3(1.3f, 0.9f, 2.2f));
    // Snapshots of what the solver followed before sizing, compared after ensure_cpu_pyro runs.
    const sim::BrickAtlasConfig followed = cpu.config;
    const float voxel_size = cpu.voxel_size;
    // Before the first need, there is no per-brick storage and no job system.
    EXPECT_TRUE(cpu.brick_info.empty());
    EXPECT_EQ(cpu.jobs, nullptr);

    // The first call sizes the solver: brick_info and the free list each get max_bricks entries,
    // here 64.
    shell->ensure_cpu_pyro();
    ASSERT_NE(cpu.jobs, nullptr);
    EXPECT_EQ(cpu.brick_info.size(), 64u);
    EXPECT_EQ(cpu.free_list.size(), 64u);
    EXPECT_EQ(cpu.config.dims, followed.dims);
    // memcmp rather than a tolerance: the bounds and voxel size must survive sizing unchanged to
    // the bit. Each sizeof(glm::vec3) comparison covers all three floats.
    EXPECT_EQ(std::memcmp(&cpu.config.domain_min, &followed.domain_min, sizeof(glm::vec3)), 0);
    EXPECT_EQ(std::memcmp(&cpu.config.domain_max, &followed.domain_max, sizeof(glm::vec3)), 0);
    EXPECT_EQ(std::memcmp(&cpu.voxel_size, &voxel_size, sizeof(float)), 0);

    // The first brick taken from a fresh free list gets slot 0. Coordinates (1, 2, 3) lie inside
    // the 4-per-axis grid.
    ASSERT_EQ(cpu.acquire_brick(1, 2, 3), 0);
    // A second call must keep the contents. The acquired brick stays active and the free list
    // stays at 64 - 1 = 63.
    shell->ensure_cpu_pyro();
    EXPECT_EQ(cpu.active_list.size(), 1u);
    EXPECT_EQ(cpu.free_list.size(), 63u);
}

// ---- Start-up rules without a window ----------------------------------------------------

TEST(AppShellStartupRules, UiScaleComesFromTheDisplayUnlessTheUserChoseOne) {
    // saved is the stored interface scale, display the display's scale factor, automated whether
    // the run is automated, and expected the scale startup_ui_scale must return.
    struct Case {
        float saved, display;
        bool automated;
        float expected;
    };
    // Display scales of zero, minus two and NaN each give 1.0 here, so a display value is only
    // followed when it is positive. A saved value of 1.2 wins over a display scale of 2.0 only in
    // the interactive case.
    const Case cases[] = {
        {1.0f, 3.0f, true, 2.5f},    // clamped to the largest scale
        {1.0f, 0.0f, true, 1.0f},    // no usable display scale
        {1.0f, -2.0f, false, 1.0f},
        {1.0f, NAN, false, 1.0f},
        {1.0f, 0.5f, false, 1.0f},   // never below 1
        {1.0f, 1.5f, false, 1.5f},
        {1.2f, 2.0f, false, 1.2f},   // chosen by the user: kept in interactive runs
        {1.01f, 2.0f, false, 2.0f},  // up to 1.01 counts as never chosen
        {1.2f, 2.0f, true, 2.0f},    // automated runs always follow the display
    };
    // EXPECT_FLOAT_EQ allows a few units in the last place. The message names all three inputs so
    // a failing case can be told apart inside the loop.
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(startup_ui_scale(c.saved, c.display, c.automated), c.expected)
            << "saved " << c.saved << " display " << c.display << " automated " << c.automated;
    }
}

}  // namespace
}  // namespace qh::ui
