/*
 * Checks the Ogawa Alembic writer and reader against files laid out by hand. OgawaBuilder appends
 * length-prefixed data blocks and counted groups after a 16-byte header and returns their offsets,
 * and finish writes the root group's offset into bytes 8 to 15. polymesh_file wraps a root group
 * of a label block and a PolyMesh group whose first child is the schema block and whose later
 * children are the blocks given, in the order counts, positions, indices, face counts, timing,
 * frames. Each reader refusal is traced to its message followed by the path, and each accepted
 * layout to the mesh, frames and rate it yields.
 */
#include "io/mesh/alembic_ogawa.h"

#include "io/tests/mesh_test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace qh::io {
namespace {

using test::get_u64;
using test::put_f32;
using test::put_u32;
using test::put_u64;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Lays out an Ogawa file block by block, the way a foreign writer might.
struct OgawaBuilder {
    // Eight magic bytes followed by eight zero bytes that finish later overwrites with the root
    // offset. The first block therefore always starts at offset 16. The reader checks byte 4 of
    // the magic but also accepts byte 5 set to 0.
    std::string bytes = std::string("Ogawa\xff\x00\x01", 8) + std::string(8, '\0');

    // Appends an 8-byte length and the content, and returns the offset of the length tagged with
    // kOgawaDataBit so a parent group marks the child as data; a builder's first block lands at
    // 16, giving 16 | kOgawaDataBit.
    uint64_t data(const std::string& content) {
        const uint64_t at = bytes.size();
        put_u64(bytes, content.size());
        bytes += content;
        return at | kOgawaDataBit;
    }
    // Appends the child count and the offsets as given, and returns the untagged offset of the
    // count; children are not checked, so a group may point anywhere.
    uint64_t group(const std::vector<uint64_t>& children) {
        const uint64_t at = bytes.size();
        put_u64(bytes, children.size());
        for (uint64_t c : children) put_u64(bytes, c);
        return at;
    }
    // Copies the root offset into bytes 8 to 15 in host byte order and returns a copy of the
    // bytes, so the builder stays usable: more blocks can be added and finish called again.
    std::string finish(uint64_t root) {
        std::memcpy(&bytes[8], &root, 8);
        return bytes;
    }
};

// Four bytes per value from put_u32, so a counts block of {4, 2} is 8 bytes.
std::string u32s(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values) put_u32(out, v);
    return out;
}

// Four bytes per value from put_f32; three values make one vertex.
std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (float v : values) put_f32(out, v);
    return out;
}

// A unit square at z = 0: four vertices in 48 bytes, the stored length the claims_big case checks.
const std::string kQuadPositions = floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});

// A PolyMesh group with the given children after the schema block.
std::string polymesh_file(const std::vector<std::string>& blocks, bool root_child_is_data = false) {
    OgawaBuilder b;
    const uint64_t label = b.data("Quellhaven Alembic PolyMesh");
    std::vector<uint64_t> children = {b.data("AbcGeom_PolyMesh_v1")};
    for (const std::string& block : blocks) children.push_back(b.data(block));
    // With root_child_is_data the root's second child is the schema data block itself, not a
    // group, which the reader must refuse as missing PolyMesh children.
    const uint64_t polymesh = root_child_is_data ? children[0] : b.group(children);
    return b.finish(b.group({label, polymesh}));
}

TEST(AlembicOgawa, WrittenTriangleMatchesLayoutByteForByte) {
    ScratchDir dir;
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.indices = {0, 1, 2};
    std::string error;
    // Writing into deep, a folder the scratch directory does not yet hold, succeeds, so the writer
    // creates the missing parent folder.
    ASSERT_TRUE(write_alembic_ogawa(dir / "deep/tri.abc", mesh, &error)) << error;
    const std::string bytes = read_file(dir / "deep/tri.abc");

    // Each block adds 8 bytes of length: label at 16 (35), schema at 51 (27), counts at 78 (16),
    // positions at 94 (44), indices at 138 (20), face counts at 158 (12). The PolyMesh group at
    // 170 takes 8 + 5 × 8 = 48 and the root at 218 takes 24, for 242 bytes, so 218 follows the
    // magic.
    std::string expected("Ogawa\xff\x00\x01", 8);
    put_u64(expected, 218);
    put_u64(expected, 27);
    expected += "Quellhaven Alembic PolyMesh";
    put_u64(expected, 19);
    expected += "AbcGeom_PolyMesh_v1";
    put_u64(expected, 8);
    // The counts block holds the vertex count, then the triangle count.
    expected += u32s({3, 1});
    put_u64(expected, 36);
    expected += floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    put_u64(expected, 12);
    expected += u32s({0, 1, 2});
    put_u64(expected, 4);
    expected += u32s({3});
    put_u64(expected, 5);
    // The PolyMesh group lists schema, counts, positions, indices and face counts, each tagged as
    // data; the label is a child of the root only.
    for (uint64_t child : {51, 78, 94, 138, 158}) put_u64(expected, child | kOgawaDataBit);
    put_u64(expected, 2);
    put_u64(expected, 16 | kOgawaDataBit);
    put_u64(expected, 170);
    ASSERT_EQ(bytes.size(), 242u);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(get_u64(bytes, 170), 5u);
    EXPECT_EQ(get_u64(bytes, 218), 2u);
}

TEST(AlembicOgawa, WriterRefusalsAndTrailingIndices) {
    ScratchDir dir;
    TriangleMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.indices = {0, 1, 2, 1, 3, 2, 99};  // T = 2; the seventh index does not matter
    std::string error;
    ASSERT_TRUE(write_alembic_ogawa(dir / "two.abc", mesh, &error)) << error;
    TriangleMesh back;
    std::vector<std::vector<glm::vec3>> frames;
    float fps = 0;
    ASSERT_TRUE(read_alembic_ogawa(dir / "two.abc", back, frames, &fps, &error)) << error;
    EXPECT_EQ(back.positions, mesh.positions);
    // Reading back gives exactly the 2 × 3 indices written. Both triangles wind counterclockwise
    // in the xy plane, so vertex 3, used only by the second one, gets the normal +z.
    EXPECT_EQ(back.indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(back.normals.size(), 4u);
    EXPECT_EQ(back.normals[3], glm::vec3(0, 0, 1));
    // Without a timing block the reader returns the rest positions as the single frame, at 24
    // frames per second.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], mesh.positions);
    EXPECT_EQ(fps, 24.0f);

    struct Case {
        std::vector<glm::vec3> positions;
        std::vector<uint32_t> indices;
        const char* message;
    };
    // No positions and fewer than three indices both count as empty. One infinite coordinate
    // refuses the whole mesh, and so does an index equal to the position count.
    const Case cases[] = {
        {{}, {0, 1, 2}, "Cannot export empty mesh to Alembic Ogawa."},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1}, "Cannot export empty mesh to Alembic Ogawa."},
        {{{0, 0, 0}, {1, 0, INFINITY}, {0, 1, 0}}, {0, 1, 2}, "Alembic export failed: non-finite vertex coordinate."},
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, "Alembic export failed: triangle index out of range."},
    };
    for (const Case& c : cases) {
        TriangleMesh bad;
        bad.positions = c.positions;
        bad.indices = c.indices;
        EXPECT_FALSE(write_alembic_ogawa(dir / "bad.abc", bad, &error));
        EXPECT_EQ(error, c.message);
    }
    // A regular file named blocker sits where the output's parent folder must go, so the write
    // fails and the message names the output path.
    write_file(dir / "blocker", "x");
    EXPECT_FALSE(write_alembic_ogawa(dir / "blocker/x.abc", mesh, &error));
    EXPECT_EQ(error, "Failed opening Alembic output: " + (dir / "blocker/x.abc").string());
}

TEST(AlembicOgawa, ReaderRefusals) {
    const std::string counts4 = u32s({4, 2});
    const std::string quad_indices = u32s({0, 1, 2, 0, 2, 3});
    std::string good = polymesh_file({counts4, kQuadPositions, quad_indices});

    std::string bad_magic = good;
    bad_magic[4] = 'A';
    std::string not_frozen = good;
    not_frozen[5] = '\0';
    std::string root_past_end = good;
    // An offset of 2^40 lies far past the end of any file here.
    const uint64_t far = 1ull << 40;
    std::memcpy(&root_past_end[8], &far, 8);

    // A root group needs two children; this one has a single data child.
    OgawaBuilder one_child;
    const std::string root_one_child = one_child.finish(one_child.group({one_child.data("x")}));

    // A child count under the 100000 limit whose list runs past the end of the file.
    std::string short_group = good;
    // The root group's offset is stored at byte 8; its first eight bytes, the child count, are
    // overwritten with 90000.
    const uint64_t root = get_u64(good, 8);
    const uint64_t many = 90000;
    std::memcpy(&short_group[root], &many, 8);

    OgawaBuilder huge_group;
    // An empty group is this builder's first block, so its count sits at offset 16 and is raised
    // to one past the 100000 limit.
    std::string huge_bytes = huge_group.finish(huge_group.group({}));
    const uint64_t over = 100001;
    std::memcpy(&huge_bytes[16], &over, 8);

    // A positions block that claims 256 MiB in a file of a few hundred bytes.
    std::string claims_big = good;
    // The 16-byte header, label block 8 + 27, schema block 8 + 19 and counts block 8 + 8 put the
    // positions length at 94.
    const uint64_t positions_at = 16 + 35 + 27 + 16;
    const uint64_t big = 0x0FFFFFFF;
    ASSERT_EQ(get_u64(claims_big, positions_at), 48u);
    std::memcpy(&claims_big[positions_at], &big, 8);

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // null: must read
    };
    // A null message marks a file that must read. A stored count of 4 over 11 position bytes gives
    // 0 vertices, so only whole 12-byte vertices count. Three PolyMesh children lack the indices
    // block. A face count of 5 over three indices, and two bare indices, both leave no triangle.
    const Case cases[] = {
        {"good", good, nullptr},
        {"frozen byte 0", not_frozen, nullptr},
        {"wrong magic", bad_magic, "Invalid Ogawa Alembic magic header: "},
        {"15 bytes", good.substr(0, 15), "Invalid Ogawa Alembic magic header: "},
        {"root offset past end", root_past_end, "Corrupt Ogawa root group in: "},
        {"root with one child", root_one_child, "Corrupt Ogawa root group in: "},
        {"child list past end", short_group, "Corrupt Ogawa root group in: "},
        {"over 100000 children", huge_bytes, "Corrupt Ogawa root group in: "},
        {"PolyMesh is data", polymesh_file({counts4, kQuadPositions, quad_indices}, true), "Missing PolyMesh children in Ogawa file: "},
        {"three children", polymesh_file({counts4, kQuadPositions}), "Missing PolyMesh children in Ogawa file: "},
        {"short counts", polymesh_file({u32s({4}), kQuadPositions, quad_indices}), "Failed reading Ogawa PolyMesh buffers: "},
        {"block past end", claims_big, "Failed reading Ogawa PolyMesh buffers: "},
        {"stored count 0", polymesh_file({u32s({0, 2}), kQuadPositions, quad_indices}), "Ogawa PolyMesh has 0 vertices: "},
        {"11 position bytes", polymesh_file({counts4, kQuadPositions.substr(0, 11), quad_indices}), "Ogawa PolyMesh has 0 vertices: "},
        {"face bigger than indices", polymesh_file({counts4, kQuadPositions, u32s({0, 1, 2}), u32s({5})}), "Ogawa PolyMesh contains no triangles: "},
        {"two indices", polymesh_file({counts4, kQuadPositions, u32s({0, 1})}), "Ogawa PolyMesh contains no triangles: "},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        const auto path = dir / "case.abc";
        write_file(path, c.bytes);
        TriangleMesh mesh;
        // The stale mesh, three frames and an fps of 5 show what the reader resets: a failure
        // leaves frames empty and fps at 24, a success leaves exactly one frame.
        mesh.positions = {{7, 7, 7}};
        std::vector<std::vector<glm::vec3>> frames(3);
        float fps = 5.0f;
        std::string error;
        const bool ok = read_alembic_ogawa(path, mesh, frames, &fps, &error);
        if (!c.message) {
            ASSERT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3})) << c.name;
            EXPECT_EQ(frames.size(), 1u);
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error, c.message + path.string()) << c.name;
        EXPECT_TRUE(frames.empty()) << c.name;
        EXPECT_EQ(fps, 24.0f) << c.name;
    }
    std::string error;
    TriangleMesh mesh;
    std::vector<std::vector<glm::vec3>> frames;
    // The fps pointer may be null, and a missing file fails with a message of its own.
    EXPECT_FALSE(read_alembic_ogawa(dir / "missing.abc", mesh, frames, nullptr, &error));
    EXPECT_EQ(error, "Unable to open Alembic file: " + (dir / "missing.abc").string());
}

// Seven vertices and counts {7, 2}; the face-count block, the fifth PolyMesh child, decides how
// the stored indices become triangles.
TEST(AlembicOgawa, FaceCountsBecomeFans) {
    ScratchDir dir;
    const std::string positions = floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0, 3, 0, 0});
    const std::string counts = u32s({7, 2});
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::vector<uint32_t> indices;
    };
    // Without a face block, or with an empty one, the indices stay as stored, even seven of them.
    // Faces {4, 3} fan the quad 0 1 2 3 into 0 1 2 and 0 2 3, then keep 4 5 6. A two-index face is
    // dropped with its indices, so {2, 3} over 0 to 4 leaves 2 3 4.
    const Case cases[] = {
        {"no face block: as stored", {counts, positions, u32s({0, 1, 2, 3, 4, 5, 6})}, {0, 1, 2, 3, 4, 5, 6}},
        {"quad and triangle", {counts, positions, u32s({0, 1, 2, 3, 4, 5, 6}), u32s({4, 3})}, {0, 1, 2, 0, 2, 3, 4, 5, 6}},
        {"line then triangle", {counts, positions, u32s({0, 1, 2, 3, 4}), u32s({2, 3})}, {2, 3, 4}},
        {"empty face block: as stored", {counts, positions, u32s({6, 5, 4}), ""}, {6, 5, 4}},
        // Indices past the positions stay; the normal pass skips them.
        {"index past positions", {counts, positions, u32s({0, 1, 2, 0, 2, 40}), u32s({3, 3})}, {0, 1, 2, 0, 2, 40}},
    };
    for (const Case& c : cases) {
        write_file(dir / "f.abc", polymesh_file(c.blocks));
        TriangleMesh mesh;
        std::vector<std::vector<glm::vec3>> frames;
        std::string error;
        ASSERT_TRUE(read_alembic_ogawa(dir / "f.abc", mesh, frames, nullptr, &error)) << c.name << ": " << error;
        EXPECT_EQ(mesh.indices, c.indices) << c.name;
        // Positions and one normal per position come through every case, the case with index 40
        // included.
        EXPECT_EQ(mesh.positions.size(), 7u);
        EXPECT_EQ(mesh.normals.size(), 7u);
    }
}

TEST(AlembicOgawa, TimingAndFrames) {
    ScratchDir dir;
    const std::string counts = u32s({4, 2});
    const std::string indices = u32s({0, 1, 2, 0, 2, 3});
    const std::string faces = u32s({3, 3});
    const std::string frame_a = floats({0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1});
    const std::string frame_b = floats({0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2});
    struct Case {
        const char* name;
        std::string timing;
        std::vector<std::string> frame_blocks;
        float fps;
        size_t frames;
    };
    // The fifth block holds the rate as a float, then the frame count as a u32, and frame blocks
    // follow. A frame of the wrong size is skipped, so frame_b becomes frames[1]. The stored count
    // caps the frames read, and three blocks cap a count of 5 at 2. A zero, negative or NaN rate
    // falls back to 24 and keeps the frames.
    const Case cases[] = {
        {"second frame wrong size", floats({30.0f}) + u32s({5}), {frame_a, frame_a.substr(4), frame_b}, 30.0f, 2},
        {"count limits frames", floats({30.0f}) + u32s({1}), {frame_a, frame_b, frame_b}, 30.0f, 1},
        {"rate zero", floats({0.0f}) + u32s({3}), {frame_a, frame_b, frame_b}, 24.0f, 3},
        {"rate negative", floats({-5.0f}) + u32s({3}), {frame_a, frame_b, frame_b}, 24.0f, 3},
        {"rate nan", floats({NAN}) + u32s({3}), {frame_a, frame_b, frame_b}, 24.0f, 3},
        {"short timing", floats({30.0f}), {frame_a, frame_b, frame_b}, 24.0f, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> blocks = {counts, kQuadPositions, indices, faces, c.timing};
        blocks.insert(blocks.end(), c.frame_blocks.begin(), c.frame_blocks.end());
        write_file(dir / "anim.abc", polymesh_file(blocks));
        TriangleMesh mesh;
        std::vector<std::vector<glm::vec3>> frames;
        float fps = 0;
        std::string error;
        ASSERT_TRUE(read_alembic_ogawa(dir / "anim.abc", mesh, frames, &fps, &error)) << c.name << ": " << error;
        EXPECT_EQ(fps, c.fps) << c.name;
        ASSERT_EQ(frames.size(), c.frames) << c.name;
        // Frames lie at z = 1 or 2 while the rest positions lie at z = 0, so a timing block of
        // only 4 bytes shows as z = 0 in the lone frame: it and every frame block after it are
        // ignored.
        EXPECT_EQ(frames[0][0].z, c.frames == 1 && c.timing.size() < 8 ? 0.0f : 1.0f) << c.name;
        if (c.frames == 2) {
            EXPECT_EQ(frames[1][3], glm::vec3(0, 1, 2)) << c.name;
        }
    }
}

TEST(AlembicOgawa, RefusesFramesBeyondMemoryCap) {
    // 99994 frame children all naming one 1800-vertex block: 2.16 GB of frames from a
    // file of under a megabyte.
    const uint32_t vertex_count = 1800;
    std::string positions;
    for (uint32_t i = 0; i < vertex_count; ++i) {
        put_f32(positions, float(i));
        put_f32(positions, 0);
        put_f32(positions, 0);
    }
    OgawaBuilder b;
    const uint64_t label = b.data("Quellhaven Alembic PolyMesh");
    // Schema, counts for 1800 vertices and one triangle, positions, indices, face counts and a
    // timing block asking for 100000 frames: six children before the frames.
    std::vector<uint64_t> children = {b.data("AbcGeom_PolyMesh_v1"), b.data(u32s({vertex_count, 1})),
                                      b.data(positions), b.data(u32s({0, 1, 2})), b.data(u32s({3})),
                                      b.data(floats({24.0f}) + u32s({100000}))};
    const uint64_t frame = b.data(positions);
    // 99994 copies of one frame offset bring the group to exactly 100000 children, which the group
    // limit still accepts. Each frame is 1800 × 12 = 21600 bytes, so 99994 × 21600 = 2159870400
    // bytes, just over the 2147483648 of 2 GiB.
    children.resize(100000, frame);
    const std::string bytes = b.finish(b.group({label, b.group(children)}));
    EXPECT_LT(bytes.size(), 1u << 20);

    ScratchDir dir;
    write_file(dir / "bomb.abc", bytes);
    TriangleMesh mesh;
    std::vector<std::vector<glm::vec3>> frames;
    float fps = 0;
    std::string error;
    EXPECT_FALSE(read_alembic_ogawa(dir / "bomb.abc", mesh, frames, &fps, &error));
    EXPECT_EQ(error, "Ogawa animation frames exceed the 2 GiB memory limit: " + (dir / "bomb.abc").string());
    EXPECT_TRUE(frames.empty());
    // The refused file leaves frames and mesh positions empty.
    EXPECT_TRUE(mesh.positions.empty());

    // The same shape with a few hundred shared frames is a legitimate, deduplicated file.
    children.resize(6 + 300);
    // The copy keeps every block of b. The groups the first finish appended stay in the bytes, but
    // the new root no longer reaches them, because finish points byte 8 at the new root.
    OgawaBuilder small = b;
    write_file(dir / "shared.abc", small.finish(small.group({label, small.group(children)})));
    ASSERT_TRUE(read_alembic_ogawa(dir / "shared.abc", mesh, frames, &fps, &error)) << error;
    EXPECT_EQ(frames.size(), 300u);
}

// A group may list any value, 5 included, since read_ogawa_group returns children without
// following them. A data offset is refused as a group. read_ogawa_data takes a data offset with or
// without kOgawaDataBit. 2^62 and the largest offset below bit 63 both lie past the stream, so
// both reads fail.
TEST(AlembicOgawa, GroupAndDataPrimitives) {
    OgawaBuilder b;
    const uint64_t block = b.data("abc");
    const uint64_t group = b.group({block, 5});
    std::istringstream in(b.finish(group));
    std::vector<uint64_t> children;
    ASSERT_TRUE(read_ogawa_group(in, group, children));
    EXPECT_EQ(children, (std::vector<uint64_t>{block, 5}));
    EXPECT_FALSE(read_ogawa_group(in, block, children));  // a data offset is not a group
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_ogawa_data(in, block, bytes));  // with bit 63
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    ASSERT_TRUE(read_ogawa_data(in, block & ~kOgawaDataBit, bytes));  // and without
    EXPECT_FALSE(read_ogawa_data(in, 1ull << 62, bytes));
    EXPECT_FALSE(read_ogawa_group(in, ~0ull >> 1, children));
}

}  // namespace
}  // namespace qh::io
