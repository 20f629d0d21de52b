// The Properties tab "Export & Output": exports of the cache, meshes, images and
// offline renders, run on the UI frame.
//
// Contents
//   sections    project and VDB I/O, channel mapping, volume/mesh/image export,
//               offline path tracer and Cycles, mesh import
//   the tab     draw_export_panel_tab: the sections, the status line
//
// An export button does not export in its own frame: it parks its request and
// puts "Exporting..." in the status line (the tab's last line and the editor's
// status bar), and the next editor frame runs it (run_parked_export, before the
// panels), whichever tab or panel the user turns to. The export then blocks that
// frame, and the user has seen why the window pauses.
// The work itself is the shell's (app/export_actions.h).

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/app_shell.h"
#include "app/combo_with_specials.h"
#include "app/export_actions.h"
#include "ui/widgets.h"

namespace qh::ui {

namespace {

constexpr ImU32 kActiveCacheColor = IM_COL32(94, 184, 255, 255);
constexpr const char* kCompressionItems[] = {"None (Raw)", "Zip / Zlib", "Blosc LZ4"};
constexpr int kCompressionCount = int(std::size(kCompressionItems));

void request_export(AppShell& shell, ExportRequest request) {
    shell.pending_export = request;
    shell.status_text = kExportingStatus;
}

// ---- sections ---------------------------------------------------------------------------

void draw_project_io(AppShell& shell) {
    if (!section_header("Project, OpenVDB & VivivAzi I/O", shell.fonts, true)) return;
    if (wide_button("Open .ember / .vdb / .abc / .hdr / .json (Ctrl+O)", true)) {
        shell.file_dialogs.show(shell.window, FileDialogKind::open_any);
    }
    if (wide_button("Save Scene Preset (.json)...", false)) {
        shell.file_dialogs.show(shell.window, FileDialogKind::save_preset);
    }
    if (wide_button("Export VivivAzi Project (.ember)...", false)) {
        shell.file_dialogs.show(shell.window, FileDialogKind::export_ember);
    }
    if (wide_button("Export Sparse OpenVDB (.vdb)...", false)) {
        shell.file_dialogs.show(shell.window, FileDialogKind::export_vdb);
    }
    if (!shell.vdb_cache_active) return;
    prop_read_only("Active Cache", shell.vdb_cache_status.c_str(), shell.fonts, kActiveCacheColor);
    if (wide_button("Resume Live Simulation", true)) shell.resume_live_simulation();
}

// True when a row changed or the button was pressed: the cache file is then read
// again with the new options.
bool draw_channel_mapping(AppShell& shell) {
    if (!shell.vdb_cache_active || shell.vdb_grid_names.empty()) return false;
    if (!section_header("OpenVDB Channel Mapping & Transform", shell.fonts, true)) return false;
    std::vector<std::string> choices = {"Auto-Detect", "Disabled"};
    choices.insert(choices.end(), shell.vdb_grid_names.begin(), shell.vdb_grid_names.end());

    io::VdbImportOptions& options = shell.vdb_import;
    const struct {
        const char* label;
        int32_t* grid;
    } grid_rows[] = {
        {"Density Grid", &options.density_grid},     {"Temperature Grid", &options.temperature_grid},
        {"Fuel / Flames", &options.fuel_grid},       {"Vel X / Vec3 Grid", &options.velocity_x_grid},
        {"Vel Y Grid", &options.velocity_y_grid},    {"Vel Z Grid", &options.velocity_z_grid},
    };
    bool changed = false;
    for (const auto& row : grid_rows) changed |= combo_index_with_specials(row.label, *row.grid, choices);
    changed |= prop_checkbox("Preserve World Transform", &options.preserve_world_transform);
    changed |= prop_slider_float("Density Scale", &options.density_scale, 0.05f, 8.0f, "%.2f");
    changed |= prop_slider_float("Temp Scale", &options.temperature_scale, 0.05f, 8.0f, "%.2f");
    changed |= wide_button("Apply VDB Channel Remapping", false);
    return changed;
}

void draw_volume_mesh_image_export(AppShell& shell) {
    if (!section_header("Volume, Mesh & Image Export", shell.fonts, true)) return;
    prop_input_text("Output Folder", shell.export_dir, sizeof(shell.export_dir));
    int compression = shell.vdb_compression;
    if (prop_combo("VDB Compression", &compression, kCompressionItems, kCompressionCount)) {
        shell.vdb_compression = std::clamp(compression, 0, kCompressionCount - 1);
    }
    if (wide_button("Export Sparse OpenVDB (.vdb)", true)) request_export(shell, ExportRequest::volume_vdb);
    if (wide_button("Export 6-Way VFX Flipbook Pack (AOVs)", false)) {
        request_export(shell, ExportRequest::vfx_flipbook);
    }
    if (shell.solver_mode == 1 && wide_button("Export Surface Mesh (OBJ / GLB / ABC)", false)) {
        request_export(shell, ExportRequest::surface_mesh);
    }
    if (wide_button("Export Viewport PNG + HDR EXR", false)) request_export(shell, ExportRequest::viewport_images);
}

void draw_offline_render(AppShell& shell) {
    if (!section_header("Offline Path Tracer & Cycles", shell.fonts, true)) return;
    prop_slider_int("Path Samples (SPP)", &shell.offline_spp, 8, 128, "%d");
    prop_checkbox("A-Trous Denoiser", &shell.offline_denoise);
    if (wide_button("Render Path-Traced Beauty (EXR + PNG)", false)) {
        request_export(shell, ExportRequest::offline_beauty);
    }
    if (wide_button("Export Cycles XML + Blender OIDN", false)) request_export(shell, ExportRequest::cycles_bridge);
}

void draw_mesh_import(AppShell& shell) {
    if (!section_header("Mesh Import (OBJ / GLB)", shell.fonts, true)) return;
    prop_input_text("Mesh File", shell.import_path, sizeof(shell.import_path));
    if (wide_button("Load Custom Mesh", false)) shell.load_custom_mesh();
}

}  // namespace

// ---- the tab ------------------------------------------------------------------------------

void AppShell::draw_export_panel_tab() {
    draw_project_io(*this);
    if (draw_channel_mapping(*this)) load_vdb_cache_frame(std::max(0, vdb_cache_frame));
    draw_volume_mesh_image_export(*this);
    draw_offline_render(*this);
    draw_mesh_import(*this);

    // The tab keeps the scroll position the user gave it, so a button stays under
    // the pointer from one click to the next; the status bar shows "Exporting..."
    // and the outcome wherever the tab is scrolled. One line whatever the message:
    // a tab scrolled to its end would otherwise move when a shorter message
    // replaced a longer one.
    if (!status_text.empty()) {
        ImGui::Separator();
        fitted_status_line(status_text);
    }
}

}  // namespace qh::ui
