#pragma once
// VivivAzi projects (".ember"): the node graph exactly as the file stores it, plus a
// simulation summary in the workspace's own units that is derived from the graph
// (derive_ember_summary) or filled by the export code.
//
// Contents
//   Properties and their type codes
//   Nodes, links and the summary records
//   The project
//   The summary
//
// Byte layout of a file (all integers little-endian, doubles IEEE binary64):
//   header (112 bytes) | node table (56-byte entries) | zero block 48 | zero block 72 |
//   property table (72-byte entries) | link table (32-byte entries) | zero block 112 |
//   zero word | string data | zero padding to 4 | final zero u32
// Every table has an unused all-zero entry 0, and the header's counts include it.
// Strings are stored unshared as their bytes plus one zero byte at absolute offsets;
// an empty string is offset 0, length 0. See ember_file.cpp for the field offsets.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

namespace qh::io {

// ---- Properties and their type codes ---------------------------------------------

// The u32 codes a property entry stores. Any other code is kept as it is and its value
// is handled as an Integer.
enum class EmberPropertyType : uint32_t {
    Integer = 0,
    Bool = 1,
    Number = 9,
    Vec2 = 10,
    Vec3 = 11,
    Vec4 = 12,
    String = 13,
};

constexpr uint32_t ember_code(EmberPropertyType type) { return static_cast<uint32_t>(type); }

// How many doubles of `numbers` a code uses: 1 to 4 for codes 9 to 12, else 0.
constexpr int ember_number_count(uint32_t code) { return (code >= 9 && code <= 12) ? int(code) - 8 : 0; }

// True for the codes whose value is the 32-bit integer of the value area: Integer,
// Bool and every unknown code.
constexpr bool ember_is_integer_code(uint32_t code) { return code <= 8 || code >= 14; }

// One key/value pair. `type` selects the meaningful members; the others stay zero or
// empty. The reader sets both int_value and bool_value for the integer codes.
struct EmberProperty {
    std::string key;
    uint32_t type = 0;
    int64_t int_value = 0;
    bool bool_value = false;
    std::array<double, 4> numbers{};
    std::string string_value;

    bool operator==(const EmberProperty&) const = default;
};

EmberProperty make_int_property(std::string key, int64_t value);
EmberProperty make_bool_property(std::string key, bool value);
EmberProperty make_number_property(std::string key, double value);
EmberProperty make_vec3_property(std::string key, const std::array<double, 3>& value);
EmberProperty make_vec4_property(std::string key, const std::array<double, 4>& value);
EmberProperty make_string_property(std::string key, std::string value);

// ---- Nodes, links and the summary records ------------------------------------------

struct EmberNode {
    // Key comparison is exact, byte for byte; the first property with the key wins.
    const EmberProperty* find_property(std::string_view key) const;

    // A finite Number, or an Integer's value converted; else the fallback (also for a
    // missing key).
    double get_number(std::string_view key, double fallback) const;

    // A non-empty String value; else the fallback.
    std::string get_string(std::string_view key, const std::string& fallback) const;

    // The first three numbers of a Vec3 or Vec4 when all three are finite; else the
    // fallback.
    std::array<double, 3> get_vec3(std::string_view key, const std::array<double, 3>& fallback) const;

    uint32_t id = 0;   // 1-based position in the node table; links name nodes by it
    std::string type;  // "Node_Emitter", ...
    std::vector<EmberProperty> properties;

    bool operator==(const EmberNode&) const = default;
};

// A link names its sockets by their number in the project's socket name table
// (EmberSocketNames), so a project of two million links holds each distinct name once
// and a link is four words.
struct EmberLink {
    uint32_t from_node = 0;
    uint32_t from_socket = 0;  // "Emitter", "Volume", "Out", ...
    uint32_t to_node = 0;
    uint32_t to_socket = 0;  // "Emitter", "Shape 0", "In", ...

    bool operator==(const EmberLink&) const = default;
};

// A link with its socket names spelled out; the views live as long as the project's
// table is not changed.
struct EmberNamedLink {
    uint32_t from_node = 0;
    std::string_view from_socket;
    uint32_t to_node = 0;
    std::string_view to_socket;

    bool operator==(const EmberNamedLink&) const = default;
};

// The distinct socket names of a project. Number 0 is the empty name; intern gives an
// existing name its old number, so names compare equal exactly when their numbers do.
class EmberSocketNames {
public:
    uint32_t intern(std::string_view name);
    // The name of a number; empty for 0 and for numbers the table does not hold.
    std::string_view name(uint32_t number) const {
        return number < names_.size() ? std::string_view(names_[number]) : std::string_view();
    }
    size_t size() const { return names_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::vector<std::string> names_{std::string()};
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> numbers_;
};

// Summary records, in the workspace's Z-up world units.

inline constexpr int32_t kEmberEmitterSphere = 0;
inline constexpr int32_t kEmberEmitterBox = 1;

struct EmberEmitter {
    std::string name;
    glm::vec3 position{0.0f};
    glm::vec3 half_extents{0.0f};
    int32_t shape = kEmberEmitterSphere;
    float fuel_rate = 0.0f;
    float smoke = 0.0f;
    float temperature = 0.0f;
};

struct EmberForce {
    std::string name;
    // The scene's force type number (qh::ForceType): 0 wind, 1 vortex, 2 curl
    // turbulence, 3 attractor, 4 gravity, 5 drag, 6 twist, 7 toroidal, 8 line,
    // 9 vector field, 10 kill box. Kept as a plain integer so file code needs no scene.
    int32_t kind = 0;
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};
    float strength = 2.0f;
    float scale = 3.0f;  // size of the force's region
    float lacunarity = 1.5f;
};

struct EmberCollider {
    std::string name;
    glm::vec3 position{0.0f};
    glm::vec3 half_extents{0.0f};
    int32_t is_box = 0;
};

// ---- The project -------------------------------------------------------------------

inline constexpr uint32_t kEmberDefaultVersion = 0x00050700;

struct EmberProject {
    // Appends a node with id = node count + 1, so the node at position k has id k + 1.
    EmberNode& add_node(std::string type);
    // Appends a link, entering its socket names into `socket_names`.
    void add_link(uint32_t from_node, std::string_view from_socket, uint32_t to_node, std::string_view to_socket);
    EmberNamedLink named_link(const EmberLink& link) const {
        return {link.from_node, socket_names.name(link.from_socket), link.to_node, socket_names.name(link.to_socket)};
    }

    uint32_t version = kEmberDefaultVersion;  // header word at 12, passed through
    std::vector<EmberNode> nodes;
    std::vector<EmberLink> links;
    EmberSocketNames socket_names;  // the names the links' socket numbers stand for

    glm::ivec3 grid_resolution{128, 128, 128};
    float voxel_size = 0.03125f;
    float buoyancy = 3.8f;
    float vorticity = 1.8f;
    float turbulence = 1.6f;
    float temperature_cooling = 0.6f;
    float smoke_dissipation = 0.4f;
    float ignition_temperature = 0.3f;
    float temperature_gain = 2.0f;
    float fuel_loss = 1.8f;
    float gravity = 0.35f;  // smoke weight, pulling down
    std::vector<EmberEmitter> emitters;
    std::vector<EmberForce> forces;
    std::vector<EmberCollider> colliders;
    glm::vec3 camera_position{0.0f, -6.5f, 2.2f};
    float camera_fov = 45.0f;  // degrees

    // The folder of the file the project was read from, against which relative paths
    // inside the project are resolved. Never written to a file; empty by default.
    std::filesystem::path source_folder;
};

// ---- The summary ---------------------------------------------------------------------

// Fills the grid, pyro and camera members from the graph's "Node_Simulation" and
// "Node_Camera" nodes and appends emitter, force and collider records (the lists are
// not cleared first). Raises `turbulence` to the strongest noise force. Never fails.
void derive_ember_summary(EmberProject& project);

}  // namespace qh::io
