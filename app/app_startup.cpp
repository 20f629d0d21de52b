// Start-up and shutdown of the application object.
//
// Contents
//   init                       the thirty start-up steps, in order
//   ensure_cpu_pyro            the CPU gas atlas, sized when first needed, and its pool
//   ensure_liquid              the liquid solver and its renderers, started when first needed
//   ensure_particles           the secondary particles, started when first asked for
//   per-frame objects          command pools, buffers, fences, semaphores, overlay buffers
//   composite binding          the pool, sets and uniform copies the viewport grid reads
//   renderers                  stylized and colour pass
//   initial content            file, preset, liquid starter scene or graph rebuild
//   Dear ImGui                 context, scale, fonts, theme, backends
//   shutdown                   the fixed release order
//
// Every failing step logs one ERROR line (unless its callee already did) and ends
// start-up at once; what was made stays in the members for the shutdown that the
// mode then calls. Shutdown releases only what exists, so it is safe after a
// failure at any step.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <imgui.h>

#include "app/app_shell.h"
#include "app/domain_resolution.h"
#include "app/overlay_vertex.h"
#include "core/job_system.h"
#include "core/log.h"
#include "io/file_replace.h"
#include "io/mesh/primitives.h"
#include "io/project/scene_preset.h"
#include "rhi/descriptors.h"
#include "rhi/window.h"
#include "ui/imgui_platform.h"
#include "ui/node_layout.h"
#include "ui/translations.h"

namespace qh::ui {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr uint32_t kProfilerSlots = 2;
constexpr uint32_t kImGuiDescriptors = 64;
constexpr const char* kLayoutFileName = "imgui.ini";  // in the working folder
constexpr float kStartupFontSize = kDefaultFontSize;  // 15.5 pixels
constexpr float kMinUiScale = 1.0f;
constexpr float kMaxUiScale = 2.5f;
// A saved UI scale up to this is taken for "never chosen": the display's scale wins.
constexpr float kUnchosenUiScale = 1.01f;

}  // namespace

bool scene_has_secondary_particles(const Scene& scene) {
    return std::any_of(scene.modifiers.begin(), scene.modifiers.end(), [](const SceneModifier& modifier) {
        return modifier.enabled && modifier.kind == SceneModifierKind::SecondaryParticles;
    });
}

float startup_ui_scale(float saved_scale, float display_scale, bool automated) {
    if (!automated && saved_scale > kUnchosenUiScale) return saved_scale;
    if (!std::isfinite(display_scale) || display_scale <= 0.0f) display_scale = 1.0f;
    return std::clamp(display_scale, kMinUiScale, kMaxUiScale);
}

// ---- init ------------------------------------------------------------------------

bool AppShell::init(bool automated_run, bool liquid_start) {
    const Clock::time_point start = Clock::now();
    startup_timings = {};
    Clock::time_point group = start;
    auto end_group = [&group](double& slot) {
        slot = ms_since(group);
        group = Clock::now();
    };

    // 1. Settings: defaults, then the user's file in interactive runs. A missing
    // or unreadable file keeps the defaults.
    automated = automated_run;
    settings.reset_to_defaults();
    if (!automated) settings.load(settings_file_path());
    settings_prepared_ = true;

    // 2. Language, presentation and overlay switches, the saved backend.
    set_language(settings.language);
    vsync = settings.vsync;
    show_grid = settings.show_grid;
    show_gizmos = settings.show_gizmos;
    show_hud = settings.show_hud;
    if (!backend_from_command_line) backend = settings.default_backend;

    // 3. SDL video.
    std::string error;
    if (startup_fault(StartupFault::sdl_init)) {
        error = "failure injected by a test";
    } else if (window_system_init(&error)) {
        error.clear();
    }
    if (!error.empty()) {
        QH_LOG_ERROR("UI", "SDL_Init failed: %s", error.c_str());
        return false;
    }

    // 4. The window; hidden when nobody looks at it.
    WindowDesc window_desc;
    window_desc.title = "Quellhaven";
    window_desc.width = 1600;
    window_desc.height = 960;
    window_desc.vulkan = true;
    window_desc.resizable = true;
    window_desc.high_pixel_density = true;
    window_desc.hidden = automated;
    window = startup_fault(StartupFault::window) ? nullptr : create_window(window_desc);
    if (!window) {
        const std::string reason =
            startup_fault(StartupFault::window) ? std::string("failure injected by a test") : window_error();
        QH_LOG_ERROR("UI", "SDL_CreateWindow failed: %s", reason.c_str());
        return false;
    }

    // 5. The Vulkan context; it logs its own failure.
    rhi::VkContextDesc context_desc;
    context_desc.window = window;
    context_desc.enable_validation = startup_test_hooks.validation;
    context_desc.synchronization_validation = startup_test_hooks.validation;
    context_desc.debug_callback = startup_test_hooks.debug_callback;
    context_desc.app_name = "Quellhaven";
    if (startup_fault(StartupFault::vulkan_context) || vk.init(context_desc) != rhi::kContextOk) return false;
    if (startup_test_hooks.after_context) startup_test_hooks.after_context(*this);

    // 6. The swapchain at the window's pixel size.
    int pixel_width = 0;
    int pixel_height = 0;
    if (!window_pixel_size(window, &pixel_width, &pixel_height) || pixel_width <= 0 || pixel_height <= 0) {
        pixel_width = 1600;
        pixel_height = 960;
    }
    if (startup_fault(StartupFault::swapchain) ||
        !swapchain.create(vk, std::max(pixel_width, 1), std::max(pixel_height, 1), vsync)) {
        QH_LOG_ERROR("UI", "Failed to create initial Vulkan swapchain.");
        return false;
    }

    // 7. The GPU profiler. Without timestamps it reports timings as unavailable
    // and the program runs on without them.
    profiler.init(vk, kProfilerSlots);

    // 8. Per-frame objects.
    if (!create_frame_objects()) return false;
    end_group(startup_timings.context_ms);

    // 9. The viewport's own pipelines; the shader loader or the pipeline builder
    // has logged any failure.
    if (startup_fault(StartupFault::viewport_pipelines) || !create_viewport_pipelines()) return false;
    end_group(startup_timings.pipelines_ms);

    // 10-15. Solvers on the default domain (fewer bricks per axis over the same box
    // when QUELLHAVEN_DOMAIN_BRICKS asks for it).
    const char* domain_bricks = std::getenv("QUELLHAVEN_DOMAIN_BRICKS");
    const sim::BrickAtlasConfig default_domain = startup_domain(domain_bricks);
    if (domain_bricks != nullptr && default_domain.dims == sim::BrickAtlasConfig{}.dims &&
        std::string(domain_bricks) != "16") {
        QH_LOG_WARN("Sim", "QUELLHAVEN_DOMAIN_BRICKS is not a whole number from 4 to 16: the default domain is used.");
    } else if (domain_bricks != nullptr) {
        QH_LOG_INFO("Sim", "QUELLHAVEN_DOMAIN_BRICKS: the solvers start on %u bricks per axis (%u slots).",
                    default_domain.dims.x, default_domain.max_bricks);
    }
    if (startup_fault(StartupFault::pyro_solver) || !pyro.init(vk, default_domain)) {
        QH_LOG_ERROR("Sim", "Failed to initialize PyroSolver.");
        return false;
    }
    // The CPU solver refuses only a zero dimension or brick count, which the GPU
    // solver has refused already. On the GPU backend it takes only the domain now.
    cpu_pyro.config = pyro.atlas.config;
    cpu_pyro.set_domain_bounds(pyro.atlas.config.domain_min, pyro.atlas.config.domain_max);
    if (backend == 1) ensure_cpu_pyro();
    // The liquid solver takes the same domain when it is first needed (a liquid
    // start does so below, with the initial content), its renderers with it.
    liquid_domain_ = default_domain;
    liquid_started_ = false;
    liquid_failed_ = false;
    if (startup_fault(StartupFault::ocean_solver) || !ocean.init(vk)) {
        QH_LOG_ERROR("Sim", "Failed to initialize OceanSpectrumSolver.");
        return false;
    }
    if (startup_fault(StartupFault::mesh_voxelizer) || !mesh_voxelizer.init(vk)) {
        QH_LOG_ERROR("Sim", "Failed to initialize MeshSdfVoxelizer.");
        return false;
    }
    // A collider that only turns and moves (a spinning blade) is voxelised once.
    mesh_voxelizer.follow_rigid_motion = true;
    // The secondary particles start when first asked for (ensure_particles).
    particles_started_ = false;
    particles_failed_ = false;

    // 16. The built-in shape meshes.
    shapes.meshes[0] = io::make_twisted_blade(1.25f, 0.28f, 0.11f, 0.72f);
    shapes.meshes[1] = io::make_torus(0.62f, 0.17f, 24, 12);
    shapes.meshes[2] = io::make_icosphere(0.45f, 2);
    end_group(startup_timings.solvers_ms);

    // 17-19. The volume raymarcher, the grid's composite binding and the other
    // renderers.
    if (startup_fault(StartupFault::volume_raymarcher) || !raymarcher.init(vk)) {
        QH_LOG_ERROR("Render", "Failed to initialize VolumeRaymarcher.");
        return false;
    }
    if (!create_composite_binding()) return false;
    update_composite_descriptor();
    if (!start_renderers()) return false;
    end_group(startup_timings.renderers_ms);

    // 20-21. The preset list and the scene to start with.
    scene_presets = io::list_scene_presets();
    if (!load_initial_content(liquid_start)) return false;
    // Content that put the workspace in liquid mode needs the liquid solver now: a
    // solver that cannot start ends start-up as it would have at its own step.
    if (solver_mode == 1 && !ensure_liquid()) return false;
    if (scene_has_secondary_particles(scene) && !ensure_particles()) return false;
    end_group(startup_timings.content_ms);

    // 22-27. Dear ImGui and its backends.
    if (!start_imgui()) return false;
    end_group(startup_timings.imgui_ms);

    // 28. The viewport targets at the requested size.
    if (startup_fault(StartupFault::viewport_targets) ||
        !create_viewport_targets(viewport_request_width, viewport_request_height)) {
        return false;
    }
    end_group(startup_timings.targets_ms);

    // 29. A missing layout file means the editor builds its default layout.
    std::error_code exists_error;
    needs_default_layout =
        !std::filesystem::exists(layout_file.empty() ? std::string(kLayoutFileName) : layout_file, exists_error);

    startup_timings.total_ms = ms_since(start);
    QH_LOG_INFO("App",
                "Started in %.0f ms (context %.0f, pipelines %.0f, solvers %.0f, renderers %.0f, content %.0f, "
                "ImGui %.0f, targets %.0f).",
                startup_timings.total_ms, startup_timings.context_ms, startup_timings.pipelines_ms,
                startup_timings.solvers_ms, startup_timings.renderers_ms, startup_timings.content_ms,
                startup_timings.imgui_ms, startup_timings.targets_ms);
    return true;
}

void AppShell::ensure_cpu_pyro() {
    if (cpu_pyro.jobs) return;  // sized: only init makes the pool
    // Sizing applies the domain-bounds rule to the configuration once more; the bounds
    // and voxel size set since start-up are kept exactly as they were.
    const sim::BrickAtlasConfig config = cpu_pyro.config;
    const float voxel_size = cpu_pyro.voxel_size;
    const float inv_voxel_size = cpu_pyro.inv_voxel_size;
    cpu_pyro.init(config, cpu_worker_request());
    cpu_pyro.config.domain_min = config.domain_min;
    cpu_pyro.config.domain_max = config.domain_max;
    cpu_pyro.voxel_size = voxel_size;
    cpu_pyro.inv_voxel_size = inv_voxel_size;
}

uint32_t AppShell::cpu_worker_request() const { return uint32_t(std::clamp(settings.cpu_threads_override, 0, 64)); }

void AppShell::apply_cpu_worker_count() {
    if (!cpu_pyro.jobs) return;  // sized later, with the preference's count
    const unsigned requested = cpu_worker_request();
    if (cpu_pyro.jobs->worker_count() ==
        JobSystem::resolve_worker_count(requested, std::thread::hardware_concurrency())) {
        return;
    }
    cpu_pyro.jobs.reset();  // the old workers are joined before the new ones start
    cpu_pyro.jobs = std::make_unique<JobSystem>(requested);
    cpu_pyro.worker_threads = cpu_pyro.jobs->worker_count() + 1;
    QH_LOG_INFO("Sim", "CPU solver: %u worker threads.", cpu_pyro.worker_threads);
}

bool AppShell::ensure_liquid() {
    if (liquid_started_) return true;
    if (liquid_failed_ || !vk.device) return false;
    const Clock::time_point start = Clock::now();
    liquid_failed_ = true;  // until every part below has started
    if (startup_fault(StartupFault::liquid_solver) || !liquid.init(vk, liquid_domain_)) {
        QH_LOG_ERROR("Sim", "Failed to initialize LiquidSolver.");
        return false;
    }
    if (startup_fault(StartupFault::liquid_renderer) || !liquid_renderer.init(vk)) {
        QH_LOG_ERROR("Render", "Failed to initialize LiquidRenderer.");
        return false;
    }
    if (startup_fault(StartupFault::ocean_renderer) || !ocean_renderer.init(vk)) {
        QH_LOG_ERROR("Render", "Failed to initialize OceanRenderer.");
        return false;
    }
    // Targets that exist already (a switch after start-up) are bound at once.
    if (viewport_width > 0 && !liquid_renderer.update_viewport_targets(vk, viewport_width, viewport_height)) {
        QH_LOG_ERROR("Render", "Failed to bind the viewport targets to the liquid renderer.");
        return false;
    }
    liquid_failed_ = false;
    liquid_started_ = true;
    QH_LOG_INFO("Sim", "Liquid solver and renderers started on first use in %.0f ms.", ms_since(start));
    return true;
}

bool AppShell::ensure_particles() {
    if (particles_started_) return true;
    if (particles_failed_ || !vk.device) return false;
    const Clock::time_point start = Clock::now();
    if (startup_fault(StartupFault::particle_system) || !particles.init(vk)) {
        QH_LOG_ERROR("Sim", "Failed to initialize GpuParticleSystem.");
        particles_failed_ = true;
        return false;
    }
    particles_started_ = true;
    QH_LOG_INFO("Sim", "Secondary particles started on first use in %.0f ms.", ms_since(start));
    return true;
}

// ---- per-frame objects ---------------------------------------------------------------

// Every handle is checked: a frame that found a null fence or command buffer
// would fail on every tick instead of once here.
bool AppShell::create_frame_objects() {
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        FrameResources& frame = frames[i];

        VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pool_info.queueFamilyIndex = vk.graphics_family;
        VkResult result = startup_fault(StartupFault::frame_command_pool)
                              ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                              : vkCreateCommandPool(vk.device, &pool_info, nullptr, &frame.command_pool);
        if (result != VK_SUCCESS) {
            frame.command_pool = VK_NULL_HANDLE;
            QH_LOG_ERROR("UI", "Failed to create the command pool of frame %u (VkResult %d).", i, int(result));
            return false;
        }

        VkCommandBufferAllocateInfo cmd_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        cmd_info.commandPool = frame.command_pool;
        cmd_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cmd_info.commandBufferCount = 1;
        result = startup_fault(StartupFault::frame_command_buffer)
                     ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                     : vkAllocateCommandBuffers(vk.device, &cmd_info, &frame.cmd);
        if (result != VK_SUCCESS) {
            frame.cmd = VK_NULL_HANDLE;
            QH_LOG_ERROR("UI", "Failed to allocate the command buffer of frame %u (VkResult %d).", i, int(result));
            return false;
        }

        VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        result = startup_fault(StartupFault::frame_fence)
                     ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                     : vkCreateFence(vk.device, &fence_info, nullptr, &frame.in_flight);
        if (result != VK_SUCCESS) {
            frame.in_flight = VK_NULL_HANDLE;
            QH_LOG_ERROR("UI", "Failed to create the in-flight fence of frame %u (VkResult %d).", i, int(result));
            return false;
        }

        VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        result = startup_fault(StartupFault::frame_image_semaphore)
                     ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                     : vkCreateSemaphore(vk.device, &semaphore_info, nullptr, &frame.image_available);
        if (result != VK_SUCCESS) {
            frame.image_available = VK_NULL_HANDLE;
            QH_LOG_ERROR("UI", "Failed to create the image-available semaphore of frame %u (VkResult %d).", i,
                         int(result));
            return false;
        }

        if (!startup_fault(StartupFault::frame_overlay_buffer)) {
            frame.overlay_vertices = rhi::create_buffer(vk, kOverlayBufferBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                                        rhi::MemoryKind::HostUpload);
        }
        if (!frame.overlay_vertices.buffer || !frame.overlay_vertices.mapped) {
            rhi::destroy_buffer(vk, frame.overlay_vertices);
            QH_LOG_ERROR("UI", "Failed to create the overlay vertex buffer of frame %u.", i);
            return false;
        }
    }

    // One semaphore per swapchain image: a present waits on the one its image's
    // submission signalled, which no other frame can still be using.
    render_finished.assign(swapchain.images.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < render_finished.size(); ++i) {
        VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        const VkResult result = startup_fault(StartupFault::render_finished_semaphore)
                                    ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                    : vkCreateSemaphore(vk.device, &semaphore_info, nullptr, &render_finished[i]);
        if (result != VK_SUCCESS) {
            render_finished[i] = VK_NULL_HANDLE;
            QH_LOG_ERROR("UI", "Failed to create the render-finished semaphore of swapchain image %zu (VkResult %d).",
                         i, int(result));
            return false;
        }
    }
    return true;
}

void AppShell::destroy_frame_objects() {
    for (VkSemaphore& semaphore : render_finished) {
        if (semaphore && vk.device) vkDestroySemaphore(vk.device, semaphore, nullptr);
    }
    render_finished.clear();
    for (FrameResources& frame : frames) {
        if (vk.device) {
            rhi::destroy_buffer(vk, frame.overlay_vertices);
            if (frame.image_available) vkDestroySemaphore(vk.device, frame.image_available, nullptr);
            if (frame.in_flight) vkDestroyFence(vk.device, frame.in_flight, nullptr);
            // The pool frees its command buffer with it.
            if (frame.command_pool) vkDestroyCommandPool(vk.device, frame.command_pool, nullptr);
        }
        frame = FrameResources{};
    }
}

// ---- composite binding -------------------------------------------------------------

// One set and one uniform copy per frame slot (see write_composite_uniform).
bool AppShell::create_composite_binding() {
    const std::vector<VkDescriptorPoolSize> sizes = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFramesInFlight},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFramesInFlight},
    };
    composite_pool = startup_fault(StartupFault::composite_pool)
                         ? VK_NULL_HANDLE
                         : rhi::create_descriptor_pool(vk.device, sizes, kFramesInFlight);
    if (!composite_pool) {
        QH_LOG_ERROR("Render", "Failed to create the composite descriptor pool.");
        return false;
    }
    for (uint32_t slot = 0; slot < kFramesInFlight; ++slot) {
        composite_set[slot] = startup_fault(StartupFault::composite_set)
                                  ? VK_NULL_HANDLE
                                  : rhi::allocate_descriptor_set(vk.device, composite_pool, composite_set_layout);
        if (!composite_set[slot]) {
            QH_LOG_ERROR("Render", "Failed to allocate the composite descriptor set.");
            return false;
        }
    }
    if (startup_fault(StartupFault::composite_uniform) ||
        !rhi::create_frame_slot_buffer(vk, composite_ubo, sizeof(CompositeUniform),
                                       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT)) {
        QH_LOG_ERROR("Render", "Failed to create the composite uniform buffer.");
        return false;
    }
    return true;
}

// ---- renderers ---------------------------------------------------------------------

bool AppShell::start_renderers() {
    // The liquid and ocean renderers start with the liquid solver (ensure_liquid).
    if (startup_fault(StartupFault::stylized_pass) || !stylized_pass.init(vk)) {
        QH_LOG_ERROR("Render", "Failed to initialize StylizedPass.");
        return false;
    }
    if (startup_fault(StartupFault::color_pass) || !color_pass.init(vk)) {
        QH_LOG_ERROR("Render", "Failed to initialize OcioColorPass.");
        return false;
    }
    return true;
}

// ---- initial content ---------------------------------------------------------------

bool AppShell::load_initial_content(bool liquid_start) {
    if (!initial_file.empty()) {
        if (startup_fault(StartupFault::initial_content) || !open_initial_file(initial_file)) {
            QH_LOG_ERROR("File", "Failed loading initial file: %s", initial_file.c_str());
            return false;
        }
        scene.playing = 1;
    } else if (!initial_preset.empty()) {
        if (startup_fault(StartupFault::initial_content) || !load_initial_preset(initial_preset)) {
            QH_LOG_ERROR("Preset", "Failed loading initial preset: %s", initial_preset.c_str());
            return false;
        }
        scene.playing = 1;
    } else if (liquid_start) {
        solver_mode = 1;
        if (!ensure_liquid()) return false;
        apply_liquid_preset(0);  // the liquid smoke run starts from the dam break
        scene.playing = 1;
    } else {
        rebuild_sim_graph_from_scene();  // the graph follows the default scene
    }
    return true;
}

// The user's --open goes the way of File > Open; its status line, which the
// editor would show, goes to the log so a run from the command line tells why.
bool AppShell::open_initial_file(const std::filesystem::path& path) {
    status_text.clear();
    const bool opened = open_file(path);
    if (!status_text.empty()) {
        if (opened) {
            QH_LOG_INFO("File", "%s", status_text.c_str());
        } else {
            QH_LOG_ERROR("File", "%s", status_text.c_str());
        }
    }
    return opened;
}

// A preset is a file, or the name of one of the listed presets (its stem, any letter
// case of ".json").
bool AppShell::load_initial_preset(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !path.has_parent_path()) {
        for (const std::filesystem::path& listed : scene_presets) {
            if (listed.stem() == path || listed.filename() == path) return load_scene_preset(listed);
        }
    }
    return load_scene_preset(path);
}

// ---- Dear ImGui ----------------------------------------------------------------------

bool AppShell::start_imgui() {
    // 22. Version check, context, keyboard navigation and the dock layer; no layout
    // file in automated runs.
    if (startup_fault(StartupFault::imgui_version) || !imgui_version_matches()) {
        QH_LOG_ERROR("UI", "Dear ImGui version or data layout does not match this build.");
        return false;
    }
    imgui_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    dock_install(dock);
    // The layout is read and written here rather than by Dear ImGui, which writes the
    // file in place: a kill mid-write would leave it cut off.
    io.IniFilename = nullptr;
    layout_file.clear();
    if (!automated) {
        layout_file = kLayoutFileName;
        ImGui::LoadIniSettingsFromDisk(layout_file.c_str());
    }

    // 23. The style block, and the display's scale unless the user chose one.
    copy_style_block(settings, ui_style);
    style_from_settings_ = true;
    ui_style.ui_scale = startup_ui_scale(ui_style.ui_scale, window_display_scale(window), automated);

    // 24. The user's default look, unless a file or preset brings its own.
    if (!automated && initial_file.empty() && initial_preset.empty()) {
        scene.shading_mode = std::clamp(settings.default_shading_mode, 0, 3);
        color.view_transform = std::clamp(settings.default_view_transform, 0, 3);
    }

    // 25. Fonts, theme and the graphs laid out for those fonts.
    fonts = load_fonts(kStartupFontSize);
    apply_theme(ui_style);
    relayout_shader_graph(shader_graph, -1, fonts);
    relayout_sim_graph(sim_graph, -1, fonts);

    // 26. The platform backend has no failure path of its own.
    platform_init(window);

    // 27. The renderer backend: draws into the swapchain image by dynamic
    // rendering, two frames in flight, 64 textures.
    ImGuiRendererDesc renderer_desc;
    renderer_desc.color_format = swapchain.format;
    renderer_desc.frame_slots = kFramesInFlight;
    renderer_desc.descriptor_count = kImGuiDescriptors;
    renderer_desc.check_result = log_imgui_vk_result;
    if (startup_fault(StartupFault::imgui_vulkan) || !imgui_renderer.init(vk, renderer_desc)) {
        QH_LOG_ERROR("UI", "ImGui_ImplVulkan_Init failed.");
        return false;
    }
    return true;
}

void AppShell::save_layout_file(bool always) {
    if (layout_file.empty() || imgui_context == nullptr) return;
    ImGuiIO& io = ImGui::GetIO();
    if (!always && !io.WantSaveIniSettings) return;
    io.WantSaveIniSettings = false;
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    const std::filesystem::path path(layout_file);
    io::remove_stale_temporaries(path);
    if (io::replace_file_contents(path, std::string_view(text, size)) != io::ReplaceFileResult::Ok) {
        QH_LOG_WARN("UI", "Failed to save the window layout to %s", layout_file.c_str());
    }
}

void AppShell::destroy_imgui() {
    if (!imgui_context) return;
    ImGui::SetCurrentContext(imgui_context);
    // As Dear ImGui does at shutdown: once frames have run, the layout is kept.
    if (ImGui::GetFrameCount() > 0) save_layout_file(true);
    if (imgui_renderer.initialized()) imgui_renderer.shutdown();
    if (platform_initialized()) platform_shutdown();
    ImGui::DestroyContext(imgui_context);
    imgui_context = nullptr;
}

// ---- shutdown ------------------------------------------------------------------------

void AppShell::shutdown() {
    // 1. The settings go back to the user's file in interactive runs. Only what
    // start-up took from the settings is copied back, so a start-up that ended
    // before the style block was read leaves the saved style as it was.
    if (!automated && settings_prepared_) {
        if (style_from_settings_) copy_style_block(ui_style, settings);
        settings.language = current_language();
        settings.vsync = vsync;
        settings.show_grid = show_grid;
        settings.show_gizmos = show_gizmos;
        settings.show_hud = show_hud;
        const std::filesystem::path path = settings_file_path();
        if (!settings.save(path)) QH_LOG_WARN("Settings", "Failed to save settings to %s", path.string().c_str());
    }
    settings_prepared_ = false;
    style_from_settings_ = false;

    // 2. The water-material compile may still read the graph copy it was given;
    // nothing is destroyed before it has finished.
    if (shader_compile.future.valid()) {
        shader_compile.future.wait();
        shader_compile.future = {};
    }
    shader_compile.running = false;

    // 3-5. Targets, renderers and solvers; without a device none of them exists.
    if (vk.device) {
        vk.wait_idle();
        destroy_viewport_targets();
        color_pass.destroy(vk);
        stylized_pass.destroy(vk);
        ocean_renderer.destroy(vk);
        liquid_renderer.destroy(vk);
        raymarcher.destroy(vk);
        particles.destroy(vk);
        particles_started_ = false;
        mesh_voxelizer.destroy(vk);
        ocean.destroy(vk);
        liquid.destroy(vk);
        liquid_started_ = false;
        for (std::unique_ptr<sim::PyroSolver>& solver : extra_pyro) {
            if (solver) solver->destroy(vk);
        }
        extra_pyro.clear();
        pyro.destroy(vk);
    } else {
        destroy_viewport_targets();
        extra_pyro.clear();
    }

    // 6. Dear ImGui: renderer backend, platform backend, context.
    destroy_imgui();

    // 7. The viewport pipelines and the composite binding.
    if (vk.device) {
        if (grid_pipeline) vkDestroyPipeline(vk.device, grid_pipeline, nullptr);
        if (grid_layout) vkDestroyPipelineLayout(vk.device, grid_layout, nullptr);
        if (gizmo_pipeline) vkDestroyPipeline(vk.device, gizmo_pipeline, nullptr);
        if (gizmo_layout) vkDestroyPipelineLayout(vk.device, gizmo_layout, nullptr);
        if (composite_pool) vkDestroyDescriptorPool(vk.device, composite_pool, nullptr);
        if (composite_set_layout) vkDestroyDescriptorSetLayout(vk.device, composite_set_layout, nullptr);
        if (viewport_sampler) vkDestroySampler(vk.device, viewport_sampler, nullptr);
        rhi::destroy_frame_slot_buffer(vk, composite_ubo);
    }
    grid_pipeline = VK_NULL_HANDLE;
    grid_layout = VK_NULL_HANDLE;
    gizmo_pipeline = VK_NULL_HANDLE;
    gizmo_layout = VK_NULL_HANDLE;
    composite_pool = VK_NULL_HANDLE;
    composite_set_layout = VK_NULL_HANDLE;
    viewport_sampler = VK_NULL_HANDLE;
    composite_set = {};  // freed with the pool

    // 8-9. Semaphores, fences, pools and overlay buffers of the frames.
    destroy_frame_objects();

    // 10. Profiler, swapchain, context, window, SDL.
    if (vk.device) {
        profiler.destroy(vk);
        swapchain.destroy(vk);
    }
    vk.shutdown();
    if (window) destroy_window(window);
    window = nullptr;
    window_system_quit();
}

}  // namespace qh::ui
