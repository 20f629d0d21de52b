// The "Timeline" window and the "Hardware Profiler" window.
//
// Contents
//   Timeline rules     frame range, node choice, keys, the bar's fractions
//   Profiler text      the version, VRAM, brick lines and the pass rows
//   Timeline window    playback row, keyframe row, track bar
//   Profiler window    frame rate, device, counters, the "PassTimings" table

#include "editor/timeline.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"
#include "ui/format_text.h"
#include "ui/widgets.h"

namespace qh::ui {

// ---------------------------------------------------------------------------
// Timeline rules
// ---------------------------------------------------------------------------

void clamp_frame_range(qh::Scene& scene) {
    // Typed values can be anything an int holds: the sum must not overflow.
    if (scene.start_frame == INT32_MAX) scene.start_frame = INT32_MAX - 1;
    // Once the guard above holds, start_frame + 1 cannot overflow; the end is pushed to at least
    // one frame past the start, so start 10 and end 5 become end 11.
    scene.end_frame = std::max(scene.end_frame, scene.start_frame + 1);
    // std::clamp needs its lower bound to be no greater than its upper bound, which the line
    // before guarantees; a current frame of 3 with a start of 10 becomes 10.
    scene.current_frame = std::clamp(scene.current_frame, scene.start_frame, scene.end_frame);
}

// Falls back to the graph's first node when find_node gives nothing for the id, so the result is
// null only when the graph has no nodes.
nodes::SimNode* timeline_node(nodes::SimGraph& graph, int32_t selected_id) {
    if (nodes::SimNode* selected = graph.find_node(selected_id)) return selected;
    return graph.nodes.empty() ? nullptr : &graph.nodes.front();
}

const char* timeline_track_name(int32_t track_index) {
    // Any index is clamped into the table: -3 reads the first track name and an index past the end
    // reads the last, so the table must not be empty.
    return kTimelineTracks[std::clamp(track_index, 0, int32_t(kTimelineTracks.size()) - 1)];
}

float timeline_key_value(const nodes::SimNode& node, const char* param) {
    // A null name is read as empty; every name other than "pos_x" and "rot_z", including the empty
    // one, yields the node's strength.
    const std::string_view name = param ? param : "";
    if (name == "pos_x") return node.position.x;
    if (name == "rot_z") return node.rotation.z;
    return node.strength;
}

// A rate below 1 is treated as 1, so there is never a division by zero or a negative rate; frame
// 48 at 24 fps gives 2.0 seconds.
float timeline_frame_seconds(int32_t frame, float fps) { return float(frame) / std::max(1.0f, fps); }

void timeline_add_key(nodes::SimNode& node, int32_t track_index, int32_t interp_mode, const qh::Scene& scene) {
    const char* param = timeline_track_name(track_index);
    const float value = timeline_key_value(node, param);
    // The mode is clamped to a valid index of the interpolation names before it is narrowed to a
    // byte, so an out-of-range combo value cannot wrap.
    const auto interpolation = uint8_t(std::clamp(interp_mode, 0, int32_t(kInterpolationNames.size()) - 1));
    // Nothing is keyed when no track comes back.
    if (nodes::KeyframeTrack* track = node.get_or_add_track(param)) {
        // Keys are stored by time in seconds rather than by frame, so changing the scene's fps
        // moves a key's frame on the bar.
        track->set_key(timeline_frame_seconds(scene.current_frame, scene.fps), value, interpolation);
    }
}

void timeline_clear_track(nodes::SimNode& node, int32_t track_index) {
    // The keys are emptied only when a track comes back.
    if (nodes::KeyframeTrack* track = node.get_or_add_track(timeline_track_name(track_index))) track->keys.clear();
}

float timeline_bar_fraction(float frame, int32_t start, int32_t end) {
    // NaN and infinities map to the bar's left end.
    if (!std::isfinite(frame)) return 0.0f;
    // A span of at least one frame avoids a division by zero. For example, frame 30 in 0..120
    // gives 0.25, and frame 200 is clamped to 1.
    const float span = std::max(1.0f, float(end) - float(start));
    return std::clamp((frame - float(start)) / span, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Profiler text
// ---------------------------------------------------------------------------

namespace {

const char* yes_or_shared(bool own_queue) { return own_queue ? "Yes" : "Shared"; }

}  // namespace

ApiVersion split_api_version(uint32_t version) {
    // Vulkan's packed layout: 7 bits of major from bit 22, 10 bits of minor from bit 12, and 12
    // bits of patch. For example, (1 << 22) | (3 << 12) | 250 reads 1.3.250.
    return {(version >> 22) & 0x7Fu, (version >> 12) & 0x3FFu, version & 0xFFFu};
}

std::string profiler_device_line(const rhi::GpuInfo& info) {
    const ApiVersion v = split_api_version(info.api_version);
    return format_text("Vulkan %u.%u.%u  |  Subgroup %u  |  Async Compute: %s  |  Dedicated Transfer: %s", v.major,
                  v.minor, v.patch, info.subgroup_size, yes_or_shared(info.async_compute),
                  yes_or_shared(info.dedicated_transfer));
}

std::string profiler_vram_line(uint64_t usage, uint64_t budget) {
    // Bytes are divided by 1048576 to show mebibytes.
    return format_text("VRAM Usage: %.2f MB / %.2f MB", double(usage) / 1048576.0, double(budget) / 1048576.0);
}

std::string profiler_bricks_line(uint32_t active, uint32_t capacity, uint32_t grid_cells) {
    // A grid of zero cells is treated as one to avoid a division by zero; 120 active bricks of
    // 4096 cells read 2.9%.
    const double share = 100.0 * double(active) / double(std::max(1u, grid_cells));
    return format_text("Active Sparse Bricks: %u / %u (%.1f%% of %u virtual)", active, capacity, share, grid_cells);
}

std::vector<ProfilerRow> profiler_pass_rows(const std::vector<rhi::GpuTiming>& timings) {
    std::vector<ProfilerRow> rows;
    // One extra slot is reserved for the total row.
    rows.reserve(timings.size() + 1);
    double total = 0.0;
    for (const rhi::GpuTiming& timing : timings) {
        rows.push_back({timing.name, format_text("%.4f", timing.ms)});
        total += timing.ms;
    }
    // The total row is always appended last, even when there are no timings; in that case it reads
    // 0.0000. The profiler window relies on this to spot the total.
    rows.push_back({"GPU Measured Total", format_text("%.4f", total)});
    return rows;
}

// ---------------------------------------------------------------------------
// Timeline window
// ---------------------------------------------------------------------------

namespace {

// The bar under the keyframe row: the range as a dark strip, the playhead, and
// the chosen track's keys as diamonds.
void draw_track_bar(const qh::Scene& scene, const nodes::KeyframeTrack* track, float s) {
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The bar keeps a usable width of at least 160 pixels even in a narrow window.
    const float width = std::max(160.0f, ImGui::GetContentRegionAvail().x);
    const float height = 24.0f * s;
    const ImVec2 far_corner(origin.x + width, origin.y + height);
    draw_list->AddRectFilled(origin, far_corner, kColorPanelDark, 6.0f);
    draw_list->AddRect(origin, far_corner, kColorFaintOutline, 6.0f, 0, 1.0f);

    const float playhead =
        origin.x + width * timeline_bar_fraction(float(scene.current_frame), scene.start_frame, scene.end_frame);
    draw_list->AddLine(ImVec2(playhead, origin.y), ImVec2(playhead, far_corner.y), kColorAccentHovered, 2.2f);

    if (track != nullptr) {
        const float mid = origin.y + height * 0.5f;
        const float r = 5.5f * s;
        for (const nodes::Keyframe& key : track->keys) {
            // Key times are in seconds; multiplying by fps places them on the frame axis, so 2.0 s
            // at 24 fps lands on frame 48.
            const float frame = key.time * scene.fps;
            const float x = origin.x + width * timeline_bar_fraction(frame, scene.start_frame, scene.end_frame);
            // The four points form a diamond of radius r around the key's x on the bar's middle
            // line.
            draw_list->AddQuadFilled(ImVec2(x, mid - r), ImVec2(x + r, mid), ImVec2(x, mid + r), ImVec2(x - r, mid),
                                     kColorWarning);
        }
    }
    // Draw-list calls do not advance the layout, so the Dummy reserves the bar's space plus a
    // 2-pixel gap for whatever follows.
    ImGui::Dummy(ImVec2(width, height + 2.0f));
}

}  // namespace

void AppShell::draw_timeline_panel() {
    // dock_end runs on every return path, including when dock_begin reports the window as not
    // drawn, so the begin and end calls stay paired.
    if (!dock_begin(kTimelineWindow)) {
        dock_end();
        return;
    }
    const float s = ui_style.ui_scale;

    // Playback row.
    if (ImGui::Button(scene.playing ? "Pause" : "Play")) scene.playing = scene.playing ? 0 : 1;
    same_line_if_room(66.0f * s);
    if (ImGui::Button("Start")) {
        // Start rewinds to the first frame, stops playback and asks for a simulation reset in one
        // click.
        scene.current_frame = scene.start_frame;
        scene.playing = 0;
        reset_requested = true;
    }
    same_line_if_room(250.0f * s);
    // The Frame slider takes 45% of the remaining width, but never less than 110 pixels and never
    // more than 220 scaled pixels.
    ImGui::SetNextItemWidth(std::min(std::max(110.0f, 0.45f * ImGui::GetContentRegionAvail().x), 220.0f * s));
    ImGui::SliderInt("Frame", &scene.current_frame, scene.start_frame, scene.end_frame, "%d");
    same_line_if_room(150.0f * s);
    ImGui::SetNextItemWidth(116.0f * s);
    ImGui::InputInt("End", &scene.end_frame, 1, 100);
    // This runs after End is edited, so a typed End at or below the start, or one that leaves the
    // current frame outside the range, is corrected within the same frame.
    clamp_frame_range(scene);
    same_line_if_room(112.0f * s);
    ImGui::SetNextItemWidth(76.0f * s);
    // A typed rate stays in 1..240 as a dragged one does.
    ImGui::DragFloat("FPS", &scene.fps, 1.0f, 1.0f, 240.0f, "%.0f", ImGuiSliderFlags_AlwaysClamp);

    // This is null only for an empty graph; the keyframe row is then skipped but the dock window
    // is still closed.
    nodes::SimNode* node = timeline_node(sim_graph, selected_sim_node);
    if (node == nullptr) {
        dock_end();
        return;
    }

    // Keyframe row.
    ImGui::Separator();
    ImGui::Text("Keyframes (%s):", node->name.c_str());
    same_line_if_room(108.0f * s);
    ImGui::SetNextItemWidth(104.0f * s);
    ImGui::Combo("##TrackName", &timeline_track_index, kTimelineTracks.data(), int(kTimelineTracks.size()));
    same_line_if_room(118.0f * s);
    ImGui::SetNextItemWidth(114.0f * s);
    ImGui::Combo("##InterpMode", &timeline_interp_mode, kInterpolationNames.data(), int(kInterpolationNames.size()));
    same_line_if_room(72.0f * s);
    // The key is set at the current frame, with the value the chosen track reads from the node.
    if (ImGui::Button("+ Key")) timeline_add_key(*node, timeline_track_index, timeline_interp_mode, scene);
    same_line_if_room(66.0f * s);
    if (ImGui::Button("Clear")) timeline_clear_track(*node, timeline_track_index);

    // When the node has no such track, the bar is drawn with only the range and the playhead.
    draw_track_bar(scene, node->find_track(timeline_track_name(timeline_track_index)), s);
    dock_end();
}

// ---------------------------------------------------------------------------
// Profiler window
// ---------------------------------------------------------------------------

void AppShell::draw_profiler_panel() {
    if (!dock_begin(kProfilerWindow)) {
        dock_end();
        return;
    }

    // The push and the pop are guarded by the same test, so the font stack stays balanced when no
    // bold font is loaded.
    if (fonts.bold != nullptr) ImGui::PushFont(fonts.bold);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kColorAccentHovered), "%.1f FPS", fps_smoothed);
    if (fonts.bold != nullptr) ImGui::PopFont();
    ImGui::SameLine();
    ImGui::TextWrapped("  |  CPU %.2f ms  |  GPU %.2f ms  |  %s", frame_ms_smoothed, gpu_ms_smoothed,
                       vk.info.device_name);

    ImGui::TextUnformatted(profiler_device_line(vk.info).c_str());
    ImGui::TextUnformatted(profiler_vram_line(vram_usage, vram_budget).c_str());
    // Only solver mode 1 shows the liquid counters; every other value shows the pyro brick line.
    const bool liquid_mode = solver_mode == 1;
    const std::string bricks =
        liquid_mode ? profiler_bricks_line(liquid_stats.active_bricks, liquid_stats.max_bricks, liquid_stats.grid_cells)
                    : profiler_bricks_line(pyro_stats.active_bricks, pyro_stats.max_bricks, pyro_stats.grid_cells);
    ImGui::TextUnformatted(bricks.c_str());
    if (liquid_mode) {
        ImGui::Text("Active Liquid Particles: %u  |  Whitewater: %u  |  Mesh Triangles: %u", liquid_stats.particles,
                    liquid_stats.whitewater_particles, liquid_stats.mesh_triangles);
    }
    if (drive_from_sim_graph) {
        ImGui::Text("Secondary GPU Particles: %u / %u", particle_stats.live, particle_stats.capacity);
    }

    constexpr ImGuiTableFlags kTableFlags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg;
    if (ImGui::BeginTable("PassTimings", 2, kTableFlags)) {
        ImGui::TableSetupColumn("GPU Pass", ImGuiTableColumnFlags_WidthStretch, 0.65f);
        ImGui::TableSetupColumn("Duration (ms)", ImGuiTableColumnFlags_WidthStretch, 0.35f);
        ImGui::TableHeadersRow();
        const std::vector<ProfilerRow> rows = profiler_pass_rows(gpu_timings);
        for (size_t i = 0; i < rows.size(); ++i) {
            // profiler_pass_rows always puts the total last, so the last index marks it.
            const bool total = i + 1 == rows.size();
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(rows[i].name.c_str());
            ImGui::TableNextColumn();
            // The passes' durations line up in the monospace font; the total reads as a label.
            const bool mono = !total && fonts.mono != nullptr;
            // Pushed and popped under the same flag, so the font stack stays balanced.
            if (mono) ImGui::PushFont(fonts.mono);
            ImGui::TextUnformatted(rows[i].ms.c_str());
            if (mono) ImGui::PopFont();
        }
        ImGui::EndTable();
    }
    dock_end();
}

}  // namespace qh::ui
