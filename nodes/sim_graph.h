#pragma once
// The simulation graph: typed nodes for the domain, emitters, colliders, forces,
// solvers, shapes, lights, shading, modulators and exports, joined by directed
// links, with per-node keyframe tracks. It is plain data: evaluation turns it into
// a frame's solver inputs, and the presets build its four starter set-ups.
//
// Contents
//   Node types and categories
//   Keyframes and tracks
//   Nodes and links
//   The graph

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "nodes/color_ramp.h"
#include "nodes/sim_graph_output.h"
#include "nodes/spline_curve.h"

namespace qh::nodes {

// ---- Node types and categories -----------------------------------------------

// Stored in project files by value: never renumber.
enum class SimNodeType : uint8_t {
    Domain = 0,
    PrimitiveEmitter = 1,
    MeshEmitter = 2,
    PrimitiveCollider = 3,
    MeshCollider = 4,
    GravityForce = 5,
    WindForce = 6,
    VortexForce = 7,
    TurbulenceForce = 8,
    AttractorForce = 9,
    PyroSolver = 10,
    LiquidFlipSolver = 11,
    SecondaryParticles = 12,
    SurfaceMesher = 13,
    ExportVdb = 14,
    ExportMesh = 15,
    ExportFlipbook = 16,
    ShapePrimitive = 17,
    ShapeNoise = 18,
    ShapeBlend = 19,
    ShapeSpline = 20,
    ShapeParticles = 21,
    ShapeText = 22,
    DragForce = 23,
    TwistForce = 24,
    ToroidalForce = 25,
    LineForce = 26,
    VectorField = 27,
    KillBox = 28,
    Scene = 29,
    Ground = 30,
    Camera = 31,
    Capture = 32,
    DirectionalLight = 33,
    AmbientLight = 34,
    PointLight = 35,
    SpotLight = 36,
    SkyboxHdri = 37,
    Shading = 38,
    Volume = 39,
    VolumePost = 40,
    VolumeMask = 41,
    ConstantMod = 42,
    CurveMod = 43,
    ColorRamp = 44,
    NoiseMod = 45,
    MathMod = 46,
    TimeControl = 47,
    ExportImage = 48,
    ExportParticles = 49,
};

inline constexpr int kSimNodeTypeCount = 50;
inline constexpr int kSimNodeCategoryCount = 8;

// Display name of a type ("Domain", ...); "Sim Node" for a value above 49.
const char* sim_node_type_name(SimNodeType type);

// Category index 0..7 of a type for the add-node menu; values above 49 are 0.
int sim_node_category(SimNodeType type);

// "Simulation", "Shapes", ...; any index outside 1..7 is "Simulation".
const char* sim_node_category_name(int category);

// ---- Keyframes and tracks ------------------------------------------------------

// The interpolation of a key governs the segment that starts at it.
enum KeyInterpolation : uint8_t {
    kKeyLinear = 0,
    kKeyStep = 1,
    kKeySmoothCubic = 2,  // smoothstep easing between the two keys
};

struct Keyframe {
    float time = 0.0f;  // seconds
    float value = 0.0f;
    uint8_t interpolation = kKeyLinear;  // any value but 1 and 2 is linear
};

struct KeyframeTrack {
    // Replaces the value and interpolation of the first key within 1e-4 s of time
    // (keeping that key's time), or else adds a key and sorts by time. Non-finite
    // time or value is ignored.
    void set_key(float time, float value, uint8_t interpolation);

    std::string param;  // "pos_x", "pos_y", "pos_z", "rot_x", "rot_y", "rot_z", "strength"
    std::vector<Keyframe> keys;
};

// ---- Nodes and links -------------------------------------------------------------

struct SimNode {
    // The track of that parameter, appending an empty one when missing; null for
    // a null or empty name. Pointers live until the node's track array changes.
    KeyframeTrack* get_or_add_track(const char* param);
    KeyframeTrack* find_track(const char* param);
    const KeyframeTrack* find_track(const char* param) const;

    // The parameter's value at t, or the fallback when there is no such track, it
    // has no keys, or t is not finite.
    float evaluate_track(const char* param, float t, float fallback) const;

    int32_t id = 0;
    SimNodeType type = SimNodeType::Domain;
    std::string name;
    bool enabled = true;
    glm::vec2 editor_pos{0.0f};
    glm::vec3 position{0.0f, 0.0f, 0.5f};
    glm::vec3 rotation{0.0f};  // Euler degrees
    // Half extents of boxes, domain size, light range from x.
    glm::vec3 extents{0.35f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    // Per type: shape (0 sphere, 1 box, 2 cylinder, 3 cone, 4 torus) of emitters,
    // colliders and shapes; closed walls of a domain; view transform of Volume Post;
    // show skybox of Skybox HDRI; liquid mode of Secondary Particles; operation of
    // Math Mod (1 add, otherwise multiply).
    int32_t mode = 0;
    float strength = 1.0f;
    float secondary = 1.0f;
    float param_c = 1.0f;
    float param_d = 0.0f;  // shading: phase anisotropy
    glm::vec3 color{0.85f, 0.85f, 0.88f};
    float tint_alpha = 0.0f;
    SplineCurve curve;
    ColorRamp ramp;
    bool use_ramp = false;
    // Grid resolution of a domain (0 "128^3", 1 "256^3", 2 "512^3") or HDRI preset
    // of a skybox (0 "Studio Warm", 1 "Overcast Day", 2 "Sunset Dusk", 3 "Night Moon").
    int32_t choice = 0;
    std::string file_path;  // environment image of a skybox
    // 0 propeller blade, 1 torus ring, 2 icosphere, 3 imported file, 4 animated cloth.
    int32_t mesh_shape = 0;
    std::string mesh_path;
    std::vector<KeyframeTrack> tracks;  // at most one per parameter name
};

// What a duplicate takes from its source: the values (type, switch, transform,
// strengths, colour, choice, file and mesh), not the identity (id, name, place in
// the editor) and not the curve, the ramp or the keyframe tracks, which start as a
// new node's.
void copy_sim_node_values(const SimNode& source, SimNode& copy);

// Directed from from_node to to_node; sockets are kept and compared but do not
// change evaluation.
struct SimLink {
    int32_t id = 0;
    int32_t from_node = 0;
    int32_t to_node = 0;
    int32_t from_socket = 0;
    int32_t to_socket = 0;
};

// ---- The graph ------------------------------------------------------------------

inline constexpr int kSimGraphPresetCount = 4;

// "Vortex Fire Tornado", "Animated Mesh Slash", "Fuel Shockwave Burst",
// "Liquid Vortex Basin"; any other index "Simulation Preset".
const char* sim_graph_preset_name(int preset);

// The identifier scene preset files use for preset 0..3 ("vortex_fire",
// "mesh_slash", "fuel_shockwave", "liquid_vortex"); null outside.
const char* sim_graph_preset_key(int preset);

// The preset index a scene preset file's identifier names, or -1.
int sim_graph_preset_from_key(const char* key);

struct SimGraph {
    // Holds preset 0.
    SimGraph();

    // Appends a node with the defaults of its type and returns its id.
    int32_t add_node(SimNodeType type, const std::string& name, glm::vec2 editor_pos);

    // Adds a link unless it would link a node to itself, names a missing node,
    // repeats an identical link, or closes a cycle.
    bool connect(int32_t from_node, int32_t to_node, int32_t from_socket, int32_t to_socket);

    // Erases every node with that id and every link into or out of it.
    void remove_node(int32_t id);

    // Erases everything and restarts ids at 1; `preset` stays.
    void clear();

    SimNode* find_node(int32_t id);
    const SimNode* find_node(int32_t id) const;

    // True when `to` is reachable from `from` along links, or equal to it.
    bool has_path(int32_t from, int32_t to) const;

    // Kahn's order of the node ids (ties in node-array order); false when some node
    // could not be placed, i.e. the links form a cycle.
    bool topological_order(std::vector<int32_t>& order) const;

    // Replaces the content with starter graph 0..3 (any other index builds 3 but is
    // still stored in `preset`).
    void build_preset(int preset);

    // Everything a frame needs from the graph at time t (seconds) for a step of
    // `step` seconds. Reads the graph only; never fails.
    SimGraphOutput evaluate(float t, float step) const;

    std::vector<SimNode> nodes;  // insertion order breaks ties in evaluation
    std::vector<SimLink> links;
    int32_t next_id = 1;  // shared by nodes and links
    int32_t preset = 0;
};

}  // namespace qh::nodes
