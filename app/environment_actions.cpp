// The environment image actions of the application object: an .hdr or .exr file,
// or a procedural sky preset, shown as the scene's sky and image-based light.
//
// The image is always read completely into a temporary first; the shown
// environment changes only when a whole image has reached the device, so a file
// that fails half-way (truncated, corrupt) leaves the sky the user saw.

#include <algorithm>
#include <cstring>
#include <string>

#include "app/app_shell.h"
#include "app/fixed_text.h"
#include "core/log.h"
#include "io/image/hdri_loader.h"
#include "io/image/procedural_sky.h"

namespace qh::ui {

namespace {

// The size of a preset sky chosen in the World tab.
constexpr uint32_t kPresetSkyWidth = 256;
constexpr uint32_t kPresetSkyHeight = 128;

}  // namespace

bool AppShell::load_environment_file(const std::filesystem::path& path) {
    HdriImage image;
    std::string error;
    if (!io::load_hdri(path, image, &error)) {
        status_text = "HDRI load failed: " + error;
        QH_LOG_WARN("Render", "%s", status_text.c_str());
        return false;
    }
    // Without a device there is nothing to show it on; the settings still follow.
    if (vk.device != VK_NULL_HANDLE && !apply_environment(image)) {
        status_text = "HDRI load failed: the GPU refused the " + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + " image (" + image.name + ")";
        QH_LOG_WARN("Render", "%s", status_text.c_str());
        return false;
    }
    show_skybox = true;
    copy_text(hdri_path, path.string());
    status_text = "Loaded HDRI (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ") -> " +
                  image.name;
    return true;
}

bool AppShell::apply_environment_preset(int32_t preset) {
    const HdriImage image = io::make_procedural_hdri(kPresetSkyWidth, kPresetSkyHeight, std::clamp(preset, 0, 3));
    if (vk.device != VK_NULL_HANDLE && !apply_environment(image)) return false;
    copy_text(hdri_path, image.name);
    return true;
}

}  // namespace qh::ui
