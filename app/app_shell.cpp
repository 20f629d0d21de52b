// Construction and destruction of the application object: host state only.

#include "app/app_shell.h"

namespace qh::ui {

AppShell::AppShell() {
    // Defaults that differ from the member types' own: the swapchain's format
    // before any surface was asked, and a transform tool that has saved nothing
    // yet holding a neutral scale.
    swapchain.format = VK_FORMAT_B8G8R8A8_UNORM;
    modal_tool.saved_scale = glm::vec3(1.0f);
}

// Members go in reverse order of declaration; every GPU object but the context's
// own was released by shutdown, so this frees host memory only and the context's
// destructor runs last but for the window handle's.
AppShell::~AppShell() = default;

const char* startup_fault_name(StartupFault fault) {
    static constexpr const char* kNames[] = {
        "none",
        "sdl_init",
        "window",
        "vulkan_context",
        "swapchain",
        "frame_command_pool",
        "frame_command_buffer",
        "frame_fence",
        "frame_image_semaphore",
        "frame_overlay_buffer",
        "render_finished_semaphore",
        "viewport_pipelines",
        "pyro_solver",
        "liquid_solver",
        "ocean_solver",
        "mesh_voxelizer",
        "particle_system",
        "volume_raymarcher",
        "composite_pool",
        "composite_set",
        "composite_uniform",
        "liquid_renderer",
        "ocean_renderer",
        "stylized_pass",
        "color_pass",
        "initial_content",
        "imgui_version",
        "imgui_vulkan",
        "viewport_targets",
    };
    static_assert(std::size(kNames) == size_t(StartupFault::count));
    const auto index = static_cast<size_t>(fault);
    return index < std::size(kNames) ? kNames[index] : "unknown";
}

}  // namespace qh::ui
