#pragma once
// The workspace's application object: one per process, constructed by `main` on
// its stack, started by `init`, run in one mode, released by `shutdown` and
// destroyed when `main` returns.
//
// It owns, for its whole life, the window, the Vulkan context and everything made
// from it, every solver and renderer, the scene, the camera, both node graphs, the
// settings and all editor state. Its members are plain public data: the shell's
// operations (start-up, tick, actions) and the editor panels read and write them
// directly. The members are grouped by role below, one comment per group; a new
// member goes into its group, never at the end.
//
// Life cycle:
//   constructed   no device, no window, no file touched; host defaults only
//   init          settings, window, context, per-frame objects, solvers,
//                 renderers, initial scene, Dear ImGui, viewport targets
//                 (app_startup.cpp); false after the first failing step
//   shutdown      releases everything init made, in a fixed order; safe after a
//                 start-up that failed at any step, and called exactly once
//   destroyed     host memory only (the Vulkan context's own destructor last)
//
// Frames in flight: two. Frame slot s (the lowest bit of `frame_counter`) uses
// `frames[s]`, the composite uniform copy s and `composite_set[s]`; a slot's host
// blocks are written only after its fence `frames[s].in_flight` has been waited
// for (see write_composite_uniform).
//
// Threads: everything runs on the main thread except the file-dialog answers
// (which land in `file_dialogs`' shared slot under its mutex) and the
// water-material compile, whose only link is `shader_compile.future`.
//
// Source files of the class: app_shell.cpp (constructor, destructor),
// app_startup.cpp (init, shutdown), viewport_targets.cpp (targets, viewport
// pipelines, composite set), offline_render_cli.cpp and demo_capture.cpp (the
// offline render and demo capture modes); the tick and run loop live in files of
// their own.

#include <volk.h>

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "app/demo_capture_config.h"
#include "app/export_actions.h"
#include "app/frame_records.h"
#include "app/platform_file_dialog.h"
#include "app/scene_builders.h"
#include "app/settings.h"
#include "app/shader_compile.h"
#include "app/viewport_blocks.h"
#include "io/project/ember_project.h"
#include "io/mesh/mesh.h"
#include "io/vdb/vdb_format.h"
#include "nodes/color_ramp.h"
#include "nodes/glsl_compiler.h"
#include "nodes/shader_graph.h"
#include "nodes/sim_graph.h"
#include "nodes/spline_curve.h"
#include "render/liquid_renderer.h"
#include "render/ocean_renderer.h"
#include "render/ocio_color_pass.h"
#include "render/offline_render_params.h"
#include "render/stylized_pass.h"
#include "render/view_transform.h"
#include "render/volume_raymarcher.h"
#include "rhi/frame_slot_buffer.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "rhi/gpu_profiler.h"
#include "rhi/swapchain.h"
#include "rhi/vk_context.h"
#include "rhi/window.h"
#include "scene/modal_transform_tool.h"
#include "scene/orbit_camera.h"
#include "scene/scene.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/grid/mesh_sdf_voxelizer.h"
#include "sim/ocean/ocean_spectrum_solver.h"
#include "sim/particles/particle_system.h"
#include "sim/pyro/pyro_solver.h"
#include "sim/solver_records.h"
#include "ui/dock_layout.h"
#include "ui/fonts.h"
#include "ui/imgui_renderer.h"
#include "ui/node_canvas.h"
#include "ui/theme.h"
#include "ui/transform_gizmo.h"

struct SDL_Window;

namespace qh::ui {

inline constexpr uint32_t kFramesInFlight = 2;
// Frames an automated (smoke) run draws before it ends with its summary.
inline constexpr uint32_t kSmokeRunFrames = 30;

// The objects of one frame in flight. Frame slot i of the tick uses frames[i].
struct FrameResources {
    VkCommandPool command_pool = VK_NULL_HANDLE;  // graphics family, reset-command-buffer flag
    VkCommandBuffer cmd = VK_NULL_HANDLE;         // one primary buffer from command_pool
    VkFence in_flight = VK_NULL_HANDLE;           // created signalled
    VkSemaphore image_available = VK_NULL_HANDLE;
    // kOverlayVertexCapacity OverlayVertex records (app/overlay_vertex.h), vertex
    // buffer, host-upload memory, persistently mapped.
    rhi::GpuBuffer overlay_vertices;
};

// The points of start-up that can fail, in start-up order. Tests name one in
// AppShell::startup_test_hooks to make that point fail as its callee would.
enum class StartupFault : int32_t {
    none = 0,
    sdl_init,
    window,
    vulkan_context,
    swapchain,
    frame_command_pool,
    frame_command_buffer,
    frame_fence,
    frame_image_semaphore,
    frame_overlay_buffer,
    render_finished_semaphore,
    viewport_pipelines,
    pyro_solver,
    liquid_solver,
    ocean_solver,
    mesh_voxelizer,
    particle_system,
    volume_raymarcher,
    composite_pool,
    composite_set,
    composite_uniform,
    liquid_renderer,
    ocean_renderer,
    stylized_pass,
    color_pass,
    initial_content,
    imgui_version,
    imgui_vulkan,
    viewport_targets,
    count,
};
// A short name for messages and test names ("pyro_solver").
const char* startup_fault_name(StartupFault fault);

// Start-up timings, by the groups a reader compares: everything before the
// solvers (settings, SDL, window, context, swapchain, profiler, per-frame
// objects), the viewport pipelines, the solvers and shape meshes, the renderers
// and composite binding, the scene content, Dear ImGui with its backends, and the
// viewport targets.
struct StartupTimings {
    double context_ms = 0.0;
    double pipelines_ms = 0.0;
    double solvers_ms = 0.0;
    double renderers_ms = 0.0;
    double content_ms = 0.0;
    double imgui_ms = 0.0;
    double targets_ms = 0.0;
    double total_ms = 0.0;
};

// The UI scale start-up settles on: the saved one in an interactive run when the
// user chose one (above 1.01), else the display's scale (1 when it reports none or
// a non-positive value) clamped to 1.0 .. 2.5.
float startup_ui_scale(float saved_scale, float display_scale, bool automated);

// Whether the scene holds an enabled secondary-particle modifier: start-up then
// starts the particle system with the scene.
bool scene_has_secondary_particles(const Scene& scene);

// The liquid starter scene a preset file names ("splash_drop", "basin",
// "ocean_wake"); any other text, other letter cases included, is dam_break.
sim::LiquidPreset liquid_preset_from_name(std::string_view name);

class AppShell;
struct ViewportReadback;

// Seams of the frame loop for tests; the program leaves them at their defaults.
struct FrameTestHooks {
    // The submission of the frame with this frame_counter reports VK_ERROR_DEVICE_LOST
    // without reaching the queue.
    uint32_t fail_submit_at_frame = UINT32_MAX;
};

// Seams for tests and benchmarks; the program leaves them at their defaults.
struct StartupTestHooks {
    StartupFault fail_at = StartupFault::none;
    // The context starts with the validation layer (and synchronisation checks),
    // reporting to debug_callback when one is given.
    bool validation = false;
    PFN_vkDebugUtilsMessengerCallbackEXT debug_callback = nullptr;
    // Called after the Vulkan context started (e.g. to wrap volk's entry points).
    void (*after_context)(AppShell& shell) = nullptr;
};

class AppShell {
public:
    AppShell();
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;
    AppShell(AppShell&&) = delete;
    AppShell& operator=(AppShell&&) = delete;

    // ---- Start-up and shutdown (app_startup.cpp) --------------------------------
    // `automated`: no user interaction (smoke runs, captures, offline render):
    // hidden window, no settings file, no layout file. `liquid`: start in liquid
    // mode with the first liquid starter scene. False after the first failing step
    // (one ERROR line unless the callee logged); the caller then calls shutdown.
    bool init(bool automated, bool liquid);
    // Releases whatever exists, in a fixed order; safe after any partial start-up.
    void shutdown();
    // The CPU gas solver's atlas (every channel of every slot, about a hundred MB at
    // the default domain, all written when it is sized) is sized the first time
    // something needs it: start-up on the CPU backend, the tick once the CPU backend
    // is chosen, a VDB cache frame, the CPU modes. Until then only its configuration
    // (domain and bounds) follows the GPU atlas's. Idempotent. Its pool has the
    // worker count of the preference "CPU Worker Threads (0 = Auto)".
    void ensure_cpu_pyro();
    // A sized CPU gas solver whose pool is not of the preference's worker count gets
    // a new pool of that count; the atlas and the simulation stay (the solver's
    // results are the same bits for any count). Between steps, on the main thread.
    void apply_cpu_worker_count();
    // The worker count that preference asks the CPU gas solver's pool for (0: auto).
    uint32_t cpu_worker_request() const;
    // The liquid solver (its atlas, pressure levels, particles and some forty
    // compute pipelines: about half of a gas start-up on the software driver) and
    // the liquid and ocean renderers start the first time the workspace needs
    // them: a liquid start, an initial file or preset in liquid mode, a liquid
    // starter or preset, a frame in liquid mode, a water-material compile. They
    // start on the domain start-up chose and bind the current viewport targets. A
    // failure logs the start-up step's own message once and is not retried;
    // false then.
    bool ensure_liquid();
    bool liquid_started() const { return liquid_started_; }
    // The secondary-particle system (four pipelines) starts the first time a
    // frame, the initial content or a capture asks for particles; until then it
    // records and draws nothing. A failure logs "Failed to initialize
    // GpuParticleSystem." once and is not retried; false then.
    bool ensure_particles();

    // ---- Viewport targets, pipelines and composite (viewport_targets.cpp) -------
    bool create_viewport_pipelines();
    // Rebuilds the four targets at w x h (even at the current size) and rebinds the
    // renderers; false (no targets, viewport_width 0) for a zero side or a failure.
    bool create_viewport_targets(uint32_t width, uint32_t height);
    // Idempotent; a second call only resets the sizes.
    void destroy_viewport_targets();
    // Writes both composite uniform copies and both sets (environment view and
    // uniform). Call with the device idle: after start-up, an environment upload
    // or in the capture modes.
    void update_composite_descriptor();
    // Writes frame slot `slot`'s composite uniform from show_skybox .. sky_exposure.
    // The tick calls it after waiting for that slot's fence, then binds
    // composite_set[slot] for the grid.
    void write_composite_uniform(uint32_t slot);
    // Records the grid pass into `cmd`, inside dynamic rendering into viewport_hdr
    // (colour attachment layout) and viewport_depth (cleared to 0): one full-screen
    // triangle with composite_set[slot], in the profiler scope "Viewport Grid" of
    // that slot (reset by the caller earlier in the frame). Sets viewport and
    // scissor to the targets.
    void record_viewport_grid(VkCommandBuffer cmd, uint32_t slot, const glm::mat4& view_proj,
                              const glm::vec3& eye);
    // Records `vertex_count` overlay vertices (line list) of frames[slot]'s buffer,
    // inside the same rendering, in the profiler scope "Viewport Gizmos". Nothing for
    // 0 vertices or without the pipeline.
    void record_overlay_lines(VkCommandBuffer cmd, uint32_t slot, uint32_t vertex_count,
                              const glm::mat4& view_proj);

    // ---- Run loop and window events (app_run.cpp) -----------------------------------
    // The interactive editor and the smoke runs: start-up, frames until the window is
    // closed, SIGTERM or SIGINT arrives or (automated) kSmokeRunFrames were drawn, the
    // smoke summary, shutdown. 1 when start-up fails or a frame could not be
    // submitted; a smoke run that a signal ended 130 or 143 (quit_signal.h); else 0.
    int run(bool automated, bool liquid);
    // One window event: the UI backend first, then quit and close, focus, typed
    // numbers of the modal transform tool.
    void handle_event(const WindowEvent& event, bool& keep_running);

    // ---- Per-frame tick (app_tick.cpp) ----------------------------------------------
    // One frame in frame slot `slot` (0 or 1), presented to the window, or drawn into
    // `offscreen` (colour image, left in TRANSFER_SRC_OPTIMAL) when it is given. Sets
    // frame_submit_failed when the slot's work could not be submitted.
    void tick(uint32_t slot, const rhi::GpuImage* offscreen);
    // The water-material compile (app/shader_compile.h) on this object's members;
    // the clock is the process clock (elapsed_seconds), which also stamps
    // shader_compile.last_edit_time.
    void trigger_shader_compile();
    void poll_shader_compile();
    // The liquid renderer holds the water material's node-graph pipelines (both the
    // surface mesh's and the composite's): false until a compile has built them.
    bool has_shader_node_pipelines() const;

    // ---- Editor frame (viewport_only_ui.cpp) ----------------------------------------
    // One editor frame: the editor the program installed in `editor_draw_ui`, or,
    // without one, the viewport image over the whole window.
    void draw_ui();
    // Stores a new viewport target size for a panel of `size` logical pixels (the
    // run loop rebuilds the targets): framebuffer scale and, in interactive runs,
    // the settings' resolution scale, each side 64..4096.
    void request_viewport_size(ImVec2 size);

    // ---- The editor (editor/, installed by the program) -----------------------------
    // Defined in the editor layer; nothing in app/ calls them, so the shell links
    // without it. editor_frame.cpp: the frame, its dock layout and pop-ups; one file
    // per panel or pair of panels for the rest.
    void draw_editor_frame();
    void build_default_layout(ImGuiID dock_space);
    void handle_shortcuts();
    void draw_main_menu_bar();
    // The strip along the window's bottom that shows status_text (status_bar.cpp).
    void draw_status_bar();
    void draw_viewport_panel();
    void draw_outliner();
    void draw_properties_panel();
    // The Properties tabs, one member per tab (properties_panel.cpp calls the
    // selected one inside "PropContent"): properties_render_world.cpp,
    // properties_scene_tabs.cpp (domain, object, modifiers),
    // properties_look_tabs.cpp (fluid, material, studio), export_panel.cpp.
    void draw_render_tab();
    void draw_world_tab();
    void draw_domain_scene_tab();
    // Under the Transform header while the graph drives: which of the object's fields
    // the graph keys, and that an edit sets the key at the current frame.
    void draw_keyed_hint(const SceneObject& object);
    void draw_object_tab();
    void draw_modifiers_tab();
    void draw_fluid_simulation_tab();
    void draw_material_shading_tab();
    void draw_export_panel_tab();
    void draw_studio_tab();
    void draw_node_graph_window();
    void draw_timeline_panel();
    void draw_profiler_panel();
    // -- Node graph editors (editor/sim_graph_editor.cpp, editor/shader_graph_editor.cpp):
    // the two tabs of the Node Graph window and their inspectors.
    void draw_sim_graph_editor();
    void draw_shader_graph_editor();
    void draw_sim_node_inspector();
    void draw_shader_node_inspector();
    void draw_add_popup();
    void draw_shading_popup();
    void draw_preferences_modal();
    // ---- Preferences modal tabs (editor/preferences_modal.cpp) -------------------
    // One member per tab, drawn inside "PrefContent"; the accessibility tab
    // returns whether a switch that changes the theme moved this frame.
    void draw_preferences_general();
    void draw_preferences_keybinds();
    void draw_preferences_render();
    bool draw_preferences_accessibility();
    void draw_preferences_simulation();

    // ---- Automated modes --------------------------------------------------------
    // Each is called on a freshly constructed object, starts it (automated) and
    // shuts it down itself; the result is the process exit code (0 or 1, or 130/143
    // when SIGINT/SIGTERM stopped it).
    // --render-offline (offline_render_cli.cpp): simulate `scene` for `frames`
    // blocking steps, path-trace the last state into prefix.exr / prefix.png and
    // write the Cycles folder prefix_cycles.
    int render_offline_cli(const std::string& prefix, const std::string& scene_name, uint32_t frames,
                           uint32_t samples, uint32_t width, uint32_t height);
    // --capture-demo (demo_capture.cpp): one of the demo scenes rendered frame by
    // frame into a raw RGBA8 file, or timed ("bench").
    int capture_demo(const DemoCaptureConfig& config);
    // --capture-ui (ui_capture.cpp): the editor staged in `view` ("shader-look",
    // "ember-vdb", "mesh-export", anything else the simulation set-up), 36 frames
    // drawn offscreen at the window's size, the last saved as a PNG.
    int capture_ui(const std::string& out_png, const std::string& view);
    void stage_capture_view(const std::string& view);
    void stage_capture_dual_plume();
    void stage_capture_water_look();
    void stage_capture_look(float exposure_ev, float extinction, float emission);

    // ---- Projects (project_actions.cpp) ----------------------------------------------
    // File > New Scene: ends a running modal transform, puts in the default pyro
    // scene and the new-scene camera (target (0, 0, 1.5), distance 12, yaw -45,
    // pitch 24, field of view 45, near plane 0.05, perspective), leaves graph
    // driving, the ocean and the VDB cache, drops the mesh SDF (on the device as
    // well when there is one), gives the scene the preferences' "Default Domain
    // Resolution" and "Default Liquid Substeps", and asks for a reset with the
    // simulation graph rebuilt from the new scene.
    void start_new_scene();
    // Each sets status_text; a failure leaves the workspace as it was.
    // A VivivAzi project becomes a fresh scene, camera and simulation graph.
    bool load_ember_project(const std::filesystem::path& path);
    // The import's work on a project already read (`read_ms` for the status line).
    void apply_ember_project(const io::EmberProject& project, const std::filesystem::path& path, double read_ms);
    // The project an export writes: the graph, the live summary and, when the graph
    // has neither emitters nor forces, the visible scene's records.
    void fill_ember_project(io::EmberProject& project) const;
    // The graph and the live state written as a VivivAzi project.
    bool export_ember_project(const std::filesystem::path& path);
    // The active mode's live GPU volume (liquid level set or gas scalars) as OpenVDB.
    bool export_volume_vdb(const std::filesystem::path& path);
    // Acts on the answer a file dialog parked (the tick's first step).
    void process_pending_dialog();

    // ---- Opening files and the VDB cache (open_file.cpp, vdb_cache.cpp) ---------------
    // Any supported file, by its lower-cased extension: a project, a VDB cache, a
    // scene preset, an environment image or a mesh imported as a mesh collider.
    // True when the file was opened and applied; every outcome leaves status_text.
    bool open_file(const std::filesystem::path& path);
    // A .vdb file and the numbered sequence it belongs to become a cache played on
    // the timeline in a fresh one-domain scene; false (workspace untouched) when the
    // file cannot be read, or (cache inactive) when its frame does not load.
    bool open_vdb_cache(const std::filesystem::path& path);
    // Cache file `frame` (clamped to the sequence) read, imported into the CPU gas
    // atlas and uploaded to the GPU gas atlas. A failure keeps the last volume and
    // vdb_cache_frame, sets status_text and is remembered in vdb_cache_failed_frame.
    bool load_vdb_cache_frame(int32_t frame);
    // Playback stops and forgets its sequence (files, loaded frame, status line);
    // the solvers and the graph are left as they are. Every mode that takes over
    // the viewport (a new scene, a project, a starter, a solver mode) calls it.
    void end_vdb_cache_playback();
    // "VDB Cache: Live" and "Resume Live Simulation": playback ends, the graph is
    // rebuilt from the scene and the solver resets.
    void resume_live_simulation();
    // import_path (the Export & Output tab's "Mesh File") into shapes.meshes[3]; on
    // failure the old mesh stays.
    bool load_custom_mesh();

    // ---- Presets and settings (preset_actions.cpp) ------------------------------------
    // A scene preset file applied to the scene, solvers, look and camera; false (an
    // ERROR line, nothing changed) when the file cannot be read.
    bool load_scene_preset(const std::filesystem::path& path);
    // The current set-up saved as a scene preset.
    bool save_scene_preset(const std::filesystem::path& path);
    // The auto-save: every "Auto-Save Interval (min)" minutes (0 = never) of an
    // interactive run, the current set-up as a scene preset in the settings folder
    // (auto_save_file). A file of that name that is not an earlier auto-save (its
    // description differs) is never written over. The status line and the project
    // name stay as they were. True when it wrote the file; the run loop calls it
    // once a frame with the seconds since start.
    bool auto_save_scene_if_due(double now_seconds);
    std::filesystem::path auto_save_file() const;
    // Starter graph 0..3 built and made to drive the scene.
    void apply_sim_graph_preset(int32_t preset);
    // The settings pushed into the running shell (and the defaults' look with
    // `apply_defaults`), then saved unless automated.
    void apply_settings(bool apply_defaults);

    // ---- Domain, solver mode and starter scenes (scene_actions.cpp) ----------------
    // Sets grid_preset to the clamped preset, then (with a device) resizes only the
    // main gas solver to the preset's brick grid and capacity (resize_gas_domain).
    // On success the scene's first Sparse Domain takes the preset, the mesh SDF
    // counts as gone and the status line says the new size; a refused size keeps
    // the old domain and says so. False without a device or when the solver refused.
    bool apply_domain_resolution(int32_t preset);
    // Turns the workspace into starter scene `preset` ("Dam Break", "Splash Drop",
    // "Waterfall Basin", "Ocean Wake"): the liquid solver started (ensure_liquid),
    // VDB cache playback ended, liquid mode with closed walls, the ocean only for
    // "Ocean Wake" while the graph does not drive, the scene objects placed
    // (apply_liquid_starter_to_scene), the liquid solver reset and seeded with the
    // starter, the timeline at its start and, unless the graph drives, the mesh SDF
    // dropped and the simulation graph rebuilt. Without a device the solver steps
    // are left out.
    void apply_liquid_preset(int32_t preset);
    // After solver_mode changed: the scene drives the solvers again (the graph no
    // longer does), VDB cache playback stops, the liquid surface is re-meshed in
    // liquid mode, and the simulation graph is rebuilt from the scene.
    void apply_solver_mode_change();

    // ---- Scene and simulation graph (graph_sync.cpp) ---------------------------------
    // The two views of one set-up kept in step: the scene that the outliner,
    // properties and viewport edit, and the simulation graph that the node editor
    // edits and that can drive the solvers. Each scene object remembers its mirror
    // node in graph_node_id; the field rules are graph_sync.h's.
    // The whole graph anew from the scene (a scene that replaced the last one: new
    // scene, presets, imports, a solver mode change): the solver node of
    // solver_mode with its parameters, one node per object and modifier, the
    // surface mesher in liquid mode and the cache node, laid out with the canvas
    // fit pending. The selected node stays when it still exists, else the selected
    // object's node, else the solver's is selected.
    void rebuild_sim_graph_from_scene();
    // One edited object into its mirror node; one that has no node (any more) joins
    // the graph as an added object does.
    void sync_object_to_graph(const SceneObject& object);
    // The same for a modifier's card.
    void sync_modifier_to_graph(const SceneModifier& modifier);
    // Objects and modifiers added, copied or removed while the graph keeps its work:
    // the keys, links and values of every node whose object or modifier remains, and
    // the nodes no object mirrors (solver, particles, exports). A new object's or
    // modifier's node joins linked with the solver, in a free spot of the editor; a
    // copy's node starts from its source's values (not its keys); a removed one's
    // node goes with its links. The selection follows the rebuild's rule.
    // These four edit the scene and the graph together:
    int32_t add_scene_object(SceneObjectKind kind, int32_t force_sub_type = -1);
    int32_t add_scene_modifier(SceneModifierKind kind);
    int32_t duplicate_selected_object();
    bool delete_selected_object();
    // Any other structural edit: take the mirrored nodes before it, edit the scene,
    // then bring the graph in step.
    std::vector<int32_t> mirrored_sim_nodes() const;
    void sync_sim_graph_structure(const std::vector<int32_t>& mirrored_before);
    // Every hidden object shown again, each pushed into its node.
    void unhide_all_objects();
    // Replaces the scene's objects (modifiers stay) by the graph's, inserting a
    // "Sparse Domain" in front when the graph has no Domain node; the solver mode
    // and the solver parameters follow the graph's solver node.
    void apply_sim_graph_to_scene();
    // While the graph drives, every object field a node's keyframe track animates
    // takes the track's value at the current frame (and the solver's keyed strength
    // the tab's Buoyancy or Gravity), so that panels, gizmo and overlay show where
    // the evaluation puts it; the time posed is kept in keyed_pose_time (NaN while
    // the scene drives). An edit pushed afterwards keys the fields it changed.
    void pose_keyed_objects();
    // The Fluid Simulation tab's solver values (buoyancy, vorticity, turbulence or
    // gravity, viscosity, surface tension) into the solver node the evaluation takes
    // them from; a keyed strength gets its key at the current frame while the graph
    // drives.
    void sync_solver_to_graph();
    // A grab, rotate or scale of the selected object by the modal tool. The begin
    // holds the tracks of the object's node and the time the object was posed at;
    // while the tool runs the object shows what the tool makes of it (the pose leaves
    // it alone), and every push keys from what was held, so a confirm sets the key
    // of the current frame for each keyed field the tool changed and a cancel leaves
    // the tracks as they were. The end confirms (keep) or cancels the tool on the
    // selected object and pushes the object into its node.
    void begin_modal_transform(int32_t mode);
    void end_modal_transform(bool keep);

    // ---- Scene builders over this object's members (shell_scene_builders.cpp) -----
    // The free functions of scene_builders.h with the members they read, the shape
    // meshes and the wire cache.
    // The scene's sources for this frame, with the timeline curve when it is enabled.
    void build_sim_inputs(std::vector<sim::GpuEmitter>& emitters, std::vector<sim::GpuCollider>& colliders,
                          bool liquid, std::vector<sim::GpuForceField>* force_fields,
                          MeshSourceRequest* mesh_source, sim::ParticleSettings* particles) const;
    // The overlay lines of this frame (graph_output: this frame's evaluation, may be null).
    uint32_t build_overlay_geometry(std::vector<OverlayVertex>& out, const nodes::SimGraphOutput* graph_output);
    uint32_t pack_gpu_lights(std::array<render::ShaderLight, render::kMaxShaderLights>& lights,
                             const nodes::SimGraphOutput* graph_output) const;
    glm::vec3 sun_direction() const;
    // At the scene's current frame.
    const io::TriangleMesh& resolve_shape_mesh(int32_t shape, const std::string& file);

    // ---- Environment image (environment_actions.cpp) --------------------------------
    // Shared by the World tab and opening an .hdr or .exr file.
    // An .hdr or .exr file as the environment (sky and lighting): read into a
    // temporary image, shown while the device exists, show_skybox on, the path in
    // hdri_path and the status "Loaded HDRI (WxH) -> name". A file that does not
    // load, or an image the device refuses, keeps the environment that was shown
    // and every flag; the status begins "HDRI load failed: " and says why.
    bool load_environment_file(const std::filesystem::path& path);
    // The procedural sky of a preset (clamped 0..3) at 256 x 128 as the
    // environment; its name goes into hdri_path. False when the device refused it.
    bool apply_environment_preset(int32_t preset);

    // ---- Export & Output (export_actions.cpp, vfx_flipbook_export.cpp) -------------
    // What the "Export & Output" tab starts. Each export waits for the device to be
    // idle, writes into the output folder (export_output_folder) with the timeline
    // frame in its file names, and reports in status_text; true when all its files
    // were written.
    std::filesystem::path export_output_folder() const;
    // quellhaven_frame_N.vdb with vdb_compression.
    bool export_frame_vdb();
    // Liquid mode: liquid_frame_N.obj, then .glb, then .abc.
    bool export_liquid_surface_mesh();
    // render_frame_N.png (the display image) and .exr (the HDR colour).
    bool export_viewport_images();
    // The offline path tracer into beauty_frame_N.exr and .png.
    bool render_offline_beauty_frame();
    // The Blender bridge folder cycles_export/.
    bool export_cycles_bridge_folder();
    // Four simulation frames x six raymarcher passes as the flipbook pack
    // quellhaven_vfx_*.png with its manifest, into `folder`. Advances the live GPU
    // gas solver by three steps (gas mode, no cache playing).
    bool export_vfx_aov_flipbook_sequence(const std::filesystem::path& folder);
    // The request the two offline buttons share, from the viewport, camera and look.
    render::OfflineRenderParams offline_render_request() const;
    // Runs one export of the tab; false for `none` and for a failed export. Logs
    // how long it blocked.
    bool run_export_request(ExportRequest request);
    // The export a button of the tab parked in an earlier frame, run now; false when
    // none waited. The editor frame calls it before its panels, so a clicked export
    // runs whatever the user does next (another tab, another panel).
    bool run_parked_export();

private:
    // ---- Run loop steps (app_run.cpp) -------------------------------------------------
    void apply_liquid_smoke_schedule();
    bool rebuild_swapchain(int width, int height);
    // The targets at the requested size, the old ones while a resize drag settles, or
    // new ones; false when they could not be made.
    bool viewport_targets_ready(double now);
    void log_smoke_summary(bool liquid);

    // ---- Tick steps (app_tick.cpp) ----------------------------------------------------
    bool wait_frame_slot(uint32_t slot);
    void read_frame_statistics();
    void apply_pending_reset();
    void follow_domain_object();
    bool acquire_swapchain_image(FrameResources& frame, uint32_t& image_index);
    void apply_graph_environment(const nodes::SimGraphOutput& graph);
    // Shows `image` as the environment (sky and lighting), only while the device
    // exists: waits for the device, uploads it to the raymarcher and rebinds the
    // viewport background. False, with the previous environment kept, when there
    // is no device or the upload fails.
    bool apply_environment(const HdriImage& image);
    uint32_t write_overlay_lines(uint32_t slot, const nodes::SimGraphOutput* driving_graph);
    void step_cpu_gas(const FrameSources& sources);
    void clear_stale_mesh_sdf(sim::BrickAtlas& atlas, bool mesh_requested);
    void match_gas_domains(const std::vector<nodes::DomainBox>& boxes);
    void voxelize_mesh_source(VkCommandBuffer cmd, uint32_t slot, const MeshSourceRequest& request,
                              sim::BrickAtlas& atlas);
    void record_simulation(VkCommandBuffer cmd, uint32_t slot, const FrameSources& sources,
                           const nodes::SimGraphOutput* driving_graph);
    void record_liquid_renderers(VkCommandBuffer cmd, uint32_t slot, const FrameCamera& view,
                                 const nodes::SimGraphOutput* graph);
    render::VolumeRenderParams volume_render_params(const FrameCamera& view, const nodes::SimGraphOutput* graph) const;
    void record_gas_volumes(VkCommandBuffer cmd, uint32_t slot, const FrameCamera& view,
                            const nodes::SimGraphOutput* graph);
    void record_ui_composite(VkCommandBuffer cmd, uint32_t slot, const rhi::GpuImage* offscreen,
                             uint32_t image_index);
    bool submit_frame(uint32_t slot, const rhi::GpuImage* offscreen, uint32_t image_index);
    void restore_frame_fence(uint32_t slot, bool acquired_image);
    void present_frame(uint32_t image_index);

    // ---- Opening files (open_file.cpp) -------------------------------------------------
    bool import_mesh(const std::filesystem::path& path);

    // ---- A step the exports share (export_actions.cpp) ---------------------------------
    // For an export of the viewport targets: the device idle, then both readback
    // buffers at the targets' size. False, with `failure` + the reason in
    // status_text, when there is no device or no targets, or the buffers cannot be
    // made.
    bool start_viewport_readback(ViewportReadback& readback, const std::string& failure,
                                 const std::string& no_buffers_reason);

    // ---- A step the actions share (scene_actions.cpp) ---------------------------------
    // The set-up goes on without the mesh source the shell put into these atlases:
    // mesh_sdf_uploaded false and, with a device, the device waited for (frames in
    // flight may still read the source) before each atlas's mesh SDF is cleared.
    void drop_mesh_sdf(std::initializer_list<sim::BrickAtlas*> atlases);

    // ---- Start-up steps (app_startup.cpp) ----------------------------------------
    bool startup_fault(StartupFault fault) const { return startup_test_hooks.fail_at == fault; }
    bool create_frame_objects();
    bool create_composite_binding();
    bool start_renderers();
    bool load_initial_content(bool liquid);
    bool start_imgui();
    void destroy_frame_objects();
    void destroy_imgui();
    // Writes the window layout to layout_file when Dear ImGui asks for it (or
    // `always`), through a temporary file, so a kill mid-write keeps the old layout.
    void save_layout_file(bool always);
    // The initial content's steps (--open, --preset).
    bool open_initial_file(const std::filesystem::path& path);
    bool load_initial_preset(const std::filesystem::path& path);

public:
    // ======== 1. Window and frame machinery ========================================
    // The window, the context and what every frame uses; the composite set through
    // which the grid sees the environment; the Dear ImGui context, its renderer and
    // the dock layout (which outlives the context).
    SDL_Window* window = nullptr;
    rhi::VkContext vk;
    rhi::Swapchain swapchain;  // format B8G8R8A8_UNORM until created
    rhi::GpuProfiler profiler;
    std::array<FrameResources, kFramesInFlight> frames{};
    std::vector<VkSemaphore> render_finished;  // one per swapchain image
    VkDescriptorPool composite_pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout composite_set_layout = VK_NULL_HANDLE;
    // One set and one uniform copy per frame slot, so the host never rewrites a
    // uniform that a frame in flight reads: set s binds copy s.
    std::array<VkDescriptorSet, kFramesInFlight> composite_set{};
    rhi::FrameSlotBuffer composite_ubo;
    VkPipelineLayout grid_layout = VK_NULL_HANDLE;
    VkPipeline grid_pipeline = VK_NULL_HANDLE;
    bool show_skybox = false;      // "Show Skybox Backdrop"
    float ibl_intensity = 0.85f;   // "IBL Intensity"
    float hdri_rotation = 0.0f;    // radians (shown in degrees)
    float sky_exposure = 1.0f;     // "Sky Exposure"
    VkPipelineLayout gizmo_layout = VK_NULL_HANDLE;
    VkPipeline gizmo_pipeline = VK_NULL_HANDLE;
    ImGuiContext* imgui_context = nullptr;
    ImGuiRenderer imgui_renderer;
    DockLayout dock;
    // The editor's frame, set by the program before the run (editor/editor_frame.h);
    // null draws the viewport alone. A pointer, so app/ never depends on the editor.
    void (*editor_draw_ui)(AppShell& shell) = nullptr;

    // ======== 2. Viewport targets ===================================================
    // The four off-screen images the viewport renders into and the panel shows.
    uint32_t viewport_width = 0;  // 0 exactly when no targets exist
    uint32_t viewport_height = 0;
    rhi::GpuImage viewport_hdr;    // RGBA16F colour
    rhi::GpuImage viewport_depth;  // D32 depth
    rhi::GpuImage viewport_aov;    // second RGBA16F colour (AOV)
    rhi::GpuImage viewport_ldr;    // RGBA8 display image
    ImTextureID viewport_texture = nullptr;  // viewport_ldr as registered with imgui_renderer
    VkSampler viewport_sampler = VK_NULL_HANDLE;  // how the panel samples viewport_ldr
    uint32_t viewport_request_width = 1280;  // what the targets are to be; the run loop applies it
    uint32_t viewport_request_height = 720;

    // ======== 3. Solvers and renderers ==============================================
    sim::PyroSolver pyro;           // the main GPU gas solver
    sim::CpuPyroSolver cpu_pyro;
    sim::LiquidSolver liquid;
    sim::OceanSpectrumSolver ocean;
    render::VolumeRaymarcher raymarcher;
    render::LiquidRenderer liquid_renderer;
    render::OceanRenderer ocean_renderer;
    render::StylizedPass stylized_pass;
    render::OcioColorPass color_pass;

    // ======== 4. Simulation parameters and statistics ==============================
    sim::PyroParams pyro_params;
    sim::LiquidParams liquid_params;
    sim::PyroStats pyro_stats;
    sim::LiquidStats liquid_stats{.particle_capacity = sim::kLiquidParticleCapacity,
                                  .whitewater_capacity = sim::kWhitewaterParticleCapacity};
    sim::LiquidPreset liquid_preset = sim::LiquidPreset::DamBreak;

    // ======== 5. Look and frame flags ===============================================
    int32_t liquid_surface_mode = 0;  // "Liquid Surface": 0 surface-nets mesh, 1 screen-space fluid
    float water_absorption = 0.65f;
    float ssfr_particle_scale = 1.15f;
    bool surface_mesh_dirty = true;   // the liquid moved since the last surface-nets pass
    bool reset_requested = false;     // the next tick resets the active solver
    int32_t diagnostic_overlay = 0;   // 0 Beauty, 1 Brick Occupancy, 2 Divergence, 3 Pressure
    float volume_extinction = 2.6f;
    float fire_emission = 8.5f;
    render::ColorPassParams color;    // view transform, exposure, contrast, saturation
    float ink_outline_px = 1.5f;
    float stylized_edge_bias = 0.05f;  // the tick puts the camera's near plane here
    float stylized_depth_scale = 1.8f;
    float stylized_normal_scale = 1.15f;
    float stylized_ink_strength = 0.08f;
    glm::vec3 ink_color{0.02f, 0.032f, 0.052f};
    float flow_normal_strength = 0.42f;
    float caustics_intensity = 0.9f;
    float refraction_strength = 0.85f;
    float toon_bands = 3.0f;
    float shadow_tint_mix = 0.68f;
    float voronoi_foam_scale = 3.8f;
    float shoreline_width = 0.14f;
    float refraction_ior = 1.333f;
    float specular_intensity = 1.65f;
    float foam_threshold = 0.3f;
    glm::vec3 deep_color{0.015f, 0.11f, 0.215f};
    glm::vec3 shallow_color{0.085f, 0.48f, 0.61f};
    glm::vec3 shadow_hue_tint{0.105f, 0.082f, 0.26f};

    // ======== 6. Water-material graph and its compile ==============================
    nodes::ShaderGraph shader_graph;  // material preset 0
    int32_t shader_preset_index = 0;
    bool use_shader_graph = false;    // water drawn with the compiled graph
    bool node_graph_shader_tab = false;
    bool show_glsl = false;
    // The compile's state: staleness, the running task, the debounce, the last
    // result's time, error text (status) and the water-mesh GLSL the editor shows.
    ShaderCompileState shader_compile;
    int32_t selected_shader_node = -1;
    int32_t dragged_shader_node = -1;
    bool shader_link_drag = false;
    int32_t shader_link_source_node = 0;
    int32_t shader_link_source_socket = 0;
    glm::vec2 shader_add_position{260.0f, 120.0f};

    // ======== 7. Scene, camera and tools ============================================
    Scene scene;  // the default scene
    OrbitCamera camera;
    ModalTransformTool modal_tool;  // saved scale (1, 1, 1) until a tool runs
    // Typed characters reach the editor as text (set the first time any arrives).
    // From then on the frame's typed text types the modal tool's numbers, and
    // the digit keys no longer do, so a number is never typed twice.
    bool typed_text_arrives = false;
    // A modal transform ran at the end of the last editor frame: a left click of
    // this frame confirmed it (the shortcuts act before the panels), so the
    // viewport neither picks nor grabs a gizmo handle with that click.
    bool viewport_modal_ran_last_frame = false;
    UiStyleOptions ui_style;
    sim::MeshSdfVoxelizer mesh_voxelizer;
    sim::GpuParticleSystem particles;  // capacity kMaxSecondaryParticles
    sim::ParticleStats particle_stats{0, 0};  // live, capacity: nothing until the system reports

    // ======== 8. Simulation graph and timeline editing ===============================
    nodes::SimGraph sim_graph;  // its preset 0
    int32_t sim_preset_index = 0;
    bool drive_from_sim_graph = false;  // "Drive From SimGraph" / "Drive Viewport"
    int32_t selected_sim_node = -1;
    int32_t dragged_sim_node = -1;
    bool sim_link_drag = false;
    int32_t sim_link_source = 0;
    std::string sim_graph_status;
    int32_t timeline_track_index = 0;
    int32_t timeline_interp_mode = 0;
    float keyed_pose_time = std::numeric_limits<float>::quiet_NaN();  // pose_keyed_objects
    // What begin_modal_transform held: the node (0 for none), its tracks and the time
    // the object was posed at when the tool began. A rebuild of the graph lets it go.
    struct ModalHold {
        int32_t node = 0;
        std::vector<nodes::KeyframeTrack> tracks;
        float pose_time = std::numeric_limits<float>::quiet_NaN();
    } modal_hold;

    // ======== 9. Shape meshes, paths and editor requests =============================
    // The meshes of the shapes mesh sources name: blade, torus and icosphere (built at
    // start-up), the last imported static mesh, an animated import and its sample.
    ShapeMeshes shapes;
    std::string status_text;      // the editor's status line
    char export_dir[256] = "exports";
    char import_path[256] = {};
    const char* focus_window_request = nullptr;  // window title focused every frame, or null
    UiFonts fonts;
    int32_t properties_tab = 5;
    bool needs_default_layout = false;
    // The window layout's file ("imgui.ini" in the working folder) of an interactive
    // run; empty in automated runs, which keep no layout.
    std::string layout_file;
    bool add_popup_requested = false;
    bool shading_popup_requested = false;
    bool sim_add_node_requested = false;
    bool shader_add_node_requested = false;
    glm::vec2 add_node_position{260.0f, 140.0f};
    bool viewport_hovered = false;
    bool node_graph_hovered = false;
    bool sim_canvas_hovered = false;
    bool shader_canvas_hovered = false;

    // ======== 10. Presentation, modes and ocean ======================================
    bool vsync = false;
    bool swapchain_dirty = false;
    double viewport_request_time = 0.0;  // seconds; when the requested size last changed
    int32_t solver_mode = 0;  // 0 gas, 1 liquid
    int32_t backend = 0;      // gas backend: 0 GPU, 1 CPU
    bool ocean_enabled = false;  // "Enable FFT Ocean"
    sim::OceanParams ocean_params;
    float ocean_time = 0.0f;
    bool ocean_spectrum_valid = false;
    float ocean_last_time = -1.0f;
    sim::OceanParams ocean_last_params;
    int32_t offline_spp = 32;     // "Path Samples (SPP)"
    bool offline_denoise = true;  // "A-Trous Denoiser"

    // ======== 11. Start-up requests, project and VDB cache ===========================
    std::string initial_preset;  // --preset
    std::string initial_file;    // --open
    std::string project_name = "Default Pyro Scene";
    bool vdb_cache_active = false;
    std::vector<std::filesystem::path> vdb_cache_files;
    int32_t vdb_cache_frame = -1;  // index of the loaded file
    double vdb_cache_load_ms = 0.0;
    io::VdbVolume vdb_cache_volume;
    std::string vdb_cache_status;
    // Opening files and the VDB cache: the index whose load failed last, so the
    // tick does not read a broken file again on every frame; -1 once the timeline
    // leaves that index, a frame loads or another cache opens.
    int32_t vdb_cache_failed_frame = -1;

    // ======== 12. File dialogs and presets ===========================================
    // The native dialogs and their hand-off: an answer lands in
    // file_dialogs.slot() (kind and path under the slot's mutex) on the dialog's
    // thread and is taken on the main thread by process_pending_dialog.
    FileDialogService file_dialogs;
    std::vector<std::filesystem::path> scene_presets;  // listed at start-up

    // ======== 13. Canvases, lighting and overlays ====================================
    int32_t foam_steps = 3;
    // The node editors' canvases: pan, zoom, the screen origin and size they were
    // drawn at (for zooming about a pivot), a pending fit and the size of the frame
    // before (for the fit while the layout settles).
    CanvasView shader_canvas;
    CanvasView sim_canvas;
    float pinch_zoom = 1.0f;  // product of this frame's pinch scales
    float sun_azimuth = -39.0f;   // degrees
    float sun_elevation = 46.0f;  // degrees
    glm::vec3 backdrop_color{0.015f, 0.017f, 0.02f};  // "Backdrop Clear"
    bool show_grid = true;    // "Floor Grid"
    bool show_gizmos = true;  // "Object Gizmos"
    bool show_hud = true;     // "Live Stats HUD"
    char outliner_filter[64] = {};

    // ======== 14. Extra gas domains, gizmo and volume output =========================
    // Solvers of the second to fourth gas domains; created and destroyed only by the
    // tick and by shutdown.
    std::vector<std::unique_ptr<sim::PyroSolver>> extra_pyro;
    int32_t grid_preset = 0;  // "Grid Resolution"
    GizmoState gizmo;         // gizmo.mode is the transform gizmo mode
    int32_t volume_aov = 0;   // "Volume AOV" 0..5
    glm::mat4 prev_view_proj{1.0f};

    // ======== 15. Ramps, curves, environment and VDB import ==========================
    nodes::ColorRamp color_ramp;   // four stops of the fire ramp
    nodes::SplineCurve mod_curve;  // (0, 0), (0.5, 0.5), (1, 1)
    int32_t ramp_selected_stop = 0;
    int32_t curve_selected_point = 0;
    bool use_custom_ramp = false;
    bool curve_enabled = false;
    int32_t hdri_preset = 0;
    char hdri_path[256] = {};
    int32_t vdb_compression = 2;  // 0 "None (Raw)", 1 "Zip / Zlib", 2 "Blosc LZ4"
    io::VdbImportOptions vdb_import;
    std::vector<std::string> vdb_grid_names;

    // ======== 16. Mesh sources and their voxelisation cache ==========================
    WireMeshCache wire_cache;  // the unique edges of the last mesh the overlay drew
    bool mesh_sdf_uploaded = false;  // the active atlas holds a mesh SDF put there by the shell
    int32_t sdf_last_shape = -1;
    int32_t sdf_last_mode = 0;
    std::string sdf_last_path;
    glm::mat4 sdf_last_transform{0.0f};

    // ======== 17. Timing, settings and run flags =====================================
    std::vector<rhi::GpuTiming> gpu_timings;  // last non-empty list of GPU scopes
    double last_cpu_ms = 0.0;
    double fps_smoothed = 60.0;
    double frame_ms_smoothed = 16.67;
    double gpu_ms_smoothed = 0.0;
    double last_frame_time = 0.0;       // seconds
    double playback_accumulator = 0.0;  // seconds not yet turned into timeline frames
    uint64_t vram_usage = 0;
    uint64_t vram_budget = 0;
    uint32_t frame_counter = 0;  // its lowest bit is the frame slot
    AppSettings settings;
    // When the auto-save's interval began (seconds since start); -1 while it is off.
    double auto_save_clock = -1.0;
    bool automated = false;
    // The editor capture is automated but sizes the viewport's targets to its panel,
    // as a user's editor does (other automated runs keep their fixed size).
    bool viewport_follows_panel = false;
    bool backend_from_command_line = false;
    bool preferences_open = false;
    int32_t preferences_tab = 0;
    int32_t keybind_capture = -1;
    bool window_focused = true;
    int32_t graph_env_preset = -1;
    std::string graph_env_path;
    StartupTimings startup_timings;
    StartupTestHooks startup_test_hooks;
    // A frame's submission failed (or its slot could not be waited for): the run
    // loop ends with exit code 1 instead of waiting on a fence nothing signals.
    bool frame_submit_failed = false;
    FrameTestHooks frame_test_hooks;

    // ======== 18. Export & Output ======================================================
    // The export a button of the tab asked for; the editor frame after the click,
    // which showed "Exporting..." in the status line, runs it (run_parked_export).
    ExportRequest pending_export = ExportRequest::none;
    double last_export_ms = 0.0;  // how long the last export blocked the frame

private:
    // How far start-up got, for shutdown: the settings were reset (and loaded),
    // and the style block was taken from them. Shutdown saves only settings that
    // start-up prepared, so a start-up that failed early never writes the
    // defaults over the user's file.
    bool settings_prepared_ = false;
    bool style_from_settings_ = false;
    // The liquid solver's and renderers' start, deferred to first use (ensure_liquid).
    sim::BrickAtlasConfig liquid_domain_{};
    bool liquid_started_ = false;
    bool liquid_failed_ = false;
    bool particles_started_ = false;
    bool particles_failed_ = false;
};

}  // namespace qh::ui
