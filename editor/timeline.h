#pragma once
// The rules behind the "Timeline" and "Hardware Profiler" windows, apart from
// their widgets so they can be tested as tables.
//
// Timeline: the frame range a user types is kept valid (end after start, the
// current frame inside), the keyframe row edits one node of the simulation
// graph (the selected one, else the first), and the track bar maps frames and
// key times onto its width. Key times are seconds: frame / max(1, fps).
//
// Profiler: the lines of text the window shows, built from the shell's records.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nodes/sim_graph.h"
#include "rhi/gpu_profiler.h"
#include "rhi/vk_context.h"
#include "scene/scene.h"

namespace qh::ui {

// ---- Timeline ---------------------------------------------------------------------------
// The parameters the keyframe row offers, in combo order.
inline constexpr std::array<const char*, 3> kTimelineTracks = {"strength", "pos_x", "rot_z"};
// Interpolation names in the numbering of nodes::KeyInterpolation.
inline constexpr std::array<const char*, 3> kInterpolationNames = {"Linear", "Step", "SmoothCubic"};

// The end frame raised to at least start + 1, then the current frame clamped
// into start..end.
void clamp_frame_range(qh::Scene& scene);

// The node with id `selected_id` when it exists, else the graph's first node;
// null for an empty graph.
nodes::SimNode* timeline_node(nodes::SimGraph& graph, int32_t selected_id);

// The track name of a combo index, clamped to the three tracks.
const char* timeline_track_name(int32_t track_index);

// The node's live value of a track: position x for "pos_x", rotation z for
// "rot_z", strength otherwise.
float timeline_key_value(const nodes::SimNode& node, const char* param);

// Seconds of a frame at the scene's rate.
float timeline_frame_seconds(int32_t frame, float fps);

// "+ Key": the node's live value keyed at the current frame's time on the track
// (created when missing); a key within 1e-4 s of that time is replaced.
void timeline_add_key(nodes::SimNode& node, int32_t track_index, int32_t interp_mode, const qh::Scene& scene);

// "Clear": the track (created when missing) left without keys.
void timeline_clear_track(nodes::SimNode& node, int32_t track_index);

// Where a frame lies along the track bar: (frame - start) / max(1, end - start),
// clamped to 0..1; a value that is not finite counts as the start.
float timeline_bar_fraction(float frame, int32_t start, int32_t end);

// ---- Hardware profiler ----------------------------------------------------------------
struct ApiVersion {
    uint32_t major = 0;  // bits 22..28
    uint32_t minor = 0;  // bits 12..21
    uint32_t patch = 0;  // bits 0..11
    bool operator==(const ApiVersion&) const = default;
};
ApiVersion split_api_version(uint32_t version);

// "Vulkan 1.4.318  |  Subgroup 8  |  Async Compute: Shared  |  Dedicated Transfer: Yes"
std::string profiler_device_line(const rhi::GpuInfo& info);

// "VRAM Usage: 12.50 MB / 2048.00 MB"
std::string profiler_vram_line(uint64_t usage, uint64_t budget);

// "Active Sparse Bricks: 12 / 4096 (0.3% of 4096 virtual)"; a grid of zero cells
// counts as one for the share.
std::string profiler_bricks_line(uint32_t active, uint32_t capacity, uint32_t grid_cells);

// The "PassTimings" rows: one {name, "%.4f"} per timing in order, then
// {"GPU Measured Total", sum as "%.4f"}.
struct ProfilerRow {
    std::string name;
    std::string ms;
    bool operator==(const ProfilerRow&) const = default;
};
std::vector<ProfilerRow> profiler_pass_rows(const std::vector<rhi::GpuTiming>& timings);

}  // namespace qh::ui
