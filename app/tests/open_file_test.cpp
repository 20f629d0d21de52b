// Opening files by extension: the dispatch and its failure texts, environment
// images written by OpenImageIO, meshes written by Blender (when installed) and by
// hand, and `--open` in the real program.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/open_file.h"
#include "app/tests/shell_test_support.h"
#include "app/tests/workspace_run.h"
#include "io/project/scene_preset.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchDir;
using testing_support::HostShell;
using testing_support::park_dialog_answer;

bool have_tool(const std::string& name) { return run_program("command -v '" + name + "'").exit_code == 0; }

// ---- Fixtures written by real tools ------------------------------------------------------

// sky.exr (half float) and sky.hdr, 64 x 32, written by oiiotool.
bool write_skies(const fs::path& folder) {
    for (const char* name : {"sky.exr", "sky.hdr"}) {
        const ProgramRun run = run_program("oiiotool --pattern fill:top=0.2,0.4,0.8:bottom=1,0.9,0.7 64x32 3 " +
                                           std::string(name[4] == 'e' ? "-d half " : "") + "-o '" +
                                           (folder / name).string() + "'");
        if (run.exit_code != 0) return false;
    }
    return true;
}

// Blender's default cube written as cube.obj and cube.glb, and as anim.glb with
// its location keyed over frames 1..10. Made once per test program; empty when
// Blender is not installed or fails.
const fs::path& blender_meshes() {
    static ScratchDir dir("blender_meshes");
    static const bool made = [] {
        if (!have_tool("blender")) return false;
        const std::string folder = dir.path.string();
        const std::string script =
            "import bpy\n"
            "cube = bpy.data.objects['Cube']\n"
            "bpy.ops.wm.obj_export(filepath='" + folder + "/cube.obj')\n"
            "bpy.ops.export_scene.gltf(filepath='" + folder + "/cube.glb', export_format='GLB')\n"
            "cube.location = (0, 0, 0); cube.keyframe_insert('location', frame=1)\n"
            "cube.location = (0, 0, 2); cube.keyframe_insert('location', frame=10)\n"
            "bpy.context.scene.frame_end = 10\n"
            "bpy.ops.export_scene.gltf(filepath='" + folder + "/anim.glb', export_format='GLB')\n";
        test_support::write_file(dir.path / "make.py", script);
        const ProgramRun run =
            run_program("blender -b --factory-startup --python '" + (dir.path / "make.py").string() + "'");
        return run.exit_code == 0 && fs::exists(dir.path / "anim.glb");
    }();
    static const fs::path none;
    return made ? dir.path : none;
}

#define QH_REQUIRE_BLENDER()                                                                      \
    if (blender_meshes().empty()) GTEST_SKIP() << "Blender is not installed (apt-get install blender)"

// ---- The dispatch -------------------------------------------------------------------------

TEST(LoweredExtension, FromTheLastDotOfTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"SCENE.EMBER", ".ember"}, {"cloud.VDB", ".vdb"}, {"notes", ""},        {".bashrc", ""},
        {"a.b/notes", ""},         {"x.tar.GZ", ".gz"},   {"Sky.Hdr", ".hdr"},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(lowered_extension(path), extension) << path;
}

TEST(OpenFile, FailuresReportTheirTextAndChangeNothing) {
    ScratchDir dir("open_failures");
    test_support::write_file(dir.path / "sky.hdr", "#?RADIANCE\nbroken");
    test_support::write_file(dir.path / "broken.obj", "v 1 2\nf 1 2 9\n");
    test_support::write_file(dir.path / "shape.gltf", "{ not json");
    test_support::write_file(dir.path / "broken.json", "{ \"name\": \"Half");
    struct Case {
        const char* file;
        const char* status_prefix;
    };
    const Case cases[] = {
        {"notes", "Unsupported file extension: "},
        {"Readme.TXT", "Unsupported file extension: .txt"},
        {"SCENE.EMBER", "Ruver load failed: "},
        {"sky.hdr", "HDRI load failed: "},
        {"missing.exr", "HDRI load failed: "},
        {"broken.obj", "Mesh load failed: "},
        // The animated reader rejects it, and the static one takes no .gltf.
        {"shape.gltf", "Mesh load failed: "},
        {"broken.json", "Preset load failed: Invalid JSON in preset ("},
    };
    HostShell host;
    AppShell& shell = host.shell;
    const size_t objects = shell.scene.objects.size();
    for (const Case& c : cases) {
        shell.status_text.clear();
        EXPECT_FALSE(shell.open_file(dir.path / c.file)) << c.file;
        EXPECT_EQ(shell.status_text.rfind(c.status_prefix, 0), 0u) << c.file << ": " << shell.status_text;
        EXPECT_EQ(shell.scene.objects.size(), objects) << c.file;
        if (std::strcmp(c.file, "broken.json") == 0) {
            EXPECT_NE(shell.status_text.find((dir.path / c.file).string()), std::string::npos) << shell.status_text;
        }
    }
    EXPECT_EQ(shell.status_text.substr(std::strlen("Mesh load failed: ")).empty(), false);
    EXPECT_FALSE(shell.show_skybox);
    EXPECT_EQ(shell.hdri_path[0], '\0');
    shell.open_file(dir.path / "notes");
    EXPECT_EQ(shell.status_text, "Unsupported file extension: ");
}

TEST(OpenFile, APresetNamesTheProjectAfterItsFile) {
    ScratchDir dir("open_preset");
    ASSERT_TRUE(io::save_scene_preset(dir.path / "look.json", {.name = "Look", .shading = "solid"}));
    HostShell host;
    ASSERT_TRUE(host.shell.open_file(dir.path / "look.json"));
    EXPECT_EQ(host.shell.project_name, "look.json");
}

// Both open dialogs end in open_file on the next poll; the later of two answers wins.
TEST(OpenFile, OpenAndImportDialogAnswersAreOpenedByTheNextPoll) {
    ScratchDir dir("open_dialogs");
    test_support::write_file(dir.path / "tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    HostShell host;
    AppShell& shell = host.shell;
    auto park = [&](FileDialogKind kind, const fs::path& path) { park_dialog_answer(shell, kind, path); };
    park(FileDialogKind::open_any, dir.path / "notes");
    park(FileDialogKind::import_mesh, dir.path / "tri.obj");
    const size_t objects = shell.scene.objects.size();
    shell.process_pending_dialog();
    EXPECT_EQ(shell.status_text, "Imported mesh (1 tris): tri.obj");
    EXPECT_EQ(shell.scene.objects.size(), objects + 1);
    park(FileDialogKind::open_any, dir.path / "notes");
    shell.process_pending_dialog();
    EXPECT_EQ(shell.status_text, "Unsupported file extension: ");
    shell.status_text.clear();
    shell.process_pending_dialog();  // nothing waits
    EXPECT_EQ(shell.status_text, "");
}

// ---- Environment images --------------------------------------------------------------------

TEST(OpenFile, EnvironmentImagesWrittenByOpenImageIoTurnTheSkyboxOn) {
    if (!have_tool("oiiotool")) GTEST_SKIP() << "oiiotool is not installed (scripts/setup.sh)";
    ScratchDir dir("open_sky");
    ASSERT_TRUE(write_skies(dir.path));
    HostShell host;
    AppShell& shell = host.shell;
    for (const char* name : {"sky.exr", "sky.hdr"}) {
        shell.show_skybox = false;
        ASSERT_TRUE(shell.open_file(dir.path / name)) << shell.status_text;
        EXPECT_EQ(shell.status_text, std::string("Loaded HDRI (64x32) -> ") + name);
        EXPECT_TRUE(shell.show_skybox);
        EXPECT_EQ(std::string(shell.hdri_path), (dir.path / name).string());
    }

    // A path longer than the field keeps its first 255 bytes.
    fs::path deep = dir.path;
    while (deep.string().size() < 300) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    fs::copy_file(dir.path / "sky.exr", deep / "sky.exr");
    ASSERT_TRUE(shell.open_file(deep / "sky.exr")) << shell.status_text;
    EXPECT_EQ(std::strlen(shell.hdri_path), 255u);
    EXPECT_EQ(std::string(shell.hdri_path), (deep / "sky.exr").string().substr(0, 255));
}

// ---- Meshes -----------------------------------------------------------------------------------

TEST(OpenFile, AMeshBecomesAnImportedMeshCollider) {
    ScratchDir dir("open_mesh");
    // A quad and a triangle: three triangles after the quad is split.
    test_support::write_file(dir.path / "Ramp Piece.OBJ",
                             "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n");
    HostShell host;
    AppShell& shell = host.shell;
    shell.mesh_sdf_uploaded = true;
    shell.shapes.last_time = 3.0f;
    const size_t objects = shell.scene.objects.size();
    const fs::path file = dir.path / "Ramp Piece.OBJ";
    ASSERT_TRUE(shell.open_file(file)) << shell.status_text;
    EXPECT_EQ(shell.status_text, "Imported mesh (3 tris): Ramp Piece.OBJ");
    ASSERT_EQ(shell.scene.objects.size(), objects + 1);
    const SceneObject& collider = shell.scene.objects.back();
    EXPECT_EQ(shell.scene.selected, int32_t(objects));
    EXPECT_EQ(collider.kind, SceneObjectKind::MeshCollider);
    EXPECT_EQ(collider.name, "Ramp Piece");
    EXPECT_EQ(collider.mesh_shape, 3);
    EXPECT_EQ(collider.mesh_path, file.string());
    EXPECT_EQ(collider.animate_mesh, 0);
    EXPECT_EQ(collider.mesh_fps, shell.shapes.fps);
    EXPECT_EQ(shell.shapes.meshes[3].triangle_count(), 3u);
    EXPECT_EQ(shell.shapes.path, file.string());
    EXPECT_EQ(std::string(shell.import_path), file.string());
    EXPECT_FALSE(shell.mesh_sdf_uploaded);
    EXPECT_EQ(shell.shapes.last_time, -1.0f);
    // The simulation graph follows the scene: the collider has its node.
    EXPECT_NE(collider.graph_node_id, 0);
}

TEST(OpenFile, BlenderMeshesStaticAndAnimated) {
    QH_REQUIRE_BLENDER();
    const fs::path& folder = blender_meshes();
    HostShell host;
    AppShell& shell = host.shell;

    ASSERT_TRUE(shell.open_file(folder / "anim.glb")) << shell.status_text;
    EXPECT_EQ(shell.status_text.rfind("Imported animated mesh (12 tris, ", 0), 0u) << shell.status_text;
    EXPECT_GT(shell.shapes.animated.frames.size(), 1u);
    EXPECT_EQ(shell.scene.objects.back().animate_mesh, 1);
    const std::string frames = std::to_string(shell.shapes.animated.frames.size());
    EXPECT_EQ(shell.status_text, "Imported animated mesh (12 tris, " + frames + " frames): anim.glb");

    // A one-frame GLB is a static mesh, and it stops the earlier animation.
    ASSERT_TRUE(shell.open_file(folder / "cube.glb")) << shell.status_text;
    EXPECT_EQ(shell.status_text, "Imported mesh (12 tris): cube.glb");
    EXPECT_EQ(shell.scene.objects.back().animate_mesh, 0);
    EXPECT_LE(shell.shapes.animated.frames.size(), 1u);

    ASSERT_TRUE(shell.open_file(folder / "cube.obj")) << shell.status_text;
    EXPECT_EQ(shell.status_text, "Imported mesh (12 tris): cube.obj");
    EXPECT_TRUE(shell.shapes.animated.frames.empty());
    // Blender's cube is 2 units wide.
    EXPECT_NEAR(shell.shapes.meshes[3].bounds_max.x - shell.shapes.meshes[3].bounds_min.x, 2.0f, 1e-4f);
}

// ---- --open in the program --------------------------------------------------------------------

#ifdef QH_PROGRAM_PATH
ProgramRun run_open(const fs::path& folder, const std::string& file) {
    fs::create_directories(folder / "appdata");
    return run_program("cd '" + folder.string() + "' && env APPDATA='" + (folder / "appdata").string() + "' '" +
                       QH_PROGRAM_PATH + "' --smoke-gui --open '" + file + "'");
}

TEST(DisplayOpenOption, ImagesAndMeshesOpenAndBadFilesEndWithExitOne) {
    if (!testing_support::have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    ScratchDir dir("open_option");
    // One run per kind (each costs a start-up on the software driver); the other
    // formats of a kind take the same path and are opened by the host tests above.
    // The opened content runs its first frames, then the run is ended as a session
    // manager would end it: the frames after those show nothing new.
    std::vector<std::pair<fs::path, std::string>> opened;
    if (have_tool("oiiotool") && write_skies(dir.path)) {
        opened.push_back({dir.path / "sky.exr", "Loaded HDRI (64x32) -> sky.exr"});
    } else {
        ADD_FAILURE() << "oiiotool could not write the environment images";
    }
    if (!blender_meshes().empty()) {
        opened.push_back({blender_meshes() / "cube.glb", "Imported mesh (12 tris): cube.glb"});
    } else {
        std::printf("Blender is not installed: the mesh runs are left out.\n");
    }
    for (const auto& [file, status] : opened) {
        const ProgramRun run =
            testing_support::run_workspace_ended_after_start(dir.path, "--smoke-gui --open '" + file.string() + "'");
        EXPECT_EQ(run.exit_code, testing_support::kEndedBySigterm) << file << run.out << run.err;
        EXPECT_NE((run.out + run.err).find("[File] " + status), std::string::npos) << run.out << run.err;
        EXPECT_GE(testing_support::smoke_frames_completed(run.out), 1) << run.out << run.err;
    }

    // A file that fails to open ends start-up with exit 1 and both lines. Which
    // reason a broken volume, an empty one or an unknown extension gives is the
    // open's own (OpenFile.FailuresReportTheirTextAndChangeNothing,
    // VdbCacheOpen.AFileThatDoesNotReadLeavesTheWorkspaceAsItWas), the same call
    // start-up makes, so one failing run shows the program's side.
    test_support::write_file(dir.path / "garbage.vdb", "not a volume");
    const ProgramRun run = run_open(dir.path, "garbage.vdb");
    const std::string log = run.out + run.err;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(log.find("Failed loading initial file: garbage.vdb"), std::string::npos) << log;
    EXPECT_NE(log.find("OpenVDB load failed: "), std::string::npos) << log;
}
#endif

}  // namespace
}  // namespace qh::ui
