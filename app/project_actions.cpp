// A new scene, and VivivAzi projects in the workspace: a project read into a fresh scene, camera and
// simulation graph; the graph and the live state written back as a project; the
// live GPU volume exported as OpenVDB. The file work is the format layer's
// (io/project/ember_file.h, interchange/ember_graph.h, interchange/vdb_gpu_atlas.h).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>

#include "app/app_shell.h"
#include "app/domain_resolution.h"
#include "app/graph_sync.h"
#include "core/log.h"
#include "interchange/ember_graph.h"
#include "interchange/vdb_gpu_atlas.h"
#include "io/project/ember_file.h"
#include "ui/node_layout.h"

namespace qh::ui {

namespace {

// Domains with at least this many bricks on every axis are described by the
// exchange grid (at least 128 voxels across x); smaller ones by their own grid.
constexpr uint32_t kExchangeGridMinBricks = 16;

void append_domain(Scene& scene, const io::EmberProject& project, int32_t& next_id) {
    SceneObject domain;
    domain.id = next_id++;
    domain.name = "Ruver Domain";
    domain.kind = SceneObjectKind::SparseDomain;
    const float s = std::max(0.005f, project.voxel_size);
    const glm::vec3 g = glm::vec3(project.grid_resolution) * s;
    const float largest = std::max({g.x, g.y, g.z, 0.001f});
    domain.scale = glm::clamp(g * (4.0f / largest), glm::vec3(2.0f), glm::vec3(8.0f));
    domain.location = {0.0f, 0.0f, domain.scale.z * 0.5f};
    scene.objects.push_back(std::move(domain));
}

void append_summary_objects(Scene& scene, const io::EmberProject& project, int32_t& next_id) {
    for (const io::EmberEmitter& record : project.emitters) {
        SceneObject object;
        object.id = next_id++;
        object.name = record.name.empty() ? "Ruver Emitter" : record.name;
        object.kind = SceneObjectKind::SmokeEmitter;
        object.location = record.position;
        object.scale = glm::max(glm::vec3(0.25f), record.half_extents * 2.0f);
        object.volume_shape = record.shape;
        object.fuel_rate = record.fuel_rate;
        object.density_rate = record.smoke;
        object.temperature = record.temperature;
        object.initial_velocity = {0.0f, 0.0f, 1.8f};
        scene.objects.push_back(std::move(object));
    }
    if (project.emitters.empty()) {
        SceneObject object;
        object.id = next_id++;
        object.name = "Ruver Emitter";
        object.kind = SceneObjectKind::SmokeEmitter;
        object.location = {0.0f, 0.0f, 0.55f};
        object.scale = {0.75f, 0.75f, 0.45f};
        scene.objects.push_back(std::move(object));
    }
    for (const io::EmberForce& record : project.forces) {
        SceneObject object;
        object.id = next_id++;
        object.name = record.name.empty() ? "Ruver Force" : record.name;
        const int32_t kind = std::clamp(record.kind, 0, 10);
        object.kind = record.kind == 10 ? SceneObjectKind::KillBox : SceneObjectKind::ForceField;
        object.force_type = static_cast<ForceType>(kind);
        object.location = record.position;
        object.direction = record.direction;
        object.strength = record.strength;
        object.radius = record.scale;
        object.frequency = record.lacunarity;
        object.scale = glm::vec3(0.75f);
        scene.objects.push_back(std::move(object));
    }
    for (const io::EmberCollider& record : project.colliders) {
        SceneObject object;
        object.id = next_id++;
        object.name = record.name.empty() ? "Ruver Collider" : record.name;
        object.kind = record.is_box == 1 ? SceneObjectKind::BoxCollider : SceneObjectKind::SphereCollider;
        object.location = record.position;
        object.scale = glm::max(glm::vec3(0.25f), record.half_extents * 2.0f);
        scene.objects.push_back(std::move(object));
    }
}

// Summary records from the visible scene objects, in scene order.
void summary_records_from_scene(const Scene& scene, io::EmberProject& project) {
    for (const SceneObject& object : scene.objects) {
        if (!object.visible) continue;
        switch (object.kind) {
            case SceneObjectKind::SmokeEmitter:
            case SceneObjectKind::LiquidEmitter:
            case SceneObjectKind::MeshEmitter:
                project.emitters.push_back({.name = object.name,
                                            .position = object.location,
                                            .half_extents = object.scale * 0.5f,
                                            .shape = object.volume_shape,
                                            .fuel_rate = object.fuel_rate,
                                            .smoke = object.density_rate,
                                            .temperature = object.temperature});
                break;
            case SceneObjectKind::BoxCollider:
            case SceneObjectKind::SphereCollider:
            case SceneObjectKind::MeshCollider:
                project.colliders.push_back({.name = object.name,
                                             .position = object.location,
                                             .half_extents = object.scale * 0.5f,
                                             .is_box = object.kind == SceneObjectKind::BoxCollider ? 1 : 0});
                break;
            case SceneObjectKind::ForceField:
            case SceneObjectKind::KillBox:
                project.forces.push_back({.name = object.name,
                                          .kind = object.kind == SceneObjectKind::KillBox
                                                      ? 10
                                                      : static_cast<int32_t>(object.force_type),
                                          .position = object.location,
                                          .direction = object.direction,
                                          .strength = object.strength,
                                          .scale = object.radius,
                                          .lacunarity = object.frequency});
                break;
            default:
                break;
        }
    }
}

// The gas values a project's first "Node_Simulation" node gives, by the key each is
// read from (the summary's conversion).
struct SimulationValue {
    const char* key;
    float io::EmberProject::*summary;
    float sim::PyroParams::*params;
};
constexpr SimulationValue kSimulationValues[] = {
    {"buoyancy", &io::EmberProject::buoyancy, &sim::PyroParams::buoyancy},
    {"vorticity", &io::EmberProject::vorticity, &sim::PyroParams::vorticity},
    {"adv_parameters.temperature_cooling", &io::EmberProject::temperature_cooling, &sim::PyroParams::cooling},
    {"adv_parameters.smoke_dissipation_rate", &io::EmberProject::smoke_dissipation, &sim::PyroParams::dissipation},
    {"adv_parameters.combustion_ignition_temperature", &io::EmberProject::ignition_temperature,
     &sim::PyroParams::ignition_temperature},
    {"adv_parameters.combustion_temperature_gain", &io::EmberProject::temperature_gain,
     &sim::PyroParams::heat_release},
    {"adv_parameters.combustion_fuel_loss", &io::EmberProject::fuel_loss, &sim::PyroParams::burn_rate},
    {"overall_gravity", &io::EmberProject::gravity, &sim::PyroParams::smoke_weight},
};

const io::EmberNode* first_node_of_type(const io::EmberProject& project, std::string_view type) {
    for (const io::EmberNode& node : project.nodes) {
        if (node.type == type) return &node;
    }
    return nullptr;
}

// This workspace marks the nodes it writes. Its solver node holds only the gas
// values the graph has (buoyancy, vorticity, and turbulence as "param_c"); for the
// other keys the summary falls back to VivivAzi's defaults, which nobody saved.
bool written_by_workspace(const io::EmberProject& project) {
    return std::any_of(project.nodes.begin(), project.nodes.end(),
                       [](const io::EmberNode& node) { return node.find_property("qh_native") != nullptr; });
}

// The summary's gas values into the solver's parameters. A project of another tool
// gives every value (a missing key stands for that tool's default); one this
// workspace wrote gives those its solver node holds, and the others keep the
// running values.
void apply_summary_gas_values(const io::EmberProject& project, bool own, sim::PyroParams& params) {
    const io::EmberNode* solver = first_node_of_type(project, "Node_Simulation");
    for (const SimulationValue& value : kSimulationValues) {
        if (!own || (solver != nullptr && solver->find_property(value.key) != nullptr)) {
            params.*value.params = project.*value.summary;
        }
    }
    if (!own) {
        params.turbulence = project.turbulence;
    } else if (solver != nullptr && solver->find_property("param_c") != nullptr) {
        const float turbulence = float(solver->get_number("param_c", params.turbulence));
        if (std::isfinite(turbulence)) params.turbulence = turbulence;
    }
}

// The camera of a new scene.
OrbitCamera new_scene_camera() {
    OrbitCamera camera;
    camera.target = glm::vec3(0.0f, 0.0f, 1.5f);
    camera.distance = 12.0f;
    camera.yaw = -45.0f;
    camera.pitch = 24.0f;
    camera.fov = 45.0f;
    camera.near = 0.05f;
    camera.orthographic = 0;
    return camera;
}

}  // namespace

// ---- start_new_scene ----------------------------------------------------------------

void AppShell::start_new_scene() {
    if (modal_tool.mode != ModalTransformTool::Idle) end_modal_transform(false);
    scene = Scene();
    camera = new_scene_camera();

    drive_from_sim_graph = false;
    ocean_enabled = false;
    end_vdb_cache_playback();

    project_name = "Default Pyro Scene";
    drop_mesh_sdf({&pyro.atlas, &liquid.atlas});

    // The preferences' defaults of a new scene: the main domain's grid (resized only
    // when it differs) and the liquid's substeps.
    const int32_t grid = clamp_grid_preset(settings.default_grid_preset);
    if (grid != grid_preset) apply_domain_resolution(grid);
    if (SceneObject* domain = scene.find_domain()) domain->grid_resolution = grid_preset;
    liquid_params.substeps = uint32_t(std::clamp(settings.default_substeps, 1, 6));

    reset_requested = true;
    rebuild_sim_graph_from_scene();
}

// ---- load_ember_project ----------------------------------------------------------------

bool AppShell::load_ember_project(const std::filesystem::path& path) {
    // 1. The read alone is timed; a failed read changes nothing.
    const auto started = std::chrono::steady_clock::now();
    io::EmberProject project;
    std::string error;
    if (!io::read_ember(path, project, &error)) {
        status_text = "Ruver load failed: " + error;
        QH_LOG_ERROR("Ruver", "%s", error.c_str());
        return false;
    }
    const double read_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    apply_ember_project(project, path, read_ms);
    return true;
}

void AppShell::apply_ember_project(const io::EmberProject& project, const std::filesystem::path& path,
                                   double read_ms) {
    // 2. Every other mode ends.
    end_vdb_cache_playback();
    ocean_enabled = false;
    drive_from_sim_graph = false;
    solver_mode = 0;
    backend = 0;
    mesh_sdf_uploaded = false;

    // 3. The summary becomes the gas solver's parameters, as far as the file holds them.
    const bool own = written_by_workspace(project);
    apply_summary_gas_values(project, own, pyro_params);

    // 4. A fresh scene: the domain, then the summary's records.
    scene.objects.clear();
    scene.modifiers.clear();
    int32_t next_id = 1;
    append_domain(scene, project, next_id);
    append_summary_objects(scene, project, next_id);

    // 5. Selection and timeline.
    scene.selected = scene.objects.size() >= 2 ? 1 : 0;
    scene.current_frame = scene.start_frame;
    scene.playing = 1;

    // 6. Camera. A project this workspace wrote holds a camera only as a camera node,
    // and its field of view not at all: without them the view keeps its distance
    // and lens.
    const float domain_height = scene.objects.front().scale.z;
    camera.target = {0.0f, 0.0f, 0.42f * domain_height};
    const io::EmberNode* camera_node = first_node_of_type(project, "Node_Camera");
    const auto carried = [&](const char* key) {
        return !own || (camera_node != nullptr && camera_node->find_property(key) != nullptr);
    };
    if (carried("field_of_view")) camera.fov = std::clamp(project.camera_fov, 20.0f, 90.0f);
    if (carried("position") && glm::length(project.camera_position) > 0.25f) {
        camera.distance = std::clamp(glm::length(project.camera_position - camera.target), 2.5f, 18.0f);
    }

    // 7. Look and names.
    scene.shading_mode = 3;
    node_graph_shader_tab = false;
    project_name = path.filename().string();

    // 8. The solvers start empty.
    drop_mesh_sdf({&pyro.atlas});
    if (vk.device != VK_NULL_HANDLE) {
        pyro.reset(vk);
        cpu_pyro.clear();
        particles.reset(vk);
    }

    // 9. The project's graph drives the scene when it emits; else the graph mirrors
    // the scene.
    if (project.nodes.empty()) {
        rebuild_sim_graph_from_scene();
    } else {
        io::ember_to_sim_graph(project, sim_graph);
        // The modifiers mirror no node of the project's graph.
        for (SceneModifier& modifier : scene.modifiers) modifier.graph_node_id = 0;
        relayout_sim_graph(sim_graph, -1, fonts);
        const nodes::SimGraphOutput output = sim_graph.evaluate(0.0f, 1.0f / 60.0f);
        if (!output.emitters.empty()) {
            drive_from_sim_graph = true;
            apply_sim_graph_to_scene();
        } else {
            rebuild_sim_graph_from_scene();
        }
    }
    // Objects were numbered from 1: objects added later must not repeat an id.
    for (const SceneObject& object : scene.objects) {
        scene.next_object_id = std::max(scene.next_object_id, object.id + 1);
    }

    // 10. Report.
    const uint32_t v = project.version;
    status_text = "Loaded .ember v" + std::to_string(v & 0xffu) + "." + std::to_string((v >> 8) & 0xffu) + "." +
                  std::to_string((v >> 16) & 0xffu) + " (" + std::to_string(project.nodes.size()) + " nodes, " +
                  std::to_string(project.links.size()) + " links) in " +
                  std::to_string(static_cast<long long>(std::llround(read_ms))) + " ms";
    QH_LOG_INFO("Ruver", "%s", status_text.c_str());
}

void AppShell::fill_ember_project(io::EmberProject& project) const {
    project = io::EmberProject{};
    if (!sim_graph.nodes.empty()) io::sim_graph_to_ember(sim_graph, project);

    // The live domain. A domain of 16 or more bricks per axis is described by the
    // exchange grid (at least 128 voxels across x, the x extent of at least one
    // unit spread over them); a smaller one by its own voxels, so that reading the
    // file back gives the same box.
    const sim::BrickAtlasConfig& config = pyro.atlas.config;
    const glm::uvec3 dims = config.dims;
    const float width_x = config.domain_max.x - config.domain_min.x;
    if (std::min({dims.x, dims.y, dims.z}) >= kExchangeGridMinBricks) {
        project.grid_resolution = {std::max(128, int32_t(8 * dims.x)), int32_t(8 * dims.y), int32_t(8 * dims.z)};
        project.voxel_size = std::max(1.0f, width_x) / float(project.grid_resolution.x);
    } else {
        project.grid_resolution = glm::ivec3(glm::max(dims, glm::uvec3(1)) * 8u);
        project.voxel_size = (width_x > 0.0f ? width_x : 1.0f) / float(project.grid_resolution.x);
    }
    project.buoyancy = pyro_params.buoyancy;
    project.vorticity = pyro_params.vorticity;
    project.turbulence = pyro_params.turbulence;
    project.temperature_cooling = pyro_params.cooling;
    project.smoke_dissipation = pyro_params.dissipation;
    project.ignition_temperature = pyro_params.ignition_temperature;
    project.temperature_gain = pyro_params.heat_release;
    project.fuel_loss = pyro_params.burn_rate;
    project.gravity = pyro_params.smoke_weight;
    project.camera_position = camera.eye_position();
    project.camera_fov = camera.fov;

    if (project.emitters.empty() && project.forces.empty()) summary_records_from_scene(scene, project);
}

bool AppShell::export_ember_project(const std::filesystem::path& path) {
    io::EmberProject project;
    fill_ember_project(project);
    std::string error;
    if (!io::write_ember(path, project, &error)) {
        status_text = "Ruver export failed: " + error;
        return false;
    }
    status_text = "Saved VivivAzi project (" + std::to_string(project.nodes.size()) + " nodes, " +
                  std::to_string(project.emitters.size()) + " emitters, " + std::to_string(project.forces.size()) +
                  " forces) -> " + path.string();
    return true;
}

bool AppShell::export_volume_vdb(const std::filesystem::path& path) {
    std::string error = "no Vulkan device";
    io::VdbFileSummary summary;
    bool written = false;
    if (vk.device != VK_NULL_HANDLE) {
        vk.wait_idle();
        const bool liquid_mode = solver_mode == 1;
        const sim::BrickAtlas& atlas = liquid_mode ? liquid.atlas : pyro.atlas;
        written = io::export_gpu_atlas_vdb(vk, atlas, int32_t(pyro.scalar_ping), liquid_mode,
                                           int32_t(liquid.levelset_ping), path, &summary, &error, vdb_compression);
    }
    if (!written) {
        status_text = "VDB export failed: " + error;
        return false;
    }
    status_text = "Saved VDB (" + std::to_string(summary.grids.size()) + " grids) -> " + path.string();
    return true;
}

}  // namespace qh::ui
