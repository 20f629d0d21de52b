// VivivAzi project files: the reader, the writer and the writer's default graph.
//
// Contents
//   Layout
//   Reading
//   Default graph
//   Writing

#include "io/project/ember_file.h"
#include "io/error_out.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "io/file_replace.h"
#include "io/regular_file.h"

namespace qh::io {

// ---- Layout ------------------------------------------------------------------------
//
// Header (112 bytes): "VivivAzi" + 4 zero bytes | u32 version at 12 | u32 file length
// at 16 | u32 112 at 20 | u32 0x01FA79B6 at 24 | ten {u32 offset, u32 count} pairs at
// 28 | u32 offset of the final zero word at 108. Pairs: 0 node table, 1 and 2 zero
// blocks of 48 and 72 bytes, 3 property table, 4 link table, 5 zero block of 2 x 56,
// 6 zero word, 7 unused, 8 string data, 9 unused. Only pairs 0, 3 and 4 and the file
// length are read back.
//
// Node entry (56): u64 hash at 8, u32 type offset at 16, u32 type length at 20, u32
// property count at 28. Property entry (72): u32 1 at 0 and 4, key offset and length
// at 8 and 12, value area 16..47, u32 type code at 48. Link entry (32): from node at 0,
// from socket offset and length at 4 and 8, to node at 12, to socket at 16 and 20.

namespace {

constexpr char kMagic[12] = {'V', 'i', 'v', 'i', 'v', 'A', 'z', 'i', 0, 0, 0, 0};
constexpr uint32_t kEmberHeaderSize = 112;
constexpr uint32_t kFixedWord = 0x01FA79B6;
constexpr uint64_t kNodeEntry = 56;
constexpr uint64_t kPropertyEntry = 72;
constexpr uint64_t kLinkEntry = 32;
constexpr uint64_t kBlockAfterNodes = 48;
constexpr uint64_t kBlockBeforeProperties = 72;
constexpr uint64_t kBlockAfterLinks = 2 * 56;
constexpr uint64_t kWordBeforeStrings = 4;

double load_f64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void store_u32(std::string& buffer, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) buffer[offset + i] = char(uint8_t(value >> (8 * i)));
}

void store_u64(std::string& buffer, uint64_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) buffer[offset + i] = char(uint8_t(value >> (8 * i)));
}

void store_f64(std::string& buffer, uint64_t offset, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    store_u64(buffer, offset, bits);
}

}  // namespace

uint64_t ember_node_hash(const std::string& type, uint32_t number) {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](std::string_view bytes) {
        for (char c : bytes) {
            hash ^= uint8_t(c);
            hash *= 0x100000001b3ull;
        }
    };
    mix(type);
    mix("#");
    mix(std::to_string(number));
    return hash;
}

// ---- Reading -------------------------------------------------------------------------

namespace {

enum class StringRead { Ok, Invalid, OverBudget };

// The string at (offset, length) of the file: length 0 is empty; otherwise it must lie
// inside the file, be at most 65536 bytes and fit the remaining copy budget.
struct StringReader {
    const uint8_t* data;
    uint64_t size;
    uint64_t budget;

    // The bytes count against the budget even where the caller keeps no copy, so the
    // limit means the same for every kind of string.
    StringRead view(uint64_t offset, uint64_t length, std::string_view& out) {
        out = {};
        if (length == 0) return StringRead::Ok;
        if (length > kEmberMaxStringLength || offset + length > size) return StringRead::Invalid;
        if (length > budget) return StringRead::OverBudget;
        budget -= length;
        out = std::string_view(reinterpret_cast<const char*>(data + offset), size_t(length));
        return StringRead::Ok;
    }

    StringRead read(uint64_t offset, uint64_t length, std::string& out) {
        std::string_view text;
        const StringRead result = view(offset, length, text);
        out.assign(text);
        return result;
    }
};

// Socket names repeat from link to link ("Out" then "In", thousands of times): the
// last name of each side is compared before the table is searched. The views point
// into the file's bytes, which outlive the read (the table's own strings may move).
struct SocketNameCache {
    std::string_view last_name;
    uint32_t last_number = 0;

    uint32_t number(std::string_view name, EmberSocketNames& names) {
        if (name != last_name) {
            last_number = names.intern(name);
            last_name = name;
        }
        return last_number;
    }
};

constexpr const char* kBudgetMessage = "String data of .ember file exceeds the read limit (shared strings).";

}  // namespace

bool decode_ember(const uint8_t* data, size_t size, EmberProject& project, std::string* error) {
    project = EmberProject{};
    if (size < kEmberHeaderSize) return fail(error, "File is too small to be a valid .ember project.");
    if (size > kEmberMaxFileSize) return fail(error, ".ember file exceeds 64 MB safety limit.");
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return fail(error, "Invalid .ember header magic (expected 'VivivAzi').");
    project.version = load_u32(data + 12);

    // All sums below are 64-bit, so no offset plus count wraps around.
    const uint64_t file_size = size;
    const uint64_t total_length = load_u32(data + 16);
    const uint64_t node_offset = load_u32(data + 28);
    const uint64_t node_count = load_u32(data + 32);
    const uint64_t property_offset = load_u32(data + 52);
    const uint64_t property_count = load_u32(data + 56);
    const uint64_t link_offset = load_u32(data + 60);
    const uint64_t link_count = load_u32(data + 64);
    if (total_length > file_size || node_offset + kNodeEntry * node_count > file_size ||
        property_offset + kPropertyEntry * property_count > file_size ||
        link_offset + kLinkEntry * link_count > file_size || node_count == 0 || node_count - 1 > kEmberMaxNodes)
        return fail(error, "Corrupt or out-of-bounds .ember section offsets.");

    StringReader strings{data, file_size, std::min(4 * file_size, kEmberMaxStringBytes)};
    auto string_failure = [&](StringRead result, const char* invalid_message) {
        // Only the nodes completed before the bad one stay.
        project.links.clear();
        project.socket_names = EmberSocketNames{};
        return fail(error, result == StringRead::OverBudget ? kBudgetMessage : invalid_message);
    };

    // Entry 0 of each table is unused; a count of 0 is read as an empty table.
    const uint64_t property_end = std::max<uint64_t>(property_count, 1);
    uint64_t next_property = 1;
    project.nodes.reserve(size_t(node_count - 1));
    for (uint64_t i = 1; i < node_count; ++i) {
        const uint8_t* entry = data + node_offset + kNodeEntry * i;
        EmberNode node;
        node.id = uint32_t(i);
        if (StringRead r = strings.read(load_u32(entry + 16), load_u32(entry + 20), node.type); r != StringRead::Ok)
            return string_failure(r, "Invalid node type string in .ember file.");
        const uint64_t count = load_u32(entry + 28);
        if (next_property + count > property_end)
            return fail(error, "Node property range exceeds property table in .ember file.");

        // Grown one record at a time, so a refused file never holds records for
        // properties it did not reach.
        for (uint64_t k = 0; k < count; ++k) {
            const uint8_t* p = data + property_offset + kPropertyEntry * (next_property + k);
            EmberProperty& property = node.properties.emplace_back();
            if (StringRead r = strings.read(load_u32(p + 8), load_u32(p + 12), property.key); r != StringRead::Ok)
                return string_failure(r, "Invalid property key string in .ember file.");
            property.type = load_u32(p + 48);
            if (const int numbers = ember_number_count(property.type); numbers > 0) {
                for (int n = 0; n < numbers; ++n) property.numbers[n] = load_f64(p + 16 + 8 * n);
            } else if (property.type == ember_code(EmberPropertyType::String)) {
                // A value outside the file or too long reads as empty; the read goes on.
                if (strings.read(load_u32(p + 16), load_u32(p + 20), property.string_value) == StringRead::OverBudget)
                    return string_failure(StringRead::OverBudget, "");
            } else {
                const int32_t value = int32_t(load_u32(p + 16));
                property.int_value = value;
                property.bool_value = value != 0;
            }
        }
        next_property += count;
        project.nodes.push_back(std::move(node));
    }

    // A socket name that is unreadable drops its link; node numbers are kept as stored.
    if (link_count > 1) project.links.reserve(size_t(link_count - 1));
    SocketNameCache from_names, to_names;
    for (uint64_t j = 1; j < link_count; ++j) {
        const uint8_t* entry = data + link_offset + kLinkEntry * j;
        std::string_view from_socket, to_socket;
        StringRead result = strings.view(load_u32(entry + 4), load_u32(entry + 8), from_socket);
        if (result == StringRead::Ok) result = strings.view(load_u32(entry + 16), load_u32(entry + 20), to_socket);
        if (result == StringRead::OverBudget) return string_failure(result, "");
        if (result != StringRead::Ok) continue;
        project.links.push_back({load_u32(entry + 0), from_names.number(from_socket, project.socket_names),
                                 load_u32(entry + 12), to_names.number(to_socket, project.socket_names)});
    }

    derive_ember_summary(project);
    return true;
}

bool read_ember(const std::filesystem::path& path, EmberProject& project, std::string* error) {
    project = EmberProject{};
    uint64_t size = 0;
    std::ifstream file;
    if (regular_file_size(path, size)) file.open(path, std::ios::binary);
    if (!file.is_open()) return fail(error, "Unable to open .ember file: " + path.string());
    if (size < kEmberHeaderSize) return fail(error, "File is too small to be a valid .ember project.");
    if (size > kEmberMaxFileSize) return fail(error, ".ember file exceeds 64 MB safety limit.");

    std::vector<uint8_t> bytes(size_t(size), 0);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (!file || uint64_t(file.gcount()) != size) return fail(error, "Failed reading .ember file bytes.");

    if (!decode_ember(bytes.data(), bytes.size(), project, error)) return false;
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    project.source_folder = (absolute.empty() ? path : absolute).parent_path();
    return true;
}

// ---- Default graph -------------------------------------------------------------------
//
// The inverse of the summary's factors and offsets: each single-precision member is
// converted to double and then scaled in double, positions are offset in single
// precision and divided by R in double.

void build_default_ember_graph(EmberProject& project) {
    const float R = 4.0f / std::max(1.0f, float(project.grid_resolution.x) * project.voxel_size);
    const double r = R;
    auto position = [r](const glm::vec3& p, float z_offset) {
        return std::array<double, 3>{double(p.x) / r, double(p.y) / r, double(p.z - z_offset) / r};
    };

    const uint32_t simulation_id = project.add_node("Node_Simulation").id;
    {
        std::vector<EmberProperty>& props = project.nodes.back().properties;
        const glm::ivec3& grid = project.grid_resolution;
        props.push_back(make_vec3_property("num_voxels", {double(grid.x), double(grid.y), double(grid.z)}));
        props.push_back(make_number_property("voxel_size", double(project.voxel_size)));
        props.push_back(make_number_property("buoyancy", double(project.buoyancy) * 18));
        props.push_back(make_number_property("vorticity", double(project.vorticity) * 5.5));
        props.push_back(make_number_property("adv_parameters.temperature_cooling",
                                             double(project.temperature_cooling) * 50));
        props.push_back(make_number_property("adv_parameters.smoke_dissipation_rate",
                                             double(project.smoke_dissipation) * 140));
        props.push_back(make_number_property("adv_parameters.combustion_ignition_temperature",
                                             double(project.ignition_temperature) * 8500));
        props.push_back(make_number_property("adv_parameters.combustion_temperature_gain",
                                             double(project.temperature_gain) * 2200));
        props.push_back(make_number_property("adv_parameters.combustion_fuel_loss", double(project.fuel_loss) * 24));
        props.push_back(make_number_property("overall_gravity", double(project.gravity) * 280));
    }
    auto link = [&project](uint32_t from, const char* from_socket, uint32_t to, const char* to_socket) {
        project.add_link(from, from_socket, to, to_socket);
    };

    // The records are copied first: add_node may move the node vector, never them.
    const std::vector<EmberEmitter> emitters = project.emitters;
    for (const EmberEmitter& emitter : emitters) {
        EmberNode& shape = project.add_node("Node_Shape_Primitive");
        const uint32_t shape_id = shape.id;
        shape.properties.push_back(make_string_property("type", emitter.shape == kEmberEmitterBox ? "Box" : "Sphere"));
        shape.properties.push_back(make_number_property("sphere_radius", double(emitter.half_extents.x) / (r * 0.7)));

        EmberNode& node = project.add_node("Node_Emitter");
        const uint32_t emitter_id = node.id;
        node.properties.push_back(make_string_property("label", emitter.name));
        node.properties.push_back(make_vec3_property("position", position(emitter.position, 0.5f)));
        node.properties.push_back(make_number_property("simple_fuel_rate", double(emitter.fuel_rate) * 110));
        node.properties.push_back(make_number_property("simple_smoke", double(emitter.smoke) * 80));
        node.properties.push_back(make_number_property("simple_temperature", double(emitter.temperature) * 3800));
        link(shape_id, "Shape", emitter_id, "Shape 0");
        link(emitter_id, "Emitter", simulation_id, "Emitter");
    }

    const std::vector<EmberForce> forces = project.forces;
    for (const EmberForce& force : forces) {
        // Kinds without a node type of their own are written as line forces.
        const char* type = "Node_Force_Line";
        double amplitude_factor = 4.0;
        if (force.kind == 2) type = "Node_Force_Noise", amplitude_factor = 4.5;
        if (force.kind == 1) type = "Node_Force_Vortex", amplitude_factor = 3.0;
        if (force.kind == 3) type = "Node_Force_Point", amplitude_factor = 3.0;
        EmberNode& node = project.add_node(type);
        const uint32_t force_id = node.id;
        node.properties.push_back(make_bool_property("force_active", true));
        node.properties.push_back(make_string_property("label", force.name));
        node.properties.push_back(make_vec3_property("position", position(force.position, 1.2f)));
        node.properties.push_back(make_number_property("amplitude", double(force.strength) * amplitude_factor));
        node.properties.push_back(make_number_property("lacunarity", double(force.lacunarity) / 0.85));
        node.properties.push_back(make_number_property("scale", double(force.scale) / (r * 1.4)));
        link(force_id, "Force", simulation_id, "Forces");
    }

    const std::vector<EmberCollider> colliders = project.colliders;
    for (const EmberCollider& collider : colliders) {
        EmberNode& node = project.add_node("Node_Collider");
        const uint32_t collider_id = node.id;
        node.properties.push_back(make_string_property("label", collider.name));
        node.properties.push_back(make_vec3_property("position", position(collider.position, 1.4f)));
        link(collider_id, "Collider", simulation_id, "Collider");
    }

    EmberNode& volume = project.add_node("Node_Volume");
    volume.properties.push_back(make_string_property("label", "Volume Out"));
    link(simulation_id, "Volume", volume.id, "Volume");

    EmberNode& camera = project.add_node("Node_Camera");
    const glm::vec3& eye = project.camera_position;
    camera.properties.push_back(make_vec3_property("position", {double(eye.x), double(eye.y), double(eye.z)}));
    camera.properties.push_back(make_number_property("field_of_view", double(project.camera_fov)));
}

// ---- Writing ---------------------------------------------------------------------------

namespace {

// Unshared strings, each its bytes and one zero byte, at absolute offsets from `base`.
struct StringPool {
    uint64_t base;
    std::string bytes;

    // Stores the (offset, length) pair of s at buffer[at] and buffer[at + 4].
    void put(std::string& buffer, uint64_t at, std::string_view s) {
        if (s.empty()) return;  // offset 0, length 0
        store_u32(buffer, at, uint32_t(base + bytes.size()));
        store_u32(buffer, at + 4, uint32_t(s.size()));
        bytes += s;
        bytes += '\0';
    }
};

uint64_t string_bytes(std::string_view s) { return s.empty() ? 0 : s.size() + 1; }

}  // namespace

bool encode_ember(const EmberProject& source, std::string& bytes, std::string* error) {
    const EmberProject* project = &source;
    EmberProject with_default_graph;
    if (source.nodes.empty()) {
        with_default_graph = source;
        build_default_ember_graph(with_default_graph);
        project = &with_default_graph;
    }

    uint64_t property_total = 0;
    uint64_t pool_size = 0;
    for (const EmberNode& node : project->nodes) {
        property_total += node.properties.size();
        pool_size += string_bytes(node.type);
        for (const EmberProperty& property : node.properties) {
            pool_size += string_bytes(property.key);
            if (property.type == ember_code(EmberPropertyType::String)) pool_size += string_bytes(property.string_value);
        }
    }
    for (const EmberLink& link : project->links) {
        pool_size += string_bytes(project->socket_names.name(link.from_socket)) +
                     string_bytes(project->socket_names.name(link.to_socket));
    }

    const uint64_t NC = project->nodes.size() + 1;
    const uint64_t PC = property_total + 1;
    const uint64_t LC = project->links.size() + 1;
    const uint64_t A = kEmberHeaderSize + kNodeEntry * NC;
    const uint64_t P = A + kBlockAfterNodes + kBlockBeforeProperties;
    const uint64_t L = P + kPropertyEntry * PC;
    const uint64_t E = L + kLinkEntry * LC;
    const uint64_t S = E + kBlockAfterLinks + kWordBeforeStrings;
    const uint64_t padded = (S + pool_size + 3) / 4 * 4;
    if (padded + 4 > 0xFFFFFFFFull || NC > 0xFFFFFFFFull || PC > 0xFFFFFFFFull || LC > 0xFFFFFFFFull)
        return fail(error, "Project is too large to be written as an .ember file.");

    bytes.assign(size_t(S), '\0');
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    store_u32(bytes, 12, project->version);
    store_u32(bytes, 20, kEmberHeaderSize);
    store_u32(bytes, 24, kFixedWord);
    const uint64_t directory[10][2] = {
        {kEmberHeaderSize, NC}, {A, 1}, {A + kBlockAfterNodes, 1}, {P, PC}, {L, LC},
        {E, 2},            {E + kBlockAfterLinks, 1},           {0, 0}, {S, 1}, {0, 0},
    };
    for (int pair = 0; pair < 10; ++pair) {
        store_u32(bytes, 28 + 8 * pair, uint32_t(directory[pair][0]));
        store_u32(bytes, 32 + 8 * pair, uint32_t(directory[pair][1]));
    }

    StringPool pool{S, {}};
    pool.bytes.reserve(size_t(pool_size));
    uint64_t property_index = 1;
    for (size_t n = 0; n < project->nodes.size(); ++n) {
        const EmberNode& node = project->nodes[n];
        const uint32_t number = uint32_t(n + 1);
        const uint64_t entry = kEmberHeaderSize + kNodeEntry * number;
        pool.put(bytes, entry + 16, node.type);
        store_u64(bytes, entry + 8, ember_node_hash(node.type, number));
        store_u32(bytes, entry + 28, uint32_t(node.properties.size()));
        for (const EmberProperty& property : node.properties) {
            const uint64_t p = P + kPropertyEntry * property_index++;
            store_u32(bytes, p + 0, 1);
            store_u32(bytes, p + 4, 1);
            pool.put(bytes, p + 8, property.key);
            store_u32(bytes, p + 48, property.type);
            if (const int numbers = ember_number_count(property.type); numbers > 0) {
                for (int i = 0; i < numbers; ++i) store_f64(bytes, p + 16 + 8 * i, property.numbers[i]);
            } else if (property.type == ember_code(EmberPropertyType::String)) {
                pool.put(bytes, p + 16, property.string_value);
            } else if (property.type == ember_code(EmberPropertyType::Bool)) {
                store_u32(bytes, p + 16, property.bool_value ? 1 : 0);
            } else {
                store_u32(bytes, p + 16, uint32_t(uint64_t(property.int_value)));
            }
        }
    }
    for (size_t j = 0; j < project->links.size(); ++j) {
        const EmberLink& link = project->links[j];
        const uint64_t entry = L + kLinkEntry * (j + 1);
        store_u32(bytes, entry + 0, link.from_node);
        pool.put(bytes, entry + 4, project->socket_names.name(link.from_socket));
        store_u32(bytes, entry + 12, link.to_node);
        pool.put(bytes, entry + 16, project->socket_names.name(link.to_socket));
    }

    bytes += pool.bytes;
    bytes.resize(size_t(padded), '\0');
    store_u32(bytes, 108, uint32_t(padded));
    bytes.append(4, '\0');
    store_u32(bytes, 16, uint32_t(bytes.size()));
    return true;
}

bool write_ember(const std::filesystem::path& path, const EmberProject& project, std::string* error) {
    if (path.has_parent_path()) {
        std::error_code ignored;  // a folder that cannot be made makes the open below fail
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::string bytes;
    if (!encode_ember(project, bytes, error)) return false;
    switch (replace_file_contents(path, bytes)) {
    case ReplaceFileResult::Ok:
        return true;
    case ReplaceFileResult::OpenFailed:
        return fail(error, "Unable to open output .ember path: " + path.string());
    case ReplaceFileResult::WriteFailed:
        return fail(error, "Stream write error writing .ember file.");
    case ReplaceFileResult::RenameFailed:
        break;
    }
    return fail(error, "Unable to replace .ember file: " + path.string());
}

}  // namespace qh::io
