#pragma once
// What one evaluation of the simulation graph yields for a frame: the solver
// choice and settings, the source records, one mesh source, lights, domain boxes,
// and environment and look settings. Every field starts at the value listed, which
// is also what an evaluation of an empty graph returns.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "nodes/color_ramp.h"
#include "render/gpu_light.h"
#include "sim/particles/particle_settings.h"
#include "sim/solver_records.h"

namespace qh::nodes {

inline constexpr int kMaxDomainBoxes = 4;

enum MeshSourceMode : int32_t {
    kMeshSourceCollider = 1,
    kMeshSourceEmitter = 2,
};

// The one mesh collider or emitter of a frame.
struct MeshSource {
    bool enabled = false;
    int32_t mode = 0;        // kMeshSourceCollider or kMeshSourceEmitter
    int32_t mesh_shape = 0;  // 0 propeller blade, 1 torus ring, 2 icosphere, 3 file, 4 animated cloth
    std::string mesh_path;
    glm::mat4 transform{1.0f};  // model matrix
};

// One gas domain box; the default is the default domain (-2, -2, 0) to (2, 2, 4).
struct DomainBox {
    glm::vec3 min_corner{-2.0f, -2.0f, 0.0f};
    glm::vec3 max_corner{2.0f, 2.0f, 4.0f};
    int32_t grid_resolution = 0;  // 0 "128^3", 1 "256^3", 2 "512^3"
    bool closed_walls = false;
};

enum SimSolver : uint8_t {
    kSolverPyro = 0,
    kSolverLiquid = 1,
};

struct SimGraphOutput {
    uint8_t solver = kSolverPyro;
    bool closed_walls = false;
    sim::PyroParams pyro;
    sim::LiquidParams liquid;
    sim::ParticleSettings particles{.enabled = false};
    std::vector<sim::GpuEmitter> emitters;        // at most kMaxSourceRecords
    std::vector<sim::GpuCollider> colliders;      // at most kMaxSourceRecords
    std::vector<sim::GpuForceField> force_fields; // at most kMaxSourceRecords
    MeshSource mesh;
    std::vector<render::GpuLight> lights;         // at most render::kMaxGpuLights
    int32_t hdri_preset = 0;
    std::string hdri_path;
    float ibl_intensity = 0.85f;
    float hdri_rotation = 0.0f;  // radians
    bool show_skybox = false;
    bool hdri_enabled = false;
    bool ramp_baked = false;
    std::array<glm::vec4, kColorRampTableSize> ramp_table{};
    bool shading_enabled = false;
    float extinction = 2.6f;
    float shading_secondary = 0.75f;
    float fire_emission = 8.5f;
    bool tint_enabled = false;
    glm::vec4 tint{1.0f, 1.0f, 1.0f, 0.0f};
    bool volume_enabled = false;
    glm::vec3 volume_color{1.0f};
    float fire_temp_scale = 1.0f;
    bool ambient_enabled = false;
    // ambient_color and phase_anisotropy are read together as one four-float value.
    glm::vec3 ambient_color{0.28f, 0.34f, 0.44f};
    float phase_anisotropy = 0.62f;
    float density_scale = 1.0f;
    float emission_contrast = 1.0f;
    bool post_enabled = false;
    float post_exposure = 1.0f;
    float post_contrast = 1.0f;
    float post_saturation = 1.0f;
    int32_t view_transform = 0;  // 0 "AgX", 1 "AgX Punchy", 2 "ACEScg", 3 "Standard sRGB"
    bool water_tint_enabled = false;
    // deep_color and shallow_color are read together.
    glm::vec3 deep_color{0.015f, 0.11f, 0.215f};
    glm::vec3 shallow_color{0.085f, 0.48f, 0.61f};
    float time_scale = 1.0f;
    std::vector<DomainBox> domains;  // at most kMaxDomainBoxes
};

}  // namespace qh::nodes
