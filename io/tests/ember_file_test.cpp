// The .ember reader and writer: byte-exact layouts checked against an independent
// Python model (ember_model.py), every failure with the state it leaves, the limits
// of a file, round trips of random projects, and hostile files.
#include "io/project/ember_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "io/tests/mesh_test_files.h"

namespace qh::io {
namespace {

using test::get_u32;
using test::get_u64;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// ---- Fixtures ------------------------------------------------------------------------

// Runs the Python model for one case and returns its bytes, or skips the test.
std::string model_bytes(const ScratchDir& dir, const std::string& name) {
    // Returns an empty string when the interpreter is absent or the model exits non-zero;
    // REQUIRE_MODEL turns that empty result into a skip, so a machine without Python skips the
    // layout tests instead of failing them.
    if (!std::filesystem::exists("/usr/bin/python3")) return {};
    const std::filesystem::path out = dir / ("model_" + name + ".ember");
    // QH_SOURCE_DIR is pasted in as a string literal, so the script is found from the source tree
    // whatever the working directory is; the case name selects what the model writes, and both
    // paths are quoted.
    const std::string command = "/usr/bin/python3 \"" QH_SOURCE_DIR "/io/tests/ember_model.py\" " + name + " \"" +
                                out.string() + "\"";
    if (std::system(command.c_str()) != 0) return {};
    return read_file(out);
}

// Skips the rest of the test body when the model produced nothing; it is used right after
// model_bytes so that no check runs on empty bytes.
#define REQUIRE_MODEL(bytes)                                                   \
    if ((bytes).empty()) GTEST_SKIP() << "/usr/bin/python3 could not run ember_model.py"

// A file laid out by hand: n nodes, p properties and l links (entry 0 not counted),
// all zero, then `strings` at strings_at. Node i has an empty type and no properties
// until a test fills the entries in.
struct RawEmber {
    // The whole file image; every offset written into it is an absolute position in these bytes.
    std::string bytes;
    uint64_t props_at = 0, links_at = 0, strings_at = 0;

    // Sections in order: header up to 112, the node table with a zero entry 0 before the n nodes,
    // a 120-byte gap, the property table, the link table, a 116-byte gap, the strings and 4
    // trailing zero bytes. With n = p = l = 0 and no strings that is 112 + 56 + 120 + 72 + 32 +
    // 116 + 4 = 512 bytes, the model's empty size.
    RawEmber(uint32_t n, uint32_t p, uint32_t l, const std::string& strings = "") {
        const uint64_t nodes_end = 112 + 56ull * (n + 1);
        props_at = nodes_end + 120;
        links_at = props_at + 72ull * (p + 1);
        strings_at = links_at + 32ull * (l + 1) + 116;
        // Zero-filled up to the strings, so any entry a test leaves alone reads as offset 0,
        // length 0 and count 0.
        bytes.assign(size_t(strings_at), '\0');
        bytes += strings;
        bytes.append(4, '\0');
        // Header fields: total length at 16, then (offset, count) pairs for nodes at 28/32,
        // properties at 52/56 and links at 60/64; each count includes entry 0, hence the + 1.
        std::memcpy(bytes.data(), "VivivAzi", 8);
        // Written after the strings and trailing zeros are appended, so it equals the real size of
        // the image.
        u32(16, uint32_t(bytes.size()));
        u32(28, 112), u32(32, n + 1);
        u32(52, uint32_t(props_at)), u32(56, p + 1);
        u32(60, uint32_t(links_at)), u32(64, l + 1);
    }
    void u32(uint64_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    // Entry i of each table, where i = 0 is the unused zero entry, so real entries are numbered
    // from 1.
    uint64_t node(uint32_t i) const { return 112 + 56ull * i; }
    uint64_t prop(uint32_t k) const { return props_at + 72ull * k; }
    uint64_t link(uint32_t j) const { return links_at + 32ull * j; }
    // Points the (offset, length) pair at `at` to the strings region.
    void str(uint64_t at, uint64_t string_pos, uint32_t length) {
        // Stored offsets are absolute, so strings_at is added to a position inside the strings
        // region; with the failure test's strings, position 13 points at "k1".
        u32(at, uint32_t(strings_at + string_pos));
        u32(at + 4, length);
    }
};

// Adapts a std::string to the byte-pointer reader; the error pointer may be null, which the
// failure test also checks for read_ember.
bool decode(const std::string& bytes, EmberProject& project, std::string* error = nullptr) {
    return decode_ember(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), project, error);
}

std::string encode(const EmberProject& project) {
    std::string bytes;
    // A failed encode is flagged here, but the test continues with whatever bytes came out.
    EXPECT_TRUE(encode_ember(project, bytes, nullptr));
    return bytes;
}

std::vector<std::string> node_types(const EmberProject& project) {
    std::vector<std::string> types;
    // Types in table order, so comparisons also check the order the writer lays nodes out in.
    for (const EmberNode& node : project.nodes) types.push_back(node.type);
    return types;
}

// ---- Layout against the model ------------------------------------------------------------

TEST(EmberLayout, EmptyGraphLayoutIs512BytesAndReadsBackEmpty) {
    ScratchDir dir;
    const std::string bytes = model_bytes(dir, "empty");
    REQUIRE_MODEL(bytes);
    // 512 is the fixed layout alone: header, the zero entry 0 of each table, the two gaps and the
    // four trailing bytes.
    ASSERT_EQ(bytes.size(), 512u);
    // The field at 108 holds the size without the 4 trailing bytes, 508 here, while 16 holds the
    // whole size.
    EXPECT_EQ(get_u32(bytes, 108), 508u);
    EXPECT_EQ(get_u32(bytes, 16), 512u);

    const std::filesystem::path path = dir / "empty.ember";
    write_file(path, bytes);
    EmberProject project;
    std::string error;
    ASSERT_TRUE(read_ember(path, project, &error)) << error;
    EXPECT_TRUE(project.nodes.empty());
    EXPECT_TRUE(project.links.empty());
    // An empty graph still yields a complete project: the grid falls back to 128 on every axis.
    EXPECT_EQ(project.grid_resolution, glm::ivec3(128));
    // The source folder is the absolute form of the folder the file was read from, not the file's
    // path.
    EXPECT_EQ(project.source_folder, std::filesystem::absolute(dir.path));
}

TEST(EmberLayout, NodeHashIsFnv1aOfTypeHashAndNumber) {
    // Independent value: FNV-1a 64 of the 17 bytes "Node_Simulation#1".
    uint64_t expected = 0xcbf29ce484222325ull;
    // FNV-1a: xor each byte into the state, then multiply by the 64-bit prime, starting from the
    // offset basis.
    for (char c : std::string("Node_Simulation#1")) expected = (expected ^ uint8_t(c)) * 0x100000001b3ull;
    EXPECT_EQ(ember_node_hash("Node_Simulation", 1), expected);
    EXPECT_NE(ember_node_hash("Node_Simulation", 2), expected);
    // The '#' between type and number keeps "Node_Simulation" with 10 apart from
    // "Node_Simulation1" with 0, whose digits would otherwise form the same text.
    EXPECT_NE(ember_node_hash("Node_Simulation", 10), ember_node_hash("Node_Simulation1", 0));
}

TEST(EmberLayout, DefaultProjectWritesTheModelsDefaultGraph) {
    ScratchDir dir;
    const std::string expected = model_bytes(dir, "default");
    REQUIRE_MODEL(expected);

    const std::filesystem::path path = dir / "default.ember";
    std::string error;
    ASSERT_TRUE(write_ember(path, EmberProject{}, &error)) << error;
    const std::string bytes = read_file(path);
    // Sizes first, then == under EXPECT_TRUE, which reports a mismatch without dumping both files.
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);

    // Three nodes with 10 + 1 + 2 properties and one link: the fixed 508 bytes plus
    // the entries, then the strings.
    EXPECT_EQ(get_u32(bytes, 32), 4u);
    // Counts include entry 0: 4 = 3 nodes + 1, 14 = 13 properties + 1, 2 = 1 link + 1.
    EXPECT_EQ(get_u32(bytes, 56), 14u);
    EXPECT_EQ(get_u32(bytes, 64), 2u);
    // 508 + 168 + 936 + 32 = 1644, the strings offset the header keeps at 92.
    const uint64_t strings_at = 508 + 56 * 3 + 72 * 13 + 32 * 1;
    EXPECT_EQ(get_u32(bytes, 100 - 8), strings_at);
    EXPECT_EQ(get_u32(bytes, 108), bytes.size() - 4);
    EXPECT_EQ(get_u32(bytes, 16), bytes.size());
    // A node's hash sits at +8 and uses its 1-based number; node 3 is the camera.
    EXPECT_EQ(get_u64(bytes, 112 + 56 + 8), ember_node_hash("Node_Simulation", 1));
    EXPECT_EQ(get_u64(bytes, 112 + 56 * 3 + 8), ember_node_hash("Node_Camera", 3));
    // A node's type is an (offset, length) pair at +16, the offset absolute in the file.
    EXPECT_EQ(std::string(bytes.data() + get_u32(bytes, 112 + 56 + 16), 15), "Node_Simulation");

    EmberProject project;
    ASSERT_TRUE(read_ember(path, project, &error)) << error;
    EXPECT_EQ(node_types(project), (std::vector<std::string>{"Node_Simulation", "Node_Volume", "Node_Camera"}));
    ASSERT_EQ(project.links.size(), 1u);
    // Node numbers in links are 1-based: 1 is the simulation, 2 the volume.
    EXPECT_EQ(project.named_link(project.links[0]), (EmberNamedLink{1, "Volume", 2, "Volume"}));
    const EmberNode& sim = project.nodes[0];
    // Numbers are stored as the float widened to double and then scaled, so exact equality holds
    // only for this same expression.
    EXPECT_EQ(sim.get_number("buoyancy", 0), double(3.8f) * 18);
    EXPECT_EQ(sim.get_number("adv_parameters.combustion_ignition_temperature", 0), double(0.3f) * 8500);
    EXPECT_EQ(sim.get_vec3("num_voxels", {}), (std::array<double, 3>{128, 128, 128}));

    // The values read back are the defaults again.
    const EmberProject defaults;
    // Reading maps the scaled properties back onto the summary fields; equality with a fresh
    // default project shows each scale is undone exactly.
    EXPECT_EQ(project.grid_resolution, defaults.grid_resolution);
    EXPECT_EQ(project.voxel_size, defaults.voxel_size);
    EXPECT_EQ(project.buoyancy, defaults.buoyancy);
    EXPECT_EQ(project.vorticity, defaults.vorticity);
    EXPECT_EQ(project.temperature_cooling, defaults.temperature_cooling);
    EXPECT_EQ(project.smoke_dissipation, defaults.smoke_dissipation);
    EXPECT_EQ(project.ignition_temperature, defaults.ignition_temperature);
    EXPECT_EQ(project.temperature_gain, defaults.temperature_gain);
    EXPECT_EQ(project.fuel_loss, defaults.fuel_loss);
    EXPECT_EQ(project.gravity, defaults.gravity);
    EXPECT_EQ(project.turbulence, defaults.turbulence);
    EXPECT_EQ(project.camera_position, defaults.camera_position);
    EXPECT_EQ(project.camera_fov, defaults.camera_fov);
    // The default graph has no emitter, force or collider nodes, so the summary lists stay empty.
    EXPECT_TRUE(project.emitters.empty() && project.forces.empty() && project.colliders.empty());
}

TEST(EmberLayout, BoxEmitterDefaultGraphMatchesModelAndReadsBack) {
    ScratchDir dir;
    const std::string expected = model_bytes(dir, "box");
    REQUIRE_MODEL(expected);

    EmberProject project;
    project.grid_resolution = {256, 192, 128};
    project.voxel_size = 0.1f;
    EmberEmitter box;
    box.name = "Box Emitter";
    box.position = {0.25f, -0.5f, 1.0f};
    box.half_extents = {0.7f, 0.7f, 0.525f};
    box.shape = kEmberEmitterBox;
    box.fuel_rate = 1.2f, box.smoke = 1.35f, box.temperature = 1.0f;
    project.emitters.push_back(box);
    // Copy kept to compare the decoded summary with the inputs.
    const EmberProject original = project;

    const std::string bytes = encode(project);
    EXPECT_TRUE(bytes == expected);
    // encode builds the node graph from the summary fields without storing it in the project it
    // was given.
    EXPECT_EQ(project.nodes.size(), 0u) << "the caller's project is never changed";

    EmberProject back;
    ASSERT_TRUE(decode(bytes, back));
    // One emitter adds a shape primitive and an emitter node between simulation and volume, moving
    // volume and camera to 4 and 5.
    EXPECT_EQ(node_types(back), (std::vector<std::string>{"Node_Simulation", "Node_Shape_Primitive", "Node_Emitter",
                                                          "Node_Volume", "Node_Camera"}));
    ASSERT_EQ(back.links.size(), 3u);
    EXPECT_EQ(back.named_link(back.links[0]), (EmberNamedLink{2, "Shape", 3, "Shape 0"}));
    EXPECT_EQ(back.named_link(back.links[1]), (EmberNamedLink{3, "Emitter", 1, "Emitter"}));
    EXPECT_EQ(back.named_link(back.links[2]), (EmberNamedLink{1, "Volume", 4, "Volume"}));
    // Socket names are interned: both ends named "Emitter" share one index.
    EXPECT_EQ(back.links[1].from_socket, back.links[1].to_socket) << "one name, one number";
    EXPECT_EQ(back.nodes[1].get_string("type", ""), "Box");

    EXPECT_EQ(back.grid_resolution, original.grid_resolution);
    EXPECT_EQ(back.voxel_size, original.voxel_size);
    ASSERT_EQ(back.emitters.size(), 1u);
    const EmberEmitter& e = back.emitters[0];
    EXPECT_EQ(e.name, "Box Emitter");
    EXPECT_EQ(e.shape, kEmberEmitterBox);
    // Positions go through scaling and come back within 1e-6, while the emitter rates below
    // compare exactly.
    EXPECT_NEAR(e.position.x, 0.25f, 1e-6f);
    EXPECT_NEAR(e.position.y, -0.5f, 1e-6f);
    EXPECT_NEAR(e.position.z, 1.0f, 1e-6f);
    EXPECT_NEAR(e.half_extents.x, 0.7f, 1e-6f);
    EXPECT_NEAR(e.half_extents.z, 0.525f, 1e-6f);
    EXPECT_EQ(e.fuel_rate, 1.2f);
    EXPECT_EQ(e.smoke, 1.35f);
    EXPECT_EQ(e.temperature, 1.0f);
}

TEST(EmberLayout, ModelSampleReadsEveryPropertyKind) {
    ScratchDir dir;
    const std::string bytes = model_bytes(dir, "sample");
    REQUIRE_MODEL(bytes);
    EmberProject project;
    std::string error;
    ASSERT_TRUE(decode(bytes, project, &error)) << error;
    // The version comes from the header field at 12 and is kept as any 32-bit value.
    EXPECT_EQ(project.version, 0x12345678u);
    ASSERT_EQ(project.nodes.size(), 3u);
    EXPECT_EQ(project.nodes[1].type, "");
    EXPECT_EQ(project.nodes[2].id, 3u);

    const EmberNode& n = project.nodes[0];
    ASSERT_EQ(n.properties.size(), 11u);
    EXPECT_EQ(n.properties[0].int_value, -1);
    EXPECT_TRUE(n.properties[0].bool_value);
    // Integers are 32 bits in the file, so 2^31 has bit 31 set and reads back negative.
    EXPECT_EQ(n.properties[1].int_value, -2147483648ll) << "2^31 keeps its low 32 bits";
    EXPECT_EQ(n.properties[2].type, 1u);
    // A Bool fills both bool_value and int_value.
    EXPECT_TRUE(n.properties[2].bool_value);
    EXPECT_EQ(n.properties[2].int_value, 1);
    EXPECT_EQ(n.get_number("n", 0), 2.5);
    EXPECT_EQ(n.properties[4].numbers, (std::array<double, 4>{1, 2, 0, 0}));
    EXPECT_EQ(n.get_vec3("v3", {}), (std::array<double, 3>{1, 2, 3}));
    // get_vec3 takes the first three numbers of the four-number entry; the fourth stays in
    // numbers[3].
    EXPECT_EQ(n.get_vec3("v4", {}), (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(n.properties[6].numbers[3], 4.0);
    EXPECT_EQ(n.get_string("s", ""), "hello") << "the first of two equal keys";
    EXPECT_EQ(n.properties[8].string_value, "");
    // The unknown code 77 is kept as it is, with its 32-bit payload in int_value.
    EXPECT_EQ(n.properties[9].type, 77u);
    EXPECT_EQ(n.properties[9].int_value, 5);
    EXPECT_EQ(n.get_number("odd", -1), -1) << "an unknown code is no Integer for get_number";

    ASSERT_EQ(project.links.size(), 2u);
    EXPECT_EQ(project.links[1].to_node, 9u) << "a node number beyond the count is kept";
    EXPECT_EQ(project.camera_position, glm::vec3(1, 2, 3));

    // Written again by our writer, the same project gives the model's bytes.
    EXPECT_TRUE(encode(project) == bytes);
}

// ---- Failures ----------------------------------------------------------------------------

TEST(EmberRead, FailuresGiveTheirMessageAndLeaveTheirState) {
    ScratchDir dir;
    // One node "Node_Emitter" with two properties "k1" (Number 2) and "k2", one link.
    const std::string strings = std::string("Node_Emitter\0k1\0k2\0Out\0", 23);
    // String positions: "Node_Emitter" 0, "k1" 13, "k2" 16, "Out" 19. Each call builds a fresh
    // valid file so every row corrupts its own copy; node 1 owns both properties, node 2 none, and
    // the link joins node 0 "Out" to node 0 "Out".
    auto good = [&] {
        RawEmber raw(2, 2, 1, strings);
        // Version 0x0BADF00D appears in a row's expected version once the reader has got past the
        // magic.
        raw.u32(12, 0x0BADF00D);
        raw.str(raw.node(1) + 16, 0, 12);
        raw.u32(raw.node(1) + 28, 2);
        raw.str(raw.node(2) + 16, 0, 12);
        raw.str(raw.prop(1) + 8, 13, 2);
        raw.str(raw.prop(2) + 8, 16, 2);
        raw.str(raw.link(1) + 4, 19, 3);
        raw.str(raw.link(1) + 16, 19, 3);
        return raw;
    };
    {
        EmberProject project;
        std::string error;
        // The unbroken file decodes, so each row's failure comes from its one change.
        ASSERT_TRUE(decode(good().bytes, project, &error)) << error;
        ASSERT_EQ(project.nodes.size(), 2u);
    }

    // The version a project holds when no header was read.
    const uint32_t kDefault = kEmberDefaultVersion;
    struct Row {
        const char* name;
        std::function<std::string()> bytes;  // empty: no file at all
        std::string message;
        // The project's version after the failed read.
        uint32_t version;
        // Nodes left in the project after the failure, showing how far the read got.
        size_t nodes;
    };
    // Rows failing before the magic is accepted keep the default version; header-range rows have
    // read the version but no nodes; "type name past end" and "property range" fail on node 2
    // after node 1 is complete; "key past end" fails inside node 1, so no node is kept. The
    // wrapping row's 0x3FFFFFFF entries of 72 bytes from 0xFFFFFFF0 lie far past the file.
    const std::vector<Row> rows = {
        {"missing file", nullptr, "Unable to open .ember file: ", kDefault, 0},
        {"111 bytes", [&] { return good().bytes.substr(0, 111); }, "File is too small to be a valid .ember project.",
         kDefault, 0},
        {"magic", [&] { auto r = good(); r.bytes[3] = 'V'; return r.bytes; },
         "Invalid .ember header magic (expected 'VivivAzi').", kDefault, 0},
        {"magic padding", [&] { auto r = good(); r.bytes[9] = 1; return r.bytes; },
         "Invalid .ember header magic (expected 'VivivAzi').", kDefault, 0},
        {"total length", [&] { auto r = good(); r.u32(16, uint32_t(r.bytes.size() + 1)); return r.bytes; },
         "Corrupt or out-of-bounds .ember section offsets.", 0x0BADF00D, 0},
        {"node table", [&] { auto r = good(); r.u32(28, uint32_t(r.bytes.size())); return r.bytes; },
         "Corrupt or out-of-bounds .ember section offsets.", 0x0BADF00D, 0},
        {"property table wraps", [&] { auto r = good(); r.u32(56, 0x3FFFFFFF); r.u32(52, 0xFFFFFFF0); return r.bytes; },
         "Corrupt or out-of-bounds .ember section offsets.", 0x0BADF00D, 0},
        {"link table", [&] { auto r = good(); r.u32(64, 0xFFFFFFFF); return r.bytes; },
         "Corrupt or out-of-bounds .ember section offsets.", 0x0BADF00D, 0},
        {"node count 0", [&] { auto r = good(); r.u32(32, 0); return r.bytes; },
         "Corrupt or out-of-bounds .ember section offsets.", 0x0BADF00D, 0},
        {"type name past end", [&] { auto r = good(); r.u32(r.node(2) + 20, uint32_t(r.bytes.size())); return r.bytes; },
         "Invalid node type string in .ember file.", 0x0BADF00D, 1},
        {"property range", [&] { auto r = good(); r.u32(r.node(2) + 28, 1); return r.bytes; },
         "Node property range exceeds property table in .ember file.", 0x0BADF00D, 1},
        {"key past end", [&] { auto r = good(); r.u32(r.prop(2) + 8, 0xFFFFFFF0); return r.bytes; },
         "Invalid property key string in .ember file.", 0x0BADF00D, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = dir / "case.ember";
        // Removed first, so the missing-file row really has no file and each other row writes its
        // own.
        std::filesystem::remove(path);
        if (row.bytes) write_file(path, row.bytes());
        EmberProject project;
        // Pre-filled, so the checks show that even a failed read resets the nodes and clears the
        // summary.
        project.nodes.resize(7);
        project.emitters.resize(2);
        std::string error;
        EXPECT_FALSE(read_ember(path, project, &error));
        // Only a prefix is compared, because the missing-file message ends with the path.
        EXPECT_EQ(error.substr(0, row.message.size()), row.message);
        EXPECT_EQ(project.version, row.version);
        EXPECT_EQ(project.nodes.size(), row.nodes);
        EXPECT_TRUE(project.links.empty());
        EXPECT_TRUE(project.emitters.empty()) << "a failed read derives no summary";
        EXPECT_EQ(project.buoyancy, EmberProject{}.buoyancy);
    }

    // Above 64 MiB (a sparse file, so the test stays small on disk); exactly 64 MiB is
    // judged by its content.
    const std::filesystem::path big = dir / "big.ember";
    // The file holds a valid image whose declared total length is far below the sizes set next.
    write_file(big, good().bytes);
    // resize_file pads with zeros, one byte past the limit.
    std::filesystem::resize_file(big, kEmberMaxFileSize + 1);
    EmberProject project;
    std::string error;
    EXPECT_FALSE(read_ember(big, project, &error));
    EXPECT_EQ(error, ".ember file exceeds 64 MB safety limit.");
    // At exactly the limit the size check passes and the same content decodes, so bytes after the
    // declared length do not fail the read.
    std::filesystem::resize_file(big, kEmberMaxFileSize);
    EXPECT_TRUE(read_ember(big, project, &error)) << error;

    // A folder, a FIFO (whose open would wait for a writer) and an endless device are
    // no files to read.
    ASSERT_EQ(::mkfifo((dir / "pipe.ember").c_str(), 0600), 0);
    // Each path is rejected at open with the open message followed by the path.
    for (const std::filesystem::path& path : {dir.path, dir / "pipe.ember", std::filesystem::path("/dev/zero")}) {
        EXPECT_FALSE(read_ember(path, project, &error));
        EXPECT_EQ(error, "Unable to open .ember file: " + path.string());
    }
    EXPECT_FALSE(read_ember(dir / "missing" / "x.ember", project, nullptr)) << "a null error string is allowed";
}

TEST(EmberRead, NodeCountLimits) {
    // The count field includes entry 0, so 4095 nodes write 4096 and 4096 nodes write 4097, the
    // first rejected count.
    for (uint32_t nodes : {4095u, 4096u}) {
        RawEmber raw(nodes, 0, 0);
        EmberProject project;
        std::string error;
        if (nodes == 4095) {
            ASSERT_TRUE(decode(raw.bytes, project, &error)) << error;
            EXPECT_EQ(project.nodes.size(), 4095u);
            EXPECT_EQ(project.nodes.back().id, 4095u);
        } else {
            EXPECT_FALSE(decode(raw.bytes, project, &error));
            EXPECT_EQ(error, "Corrupt or out-of-bounds .ember section offsets.");
        }
    }
}

TEST(EmberRead, StringLengthLimitIs65536) {
    // One string of 65537 'x' serves every field; each field's length selects a prefix of it.
    const std::string text(65537, 'x');
    for (uint32_t length : {65536u, 65537u}) {
        SCOPED_TRACE(length);
        RawEmber raw(1, 1, 1, text);
        // Node type, property key, string value (code 13 at +48, value pair at +16) and the link's
        // to-socket all take the tested length; the from-socket stays 3.
        raw.str(raw.node(1) + 16, 0, length);
        raw.u32(raw.node(1) + 28, 1);
        raw.str(raw.prop(1) + 8, 0, length);
        raw.u32(raw.prop(1) + 48, 13);
        raw.str(raw.prop(1) + 16, 0, length);
        raw.str(raw.link(1) + 4, 0, 3);
        raw.str(raw.link(1) + 16, 0, length);
        EmberProject project;
        std::string error;
        if (length == 65536) {
            ASSERT_TRUE(decode(raw.bytes, project, &error)) << error;
            EXPECT_EQ(project.nodes[0].type.size(), 65536u);
            EXPECT_EQ(project.nodes[0].properties[0].key.size(), 65536u);
            EXPECT_EQ(project.nodes[0].properties[0].string_value.size(), 65536u);
            EXPECT_EQ(project.links.size(), 1u);
            continue;
        }
        EXPECT_FALSE(decode(raw.bytes, project, &error));
        // Checks run in file order, node type before key, so each change below exposes the next
        // check.
        EXPECT_EQ(error, "Invalid node type string in .ember file.");
        // A type length of 4 is in range, so the key is the next failure.
        raw.u32(raw.node(1) + 20, 4);
        EXPECT_FALSE(decode(raw.bytes, project, &error));
        EXPECT_EQ(error, "Invalid property key string in .ember file.");
        // With type and key short, only the value and the socket are too long, and neither fails
        // the read.
        raw.u32(raw.prop(1) + 12, 2);
        ASSERT_TRUE(decode(raw.bytes, project, &error)) << error;
        EXPECT_EQ(project.nodes[0].properties[0].string_value, "") << "a value too long reads as empty";
        EXPECT_TRUE(project.links.empty()) << "a socket name too long drops its link";
    }
}

TEST(EmberRead, PropertyRangesAndEmptyTables) {
    // Two nodes own 2 + 1 properties; the second range ends at the last entry.
    RawEmber raw(2, 3, 0, std::string("k\0", 2));
    raw.u32(raw.node(1) + 28, 2);
    raw.u32(raw.node(2) + 28, 1);
    for (uint32_t k = 1; k <= 3; ++k) {
        raw.str(raw.prop(k) + 8, 0, 1);
        // Each property's 32-bit integer at +16 is its own index 1..3, so a value shows which
        // entry a node received.
        raw.u32(raw.prop(k) + 16, k);
    }
    EmberProject project;
    std::string error;
    ASSERT_TRUE(decode(raw.bytes, project, &error)) << error;
    // Node 2's first property is entry 3: ranges are handed out in node order after node 1's two.
    EXPECT_EQ(project.nodes[1].properties.at(0).int_value, 3);

    // Property and link counts of 0 are empty tables, not 2^32 - 1 entries.
    RawEmber zero(1, 0, 0);
    // Counts of 0, without even entry 0, are allowed for properties and links, unlike the node
    // count.
    zero.u32(56, 0);
    zero.u32(64, 0);
    ASSERT_TRUE(decode(zero.bytes, project, &error)) << error;
    EXPECT_EQ(project.nodes.size(), 1u);
    zero.u32(zero.node(1) + 28, 1);
    // With an empty table any positive property count is out of range.
    EXPECT_FALSE(decode(zero.bytes, project, &error));
    EXPECT_EQ(error, "Node property range exceeds property table in .ember file.");
    // A huge count does not wrap the running index.
    zero.u32(zero.node(1) + 28, 0xFFFFFFFF);
    // The running index plus 0xFFFFFFFF must not wrap to a small value that passes the range
    // check.
    EXPECT_FALSE(decode(zero.bytes, project, &error));
}

TEST(EmberRead, StringValueOutsideTheFileReadsEmpty) {
    RawEmber raw(1, 1, 0, std::string("key\0", 4));
    raw.u32(raw.node(1) + 28, 1);
    raw.str(raw.prop(1) + 8, 0, 3);
    raw.u32(raw.prop(1) + 48, 13);
    // Offset 0xFFFFFFFF with length 8 lies past the file; unlike a bad key, a bad value is no
    // error.
    raw.u32(raw.prop(1) + 16, 0xFFFFFFFF);
    raw.u32(raw.prop(1) + 20, 8);
    EmberProject project;
    std::string error;
    ASSERT_TRUE(decode(raw.bytes, project, &error)) << error;
    EXPECT_EQ(project.nodes[0].properties[0].key, "key");
    EXPECT_EQ(project.nodes[0].properties[0].string_value, "");
}

// ---- Writing --------------------------------------------------------------------------------

TEST(EmberWrite, IntegersBoolsAndVec2Encoding) {
    EmberProject project;
    EmberNode& node = project.add_node("Node_Test");
    // 2^31 does not fit an int32; only its low 32 bits are written.
    node.properties.push_back(make_int_property("big", int64_t(1) << 31));
    node.properties.push_back(make_int_property("minus", -1));
    node.properties.push_back(make_bool_property("on", true));
    EmberProperty vec2;
    vec2.key = "v2";
    vec2.type = ember_code(EmberPropertyType::Vec2);
    vec2.numbers = {1.5, -2.5, 0, 0};
    node.properties.push_back(vec2);
    const std::string bytes = encode(project);

    // Property table offset from header field 52; entry k is 72 bytes further per index, entry 0
    // unused.
    const uint64_t props_at = get_u32(bytes, 52);
    // Integers sit at +16 as 32 bits: 2^31 gives 0x80000000, -1 gives 0xFFFFFFFF, true gives 1.
    EXPECT_EQ(get_u32(bytes, props_at + 72 * 1 + 16), 0x80000000u);
    EXPECT_EQ(get_u32(bytes, props_at + 72 * 2 + 16), 0xFFFFFFFFu);
    EXPECT_EQ(get_u32(bytes, props_at + 72 * 3 + 16), 1u);
    EXPECT_EQ(get_u64(bytes, props_at + 72 * 4 + 32), 0u) << "Vec2 leaves the third and fourth doubles zero";
    // The type code sits at +48; 10 is Vec2.
    EXPECT_EQ(get_u32(bytes, props_at + 72 * 4 + 48), 10u);

    EmberProject back;
    ASSERT_TRUE(decode(bytes, back));
    EXPECT_EQ(back.nodes[0].properties[0].int_value, -2147483648ll);
    EXPECT_EQ(back.nodes[0].properties[1].int_value, -1);
    EXPECT_EQ(back.nodes[0].properties[3].numbers, (std::array<double, 4>{1.5, -2.5, 0, 0}));
}

TEST(EmberWrite, WindForceComesBackAsLineForceOfSameStrength) {
    EmberProject project;
    EmberForce wind;
    wind.name = "Breeze";
    wind.kind = 0;
    wind.strength = 2.0f;
    wind.position = {0.5f, 0.25f, 2.0f};
    project.forces.push_back(wind);
    EmberProject back;
    ASSERT_TRUE(decode(encode(project), back));
    // One force adds one node after the simulation: simulation, force, volume, camera.
    ASSERT_EQ(back.nodes.size(), 4u);
    EXPECT_EQ(back.nodes[1].type, "Node_Force_Line");
    // Kind 0 is written as a line force with amplitude 4 × strength, 2 gives 8; reading divides by
    // 4, so the strength survives while the kind becomes 8.
    EXPECT_EQ(back.nodes[1].get_number("amplitude", 0), 8.0);
    ASSERT_EQ(back.forces.size(), 1u);
    EXPECT_EQ(back.forces[0].kind, 8);
    EXPECT_EQ(back.forces[0].strength, 2.0f);
    EXPECT_EQ(back.forces[0].name, "Breeze");
    EXPECT_EQ(back.forces[0].position, wind.position);
    EXPECT_EQ(back.forces[0].scale, wind.scale);
    EXPECT_EQ(back.forces[0].lacunarity, 1.5f) << "only noise forces read their lacunarity";
}

TEST(EmberWrite, SummaryRecordsRoundTripThroughTheDefaultGraph) {
    EmberProject project;
    project.grid_resolution = {200, 100, 64};
    project.voxel_size = 0.05f;
    project.buoyancy = 4.2f;
    project.gravity = 0.5f;
    project.camera_position = {1.0f, -8.0f, 3.0f};
    project.camera_fov = 60.0f;
    EmberForce noise;
    // Kind 2 is the noise force, whose lacunarity, scale and position travel in its node.
    noise.kind = 2, noise.strength = 3.5f, noise.lacunarity = 1.7f, noise.scale = 2.0f;
    noise.position = {0.3f, -0.2f, 1.5f};
    EmberForce vortex;
    vortex.kind = 1, vortex.strength = -5.0f;
    EmberCollider collider;
    collider.name = "Wall";
    collider.position = {0.1f, 0.2f, 2.0f};
    collider.half_extents = glm::vec3(0.9f);
    project.forces = {noise, vortex};
    project.colliders = {collider};

    EmberProject back;
    ASSERT_TRUE(decode(encode(project), back));
    EXPECT_EQ(back.grid_resolution, project.grid_resolution);
    EXPECT_EQ(back.voxel_size, project.voxel_size);
    EXPECT_EQ(back.buoyancy, 4.2f);
    EXPECT_EQ(back.gravity, 0.5f);
    EXPECT_EQ(back.camera_position, project.camera_position);
    EXPECT_EQ(back.camera_fov, 60.0f);
    ASSERT_EQ(back.forces.size(), 2u);
    EXPECT_EQ(back.forces[0].kind, 2);
    EXPECT_EQ(back.forces[0].strength, 3.5f);
    EXPECT_NEAR(back.forces[0].lacunarity, 1.7f, 1e-6f);
    EXPECT_NEAR(back.forces[0].scale, 2.0f, 1e-6f);
    EXPECT_NEAR(back.forces[0].position.z, 1.5f, 1e-6f);
    EXPECT_EQ(back.turbulence, 3.5f) << "the noise force raises turbulence";
    EXPECT_EQ(back.forces[1].kind, 1);
    EXPECT_EQ(back.forces[1].strength, -5.0f);
    ASSERT_EQ(back.colliders.size(), 1u);
    EXPECT_EQ(back.colliders[0].name, "Wall");
    EXPECT_NEAR(back.colliders[0].position.x, 0.1f, 1e-6f);
    EXPECT_NEAR(back.colliders[0].position.z, 2.0f, 1e-6f);
    EXPECT_EQ(back.colliders[0].half_extents, glm::vec3(0.42f)) << "collider sizes are not stored";
}

TEST(EmberWrite, CreatesMissingFoldersAndReportsAPathItCannotOpen) {
    ScratchDir dir;
    // Neither a nor b exists yet; write_ember creates both.
    const std::filesystem::path path = dir / "a" / "b" / "project.ember";
    std::string error;
    ASSERT_TRUE(write_ember(path, EmberProject{}, &error)) << error;
    EXPECT_TRUE(std::filesystem::exists(path));

    // A file where a folder should be: nothing can be created below it.
    const std::filesystem::path blocked = dir / "a" / "b" / "project.ember" / "inner.ember";
    // project.ember is a regular file, so no folder can be made at that path.
    EXPECT_FALSE(write_ember(blocked, EmberProject{}, &error));
    EXPECT_EQ(error, "Unable to open output .ember path: " + blocked.string());
    // a/b still holds only project.ember: the failed write left no partial file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a" / "b"), {}), 1);
}

TEST(EmberWrite, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::filesystem::path path = dir / "project.ember";
    write_file(path, "old contents");
    EmberProject project;
    project.add_node("Node_Camera");
    std::string error;
    ASSERT_TRUE(write_ember(path, project, &error)) << error;
    // The same bytes as encode gives, so the old contents are fully replaced.
    EXPECT_TRUE(read_file(path) == encode(project));
    // One entry in the folder: no temporary file remains beside the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

    // A folder in the file's place cannot be replaced: the error names the path.
    std::filesystem::create_directories(dir / "folder.ember" / "inside");
    EXPECT_FALSE(write_ember(dir / "folder.ember", project, &error));
    EXPECT_FALSE(error.empty());
    // The folder and its contents survive the failed write.
    EXPECT_TRUE(std::filesystem::exists(dir / "folder.ember" / "inside"));
}

// ---- Random projects ------------------------------------------------------------------------

bool same_bits(const EmberProperty& a, const EmberProperty& b) {
    // Doubles are compared by bit pattern, so NaN matches NaN and 0.0 differs from -0.0, both of
    // which == gets the other way round.
    for (int i = 0; i < 4; ++i) {
        if (std::bit_cast<uint64_t>(a.numbers[i]) != std::bit_cast<uint64_t>(b.numbers[i])) return false;
    }
    return a.key == b.key && a.type == b.type && a.int_value == b.int_value && a.bool_value == b.bool_value &&
           a.string_value == b.string_value;
}

EmberProject random_project(std::mt19937& rng) {
    // pick(n) gives 0..n-1 by taking the generator's output modulo n.
    auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
    auto text = [&](int max_length) {
        // Length 0..max_length; a quarter of the characters are any byte including '\0', so
        // lengths, not terminators, must bound stored strings.
        std::string s(size_t(pick(max_length + 1)), '\0');
        for (char& c : s) c = char(pick(4) == 0 ? pick(256) : 'a' + pick(26));
        return s;
    };
    // The empty key and the repeated "position" check that keys need be neither unique nor
    // non-empty.
    const std::vector<std::string> keys = {"position", "label", "", "k", "position"};
    // Mixes codes the writer knows with 77 and 0xFFFFFFFF, which must pass through unchanged.
    const uint32_t codes[] = {0, 1, 9, 10, 11, 12, 13, 2, 8, 14, 77, 0xFFFFFFFF};
    // Signed zero, a huge value, a subnormal, infinity and NaN, all compared by bits after the
    // round trip.
    const double specials[] = {0.0, -0.0, 1e308, -1e-310, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};

    EmberProject project;
    const int node_count = 1 + pick(12);
    for (int n = 0; n < node_count; ++n) {
        // One node in five gets an empty type.
        EmberNode& node = project.add_node(pick(5) == 0 ? std::string() : "Node_" + text(10));
        const int property_count = pick(8);
        for (int k = 0; k < property_count; ++k) {
            EmberProperty p;
            p.key = pick(2) == 0 ? keys[size_t(pick(int(keys.size())))] : text(12);
            p.type = codes[pick(12)];
            // Number codes fill as many doubles as ember_number_count gives; all other codes leave
            // numbers zero.
            if (const int numbers = ember_number_count(p.type); numbers > 0) {
                for (int i = 0; i < numbers; ++i)
                    p.numbers[i] = pick(3) == 0 ? specials[pick(6)] : std::uniform_real_distribution<double>(-1e4, 1e4)(rng);
            } else if (p.type == 13) {
                p.string_value = text(20);
            } else if (p.type == 1) {
                // What the reader gives for a Bool: both members.
                p.bool_value = pick(2) == 1;
                p.int_value = p.bool_value ? 1 : 0;
            } else {
                // Other codes carry a 32-bit integer, so an int32 value round-trips; bool_value is
                // set as nonzero, matching what the reader derives.
                p.int_value = int32_t(rng());
                p.bool_value = p.int_value != 0;
            }
            node.properties.push_back(std::move(p));
        }
    }
    const int link_count = pick(10);
    for (int j = 0; j < link_count; ++j) {
        // An empty socket name is stored as offset 0, length 0 and is legal; names
        // repeat across links and sides ("Out", "In") or are one-off texts.
        auto socket = [&] { return pick(4) == 0 ? std::string() : pick(2) == 0 ? std::string(pick(2) ? "Out" : "In") : text(8); };
        const std::string from = socket(), to = socket();
        // from_node may be up to two past the last node and to_node any 32-bit value, since the
        // reader keeps link numbers as stored.
        project.add_link(uint32_t(pick(node_count + 3)), from, uint32_t(rng()), to);
    }
    return project;
}

TEST(EmberRoundTrip, RandomProjectsComeBackUnchanged) {
    // A fixed seed: every run checks the same 300 projects.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        EmberProject project = random_project(rng);
        // Any 32-bit version, written into the header and read back.
        project.version = uint32_t(rng());
        EmberProject back;
        std::string error;
        ASSERT_TRUE(decode(encode(project), back, &error)) << error;
        EXPECT_EQ(back.version, project.version);
        ASSERT_EQ(back.nodes.size(), project.nodes.size());
        for (size_t n = 0; n < project.nodes.size(); ++n) {
            const EmberNode& a = project.nodes[n];
            const EmberNode& b = back.nodes[n];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.type, b.type);
            ASSERT_EQ(a.properties.size(), b.properties.size());
            for (size_t k = 0; k < a.properties.size(); ++k)
                EXPECT_TRUE(same_bits(a.properties[k], b.properties[k])) << "node " << n << " property " << k;
        }
        ASSERT_EQ(back.links.size(), project.links.size());
        // Links are compared by socket name, since socket indices depend on the interning order in
        // each project.
        for (size_t j = 0; j < project.links.size(); ++j)
            EXPECT_EQ(back.named_link(back.links[j]), project.named_link(project.links[j])) << "link " << j;
    }
}

// ---- Hostile files --------------------------------------------------------------------------

TEST(EmberHostile, ManyKeysAimedAtOneLongStringStayWithinTheBudget) {
    // About 60 MB of property entries, every key the same 64 KiB string: unchecked,
    // this asks for 54 GB of copies.
    const uint32_t properties = 60'000'000 / 72;
    // 833333 entries of 72 bytes make about 60 MB; each key is 65536 bytes, so copying every key
    // would take about 54.6 GB.
    RawEmber raw(1, properties, 0, std::string(65536, 'k'));
    raw.u32(raw.node(1) + 28, properties);
    // Every key points at the same string at position 0.
    for (uint32_t k = 1; k <= properties; ++k) raw.str(raw.prop(k) + 8, 0, 65536);
    EmberProject project;
    std::string error;
    EXPECT_FALSE(decode(raw.bytes, project, &error));
    EXPECT_EQ(error, "String data of .ember file exceeds the read limit (shared strings).");
    EXPECT_TRUE(project.nodes.empty()) << "the state of a bad key: no node completed";
    // Version 0 because RawEmber leaves the version field zero.
    EXPECT_EQ(project.version, 0u);
}

TEST(EmberHostile, ManyEmittersAndLinksSummariseInOnePass) {
    // 4095 emitters and 200k links between them (the benchmark measures two million
    // in a release build); each emitter's first shape link is found by one pass.
    const uint32_t nodes = 4095, links = 200'000;
    // 36 bytes: "Node_Emitter" at 0, "Node_Shape_Primitive" at 13, "s" at 34.
    RawEmber raw(nodes, 0, links, std::string("Node_Emitter\0Node_Shape_Primitive\0s\0", 36));
    // Odd node numbers are emitters and even ones are shape primitives.
    for (uint32_t i = 1; i <= nodes; ++i) raw.str(raw.node(i) + 16, i % 2 == 0 ? 13 : 0, i % 2 == 0 ? 20 : 12);
    for (uint32_t j = 1; j <= links; ++j) {
        // Multiplying by primes spreads link ends over all nodes; the expected values below use
        // the same uint32 products, so both agree even where a product wraps.
        raw.u32(raw.link(j), 1 + (j * 7919u) % nodes);
        raw.str(raw.link(j) + 4, 34, 1);
        raw.u32(raw.link(j) + 12, 1 + (j * 104729u) % nodes);
        raw.str(raw.link(j) + 16, 34, 1);
    }
    EmberProject project;
    std::string error;
    ASSERT_TRUE(decode(raw.bytes, project, &error)) << error;
    EXPECT_EQ(project.links.size(), links);
    // 400k socket names in the file, one in the project.
    EXPECT_EQ(project.socket_names.size(), 2u);
    EXPECT_EQ(project.named_link(project.links.back()), (EmberNamedLink{1 + (links * 7919u) % nodes, "s",
                                                                        1 + (links * 104729u) % nodes, "s"}));
    // The odd numbers from 1 to 4095 give 2048 emitters.
    ASSERT_EQ(project.emitters.size(), 2048u);
    // A few emitters checked against a plain search of the links: a shape link gives
    // the default radius 2.5 x 0.7, clamped to 1.4.
    for (size_t e : {size_t(0), size_t(1), size_t(700), size_t(2047)}) {
        // Emitter e is node 2e + 1.
        const uint32_t id = uint32_t(2 * e + 1);
        bool linked = false;
        // Any link into the emitter from an even-numbered node is a shape link.
        for (const EmberLink& link : project.links)
            if (link.to_node == id && link.from_node % 2 == 0) {
                linked = true;
                break;
            }
        // An emitter without a shape link keeps 0.55.
        EXPECT_EQ(project.emitters[e].half_extents.x, linked ? 1.4f : 0.55f) << "emitter " << e;
    }
}

}  // namespace
}  // namespace qh::io
