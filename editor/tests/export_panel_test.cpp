// The "Export & Output" tab in headless frames, on a shell without a device: which
// rows it shows in which mode, the one frame of "Exporting..." before an export
// runs, two clicks at one spot in the editor's own panel, the cache rows that
// reload the file, and the mesh import.

#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <string>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "editor/tests/editor_headless.h"
#include "editor/tests/properties_tab_frames.h"
#include "testing/file_contents.h"
#include "testing/imgui_headless.h"
#include "editor/tests/item_finder.h"
#include "testing/panel_driver.h"
#include "testing/scratch_dir.h"
#include "testing/screen_text.h"

namespace qh::ui {
namespace {

using test_support::PanelDriver;

struct ExportTab {
    testing_support::ImGuiHeadless ui;
    AppShell shell;
    // As the editor frame does: a parked export runs before the panels draw.
    PanelDriver panel{[this] {
        shell.run_parked_export();
        shell.draw_export_panel_tab();
    }};
};

TEST(ExportPanel, MeshExportOnlyInLiquidModeAndEverySectionOpen) {
    ExportTab tab;
    for (const char* label : {"Open .ember / .vdb / .abc / .hdr / .json (Ctrl+O)", "Save Scene Preset (.json)...",
                              "Export VivivAzi Project (.ember)...", "Export Sparse OpenVDB (.vdb)...",
                              "Export Sparse OpenVDB (.vdb)", "Export 6-Way VFX Flipbook Pack (AOVs)",
                              "Export Viewport PNG + HDR EXR", "Render Path-Traced Beauty (EXR + PNG)",
                              "Export Cycles XML + Blender OIDN", "Load Custom Mesh"}) {
        EXPECT_TRUE(tab.panel.has_item(label)) << label;
    }
    EXPECT_TRUE(tab.panel.has_item("##v", "Output Folder"));
    EXPECT_FALSE(tab.panel.has_item("Export Surface Mesh (OBJ / GLB / ABC)"));
    // Without a cache the cache rows and the mapping section are not drawn.
    EXPECT_FALSE(tab.panel.has_item("Resume Live Simulation"));
    EXPECT_FALSE(tab.panel.has_item("Apply VDB Channel Remapping"));

    tab.shell.solver_mode = 1;
    EXPECT_TRUE(tab.panel.has_item("Export Surface Mesh (OBJ / GLB / ABC)"));
}

// The click's frame shows "Exporting..."; the next frame runs the export (here it
// fails: there is no device) and shows its outcome.
TEST(ExportPanel, AnExportShowsExportingForOneFrameThenRunsOnce) {
    ExportTab tab;
    tab.shell.status_text = "earlier message";
    ASSERT_TRUE(tab.panel.click("Export Sparse OpenVDB (.vdb)"));
    EXPECT_EQ(tab.shell.status_text, "Exporting...");
    EXPECT_EQ(tab.shell.pending_export, ExportRequest::volume_vdb);
    tab.panel.frame();
    EXPECT_EQ(tab.shell.status_text, "VDB export failed: no Vulkan device");
    EXPECT_EQ(tab.shell.pending_export, ExportRequest::none);

    struct Case {
        const char* label;
        ExportRequest request;
        const char* outcome;
    };
    const Case cases[] = {
        {"Export 6-Way VFX Flipbook Pack (AOVs)", ExportRequest::vfx_flipbook,
         "VFX flipbook export failed: viewport not initialized."},
        {"Export Viewport PNG + HDR EXR", ExportRequest::viewport_images,
         "Image export failed: viewport not initialized."},
        {"Export Cycles XML + Blender OIDN", ExportRequest::cycles_bridge,
         "Cycles export failed: GPU volume readback failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(tab.panel.click(c.label));
        EXPECT_EQ(tab.shell.pending_export, c.request);
        EXPECT_EQ(tab.shell.status_text, "Exporting...");
        tab.panel.frame();
        EXPECT_EQ(tab.shell.status_text, c.outcome);
        tab.shell.status_text = "kept";
        tab.panel.frame();
        EXPECT_EQ(tab.shell.status_text, "kept") << "an export runs once";
    }
}

constexpr int32_t kExportTab = 7;

// The Properties panel's content region, which holds the shown tab.
ImGuiWindow* properties_content() {
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && window->ParentWindow == ImGui::FindWindowByName("Properties") &&
            std::strstr(window->Name, "PropContent") != nullptr) {
            return window;
        }
    }
    return nullptr;
}

// The text the last editor frame drew inside the status bar.
std::string status_bar_text() {
    const ImGuiWindow* bar = ImGui::FindWindowByName(kStatusBarWindow);
    if (bar == nullptr) return "(no status bar)";
    std::string text;
    for (const testing_support::TextRun& run : testing_support::read_screen_text(ImGui::GetDrawData()).runs) {
        if (bar->Rect().Contains(run.rect)) text += run.text;
    }
    return text;
}

// In the whole editor: the export clicked in the tab runs in the next frame even
// when the user has turned to another tab by then, and the status bar shows its
// outcome there.
TEST(ExportPanel, AClickedExportRunsInTheNextFrameWhicheverTabIsShown) {
    testing_support::EditorHeadless editor;
    AppShell& shell = editor.shell;
    shell.properties_tab = kExportTab;
    editor.frames(3);
    ImGuiWindow* content = properties_content();
    ASSERT_NE(content, nullptr);
    testing_support::ItemFinder finder(editor);
    const std::optional<ImVec2> button =
        finder.find(content->GetID("Export Viewport PNG + HDR EXR"), testing_support::content_rect(content));
    ASSERT_TRUE(button);
    editor.click(button->x, button->y);
    ASSERT_EQ(shell.status_text, "Exporting...");
    ASSERT_EQ(shell.pending_export, ExportRequest::viewport_images);
    EXPECT_EQ(status_bar_text(), "Exporting...") << "the frame of the click shows why the next one pauses";

    shell.properties_tab = 0;  // the user turns to the Render tab before the next frame
    editor.frame();
    EXPECT_EQ(shell.pending_export, ExportRequest::none);
    EXPECT_EQ(shell.status_text, "Image export failed: viewport not initialized.");
    EXPECT_EQ(status_bar_text(), "Image export failed: viewport not initialized.");
    shell.status_text = "kept";
    editor.frames(2);
    EXPECT_EQ(shell.status_text, "kept") << "an export runs once";
    EXPECT_EQ(status_bar_text(), "kept");
}

// A button clicked twice at one point exports twice, wherever the user left the
// tab scrolled, and the tab stays there: no other control comes under the
// pointer (the next control down would render or export something else, a
// section header would fold). Liquid mode, whose tab has the mesh button too; the
// earlier message is long enough to wrap in a panel this narrow, "Exporting..."
// is short.
TEST(ExportPanel, TwoClicksAtOneSpotExportTwiceWhereverTheTabIsScrolled) {
    const struct {
        const char* name;
        float wheel;  // notches turned over the tab before the clicks (a touchpad turns parts)
        bool at_end;
    } cases[] = {{"at its top", 0.0f, false}, {"a little down", -0.25f, false}, {"at its end", -100.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::EditorHeadless editor;
        AppShell& shell = editor.shell;
        shell.properties_tab = kExportTab;
        shell.solver_mode = 1;
        shell.status_text = "Saved VDB (1 grids) -> /home/artist/shots/sh010/fx/exports/quellhaven_frame_1042.vdb";
        editor.frames(3);
        ImGuiWindow* content = properties_content();
        ASSERT_NE(content, nullptr);
        ASSERT_GT(content->ScrollMax.y, 0.0f) << "the tab is taller than its panel";
        if (c.wheel != 0.0f) {
            editor.ui().mouse_move(content->Rect().GetCenter().x, content->Rect().GetCenter().y);
            editor.ui().mouse_wheel(c.wheel);
            editor.frames(2);
            ASSERT_GT(content->Scroll.y, 0.0f);
        }
        ASSERT_EQ(content->Scroll.y == content->ScrollMax.y, c.at_end);
        const float scroll = content->Scroll.y;
        const ImGuiID button = content->GetID("Export Sparse OpenVDB (.vdb)");
        testing_support::ItemFinder finder(editor);
        const std::optional<ImVec2> at = finder.find(button, testing_support::content_rect(content));
        ASSERT_TRUE(at);
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE("click " + std::to_string(click));
            editor.click(at->x, at->y);
            EXPECT_EQ(shell.pending_export, ExportRequest::volume_vdb);
            EXPECT_EQ(shell.status_text, "Exporting...");
            editor.frame();
            EXPECT_EQ(shell.pending_export, ExportRequest::none);
            EXPECT_EQ(shell.status_text, "VDB export failed: no Vulkan device");
            editor.frame();
            EXPECT_EQ(content->Scroll.y, scroll) << "the tab stays where the user scrolled it";
            EXPECT_EQ(GImGui->HoveredId, button) << "the button is still under the pointer";
        }
    }
}

TEST(ExportPanel, CompressionChoiceAndOfflineRows) {
    ExportTab tab;
    EXPECT_EQ(tab.shell.vdb_compression, 2);
    // The combo opens on a click; its first item is "None (Raw)".
    ASSERT_TRUE(tab.panel.click("##v", "VDB Compression"));
    tab.panel.frame();  // a pop-up takes its size in the frames after it opens
    tab.panel.frame();
    const ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::strncmp(window->Name, "##Combo_", 8) == 0) popup = window;
    }
    ASSERT_NE(popup, nullptr);
    const ImVec2 first_item(popup->Pos.x + 20.0f, popup->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f);
    ImGui::GetIO().MousePos = first_item;
    tab.panel.frame();
    ImGui::GetIO().MouseDown[0] = true;
    tab.panel.frame();
    ImGui::GetIO().MouseDown[0] = false;
    tab.panel.frame();
    EXPECT_EQ(tab.shell.vdb_compression, 0);

    ASSERT_TRUE(tab.panel.click("##v", "A-Trous Denoiser", PanelDriver::kValueColumnStart));
    EXPECT_FALSE(tab.shell.offline_denoise);
    // A click at the slider's left end picks its minimum.
    tab.shell.offline_spp = 64;
    ASSERT_TRUE(tab.panel.drag("##v", "Path Samples (SPP)", -300.0f, 3));
    EXPECT_EQ(tab.shell.offline_spp, 8);
}

// With a cache playing: its status, the mapping rows (each change reloads the
// current file) and the way back to the live simulation.
TEST(ExportPanel, CacheRowsReloadTheFileAndResumeEndsPlayback) {
    ExportTab tab;
    AppShell& shell = tab.shell;
    shell.vdb_cache_active = true;
    shell.vdb_cache_status = "smoke_0001.vdb (3 grids)";
    shell.vdb_grid_names = {"density", "heat", "vel"};
    shell.vdb_cache_frame = -1;
    shell.vdb_cache_files = {std::filesystem::temp_directory_path() / "qh_missing_cache_0000.vdb"};

    // A reload asks for file max(0, frame): a loaded file becomes vdb_cache_frame,
    // one that cannot be read (the file here is missing) leaves its error in the status.
    auto reloaded = [&shell] { return shell.vdb_cache_frame == 0 || !shell.status_text.empty(); };
    ASSERT_TRUE(tab.panel.has_item("Apply VDB Channel Remapping"));
    EXPECT_FALSE(reloaded());
    ASSERT_TRUE(tab.panel.click("Apply VDB Channel Remapping"));
    EXPECT_TRUE(reloaded());

    shell.vdb_cache_frame = -1;
    shell.status_text.clear();
    ASSERT_TRUE(tab.panel.drag("##v", "Density Scale", 120.0f, 4));
    EXPECT_GT(shell.vdb_import.density_scale, 1.0f);
    EXPECT_LE(shell.vdb_import.density_scale, 8.0f);
    EXPECT_TRUE(reloaded());

    // Without grid names there is nothing to map.
    shell.vdb_grid_names.clear();
    EXPECT_FALSE(tab.panel.has_item("Apply VDB Channel Remapping"));

    shell.reset_requested = false;
    ASSERT_TRUE(tab.panel.click("Resume Live Simulation"));
    EXPECT_FALSE(shell.vdb_cache_active);
    EXPECT_TRUE(shell.reset_requested);
    EXPECT_FALSE(tab.panel.has_item("Resume Live Simulation"));
}

// The channel mapping's grid choices are property rows like the others: the label in
// its own column, never cut ("Temperature Gric"), at UI scale 1 and 1.5 with font
// scale 1 and 1.4 in a panel as narrow as the default layout's; a choice made on
// screen stores its grid.
TEST(ExportPanel, ChannelMappingRowsShowTheirWholeLabelsAndTakeAChoice) {
    for (const auto& [ui_scale, font_scale] : {std::pair{1.0f, 1.0f}, {1.5f, 1.0f}, {1.0f, 1.4f}, {1.5f, 1.4f}}) {
        SCOPED_TRACE("UI scale " + std::to_string(ui_scale) + ", font scale " + std::to_string(font_scale));
        testing_support::TabFrames tab(&AppShell::draw_export_panel_tab);
        tab.window_size = ImVec2(440.0f - 54.0f * ui_scale, 4000.0f);
        tab.shell.ui_style.ui_scale = ui_scale;
        tab.shell.ui_style.font_scale = font_scale;
        apply_theme(tab.shell.ui_style);
        tab.shell.vdb_cache_active = true;
        tab.shell.vdb_cache_status = "smoke_0001.vdb (4 grids)";
        tab.shell.vdb_grid_names = {"density", "temperature", "flames", "vel"};
        tab.shell.vdb_cache_files = {std::filesystem::temp_directory_path() / "qh_missing_cache_0000.vdb"};
        tab.frames(2);
        // Beside its combo where the panel is wide enough (wrapped in its column when
        // long), above it where it is not: read in screen order without the breaks.
        std::string shown;
        for (char c : tab.screen.joined()) {
            if (c != ' ' && c != '\n') shown += c;
        }
        for (const char* label : {"DensityGridAuto-Detect", "TemperatureGridAuto-Detect", "Fuel/FlamesAuto-Detect",
                                  "VelX/Vec3GridAuto-Detect", "VelYGridAuto-Detect", "VelZGridAuto-Detect"}) {
            EXPECT_NE(shown.find(label), std::string::npos) << label << " is not shown:\n" << tab.screen.joined();
        }
        for (const testing_support::TextRun& run : tab.screen.runs) {
            EXPECT_FALSE(run.clipped) << '"' << run.text << "\" is cut at x " << run.rect.Min.x << ".."
                                      << run.rect.Max.x;
        }
        if (ui_scale == 1.0f && font_scale == 1.0f) {
            EXPECT_EQ(tab.value_text("Temperature Grid"), "Auto-Detect");
            tab.choose("Temperature Grid", "temperature");
            EXPECT_EQ(tab.shell.vdb_import.temperature_grid, 1);
        }
    }
    apply_theme(UiStyleOptions{});
}

TEST(ExportPanel, LoadCustomMeshFromTheTypedPath) {
    test_support::ScratchDir dir("export_panel_mesh");
    ASSERT_TRUE(test_support::write_file(dir / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ExportTab tab;
    const std::string path = (dir / "tri.obj").string();
    ASSERT_LT(path.size(), sizeof(tab.shell.import_path));
    std::strcpy(tab.shell.import_path, path.c_str());
    ASSERT_TRUE(tab.panel.click("Load Custom Mesh"));
    EXPECT_EQ(tab.shell.status_text, "Loaded mesh: 1 tris");
    EXPECT_EQ(tab.shell.shapes.meshes[3].indices.size(), 3u);
    EXPECT_EQ(tab.shell.shapes.path, path);
}

}  // namespace
}  // namespace qh::ui
