// --open with files no reader can use, through the real program: special files
// (a pipe under every extension the open takes) are refused at once, an EXR whose
// header promises far more than its bytes hold is refused before it is expanded,
// and the mesh kinds that only the animated readers take (.gltf, .abc) open, or
// fail with their own reader's reason.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/workspace_run.h"
#include "io/mesh/alembic_ogawa.h"
#include "io/mesh/primitives.h"
#include "testing/display.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramRun;
using test_support::ScratchDir;

void put_string(std::string& b, const std::string& s) {
    b += s;
    b += '\0';
}
void put_u32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
}

// An 8192 x 8192 scanline EXR of Y halves in 512 ZIP blocks whose offset table
// points every block at the same bytes: 131 KiB that once cost 13.6 s and 2.2 GB.
std::string shared_block_exr() {
    std::string b = {'\x76', '\x2F', '\x31', '\x01', 2, 0, 0, 0};
    put_string(b, "channels");
    put_string(b, "chlist");
    put_u32(b, 19);
    put_string(b, "Y");
    for (uint32_t v : {1u, 0u, 1u, 1u}) put_u32(b, v);
    b += '\0';
    put_string(b, "compression");
    put_string(b, "compression");
    put_u32(b, 1);
    b += char(3);
    put_string(b, "dataWindow");
    put_string(b, "box2i");
    put_u32(b, 16);
    for (uint32_t v : {0u, 0u, 8191u, 8191u}) put_u32(b, v);
    put_string(b, "lineOrder");
    put_string(b, "lineOrder");
    put_u32(b, 1);
    b += '\0';
    b += '\0';
    const uint64_t block_at = b.size() + 512 * 8;
    for (int i = 0; i < 512; ++i) {
        put_u32(b, uint32_t(block_at));
        put_u32(b, uint32_t(block_at >> 32));
    }
    put_u32(b, 0);
    put_u32(b, 128 * 1024);
    b.resize(b.size() + 128 * 1024, '\0');
    return b;
}

// A start that fails ends by itself; `timeout` turns a start that waits on a pipe
// into exit 124 instead of a test that never ends.
ProgramRun run_open(const fs::path& folder, const std::string& file) {
    fs::create_directories(folder / "appdata");
    return test_support::run_program("cd '" + folder.string() + "' && env APPDATA='" + (folder / "appdata").string() +
                                     "' " + testing_support::kSmallestDomain + " timeout 60 '" + QH_PROGRAM_PATH +
                                     "' --smoke-gui --open '" + file + "'");
}

TEST(DisplayOpenOption, SpecialFilesAndFilesNoReaderCanUseAreRefusedAtOnce) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("hostile_open");
    struct Case {
        std::string file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"pipe.vdb", "OpenVDB load failed: Unable to open VDB file: "},
        {"pipe.ember", "Unable to open .ember file: "},
        {"pipe.json", "Unable to open preset file: "},
        {"pipe.exr", "Unable to open HDRI file: "},
        {"pipe.hdr", "Unable to open HDRI file: "},
        {"pipe.obj", "Mesh load failed: Unable to open OBJ file: "},
        {"pipe.glb", "Mesh load failed: Unable to open GLB file: "},
        {"pipe.gltf", "Mesh load failed: Unable to open glTF/GLB file: "},
        {"pipe.abc", "Mesh load failed: Unable to open Alembic file: "},
        {"shared_blocks.exr", "EXR image of 8192x8192 pixels is too large for a file of " +
                                  std::to_string(shared_block_exr().size()) + " bytes."},
        {"broken.gltf", "Mesh load failed: glTF/GLB file too short: broken.gltf"},
        {"broken.abc", "Mesh load failed: Corrupt Ogawa root group in: broken.abc"},
    };
    for (const Case& c : cases) {
        if (c.file.rfind("pipe.", 0) == 0) ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0) << c.file;
    }
    ASSERT_TRUE(test_support::write_file(dir / "shared_blocks.exr", shared_block_exr()));
    ASSERT_TRUE(test_support::write_file(dir / "broken.gltf", "{\"asset\": "));
    ASSERT_TRUE(test_support::write_file(dir / "broken.abc", std::string("Ogawa\xff\x00 and nothing more", 24)));

    for (const Case& c : cases) {
        const ProgramRun run = run_open(dir.path, c.file);
        const std::string log = run.out + run.err;
        EXPECT_EQ(run.exit_code, 1) << c.file << "\n" << log;
        EXPECT_NE(log.find("Failed loading initial file: " + c.file), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.file << "\n" << log;
    }
}

// The mesh kinds the README lists open as colliders: a glTF with its buffer beside it
// and an Alembic file as this system writes it.
TEST(DisplayOpenOption, GltfAndAlembicMeshesOpen) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("mesh_kinds_open");
    // One triangle: three float positions and three 16-bit indices (padded to 4 bytes).
    std::string buffer;
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) {
        buffer.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    for (uint16_t i : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(0)}) {
        buffer.append(reinterpret_cast<const char*>(&i), sizeof i);
    }
    ASSERT_TRUE(test_support::write_file(dir / "tri.bin", buffer));
    ASSERT_TRUE(test_support::write_file(
        dir / "tri.gltf",
        R"({"asset":{"version":"2.0"},"buffers":[{"uri":"tri.bin","byteLength":44}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[{"mesh":0}],)"
        R"("scenes":[{"nodes":[0]}],"scene":0})"));
    std::string error;
    ASSERT_TRUE(io::write_alembic_ogawa(dir / "box.abc", io::make_box(glm::vec3(0.5f)), &error)) << error;

    const std::pair<std::string, std::string> opened[] = {{"tri.gltf", "Imported mesh (1 tris): tri.gltf"},
                                                          {"box.abc", "Imported mesh (12 tris): box.abc"}};
    for (const auto& [file, status] : opened) {
        const ProgramRun run =
            testing_support::run_workspace_ended_after_start(dir.path, "--smoke-gui --open '" + file + "'");
        EXPECT_EQ(run.exit_code, testing_support::kEndedBySigterm) << file << run.out << run.err;
        EXPECT_NE((run.out + run.err).find("[File] " + status), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
}  // namespace qh::ui
