// The Properties tabs "Fluid Simulation", "Material & Shading" and
// "Studio & Accessibility".
//
// Contents
//   Fluid Simulation     solver mode, liquid starters and solver settings, gas physics
//   Material & Shading   viewport shading, water look, volume look, ramp and curve
//   Studio               UI scale and accessibility, palette strip, workspace, shortcuts

#include <imgui.h>

#include <algorithm>

#include "app/app_shell.h"
#include "editor/choice_labels.h"
#include "editor/properties_tab_rules.h"
#include "ui/ramp_curve_editors.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace qh::ui {
namespace {

// Item order is the preset index: the combo edits a copy of liquid_preset, and apply_liquid_preset
// receives the chosen position, so reordering these names changes which preset each one applies.
constexpr const char* kLiquidPresets[] = {"Dam Break", "Splash Drop", "Waterfall Basin", "Ocean Wake"};
// Index 0 is the mesh surface; choosing it in the Material tab marks surface_mesh_dirty, while
// choosing index 1 sets nothing else.
constexpr const char* kLiquidSurfaces[] = {"Surface Nets Mesh", "Screen-Space Fluid"};
// volume_aov indexes this list and is clamped to 0..5 against its size, so adding or removing a
// name moves that clamp with it.
constexpr const char* kVolumeAovs[] = {"Beauty (Combined)", "6-Way Lightmap +XYZ", "6-Way Lightmap -XYZ",
                                       "Tangent Normals",   "2D Motion Vectors",   "Emissive Mask"};
// The chosen index is stored in ui_style.heatmap_palette and is also the palette argument that
// draw_palette_strip passes to palette_ramp.
constexpr const char* kPalettes[] = {"Viridis (Colorblind-Safe)", "Okabe-Ito (Colorblind-Safe)"};

// Heights in pixels, passed unscaled to the ramp and curve editors in the Material tab.
constexpr float kRampBarHeight = 28.0f;
constexpr float kCurvePlotHeight = 104.0f;
// Each cell samples the palette at its centre, t = (i + 0.5) / 32: cell 0 at 0.015625 and cell 31
// at 0.984375, so the ends of the ramp are never sampled exactly.
constexpr int kPaletteStripCells = 32;
// The solver_mode value whose branches draw liquid sections and then return early; any other value
// falls through to the gas sections.
constexpr int kLiquidMode = 1;
// The backend value for which the Gas section adds the read-only CPU kernel row.
constexpr int kCpuBackend = 1;

// One read-only row of the Studio tab: a label and the key text shown beside it.
struct ShortcutRow {
    const char* label;
    const char* keys;
};
// Drawn in this order as plain text only; changing a row here changes nothing about which keys do
// what.
constexpr ShortcutRow kShortcutRows[] = {
    {"Orbit / Pan / Zoom", "MMB / Shift+MMB / Wheel"},
    {"Grab / Rotate / Scale", "G / R / S (+ X/Y/Z)"},
    {"Clear Transform", "Alt+G / Alt+R / Alt+S"},
    {"Add / Duplicate / Delete", "Shift+A / Ctrl+A / Shift+D / X"},
    {"Shading Menu / Hide", "Z / H (Alt+H)"},
    {"Node Zoom / Fit", "Ctrl+Wheel / Pinch / Home"},
    {"Open / Save Scene", "Ctrl+O / Ctrl+S"},
};

// Passes the address of x, so prop_color receives the vector's three floats as the contiguous
// array it edits.
bool prop_color3(const char* label, glm::vec3& value) { return prop_color(label, &value.x); }

// The diagnostic palette as 32 opaque cells, at least 120 wide and 18 s high.
void draw_palette_strip(int palette, float s) {
    // The top-left corner is read before drawing; the rectangles go straight to the draw list and
    // do not move the cursor, which is why the Dummy at the end reserves the space.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The width is at least 120 even when the region is narrower, in which case the strip runs
    // past the region's right edge.
    const float width = std::max(120.0f, ImGui::GetContentRegionAvail().x);
    const float height = 18.0f * s;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < kPaletteStripCells; ++i) {
        // Alpha is forced to 1 so each cell is opaque whatever palette_ramp returns.
        const PaletteColor c = palette_ramp(palette, (float(i) + 0.5f) / float(kPaletteStripCells));
        // Both edges come from i and i + 1 rather than from an accumulated step, so neighbouring
        // cells share an exact edge: at width 320, cell 3 spans x0 = 30 to x1 = 40 past p.x.
        const float x0 = p.x + width * float(i) / float(kPaletteStripCells);
        const float x1 = p.x + width * float(i + 1) / float(kPaletteStripCells);
        dl->AddRectFilled(ImVec2(x0, p.y), ImVec2(x1, p.y + height),
                          ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, 1.0f)));
    }
    // Reserves the strip's size plus a 4-pixel unscaled gap, so the next widget lays out below the
    // strip rather than over it.
    ImGui::Dummy(ImVec2(width, height + 4.0f));
}

}  // namespace

// ---------------------------------------------------------------------------
// Fluid Simulation
// ---------------------------------------------------------------------------

void AppShell::draw_fluid_simulation_tab() {
    if (section_header("Solver Mode & Graph Control", fonts, true)) {
        // apply_solver_mode_change runs only on the frame the combo reports a change.
        if (prop_combo("Solver Mode", &solver_mode, kSolverModeLabels)) {
            apply_solver_mode_change();
        }
        prop_checkbox("Drive From SimGraph", &drive_from_sim_graph);
    }

    // The liquid branch returns before the gas section, so gas physics never shows in liquid mode.
    if (solver_mode == kLiquidMode) {
        if (section_header("Liquid Scene Presets", fonts, true)) {
            // The combo edits an int32_t copy; liquid_preset itself changes only through
            // apply_liquid_preset.
            int32_t preset = static_cast<int32_t>(liquid_preset);
            if (prop_combo("Liquid Preset", &preset, kLiquidPresets, IM_ARRAYSIZE(kLiquidPresets))) {
                apply_liquid_preset(preset);
            }
            // Applies the stored preset again, restoring its starting setup after edits.
            if (wide_button("Re-Apply Liquid Preset", false)) {
                apply_liquid_preset(static_cast<int32_t>(liquid_preset));
            }
        }
        if (section_header("APIC-FLIP & Whitewater", fonts, true)) {
            // The solver node carries gravity, viscosity and surface tension: an
            // edit reaches it, so a driving graph steps with it and a project keeps it.
            bool solver_changed = prop_slider_float("Gravity", &liquid_params.gravity, -20.0f, 0.0f, "%.2f");
            // FLIP ratio is not folded into solver_changed, so editing it alone never calls
            // sync_solver_to_graph.
            prop_slider_float("FLIP Ratio", &liquid_params.flip_ratio, 0.0f, 1.0f, "%.2f");
            solver_changed |= prop_slider_float("Viscosity", &liquid_params.viscosity, 0.0f, 0.25f, "%.4f");
            solver_changed |=
                prop_slider_float("Surface Tension", &liquid_params.surface_tension, 0.0f, 2.0f, "%.2f");
            // One sync per frame covers any of the three solver-node values that moved.
            if (solver_changed) sync_solver_to_graph();
            prop_checkbox("Whitewater Particles", &liquid_params.whitewater);
            prop_slider_float("Whitewater Rate", &liquid_params.whitewater_rate, 0.0f, 3.0f, "%.2f");
        }
        return;
    }

    if (section_header("Gas & Combustion Physics", fonts, true)) {
        // A backend change only requests a reset; the switch is carried out elsewhere.
        if (prop_combo("Compute Backend", &backend, kComputeBackendLabels)) {
            reset_requested = true;
        }
        if (backend == kCpuBackend) prop_read_only("CPU Kernel", cpu_kernel_text(cpu_pyro).c_str(), fonts);
        prop_checkbox("Clamped MacCormack", &pyro_params.maccormack_clamp);
        // As for the liquid: the solver node carries these three.
        bool solver_changed = prop_slider_float("Buoyancy", &pyro_params.buoyancy, 0.0f, 12.0f, "%.2f");
        solver_changed |= prop_slider_float("Vorticity", &pyro_params.vorticity, 0.0f, 6.0f, "%.2f");
        solver_changed |= prop_slider_float("Turbulence", &pyro_params.turbulence, 0.0f, 6.0f, "%.2f");
        if (solver_changed) sync_solver_to_graph();
        prop_slider_float("Burn Rate", &pyro_params.burn_rate, 0.0f, 6.0f, "%.2f");
        prop_slider_float("Expansion", &pyro_params.expansion, 0.0f, 1.5f, "%.2f");
        prop_slider_float("Cooling", &pyro_params.cooling, 0.0f, 2.0f, "%.2f");
        prop_slider_float("Dissipation", &pyro_params.dissipation, 0.0f, 2.0f, "%.2f");
    }
}

// ---------------------------------------------------------------------------
// Material & Shading
// ---------------------------------------------------------------------------

void AppShell::draw_material_shading_tab() {
    // Read once, so both the Shading section and the branch below see the same mode within this
    // frame.
    const bool liquid_mode = solver_mode == kLiquidMode;
    if (section_header("Shading Pipeline", fonts, true)) {
        prop_combo("Viewport Shading", &scene.shading_mode, kShadingModeComboLabels);
        if (liquid_mode) {
            // The && short-circuits: surface_mesh_dirty is set only on a frame the combo changed
            // and the new value is the mesh surface, not when switching to screen space.
            if (prop_combo("Liquid Surface", &liquid_surface_mode, kLiquidSurfaces, IM_ARRAYSIZE(kLiquidSurfaces)) &&
                liquid_surface_mode == 0) {
                surface_mesh_dirty = true;
            }
            // A compile starts only when the box is just turned on and no shader node pipelines
            // exist; turning it off or turning it on with pipelines present triggers nothing.
            if (prop_checkbox("Use Shader Node Graph", &use_shader_graph) && use_shader_graph &&
                !has_shader_node_pipelines()) {
                trigger_shader_compile();
            }
        }
    }

    if (liquid_mode) {
        if (section_header("PBR Water & Refraction", fonts, true)) {
            prop_slider_float("Water Absorption", &water_absorption, 0.05f, 4.0f, "%.2f");
            prop_slider_float("Refraction IOR", &refraction_ior, 1.05f, 1.65f, "%.3f");
            prop_slider_float("Refraction Strength", &refraction_strength, 0.0f, 1.5f, "%.2f");
            prop_slider_float("Caustics Intensity", &caustics_intensity, 0.0f, 2.5f, "%.2f");
            prop_slider_float("Specular Intensity", &specular_intensity, 0.1f, 3.0f, "%.2f");
            prop_color3("Deep Color", deep_color);
            prop_color3("Shallow Color", shallow_color);
            prop_slider_float("SSFR Particle Scale", &ssfr_particle_scale, 0.5f, 2.5f, "%.2f");
        }
        if (section_header("Stylized NPR Shading", fonts, true)) {
            prop_slider_float("Toon Bands", &toon_bands, 2.0f, 6.0f, "%.0f");
            prop_slider_float("Shadow Tint Mix", &shadow_tint_mix, 0.0f, 1.0f, "%.2f");
            prop_color3("Shadow Hue Tint", shadow_hue_tint);
            prop_slider_float("Flow Normal Strength", &flow_normal_strength, 0.0f, 1.2f, "%.2f");
            prop_slider_float("Voronoi Foam Scale", &voronoi_foam_scale, 1.0f, 8.0f, "%.2f");
            prop_slider_float("Shoreline Width", &shoreline_width, 0.02f, 0.5f, "%.2f");
            prop_slider_float("Foam Threshold", &foam_threshold, 0.05f, 0.85f, "%.2f");
            prop_slider_int("Foam Steps", &foam_steps, 1, 6, "%d");
            prop_drag_float("Ink Outline (px)", &ink_outline_px, 0.1f, 0.0f, 6.0f, "%.1f");
            prop_color3("Ink Color", ink_color);
        }
        return;
    }

    if (section_header("Fire & Smoke Volume", fonts, true)) {
        prop_slider_float("Volume Extinction", &volume_extinction, 0.2f, 8.0f, "%.2f");
        prop_slider_float("Fire Emission", &fire_emission, 0.0f, 20.0f, "%.2f");
        // A stored index outside the list would show an empty combo.
        volume_aov = std::clamp(volume_aov, 0, IM_ARRAYSIZE(kVolumeAovs) - 1);
        if (prop_combo("Volume AOV", &volume_aov, kVolumeAovs, IM_ARRAYSIZE(kVolumeAovs))) {
            // Clamped again after the combo, so the value written back always indexes the list.
            volume_aov = std::clamp(volume_aov, 0, IM_ARRAYSIZE(kVolumeAovs) - 1);
        }
    }
    if (section_header("Custom Fire / Blackbody Color Ramp", fonts, true)) {
        prop_checkbox("Use Custom Color Ramp", &use_custom_ramp);
        // The leading ## hides the label while keeping a unique ID; ramp_selected_stop keeps the
        // selected stop between frames.
        draw_color_ramp_editor("##material_color_ramp", color_ramp, ramp_selected_stop, kRampBarHeight);
    }
    if (section_header("Emitter & Force Spline Curve", fonts, true)) {
        prop_checkbox("Enable Timeline Curve", &curve_enabled);
        draw_curve_editor("##material_mod_curve", mod_curve, curve_selected_point, kCurvePlotHeight);
    }
}

// ---------------------------------------------------------------------------
// Studio
// ---------------------------------------------------------------------------

void AppShell::draw_studio_tab() {
    if (section_header("Accessibility & Scale", fonts, true)) {
        const bool scale_changed = prop_slider_float("UI Scale", &ui_style.ui_scale, 1.0f, 2.5f, "%.2f");
        // The slider reports a change, then the value is pulled back into 1.0..2.5 so a number
        // typed past the ends cannot reach apply_theme.
        if (scale_changed) ui_style.ui_scale = std::clamp(ui_style.ui_scale, 1.0f, 2.5f);
        const bool contrast_changed = prop_checkbox("High Contrast Borders", &ui_style.high_contrast_borders);
        prop_checkbox("Reduced Motion", &ui_style.reduced_motion);
        // A palette change needs no apply_theme call: the strip below reads heatmap_palette again
        // every frame.
        prop_combo("Diagnostic Palette", &ui_style.heatmap_palette, kPalettes, IM_ARRAYSIZE(kPalettes));
        // The look changes at once; the settings file is written when the
        // workspace saves its settings, not on every slider step.
        if (scale_changed || contrast_changed) apply_theme(ui_style);
        // The strip is 18 pixels high times the UI scale, e.g. 27 at scale 1.5.
        draw_palette_strip(ui_style.heatmap_palette, ui_style.ui_scale);
    }
    if (section_header("Workspace & Display", fonts, true)) {
        // Toggling VSync only marks the swapchain dirty; the swapchain is rebuilt elsewhere.
        if (prop_checkbox("VSync Enabled", &vsync)) swapchain_dirty = true;
        // Only sets a flag; the default dock layout is applied elsewhere.
        if (wide_button("Reset Dock Layout", false)) needs_default_layout = true;
    }
    if (section_header("Blender Shortcuts", fonts, true)) {
        // Each row is read-only text, so this section takes no input.
        for (const ShortcutRow& row : kShortcutRows) prop_read_only(row.label, row.keys, fonts);
    }
}

}  // namespace qh::ui
