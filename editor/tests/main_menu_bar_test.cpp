// The main menu bar: the statistics strip's fitting rule and smoothing, New
// Scene, and the menus clicked headless the way a person clicks them.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "editor/main_menu_bar.h"
#include "editor/timeline.h"
#include "core/paths.h"
#include "editor/tests/editor_headless.h"
#include "testing/file_contents.h"
#include "testing/scratch_dir.h"
#include "ui/translations.h"

namespace qh::ui {
namespace {

using testing_support::EditorHeadless;

// ---------------------------------------------------------------------------
// Statistics strip
// ---------------------------------------------------------------------------

struct StripRow {
    // Room in pixels the menu bar leaves for the strip; rows go down to zero and below, where the
    // strip must report itself hidden.
    float available;
    // UI scale; the pill's padding and the gaps between texts grow with it, while the text widths
    // below are used as given.
    float scale;
    // How many texts, counted from the left, the strip keeps; it stays at 1 even in the rows where
    // nothing is visible.
    int32_t shown;
    // The pill's width: 24 * scale padding, plus each shown text's width, plus an 18 * scale gap
    // per further text. All five at scale 1: 24 + 410 + 4 * 18 = 506.
    float width;
    // Whether the pill is drawn at all; in these rows it still shows at 89 and hides at 88.
    bool visible;
};

// Widths of 4, 3 and 2 texts: 24 + 320 + 3 * 18 = 398, 24 + 210 + 36 = 270, 24 + 130 + 18 = 172. A
// further text is kept only while the room (available - 8) is more than the new width, so 515
// (room 507) keeps five and 514 (room 506) keeps four.
TEST(MainMenuBarStrip, TextsDropFromTheRightAsTheRoomShrinks) {
    // FPS 60, GPU 70, CPU 80, Bricks 110, VRAM 90 pixels wide. At scale 1 the
    // pill is 24 + 60 with the FPS text alone; each further text needs its width
    // and an 18 px gap, inside the room of (available - 8).
    const std::array<float, kStatsTextCount> widths = {60.0f, 70.0f, 80.0f, 110.0f, 90.0f};
    // Rows come in pairs: the last room at which a count of texts fits, then the first room at
    // which one more text is dropped.
    const StripRow rows[] = {
        {1000.0f, 1.0f, 5, 506.0f, true},
        {515.0f, 1.0f, 5, 506.0f, true},
        {514.0f, 1.0f, 4, 398.0f, true},  // VRAM goes first: room 506 is not more than 506
        {407.0f, 1.0f, 4, 398.0f, true},
        {406.0f, 1.0f, 3, 270.0f, true},  // then the bricks
        {279.0f, 1.0f, 3, 270.0f, true},
        {278.0f, 1.0f, 2, 172.0f, true},  // then the CPU time
        {181.0f, 1.0f, 2, 172.0f, true},
        {180.0f, 1.0f, 1, 84.0f, true},   // then the GPU time
        {89.0f, 1.0f, 1, 84.0f, true},
        {88.0f, 1.0f, 1, 84.0f, false},   // not even the FPS pill fits
        {0.0f, 1.0f, 1, 84.0f, false},
        {-50.0f, 1.0f, 1, 84.0f, false},
        // Scale 2: padding 48 and gaps of 36.
        {1000.0f, 2.0f, 5, 108.0f + 106.0f + 116.0f + 146.0f + 126.0f, true},
        {223.0f, 2.0f, 2, 214.0f, true},
        {222.0f, 2.0f, 1, 108.0f, true},
    };
    // Every row is checked on its own; SCOPED_TRACE names the failing row's room and scale.
    for (const StripRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "available " << row.available << " scale " << row.scale);
        // The layout depends only on its three inputs, so no ImGui frame is needed.
        const StatsStripLayout layout = fit_stats_strip(row.available, row.scale, widths);
        EXPECT_EQ(layout.shown, row.shown);
        EXPECT_FLOAT_EQ(layout.width, row.width);
        EXPECT_EQ(layout.visible, row.visible);
    }
}

// At scale 1 the GPU text needs 900 + 18 beyond the 84 px pill, which is more than the room of
// 592. The strip stops there even though the three 10 px texts would fit after it.
TEST(MainMenuBarStrip, AWideTextEndsTheStripEvenWhenLaterOnesWouldFit) {
    // The CPU text is tried only after the GPU text was shown.
    const std::array<float, kStatsTextCount> widths = {60.0f, 900.0f, 10.0f, 10.0f, 10.0f};
    // Room 600 - 8 = 592.
    const StatsStripLayout layout = fit_stats_strip(600.0f, 1.0f, widths);
    EXPECT_EQ(layout.shown, 1);
}

// Frames 0 and 1 take the frame's sum unchanged. From frame 2 on the result is 0.15 * sum + 0.85 *
// previous, here 0.6 + 8.5 = 9.1. A previous of 0 gives only 0.15 * 20 = 3.0.
TEST(MainMenuBarStrip, GpuTimeIsSmoothedFromTheSecondFrameOn) {
    // previous is the smoothed value so far and sum is this frame's GPU time; expected is checked
    // with EXPECT_DOUBLE_EQ.
    struct Row {
        double previous, sum;
        uint32_t frame_counter;
        double expected;
    } rows[] = {
        {10.0, 4.0, 0, 4.0},
        {10.0, 4.0, 1, 4.0},
        {10.0, 4.0, 2, 0.15 * 4.0 + 0.85 * 10.0},
        {0.0, 20.0, 1000, 3.0},
    };
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(smooth_gpu_ms(row.previous, row.sum, row.frame_counter), row.expected);
    }
}

// FPS and times are shown with one decimal. VRAM is a byte count divided by 1048576, with the
// extra 1000 bytes dropped, giving 345.
TEST(MainMenuBarStrip, TextsFollowTheSolverModeAndTheFpsColourItsThreshold) {
    AppShell shell;
    shell.fps_smoothed = 59.94;
    shell.gpu_ms_smoothed = 3.25;
    shell.frame_ms_smoothed = 16.71;
    shell.pyro_stats.active_bricks = 12;
    shell.pyro_stats.max_bricks = 2048;
    shell.liquid_stats.active_bricks = 7;
    shell.liquid_stats.max_bricks = 512;
    shell.vram_usage = 345ull * 1048576ull + 1000;
    // The brick counts come from the pyro stats in mode 0 and from the liquid stats in mode 1.
    auto texts = stats_strip_texts(shell);
    EXPECT_EQ(texts[kStatsFps], "59.9 FPS");
    EXPECT_EQ(texts[kStatsGpu], "GPU 3.2 ms");
    EXPECT_EQ(texts[kStatsCpu], "CPU 16.7 ms");
    EXPECT_EQ(texts[kStatsBricks], "Bricks 12/2048");
    EXPECT_EQ(texts[kStatsVram], "VRAM 345 MB");
    shell.solver_mode = 1;
    EXPECT_EQ(stats_strip_texts(shell)[kStatsBricks], "Bricks 7/512");

    // 20 FPS is the edge between the two colours: exactly 20 gets the first, anything below down
    // to 0 gets the second.
    EXPECT_EQ(stats_fps_color(20.0), IM_COL32(94, 184, 255, 255));
    EXPECT_EQ(stats_fps_color(19.99), IM_COL32(255, 106, 69, 255));
    EXPECT_EQ(stats_fps_color(0.0), IM_COL32(255, 106, 69, 255));
}

// The frame adds the timings 3.0 + 1.0 = 4.0 and smooths once: 0.15 * 4 + 0.85 * 10 = 9.1. The
// second frame smooths again from 9.1, giving 8.335.
TEST(MainMenuBarStrip, TheBarIsTheOnePlaceTheGpuTimeIsSmoothed) {
    EditorHeadless editor;
    editor.shell.gpu_timings = {{"Pyro Step", 3.0}, {"Volume Raymarch", 1.0}};
    editor.shell.gpu_ms_smoothed = 10.0;
    editor.shell.frame_counter = 5;
    editor.frame();
    EXPECT_DOUBLE_EQ(editor.shell.gpu_ms_smoothed, 0.15 * 4.0 + 0.85 * 10.0);
    // A window too narrow for the pill still smooths and draws the bar.
    ImGui::GetIO().DisplaySize = ImVec2(200.0f, 300.0f);
    editor.frame();
    EXPECT_DOUBLE_EQ(editor.shell.gpu_ms_smoothed, 0.15 * 4.0 + 0.85 * (0.15 * 4.0 + 0.85 * 10.0));
}

// ---------------------------------------------------------------------------
// New Scene
// ---------------------------------------------------------------------------

TEST(MainMenuBarNewScene, LeavesTheDefaultPyroSceneCameraAndNoCacheOrDrivingGraph) {
    // Every field set here differs from what a new scene leaves, so each later check proves that
    // start_new_scene resets that field.
    AppShell shell;
    shell.scene.add_object(SceneObjectKind::PointLight);
    shell.scene.selected = 1;
    // A grab in progress on object 1 must be ended, since the new scene has different objects.
    shell.modal_tool.begin(ModalTransformTool::Grab, shell.scene.objects[1]);
    shell.camera.distance = 3.0f;
    shell.camera.yaw = 80.0f;
    shell.camera.orthographic = 1;
    shell.camera.target = {5.0f, 5.0f, 5.0f};
    shell.drive_from_sim_graph = true;
    shell.ocean_enabled = true;
    shell.vdb_cache_active = true;
    shell.vdb_cache_files = {"a_0001.vdb", "a_0002.vdb"};
    shell.vdb_cache_frame = 1;
    shell.vdb_cache_status = "2 files";
    shell.project_name = "Imported Project";
    shell.mesh_sdf_uploaded = true;
    // The graph is emptied first, so any node found after start_new_scene was built for the new
    // scene.
    shell.sim_graph.clear();

    shell.start_new_scene();

    EXPECT_EQ(shell.modal_tool.mode, ModalTransformTool::Idle);
    // A default-constructed Scene is the reference for object count, kinds and locations.
    const Scene fresh;
    ASSERT_EQ(shell.scene.objects.size(), fresh.objects.size());
    for (size_t i = 0; i < fresh.objects.size(); ++i) {
        EXPECT_EQ(shell.scene.objects[i].kind, fresh.objects[i].kind);
        EXPECT_EQ(shell.scene.objects[i].location, fresh.objects[i].location);
    }
    EXPECT_EQ(shell.camera.target, glm::vec3(0.0f, 0.0f, 1.5f));
    EXPECT_EQ(shell.camera.distance, 12.0f);
    EXPECT_EQ(shell.camera.yaw, -45.0f);
    EXPECT_EQ(shell.camera.pitch, 24.0f);
    EXPECT_EQ(shell.camera.fov, 45.0f);
    EXPECT_EQ(shell.camera.near, 0.05f);
    EXPECT_EQ(shell.camera.orthographic, 0);
    EXPECT_FALSE(shell.drive_from_sim_graph);
    EXPECT_FALSE(shell.ocean_enabled);
    EXPECT_FALSE(shell.vdb_cache_active);
    EXPECT_TRUE(shell.vdb_cache_files.empty());
    EXPECT_EQ(shell.vdb_cache_frame, -1);
    EXPECT_TRUE(shell.vdb_cache_status.empty());
    EXPECT_EQ(shell.project_name, "Default Pyro Scene");
    EXPECT_FALSE(shell.mesh_sdf_uploaded);
    EXPECT_TRUE(shell.reset_requested);
    // The graph mirrors the new scene again.
    for (const SceneObject& object : shell.scene.objects) {
        SCOPED_TRACE(object.name);
        EXPECT_NE(object.graph_node_id, 0);
        EXPECT_NE(shell.sim_graph.find_node(object.graph_node_id), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Menus clicked headless
// ---------------------------------------------------------------------------

struct FoundItem {
    // The mouse point at which the item reported hovered, which is not always its geometric
    // centre.
    ImVec2 centre;
    // Dear ImGui's disabled flag for the hovered item at that point.
    bool disabled = false;
};

// Finds an item by its label in a window by moving the mouse over the window
// until Dear ImGui reports that item hovered: a horizontal sweep for the menu
// bar, a vertical one for a menu.
std::optional<FoundItem> find_menu_item(EditorHeadless& editor, const char* window_name, const char* label) {
    // A menu that is closed or not yet drawn is not swept.
    const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
    if (window == nullptr || !window->Active) return std::nullopt;
    // Only the main menu bar is swept sideways; every other window is treated as a drop-down menu.
    const bool bar = std::strcmp(window_name, "##MainMenuBar") == 0;
    // The menu bar's items sit under the bar's own ID scope.
    const ImGuiID id = ImHashStr(label, 0, bar ? ImHashStr("##menubar", 0, window->ID) : window->ID);
    const ImVec2 min = window->Pos;
    const ImVec2 max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    // Menu rows are swept more finely than bar entries.
    const float step = bar ? 6.0f : 3.0f;
    for (float t = bar ? min.x : min.y; t < (bar ? max.x : max.y); t += step) {
        // In the bar the sweep runs along the vertical middle; in a menu it runs 24 px in from the
        // left edge.
        const ImVec2 at = bar ? ImVec2(t, (min.y + max.y) * 0.5f) : ImVec2(min.x + 24.0f, t);
        editor.ui().mouse_move(at.x, at.y);
        // One frame per mouse position, so HoveredId reflects the new position before it is read.
        editor.frame();
        if (GImGui->HoveredId == id) return FoundItem{at, GImGui->HoveredIdDisabled};
    }
    return std::nullopt;
}

// Clicks through a path of menu labels, the first in the menu bar; false when
// a label was not found. `disabled` reports the last item's state.
bool click_menu_path(EditorHeadless& editor, std::initializer_list<const char*> labels, bool* disabled = nullptr) {
    // -1 stands for the bar. The k-th popup opened along the path is named "##Menu_" plus k as two
    // digits, so the first submenu is ##Menu_00.
    int32_t depth = -1;
    for (const char* label : labels) {
        char window_name[32];
        if (depth < 0) {
            std::strcpy(window_name, "##MainMenuBar");
        } else {
            std::snprintf(window_name, sizeof window_name, "##Menu_%02d", depth);
        }
        const std::optional<FoundItem> item = find_menu_item(editor, window_name, label);
        if (!item) {
            ADD_FAILURE() << "no item \"" << label << "\" in " << window_name;
            return false;
        }
        // Overwritten at each label, so after the loop it holds the last item's state.
        if (disabled != nullptr) *disabled = item->disabled;
        // The click opens the next menu for the following label, or runs the final item.
        editor.click(item->centre.x, item->centre.y);
        ++depth;
    }
    return true;
}

// Closes any open menu by clicking an empty spot of the viewport.
void close_menus(EditorHeadless& editor) { editor.click(600.0f, 500.0f); }

// English makes the English labels match. Two frames first let the bar window exist before the
// first sweep.
class MainMenuBarClicks : public testing::Test {
protected:
    void SetUp() override {
        set_language(kLanguageEnglish);
        editor.frames(2);
    }
    // The language is global state and one test switches to German, so it is reset after each
    // test.
    void TearDown() override { set_language(kLanguageEnglish); }
    EditorHeadless editor;
};

TEST_F(MainMenuBarClicks, DeleteObjectNeedsASecondObject) {
    // With only one object left, the Edit menu must offer Delete Object disabled.
    editor.shell.scene.objects.resize(1);
    editor.shell.scene.selected = 0;
    bool disabled = false;
    ASSERT_TRUE(click_menu_path(editor, {"Edit", "Delete Object"}, &disabled));
    EXPECT_TRUE(disabled);
    EXPECT_EQ(editor.shell.scene.objects.size(), 1u);
    // Closes the open menus so the next path starts again from the bar.
    close_menus(editor);

    // After deleting the selected object, the default scene is left with two objects.
    editor.shell.scene = Scene();
    editor.shell.scene.selected = 2;
    ASSERT_TRUE(click_menu_path(editor, {"Edit", "Delete Object"}, &disabled));
    EXPECT_FALSE(disabled);
    EXPECT_EQ(editor.shell.scene.objects.size(), 2u);
}

TEST_F(MainMenuBarClicks, PresetsMenuWithoutPresetFilesHoldsOneDisabledItem) {
    bool disabled = false;
    // With no preset files the submenu holds one placeholder item, and that item is disabled.
    ASSERT_TRUE(click_menu_path(editor, {"File", "Starter Presets", "No presets found in scenes/"}, &disabled));
    EXPECT_TRUE(disabled);
    close_menus(editor);

    // Presets are listed by their file stem, so scenes/tornado.json shows up as "tornado" in the
    // second-level popup.
    editor.shell.scene_presets = {"scenes/campfire.json", "scenes/tornado.json"};
    ASSERT_TRUE(click_menu_path(editor, {"File", "Starter Presets"}));
    EXPECT_TRUE(find_menu_item(editor, "##Menu_01", "tornado").has_value());
    EXPECT_FALSE(find_menu_item(editor, "##Menu_01", "No presets found in scenes/").has_value());
}

// A panel the user undocked by dragging its tab stays floating across a restart
// (the editor does not take it for a broken layout), and File > Reset Workspace
// Layout docks it back into its place.
TEST(MainMenuBarLayout, UndockedPanelSurvivesARestartAndResetDocksItBack) {
    test_support::ScratchDir dir("undocked_layout");
    const std::string file = (dir.path / "imgui.ini").string();
    ImVec2 floating_at;
    {
        // The first editor lives in this block, so its layout is saved and the editor is gone
        // before the second one reads the same ini file.
        EditorHeadless first(file);
        set_language(kLanguageEnglish);
        first.frames(2);
        const DockNode* leaf = dock_find_node(dock_leaf_of("Timeline"));
        ASSERT_NE(leaf, nullptr);
        // Points 12 px past the end of the "Node Graph" tab, into the next tab of the same leaf:
        // the Timeline's.
        const float tab_x = leaf->min.x + ImGui::GetStyle().WindowPadding.x * 0.5f +
                            ImGui::TabItemCalcSize("Node Graph", false).x + ImGui::GetStyle().ItemInnerSpacing.x + 12.0f;
        // The vertical middle of the leaf's tab bar.
        const float tab_y = leaf->min.y + ImGui::GetFrameHeight() * 0.5f;
        // Pressed, then pulled up into the viewport over a few frames.
        first.ui().mouse_move(tab_x, tab_y);
        first.frame();
        first.ui().mouse_button(0, true);
        first.frame();
        // The tab is pulled upward in three steps, one frame each, while the button stays held.
        for (const float y : {tab_y - 60.0f, tab_y - 200.0f, tab_y - 300.0f}) {
            first.ui().mouse_move(tab_x + 50.0f, y);
            first.frame();
        }
        first.ui().mouse_button(0, false);
        first.frames(2);
        ASSERT_TRUE(dock_is_floating("Timeline"));
        const ImGuiWindow* timeline = ImGui::FindWindowByName("Timeline");
        ASSERT_TRUE(timeline != nullptr && timeline->Active);
        floating_at = timeline->Pos;
        // Lying more than 250 px above the leaf shows the window moved with the drag and did not
        // snap back into the dock.
        EXPECT_LT(floating_at.y, leaf->min.y - 250.0f) << "it follows the mouse";
        first.save_layout();
    }
    // The saved layout lists the Timeline in a floating section.
    EXPECT_NE(test_support::read_file(file).find("[QhDock][Floating]\nWindow=Timeline\n"), std::string::npos);

    EditorHeadless second(file);
    set_language(kLanguageEnglish);
    second.frames(3);
    EXPECT_TRUE(dock_is_floating("Timeline"));
    // A leaf id of 0 means the window is docked nowhere.
    EXPECT_EQ(dock_leaf_of("Timeline"), 0u);
    EXPECT_EQ(ImGui::FindWindowByName("Timeline")->Pos.y, floating_at.y);

    ASSERT_TRUE(click_menu_path(second, {"File", "Reset Workspace Layout"}));
    second.frames(2);
    EXPECT_FALSE(dock_is_floating("Timeline"));
    // After the reset the Timeline shares a leaf with the Node Graph, and that leaf is a real one.
    EXPECT_EQ(dock_leaf_of("Timeline"), dock_leaf_of("Node Graph"));
    EXPECT_NE(dock_leaf_of("Timeline"), 0u);
}

// Help opens the README kept one level up from the program's folder (the build
// folder's copy for the test programs in bin/), never an address on the web.
TEST_F(MainMenuBarClicks, HelpOffersTheReadmeBesideTheProgram) {
    // The Help item exists only when installed_readme finds a file for this program, so that is
    // asserted first.
    ASSERT_FALSE(installed_readme(executable_directory()).empty()) << "the build folder keeps its README copy";
    ASSERT_TRUE(click_menu_path(editor, {"Help"}));
    EXPECT_TRUE(find_menu_item(editor, "##Menu_00", "View README...").has_value());
}

TEST(MainMenuBarHelp, ReadmeIsFoundOneLevelUpAndAddressedAsAFileUrl) {
    test_support::ScratchDir dir("help_readme");
    std::filesystem::create_directories(dir / "bin");
    // installed_readme looks in the parent of the folder it is given, so the README goes into dir
    // and not into bin.
    EXPECT_TRUE(installed_readme(dir / "bin").empty()) << "no README: Help leaves the item out";
    std::filesystem::create_directories(dir / kReadmeFileName);
    EXPECT_TRUE(installed_readme(dir / "bin").empty()) << "a folder of that name is no README";
    std::filesystem::remove(dir / kReadmeFileName);
    ASSERT_TRUE(test_support::write_file(dir / "README.md", "# another program's"));
    EXPECT_TRUE(installed_readme(dir / "bin").empty()) << "only the program's own name counts";
    ASSERT_TRUE(test_support::write_file(dir / kReadmeFileName, "# Quellhaven"));
    EXPECT_EQ(installed_readme(dir / "bin"), dir / kReadmeFileName);

    // file_url encodes space as %20, % as %25, # as %23 and ? as %3F, and each byte above 0x7F as
    // %XX in uppercase hex. Slashes and ~ stay as they are.
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/opt/quellhaven/quellhaven-README.md", "file:///opt/quellhaven/quellhaven-README.md"},
        {"/home/a b/Quellhaven ~1/x.md", "file:///home/a%20b/Quellhaven%20~1/x.md"},
        {"/srv/100%/#r?.md", "file:///srv/100%25/%23r%3F.md"},
        {"/tmp/\xc3\xa9t\xc3\xa9.md", "file:///tmp/%C3%A9t%C3%A9.md"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

// A broken preset chosen from the menu says what failed and on which file, in
// place of an earlier action's unrelated message, and changes nothing else.
TEST_F(MainMenuBarClicks, ABrokenPresetFromTheMenuSaysWhatFailedOnWhichFile) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qh_menu_broken_preset";
    std::filesystem::create_directories(folder);
    const std::filesystem::path broken = folder / "broken.json";
    {
        std::FILE* file = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The JSON is cut off inside a string, so the preset cannot be parsed.
        std::fputs("{ \"name\": \"Half", file);
        std::fclose(file);
    }
    editor.shell.scene_presets = {broken};
    // An unrelated earlier message that the failure must replace.
    editor.shell.status_text = "HDRI load failed: Unable to open HDRI file: sky.hdr";
    const std::string project = editor.shell.project_name;
    const int32_t solver = editor.shell.solver_mode;
    ASSERT_TRUE(click_menu_path(editor, {"File", "Starter Presets", "broken"}));
    // One more frame after the click, before the status is read.
    editor.frame();
    // rfind with position 0 checks that the status starts with the message.
    EXPECT_EQ(editor.shell.status_text.rfind("Preset load failed: Invalid JSON in preset (", 0), 0u)
        << editor.shell.status_text;
    EXPECT_NE(editor.shell.status_text.find(broken.string()), std::string::npos) << editor.shell.status_text;
    EXPECT_EQ(editor.shell.project_name, project);
    EXPECT_EQ(editor.shell.solver_mode, solver);
    std::filesystem::remove_all(folder);
}

TEST_F(MainMenuBarClicks, ResetSimStopsPlaybackAndPlayToggles) {
    editor.shell.scene.playing = 1;
    editor.shell.scene.current_frame = 42;
    ASSERT_TRUE(click_menu_path(editor, {"Sim", "Reset Sim"}));
    EXPECT_EQ(editor.shell.scene.playing, 0);
    // Reset puts playback back to the scene's start frame and asks for a simulation reset.
    EXPECT_EQ(editor.shell.scene.current_frame, editor.shell.scene.start_frame);
    EXPECT_TRUE(editor.shell.reset_requested);
    ASSERT_TRUE(click_menu_path(editor, {"Sim", "Play"}));
    EXPECT_EQ(editor.shell.scene.playing, 1);
}

TEST_F(MainMenuBarClicks, VSyncWritesTheSettingsAndAsksForANewSwapchain) {
    ASSERT_FALSE(editor.shell.vsync);
    // VSync must change the live flag and the stored setting together, and mark the swapchain for
    // rebuilding.
    ASSERT_TRUE(click_menu_path(editor, {"View", "VSync"}));
    EXPECT_TRUE(editor.shell.vsync);
    EXPECT_TRUE(editor.shell.settings.vsync);
    EXPECT_TRUE(editor.shell.swapchain_dirty);
}

TEST_F(MainMenuBarClicks, LanguageSwitchRelabelsTheMenusFromTheNextFrame) {
    ASSERT_TRUE(click_menu_path(editor, {"Settings", "Language", "Deutsch"}));
    EXPECT_EQ(editor.shell.settings.language, kLanguageGerman);
    // tr() switches at once; the bar itself shows the new labels only in the frames that follow.
    EXPECT_STREQ(tr("menu.file"), "Datei");
    editor.frames(2);
    EXPECT_TRUE(find_menu_item(editor, "##MainMenuBar", "Datei").has_value());
    EXPECT_TRUE(find_menu_item(editor, "##MainMenuBar", "Bearbeiten").has_value());
    EXPECT_FALSE(find_menu_item(editor, "##MainMenuBar", "File").has_value());
}

TEST_F(MainMenuBarClicks, KeybindPresetInstallsItsBindings) {
    ASSERT_TRUE(click_menu_path(editor, {"Settings", "Keybind Preset", "Industry (Maya / Houdini)"}));
    // The Industry preset binds the scale action to R.
    EXPECT_EQ(editor.shell.settings.keybind_preset, 2);
    EXPECT_EQ(editor.shell.settings.keybinds[static_cast<size_t>(KeyAction::scale)].key, kKeyR);
}

TEST_F(MainMenuBarClicks, AccessibilityTabItemChoosesThePreferencesTab) {
    // The request itself lasts until the modal takes it within the same frame.
    editor.shell.preferences_tab = 2;
    ASSERT_TRUE(click_menu_path(editor, {"Settings", "Accessibility", "Open Accessibility Tab..."}));
    EXPECT_EQ(editor.shell.preferences_tab, 3);
}

// Every key of the graph by node name and track: "Fire Base Ring/pos_x" -> (time, value).
std::map<std::string, std::vector<std::pair<float, float>>> graph_keys(const nodes::SimGraph& graph) {
    // Tracks sharing a node name and parameter end up in one list, in the order their keys are
    // stored.
    std::map<std::string, std::vector<std::pair<float, float>>> keys;
    for (const nodes::SimNode& node : graph.nodes) {
        for (const nodes::KeyframeTrack& track : node.tracks) {
            for (const nodes::Keyframe& key : track.keys) keys[node.name + "/" + track.param].emplace_back(key.time, key.value);
        }
    }
    return keys;
}

TEST_F(MainMenuBarClicks, AddingDuplicatingAndDeletingObjectsKeepsEveryKeyOfTheGraph) {
    AppShell& shell = editor.shell;
    shell.apply_sim_graph_preset(0);  // Vortex Fire Tornado, driving the scene
    shell.scene.playing = 0;
    // Selects in both the scene and the graph so the Timeline follows. The returned pointer points
    // into the object vector, so it is looked up again after objects are added or removed.
    const auto select = [&](const std::string& name) {
        for (size_t i = 0; i < shell.scene.objects.size(); ++i) {
            if (shell.scene.objects[i].name != name) continue;
            shell.scene.selected = int32_t(i);
            shell.selected_sim_node = shell.scene.objects[i].graph_node_id;
            return &shell.scene.objects[i];
        }
        return static_cast<SceneObject*>(nullptr);
    };
    // A Location X typed for the emitter at frame 198 keys that frame.
    shell.scene.current_frame = 198;
    editor.frame();
    SceneObject* emitter = select("Fire Base Ring");
    ASSERT_NE(emitter, nullptr);
    emitter->location.x = 0.3f;
    // Writing the new X back to the graph at frame 198 keys that frame, giving the emitter's X
    // track four keys.
    shell.sync_object_to_graph(*emitter);
    // A snapshot of every key, which each menu action below must leave unchanged.
    const auto keys = graph_keys(shell.sim_graph);
    ASSERT_EQ(keys.at("Fire Base Ring/pos_x").size(), 4u);
    ASSERT_EQ(keys.at("Tornado Vortex/strength").size(), 2u);

    ASSERT_TRUE(click_menu_path(editor, {"Add", "Colliders", "Sphere Collider"}));
    EXPECT_EQ(shell.scene.objects.back().kind, SceneObjectKind::SphereCollider);
    EXPECT_EQ(graph_keys(shell.sim_graph), keys);
    select("Fire Base Ring");
    ASSERT_TRUE(click_menu_path(editor, {"Edit", "Duplicate Object"}));
    EXPECT_EQ(shell.scene.objects.back().name, "Fire Base Ring Copy");
    EXPECT_EQ(graph_keys(shell.sim_graph), keys) << "the copy's node starts without keys";
    ASSERT_TRUE(click_menu_path(editor, {"Edit", "Delete Object"}));
    close_menus(editor);
    // The collider is last again, so the object deleted was the copy that Duplicate selected.
    ASSERT_EQ(shell.scene.objects.back().kind, SceneObjectKind::SphereCollider);
    EXPECT_EQ(graph_keys(shell.sim_graph), keys);

    // The Timeline's node is still the emitter's, and played back it follows its keys.
    emitter = select("Fire Base Ring");
    ASSERT_NE(emitter, nullptr);
    const nodes::SimNode* node = timeline_node(shell.sim_graph, shell.selected_sim_node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "Fire Base Ring");
    // At each frame the graph's emitter output and the selected object's X must equal the keyed
    // track value.
    for (const int32_t frame : {0, 45, 120, 198}) {
        SCOPED_TRACE(frame);
        shell.scene.current_frame = frame;
        editor.frame();
        // NAN is the fallback value, so a missing track would fail the float comparisons.
        const float keyed = node->evaluate_track("pos_x", scene_time(shell.scene), NAN);
        const nodes::SimGraphOutput output = shell.sim_graph.evaluate(scene_time(shell.scene), 1.0f / 60.0f);
        ASSERT_FALSE(output.emitters.empty());
        EXPECT_FLOAT_EQ(output.emitters[0].position.x, keyed);
        EXPECT_FLOAT_EQ(shell.scene.objects[size_t(shell.scene.selected)].location.x, keyed);
    }
    // The loop ends on frame 198, where the value typed earlier, 0.3, was keyed.
    EXPECT_FLOAT_EQ(shell.scene.objects[size_t(shell.scene.selected)].location.x, 0.3f);
}

TEST_F(MainMenuBarClicks, EditGrabStartsTheModalToolOnTheSelection) {
    editor.shell.scene.selected = 1;
    ASSERT_TRUE(click_menu_path(editor, {"Edit", "Grab / Move"}));
    EXPECT_EQ(editor.shell.modal_tool.mode, ModalTransformTool::Grab);
}

}  // namespace
}  // namespace qh::ui
