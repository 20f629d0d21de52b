// The Timeline and Hardware Profiler windows: the rules as tables, the timeline
// driven headless as a person would (typing the end frame, keying, clearing,
// playing the keys back into the graph's output), and the profiler's text.

#include "editor/timeline.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame_timing.h"
#include "app/tests/shell_test_support.h"
#include "app/scene_builders.h"
#include "editor/editor_frame.h"
#include "editor/tests/editor_headless.h"
#include "testing/screen_lines.h"
#include "editor/tests/item_finder.h"
#include "testing/program_run.h"

namespace qh::ui {
namespace {

using testing_support::content_rect;
using testing_support::EditorHeadless;
using testing_support::ScreenLines;
using testing_support::ItemFinder;

// ---- Rules -------------------------------------------------------------------------------

TEST(TimelineRules, FrameRangeKeepsEndAfterStartAndTheCurrentFrameInside) {
    // Each row is a range and current frame as typed, then the end and current frame that
    // clamp_frame_range is expected to leave; the start is checked only through the rule that the
    // end lies after it.
    struct Case {
        int32_t start, end, current;
        int32_t want_end, want_current;
    };
    // Worked rows: 10..3 at 0 gives end 11 (start plus one) and current 10 (pulled up to the
    // start). In the last row the end cannot become INT32_MAX + 1, so it stays INT32_MAX, and the
    // start and current frame must end below it.
    const Case cases[] = {
        {0, 240, 120, 240, 120},   // valid range untouched
        {0, 0, 100, 1, 1},         // end typed equal to start; current pulled back
        {10, 3, 0, 11, 10},        // end below start; current below start
        {0, 100, 250, 100, 100},   // current beyond the end
        {-5, -2, -9, -2, -5},      // negative frames are frames too
        {INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MAX - 1},  // no overflow at the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end << " at " << c.current);
        Scene scene;
        scene.start_frame = c.start;
        scene.end_frame = c.end;
        scene.current_frame = c.current;
        // clamp_frame_range edits the Scene in place, and each row starts from a fresh Scene, so
        // no earlier row carries into the next.
        clamp_frame_range(scene);
        EXPECT_EQ(scene.end_frame, c.want_end);
        EXPECT_EQ(scene.current_frame, c.want_current);
        // In the INT32_MAX row this passes only if the start was lowered below INT32_MAX, since
        // the end stays at INT32_MAX.
        EXPECT_GT(scene.end_frame, scene.start_frame);
    }
}

TEST(TimelineRules, NodeIsTheSelectedOneElseTheFirstElseNone) {
    nodes::SimGraph graph;
    ASSERT_GE(graph.nodes.size(), 2u);
    const int32_t second = graph.nodes[1].id;
    // An id that exists returns that node; -1, nothing selected, falls back to the first node.
    EXPECT_EQ(timeline_node(graph, second), &graph.nodes[1]);
    EXPECT_EQ(timeline_node(graph, -1), &graph.nodes[0]);
    graph.remove_node(second);  // the selection was deleted
    // The removed node's id no longer matches, so the first node stands in for it rather than a
    // null result.
    EXPECT_EQ(timeline_node(graph, second), &graph.nodes[0]);
    graph.clear();
    // With no nodes there is nothing to stand in, so null comes back and callers have to check for
    // it.
    EXPECT_EQ(timeline_node(graph, -1), nullptr);
}

TEST(TimelineRules, KeysTakeTheTracksValueAtTheFramesTime) {
    nodes::SimNode node;
    node.strength = 2.5f;
    node.position.x = -1.25f;
    node.rotation.z = 45.0f;
    Scene scene;
    scene.fps = 24.0f;
    scene.current_frame = 12;  // 0.5 s

    struct Case {
        int32_t track_index;
        const char* param;
        float value;
    };
    // Indices 0, 1 and 2 name strength, pos_x and rot_z; -4 and 9 show an index outside that range
    // taken as the nearest end rather than rejected.
    const Case cases[] = {{0, "strength", 2.5f}, {1, "pos_x", -1.25f}, {2, "rot_z", 45.0f}, {-4, "strength", 2.5f},
                          {9, "rot_z", 45.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track_index);
        EXPECT_STREQ(timeline_track_name(c.track_index), c.param);
        node.tracks.clear();
        // The key takes the node's live parameter value at the scene's current time, and only the
        // keyed parameter gets a track.
        timeline_add_key(node, c.track_index, 0, scene);
        const nodes::KeyframeTrack* track = node.find_track(c.param);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->keys.size(), 1u);
        // 12 frames at 24 fps is 12 / 24 = 0.5 s.
        EXPECT_FLOAT_EQ(track->keys[0].time, 0.5f);
        EXPECT_EQ(track->keys[0].value, c.value);
        EXPECT_EQ(node.tracks.size(), 1u) << "only the keyed track exists";
    }

    // A rate below one frame per second keys at whole seconds per frame.
    scene.fps = 0.0f;
    // With fps 0 the rate counts as one frame per second, so frame 3 keys at 3 / 1 = 3.0 s.
    scene.current_frame = 3;
    node.tracks.clear();
    timeline_add_key(node, 0, 0, scene);
    EXPECT_FLOAT_EQ(node.find_track("strength")->keys[0].time, 3.0f);
}

TEST(TimelineRules, KeyingTwiceAtOneFrameReplacesAndAnotherFrameAddsInOrder) {
    nodes::SimNode node;
    Scene scene;
    scene.fps = 60.0f;
    scene.current_frame = 30;
    node.strength = 1.0f;
    // Frame 30 at 60 fps is 30 / 60 = 0.5 s; this first key uses interpolation index 0.
    timeline_add_key(node, 0, 0, scene);
    node.strength = 4.0f;
    timeline_add_key(node, 0, 7, scene);  // an interpolation index beyond the list is clamped
    const nodes::KeyframeTrack* track = node.find_track("strength");
    ASSERT_EQ(track->keys.size(), 1u);
    EXPECT_EQ(track->keys[0].value, 4.0f);
    // The out-of-range index 7 lands on the last interpolation kind, kKeySmoothCubic.
    EXPECT_EQ(track->keys[0].interpolation, nodes::kKeySmoothCubic);

    // A rate nudged so the frame's time moves by less than 1e-4 s still hits that key.
    scene.fps = 60.01f;
    // 30 / 60.01 ≈ 0.49992 s, about 8.3e-5 s from the key at 0.5 s, so that key's value is
    // overwritten and no second key is added.
    node.strength = 5.0f;
    timeline_add_key(node, 0, 0, scene);
    ASSERT_EQ(track->keys.size(), 1u);
    EXPECT_EQ(track->keys[0].value, 5.0f);
    EXPECT_FLOAT_EQ(track->keys[0].time, 0.5f) << "the key keeps its time";

    scene.fps = 60.0f;
    // Frame 6 at 60 fps is 0.1 s, before the existing key, so it goes in front and the track stays
    // ordered by time; index 1 is kKeyStep.
    scene.current_frame = 6;
    node.strength = 0.5f;
    timeline_add_key(node, 0, 1, scene);
    ASSERT_EQ(track->keys.size(), 2u);
    EXPECT_FLOAT_EQ(track->keys[0].time, 0.1f);
    EXPECT_EQ(track->keys[0].interpolation, nodes::kKeyStep);
    EXPECT_FLOAT_EQ(track->keys[1].time, 0.5f);
}

// Clearing keeps the track and drops its keys; clearing a parameter with no track creates an empty
// one, so pos_x and rot_z each end with a track.
TEST(TimelineRules, ClearEmptiesATrackOrLeavesAnEmptyOneBehind) {
    nodes::SimNode node;
    Scene scene;
    // A default Scene is keyed here only to make a pos_x track exist; its time plays no part in
    // the test.
    timeline_add_key(node, 1, 0, scene);
    timeline_clear_track(node, 1);
    ASSERT_NE(node.find_track("pos_x"), nullptr);
    EXPECT_TRUE(node.find_track("pos_x")->keys.empty());

    timeline_clear_track(node, 2);  // no track before
    ASSERT_NE(node.find_track("rot_z"), nullptr);
    EXPECT_TRUE(node.find_track("rot_z")->keys.empty());
    EXPECT_EQ(node.tracks.size(), 2u);
}

// The fraction is (frame - start) / (end - start), clamped to 0..1, with the span at least one
// frame: 15 in 10..20 gives 5 / 10 = 0.5, and 6 in 5..5 gives 1 / 1 = 1.
TEST(TimelineRules, BarFractionIsClampedAndSpansAtLeastOneFrame) {
    struct Case {
        float frame;
        int32_t start, end;
        float want;
    };
    // NaN and infinity both give 0, not 1, so a non-finite frame puts the marker at the start.
    const Case cases[] = {
        {120.0f, 0, 240, 0.5f}, {-10.0f, 0, 240, 0.0f}, {300.0f, 0, 240, 1.0f},  {15.0f, 10, 20, 0.5f},
        {5.0f, 5, 5, 0.0f},     {6.0f, 5, 5, 1.0f},     {NAN, 0, 240, 0.0f},     {INFINITY, 0, 240, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame << " in " << c.start << ".." << c.end);
        EXPECT_FLOAT_EQ(timeline_bar_fraction(c.frame, c.start, c.end), c.want);
    }
}

// Vulkan packs variant in bits 29-31, major in 22-28, minor in 12-21 and patch in 0-11; the third
// row fills every field to its maximum to show the variant is masked off the major.
TEST(ProfilerRules, ApiVersionBitsAndQueueWords) {
    struct Case {
        uint32_t version;
        ApiVersion want;
    };
    const Case cases[] = {
        {(1u << 22) | (3u << 12) | 239u, {1, 3, 239}},
        {(1u << 22) | (4u << 12) | 305u, {1, 4, 305}},
        {(7u << 29) | (127u << 22) | (1023u << 12) | 4095u, {127, 1023, 4095}},  // the variant bits are not the major
        {0u, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_api_version(c.version), c.want);

    // A false async_compute or dedicated_transfer prints "Shared", a true one "Yes"; the version
    // prints as major.minor.patch.
    rhi::GpuInfo info{};
    info.api_version = (1u << 22) | (4u << 12) | 305u;
    info.subgroup_size = 8;
    info.async_compute = false;
    info.dedicated_transfer = true;
    EXPECT_EQ(profiler_device_line(info),
              "Vulkan 1.4.305  |  Subgroup 8  |  Async Compute: Shared  |  Dedicated Transfer: Yes");
    info.async_compute = true;
    info.dedicated_transfer = false;
    EXPECT_EQ(profiler_device_line(info),
              "Vulkan 1.4.305  |  Subgroup 8  |  Async Compute: Yes  |  Dedicated Transfer: Shared");
}

TEST(ProfilerRules, CounterLines) {
    // Bytes are divided by 1048576 and shown with two decimals: 13107200 gives 12.50 and
    // 2147483648 gives 2048.00.
    EXPECT_EQ(profiler_vram_line(13107200, 2147483648ull), "VRAM Usage: 12.50 MB / 2048.00 MB");
    // The percentage is active bricks over the third argument with one decimal: 12 / 4096 ≈ 0.29%
    // prints as 0.3%, and 5 over a virtual count of 0 prints as 500.0%, so a zero count divides as
    // one.
    EXPECT_EQ(profiler_bricks_line(12, 4096, 4096), "Active Sparse Bricks: 12 / 4096 (0.3% of 4096 virtual)");
    EXPECT_EQ(profiler_bricks_line(0, 0, 0), "Active Sparse Bricks: 0 / 0 (0.0% of 0 virtual)");
    EXPECT_EQ(profiler_bricks_line(5, 8, 0), "Active Sparse Bricks: 5 / 8 (500.0% of 0 virtual)");
}

TEST(ProfilerRules, PassRowsEndWithTheTotal) {
    using Rows = std::vector<ProfilerRow>;
    // An empty list still yields the total row; durations print with four decimals.
    EXPECT_EQ(profiler_pass_rows({}), (Rows{{"GPU Measured Total", "0.0000"}}));
    // Rows keep input order and duplicate names; the total 1.23456 + 0.5 + 0.00004 = 1.7346 closes
    // the list.
    EXPECT_EQ(profiler_pass_rows({{"Advect", 1.23456}, {"Pressure", 0.5}, {"Advect", 0.00004}}),
              (Rows{{"Advect", "1.2346"}, {"Pressure", "0.5000"}, {"Advect", "0.0000"},
                    {"GPU Measured Total", "1.7346"}}));
}

// ---- The Timeline window, headless ------------------------------------------------------------

// An editor with the Timeline tab in front of its leaf.
struct TimelineEditor {
    // finder is built from editor, and members initialize in declaration order, so editor has to
    // stay declared first.
    EditorHeadless editor;
    ItemFinder finder{editor};

    // Requesting focus and drawing three frames brings the Timeline tab to the front and lays out
    // its items before any click.
    TimelineEditor() {
        editor.shell.focus_window_request = kTimelineWindow;
        editor.frames(3);
    }
    ImGuiWindow* window() const { return ImGui::FindWindowByName(kTimelineWindow); }
    // Ids come from the label inside the Timeline window's id stack, so a button whose label
    // changes is found by its new label.
    ImGuiID id(const char* label) const { return window()->GetID(label); }
    bool click(const char* label) { return finder.click(id(label), content_rect(window())); }
    // The result of timeline_node is dereferenced unchecked, so this is only called while the
    // graph has nodes.
    nodes::SimNode& node() { return *timeline_node(editor.shell.sim_graph, editor.shell.selected_sim_node); }
};

TEST(TimelineWindow, EndTypedEqualToStartStoresStartPlusOneAndPullsTheFrameBack) {
    TimelineEditor t;
    Scene& scene = t.editor.shell.scene;
    scene.playing = 0;
    scene.start_frame = 0;
    scene.end_frame = 240;
    scene.current_frame = 100;
    ASSERT_TRUE(t.click("End")) << "the End field";
    ASSERT_EQ(GImGui->ActiveId, t.id("End")) << "the click started editing the number";
    // Typing, pressing Enter and releasing it each get their own frame; then 0..0 is stored as
    // 0..1 and current frame 100 is pulled back to 1.
    t.editor.ui().text("0");
    t.editor.frame();
    t.editor.ui().key(kKeyEnter, true);
    t.editor.frame();
    t.editor.ui().key(kKeyEnter, false);
    t.editor.frame();
    EXPECT_EQ(scene.end_frame, 1);
    EXPECT_EQ(scene.current_frame, 1);
}

TEST(TimelineWindow, PlayStartAndTheKeyButtonsEditTheSceneAndTheNode) {
    TimelineEditor t;
    AppShell& shell = t.editor.shell;
    shell.scene.playing = 0;
    shell.scene.fps = 60.0f;
    shell.scene.current_frame = 30;

    ASSERT_TRUE(t.click("Play"));
    EXPECT_EQ(shell.scene.playing, 1);
    // The Play button's label is Pause while playing, so the second click toggles playing back to
    // 0.
    ASSERT_TRUE(t.click("Pause")) << "the same button, relabelled";
    EXPECT_EQ(shell.scene.playing, 0);

    // "+ Key" twice at one frame: one key, the later value.
    shell.timeline_track_index = 0;
    nodes::SimNode& node = t.node();
    node.tracks.clear();
    node.strength = 1.5f;
    // Both clicks fall at frame 30, 0.5 s at 60 fps, so they meet in one key holding the later
    // strength, 3.0.
    ASSERT_TRUE(t.click("+ Key"));
    node.strength = 3.0f;
    ASSERT_TRUE(t.click("+ Key"));
    const nodes::KeyframeTrack* track = node.find_track("strength");
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keys.size(), 1u);
    EXPECT_FLOAT_EQ(track->keys[0].time, 0.5f);
    EXPECT_EQ(track->keys[0].value, 3.0f);

    // "Clear" on a parameter that had no track leaves an empty one.
    shell.timeline_track_index = 2;
    ASSERT_TRUE(t.click("Clear"));
    ASSERT_NE(node.find_track("rot_z"), nullptr);
    EXPECT_TRUE(node.find_track("rot_z")->keys.empty());
    EXPECT_EQ(node.find_track("strength")->keys.size(), 1u) << "other tracks keep their keys";

    // "Start" goes to the start frame, stops and asks for a reset.
    shell.scene.playing = 1;
    shell.reset_requested = false;
    ASSERT_TRUE(t.click("Start"));
    EXPECT_EQ(shell.scene.current_frame, shell.scene.start_frame);
    EXPECT_EQ(shell.scene.playing, 0);
    EXPECT_TRUE(shell.reset_requested);
}

TEST(TimelineWindow, KeysPlayedBackMoveTheEmitterInTheGraphsOutput) {
    TimelineEditor t;
    AppShell& shell = t.editor.shell;
    shell.scene.playing = 0;
    shell.scene.fps = 60.0f;
    shell.scene.start_frame = 0;
    shell.scene.end_frame = 240;
    nodes::SimNode* emitter = nullptr;
    for (nodes::SimNode& node : shell.sim_graph.nodes) {
        if (node.type == nodes::SimNodeType::PrimitiveEmitter) emitter = &node;
    }
    ASSERT_NE(emitter, nullptr) << "the starter graph has an emitter";
    shell.selected_sim_node = emitter->id;
    emitter->tracks.clear();  // the starter graph animates its emitter
    shell.timeline_track_index = 1;  // pos_x
    shell.timeline_interp_mode = 0;  // linear

    // The scene is copied, so evaluating another frame leaves shell.scene alone; scene_time turns
    // the frame into seconds for a graph step of 1/60 s.
    const auto emitter_x = [&](int32_t frame) {
        Scene at = shell.scene;
        at.current_frame = frame;
        const nodes::SimGraphOutput output = shell.sim_graph.evaluate(scene_time(at), 1.0f / 60.0f);
        EXPECT_FALSE(output.emitters.empty());
        // NaN on an empty output makes the later comparisons fail instead of indexing an empty
        // list.
        return output.emitters.empty() ? NAN : output.emitters[0].position.x;
    };
    // The emitter's x with no keys, the base the keyed values are compared with.
    const float unkeyed = emitter_x(0);

    // Key x at frame 0 and, 1.0 further, at frame 60.
    shell.scene.current_frame = 0;
    ASSERT_TRUE(t.click("+ Key"));
    shell.scene.current_frame = 60;
    // Frames 0 and 60 are 0 s and 1 s at 60 fps; the second key holds 1.0 more than the first.
    emitter->position.x += 1.0f;
    ASSERT_TRUE(t.click("+ Key"));
    emitter->position.x -= 5.0f;  // the live value no longer matters once keyed

    // Play from the start for half a second as the run loop does.
    shell.scene.current_frame = 0;
    TimelineState timeline{0.0, shell.scene.current_frame};
    // Thirty steps of 1/60 s at 60 fps move the frame from 0 to 30 within 0..240.
    for (int i = 0; i < 30; ++i) advance_timeline(timeline, 1.0 / 60.0, shell.scene.fps, 0, 240);
    ASSERT_EQ(timeline.current_frame, 30);
    EXPECT_NEAR(emitter_x(0), unkeyed, 1e-5f);
    // Linear interpolation at 0.5 s, halfway between the keys, gives unkeyed + 0.5.
    EXPECT_NEAR(emitter_x(timeline.current_frame), unkeyed + 0.5f, 1e-4f);
    EXPECT_NEAR(emitter_x(60), unkeyed + 1.0f, 1e-5f);
}

TEST(TimelineWindow, FirstNodeStandsInForADeletedSelectionAndAnEmptyGraphShowsOnlyPlayback) {
    TimelineEditor t;
    AppShell& shell = t.editor.shell;
    ScreenLines screen;
    ASSERT_GE(shell.sim_graph.nodes.size(), 2u);
    const int32_t second = shell.sim_graph.nodes[1].id;
    shell.selected_sim_node = second;
    t.editor.frame();
    // The selected node's name heads the key list.
    EXPECT_TRUE(screen.contains("Keyframes (" + shell.sim_graph.nodes[1].name + "):")) << screen.text();

    shell.sim_graph.remove_node(second);
    t.editor.frame();
    EXPECT_TRUE(screen.contains("Keyframes (" + shell.sim_graph.nodes[0].name + "):")) << screen.text();

    shell.sim_graph.clear();
    t.editor.frame();
    // With no nodes the key controls are gone and only the playback fields remain.
    EXPECT_TRUE(screen.in_order({"Start", "Frame", "End", "FPS"})) << screen.text();
    EXPECT_FALSE(screen.contains("Keyframes"));
    EXPECT_FALSE(screen.contains("+ Key"));
}

// ---- The Hardware Profiler window, headless ---------------------------------------------------

TEST(ProfilerWindow, ShowsTheCountersOfTheModeAndOneRowPerTimingThenTheTotal) {
    EditorHeadless editor;
    AppShell& shell = editor.shell;
    shell.focus_window_request = kProfilerWindow;
    std::strcpy(shell.vk.info.device_name, "llvmpipe (test)");
    shell.vk.info.api_version = (1u << 22) | (3u << 12) | 7u;
    shell.vk.info.subgroup_size = 8;
    // The rate prints with one decimal, 59.94 as 59.9.
    shell.fps_smoothed = 59.94;
    shell.pyro_stats.active_bricks = 3;
    shell.pyro_stats.max_bricks = 64;
    shell.pyro_stats.grid_cells = 512;
    ScreenLines screen;

    editor.frames(2);
    EXPECT_TRUE(screen.contains("59.9 FPS")) << screen.text();
    EXPECT_TRUE(screen.contains("llvmpipe (test)"));
    EXPECT_TRUE(screen.contains("Vulkan 1.3.7  |  Subgroup 8  |  Async Compute: Shared  |  Dedicated Transfer: Shared"));
    // 3 / 512 ≈ 0.59% prints as 0.6%; in this mode the liquid and particle lines are absent.
    EXPECT_TRUE(screen.contains("Active Sparse Bricks: 3 / 64 (0.6% of 512 virtual)"));
    EXPECT_FALSE(screen.contains("Active Liquid Particles"));
    EXPECT_FALSE(screen.contains("Secondary GPU Particles"));
    // With no gpu_timings the table holds only its header and the total row.
    EXPECT_TRUE(screen.contains("GPU Pass Duration (ms) GPU Measured Total 0.0000")) << "no timings: the total alone";

    // Solver mode 1 with the graph driving the scene swaps in the liquid counters and the
    // secondary particle count.
    shell.solver_mode = 1;
    shell.drive_from_sim_graph = true;
    shell.liquid_stats.particles = 1234;
    shell.particle_stats = {17, 4096};
    shell.gpu_timings = {{"Liquid P2G", 0.25}, {"Liquid Pressure", 1.5}};
    editor.frame();
    EXPECT_TRUE(screen.contains("Active Liquid Particles: 1234  |  Whitewater: 0  |  Mesh Triangles: 0")) << screen.text();
    EXPECT_TRUE(screen.contains("Secondary GPU Particles: 17 / 4096"));
    // Rows follow gpu_timings order and the total 0.25 + 1.5 = 1.75 closes the table.
    EXPECT_TRUE(screen.in_order({"GPU Pass", "Duration (ms)", "Liquid P2G 0.2500", "Liquid Pressure 1.5000",
                                 "GPU Measured Total 1.7500"}))
        << screen.text();
}

// The apiVersion vulkaninfo reports for the device of that name ("1.4.305"), or "".
std::string vulkaninfo_api_version(const std::string& device_name) {
    const test_support::ProgramRun run = test_support::run_program("vulkaninfo --summary");
    if (run.exit_code != 0) return {};
    // Each device's block lists apiVersion before deviceName.
    std::string version;
    size_t at = 0;
    // For each apiVersion, the version is the first run of digits after the next '=', up to the
    // first character that is neither a digit nor a dot.
    while ((at = run.out.find("apiVersion", at)) != std::string::npos) {
        const size_t value = run.out.find_first_of("0123456789", run.out.find('=', at));
        version = run.out.substr(value, run.out.find_first_not_of("0123456789.", value) - value);
        const size_t name = run.out.find("deviceName", at);
        const size_t line_end = run.out.find('\n', name);
        // Only the deviceName line that follows this apiVersion is matched against the name.
        if (name != std::string::npos && run.out.substr(name, line_end - name).find(device_name) != std::string::npos) {
            return version;
        }
        // The search resumes at that deviceName, so the next apiVersion found belongs to the next
        // block; with no deviceName left the loop ends.
        at = name == std::string::npos ? run.out.size() : name;
    }
    // No block named the device, so the empty result makes the caller skip.
    return {};
}

TEST(DisplayProfilerWindow, RowsAreTheLastFramesScopesAndTheVersionIsVulkaninfos) {
    if (!testing_support::have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    // The table's rows are what is checked: the solvers run on 4 bricks per axis, the
    // same box in coarser voxels (at full size each frame took over a second of the gas
    // solver on the software driver).
    testing_support::ScopedDomainBricks small_domain(4);
    testing_support::StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    const std::string reported = vulkaninfo_api_version(shell.vk.info.device_name);
    if (reported.empty()) GTEST_SKIP() << "vulkaninfo (vulkan-tools) did not report " << shell.vk.info.device_name;

    install_editor(shell);
    shell.viewport_request_width = 128;
    shell.viewport_request_height = 96;
    ASSERT_TRUE(shell.create_viewport_targets(128, 96));
    shell.focus_window_request = kProfilerWindow;
    ScreenLines screen;
    // Frames 0 and 1 record into the two slots; frame 2 reads slot 0's timings.
    uint32_t last_slot = 0;
    const auto run_frame = [&] {
        // The slot alternates 0, 1, 0, 1 with frame_counter; last_slot keeps the latest frame's
        // slot so expected_rows reads its scopes.
        last_slot = shell.frame_counter & 1u;
        shell.tick(last_slot, nullptr);
        ++shell.frame_counter;
        return !shell.frame_submit_failed;
    };
    // Four frames, so by the comment above each slot has been recorded and read back at least
    // once.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(run_frame());

    const ApiVersion v = split_api_version(shell.vk.info.api_version);
    // The device's api_version decoded by split_api_version must print as the string vulkaninfo
    // reports.
    EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), reported);
    EXPECT_TRUE(screen.contains("Vulkan " + reported + "  |  Subgroup ")) << screen.text();

    // The table shows the timings read at the start of the frame: one row per
    // scope the profiler recorded, in its order, then their total.
    const auto expected_rows = [&] {
        EXPECT_FALSE(shell.gpu_timings.empty()) << "a few frames in, the passes have been timed";
        const std::vector<rhi::GpuProfiler::Scope>& scopes = shell.profiler.slots[last_slot].scopes;
        EXPECT_EQ(shell.gpu_timings.size(), scopes.size());
        // The header comes first, then each row as "name ms"; the final total row has no scope,
        // which the index check skips.
        std::vector<std::string> expected = {"GPU Pass Duration (ms)"};
        const std::vector<ProfilerRow> rows = profiler_pass_rows(shell.gpu_timings);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i < scopes.size()) {
                EXPECT_EQ(rows[i].name, scopes[i].name);
            }
            expected.push_back(rows[i].name + " " + rows[i].ms);
        }
        return expected;
    };
    // The dock leaf is shorter than the table: its top rows now, its last ones
    // after scrolling the window down (and drawing a frame with new timings).
    std::vector<std::string> expected = expected_rows();
    size_t shown = 0;
    while (shown < expected.size() && screen.in_order({expected.begin(), expected.begin() + shown + 1})) ++shown;
    // At least the header and three rows fit in the leaf.
    EXPECT_GE(shown, 4u) << screen.text();

    ImGuiWindow* window = ImGui::FindWindowByName(kProfilerWindow);
    ASSERT_NE(window, nullptr);
    // The bottom shows on the next frame, which also brings new timings, so the expected lines are
    // rebuilt after the device goes idle.
    ImGui::SetScrollY(window, window->ScrollMax.y);
    ASSERT_TRUE(run_frame());
    shell.vk.wait_idle();
    expected = expected_rows();
    size_t first = 0;
    while (first < expected.size() && !screen.in_order({expected.begin() + first, expected.end()})) ++first;
    // At least the last row and the total are visible after scrolling.
    EXPECT_LT(first + 1, expected.size()) << "the last rows and the total, in order\n" << screen.text();
    // The two views overlap, so each line was on screen in one of the two frames.
    EXPECT_LE(first, shown) << "every row was on screen in one of the two frames\n" << screen.text();
}

}  // namespace
}  // namespace qh::ui
