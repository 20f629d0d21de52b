// The "Fluid Simulation", "Material & Shading" and "Studio & Accessibility" tabs
// in headless frames: every control found by its label, worked as a person would
// (Ctrl+click and type, click, pick from a list), and the member it writes read
// from the shell; the sections each mode shows; the CPU kernel line of a live
// CPU solver.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/tests/shell_test_support.h"
#include "editor/properties_tab_rules.h"
#include "editor/tests/properties_tab_frames.h"
#include "sim/simd_level.h"

namespace qh::ui {
namespace {

using testing_support::expect_typed_rows;
using testing_support::TabFrames;
using testing_support::TypedRow;

// Draws one frame first so that shows() reflects the shell as it stands after the preceding edits;
// each label still shown is reported by name.
void expect_absent(TabFrames& tab, std::initializer_list<const char*> labels) {
    tab.frame();
    for (const char* label : labels) EXPECT_FALSE(tab.shows(label)) << label;
}

// ---- Fluid Simulation --------------------------------------------------------------------

TEST(FluidSimulationTab, GasControlsWriteThePyroParameters) {
    // The tab is drawn through the given AppShell member, so every frame draws only this tab's
    // content into the headless context.
    TabFrames tab(&AppShell::draw_fluid_simulation_tab);
    // Each row is typed after a Ctrl+click and its member read back. The last Buoyancy row expects
    // 7.5, the value the first row left, so it passes only if the rejected input leaves the member
    // untouched.
    expect_typed_rows(tab, {
        {"Buoyancy", "7.5", 7.5f, [](const AppShell& s) { return s.pyro_params.buoyancy; }},
        {"Vorticity", "2.5", 2.5f, [](const AppShell& s) { return s.pyro_params.vorticity; }},
        {"Turbulence", "3", 3.0f, [](const AppShell& s) { return s.pyro_params.turbulence; }},
        {"Burn Rate", "2.25", 2.25f, [](const AppShell& s) { return s.pyro_params.burn_rate; }},
        {"Expansion", "0.5", 0.5f, [](const AppShell& s) { return s.pyro_params.expansion; }},
        {"Cooling", "1.25", 1.25f, [](const AppShell& s) { return s.pyro_params.cooling; }},
        {"Dissipation", "0.75", 0.75f, [](const AppShell& s) { return s.pyro_params.dissipation; }},
        // A number beyond float range is refused, not stored as infinity.
        {"Buoyancy", "1e39", 7.5f, [](const AppShell& s) { return s.pyro_params.buoyancy; }},
    });
    // One toggle is expected to leave the clamp off, so the shell starts with it on; the Drive
    // From SimGraph toggle below starts off the same way.
    tab.toggle("Clamped MacCormack");
    EXPECT_FALSE(tab.shell.pyro_params.maccormack_clamp);
    tab.toggle("Drive From SimGraph");
    EXPECT_TRUE(tab.shell.drive_from_sim_graph);
    // With the default solver and backend, neither the liquid rows nor the CPU kernel line are
    // drawn.
    expect_absent(tab, {"Gravity", "FLIP Ratio", "Liquid Preset", "CPU Kernel"});
}

TEST(FluidSimulationTab, SwitchingTheBackendRequestsAResetAndShowsTheCpuKernelLine) {
    TabFrames tab(&AppShell::draw_fluid_simulation_tab);
    // Picking the CPU entry stores backend 1 and also asks for a solver reset.
    tab.choose("Compute Backend", "Multi-Core CPU (AVX2)");
    EXPECT_EQ(tab.shell.backend, 1);
    EXPECT_TRUE(tab.shell.reset_requested);
    // One more frame is drawn before shows() is asked, so the check sees the tab as drawn with
    // backend 1.
    tab.frame();
    EXPECT_TRUE(tab.shows("CPU Kernel"));
}

// The line shows the live solver's own figures after real steps.
TEST(FluidSimulationTab, CpuKernelLineShowsTheLiveSolversFigures) {
    TabFrames tab(&AppShell::draw_fluid_simulation_tab);
    AppShell& shell = tab.shell;
    // A small atlas of 4 per axis with room for 64 bricks keeps the real CPU steps short.
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    ASSERT_TRUE(shell.cpu_pyro.init(config, 2));
    sim::GpuEmitter emitter;
    // The emitter sits at z 1 with 0.6 extents, and its density and temperature rates are set so
    // that stepping leaves bricks active.
    emitter.position = glm::vec3(0.0f, 0.0f, 1.0f);
    sim::set_emitter_extents(emitter, glm::vec3(0.6f));
    emitter.density_rate = 1.0f;
    emitter.temperature = 1.0f;
    // Three real steps fill worker_threads, simd_level, step_ms and active_list, which the kernel
    // line reports.
    for (int i = 0; i < 3; ++i) shell.cpu_pyro.step(shell.pyro_params, {emitter}, {}, {}, false);
    // A non-zero brick count makes sure the compared text carries a real figure rather than the
    // empty case.
    ASSERT_GT(shell.cpu_pyro.active_list.size(), 0u);
    // Only the CPU backend (1) shows the kernel line.
    shell.backend = 1;
    tab.frame();

    char expected[128];
    // The expected text is rebuilt from the solver's own fields in the same format. For example, 6
    // threads, level 1, 3.456 ms and no bricks give "6T SSE2 (3.46 ms, 0 bricks)".
    std::snprintf(expected, sizeof(expected), "%uT %s (%.2f ms, %zu bricks)", shell.cpu_pyro.worker_threads,
                  sim::simd_level_name(shell.cpu_pyro.simd_level), shell.cpu_pyro.step_ms,
                  shell.cpu_pyro.active_list.size());
    // The drawn row and the free function are checked against the same string, so the tab shows
    // exactly what cpu_kernel_text builds.
    EXPECT_EQ(tab.value_text("CPU Kernel"), expected);
    EXPECT_EQ(cpu_kernel_text(shell.cpu_pyro), expected);
}

// No steps are run, so active_list stays empty and every case ends with "0 bricks". %.2f rounds
// 3.456 ms to 3.46.
TEST(FluidSimulationTab, CpuKernelTextNamesEverySimdLevel) {
    sim::CpuPyroSolver solver;
    solver.worker_threads = 6;
    solver.step_ms = 3.456;
    const struct {
        int32_t level;
        const char* text;
    } cases[] = {{0, "6T Scalar (3.46 ms, 0 bricks)"},     {1, "6T SSE2 (3.46 ms, 0 bricks)"},
                 {2, "6T AVX2+FMA (3.46 ms, 0 bricks)"},   {3, "6T AVX-512 (3.46 ms, 0 bricks)"},
                 {4, "6T ARM64 NEON (3.46 ms, 0 bricks)"}, {9, "6T Unknown (3.46 ms, 0 bricks)"}};
    // Levels 0 to 4 each have a name; 9 is outside them and must come out as "Unknown".
    for (const auto& c : cases) {
        solver.simd_level = c.level;
        EXPECT_EQ(cpu_kernel_text(solver), c.text);
    }
}

TEST(FluidSimulationTab, LiquidControlsWriteTheLiquidParameters) {
    TabFrames tab(&AppShell::draw_fluid_simulation_tab);
    // solver_mode 1 draws the liquid rows in place of the gas ones.
    tab.shell.solver_mode = 1;
    expect_typed_rows(tab, {
        {"Gravity", "-4.5", -4.5f, [](const AppShell& s) { return s.liquid_params.gravity; }},
        {"FLIP Ratio", "0.6", 0.6f, [](const AppShell& s) { return s.liquid_params.flip_ratio; }},
        {"Viscosity", "0.02", 0.02f, [](const AppShell& s) { return s.liquid_params.viscosity; }},
        {"Surface Tension", "0.5", 0.5f, [](const AppShell& s) { return s.liquid_params.surface_tension; }},
        {"Whitewater Rate", "2", 2.0f, [](const AppShell& s) { return s.liquid_params.whitewater_rate; }},
    });
    // The toggle is expected to turn whitewater off, so it starts on.
    tab.toggle("Whitewater Particles");
    EXPECT_FALSE(tab.shell.liquid_params.whitewater);
    // Choosing a preset sets the preset enum and also renames the project after the preset.
    tab.choose("Liquid Preset", "Waterfall Basin");
    EXPECT_EQ(tab.shell.liquid_preset, sim::LiquidPreset::Basin);
    EXPECT_EQ(tab.shell.project_name, "Waterfall Basin");
    // The name is changed by hand so that the Re-Apply click is seen to write the preset's
    // settings again, name included.
    tab.shell.project_name = "edited";
    tab.click_text("Re-Apply Liquid Preset");
    EXPECT_EQ(tab.shell.project_name, "Waterfall Basin");
    // In liquid mode the gas rows, the backend combo and the kernel line are all gone.
    expect_absent(tab, {"Buoyancy", "Compute Backend", "CPU Kernel"});
}

// Solver values typed while a starter graph drives reach the solver node the
// evaluation takes them from, and come back from an exported project reopened.
TEST(FluidSimulationTab, SolverValuesTypedWhileTheGraphDrivesReachItsSolverAndAReopenedProject) {
    // Each case types two solver values. old_value holds what the starter graph's solver node
    // gives before typing, tab_values reads them from the shell, and driven reads them from a
    // graph evaluation.
    struct Case {
        int preset;
        const char* label[2];
        const char* typed[2];
        float value[2];
        float old_value[2];
        std::function<glm::vec2(const AppShell&)> tab_values;
        std::function<glm::vec2(const nodes::SimGraphOutput&)> driven;
        bool reopens_driving;  // a project of the liquid basin reopens with the scene driving
    };
    // Preset 0 is a gas graph and preset 3 a liquid one. Only the gas case is exported and
    // reopened.
    const Case cases[] = {
        {0, {"Buoyancy", "Vorticity"}, {"6.3", "2.6"}, {6.3f, 2.6f}, {5.4f, 3.0f},
         [](const AppShell& s) { return glm::vec2(s.pyro_params.buoyancy, s.pyro_params.vorticity); },
         [](const nodes::SimGraphOutput& o) { return glm::vec2(o.pyro.buoyancy, o.pyro.vorticity); }, true},
        {3, {"Gravity", "Viscosity"}, {"-7", "0.01"}, {-7.0f, 0.01f}, {-9.81f, 0.002f},
         [](const AppShell& s) { return glm::vec2(s.liquid_params.gravity, s.liquid_params.viscosity); },
         [](const nodes::SimGraphOutput& o) { return glm::vec2(o.liquid.gravity, o.liquid.viscosity); }, false},
    };
    // The scratch folder holds the exported project files for the loop.
    test_support::ScratchDir dir("solver_tab_push");
    for (const Case& c : cases) {
        SCOPED_TRACE(nodes::sim_graph_preset_name(c.preset));
        TabFrames tab(&AppShell::draw_fluid_simulation_tab);
        AppShell& shell = tab.shell;
        // Applying a starter preset is expected to switch graph driving on, which the assertion
        // guards.
        shell.apply_sim_graph_preset(c.preset);
        ASSERT_TRUE(shell.drive_from_sim_graph);
        // The graph is evaluated at time 0 with a 1/60 s step, before and after typing, so the two
        // outputs can be compared.
        const nodes::SimGraphOutput before = shell.sim_graph.evaluate(0.0f, 1.0f / 60.0f);
        EXPECT_NEAR(c.driven(before).x, c.old_value[0], 1e-4f);
        EXPECT_NEAR(c.driven(before).y, c.old_value[1], 1e-4f);

        // Both values are typed through the tab as a person would, not written to the shell.
        for (int i = 0; i < 2; ++i) tab.type_value(c.label[i], c.typed[i]);
        EXPECT_EQ(c.tab_values(shell), glm::vec2(c.value[0], c.value[1]));
        const nodes::SimGraphOutput driven = shell.sim_graph.evaluate(0.0f, 1.0f / 60.0f);
        // An exact match is required: the typed floats must reach the solver node unchanged.
        EXPECT_EQ(c.driven(driven), glm::vec2(c.value[0], c.value[1])) << "the solver steps with the typed values";

        // The liquid case stops here, since its project does not reopen with graph driving.
        if (!c.reopens_driving) continue;
        // The file is named after the preset number, for example "0.ember".
        const std::filesystem::path file = dir / (std::to_string(c.preset) + ".ember");
        ASSERT_TRUE(shell.export_ember_project(file)) << shell.status_text;
        // A fresh shell loads the file, so nothing carries over from the one that typed the
        // values.
        AppShell reopened;
        ASSERT_TRUE(reopened.load_ember_project(file)) << reopened.status_text;
        ASSERT_TRUE(reopened.drive_from_sim_graph);
        // Stored as the file's numbers (doubles from floats): back within a float's rounding.
        const glm::vec2 tab_after = c.tab_values(reopened);
        const glm::vec2 graph_after = c.driven(reopened.sim_graph.evaluate(0.0f, 1.0f / 60.0f));
        for (int i = 0; i < 2; ++i) {
            // 1e-5 allows the float-to-double-to-float round trip of the stored numbers.
            EXPECT_NEAR(tab_after[i], c.value[i], 1e-5f) << c.label[i] << " in the reopened tab";
            EXPECT_NEAR(graph_after[i], c.value[i], 1e-5f) << c.label[i] << " in the reopened graph";
        }
    }
}

TEST(FluidSimulationTab, SolverModeChangeStopsGraphDrivingAndCachePlaybackAndRebuildsTheGraph) {
    TabFrames tab(&AppShell::draw_fluid_simulation_tab);
    AppShell& shell = tab.shell;
    // Driving and cache playback are set on and the surface marked clean, so the mode change is
    // seen to undo each one.
    shell.drive_from_sim_graph = true;
    shell.vdb_cache_active = true;
    shell.surface_mesh_dirty = false;
    // The graph is emptied first, so a non-empty graph afterwards can only come from the rebuild.
    shell.sim_graph.clear();
    tab.choose("Solver Mode", "Liquid Narrow-Band APIC-FLIP");
    EXPECT_EQ(shell.solver_mode, 1);
    EXPECT_FALSE(shell.drive_from_sim_graph);
    EXPECT_FALSE(shell.vdb_cache_active);
    EXPECT_TRUE(shell.surface_mesh_dirty);
    EXPECT_FALSE(shell.sim_graph.nodes.empty()) << "the graph was rebuilt from the scene";
}

TEST(FluidSimulationTab, SwitchingADrivingGasGraphToLiquidClosesTheTank) {
    // The gas starter graphs leave the domain's side walls open for the smoke; the
    // liquid they are switched to must not pour out through them.
    TabFrames tab(&AppShell::draw_fluid_simulation_tab);
    AppShell& shell = tab.shell;
    // Preset 0 drives from a gas graph whose walls are open, which the assertion confirms before
    // the switch.
    shell.apply_sim_graph_preset(0);
    ASSERT_FALSE(shell.liquid_params.closed_walls);
    tab.choose("Solver Mode", "Liquid Narrow-Band APIC-FLIP");
    EXPECT_EQ(shell.solver_mode, 1);
    EXPECT_TRUE(shell.liquid_params.closed_walls);

    // Walls the user opened in the scene, with no graph driving, stay open.
    tab.choose("Solver Mode", "Gas and Pyro");
    shell.liquid_params.closed_walls = false;
    tab.choose("Solver Mode", "Liquid Narrow-Band APIC-FLIP");
    EXPECT_FALSE(shell.liquid_params.closed_walls);
}

// ---- Material & Shading ------------------------------------------------------------------

TEST(MaterialShadingTab, GasModeEditsTheVolumeLookRampAndCurve) {
    TabFrames tab(&AppShell::draw_material_shading_tab);
    AppShell& shell = tab.shell;
    expect_typed_rows(tab, {
        {"Volume Extinction", "3.5", 3.5f, [](const AppShell& s) { return s.volume_extinction; }},
        {"Fire Emission", "12", 12.0f, [](const AppShell& s) { return s.fire_emission; }},
    });
    // "Rendered (PBR)" is stored as shading mode 3, and "Emissive Mask" below as AOV 5.
    tab.choose("Viewport Shading", "Rendered (PBR)");
    EXPECT_EQ(shell.scene.shading_mode, 3);
    tab.choose("Volume AOV", "Emissive Mask");
    EXPECT_EQ(shell.volume_aov, 5);
    tab.toggle("Use Custom Color Ramp");
    EXPECT_TRUE(shell.use_custom_ramp);
    tab.toggle("Enable Timeline Curve");
    EXPECT_TRUE(shell.curve_enabled);

    // The ramp and curve editors work on the shell's ramp and curve.
    tab.click_text("+ Stop");
    EXPECT_EQ(shell.color_ramp.stops.size(), nodes::ColorRamp().stops.size() + 1);
    tab.click_text("+ Pt");
    EXPECT_EQ(shell.mod_curve.points.size(), nodes::SplineCurve().points.size() + 1);

    // A stored AOV outside the list is held at the last entry.
    shell.volume_aov = 9;
    tab.frame();
    EXPECT_EQ(shell.volume_aov, 5);
    EXPECT_EQ(tab.value_text("Volume AOV"), "Emissive Mask");
    // The liquid-only rows stay hidden in gas mode.
    expect_absent(tab, {"Liquid Surface", "Use Shader Node Graph", "Water Absorption", "Toon Bands"});
}

TEST(MaterialShadingTab, LiquidModeEditsTheWaterLook) {
    TabFrames tab(&AppShell::draw_material_shading_tab);
    AppShell& shell = tab.shell;
    // Liquid mode draws the water look rows instead of the volume ones.
    shell.solver_mode = 1;
    // Colour rows take an 8-bit component, where 255 typed becomes 1.0 and 0 stays 0.0. The
    // trailing index picks the component worked (0 red, 1 green, 2 blue). foam_steps is an
    // integer, read as float for the comparison.
    expect_typed_rows(tab, {
        {"Water Absorption", "1.5", 1.5f, [](const AppShell& s) { return s.water_absorption; }},
        {"Refraction IOR", "1.5", 1.5f, [](const AppShell& s) { return s.refraction_ior; }},
        {"Refraction Strength", "1.2", 1.2f, [](const AppShell& s) { return s.refraction_strength; }},
        {"Caustics Intensity", "2", 2.0f, [](const AppShell& s) { return s.caustics_intensity; }},
        {"Specular Intensity", "2.5", 2.5f, [](const AppShell& s) { return s.specular_intensity; }},
        {"Deep Color", "255", 1.0f, [](const AppShell& s) { return s.deep_color.r; }, 0},
        {"Shallow Color", "0", 0.0f, [](const AppShell& s) { return s.shallow_color.b; }, 2},
        {"SSFR Particle Scale", "2", 2.0f, [](const AppShell& s) { return s.ssfr_particle_scale; }},
        {"Toon Bands", "5", 5.0f, [](const AppShell& s) { return s.toon_bands; }},
        {"Shadow Tint Mix", "0.5", 0.5f, [](const AppShell& s) { return s.shadow_tint_mix; }},
        {"Shadow Hue Tint", "255", 1.0f, [](const AppShell& s) { return s.shadow_hue_tint.g; }, 1},
        {"Flow Normal Strength", "1", 1.0f, [](const AppShell& s) { return s.flow_normal_strength; }},
        {"Voronoi Foam Scale", "6", 6.0f, [](const AppShell& s) { return s.voronoi_foam_scale; }},
        {"Shoreline Width", "0.3", 0.3f, [](const AppShell& s) { return s.shoreline_width; }},
        {"Foam Threshold", "0.5", 0.5f, [](const AppShell& s) { return s.foam_threshold; }},
        {"Foam Steps", "5", 5.0f, [](const AppShell& s) { return float(s.foam_steps); }},
        {"Ink Outline (px)", "3", 3.0f, [](const AppShell& s) { return s.ink_outline_px; }},
        {"Ink Color", "255", 1.0f, [](const AppShell& s) { return s.ink_color.b; }, 2},
    });
    tab.choose("Liquid Surface", "Screen-Space Fluid");
    EXPECT_EQ(shell.liquid_surface_mode, 1);
    // The dirty flag is cleared between the two choices, so setting it is tied to choosing the
    // mesh.
    shell.surface_mesh_dirty = false;
    tab.choose("Liquid Surface", "Surface Nets Mesh");
    EXPECT_EQ(shell.liquid_surface_mode, 0);
    EXPECT_TRUE(shell.surface_mesh_dirty) << "choosing the mesh re-meshes the surface";
    // The gas-only volume, ramp and curve rows are hidden in liquid mode.
    expect_absent(tab, {"Volume Extinction", "Volume AOV", "Ramp Presets", "Curve Presets"});
}

// Without compiled node pipelines, switching the graph on starts a compile at once.
TEST(MaterialShadingTab, UsingTheShaderGraphWithoutItsPipelinesStartsACompile) {
    TabFrames tab(&AppShell::draw_material_shading_tab);
    AppShell& shell = tab.shell;
    shell.solver_mode = 1;
    // The compile is marked idle so that running afterwards can only come from the toggle.
    shell.shader_compile.running = false;
    tab.toggle("Use Shader Node Graph");
    EXPECT_TRUE(shell.use_shader_graph);
    EXPECT_TRUE(shell.shader_compile.running);
    // The test waits on a valid compile future, so it does not end while the background compile is
    // still running.
    if (shell.shader_compile.future.valid()) shell.shader_compile.future.wait();
}

// ---- Studio & Accessibility ----------------------------------------------------------------

TEST(StudioTab, ScaleAndContrastReapplyTheThemeAtOnceWithoutWritingSettings) {
    // A scratch settings folder makes the final check meaningful: no settings file may appear
    // while the theme is changed.
    testing_support::ScratchSettingsFolder settings;
    TabFrames tab(&AppShell::draw_studio_tab);
    AppShell& shell = tab.shell;
    // The border alpha is taken before the toggle, so a rise shows the theme was applied again in
    // the same call.
    const float border_alpha_before = ImGui::GetStyle().Colors[ImGuiCol_Border].w;
    tab.toggle("High Contrast Borders");
    EXPECT_TRUE(shell.ui_style.high_contrast_borders);
    EXPECT_GT(ImGui::GetStyle().Colors[ImGuiCol_Border].w, border_alpha_before) << "re-applied at once";
    tab.toggle("Reduced Motion");
    EXPECT_TRUE(shell.ui_style.reduced_motion);
    tab.choose("Diagnostic Palette", "Okabe-Ito (Colorblind-Safe)");
    EXPECT_EQ(shell.ui_style.heatmap_palette, 1);
    // Typing a scale re-applies the theme, so the main font scale follows at once and the earlier
    // high-contrast choice survives.
    tab.type_value("UI Scale", "2");
    EXPECT_FLOAT_EQ(shell.ui_style.ui_scale, 2.0f);
    EXPECT_FLOAT_EQ(main_font_scale(), 2.0f) << "the theme follows in the same frame";
    EXPECT_TRUE(shell.ui_style.high_contrast_borders);
    // Seven is above the allowed range and is stored as 2.5, the largest scale, in both the style
    // and the font.
    tab.type_value("UI Scale", "7");
    EXPECT_FLOAT_EQ(shell.ui_style.ui_scale, 2.5f);
    EXPECT_FLOAT_EQ(main_font_scale(), 2.5f);
    EXPECT_FALSE(std::filesystem::exists(settings.settings_file()));
}

TEST(StudioTab, WorkspaceControlsAndShortcutRows) {
    TabFrames tab(&AppShell::draw_studio_tab);
    AppShell& shell = tab.shell;
    // VSync starts off. Turning it on also marks the swapchain dirty, so it is rebuilt with the
    // new present mode.
    tab.toggle("VSync Enabled");
    EXPECT_TRUE(shell.vsync);
    EXPECT_TRUE(shell.swapchain_dirty);
    tab.click_text("Reset Dock Layout");
    EXPECT_TRUE(shell.needs_default_layout);
    // A frame is drawn before the shortcut rows are read, so their values come from the current
    // frame.
    tab.frame();
    EXPECT_EQ(tab.value_text("Orbit / Pan / Zoom"), "MMB / Shift+MMB / Wheel");
    EXPECT_EQ(tab.value_text("Open / Save Scene"), "Ctrl+O / Ctrl+S");
    // The shortcut rows are fixed text, compared verbatim.
    EXPECT_EQ(tab.value_text("Add / Duplicate / Delete"), "Shift+A / Ctrl+A / Shift+D / X");
}

}  // namespace
}  // namespace qh::ui
