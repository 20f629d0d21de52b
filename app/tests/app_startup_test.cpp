// Start-up and shutdown of the application object on the software driver under
// the validation layer, in a real (hidden) X window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/tests/shell_test_support.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using testing_support::have_display;
using testing_support::StartedShell;

// Every handle that shutdown must have released is null again.
void expect_released(const AppShell& shell) {
    EXPECT_EQ(shell.window, nullptr);
    EXPECT_EQ(shell.vk.device, VK_NULL_HANDLE);
    EXPECT_EQ(shell.vk.instance, VK_NULL_HANDLE);
    EXPECT_EQ(shell.imgui_context, nullptr);
    EXPECT_TRUE(shell.render_finished.empty());
    for (const FrameResources& frame : shell.frames) {
        EXPECT_FALSE(frame.command_pool || frame.cmd || frame.in_flight || frame.image_available ||
                     frame.overlay_vertices.buffer);
    }
    EXPECT_FALSE(shell.grid_pipeline || shell.grid_layout || shell.gizmo_pipeline || shell.gizmo_layout);
    EXPECT_FALSE(shell.composite_pool || shell.composite_set_layout || shell.composite_set[0] ||
                 shell.composite_set[1] || shell.composite_ubo.copies[0].buffer);
    EXPECT_EQ(shell.viewport_width, 0u);
    EXPECT_EQ(shell.viewport_texture, nullptr);
    EXPECT_TRUE(shell.extra_pyro.empty());
}

// The size and name xwininfo reports for this process's window called
// "Quellhaven", found by its process id: the programs of other tests may have
// windows of that name on the same display.
std::string window_info() {
    return test_support::run_program("xwininfo -id \"$(xdotool search --all --pid " + std::to_string(::getpid()) +
                                     " --name '^Quellhaven$' | head -n 1)\" 2>&1")
        .out;
}

TEST(DisplayAppStartup, AutomatedGasStartIsCleanAndShutdownReleasesEverything) {
    QH_REQUIRE_DISPLAY();
    StartedShell started;
    AppShell& shell = started.shell;
    const fs::path settings_file = started.settings_folder.settings_file();
    const std::string user_settings = "{\"ui_scale\": 1.75, \"show_grid\": false}";
    ASSERT_TRUE(test_support::write_file(settings_file, user_settings));
    ASSERT_TRUE(started.start(true, false));

    EXPECT_TRUE(shell.automated);
    EXPECT_TRUE(shell.show_grid) << "an automated run read the user's settings";
    EXPECT_EQ(shell.solver_mode, 0);
    EXPECT_EQ(shell.viewport_width, 1280u);
    EXPECT_EQ(shell.viewport_height, 720u);
    EXPECT_NE(shell.viewport_texture, nullptr);
    EXPECT_NE(shell.imgui_context, nullptr);
    EXPECT_EQ(shell.render_finished.size(), shell.swapchain.images.size());
    for (const FrameResources& frame : shell.frames) {
        EXPECT_TRUE(frame.command_pool && frame.cmd && frame.in_flight && frame.image_available);
        EXPECT_NE(frame.overlay_vertices.mapped, nullptr);
        EXPECT_EQ(frame.overlay_vertices.size, 0x70000u);
    }
    EXPECT_TRUE(shell.grid_pipeline && shell.gizmo_pipeline && shell.composite_set[0] && shell.composite_set[1]);
    EXPECT_EQ(shell.shapes.meshes[0].positions.empty(), false);
    EXPECT_EQ(shell.shapes.meshes[2].positions.empty(), false);
    EXPECT_TRUE(shell.shapes.meshes[3].positions.empty());
    // Automated: no layout file is used, so the editor builds its default layout.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    EXPECT_TRUE(shell.layout_file.empty());
    EXPECT_GE(shell.ui_style.ui_scale, 1.0f);
    EXPECT_LE(shell.ui_style.ui_scale, 2.5f);

    const std::string info = window_info();
    EXPECT_NE(info.find("\"Quellhaven\""), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 1600"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 960"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsUnMapped"), std::string::npos) << info;

    shell.shutdown();
    expect_released(shell);
    // Automated runs neither read nor write the settings file.
    EXPECT_EQ(test_support::read_file(settings_file), user_settings);
}

TEST(DisplayAppStartup, AutomatedLiquidStartRunsInLiquidModeAndPlays) {
    QH_REQUIRE_DISPLAY();
    // The start-up's steps are what is checked, not the solvers' size: 4 bricks per axis
    // (the full default domain's start-up is AutomatedGasStartIsCleanAndShutdownReleasesEverything's).
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    AppShell& shell = started.shell;
    shell.scene.playing = 0;
    ASSERT_TRUE(started.start(true, true));
    EXPECT_EQ(shell.solver_mode, 1);
    EXPECT_EQ(shell.scene.playing, 1);
    shell.shutdown();
    expect_released(shell);
}

// ---- Interactive runs and the settings file -------------------------------------------

TEST(DisplayAppStartup, InteractiveRunTakesTheUsersSettingsAndSavesThemBack) {
    QH_REQUIRE_DISPLAY();
    // The start-up's steps are what is checked, not the solvers' size: 4 bricks per axis
    // (the full default domain's start-up is AutomatedGasStartIsCleanAndShutdownReleasesEverything's).
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    AppShell& shell = started.shell;
    const fs::path settings_file = started.settings_folder.settings_file();
    ASSERT_TRUE(test_support::write_file(
        settings_file, "{\"ui_scale\": 1.2, \"default_shading_mode\": 2, \"default_view_transform\": 3, "
                       "\"show_hud\": false, \"default_backend\": 1}"));
    // The layout file of an interactive run lands in the working directory.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(started.settings_folder.path());
    const bool ok = started.start(false, false);
    fs::current_path(old_cwd);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(shell.needs_default_layout);
    EXPECT_FLOAT_EQ(shell.ui_style.ui_scale, 1.2f);
    EXPECT_EQ(shell.scene.shading_mode, 2);
    EXPECT_EQ(shell.color.view_transform, 3);
    EXPECT_FALSE(shell.show_hud);
    EXPECT_EQ(shell.backend, 1);
    EXPECT_EQ(shell.layout_file, "imgui.ini");

    shell.show_grid = false;
    fs::current_path(started.settings_folder.path());
    shell.shutdown();
    fs::current_path(old_cwd);
    AppSettings saved;
    ASSERT_TRUE(saved.load(settings_file));
    EXPECT_FLOAT_EQ(saved.ui_scale, 1.2f);
    EXPECT_FALSE(saved.show_grid);
    EXPECT_FALSE(saved.show_hud);
}

// A start-up that ends before the style block was read must not write the
// defaults over the user's style when shutdown saves the settings.
TEST(DisplayAppStartup, EarlyInteractiveFailureKeepsTheSavedStyle) {
    QH_REQUIRE_DISPLAY();
    StartedShell started;
    const fs::path settings_file = started.settings_folder.settings_file();
    ASSERT_TRUE(test_support::write_file(settings_file, "{\"ui_scale\": 1.75, \"colorblind_mode\": 2}"));
    started.shell.startup_test_hooks.fail_at = StartupFault::swapchain;
    EXPECT_FALSE(started.start(false, false));
    started.shell.shutdown();
    AppSettings saved;
    ASSERT_TRUE(saved.load(settings_file));
    EXPECT_FLOAT_EQ(saved.ui_scale, 1.75f);
    EXPECT_EQ(saved.colorblind_mode, 2);
}

TEST(DisplayAppStartup, FailedSettingsSaveIsAWarningWithThePath) {
    QH_REQUIRE_DISPLAY();
    StartedShell started;
    // A file where the settings folder should be: the folder cannot be made.
    ASSERT_TRUE(test_support::write_file(started.settings_folder.path() / "Quellhaven", "not a folder"));
    started.shell.startup_test_hooks.fail_at = StartupFault::swapchain;
    EXPECT_FALSE(started.start(false, false));
    ::testing::internal::CaptureStderr();
    started.shell.shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string path = (started.settings_folder.path() / "Quellhaven" / "settings.json").string();
    EXPECT_NE(err.find("[WARN ] [Settings] Failed to save settings to " + path), std::string::npos) << err;
}

// ---- Failures at each start-up step ---------------------------------------------------

struct FaultCase {
    StartupFault fault;
    // What the failing step writes to standard error (a regular expression); empty
    // for the silent steps, whose callee would have logged.
    const char* message;
    // Cases that run the whole solver start-up first (seconds each on the software
    // driver); they run when QH_ALL_STARTUP_FAULTS=1.
    bool slow;
};

const FaultCase kFaultCases[] = {
    {StartupFault::sdl_init, "\\[ERROR\\] \\[UI\\] SDL_Init failed: ", false},
    {StartupFault::window, "\\[ERROR\\] \\[UI\\] SDL_CreateWindow failed: ", false},
    {StartupFault::vulkan_context, "", false},
    {StartupFault::swapchain, "\\[ERROR\\] \\[UI\\] Failed to create initial Vulkan swapchain\\.", false},
    {StartupFault::frame_command_pool, "\\[ERROR\\] \\[UI\\] Failed to create the command pool of frame 0", false},
    {StartupFault::frame_command_buffer, "\\[ERROR\\] \\[UI\\] Failed to allocate the command buffer of frame 0",
     false},
    {StartupFault::frame_fence, "\\[ERROR\\] \\[UI\\] Failed to create the in-flight fence of frame 0", false},
    {StartupFault::frame_image_semaphore,
     "\\[ERROR\\] \\[UI\\] Failed to create the image-available semaphore of frame 0", false},
    {StartupFault::frame_overlay_buffer, "\\[ERROR\\] \\[UI\\] Failed to create the overlay vertex buffer of frame 0",
     false},
    {StartupFault::render_finished_semaphore,
     "\\[ERROR\\] \\[UI\\] Failed to create the render-finished semaphore of swapchain image 0", false},
    {StartupFault::viewport_pipelines, "", false},
    {StartupFault::pyro_solver, "\\[ERROR\\] \\[Sim\\] Failed to initialize PyroSolver\\.", false},
    {StartupFault::liquid_solver, "\\[ERROR\\] \\[Sim\\] Failed to initialize LiquidSolver\\.", false},
    {StartupFault::ocean_solver, "\\[ERROR\\] \\[Sim\\] Failed to initialize OceanSpectrumSolver\\.", true},
    {StartupFault::mesh_voxelizer, "\\[ERROR\\] \\[Sim\\] Failed to initialize MeshSdfVoxelizer\\.", true},
    {StartupFault::particle_system, "\\[ERROR\\] \\[Sim\\] Failed to initialize GpuParticleSystem\\.", true},
    {StartupFault::volume_raymarcher, "\\[ERROR\\] \\[Render\\] Failed to initialize VolumeRaymarcher\\.", true},
    {StartupFault::composite_pool, "\\[ERROR\\] \\[Render\\] Failed to create the composite descriptor pool\\.",
     true},
    {StartupFault::composite_set, "\\[ERROR\\] \\[Render\\] Failed to allocate the composite descriptor set\\.",
     true},
    {StartupFault::composite_uniform, "\\[ERROR\\] \\[Render\\] Failed to create the composite uniform buffer\\.",
     true},
    {StartupFault::liquid_renderer, "\\[ERROR\\] \\[Render\\] Failed to initialize LiquidRenderer\\.", true},
    {StartupFault::ocean_renderer, "\\[ERROR\\] \\[Render\\] Failed to initialize OceanRenderer\\.", true},
    {StartupFault::stylized_pass, "\\[ERROR\\] \\[Render\\] Failed to initialize StylizedPass\\.", true},
    {StartupFault::color_pass, "\\[ERROR\\] \\[Render\\] Failed to initialize OcioColorPass\\.", false},
    {StartupFault::initial_content, "\\[ERROR\\] \\[File\\] Failed loading initial file: scene\\.ember", true},
    {StartupFault::imgui_version, "\\[ERROR\\] \\[UI\\] Dear ImGui version or data layout does not match", true},
    {StartupFault::imgui_vulkan, "\\[ERROR\\] \\[UI\\] ImGui_ImplVulkan_Init failed\\.", false},
    {StartupFault::viewport_targets, "", false},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << startup_fault_name(c.fault); }

// What a mode does when start-up fails: shut down and return 1. A validation
// message (an object left alive included) or a handle left set gives 3 instead.
int start_and_shut_down(StartupFault fault) {
    testing_support::ScratchSettingsFolder settings_folder;
    // The failing step and the shutdown are what is checked: 4 bricks per axis.
    testing_support::ScopedDomainBricks small_domain(4);
    int code = 0;
    {
        AppShell shell;
        testing_support::validate_startup(shell);
        shell.startup_test_hooks.fail_at = fault;
        // The initial-content step needs content to fail on.
        if (fault == StartupFault::initial_content) shell.initial_file = "scene.ember";
        // The particle system starts with a scene that asks for particles.
        if (fault == StartupFault::particle_system) shell.scene.add_modifier(SceneModifierKind::SecondaryParticles);
        // The liquid solver and its renderers start when first needed: the liquid
        // start needs them.
        const bool liquid_start = fault == StartupFault::liquid_solver || fault == StartupFault::liquid_renderer ||
                                  fault == StartupFault::ocean_renderer;
        code = shell.init(true, liquid_start) ? 0 : 1;
        shell.shutdown();
        const bool released = !shell.window && !shell.vk.device && !shell.imgui_context &&
                              shell.render_finished.empty() && !shell.frames[0].command_pool &&
                              !shell.frames[1].in_flight && !shell.grid_pipeline && !shell.composite_pool &&
                              shell.viewport_width == 0;
        if (!released) code = 3;
    }
    if (rhi::testing_support::validation_state().unexpected > 0) code = 3;
    return code;
}

class DisplayStartupFaultDeathTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DisplayStartupFaultDeathTest, FailsWithTheStepsMessageAndExitCodeOneAfterACleanShutdown) {
    QH_REQUIRE_DISPLAY();
    const FaultCase& c = GetParam();
    if (c.slow && !std::getenv("QH_ALL_STARTUP_FAULTS")) {
        GTEST_SKIP() << "runs every solver's start-up first; set QH_ALL_STARTUP_FAULTS=1 to run it";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(start_and_shut_down(c.fault)), ::testing::ExitedWithCode(1), c.message);
}

INSTANTIATE_TEST_SUITE_P(DisplayEveryStep, DisplayStartupFaultDeathTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(startup_fault_name(info.param.fault));
                         });

TEST(DisplayStartupFaultDeathTest, EveryFaultHasACase) {
    EXPECT_EQ(std::size(kFaultCases), size_t(StartupFault::count) - 1);
}

// An initial file that cannot be opened ends start-up, as the user's --open
// would in an interactive run, and shutdown still leaves nothing behind.
TEST(DisplayAppStartup, InitialFileThatFailsToOpenEndsStartUp) {
    QH_REQUIRE_DISPLAY();
    // The start-up's steps are what is checked, not the solvers' size: 4 bricks per axis
    // (the full default domain's start-up is AutomatedGasStartIsCleanAndShutdownReleasesEverything's).
    testing_support::ScopedDomainBricks small_domain(4);
    StartedShell started;
    started.shell.initial_file = "missing-scene.ember";
    ::testing::internal::CaptureStderr();
    const bool ok = started.start(true, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("[File] Failed loading initial file: missing-scene.ember"), std::string::npos) << err;
    started.shell.shutdown();
    expect_released(started.shell);
}

}  // namespace
}  // namespace qh::ui
