// The VDB cache player: the rules of sequence position and frame choice, opening a
// python3-openvdb sequence on a shell without a device (scene, timeline, status,
// placement), failed frames that are not read again, and with a device the tick
// loading the timeline's frame into the GPU gas atlas and an environment image
// becoming the sky.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/tests/shell_test_support.h"
#include "app/vdb_cache.h"
#include "sim/grid/brick_grid.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/grid/gpu_atlas_download.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Match;
using test_support::Regex;
using test_support::ScratchDir;

// ---- Rules ----------------------------------------------------------------------------

TEST(VdbCacheRules, FrameToLoadSkipsTheLoadedAndTheFailedFileUntilTheTimelineLeaves) {
    struct Case {
        int32_t current, loaded, failed;
        size_t count;
        int32_t expected, failed_after;
    };
    const Case cases[] = {
        {7, -1, -1, 12, 7, -1},    // after opening
        {7, 7, -1, 12, -1, -1},    // already on screen
        {119, 7, -1, 12, 11, -1},  // past the end: the last file
        {-3, 4, -1, 12, 0, -1},    // before the start: the first file
        {9, 8, 9, 12, -1, 9},      // failed last time: not read again
        {10, 8, 9, 12, 10, -1},    // the timeline moved on: forgotten
        {1, 0, -1, 1, -1, -1},     // one file: frames 0 and 1 both show it
        {5, -1, -1, 0, -1, -1},    // no files
    };
    for (const Case& c : cases) {
        int32_t failed = c.failed;
        EXPECT_EQ(vdb_cache_frame_to_load(c.current, c.count, c.loaded, failed), c.expected) << c.current;
        EXPECT_EQ(failed, c.failed_after) << c.current;
    }
}

TEST(VdbCacheRules, PositionByCanonicalPathThenByName) {
    ScratchDir dir("vdb_position");
    fs::create_directories(dir.path / "a");
    for (const char* name : {"s_0000.vdb", "s_0001.vdb", "s_0002.vdb"}) test_support::write_file(dir.path / "a" / name, "x");
    const std::vector<fs::path> files = {dir.path / "a" / "s_0000.vdb", dir.path / "a" / "s_0001.vdb",
                                         dir.path / "a" / "s_0002.vdb"};
    EXPECT_EQ(vdb_sequence_position(files, dir.path / "a" / "." / "s_0002.vdb"), 2u);
    EXPECT_EQ(vdb_sequence_position(files, dir.path / "elsewhere" / "s_0001.vdb"), 1u);
    EXPECT_EQ(vdb_sequence_position(files, dir.path / "a" / "other.vdb"), 0u);
}

TEST(VdbCacheRules, StatusLineCountsFromOneAndRoundsTheTime) {
    EXPECT_EQ(vdb_cache_status_line("/x/smoke_0012.vdb", 12, 120, 31, 4169, 6.5),
              "smoke_0012.vdb [13/120, 31 bricks, 4169 vox, 7 ms]");
}

// ---- A python3-openvdb sequence --------------------------------------------------------

struct SequenceFile {
    std::string name;
    uint64_t active_voxels = 0;
    glm::vec3 world_min{0.0f};
    glm::vec3 world_max{0.0f};
};

// Writes PREFIX0000.vdb.. into `folder` with the fixture script; empty when
// python3-openvdb is missing.
std::vector<SequenceFile> make_sequence(const fs::path& folder, const std::string& prefix, int count, int radius) {
    const test_support::ProgramRun run = test_support::run_program(
        "/usr/bin/python3 '" QH_TEST_DATA_DIR "/make_vdb_sequence.py' '" + folder.string() + "' '" + prefix +
        "' " + std::to_string(count) + " " + std::to_string(radius));
    std::vector<SequenceFile> files;
    if (run.exit_code != 0) return files;
    std::istringstream lines(run.out);
    SequenceFile file;
    while (lines >> file.name >> file.active_voxels >> file.world_min.x >> file.world_min.y >> file.world_min.z >>
           file.world_max.x >> file.world_max.y >> file.world_max.z) {
        files.push_back(file);
    }
    return files;
}

bool have_python_openvdb() {
    return test_support::run_program("/usr/bin/python3 -c 'import pyopenvdb'").exit_code == 0;
}

#define QH_REQUIRE_PYOPENVDB() \
    if (!have_python_openvdb()) GTEST_SKIP() << "python3-openvdb is not installed (scripts/setup.sh)"

// A shell without a device whose CPU gas atlas has the start-up's default domain.
struct GasHostShell : testing_support::HostShell {
    GasHostShell() { shell.cpu_pyro.init(sim::BrickAtlasConfig{}, 1); }
};

// The world box of the atlas voxels that hold density.
void atlas_density_box(const sim::CpuSparseAtlas& atlas, glm::vec3& lo, glm::vec3& hi) {
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    const sim::CpuBrickArray& density = atlas.channel(sim::CpuChannel::density, atlas.scalar_ping);
    for (uint32_t slot : atlas.active_list) {
        const glm::ivec4 cell = atlas.brick_info[slot];
        for (uint32_t v = 0; v < sim::kBrickVoxels; ++v) {
            if (!(density[slot][v] > 0.0f)) continue;
            const glm::vec3 voxel(float(cell.x * 8 + int(v & 7)), float(cell.y * 8 + int((v >> 3) & 7)),
                                  float(cell.z * 8 + int(v >> 6)));
            const glm::vec3 centre = atlas.config.domain_min + (voxel + 0.5f) * atlas.voxel_size;
            lo = glm::min(lo, centre);
            hi = glm::max(hi, centre);
        }
    }
}

TEST(VdbCacheOpen, SequenceOpensAtTheChosenFileInAFreshScene) {
    QH_REQUIRE_PYOPENVDB();
    ScratchDir dir("vdb_open");
    const std::vector<SequenceFile> made = make_sequence(dir.path, "s_", 12, 10);
    ASSERT_EQ(made.size(), 12u);
    GasHostShell host;
    AppShell& shell = host.shell;
    shell.vdb_import.preserve_world_transform = true;
    shell.vdb_import.density_scale = 3.0f;
    shell.drive_from_sim_graph = true;
    shell.ocean_enabled = true;
    shell.solver_mode = 1;

    ASSERT_TRUE(shell.open_file(dir.path / "s_0007.vdb")) << shell.status_text;
    // Sequence, timeline and the loaded frame.
    ASSERT_EQ(shell.vdb_cache_files.size(), 12u);
    EXPECT_EQ(shell.vdb_cache_files.front().filename(), "s_0000.vdb");
    EXPECT_TRUE(shell.vdb_cache_active);
    EXPECT_EQ(shell.vdb_cache_frame, 7);
    EXPECT_EQ(shell.scene.start_frame, 0);
    EXPECT_EQ(shell.scene.end_frame, 11);
    EXPECT_EQ(shell.scene.current_frame, 7);
    const std::string prefix = "Loaded VDB: s_0007.vdb [8/12, " + std::to_string(shell.cpu_pyro.active_list.size()) +
                               " bricks, " + std::to_string(made[7].active_voxels) + " vox, ";
    EXPECT_EQ(shell.status_text.rfind(prefix, 0), 0u) << shell.status_text;
    EXPECT_EQ(shell.status_text, "Loaded VDB: " + shell.vdb_cache_status);
    EXPECT_GT(shell.cpu_pyro.active_list.size(), 0u);
    EXPECT_EQ(shell.pyro_stats.active_bricks, shell.cpu_pyro.active_list.size());
    EXPECT_EQ(shell.vdb_grid_names, std::vector<std::string>{"density [Tree_float_5_4_3]"});

    // The import choices start over; every other mode ended.
    EXPECT_FALSE(shell.vdb_import.preserve_world_transform);
    EXPECT_EQ(shell.vdb_import.density_scale, 1.0f);
    EXPECT_FALSE(shell.drive_from_sim_graph);
    EXPECT_FALSE(shell.ocean_enabled);
    EXPECT_EQ(shell.solver_mode, 0);

    // One domain, the camera and the look.
    ASSERT_EQ(shell.scene.objects.size(), 1u);
    const SceneObject& domain = shell.scene.objects[0];
    EXPECT_EQ(domain.id, 1);
    EXPECT_EQ(domain.name, "VDB Cache Domain");
    EXPECT_EQ(domain.kind, SceneObjectKind::SparseDomain);
    EXPECT_EQ(domain.location, glm::vec3(0.0f, 0.0f, 2.0f));
    EXPECT_EQ(domain.scale, glm::vec3(4.0f));
    EXPECT_EQ(shell.scene.selected, 0);
    EXPECT_EQ(shell.camera.target, glm::vec3(0.0f, 0.0f, 1.55f));
    EXPECT_EQ(shell.camera.distance, 5.8f);
    EXPECT_EQ(shell.camera.yaw, -24.0f);
    EXPECT_EQ(shell.camera.pitch, 16.0f);
    EXPECT_EQ(shell.scene.shading_mode, 3);
    EXPECT_EQ(shell.project_name, "s_0007.vdb");

    // The ball sits in the domain where python3-openvdb's indexToWorld puts it.
    glm::vec3 lo, hi;
    atlas_density_box(shell.cpu_pyro, lo, hi);
    const float half_voxel = 0.5f * shell.cpu_pyro.voxel_size + 1e-4f;
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(lo[a], made[7].world_min[a], half_voxel) << a;
        EXPECT_NEAR(hi[a], made[7].world_max[a], half_voxel) << a;
    }

    // Stepping the timeline loads the next file.
    int32_t failed = shell.vdb_cache_failed_frame;
    const int32_t next = vdb_cache_frame_to_load(8, shell.vdb_cache_files.size(), shell.vdb_cache_frame, failed);
    ASSERT_EQ(next, 8);
    EXPECT_TRUE(shell.load_vdb_cache_frame(next));
    EXPECT_EQ(shell.status_text.rfind("Loaded VDB: s_0008.vdb [9/12, ", 0), 0u) << shell.status_text;
}

TEST(VdbCacheOpen, UpperCaseExtensionAndASingleFileWithoutNumber) {
    QH_REQUIRE_PYOPENVDB();
    ScratchDir dir("vdb_single");
    ASSERT_EQ(make_sequence(dir.path, "cloud_", 1, 6).size(), 1u);
    fs::rename(dir.path / "cloud_0000.vdb", dir.path / "cloud.VDB");
    GasHostShell host;
    AppShell& shell = host.shell;
    ASSERT_TRUE(shell.open_file(dir.path / "cloud.VDB")) << shell.status_text;
    EXPECT_EQ(shell.vdb_cache_files.size(), 1u);
    EXPECT_EQ(shell.scene.end_frame, 1);
    EXPECT_EQ(shell.status_text.rfind("Loaded VDB: cloud.VDB [1/1, ", 0), 0u) << shell.status_text;
    int32_t failed = -1;
    EXPECT_EQ(vdb_cache_frame_to_load(1, shell.vdb_cache_files.size(), shell.vdb_cache_frame, failed), -1);
}

TEST(VdbCacheOpen, AFileThatDoesNotReadLeavesTheWorkspaceAsItWas) {
    ScratchDir dir("vdb_broken");
    test_support::write_file(dir.path / "garbage.vdb", "this is not a volume at all, just some text");
    test_support::write_file(dir.path / "empty.vdb", "");
    // A pipe is refused at once, not waited on until a writer comes.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.vdb").c_str(), 0600), 0);
    GasHostShell host;
    AppShell& shell = host.shell;
    const size_t objects = shell.scene.objects.size();
    const std::string name = shell.project_name;
    for (const char* file : {"garbage.vdb", "empty.vdb", "missing.vdb", "pipe.vdb"}) {
        EXPECT_FALSE(shell.open_file(dir.path / file));
        EXPECT_EQ(shell.status_text.rfind("OpenVDB load failed: ", 0), 0u) << shell.status_text;
        EXPECT_GT(shell.status_text.size(), std::string("OpenVDB load failed: ").size()) << file;
        EXPECT_FALSE(shell.vdb_cache_active);
        EXPECT_TRUE(shell.vdb_cache_files.empty());
        EXPECT_EQ(shell.scene.objects.size(), objects);
        EXPECT_EQ(shell.project_name, name);
    }
}

// A file that reads but holds no grid (python3-openvdb writes one of 65 bytes for an
// empty list) fails before the scene is replaced: objects, camera and name stay.
TEST(VdbCacheOpen, AVolumeWithoutGridsLeavesTheSceneAndCameraAsTheyWere) {
    QH_REQUIRE_PYOPENVDB();
    ScratchDir dir("vdb_no_grids");
    const fs::path file = dir.path / "nothing.vdb";
    ASSERT_EQ(test_support::run_program("/usr/bin/python3 -c \"import pyopenvdb; pyopenvdb.write('" + file.string() +
                                        "', grids=[])\"")
                  .exit_code,
              0);
    GasHostShell host;
    AppShell& shell = host.shell;
    const std::vector<SceneObject> objects = shell.scene.objects;
    const OrbitCamera camera = shell.camera;
    const std::string name = shell.project_name;
    EXPECT_FALSE(shell.open_file(file));
    EXPECT_EQ(shell.status_text, "VDB atlas import failed: VDB volume contains no grids.");
    EXPECT_FALSE(shell.vdb_cache_active);
    EXPECT_TRUE(shell.vdb_cache_files.empty());
    ASSERT_EQ(shell.scene.objects.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(shell.scene.objects[i].name, objects[i].name);
    EXPECT_EQ(shell.camera.target, camera.target);
    EXPECT_EQ(shell.camera.distance, camera.distance);
    EXPECT_EQ(shell.camera.yaw, camera.yaw);
    EXPECT_EQ(shell.camera.pitch, camera.pitch);
    EXPECT_EQ(shell.project_name, name);
}

// A file deleted while the cache plays: one error, the last volume stays, and the
// file is read again only after the timeline has left it.
TEST(VdbCacheOpen, AMissingFrameFailsOnceAndTheRunGoesOn) {
    QH_REQUIRE_PYOPENVDB();
    ScratchDir dir("vdb_missing");
    ASSERT_EQ(make_sequence(dir.path, "s_", 4, 6).size(), 4u);
    GasHostShell host;
    AppShell& shell = host.shell;
    ASSERT_TRUE(shell.open_file(dir.path / "s_0001.vdb")) << shell.status_text;
    const uint32_t bricks = uint32_t(shell.cpu_pyro.active_list.size());
    fs::remove(dir.path / "s_0002.vdb");

    // What the tick does on three frames at timeline frame 2, then 3, then 2 again.
    auto tick_at = [&](int32_t frame) {
        const int32_t wanted = vdb_cache_frame_to_load(frame, shell.vdb_cache_files.size(), shell.vdb_cache_frame,
                                                       shell.vdb_cache_failed_frame);
        if (wanted >= 0) shell.load_vdb_cache_frame(wanted);
        return wanted;
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tick_at(2), 2);
    EXPECT_EQ(tick_at(2), -1);
    EXPECT_EQ(tick_at(2), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell.status_text.rfind("VDB read failed: ", 0), 0u) << shell.status_text;
    EXPECT_EQ(shell.vdb_cache_frame, 1);
    EXPECT_EQ(shell.cpu_pyro.active_list.size(), bricks);
    size_t errors = 0;
    for (size_t at = err.find("[VDB] VDB read failed: "); at != std::string::npos;
         at = err.find("[VDB] VDB read failed: ", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u) << err;

    EXPECT_EQ(tick_at(3), 3);
    EXPECT_EQ(shell.vdb_cache_frame, 3);
    EXPECT_EQ(shell.status_text.rfind("Loaded VDB: s_0003.vdb [4/4, ", 0), 0u) << shell.status_text;
    EXPECT_EQ(tick_at(2), 2);  // back on the missing file: tried once more
    EXPECT_EQ(shell.status_text.rfind("VDB read failed: ", 0), 0u) << shell.status_text;
}

// ---- With a device ----------------------------------------------------------------------

TEST(DisplayVdbCache, OpenAnswersTakeEffectOnTheDeviceThroughTheTick) {
    QH_REQUIRE_DISPLAY();
    QH_REQUIRE_PYOPENVDB();
    ScratchDir dir("vdb_gpu");
    ASSERT_EQ(make_sequence(dir.path, "s_", 3, 8).size(), 3u);
    testing_support::StartedShell started;
    ASSERT_TRUE(started.start(true, false));
    AppShell& shell = started.shell;
    ASSERT_TRUE(shell.create_viewport_targets(96, 64));
    auto tick = [&](uint32_t frame) {
        shell.frame_counter = frame;
        shell.tick(frame & 1u, nullptr);
        ASSERT_FALSE(shell.frame_submit_failed);
    };

    testing_support::park_dialog_answer(shell, FileDialogKind::open_any, dir.path / "s_0001.vdb");
    tick(0);
    ASSERT_TRUE(shell.vdb_cache_active) << shell.status_text;
    EXPECT_EQ(shell.vdb_cache_frame, 1);
    tick(1);
    tick(2);
    // The GPU gas atlas, read back, holds the bricks and the ball of the CPU atlas.
    shell.vk.wait_idle();
    sim::CpuSparseAtlas gpu;
    ASSERT_TRUE(gpu.size_for(shell.pyro.atlas.config));
    ASSERT_TRUE(sim::download_gpu_atlas(shell.vk, shell.pyro.atlas, shell.pyro.velocity_ping, shell.pyro.scalar_ping,
                                        gpu));
    EXPECT_GT(gpu.active_list.size(), 0u);
    EXPECT_EQ(gpu.active_list.size(), shell.cpu_pyro.active_list.size());
    glm::vec3 gpu_lo, gpu_hi, cpu_lo, cpu_hi;
    atlas_density_box(gpu, gpu_lo, gpu_hi);
    atlas_density_box(shell.cpu_pyro, cpu_lo, cpu_hi);
    EXPECT_EQ(gpu_lo, cpu_lo);
    EXPECT_EQ(gpu_hi, cpu_hi);

    shell.scene.playing = 0;
    shell.scene.current_frame = 2;
    tick(3);
    EXPECT_EQ(shell.vdb_cache_frame, 2);
    EXPECT_EQ(shell.status_text.rfind("Loaded VDB: s_0002.vdb [3/3, ", 0), 0u) << shell.status_text;

    // A file deleted while the cache plays: one error, the frames go on, and the
    // GPU atlas keeps the last volume.
    fs::remove(dir.path / "s_0000.vdb");
    shell.scene.current_frame = 0;
    ::testing::internal::CaptureStderr();
    tick(4);
    tick(5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell.status_text.rfind("VDB read failed: ", 0), 0u) << shell.status_text;
    EXPECT_EQ(shell.vdb_cache_frame, 2);
    const size_t first = err.find("[VDB] VDB read failed: ");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("[VDB] VDB read failed: ", first + 1), std::string::npos) << err;

    // The import dialog hands a mesh answer the same way; an unknown kind of file
    // only reports.
    testing_support::park_dialog_answer(shell, FileDialogKind::import_mesh, dir.path / "notes");
    tick(6);
    EXPECT_EQ(shell.status_text, "Unsupported file extension: ");
    EXPECT_TRUE(shell.vdb_cache_active);

    // An environment image opened while frames are in flight becomes the sky.
    if (test_support::run_program("oiiotool --pattern constant:color=0.3,0.5,0.9 32x16 3 -o '" +
                                  (dir.path / "sky.hdr").string() + "'")
            .exit_code == 0) {
        testing_support::park_dialog_answer(shell, FileDialogKind::open_any, dir.path / "sky.hdr");
        tick(7);
        EXPECT_EQ(shell.status_text, "Loaded HDRI (32x16) -> sky.hdr");
        EXPECT_TRUE(shell.show_skybox);
        tick(8);
    } else {
        std::printf("oiiotool is not installed: the environment step is left out.\n");
    }
    shell.vk.wait_idle();
}

#ifdef QH_PROGRAM_PATH
// --open with a cache file in the real program: the smoke run plays the sequence
// and the opening logs the frame with the voxel count python3-openvdb reports.
TEST(DisplayVdbCache, OpenOptionPlaysTheSequenceAndLogsTheFrame) {
    QH_REQUIRE_DISPLAY();
    QH_REQUIRE_PYOPENVDB();
    ScratchDir dir("vdb_program");
    const std::vector<SequenceFile> made = make_sequence(dir.path, "s_", 12, 10);
    ASSERT_EQ(made.size(), 12u);
    fs::create_directories(dir.path / "appdata");
    const test_support::ProgramRun run =
        test_support::run_program("cd '" + dir.path.string() + "' && env APPDATA='" + (dir.path / "appdata").string() +
                                  "' '" QH_PROGRAM_PATH "' --smoke-gui --open s_0007.vdb");
    const std::string log = run.out + run.err;
    EXPECT_EQ(run.exit_code, 0) << log;
    const Regex line(R"(\[VDB\] Loaded VDB: s_0007\.vdb \[8/12, ([0-9]+) bricks, ([0-9]+) vox, ([0-9]+) ms\])");
    Match match;
    ASSERT_TRUE(regex_search(log, match, line)) << log;
    EXPECT_GT(std::stoul(match[1].str()), 0u);
    EXPECT_EQ(std::stoull(match[2].str()), made[7].active_voxels);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}
#endif

}  // namespace
}  // namespace qh::ui
