#pragma once
// The water-material graph: nine node types feeding one "Water Material Output" node
// that decides the colour, emission, roughness, foam and normal of the liquid surface.
// Pure data; the GLSL generator turns it into the two water fragment shaders.
//
// Invariants kept by the editing operations: exactly one output node, no cycles, at
// most one link per input, every link joins two different existing nodes through
// sockets inside their tables.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qh::nodes {

// Stored by value in saved graphs: never renumber.
enum class ShaderNodeType : uint8_t {
    SurfaceInputs = 0,
    ColorConstant = 1,
    ValueConstant = 2,
    ColorRamp = 3,
    VoronoiFoam = 4,
    Math = 5,
    MixColor = 6,
    FlowAdvectNormal = 7,
    WaterMaterialOutput = 8,
};

inline constexpr int kShaderNodeTypeCount = 9;

enum class SocketKind : uint8_t {
    Float = 0,  // GLSL float
    Vec3 = 1,   // GLSL vec3: a colour or a direction
};

struct ShaderSocket {
    const char* name;
    SocketKind kind;
};

// Fixed per-type socket tables, addressed by index; empty for unknown types.
std::span<const ShaderSocket> shader_node_inputs(ShaderNodeType type);
std::span<const ShaderSocket> shader_node_outputs(ShaderNodeType type);
// Display name and every new node's name; "Node" for an unknown type.
const char* shader_node_type_name(ShaderNodeType type);

inline constexpr int kShaderGraphPresetCount = 4;
// The editor's name of a material preset; indexes outside 0..2 name preset 3, as
// ShaderGraph::build_preset builds it.
const char* shader_graph_preset_name(int preset);

// Parameter meaning per type:
//   Color Constant: color_a.  Value Constant: value_a.
//   Color Ramp: color_a/color_b at the low/high stops value_a/value_b, op bands (0/1 smooth).
//   Voronoi Foam: value_a scale when unlinked.
//   Math: value_a/value_b operands when unlinked, op 0 add, 1 multiply, 2 smoothstep,
//         3 step, 4 power, 5 (and anything else) subtract.
//   Mix Color: color_a/color_b/value_a when unlinked.
//   Flow Advect Normal: value_a strength when unlinked, value_b pattern scale.
//   Water Material Output: value_a roughness when unlinked.
struct ShaderNode {
    int32_t id = 0;
    ShaderNodeType type = ShaderNodeType::SurfaceInputs;
    std::string name;
    glm::vec2 editor_pos{0.0f, 0.0f};
    glm::vec3 color_a{0.08f, 0.48f, 0.62f};
    glm::vec3 color_b{0.92f, 0.96f, 1.0f};
    float value_a = 0.25f;
    float value_b = 0.85f;
    int32_t op = 0;
};

struct ShaderLink {
    int32_t id = 0;
    int32_t from_node = 0;
    uint32_t from_socket = 0;  // output index
    int32_t to_node = 0;
    uint32_t to_socket = 0;  // input index
};

struct ShaderGraph {
    std::vector<ShaderNode> nodes;  // creation order
    std::vector<ShaderLink> links;  // creation order
    int32_t next_node_id = 1;
    int32_t next_link_id = 1;

    // Holds preset 0 ("Stylized Lagoon").
    ShaderGraph();

    // Adding a second output node returns the existing one's id and adds nothing.
    int32_t add_node(ShaderNodeType type, glm::vec2 editor_pos);
    // False, changing nothing, when a node is missing, the nodes are the same, a socket
    // index is outside its table or the link would close a cycle. Replaces any link
    // already feeding the input.
    bool connect(int32_t from_node, uint32_t from_socket, int32_t to_node, uint32_t to_socket);
    void disconnect_input(int32_t node, uint32_t input);
    ShaderNode* find_node(int32_t id);
    const ShaderNode* find_node(int32_t id) const;
    // Removes the node and every link touching it; the output node cannot be removed.
    bool remove_node(int32_t id);
    // 0 "Stylized Lagoon", 1 "PBR Clear Ocean", 2 "Cel Ink Cascade", anything else
    // "Bioluminescent Tide". Restarts both id counters at 1.
    void build_preset(int preset);
    // True when from == to or from is reachable from to along the links.
    bool would_create_cycle(int32_t from_node, int32_t to_node) const;

    // The generated water-mesh and screen-space-fluid fragment sources.
    std::string generate_mesh_glsl() const;
    std::string generate_ssfr_glsl() const;
};

}  // namespace qh::nodes
