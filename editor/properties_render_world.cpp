// The Properties tabs "Render" (solver pipeline, colour management, offline path
// tracer) and "World" (sun and backdrop, environment image, scene lights,
// viewport overlays, FFT ocean).
//
// Contents
//   Shared          item lists, the solver-mode switch, the light count
//   Render tab      draw_render_tab
//   World tab       draw_world_tab and its environment section

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/app_shell.h"
#include "editor/choice_labels.h"
#include "editor/properties_render_world.h"
#include "ui/widgets.h"

namespace qh::ui {

// ---------------------------------------------------------------------------
// Shared
// ---------------------------------------------------------------------------

size_t active_light_count(const Scene& scene) {
    // Counts scene objects that are lights and visible; the result is not capped, so more than
    // eight can be reported.
    size_t count = 0;
    for (const SceneObject& object : scene.objects) {
        // Only these three kinds count; any other kind is skipped even when visible.
        const bool light = object.kind == SceneObjectKind::DirectionalLight ||
                           object.kind == SceneObjectKind::PointLight || object.kind == SceneObjectKind::SpotLight;
        if (light && object.visible) ++count;
    }
    return count;
}

namespace {

// The rotation is stored in radians and edited in degrees.
constexpr float kRadiansToDegrees = 57.29578f;
// The round trip holds to float precision: 1.5708 rad shows as about 90 deg, and 90 deg is stored
// as about 1.5708.
constexpr float kDegreesToRadians = 0.017453292f;

// An unsigned solver count edited with an integer slider, kept within min..max
// whatever the user types into the slider.
void count_slider(const char* label, uint32_t& value, int min, int max) {
    // The stored value is capped at max before the int conversion, so a large uint32_t such as
    // 4000000000 is shown as max instead of turning negative; a value below min is shown as it
    // stands.
    int edited = int(std::min<uint32_t>(value, uint32_t(max)));
    // The value is written back only on an edit, and clamped to min..max then, so a stored value
    // below min stays until the slider is touched.
    if (prop_slider_int(label, &edited, min, max, "%d")) value = uint32_t(std::clamp(edited, min, max));
}

// Adds one object of the given kind through the shell; the World tab's three light buttons all use
// it.
void add_light(AppShell& shell, SceneObjectKind kind) {
    shell.add_scene_object(kind);
}

}  // namespace

// ---------------------------------------------------------------------------
// Render tab
// ---------------------------------------------------------------------------

void AppShell::draw_render_tab() {
    if (section_header("Solver Backend & Integration", fonts, true)) {
        // The combo shows the mode clamped to 0..1, but solver_mode is overwritten only when the
        // user picks an item.
        int mode = std::clamp(solver_mode, 0, 1);
        if (prop_combo("Solver Pipeline", &mode, kSolverModeLabels)) {
            solver_mode = mode;
            apply_solver_mode_change();
        }
        // The && short-circuits, so the Compute Device combo is drawn only in mode 0.
        if (solver_mode == 0 && prop_combo("Compute Device", &backend, kComputeBackendLabels)) {
            reset_requested = true;
        }
        // The pressure settings of the active mode's solver only.
        const bool liquid_mode = solver_mode == 1;
        // The conditional yields a reference to one params struct's field, so the slider edits the
        // active solver's value and leaves the other untouched.
        count_slider("GMG V-Cycles", liquid_mode ? liquid_params.pressure_vcycles : pyro_params.pressure_vcycles, 1, 8);
        count_slider("Substeps", liquid_mode ? liquid_params.substeps : pyro_params.substeps, 1, 6);
        prop_checkbox("Warm-Start Pressure",
                      liquid_mode ? &liquid_params.warm_start_pressure : &pyro_params.warm_start_pressure);
    }
    if (section_header("OpenColorIO Color Management", fonts, true)) {
        prop_combo("View Transform", &color.view_transform, kViewTransformLabels);
        prop_slider_float("Exposure (EV)", &color.exposure_ev, -4.0f, 4.0f, "%.2f");
        prop_slider_float("Contrast", &color.contrast, 0.5f, 1.8f, "%.2f");
        prop_slider_float("Saturation", &color.saturation, 0.0f, 2.0f, "%.2f");
    }
    if (section_header("Offline Path Tracer & Denoiser", fonts, true)) {
        prop_slider_int("Path Samples (SPP)", &offline_spp, 8, 128, "%d");
        prop_checkbox("A-Trous Denoiser", &offline_denoise);
        // Index 7 is the tab that the Properties panel's switch draws with draw_export_panel_tab.
        if (wide_button("Switch to Output Tab for Renders", true)) properties_tab = 7;
    }
}

// ---------------------------------------------------------------------------
// World tab
// ---------------------------------------------------------------------------

void AppShell::draw_world_tab() {
    if (section_header("Studio Lighting & Sky", fonts, true)) {
        prop_slider_float("Sun Azimuth", &sun_azimuth, -180.0f, 180.0f, "%.0f deg");
        prop_slider_float("Sun Elevation", &sun_elevation, 5.0f, 89.0f, "%.0f deg");
        prop_color("Backdrop Clear", &backdrop_color.x);
    }
    if (section_header("HDRI Environment & IBL Skybox", fonts, true)) {
        if (prop_combo("HDRI Preset", &hdri_preset, kHdriPresetLabels)) {
            // Clamped to 0..3 before apply_environment_preset receives it.
            hdri_preset = std::clamp(hdri_preset, 0, 3);
            apply_environment_preset(hdri_preset);
        }
        prop_checkbox("Show Skybox Backdrop", &show_skybox);
        prop_slider_float("IBL Intensity", &ibl_intensity, 0.0f, 4.0f, "%.2f");
        // Degrees are derived anew each frame, and hdri_rotation is written only on an edit, so an
        // untouched value never drifts through repeated conversion.
        float rotation_degrees = hdri_rotation * kRadiansToDegrees;
        if (prop_slider_float("HDRI Rotation", &rotation_degrees, -180.0f, 180.0f, "%.0f deg")) {
            hdri_rotation = rotation_degrees * kDegreesToRadians;
        }
        prop_slider_float("Sky Exposure", &sky_exposure, 0.1f, 4.0f, "%.2f");
        prop_input_text("HDR / EXR Path", hdri_path, sizeof hdri_path);
        if (wide_button("Load HDRI from Path (.hdr / .exr)", false)) {
            // An empty path opens the open-any file dialog when a window exists; every other case
            // passes the typed text to load_environment_file.
            if (hdri_path[0] == '\0' && window != nullptr) {
                file_dialogs.show(window, FileDialogKind::open_any);
            } else {
                load_environment_file(std::filesystem::path(hdri_path));
            }
        }
    }
    if (section_header("Dynamic Scene Lights", fonts, true)) {
        char lights[32];
        // The count is formatted into a 32-byte buffer, e.g. three visible lights give "3 / 8
        // active".
        std::snprintf(lights, sizeof lights, "%zu / 8 active", active_light_count(scene));
        prop_read_only("GPU Lights", lights, fonts);
        if (wide_button("Add Directional Key Light", false)) add_light(*this, SceneObjectKind::DirectionalLight);
        if (wide_button("Add Point Fill Light", false)) add_light(*this, SceneObjectKind::PointLight);
        if (wide_button("Add Spot Rim Light", false)) add_light(*this, SceneObjectKind::SpotLight);
    }
    if (section_header("Viewport Display Overlays", fonts, true)) {
        prop_checkbox("Floor Grid", &show_grid);
        prop_checkbox("Object Gizmos", &show_gizmos);
        prop_checkbox("Live Stats HUD", &show_hud);
        prop_combo("Diagnostic Overlay", &diagnostic_overlay, kDiagnosticOverlayLabels);
    }
    if (section_header("Open Ocean FFT Environment", fonts, true)) {
        // Turning the ocean on also switches to liquid mode; turning it off leaves the solver mode
        // as it is.
        if (prop_checkbox("Enable FFT Ocean", &ocean_enabled) && ocean_enabled) {
            solver_mode = 1;
            apply_solver_mode_change();
        }
        // The ocean sliders appear only while the ocean is enabled.
        if (ocean_enabled) {
            prop_slider_float("Wind Speed (m/s)", &ocean_params.wind_speed, 2.0f, 22.0f, "%.1f");
            prop_slider_float("Wave Choppiness", &ocean_params.choppiness, 0.0f, 2.5f, "%.2f");
            prop_slider_float("Wave Amplitude", &ocean_params.amplitude, 0.1f, 3.0f, "%.2f");
            prop_slider_float("Wind Angle", &ocean_params.wind_angle, -180.0f, 180.0f, "%.0f deg");
            prop_slider_float("Whitecap Foam Bias", &ocean_params.foam_bias, 0.0f, 1.2f, "%.2f");
            prop_drag_float("Sea Level Z", &ocean_params.sea_level, 0.02f, -2.0f, 6.0f, "%.2f m");
        }
    }
}

}  // namespace qh::ui
