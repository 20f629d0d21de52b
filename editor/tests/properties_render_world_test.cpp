// The Properties window drawn headless: the tab clamp, and every control of the
// "Render" and "World" tabs worked as a person would (slider values typed after a
// Ctrl+click, combo items picked, boxes and buttons clicked), each checked against
// the member it edits; the solver switches, and the environment image loaded from
// files that OpenImageIO wrote.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "editor/properties_render_world.h"
#include "editor/tests/panel_probe.h"
#include "editor/tests/editor_headless.h"
#include "testing/hdri_fixtures.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;
using testing_support::PanelProbe;

// Holds an editor and a probe aimed at the Properties window's PropContent region. The constructor
// selects the tab and draws two frames, so the probe can find the tab's rows.
struct PropertiesFixture {
    EditorHeadless editor;
    PanelProbe probe{editor, "Properties", "PropContent"};

    explicit PropertiesFixture(int32_t tab) {
        editor.shell.properties_tab = tab;
        editor.frames(2);
    }
    AppShell& shell() { return editor.shell; }
};

// Cases: 12 and 9 (one past the last tab) become 8, -3 becomes 0, and 4 stays. A single frame
// writes the clamped index back into the shell.
TEST(PropertiesPanel, TabIndexIsClampedToTheNineTabs) {
    const struct {
        int32_t stored;
        int32_t shown;
    } cases[] = {{12, 8}, {-3, 0}, {9, 8}, {4, 4}};
    EditorHeadless editor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        editor.shell.properties_tab = c.stored;
        editor.frame();
        EXPECT_EQ(editor.shell.properties_tab, c.shown);
    }
}

// ---- The control table ----------------------------------------------------------------

enum class Act { type, choose, click, text };

// One control: how a person works it and what the shell holds afterwards.
struct ControlCase {
    // The control's label as drawn, used to find its row or widget ID.
    const char* label;
    Act act;
    const char* input;  // the typed text or the combo item
    // A predicate on the shell after the input, which also checks that neighbouring members were
    // left alone.
    bool (*written)(const AppShell& shell);
    bool property_row = true;   // else a plain widget (the wide buttons)
    const char* part = nullptr;  // a widget inside the row's value (a colour's "##X")
};

// Relative tolerance with a floor of 1: for b = 90 it allows 0.009, and for b = 0.5 it allows
// 1e-4.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(1.0f, std::fabs(b)); }

// Works the cases in table order against one live fixture, so each case sees the shell that the
// earlier cases left.
void work_controls(PropertiesFixture& f, std::span<const ControlCase> cases) {
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Property rows are found by their row ID and the wide buttons by their own ID. A part
        // such as "##X" then narrows the ID to one widget inside the row's value.
        ImGuiID id = c.property_row ? f.probe.row_id(c.label) : f.probe.id(c.label);
        if (c.part != nullptr) id = PanelProbe::sub_id(id, c.part);
        bool worked = false;
        switch (c.act) {
        case Act::type: worked = f.probe.type_value(id, c.input); break;
        case Act::choose: worked = f.probe.choose(id, c.input); break;
        case Act::click: worked = f.probe.click(id); break;
        case Act::text: worked = f.probe.type_text(id, c.input); break;
        }
        // ASSERT ends the table at the first control that cannot be found or worked, so later
        // cases do not run against a wrong state.
        ASSERT_TRUE(worked) << "the control was not found or did not take the input";
        EXPECT_TRUE(c.written(f.shell()));
    }
}

// Gas mode: the pressure settings edit the gas solver's values only.
constexpr ControlCase kRenderGasControls[] = {
    {"Compute Device", Act::choose, "Multi-Core CPU (AVX2)",
     [](const AppShell& s) { return s.backend == 1 && s.reset_requested; }},
    {"GMG V-Cycles", Act::type, "7",
     [](const AppShell& s) { return s.pyro_params.pressure_vcycles == 7 && s.liquid_params.pressure_vcycles == 4; }},
    {"Substeps", Act::type, "5", [](const AppShell& s) { return s.pyro_params.substeps == 5 && s.liquid_params.substeps == 2; }},
    {"Warm-Start Pressure", Act::click, nullptr,
     [](const AppShell& s) { return !s.pyro_params.warm_start_pressure && s.liquid_params.warm_start_pressure; }},
    {"View Transform", Act::choose, "ACEScg", [](const AppShell& s) { return s.color.view_transform == 2; }},
    {"Exposure (EV)", Act::type, "1.5", [](const AppShell& s) { return near(s.color.exposure_ev, 1.5f); }},
    {"Contrast", Act::type, "1.25", [](const AppShell& s) { return near(s.color.contrast, 1.25f); }},
    {"Saturation", Act::type, "0.5", [](const AppShell& s) { return near(s.color.saturation, 0.5f); }},
    {"Path Samples (SPP)", Act::type, "64", [](const AppShell& s) { return s.offline_spp == 64; }},
    {"A-Trous Denoiser", Act::click, nullptr, [](const AppShell& s) { return !s.offline_denoise; }},
    {"Switch to Output Tab for Renders", Act::click, nullptr, [](const AppShell& s) { return s.properties_tab == 7; },
     false},
};

// Liquid mode: the same rows edit the liquid solver's values only.
constexpr ControlCase kRenderLiquidControls[] = {
    {"GMG V-Cycles", Act::type, "3",
     [](const AppShell& s) { return s.liquid_params.pressure_vcycles == 3 && s.pyro_params.pressure_vcycles == 4; }},
    {"Substeps", Act::type, "6", [](const AppShell& s) { return s.liquid_params.substeps == 6 && s.pyro_params.substeps == 2; }},
    {"Warm-Start Pressure", Act::click, nullptr,
     [](const AppShell& s) { return !s.liquid_params.warm_start_pressure && s.pyro_params.warm_start_pressure; }},
};

TEST(PropertiesRenderTab, EachControlWritesItsMemberInGasMode) {
    PropertiesFixture f(0);
    // The tab switch is last in the table because it moves properties_tab to 7, after which the
    // Render rows are no longer drawn. The checks of 4 V-cycles, 2 substeps and warm-start on show
    // the liquid values left at their starting state.
    work_controls(f, kRenderGasControls);
}

TEST(PropertiesRenderTab, SolverSettingsEditOnlyTheLiquidInLiquidModeWhereTheDeviceIsNotOffered) {
    PropertiesFixture f(0);
    f.shell().solver_mode = 1;
    // A frame is drawn after setting liquid mode, so the probe finds the rows as liquid mode draws
    // them.
    f.editor.frame();
    work_controls(f, kRenderLiquidControls);
    // The Compute Device row is looked up after the table and must not be found.
    EXPECT_FALSE(f.probe.locate(f.probe.row_id("Compute Device"))) << "the gas backend is not shown in liquid mode";
}

TEST(PropertiesRenderTab, SolverPipelineSwitchDropsCacheAndDrivingAndRebuildsTheGraph) {
    PropertiesFixture f(0);
    const ImGuiID pipeline = f.probe.row_id("Solver Pipeline");
    // Switching both ways covers both modes. The state is set again before each choice, so each
    // pass checks its own switch.
    for (const auto& [item, mode] : {std::pair{"Liquid Narrow-Band APIC-FLIP", 1}, std::pair{"Gas and Pyro", 0}}) {
        SCOPED_TRACE(item);
        f.shell().drive_from_sim_graph = true;
        f.shell().vdb_cache_active = true;
        f.shell().surface_mesh_dirty = false;
        // Emptying the nodes lets the size check prove the graph was rebuilt, with at least one
        // node per scene object.
        f.shell().sim_graph.nodes.clear();
        ASSERT_TRUE(f.probe.choose(pipeline, item));
        EXPECT_EQ(f.shell().solver_mode, mode);
        EXPECT_FALSE(f.shell().drive_from_sim_graph);
        EXPECT_FALSE(f.shell().vdb_cache_active);
        // Only a switch to liquid marks the surface mesh dirty; a switch to gas leaves it clean.
        EXPECT_EQ(f.shell().surface_mesh_dirty, mode == 1) << "the liquid surface is meshed anew";
        EXPECT_GE(f.shell().sim_graph.nodes.size(), f.shell().scene.objects.size()) << "graph rebuilt from the scene";
    }
}

// Table order matters: the light counts 1, 2 and 3 rely on the earlier adds, and the ocean comes
// last because it forces liquid mode and ends driving and cache playback.
constexpr ControlCase kWorldControls[] = {
    {"Sun Azimuth", Act::type, "90", [](const AppShell& s) { return near(s.sun_azimuth, 90.0f); }},
    {"Sun Elevation", Act::type, "30", [](const AppShell& s) { return near(s.sun_elevation, 30.0f); }},
    // The colour editor shows 8-bit components: red typed as 128, green and blue
    // kept to within their 8-bit step.
    {"Backdrop Clear", Act::type, "128",
     [](const AppShell& s) {
         // Red must equal 128/255. Green and blue must stay within half of one 8-bit step
         // (0.5/255) of 0.017 and 0.02, the values they held before red was typed.
         return near(s.backdrop_color.x, 128.0f / 255.0f) && std::fabs(s.backdrop_color.y - 0.017f) <= 0.5f / 255.0f &&
                std::fabs(s.backdrop_color.z - 0.02f) <= 0.5f / 255.0f;
     },
     true, "##X"},
    {"HDRI Preset", Act::choose, "Sunset Dusk",
     [](const AppShell& s) { return s.hdri_preset == 2 && std::strcmp(s.hdri_path, "Golden Dusk Horizon") == 0; }},
    {"Show Skybox Backdrop", Act::click, nullptr, [](const AppShell& s) { return s.show_skybox; }},
    {"IBL Intensity", Act::type, "2", [](const AppShell& s) { return near(s.ibl_intensity, 2.0f); }},
    // Shown in degrees, stored in radians.
    {"HDRI Rotation", Act::type, "90", [](const AppShell& s) { return near(s.hdri_rotation, 1.5707963f); }},
    {"Sky Exposure", Act::type, "2.5", [](const AppShell& s) { return near(s.sky_exposure, 2.5f); }},
    {"HDR / EXR Path", Act::text, "skies/dusk.hdr",
     [](const AppShell& s) { return std::strcmp(s.hdri_path, "skies/dusk.hdr") == 0; }},
    {"Add Directional Key Light", Act::click, nullptr,
     [](const AppShell& s) {
         // A non-zero graph_node_id shows the new light was also added to the sim graph.
         return s.scene.objects.back().kind == SceneObjectKind::DirectionalLight && active_light_count(s.scene) == 1 &&
                s.scene.objects.back().graph_node_id != 0;
     },
     false},
    {"Add Point Fill Light", Act::click, nullptr,
     [](const AppShell& s) {
         // The count rises to 2 only if the directional light from the previous row is still
         // counted.
         return s.scene.objects.back().kind == SceneObjectKind::PointLight && active_light_count(s.scene) == 2;
     },
     false},
    {"Add Spot Rim Light", Act::click, nullptr,
     [](const AppShell& s) {
         return s.scene.objects.back().kind == SceneObjectKind::SpotLight && active_light_count(s.scene) == 3;
     },
     false},
    {"Floor Grid", Act::click, nullptr, [](const AppShell& s) { return !s.show_grid; }},
    {"Object Gizmos", Act::click, nullptr, [](const AppShell& s) { return !s.show_gizmos; }},
    {"Live Stats HUD", Act::click, nullptr, [](const AppShell& s) { return !s.show_hud; }},
    {"Diagnostic Overlay", Act::choose, "Pressure", [](const AppShell& s) { return s.diagnostic_overlay == 3; }},
    // Enabling the ocean forces the liquid and ends cache playback and driving.
    {"Enable FFT Ocean", Act::click, nullptr,
     [](const AppShell& s) {
         // One click sets all four members, so the predicate checks them together.
         return s.ocean_enabled && s.solver_mode == 1 && !s.vdb_cache_active && !s.drive_from_sim_graph;
     }},
};

// Shown only while the ocean is on.
constexpr ControlCase kOceanControls[] = {
    {"Wind Speed (m/s)", Act::type, "12", [](const AppShell& s) { return near(s.ocean_params.wind_speed, 12.0f); }},
    {"Wave Choppiness", Act::type, "2", [](const AppShell& s) { return near(s.ocean_params.choppiness, 2.0f); }},
    {"Wave Amplitude", Act::type, "0.5", [](const AppShell& s) { return near(s.ocean_params.amplitude, 0.5f); }},
    {"Wind Angle", Act::type, "-90", [](const AppShell& s) { return near(s.ocean_params.wind_angle, -90.0f); }},
    {"Whitecap Foam Bias", Act::type, "0.6", [](const AppShell& s) { return near(s.ocean_params.foam_bias, 0.6f); }},
    {"Sea Level Z", Act::type, "2.5", [](const AppShell& s) { return near(s.ocean_params.sea_level, 2.5f); }},
    // Switching it off only turns the ocean off.
    {"Enable FFT Ocean", Act::click, nullptr, [](const AppShell& s) { return !s.ocean_enabled && s.solver_mode == 1; }},
};

TEST(PropertiesWorldTab, EachControlWritesItsMember) {
    PropertiesFixture f(1);
    // Only lights added by the tab count; drive and cache are on to see the ocean end them.
    f.shell().scene.objects.erase(f.shell().scene.objects.begin() + 1, f.shell().scene.objects.end());
    f.shell().rebuild_sim_graph_from_scene();
    f.shell().drive_from_sim_graph = true;
    f.shell().vdb_cache_active = true;
    f.editor.frame();
    // The object left first in the scene must not count as a visible light.
    ASSERT_EQ(active_light_count(f.shell().scene), 0u);
    work_controls(f, kWorldControls);
    // The ocean rows are drawn only after the last world row enabled the ocean; the probe is told
    // to forget before they are worked.
    f.probe.forget();
    work_controls(f, kOceanControls);
    // After the last ocean row turns the ocean off, its rows must no longer be found.
    EXPECT_FALSE(f.probe.locate(f.probe.row_id("Wind Speed (m/s)"))) << "the ocean rows go with the ocean";
}

// Each of the three light kinds counts, a camera does not, and an object whose visible is 0 is
// left out.
TEST(PropertiesWorldTab, LightCountIsTheVisibleLightsOfThreeKinds) {
    Scene scene;
    EXPECT_EQ(active_light_count(scene), 0u);
    scene.add_object(SceneObjectKind::PointLight);
    scene.add_object(SceneObjectKind::SpotLight);
    scene.add_object(SceneObjectKind::DirectionalLight);
    scene.add_object(SceneObjectKind::Camera);
    EXPECT_EQ(active_light_count(scene), 3u);
    // Object 3 is hidden, and the count falls from 3 to 2.
    scene.objects[3].visible = 0;
    EXPECT_EQ(active_light_count(scene), 2u);
}

// ---- Loading an environment image -------------------------------------------------------

constexpr const char* kLoadButton = "Load HDRI from Path (.hdr / .exr)";

TEST(PropertiesWorldTab, LoadButtonReadsFilesOpenImageIOWroteAndKeepsStateOnAFailedLoad) {
    test_support::ScratchDir dir("hdri_button");
    const test_support::HdriFixtures files(dir.path);
    // If the image files could not be written, the test is skipped with the fixture's reason.
    if (!files.ok) GTEST_SKIP() << files.error;
    PropertiesFixture f(1);
    const ImGuiID button = f.probe.id(kLoadButton);

    // Each load pairs a file with its size as read by the outside tools, which the status line
    // must quote.
    const struct {
        const std::filesystem::path& file;
        const std::string& size;  // as the outside tools read the file
    } loads[] = {{files.exr, files.exr_size}, {files.hdr, files.hdr_size}};
    for (const auto& load : loads) {
        SCOPED_TRACE(load.file.filename().string());
        // show_skybox is cleared before each click, so seeing it set shows that this load
        // succeeded.
        f.shell().show_skybox = false;
        // The path is copied into the shell's char buffer, where the load button reads it.
        std::strcpy(f.shell().hdri_path, load.file.c_str());
        ASSERT_TRUE(f.probe.click(button));
        EXPECT_EQ(f.shell().status_text, "Loaded HDRI (" + load.size + ") -> " + load.file.filename().string());
        EXPECT_TRUE(f.shell().show_skybox);
        EXPECT_STREQ(f.shell().hdri_path, load.file.c_str());
    }

    // A truncated file changes only the status line.
    f.shell().show_skybox = false;
    std::strcpy(f.shell().hdri_path, files.truncated.c_str());
    ASSERT_TRUE(f.probe.click(button));
    // rfind at position 0 checks that the status starts with the failure prefix, and the length
    // check that a reason follows it.
    EXPECT_EQ(f.shell().status_text.rfind("HDRI load failed: ", 0), 0u) << f.shell().status_text;
    EXPECT_GT(f.shell().status_text.size(), std::strlen("HDRI load failed: ")) << "the status says why";
    EXPECT_FALSE(f.shell().show_skybox);
    EXPECT_STREQ(f.shell().hdri_path, files.truncated.c_str());
}

TEST(PropertiesWorldTab, LoadButtonWithAnEmptyPathOpensTheOpenDialog) {
    PropertiesFixture f(1);
    // The in-window prompt stands for the dialog; it needs a window but never
    // touches it.
    f.shell().file_dialogs.set_backend(FileDialogBackend{FileDialogBackendKind::in_window, {}});
    // The pointer only needs to be non-null for the prompt to open.
    int stand_in = 0;
    f.shell().window = reinterpret_cast<SDL_Window*>(&stand_in);
    f.shell().status_text = "untouched";
    f.shell().hdri_path[0] = '\0';

    const bool clicked = f.probe.click(f.probe.id(kLoadButton));
    // The prompt is read and then cancelled, and the window pointer cleared, all before any
    // ASSERT. A failing check that returns early then cannot leave the shell pointing at the local
    // int.
    const DialogPrompt& prompt = f.shell().file_dialogs.prompt();
    const bool opened = prompt.open && prompt.request && prompt.request->kind == FileDialogKind::open_any;
    f.shell().file_dialogs.cancel_prompt();
    f.shell().window = nullptr;

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(opened) << "an open dialog of kind open_any";
    // With an empty path nothing is loaded, so the status line keeps the text set before the
    // click.
    EXPECT_EQ(f.shell().status_text, "untouched") << "nothing was loaded";
}

}  // namespace
}  // namespace qh::ui
