#pragma once
// The editable scene: objects in outliner order, the modifier stack, the selection,
// the viewport shading mode and the timeline. Plain data edited on the main thread;
// no GPU objects, files or locks.
//
// World space is Z-up in metres; rotations and cone angles are degrees.
// Objects and modifiers draw ids from two counters that only count up, so an id is
// never reused while the scene lives.

#include "sim/pyro/force_type.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qh {

// Stored in presets and projects by value: never renumber. Values outside 0..12 are
// accepted by Scene::add_object and named "Object".
enum class SceneObjectKind : int32_t {
    SparseDomain = 0,
    SmokeEmitter = 1,
    LiquidEmitter = 2,
    BoxCollider = 3,
    SphereCollider = 4,
    ForceField = 5,
    MeshCollider = 6,
    MeshEmitter = 7,
    DirectionalLight = 8,
    PointLight = 9,
    SpotLight = 10,
    KillBox = 11,  // clears fluid; the solvers treat it as ForceType::KillBox
    Camera = 12,
};

inline constexpr int32_t kSceneObjectKindCount = 13;

enum class SceneModifierKind : int32_t {
    WindForce = 0,
    VortexForce = 1,
    CurlTurbulence = 2,
    AttractorForce = 3,
    GravityOverride = 4,
    MeshSdfCollider = 5,  // animated mesh collider spinning about Z
    SecondaryParticles = 6,
};

inline constexpr int32_t kSceneModifierKindCount = 7;

// Display name of an object kind; "Object" for any value outside 0..12.
const char* object_kind_name(SceneObjectKind kind);
const char* object_kind_name(int32_t kind);
// Name of a modifier kind; "Modifier" for any value outside 0..6.
const char* modifier_kind_name(SceneModifierKind kind);
const char* modifier_kind_name(int32_t kind);

// Every object carries every field whatever its kind; fields that do not apply to a
// kind are kept and copied but have no effect.
struct SceneObject {
    int32_t id = 0;
    std::string name;
    SceneObjectKind kind = SceneObjectKind::SparseDomain;
    glm::vec3 location{0.0f, 0.0f, 0.0f};  // a domain's box centre
    glm::vec3 rotation{0.0f, 0.0f, 0.0f};  // Euler angles, degrees
    glm::vec3 scale{1.0f, 1.0f, 1.0f};     // full box size for box-shaped kinds
    uint8_t visible = 1;

    // Emitters.
    glm::vec3 initial_velocity{0.0f, 0.0f, 2.4f};
    float density_rate = 1.35f;
    float temperature = 0.95f;
    float fuel_rate = 1.15f;
    float noise_mask = 0.38f;
    int32_t volume_shape = 0;  // 0 sphere, 1 box, 2 cylinder, 3 cone, 4 torus
    glm::vec3 smoke_tint{0.82f, 0.84f, 0.88f};
    float tint_mix = 0.0f;

    // Force fields.
    ForceType force_type = ForceType::Wind;
    float strength = 4.0f;
    float radius = 2.2f;
    float falloff = 1.0f;
    float frequency = 1.5f;
    float swirl_lift = 0.35f;
    glm::vec3 direction{1.0f, 0.0f, 0.0f};  // force axis or light direction

    // Lights.
    glm::vec3 light_color{1.0f, 0.96f, 0.9f};
    float intensity = 3.0f;
    float range = 8.0f;
    float inner_cone = 22.0f;  // degrees
    float outer_cone = 38.0f;  // degrees
    float shadow_weight = 0.85f;

    // Mesh colliders and emitters.
    int32_t mesh_shape = 0;  // 0 propeller blade, 1 torus ring, 2 icosphere, 3 imported file, 4 animated cloth
    std::string mesh_path;
    uint8_t animate_mesh = 0;
    float mesh_fps = 24.0f;

    int32_t grid_resolution = 0;  // domains: 0 128^3, 1 256^3, 2 512^3 voxels
    int32_t graph_node_id = 0;    // mirroring simulation-graph node, 0 for none
};

struct SceneModifier {
    int32_t id = 0;
    std::string name;
    SceneModifierKind kind = SceneModifierKind::WindForce;
    uint8_t enabled = 1;
    uint8_t expanded = 1;  // editor card state
    glm::vec3 position{0.0f, 0.0f, 1.0f};
    glm::vec3 rotation{0.0f, 0.0f, 0.0f};  // degrees
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
    glm::vec3 direction{1.0f, 0.0f, 0.0f};
    float strength = 4.0f;
    float radius = 2.2f;
    float falloff = 1.0f;
    float frequency = 1.5f;  // also the turbulence of secondary particles
    float swirl_lift = 0.35f;
    int32_t mesh_shape = 0;
    std::string mesh_path;
    float spin = 0.0f;  // degrees per second about Z
    float emit_rate = 1800.0f;
    float glow_intensity = 2.8f;
    int32_t graph_node_id = 0;  // mirroring simulation-graph node, 0 for none
};

struct Scene {
    std::vector<SceneObject> objects;
    std::vector<SceneModifier> modifiers;
    int32_t selected = 0;      // index into objects; out of range means nothing selected
    int32_t shading_mode = 1;  // 0 wireframe, 1 solid, 2 stylized, 3 rendered
    uint8_t playing = 1;
    int32_t current_frame = 0;
    int32_t start_frame = 0;
    int32_t end_frame = 240;
    float fps = 60.0f;  // a frame's time is frame / max(1, fps) seconds
    int32_t next_object_id = 1;
    int32_t next_modifier_id = 1;

    // The default scene: a sparse domain, a smoke emitter and a sphere collider.
    Scene();

    SceneObject* selected_object();
    const SceneObject* selected_object() const;
    SceneObject* find_domain();
    const SceneObject* find_domain() const;

    // Appends an object with the kind's defaults and selects it. force_sub_type only
    // matters for force fields: negative gives a generic "Force Field" of type 0,
    // anything else is clamped to a force type. Returns the new id.
    int32_t add_object(SceneObjectKind kind, int32_t force_sub_type = -1);
    // Returns the copy's id, or 0 when nothing valid is selected.
    int32_t duplicate_selected_object();
    // Refused (false) with fewer than two objects or an invalid selection.
    bool delete_selected_object();
    void reset_selected_transform(bool location, bool rotation, bool scale);
    void toggle_selected_visibility();
    void unhide_all();

    // The object a viewport click hits (scene_picking.cpp): the nearest visible
    // non-domain object along the ray, else the nearest visible domain; -1 for none.
    // A hit counts only at a non-negative distance, so a ray starting inside a
    // domain's box never picks that domain.
    int32_t pick_object(const glm::vec3& origin, const glm::vec3& direction) const;

    int32_t add_modifier(SceneModifierKind kind);
    // Inserts the copy right after the original; 0 when no modifier has the id.
    int32_t duplicate_modifier(int32_t id);
    // Erases every modifier with the id; true if any was removed.
    bool remove_modifier(int32_t id);
    // Swaps the modifier with the one offset places away; false when that is outside
    // the stack or no modifier has the id.
    bool move_modifier(int32_t id, int32_t offset);
};

}  // namespace qh
