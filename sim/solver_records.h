#pragma once
// The records that carry one frame's simulation settings and sources into the
// solvers, and the statistics the solvers hand back.
//
//   PyroParams, LiquidParams      host settings of a gas or liquid step (copied by value)
//   LiquidPreset                  the four starter liquid scenes and their file keys
//   GpuEmitter (80 bytes),        source records the GPU reads byte for byte
//   GpuCollider (96 bytes),       (little-endian, 32-bit floats, no hidden padding)
//   GpuForceField (64 bytes)
//   PyroStats, LiquidStats        counters reported by the solvers
//   source helpers                the rules that turn object values into record fields,
//                                 shared by the scene's source builder and the graph
//   replace_non_finite            the guard every producer runs before records reach a solver
//
// At most kMaxSourceRecords of each source kind reach a GPU step; the CPU solver
// takes any number.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qh::sim {

inline constexpr uint32_t kMaxSourceRecords = 16;

// ---- Step settings ---------------------------------------------------------------

struct PyroParams {
    float dt = 1.0f / 60.0f;
    uint32_t substeps = 2;
    uint32_t pressure_vcycles = 4;
    // buoyancy .. dissipation are consecutive floats: the GPU step copies
    // buoyancy..turbulence and ignition_temperature..smoke_yield as float4 blocks.
    float buoyancy = 4.2f;
    float smoke_weight = 0.35f;
    float vorticity = 1.8f;
    float turbulence = 1.4f;
    float forces_extra = 1.6f;
    float ignition_temperature = 0.3f;
    float burn_rate = 1.8f;
    float heat_release = 1.6f;
    float smoke_yield = 0.75f;
    float expansion = 0.25f;
    float cooling = 0.55f;
    float dissipation = 0.28f;
    bool maccormack_clamp = true;
    bool warm_start_pressure = true;
};

static_assert(offsetof(PyroParams, smoke_weight) == offsetof(PyroParams, buoyancy) + 4);
static_assert(offsetof(PyroParams, turbulence) == offsetof(PyroParams, buoyancy) + 12);
static_assert(offsetof(PyroParams, ignition_temperature) == offsetof(PyroParams, buoyancy) + 20);
static_assert(offsetof(PyroParams, smoke_yield) == offsetof(PyroParams, ignition_temperature) + 12);
static_assert(offsetof(PyroParams, dissipation) == offsetof(PyroParams, buoyancy) + 44);

struct LiquidParams {
    float dt = 1.0f / 60.0f;
    uint32_t substeps = 2;
    uint32_t pressure_vcycles = 4;
    float gravity = -9.81f;
    float flip_ratio = 0.85f;
    float viscosity = 0.001f;
    float surface_tension = 0.15f;
    bool closed_walls = true;
    bool warm_start_pressure = true;
    bool whitewater = true;
    float whitewater_rate = 1.0f;
};

// ---- Starter liquid scenes ---------------------------------------------------------

enum class LiquidPreset : int32_t {
    DamBreak = 0,
    SplashDrop = 1,
    Basin = 2,
    OceanWake = 3,
};

inline constexpr int32_t kLiquidPresetCount = 4;

// Key used in scene preset files ("dam_break", ...); "" for a value outside 0..3.
std::string_view liquid_preset_key(LiquidPreset preset);
// Name shown in the editor ("Dam Break", ...); "" for a value outside 0..3.
std::string_view liquid_preset_display_name(LiquidPreset preset);
// The preset a file key names; nothing for an unknown key (keys match exactly).
std::optional<LiquidPreset> liquid_preset_from_key(std::string_view key);

// ---- GPU source records ------------------------------------------------------------

struct GpuEmitter {
    glm::vec3 position{0.0f};
    float radius = 0.05f;               // largest of the three half extents
    glm::vec3 half_extents{0.05f};      // each at least kMinEmitterHalfExtent
    float shape = 0.0f;                 // 0 sphere, 1 box, 2 cylinder, 3 cone, 4 torus
    glm::vec3 velocity{0.0f};
    float density_rate = 0.0f;
    float temperature = 0.0f;
    float fuel_rate = 0.0f;
    float noise_mask = 0.0f;
    float enabled = 1.0f;
    glm::vec3 tint{1.0f};
    float tint_mix = 0.0f;
};

struct GpuCollider {
    glm::vec3 position{0.0f};
    float shape = 1.0f;                 // 1 box, 0 sphere
    glm::vec3 half_extents{0.5f};
    float enabled = 1.0f;
    glm::mat4 world_to_local{1.0f};     // column-major inverse model matrix
};

struct GpuForceField {
    glm::vec3 position{0.0f};
    float radius = 1.0f;                // at least kMinForceFieldRadius
    glm::vec3 axis{0.0f, 0.0f, 1.0f};   // unit length
    float strength = 0.0f;
    float falloff = 1.0f;               // kill box: half size in x
    float frequency = 1.0f;             // kill box: half size in y
    float swirl = 0.0f;                 // kill box: half size in z
    float enabled = 1.0f;
    uint32_t type = 0;                  // qh::ForceType value
    uint32_t reserved[3] = {0, 0, 0};
};

static_assert(sizeof(GpuEmitter) == 80);
static_assert(offsetof(GpuEmitter, position) == 0);
static_assert(offsetof(GpuEmitter, radius) == 12);
static_assert(offsetof(GpuEmitter, half_extents) == 16);
static_assert(offsetof(GpuEmitter, shape) == 28);
static_assert(offsetof(GpuEmitter, velocity) == 32);
static_assert(offsetof(GpuEmitter, density_rate) == 44);
static_assert(offsetof(GpuEmitter, temperature) == 48);
static_assert(offsetof(GpuEmitter, fuel_rate) == 52);
static_assert(offsetof(GpuEmitter, noise_mask) == 56);
static_assert(offsetof(GpuEmitter, enabled) == 60);
static_assert(offsetof(GpuEmitter, tint) == 64);
static_assert(offsetof(GpuEmitter, tint_mix) == 76);

static_assert(sizeof(GpuCollider) == 96);
static_assert(offsetof(GpuCollider, position) == 0);
static_assert(offsetof(GpuCollider, shape) == 12);
static_assert(offsetof(GpuCollider, half_extents) == 16);
static_assert(offsetof(GpuCollider, enabled) == 28);
static_assert(offsetof(GpuCollider, world_to_local) == 32);

static_assert(sizeof(GpuForceField) == 64);
static_assert(offsetof(GpuForceField, position) == 0);
static_assert(offsetof(GpuForceField, radius) == 12);
static_assert(offsetof(GpuForceField, axis) == 16);
static_assert(offsetof(GpuForceField, strength) == 28);
static_assert(offsetof(GpuForceField, falloff) == 32);
static_assert(offsetof(GpuForceField, frequency) == 36);
static_assert(offsetof(GpuForceField, swirl) == 40);
static_assert(offsetof(GpuForceField, enabled) == 44);
static_assert(offsetof(GpuForceField, type) == 48);
static_assert(offsetof(GpuForceField, reserved) == 52);

// ---- Statistics --------------------------------------------------------------------

struct PyroStats {
    uint32_t active_bricks = 0;
    uint32_t free_bricks = 0;
    uint32_t max_bricks = 0;
    uint32_t grid_cells = 0;            // dims.x * dims.y * dims.z of the brick grid
    // Brick cells that asked for a brick (near an emitter or next to busy bricks)
    // and found the pool empty, summed over the substeps since the last reset.
    // Smoke that reaches such a cell is lost.
    uint64_t cells_without_slot = 0;
};

inline constexpr uint32_t kLiquidParticleCapacity = 1048576;
inline constexpr uint32_t kWhitewaterParticleCapacity = 262144;

struct LiquidStats {
    uint32_t active_bricks = 0;
    uint32_t free_bricks = 0;
    uint32_t max_bricks = 0;
    uint32_t grid_cells = 0;
    uint32_t particles = 0;
    uint32_t particle_capacity = 0;     // kLiquidParticleCapacity once the solver runs
    uint32_t whitewater_particles = 0;
    uint32_t whitewater_capacity = 0;   // kWhitewaterParticleCapacity once the solver runs
    uint32_t mesh_vertices = 0;
    uint32_t mesh_triangles = 0;
};

// ---- Building records from object values -----------------------------------------
// Every producer of source records (the scene's source builder, the simulation
// graph, the benchmark) goes through these, so the clamps agree everywhere.

inline constexpr float kMinEmitterHalfExtent = 0.05f;
inline constexpr float kMinForceFieldRadius = 0.1f;
inline constexpr float kMinKillBoxHalfSize = 0.1f;

// Sets half_extents = max(0.05, scale / 2) per axis and radius = the largest of them.
void set_emitter_extents(GpuEmitter& emitter, const glm::vec3& scale);

// The model matrix translate * rotate z * rotate y * rotate x * scale (angles in
// degrees) of an object.
glm::mat4 object_model_matrix(const glm::vec3& position, const glm::vec3& rotation_degrees,
                              const glm::vec3& scale);

// A box or sphere collider from an object's transform: half extents scale / 2 (not
// clamped), world_to_local the inverse of the model matrix, enabled 1.
GpuCollider make_collider(const glm::vec3& position, const glm::vec3& rotation_degrees,
                          const glm::vec3& scale, bool box);

// The unit direction of a force field; (0, 0, 1) when the vector is shorter than
// 1e-5 (or not finite).
glm::vec3 force_field_axis(const glm::vec3& direction);

// Turns a record into a kill box: type 10 and half sizes max(0.1, scale / 2) in
// falloff, frequency and swirl.
void set_kill_box_extents(GpuForceField& field, const glm::vec3& scale);

// ---- Keeping non-finite values out of the records ---------------------------------
// A NaN or infinite value (from a project file, a typed expression or an
// overflowing modulator chain) would poison a whole GPU buffer. Every producer of
// records runs these before handing them on: each field that is not finite gets
// the record's default (the value a default-constructed record holds); a
// direction or a matrix is replaced as a whole, since mending one component would
// turn it.

void replace_non_finite(PyroParams& params);
void replace_non_finite(LiquidParams& params);
void replace_non_finite(GpuEmitter& emitter);
void replace_non_finite(GpuCollider& collider);
void replace_non_finite(GpuForceField& field);

// The field-level guards the record guards are made of, for records of other layers.
void replace_non_finite(float& value, float fallback);
void replace_non_finite(glm::vec3& value, const glm::vec3& fallback);
void replace_non_finite(glm::vec4& value, const glm::vec4& fallback);
void replace_non_finite(glm::mat4& value, const glm::mat4& fallback);  // whole matrix
void replace_non_finite_direction(glm::vec3& direction, const glm::vec3& fallback);  // whole vector

}  // namespace qh::sim
