/*
 * Checks how the two loader entry points choose a reader from the lowercase file extension and
 * what they hand back. load_triangle_mesh takes only .obj and .glb. load_animated_mesh also takes
 * .gltf and .abc, and it turns static files into a one-frame animation. Fixtures come from plain
 * OBJ text, from the GLB and Alembic writers, from a hand-patched Ogawa file and from special
 * files. Every failing case first puts a known value in the output (one position, or fps 5) and
 * then checks that the value survived, so a failed load must leave the caller's mesh unchanged.
 */
#include "io/mesh/mesh_loader.h"

#include "io/mesh/alembic_ogawa.h"
#include "io/mesh/glb_writer.h"
#include "io/mesh/primitives.h"
#include "io/tests/mesh_test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace qh::io {
namespace {

using test::ScratchDir;
using test::write_file;

// Three vertices and one triangle as OBJ text, written under several names so that only the file
// name decides whether a load succeeds.
const char* const kObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

TEST(MeshLoader, TriangleMeshByExtension) {
    ScratchDir dir;
    // The uppercase name must still load, so the extension is matched without regard to case,
    // while mesh.stl holds valid OBJ text and must be refused for its extension alone.
    write_file(dir / "Mesh.OBJ", kObj);
    write_file(dir / "mesh.stl", kObj);
    write_file(dir / "noext", kObj);
    write_file(dir / "scene.gltf", "{}");
    // The case list expects 42 vertices from this once-subdivided icosphere (12 corners plus one
    // per edge).
    const TriangleMesh ico = make_icosphere(1.0f, 1);
    ASSERT_TRUE(write_glb(dir / "ico.GLB", ico, nullptr));
    struct Case {
        const char* file;
        size_t vertices;      // 0: must fail
        std::string message;
    };
    const Case cases[] = {
        {"Mesh.OBJ", 3, ""},
        {"ico.GLB", 42, ""},
        {"mesh.stl", 0, "Unsupported mesh extension (expected .obj or .glb): .stl"},
        {"noext", 0, "Unsupported mesh extension (expected .obj or .glb): "},
        {"scene.gltf", 0, "Unsupported mesh extension (expected .obj or .glb): .gltf"},
    };
    for (const Case& c : cases) {
        TriangleMesh mesh;
        // A one-position mesh that the loader never makes; the failure branch checks its size is
        // still 1 to prove nothing was written.
        mesh.positions = {{4, 4, 4}};
        std::string error;
        const bool ok = load_triangle_mesh(dir / c.file, mesh, &error);
        // Success is expected exactly for the rows that give a vertex count.
        EXPECT_EQ(ok, c.vertices != 0) << c.file << ": " << error;
        if (ok) {
            EXPECT_EQ(mesh.positions.size(), c.vertices) << c.file;
        } else {
            EXPECT_EQ(error, c.message) << c.file;
            EXPECT_EQ(mesh.positions.size(), 1u) << c.file;
        }
    }
}

TEST(MeshLoader, AnimatedMeshFromStaticFiles) {
    ScratchDir dir;
    write_file(dir / "tri.obj", kObj);
    AnimatedMesh out;
    std::string error;
    // A static OBJ becomes one frame at time 0 with zero duration, and it keeps the fps passed in,
    // because the file has no rate of its own.
    ASSERT_TRUE(load_animated_mesh(dir / "tri.obj", out, 30.0f, &error)) << error;
    EXPECT_EQ(out.fps, 30.0f);
    EXPECT_EQ(out.duration, 0.0f);
    EXPECT_EQ(out.frame_times, std::vector<float>{0.0f});
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0], out.mesh.positions);

    // A value no load would produce, so the checks below show that the failed loads did not touch
    // out.
    out.fps = 5.0f;
    EXPECT_FALSE(load_animated_mesh(dir / "missing.obj", out, 30.0f, &error));
    // The message comes from the OBJ reader, so the extension was dispatched before the missing
    // file was found.
    EXPECT_EQ(error, "Unable to open OBJ file: " + (dir / "missing.obj").string());
    EXPECT_EQ(out.fps, 5.0f);
    EXPECT_FALSE(load_animated_mesh(dir / "tri.stl", out, 30.0f, &error));
    EXPECT_EQ(error, "Unsupported mesh extension (expected .obj or .glb): .stl");
}

TEST(MeshLoader, AnimatedMeshFromAlembic) {
    ScratchDir dir;
    const TriangleMesh torus = make_torus(1.0f, 0.25f, 6, 6);
    ASSERT_TRUE(write_alembic_ogawa(dir / "torus.ABC", torus, nullptr));
    AnimatedMesh out;
    std::string error;
    ASSERT_TRUE(load_animated_mesh(dir / "torus.ABC", out, 60.0f, &error)) << error;
    EXPECT_EQ(out.fps, 24.0f);  // the file's rate (24 without timing), not the argument
    EXPECT_EQ(out.duration, 0.0f);
    EXPECT_EQ(out.frame_times, std::vector<float>{0.0f});
    EXPECT_EQ(out.mesh.positions, torus.positions);
    EXPECT_EQ(out.mesh.indices, torus.indices);

    // An animated file: three frames at 30 fps.
    std::string bytes = test::read_file(dir / "torus.ABC");
    // The root group's offset is stored at byte 8; the root holds a count and then child offsets,
    // so +16 reads its second child, the polymesh group.
    const uint64_t polymesh_at = test::get_u64(bytes, test::get_u64(bytes, 8) + 16);
    std::vector<uint64_t> children(5);
    // Keeps the group's first five child offsets (skipping its count) so the new group below
    // extends them.
    std::memcpy(children.data(), bytes.data() + polymesh_at + 8, 40);
    // Appends a size-prefixed data block at the end of the file and returns its offset with
    // kOgawaDataBit set, marking the child as data rather than a group.
    auto data_block = [&](const std::string& content) {
        const uint64_t at = bytes.size();
        test::put_u64(bytes, content.size());
        bytes += content;
        return at | kOgawaDataBit;
    };
    // The timing block is an f32 rate followed by a u32 frame count, here 30 fps and 3 frames.
    std::string timing;
    test::put_f32(timing, 30.0f);
    test::put_u32(timing, 3);
    children.push_back(data_block(timing));
    // Each frame is the rest positions as raw floats, 12 bytes per vertex; the three frames are
    // identical.
    const std::string frame(reinterpret_cast<const char*>(torus.positions.data()), torus.positions.size() * 12);
    for (int k = 0; k < 3; ++k) children.push_back(data_block(frame));
    // The new polymesh group has 5 + 1 + 3 = 9 children.
    const uint64_t group_at = bytes.size();
    test::put_u64(bytes, children.size());
    for (uint64_t c : children) test::put_u64(bytes, c);
    // The new root has two children: the data block at offset 16 and the new group.
    const uint64_t root_at = bytes.size();
    test::put_u64(bytes, 2);
    test::put_u64(bytes, 16 | kOgawaDataBit);
    test::put_u64(bytes, group_at);
    // Overwrites the root offset at byte 8, so readers follow the new tree and the old one stays
    // behind as unreferenced bytes.
    std::memcpy(&bytes[8], &root_at, 8);
    write_file(dir / "anim.abc", bytes);
    ASSERT_TRUE(load_animated_mesh(dir / "anim.abc", out, 60.0f, &error)) << error;
    EXPECT_EQ(out.fps, 30.0f);
    ASSERT_EQ(out.frames.size(), 3u);
    // Frame k sits at k/fps, so the times are 0, 1/30 and 2/30, and the duration is the last time
    // (2/30), not 3/30.
    EXPECT_EQ(out.frame_times, (std::vector<float>{0.0f, 1.0f / 30.0f, 2.0f / 30.0f}));
    EXPECT_FLOAT_EQ(out.duration, 2.0f / 30.0f);

    out.fps = 5.0f;
    // A five-byte file must fail the Ogawa magic check with the reader's own message.
    write_file(dir / "bad.abc", "Ogawa");
    EXPECT_FALSE(load_animated_mesh(dir / "bad.abc", out, 60.0f, &error));
    EXPECT_EQ(error, "Invalid Ogawa Alembic magic header: " + (dir / "bad.abc").string());
    EXPECT_EQ(out.fps, 5.0f);
}

// Every mesh format, named by a path that is not a regular file: a link to a device
// that never ends (/dev/zero), a FIFO (opening it would wait for a writer for ever),
// a folder. Each is refused at once with the reader's "Unable to open" message and
// leaves the caller's mesh as it was.
TEST(MeshLoader, SpecialFilesAreRefusedBeforeOpening) {
    ScratchDir dir;
    struct Case {
        const char* extension;
        const char* message;
    };
    const Case formats[] = {
        {".obj", "Unable to open OBJ file: "},
        {".glb", "Unable to open glTF/GLB file: "},
        {".gltf", "Unable to open glTF/GLB file: "},
        {".abc", "Unable to open Alembic file: "},
    };
    for (const Case& format : formats) {
        const std::string ext = format.extension;
        // Each format gets three special names: a symlink to /dev/zero, a FIFO and a folder, all
        // carrying its extension.
        std::filesystem::create_symlink("/dev/zero", dir / ("zero" + ext));
        ASSERT_EQ(::mkfifo((dir / ("pipe" + ext)).c_str(), 0600), 0);
        std::filesystem::create_directory(dir / ("folder" + ext));
        for (const char* stem : {"zero", "pipe", "folder"}) {
            const std::filesystem::path path = dir / (stem + ext);
            AnimatedMesh out;
            out.fps = 5.0f;
            std::string error;
            EXPECT_FALSE(load_animated_mesh(path, out, 30.0f, &error)) << path;
            // The expected message is the reader's open failure, so .glb and .gltf share the
            // glTF/GLB wording on this entry point.
            EXPECT_EQ(error, format.message + path.string());
            EXPECT_EQ(out.fps, 5.0f);
        }
    }
    // The static entry takes the same path through its readers.
    TriangleMesh mesh;
    std::string error;
    EXPECT_FALSE(load_triangle_mesh(dir / "pipe.glb", mesh, &error));
    // The static GLB reader words its open failure differently ("GLB file") from the animated
    // glTF/GLB reader.
    EXPECT_EQ(error, "Unable to open GLB file: " + (dir / "pipe.glb").string());
}

TEST(MeshLoader, AnimatedMeshFromGltf) {
    // load_animated_mesh takes ".gltf" (refused by load_triangle_mesh) through the
    // animated glTF reader.
    const std::string gltf = std::string(QH_TEST_DATA_DIR) + "/blender/skinned_bar.gltf";
    AnimatedMesh out;
    std::string error;
    ASSERT_TRUE(load_animated_mesh(gltf, out, 24.0f, &error)) << error;
    // The skinned bar fixture has 20 vertices, and more than two frames show its animation was
    // sampled.
    EXPECT_EQ(out.mesh.positions.size(), 20u);
    EXPECT_GT(out.frames.size(), 2u);
    TriangleMesh mesh;
    // The same .gltf file is refused by the static entry point.
    EXPECT_FALSE(load_triangle_mesh(gltf, mesh, &error));
}

}  // namespace
}  // namespace qh::io
