#include <cmath>

#include "io/fuzz/fuzz_file.h"
#include "io/project/scene_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = qh::io::fuzz::scratch_path("preset.json");
    static const std::filesystem::path saved = qh::io::fuzz::scratch_path("saved.json");
    qh::io::fuzz::write_input(path, data, size);
    const qh::io::ScenePreset before;
    qh::io::ScenePreset preset;
    std::string error;
    if (!qh::io::load_scene_preset(path, preset, &error)) {
        // A refused file leaves the record as it was and says why.
        if (!(preset == before) || error.empty()) __builtin_trap();
        return 0;
    }
    // Whatever loads is clamped, finite and named, and saves to a file that loads.
    if (preset.name.empty() || !std::isfinite(preset.wind_speed) || preset.toon_bands < 1.0f ||
        preset.camera_pitch_deg > 89.0f) {
        __builtin_trap();
    }
    qh::io::ScenePreset reread;
    if (!qh::io::save_scene_preset(saved, preset, &error) || !qh::io::load_scene_preset(saved, reread, &error)) {
        __builtin_trap();
    }
    if (reread.name != preset.name || reread.description != preset.description || reread.shading != preset.shading) {
        __builtin_trap();
    }
    return 0;
}
