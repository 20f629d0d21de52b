/*
 * Finds, reads and writes scene preset files, each holding one flat JSON object. Listing looks in
 * up to four scenes folders and returns the sorted .json files of the first folder that has any.
 * Loading reads the file under a size cap, parses it with PresetJsonReader, fills a fresh
 * ScenePreset from the typed getters and the field tables, and hands it over only after every
 * check passes, with numbers clamped last. Saving writes the members in a fixed order, taken
 * partly from the same number table, and passes the text to replace_file_contents.
 */
#include "io/project/scene_preset.h"
#include "io/error_out.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <span>
#include <sstream>
#include <system_error>

#include "core/paths.h"
#include "io/project/preset_json.h"
#include "io/file_replace.h"
#include "io/regular_file.h"

namespace fs = std::filesystem;

namespace qh::io {
namespace {

// ---- Listing ------------------------------------------------------------------------

bool has_json_extension(const fs::path& file) {
    // Lower-cases the extension in ASCII only, so .JSON and .Json also match. A file named just
    // .json has no extension under std::filesystem and is not listed.
    std::string extension = file.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".json";
}

// The preset files directly inside `folder`. Uses only the non-throwing forms: an
// error while stepping ends the walk with what was found so far.
std::vector<fs::path> preset_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // A missing folder, or one whose status cannot be read, gives an empty list, which lets the
    // caller try the next candidate.
    if (folder.empty() || !fs::is_directory(folder, error)) return files;
    fs::directory_iterator entry(folder, error);
    // Entries come in whatever order the directory gives them; list_scene_presets sorts them
    // afterwards.
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        std::error_code type_error;
        // The non-throwing is_regular_file gives false when the type cannot be read, so such an
        // entry is skipped rather than ending the walk.
        if (entry->is_regular_file(type_error) && has_json_extension(entry->path())) files.push_back(entry->path());
    }
    return files;
}

// ---- Loading ------------------------------------------------------------------------

// A string field that may be missing (the default stands) but must then hold one of
// `allowed`.
struct ChoiceField {
    const char* key;
    std::string ScenePreset::*field;
    // When the key is absent, the member's default is what gets checked against `allowed`, so that
    // default must be one of the listed strings or every load fails.
    std::span<const char* const> allowed;
    const char* message;  // followed by the path
};

// solver is a required field, checked separately, so it has no entry in kChoiceFields.
constexpr const char* kSolvers[] = {"pyro", "liquid"};
constexpr const char* kBackends[] = {"gpu", "cpu"};
constexpr const char* kGraphPresetsOrNone[] = {"",           "vortex_fire",    "mesh_slash",
                                               "fuel_shockwave", "liquid_vortex"};
constexpr const char* kShadings[] = {"wireframe", "solid", "stylized", "rendered"};

// Checked in this order, so the first invalid field decides the error message.
const ChoiceField kChoiceFields[] = {
    {"backend", &ScenePreset::backend, kBackends, "Preset 'backend' must be 'gpu' or 'cpu': "},
    {"liquid_preset", &ScenePreset::liquid_preset, kScenePresetLiquidPresets, "Preset 'liquid_preset' invalid: "},
    {"sim_graph_preset", &ScenePreset::sim_graph_preset, kGraphPresetsOrNone, "Preset 'sim_graph_preset' invalid: "},
    {"shading", &ScenePreset::shading, kShadings, "Preset 'shading' invalid: "},
};

struct SwitchField {
    const char* key;
    bool ScenePreset::*field;
};

// An absent key leaves the default in place; a value that is not a Bool only raises the shared bad
// flag.
const SwitchField kSwitchFields[] = {
    {"enable_ocean", &ScenePreset::enable_ocean},
    {"enable_whitewater", &ScenePreset::enable_whitewater},
};

// The numbers in file order, each with the range a load clamps it into.
struct NumberField {
    const char* key;
    float ScenePreset::*field;
    float low;
    float high;
};

// Also the order in which a save writes the numbers, after the string and switch members.
const NumberField kNumberFields[] = {
    {"wind_speed", &ScenePreset::wind_speed, 0.0f, 80.0f},
    {"buoyancy", &ScenePreset::buoyancy, -50.0f, 100.0f},
    {"burn_rate", &ScenePreset::burn_rate, 0.0f, 50.0f},
    {"heat_release", &ScenePreset::heat_release, 0.0f, 50.0f},
    {"absorption", &ScenePreset::absorption, 0.0f, 20.0f},
    {"toon_bands", &ScenePreset::toon_bands, 1.0f, 12.0f},
    {"outline_px", &ScenePreset::outline_px, 0.0f, 8.0f},
    {"camera_distance", &ScenePreset::camera_distance, 0.5f, 250.0f},
    {"camera_yaw_deg", &ScenePreset::camera_yaw_deg, -360.0f, 360.0f},
    {"camera_pitch_deg", &ScenePreset::camera_pitch_deg, -89.0f, 89.0f},
};

// Exact, case-sensitive comparison, so Gpu is not accepted for gpu.
bool is_one_of(const std::string& value, std::span<const char* const> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* name) { return value == name; });
}

enum class ReadResult { Ok, CannotOpen, TooLarge };

// The whole file, refusing one above the cap before reading it (and one that grows
// past the cap while being read).
ReadResult read_preset_file(const fs::path& path, std::string& text) {
    uint64_t size = 0;
    std::ifstream file;
    // The stream is opened only when regular_file_size succeeds; otherwise it stays closed and the
    // result is CannotOpen.
    if (regular_file_size(path, size)) file.open(path, std::ios::binary);
    if (!file.is_open()) return ReadResult::CannotOpen;
    // The size known before reading is judged first, so an oversized file is refused without
    // reading any of it.
    if (size > kMaxScenePresetFileBytes) return ReadResult::TooLarge;
    text.clear();
    char chunk[16384];
    for (;;) {
        // A short final read sets failbit but still reports its bytes through gcount, so they are
        // appended before the loop ends.
        file.read(chunk, sizeof(chunk));
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxScenePresetFileBytes) return ReadResult::TooLarge;
        if (!file) break;
    }
    // Ending at end of file sets only eofbit and failbit. badbit means a read error, which is
    // reported as CannotOpen.
    return file.bad() ? ReadResult::CannotOpen : ReadResult::Ok;
}

// ---- Saving -------------------------------------------------------------------------

// Up to six significant digits in the classic locale, whatever the process locale.
std::string format_number(float value) {
    // JSON has no infinity or NaN, so such values are written as 0.
    if (!std::isfinite(value)) return "0";
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // Default stream precision gives six significant digits: 0.1f is written as 0.1 and 1234567 as
    // 1.23457e+06, both valid JSON numbers.
    stream << value;
    return stream.str();
}

std::string quoted(const std::string& text) { return '"' + escape_json_string(text) + '"'; }

// Normalises what it writes: any solver other than liquid becomes pyro, and any backend other than
// cpu becomes gpu. An empty liquid_preset or shading gets a default, while sim_graph_preset is
// written unchanged.
std::string preset_text(const ScenePreset& preset) {
    const std::pair<const char*, std::string> members[] = {
        {"name", quoted(preset.name)},
        {"description", quoted(preset.description)},
        {"solver", quoted(preset.solver == "liquid" ? "liquid" : "pyro")},
        {"backend", quoted(preset.backend == "cpu" ? "cpu" : "gpu")},
        {"liquid_preset", quoted(preset.liquid_preset.empty() ? "dam_break" : preset.liquid_preset)},
        {"sim_graph_preset", quoted(preset.sim_graph_preset)},
        {"shading", quoted(preset.shading.empty() ? "rendered" : preset.shading)},
        {"enable_ocean", preset.enable_ocean ? "true" : "false"},
        {"enable_whitewater", preset.enable_whitewater ? "true" : "false"},
    };
    std::string text = "{\n";
    // Every line ends with a comma except the one marked last, since JSON does not allow a
    // trailing comma.
    const auto add_line = [&](const char* key, const std::string& value, bool last) {
        text += "  \"";
        text += key;
        text += "\": ";
        text += value;
        text += last ? "\n" : ",\n";
    };
    for (const auto& [key, value] : members) add_line(key, value, false);
    for (const NumberField& number : kNumberFields) {
        // The last line is found by comparing addresses, so the final entry of kNumberFields is
        // the one that closes the object.
        add_line(number.key, format_number(preset.*number.field), &number == &kNumberFields[std::size(kNumberFields) - 1]);
    }
    text += "}\n";
    return text;
}

}  // namespace

std::vector<fs::path> list_scene_presets(const fs::path& executable_folder, const fs::path& working_directory) {
    // An empty folder stays empty instead of becoming a relative scenes path, so preset_files_in
    // skips that candidate.
    const auto scenes_in = [](const fs::path& folder) { return folder.empty() ? fs::path() : folder / "scenes"; };
    const fs::path parent = executable_folder.parent_path();
    // Searched in this order: beside the executable, one level up, the working directory, then two
    // levels up. The first folder holding any preset wins, and later folders are never merged in.
    const fs::path candidates[] = {
        scenes_in(executable_folder),
        scenes_in(parent),
        scenes_in(working_directory),
        scenes_in(parent.parent_path()),
    };
    for (const fs::path& candidate : candidates) {
        std::vector<fs::path> files = preset_files_in(candidate);
        if (!files.empty()) {
            std::sort(files.begin(), files.end());
            return files;
        }
    }
    return {};
}

std::vector<fs::path> list_scene_presets() {
    std::error_code error;
    const fs::path working_directory = fs::current_path(error);
    // When the working directory cannot be read, passing an empty path drops that candidate.
    return list_scene_presets(executable_directory(), error ? fs::path() : working_directory);
}

// On every failure `out` is left unchanged; only a fully checked preset is moved into it.
bool load_scene_preset(const fs::path& path, ScenePreset& out, std::string* error) {
    const std::string shown_path = path.string();
    std::string text;
    switch (read_preset_file(path, text)) {
        case ReadResult::CannotOpen: return fail(error, "Unable to open preset file: " + shown_path);
        case ReadResult::TooLarge: return fail(error, "Preset file too large: " + shown_path);
        case ReadResult::Ok: break;
    }

    PresetJsonObject object;
    std::string parse_error;
    PresetJsonReader reader(text);
    if (!reader.parse_object(object, parse_error)) {
        return fail(error, "Invalid JSON in preset (" + parse_error + "): " + shown_path);
    }

    ScenePreset preset;
    bool bad = false;
    // A name of the wrong kind also fails here, because the getter then returns false.
    if (!json_get_string(object, "name", preset.name, bad) || preset.name.empty()) {
        return fail(error, "Preset missing non-empty 'name' field: " + shown_path);
    }
    json_get_string(object, "description", preset.description, bad);
    // solver must be present and must be one of kSolvers, unlike the choice fields, whose defaults
    // may stand.
    if (!json_get_string(object, "solver", preset.solver, bad) || !is_one_of(preset.solver, kSolvers)) {
        return fail(error, "Preset 'solver' must be 'pyro' or 'liquid': " + shown_path);
    }
    for (const ChoiceField& choice : kChoiceFields) {
        // The getter's result is ignored: an absent key keeps the default, and a wrong kind sets
        // bad, which is judged below.
        json_get_string(object, choice.key, preset.*choice.field, bad);
        if (!is_one_of(preset.*choice.field, choice.allowed)) return fail(error, choice.message + shown_path);
    }
    for (const SwitchField& flag : kSwitchFields) json_get_bool(object, flag.key, preset.*flag.field, bad);
    // A number beyond the float range counts as wrong-typed through the same flag.
    for (const NumberField& number : kNumberFields) json_get_float(object, number.key, preset.*number.field, bad);
    // Judged after the value checks: a key of the wrong kind left its default, which
    // may have passed them.
    if (bad) return fail(error, "Preset contains malformed or wrong-typed field values: " + shown_path);

    // Clamping happens only after all checks, so an out-of-range number is accepted and pulled
    // into its range: a camera_pitch_deg of 120 becomes 89.
    for (const NumberField& number : kNumberFields) {
        float& value = preset.*number.field;
        value = std::clamp(value, number.low, number.high);
    }
    out = std::move(preset);
    return true;
}

bool save_scene_preset(const fs::path& path, const ScenePreset& preset, std::string* error) {
    // Refused before any folder is created, matching the load rule that name must be non-empty.
    if (preset.name.empty()) return fail(error, "Cannot save scene preset with empty name.");
    const std::string shown_path = path.string();
    std::error_code ignored;
    // An error while creating the folders is not reported at this point.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);

    // Written beside the target and renamed over it only once complete, so a failed
    // save leaves the old file as it was.
    switch (replace_file_contents(path, preset_text(preset))) {
        case ReplaceFileResult::Ok: break;
        // This message carries no path, unlike the messages for open and rename failures.
        case ReplaceFileResult::WriteFailed: return fail(error, "Stream write error writing preset JSON.");
        case ReplaceFileResult::OpenFailed:
        case ReplaceFileResult::RenameFailed: return fail(error, "Unable to write preset JSON: " + shown_path);
    }
    return true;
}

}  // namespace qh::io
