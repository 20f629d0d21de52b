// The Cycles bridge: golden texts, the data files, the failure table, and (where
// Blender is installed) the generated scene run inside Blender and checked there.

#include "interchange/cycles_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "io/mesh.h"
#include "io/primitives.h"
#include "render/offline_render.h"
#include "sim/benchmark_scene.h"
#include "sim/cpu_pyro_solver.h"
#include "sim/cpu_sparse_atlas.h"
#include "testing/file_contents.h"
#include "testing/scratch_dir.h"

namespace qh::render {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

const fs::path kData = fs::path(QH_TEST_DATA_DIR) / "cycles";

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::string text;
    while (std::fgets(buffer, sizeof(buffer), pipe)) text += buffer;
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 4^3-brick atlas over the default box with a soft blob in two bricks.
sim::CpuSparseAtlas blob_atlas() {
    sim::CpuSparseAtlas atlas;
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    atlas.size_for(config);
    for (const glm::uvec3 cell : {glm::uvec3(1, 1, 0), glm::uvec3(2, 1, 0)}) {
        const int32_t slot = atlas.acquire_brick(cell.x, cell.y, cell.z);
        for (uint32_t i = 0; i < sim::kBrickVoxels; ++i) {
            atlas.channel(sim::CpuChannel::density, atlas.scalar_ping).brick(uint32_t(slot))[i] = 0.5f;
            atlas.channel(sim::CpuChannel::temperature, atlas.scalar_ping).brick(uint32_t(slot))[i] = 1.0f;
        }
    }
    return atlas;
}

// QH_UPDATE_GOLDEN=1 rewrites the two files from the code (then read the diff).
TEST(CyclesBridge, TextsWithoutDataEqualTheHandWrittenFiles) {
    const OfflineRenderParams request;
    if (const char* update = std::getenv("QH_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(kData / "scene_no_data.xml", std::ios::binary) << cycles_scene_text(request, false, false);
        std::ofstream(kData / "script_no_data.py", std::ios::binary) << cycles_script_text(request, false, false);
    }
    EXPECT_EQ(cycles_scene_text(request, false, false), read_text(kData / "scene_no_data.xml"));
    EXPECT_EQ(cycles_script_text(request, false, false), read_text(kData / "script_no_data.py"));
}

TEST(CyclesBridge, DataFilesAndTheirLines) {
    const sim::CpuSparseAtlas atlas = blob_atlas();
    io::TriangleMesh mesh = io::make_icosphere(0.5f, 1);
    const struct { const char* what; bool atlas; bool mesh; } cases[] = {
        {"nothing", false, false}, {"atlas", true, false}, {"mesh", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch("cycles");
        fs::path scene, script;
        std::string error;
        ASSERT_TRUE(write_cycles_bridge(scratch / "out", OfflineRenderParams{}, c.atlas ? &atlas : nullptr,
                                        c.mesh ? &mesh : nullptr, scene, script, &error))
            << error;
        EXPECT_EQ(scene, scratch / "out" / "cycles_scene.xml");
        EXPECT_EQ(script, scratch / "out" / "render_cycles_oidn.py");
        const std::string scene_text = read_text(scene);
        const std::string script_text = read_text(script);
        EXPECT_EQ(fs::exists(scratch / "out" / "quellhaven_volume.vdb"), c.atlas);
        EXPECT_EQ(fs::exists(scratch / "out" / "quellhaven_liquid.obj"), c.mesh);
        EXPECT_EQ(contains(scene_text, "  <!-- Sparse OpenVDB exported to quellhaven_volume.vdb -->\n"), c.atlas);
        EXPECT_EQ(contains(scene_text, "  <!-- Liquid surface mesh exported to quellhaven_liquid.obj -->\n"), c.mesh);
        EXPECT_EQ(contains(script_text,
                           "bpy.ops.object.volume_import(filepath=os.path.join(base_dir, r'quellhaven_volume.vdb'))\n"),
                  c.atlas);
        EXPECT_EQ(contains(script_text, "bpy.ops.wm.obj_import(filepath=os.path.join(base_dir, "
                                        "r'quellhaven_liquid.obj'))\n"),
                  c.mesh);
        EXPECT_FALSE(contains(scene_text, scratch.path.string()));
        EXPECT_FALSE(contains(script_text, scratch.path.string()));
        if (c.atlas && ::access("/usr/bin/python3", X_OK) == 0) {
            std::string grids;
            EXPECT_EQ(run("/usr/bin/python3 -c 'import pyopenvdb as v,sys; print(sorted(g.name for g in "
                          "v.readAll(sys.argv[1])[0]))' " +
                              (scratch / "out" / "quellhaven_volume.vdb").string(),
                          &grids),
                      0)
                << grids;
            EXPECT_EQ(grids, "['density', 'fuel', 'temperature']\n");
        }
        if (::access("/usr/bin/python3", X_OK) == 0) {
            EXPECT_EQ(run("/usr/bin/python3 -c 'import xml.etree.ElementTree as e,sys; e.parse(sys.argv[1])' " +
                          scene.string()),
                      0);
        }
    }
    // Empty data writes no data files and still succeeds.
    ScratchDir scratch("cycles_empty");
    sim::CpuSparseAtlas empty = blob_atlas();
    empty.active_list.clear();
    io::TriangleMesh two_indices = mesh;
    two_indices.indices.resize(2);
    fs::path scene, script;
    EXPECT_TRUE(write_cycles_bridge(scratch.path, OfflineRenderParams{}, &empty, &two_indices, scene, script, nullptr));
    EXPECT_FALSE(fs::exists(scratch / "quellhaven_volume.vdb"));
    EXPECT_FALSE(fs::exists(scratch / "quellhaven_liquid.obj"));
}

TEST(CyclesBridge, EdgeValues) {
    OfflineRenderParams request;
    request.fov_deg = 200.0f;
    request.light_dir = glm::vec3(0.0f);
    request.ior = 1.0f;
    request.fire_emission = 7.2f;
    std::string scene = cycles_scene_text(request, false, false);
    std::string script = cycles_script_text(request, false, false);
    EXPECT_TRUE(contains(scene, "fov=\"2.79253\""));
    EXPECT_TRUE(contains(script, "cam_data.angle = math.radians(160)\n"));
    EXPECT_TRUE(contains(scene, "dir=\"-0.543676 0.444826 -0.711721\""));
    EXPECT_TRUE(contains(script, "light_dir = Vector((0.543676, -0.444826, 0.711721))\n"));
    EXPECT_TRUE(contains(scene, "ior=\"1.05\""));
    EXPECT_TRUE(contains(scene, "blackbody_intensity=\"1.8\""));
    request.fov_deg = 1.0f;
    scene = cycles_scene_text(request, false, false);
    script = cycles_script_text(request, false, false);
    EXPECT_TRUE(contains(scene, "fov=\"0.0872665\""));
    EXPECT_TRUE(contains(script, "cam_data.angle = math.radians(5)\n"));
    // Before the angle: Blender's angle follows the sensor fit, ours is vertical.
    EXPECT_LT(script.find("cam_data.sensor_fit = 'VERTICAL'\n"), script.find("cam_data.angle"));
}

TEST(CyclesBridge, FailuresLeaveTheOutputsAndSayWhy) {
    ScratchDir scratch("cycles_errors");
    const fs::path untouched("untouched");
    std::ofstream(scratch / "a_file") << "x";
    fs::path scene = untouched, script = untouched;
    std::string error;
    EXPECT_FALSE(write_cycles_bridge(scratch / "a_file", OfflineRenderParams{}, nullptr, nullptr, scene, script, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(scene, untouched);
    EXPECT_EQ(script, untouched);

    fs::create_directories(scratch / "out" / "cycles_scene.xml");
    EXPECT_FALSE(write_cycles_bridge(scratch / "out", OfflineRenderParams{}, nullptr, nullptr, scene, script, &error));
    EXPECT_EQ(error, "Failed opening XML path: " + (scratch / "out" / "cycles_scene.xml").string());
    fs::remove_all(scratch / "out");
    fs::create_directories(scratch / "out" / "render_cycles_oidn.py");
    EXPECT_FALSE(write_cycles_bridge(scratch / "out", OfflineRenderParams{}, nullptr, nullptr, scene, script, &error));
    EXPECT_EQ(error, "Failed opening Blender Python script path: " +
                         (scratch / "out" / "render_cycles_oidn.py").string());

    // A second write into the same folder replaces every file.
    fs::remove_all(scratch / "out");
    OfflineRenderParams first;
    first.samples = 3;
    ASSERT_TRUE(write_cycles_bridge(scratch / "out", first, nullptr, nullptr, scene, script, nullptr));
    first.samples = 7;
    ASSERT_TRUE(write_cycles_bridge(scratch / "out", first, nullptr, nullptr, scene, script, nullptr));
    EXPECT_TRUE(contains(read_text(script), "scene.cycles.samples = 7\n"));
}

TEST(CyclesBridge, BlenderBuildsTheSameShot) {
    if (run("command -v blender") != 0) GTEST_SKIP() << "blender is not installed; the Blender check was skipped";
    if (::access("/usr/bin/pngcheck", X_OK) != 0) GTEST_SKIP() << "pngcheck is not installed";
    OfflineRenderParams request;
    request.width = 64;
    request.height = 64;
    request.samples = 4;
    io::TriangleMesh mesh = io::make_icosphere(0.6f, 1);
    for (glm::vec3& p : mesh.positions) p += glm::vec3(0.3f, -0.2f, 1.1f);
    mesh.recompute_normals(true);
    const sim::CpuSparseAtlas atlas = blob_atlas();
    for (const bool use_mesh : {true, false}) {
        SCOPED_TRACE(use_mesh ? "mesh" : "gas");
        ScratchDir scratch("cycles_blender");
        fs::path scene, script;
        std::string error;
        ASSERT_TRUE(write_cycles_bridge(scratch / "out", request, use_mesh ? nullptr : &atlas,
                                        use_mesh ? &mesh : nullptr, scene, script, &error))
            << error;
        const fs::path expect = scratch / "expect.json";
        std::ofstream(expect) << "{\"width\": 64, \"height\": 64, \"fov_deg\": 45, \"camera_pos\": [5.2, -5.2, 3.2],"
                              << " \"camera_target\": [0, 0, 1.4], \"light_dir\": [0.55, -0.45, 0.72], \"mesh\": " << (use_mesh ? "true" : "false")
                              << ", \"volume\": " << (use_mesh ? "false" : "true") << ", \"bounds_min\": ["
                              << mesh.bounds_min.x << ", " << mesh.bounds_min.y << ", " << mesh.bounds_min.z
                              << "], \"bounds_max\": [" << mesh.bounds_max.x << ", " << mesh.bounds_max.y << ", "
                              << mesh.bounds_max.z << "], \"box_min\": [" << atlas.config.domain_min.x << ", "
                              << atlas.config.domain_min.y << ", " << atlas.config.domain_min.z << "], \"box_max\": ["
                              << atlas.config.domain_max.x << ", " << atlas.config.domain_max.y << ", "
                              << atlas.config.domain_max.z << "]}";
        std::string output;
        const int code = run("QUELLHAVEN_RUN_RENDER=1 QH_CHECK_EXPECT='" + expect.string() +
                                 "' blender -b --factory-startup --python-exit-code 1 -P '" + script.string() + "' -P '" +
                                 (kData / "check_blender_scene.py").string() + "'",
                             &output);
        EXPECT_EQ(code, 0) << output;
        // What the check script reports (fallbacks taken, framing difference).
        for (const char* key : {"view transform:", "largest corner difference"}) {
            const size_t at = output.find(key);
            if (at != std::string::npos) std::printf("%s\n", output.substr(at, output.find('\n', at) - at).c_str());
        }
        EXPECT_TRUE(contains(output, "scene checks passed")) << output;
        const fs::path png = scratch / "out" / "cycles_oidn_beauty.png";
        ASSERT_TRUE(fs::exists(png)) << output;
        EXPECT_EQ(run("pngcheck -q '" + png.string() + "'"), 0);
    }
}

// A second of the benchmark's fire (a burning source near the floor) on a small domain.
void simulate_plume(sim::CpuPyroSolver& solver) {
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 512;
    config.domain_min = {-2.0f, -2.0f, 0.0f};
    config.domain_max = {2.0f, 2.0f, 4.0f};
    config.liquid = false;
    config.closed_walls = false;
    ASSERT_TRUE(solver.init(config, 0));
    const std::vector<sim::GpuEmitter> emitters = {sim::benchmark_emitter()};
    const sim::PyroParams settings = sim::benchmark_pyro_settings();
    for (int i = 0; i < 60; ++i) solver.step(settings, emitters, {}, {}, false);
}

std::map<std::string, double> parse_report(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream in(text);
    std::string key;
    double value;
    while (in >> key >> value) values[key] = value;
    return values;
}

// Our offline render and Cycles' render of the bridge at 160x90, each also without the
// gas, compared by compare_renders.py: the gas in the same place, fire colour in both,
// and frame brightness within a factor of two. QH_CYCLES_SIDE_BY_SIDE names a file to
// keep the four images in.
TEST(CyclesBridge, CyclesRendersOurShot) {
    if (run("command -v blender") != 0) GTEST_SKIP() << "blender is not installed (scripts/setup_blender.sh)";
    if (run("/usr/bin/python3 -c 'import numpy, PIL'") != 0) GTEST_SKIP() << "python3 numpy and PIL are not installed";
    sim::CpuPyroSolver solver;
    simulate_plume(solver);
    OfflineRenderParams request;
    request.width = 160;
    request.height = 90;
    request.samples = 16;
    ScratchDir scratch("cycles_shot");
    std::string renders[4];  // ours, ours without gas, Cycles, Cycles without gas
    for (const bool with_gas : {true, false}) {
        const sim::CpuSparseAtlas* atlas = with_gas ? &solver : nullptr;
        const std::string name = with_gas ? "gas" : "empty";
        const OfflineRenderResult ours = render_offline_beauty(request, atlas, nullptr, scratch / ("ours_" + name));
        ASSERT_TRUE(ours.ok) << ours.error;
        renders[with_gas ? 0 : 1] = ours.png_path;
        fs::path scene, script;
        std::string error;
        ASSERT_TRUE(write_cycles_bridge(scratch / name, request, atlas, nullptr, scene, script, &error)) << error;
        std::string output;
        ASSERT_EQ(run("QUELLHAVEN_RUN_RENDER=1 blender -b --factory-startup --python-exit-code 1 -P '" +
                          script.string() + "'",
                      &output),
                  0)
            << output;
        renders[with_gas ? 2 : 3] = (scratch / name / "cycles_oidn_beauty.png").string();
        ASSERT_TRUE(fs::exists(renders[with_gas ? 2 : 3])) << output;
    }
    const char* keep = std::getenv("QH_CYCLES_SIDE_BY_SIDE");
    const fs::path side_by_side = keep ? fs::path(keep) : scratch / "side_by_side.png";
    std::string text;
    ASSERT_EQ(run("/usr/bin/python3 '" + (kData / "compare_renders.py").string() + "' '" + renders[0] + "' '" +
                      renders[1] + "' '" + renders[2] + "' '" + renders[3] + "' '" + side_by_side.string() + "'",
                  &text),
              0)
        << text;
    std::printf("%s", text.c_str());
    const std::map<std::string, double> r = parse_report(text);
    EXPECT_GT(r.at("luminance_ratio"), 0.5) << text;
    EXPECT_LT(r.at("luminance_ratio"), 2.0) << text;
    // The gas covers a good part of the frame in both, around the same centre.
    for (const char* name : {"ours", "cycles"}) EXPECT_GT(r.at(std::string("gas_pixels_") + name), 160 * 90 / 50);
    EXPECT_NEAR(r.at("gas_centre_ours_x"), r.at("gas_centre_cycles_x"), 0.08) << text;
    EXPECT_NEAR(r.at("gas_centre_ours_y"), r.at("gas_centre_cycles_y"), 0.08) << text;
    EXPECT_GT(r.at("gas_overlap"), 0.5) << text;
    // Fire colour in both.
    for (const char* name : {"ours", "cycles"}) EXPECT_GE(r.at(std::string("fire_pixels_") + name), 10.0) << text;
}

}  // namespace
}  // namespace qh::render
