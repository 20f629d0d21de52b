// Projects to the simulation graph and back.
//
// Contents
//   Reading numbers from properties
//   Paths from a project
//   Project to graph
//   Graph to project

#include "interchange/ember_graph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <unordered_map>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "interchange/ember_node_types.h"

namespace qh::io {

using nodes::SimGraph;
using nodes::SimNode;
using nodes::SimNodeType;

// ---- Reading numbers from properties --------------------------------------------------

namespace {

// The first n stored numbers of the first property with the key, as floats, whatever
// the property's type; false when the key is missing or a number is not finite as a
// float (the member then keeps its default).
template <int N>
bool read_floats(const EmberNode& node, std::string_view key, std::array<float, N>& out) {
    const EmberProperty* property = node.find_property(key);
    if (property == nullptr) return false;
    std::array<float, N> values;
    for (int i = 0; i < N; ++i) {
        values[i] = float(property->numbers[i]);
        if (!std::isfinite(values[i])) return false;
    }
    out = values;
    return true;
}

// get_number as a float; a number too large for a float keeps the member as it is.
void assign_number(const EmberNode& node, std::string_view key, double fallback, float& member) {
    const float value = float(node.get_number(key, fallback));
    if (std::isfinite(value)) member = value;
}

// Bool gives its flag, the integer codes their value != 0.
bool truth_of(const EmberProperty& property) {
    return property.type == ember_code(EmberPropertyType::Bool) ? property.bool_value : property.int_value != 0;
}

// A finite Number truncated toward zero, an Integer's value; 0 for anything outside
// the 32-bit range, non-finite, of another type or missing.
int32_t read_choice(const EmberNode& node) {
    const EmberProperty* property = node.find_property("hdri_preset");
    if (property == nullptr) return 0;
    double value = 0.0;
    if (property->type == ember_code(EmberPropertyType::Number)) {
        if (!std::isfinite(property->numbers[0])) return 0;
        value = std::trunc(property->numbers[0]);
    } else if (property->type == ember_code(EmberPropertyType::Integer)) {
        value = double(property->int_value);
    } else {
        return 0;
    }
    return (value >= -2147483648.0 && value <= 2147483647.0) ? int32_t(value) : 0;
}

// The shape from "shape_type" (low 32 bits of its integer value), else from the String
// "type"; any other text keeps the default.
void read_mode(const EmberNode& node, int32_t& mode) {
    if (const EmberProperty* shape = node.find_property("shape_type")) {
        mode = int32_t(uint32_t(uint64_t(shape->int_value)));
        return;
    }
    const std::string type = node.get_string("type", "");
    if (type == "Box" || type == "RoundedBox") mode = 1;
    if (type == "Cylinder") mode = 2;
    if (type == "Cone") mode = 3;
    if (type == "Torus") mode = 4;
}

// ---- Paths from a project ---------------------------------------------------------------
//
// Paths inside a project are opened later by the mesh and image loaders. A relative
// path is taken from the project's folder; paths that would reach another machine, a
// drive of another system, a URL handler or a device are refused; a local absolute
// path to a regular file (our own exports store them) is kept.

bool refused_path(const std::string& path) {
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'))
        return true;  // \\host\share, //host/share, \\.\device, \\?\path
    // "scheme:" (http:, file:, smb:) or a drive letter ("C:\m.obj", "C:m.obj"), which
    // no path of this system starts with.
    size_t i = 0;
    while (i < path.size() && (std::isalnum(uint8_t(path[i])) || path[i] == '+' || path[i] == '-' || path[i] == '.'))
        ++i;
    return i >= 1 && i < path.size() && path[i] == ':' && std::isalpha(uint8_t(path[0]));
}

// A path that exists and is not a regular file (a device such as /dev/zero, a FIFO,
// a folder) would hang or flood the loader that opens it later. Asking the file
// system opens nothing; a path that does not exist yet is kept.
bool names_special_file(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

std::string project_path(const EmberProject& project, const EmberNode& node, const char* key) {
    const std::string path = node.get_string(key, "");
    if (path.empty()) return path;
    const std::string resolved =
        (path[0] == '/' || path[0] == '\\' || project.source_folder.empty()) ? path
                                                                             : (project.source_folder / path).string();
    if (refused_path(path) || names_special_file(resolved)) {
        QH_LOG_WARN("Ruver", "Node %u: \"%s\" is a network, device or URL path and is not used.", node.id, key);
        return {};
    }
    return resolved;
}

// ---- Project to graph ---------------------------------------------------------------------

// Editor column of each category, by the category's name: Modulation 0, Shapes 1,
// Emitters & Colliders and Forces 2, Simulation 3, Lighting & Scene and Shading &
// Volume 4, Export 5. Indexed by sim_node_category.
int editor_column(SimNodeType type) {
    switch (nodes::sim_node_category(type)) {
    case 1: return 1;  // Shapes
    case 2: return 2;  // Emitters & Colliders
    case 3: return 2;  // Forces
    case 4: return 4;  // Lighting & Scene
    case 5: return 4;  // Shading & Volume
    case 6: return 0;  // Modulation
    case 7: return 5;  // Export
    default: return 3;  // Simulation
    }
}

// The solver and emitter fall back to VivivAzi's own keys. Their param_d has no
// VivivAzi key: it is read from our own key when present (so an export comes back
// whole) and otherwise keeps the node's default.
void read_strengths(const EmberProject& project, const EmberNode& ember, SimNode& node) {
    switch (node.type) {
    case SimNodeType::PyroSolver:
        assign_number(ember, "strength", project.buoyancy, node.strength);
        assign_number(ember, "secondary_strength", project.vorticity, node.secondary);
        assign_number(ember, "param_c", project.turbulence, node.param_c);
        assign_number(ember, "param_d", node.param_d, node.param_d);
        break;
    case SimNodeType::PrimitiveEmitter:
        assign_number(ember, "strength", ember.get_number("simple_smoke", 100) / 80, node.strength);
        assign_number(ember, "secondary_strength", ember.get_number("simple_temperature", 4100) / 3800,
                      node.secondary);
        assign_number(ember, "param_c", ember.get_number("simple_fuel_rate", 150) / 110, node.param_c);
        assign_number(ember, "param_d", node.param_d, node.param_d);
        break;
    default:
        assign_number(ember, "strength", ember.get_number("amplitude", 10) * 0.25, node.strength);
        assign_number(ember, "secondary_strength", 1, node.secondary);
        assign_number(ember, "param_c", 1, node.param_c);
        assign_number(ember, "param_d", 0, node.param_d);
        break;
    }
}

void read_node(const EmberProject& project, const EmberNode& ember, float W, SimNode& node) {
    if (std::array<float, 3> p; read_floats<3>(ember, "position", p)) {
        if (ember.find_property("qh_native") != nullptr) {
            node.position = {p[0], p[1], p[2]};
        } else {
            node.position = {std::clamp(p[0] * W, -1.9f, 1.9f), std::clamp(p[1] * W, -1.9f, 1.9f),
                             std::clamp(p[2] * W + 0.65f, 0.1f, 3.9f)};
        }
    }

    if (std::array<float, 3> e; read_floats<3>(ember, "extents", e)) {
        node.extents = {e[0], e[1], e[2]};
    } else if (ember.find_property("extents") == nullptr && ember.find_property("sphere_radius") != nullptr) {
        const float r = std::clamp(float(ember.get_number("sphere_radius", 2.5)) * W * 0.7f, 0.2f, 1.5f);
        node.extents = {r, r, std::max(0.2f, 0.75f * r)};
    }

    if (std::array<float, 3> d; read_floats<3>(ember, "direction", d)) node.direction = {d[0], d[1], d[2]};
    if (std::array<float, 4> c; read_floats<4>(ember, "color", c)) {
        node.color = {c[0], c[1], c[2]};
        node.tint_alpha = c[3];
    }

    read_mode(ember, node.mode);
    read_strengths(project, ember, node);
    node.choice = read_choice(ember);
    const EmberProperty* ramp = ember.find_property("use_custom_ramp");
    node.use_ramp = ramp != nullptr && ember_is_integer_code(ramp->type) && truth_of(*ramp);
    node.mesh_path = project_path(project, ember, "mesh_path");
    node.file_path = project_path(project, ember, "extra_path");
}

// Remembers (from, to) pairs: a bit matrix for graphs up to a few thousand nodes, a
// hash set beyond.
class PairSet {
public:
    explicit PairSet(size_t node_count) : side_(node_count + 1) {
        if (side_ * side_ <= (size_t(1) << 26)) bits_.assign((side_ * side_ + 63) / 64, 0);
    }
    // True when the pair was not there before.
    bool insert(uint32_t from, uint32_t to) {
        if (bits_.empty()) return hashed_.insert(uint64_t(from) << 32 | to).second;
        const size_t bit = size_t(from) * side_ + to;
        const uint64_t mask = uint64_t(1) << (bit % 64);
        if (bits_[bit / 64] & mask) return false;
        bits_[bit / 64] |= mask;
        return true;
    }

private:
    size_t side_;
    std::vector<uint64_t> bits_;
    std::unordered_set<uint64_t> hashed_;
};

}  // namespace

void ember_to_sim_graph(const EmberProject& project, SimGraph& graph) {
    graph.clear();
    const float W = 4.0f / std::max(1.0f, float(project.grid_resolution.x) * project.voxel_size);

    // Project node number -> graph node id; 0 where no node was made.
    std::vector<int32_t> node_ids(project.nodes.size() + 1, 0);
    std::array<int, 6> column_rows{};
    graph.nodes.reserve(project.nodes.size());

    for (const EmberNode& ember : project.nodes) {
        const SimNodeType type = ember_node_type_from_name(ember.type);
        const int column = editor_column(type);
        const int row = column_rows[column]++;

        glm::vec2 editor_pos{float(column * 245 + 40), float(row * 145 + 40)};
        if (std::array<float, 2> pos; read_floats<2>(ember, "editor_pos", pos)) editor_pos = {pos[0], pos[1]};
        const std::string name = ember.get_string("label", nodes::sim_node_type_name(type));

        const int32_t id = graph.add_node(type, name, editor_pos);
        if (ember.id < node_ids.size()) node_ids[ember.id] = id;
        // add_node appends, so the new node is the last one.
        read_node(project, ember, W, graph.nodes.back());
    }

    // Links the graph would refuse anyway (unknown nodes, self links, repeats) are
    // dropped here, before the cycle search of connect runs for each one.
    PairSet seen(project.nodes.size());
    int connected = 0;
    size_t left_out = 0;
    for (const EmberLink& link : project.links) {
        if (link.from_node >= node_ids.size() || link.to_node >= node_ids.size()) continue;
        const int32_t from = node_ids[link.from_node];
        const int32_t to = node_ids[link.to_node];
        if (from == 0 || to == 0 || from == to || !seen.insert(link.from_node, link.to_node)) continue;
        if (connected == kEmberMaxImportedLinks) {
            ++left_out;
            continue;
        }
        ++connected;
        graph.connect(from, to, 0, 0);
    }
    if (left_out > 0)
        QH_LOG_WARN("Ruver", "Project has more than %d links; %zu further links were left out.",
                    kEmberMaxImportedLinks, left_out);
}

// ---- Graph to project -----------------------------------------------------------------------

namespace {

std::array<double, 3> to_double(const glm::vec3& v) { return {double(v.x), double(v.y), double(v.z)}; }

void write_node(const SimNode& node, EmberNode& ember) {
    std::vector<EmberProperty>& props = ember.properties;
    props.push_back(make_bool_property("qh_native", true));
    props.push_back(make_bool_property("force_active", node.enabled));
    props.push_back(make_string_property("label", node.name));
    EmberProperty editor_pos;
    editor_pos.key = "editor_pos";
    editor_pos.type = ember_code(EmberPropertyType::Vec2);
    editor_pos.numbers = {double(node.editor_pos.x), double(node.editor_pos.y), 0.0, 0.0};
    props.push_back(std::move(editor_pos));
    props.push_back(make_vec3_property("position", to_double(node.position)));
    props.push_back(make_vec3_property("extents", to_double(node.extents)));
    props.push_back(make_vec3_property("direction", to_double(node.direction)));
    props.push_back(make_vec4_property(
        "color", {double(node.color.x), double(node.color.y), double(node.color.z), double(node.tint_alpha)}));
    props.push_back(make_int_property("shape_type", node.mode));
    props.push_back(make_number_property("strength", double(node.strength)));
    props.push_back(make_number_property("secondary_strength", double(node.secondary)));
    props.push_back(make_number_property("param_c", double(node.param_c)));
    props.push_back(make_number_property("param_d", double(node.param_d)));
    props.push_back(make_number_property("hdri_preset", double(node.choice)));
    props.push_back(make_bool_property("use_custom_ramp", node.use_ramp));
    if (!node.mesh_path.empty()) props.push_back(make_string_property("mesh_path", node.mesh_path));
    if (!node.file_path.empty()) props.push_back(make_string_property("extra_path", node.file_path));

    // VivivAzi's own keys, in its units, for VivivAzi and for the summary.
    if (node.type == SimNodeType::PyroSolver) {
        props.push_back(make_vec3_property("num_voxels", {128.0, 128.0, 128.0}));
        props.push_back(make_number_property("voxel_size", 0.03125));
        props.push_back(make_number_property("buoyancy", double(node.strength) * 18));
        props.push_back(make_number_property("vorticity", double(node.secondary) * 5.5));
    } else if (node.type == SimNodeType::PrimitiveEmitter) {
        props.push_back(make_number_property("simple_smoke", double(node.strength) * 80));
        props.push_back(make_number_property("simple_temperature", double(node.secondary) * 3800));
        props.push_back(make_number_property("simple_fuel_rate", double(node.param_c) * 110));
    }
}

}  // namespace

void sim_graph_to_ember(const SimGraph& graph, EmberProject& project) {
    project = EmberProject{};
    // Graph node id -> project node number; the first node with an id keeps it.
    std::unordered_map<int32_t, uint32_t> numbers;
    numbers.reserve(graph.nodes.size());
    project.nodes.reserve(graph.nodes.size());
    for (const SimNode& node : graph.nodes) {
        EmberNode& ember = project.add_node(ember_node_type_name(node.type));
        numbers.emplace(node.id, ember.id);
        write_node(node, ember);
    }
    for (const nodes::SimLink& link : graph.links) {
        const auto from = numbers.find(link.from_node);
        const auto to = numbers.find(link.to_node);
        if (from != numbers.end() && to != numbers.end()) project.add_link(from->second, "Out", to->second, "In");
    }
    derive_ember_summary(project);
}

}  // namespace qh::io
