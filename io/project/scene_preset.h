#pragma once
// Scene presets: small JSON files naming a starting setup of the workspace (solver,
// backend, liquid starter scene, simulation-graph preset, shading, ocean switches,
// a few look values and the camera). This file owns the record, the file format and
// three operations: listing the preset files found beside the program, loading one
// with validation, and saving a record.
//
// File format: one JSON object whose keys are the field names below. Reading takes
// keys in any order, ignores unknown keys, and lets every key but "name" and "solver"
// be missing (the default stands). Values are strings compared exactly, true/false,
// or numbers clamped into each field's range. Files over 1 MiB are refused unread.
// Saving writes a fixed layout, one key a line, in the classic locale, through a
// temporary file renamed over the target, so a failed save keeps the old file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qh::io {

struct ScenePreset {
    std::string name;                         // required non-empty in a file
    std::string description;
    std::string solver = "pyro";              // "pyro" or "liquid"
    std::string backend = "gpu";              // "gpu" or "cpu"
    std::string liquid_preset = "dam_break";  // "dam_break", "splash_drop", "basin", "ocean_wake"
    std::string sim_graph_preset;             // "" or "vortex_fire", "mesh_slash", "fuel_shockwave", "liquid_vortex"
    std::string shading = "rendered";         // "wireframe", "solid", "stylized", "rendered"
    bool enable_ocean = false;
    bool enable_whitewater = true;
    float wind_speed = 11.5f;  // ocean wind speed
    float buoyancy = 4.2f;
    float burn_rate = 1.6f;
    float heat_release = 2.4f;
    float absorption = 1.25f;
    float toon_bands = 3.0f;
    float outline_px = 1.4f;  // outline width in pixels
    float camera_distance = 6.5f;
    float camera_yaw_deg = -32.0f;
    float camera_pitch_deg = 20.0f;

    bool operator==(const ScenePreset&) const = default;
};

// The names a file may give "liquid_preset" and "sim_graph_preset" (the latter may
// also be empty). They are the sim layer's liquid preset keys and the node layer's
// graph preset keys, which this layer cannot see; a test of the node layer pins the
// match.
inline constexpr const char* kScenePresetLiquidPresets[] = {"dam_break", "splash_drop", "basin", "ocean_wake"};
inline constexpr const char* kScenePresetSimGraphPresets[] = {"vortex_fire", "mesh_slash", "fuel_shockwave",
                                                              "liquid_vortex"};

// Files larger than this are refused before they are read.
inline constexpr uint64_t kMaxScenePresetFileBytes = uint64_t{1} << 20;

// The preset files (".json" in any letter case, regular files only) of the first of
// these folders that holds any, sorted: <exe>/scenes, <exe>/../scenes,
// <working directory>/scenes, <exe>/../../scenes. A folder that is missing, not a
// folder, unreadable or empty is passed over; a file-system error in the middle of
// a walk ends that folder with the files found so far. Never throws.
std::vector<std::filesystem::path> list_scene_presets();
// The same walk with the executable's folder and the working directory given (an
// empty path leaves its candidates out).
std::vector<std::filesystem::path> list_scene_presets(const std::filesystem::path& executable_folder,
                                                      const std::filesystem::path& working_directory);

// Loads and validates one file. On success `out` receives every field; on failure
// `out` is untouched and `error` (when given) receives one message ending with the
// path.
bool load_scene_preset(const std::filesystem::path& path, ScenePreset& out, std::string* error = nullptr);

// Writes `preset` without validating or clamping it (an empty name is refused).
// Missing parent folders are created. NaN and infinities are written as 0.
bool save_scene_preset(const std::filesystem::path& path, const ScenePreset& preset, std::string* error = nullptr);

}  // namespace qh::io
