// The Cycles bridge: golden texts, the data files, the failure table, and (where
// Blender is installed) the generated scene run inside Blender and checked there.

#include "interchange/cycles_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "io/mesh/mesh.h"
#include "io/mesh/primitives.h"
#include "io/image/hdri_loader.h"
#include "io/image/png_writer.h"
#include "render/offline_bvh.h"
#include "render/offline_render.h"
#include "render/offline_tracer.h"
#include "render/view_transform.h"
#include "sim/pyro/benchmark_scene.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "testing/file_contents.h"
#include "testing/scratch_dir.h"

namespace qh::render {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// QH_TEST_DATA_DIR comes from the build; this folder holds the golden texts and the Python scripts
// that Blender runs.
const fs::path kData = fs::path(QH_TEST_DATA_DIR) / "cycles";

// Reads the whole file as bytes; a missing file yields an empty string, so a golden comparison
// then fails instead of throwing.
std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the command through the shell with stderr merged into stdout, so `output` captures both
// streams in the order they were written.
int run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::string text;
    while (std::fgets(buffer, sizeof(buffer), pipe)) text += buffer;
    const int status = ::pclose(pipe);
    if (output) *output = text;
    // pclose returns a wait status: a normal exit gives its exit code, and a failed popen or a
    // process killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 4^3-brick atlas over the default box with a soft blob in two bricks.
sim::CpuSparseAtlas blob_atlas() {
    sim::CpuSparseAtlas atlas;
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    // size_for must come before acquire_brick, since it allocates the pool and the lookup tables
    // that acquire_brick fills.
    atlas.size_for(config);
    // Two bricks side by side along x on the bottom layer, each filled with density 0.5 and
    // temperature 1 in every voxel of the ping buffer.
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
    // Only the exact value "1" rewrites the files, and it writes them before the comparison, so an
    // update run passes by construction.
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
    // The four cases cover every combination of atlas and mesh input.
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
        // Each data file must exist exactly when its input was given, and the scene and script
        // must mention it on exactly the same condition.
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
        // Neither text may contain the scratch folder, so the generated files refer to their data
        // only relative to the script's own folder.
        EXPECT_FALSE(contains(scene_text, scratch.path.string()));
        EXPECT_FALSE(contains(script_text, scratch.path.string()));
        // Runs only where python3 with pyopenvdb is available; the exported VDB must hold exactly
        // these three grids, fuel included, although the blob wrote only density and temperature.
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
            // ElementTree's parse raises on malformed XML, which makes python exit non-zero, so a
            // zero here means the scene is well-formed.
            EXPECT_EQ(run("/usr/bin/python3 -c 'import xml.etree.ElementTree as e,sys; e.parse(sys.argv[1])' " +
                          scene.string()),
                      0);
        }
    }
    // Empty data writes no data files and still succeeds.
    ScratchDir scratch("cycles_empty");
    sim::CpuSparseAtlas empty = blob_atlas();
    // Clearing the active list leaves an atlas with no bricks, and two indices make less than one
    // triangle; both count as no data, so no data file is written and the call still succeeds.
    empty.active_list.clear();
    io::TriangleMesh two_indices = mesh;
    two_indices.indices.resize(2);
    fs::path scene, script;
    // A null error pointer is accepted.
    EXPECT_TRUE(write_cycles_bridge(scratch.path, OfflineRenderParams{}, &empty, &two_indices, scene, script, nullptr));
    EXPECT_FALSE(fs::exists(scratch / "quellhaven_volume.vdb"));
    EXPECT_FALSE(fs::exists(scratch / "quellhaven_liquid.obj"));
}

TEST(CyclesBridge, EdgeValues) {
    OfflineRenderParams request;
    // Out-of-range inputs are pinned to fixed outputs: a 200° field of view becomes 160° (2.79253
    // rad), a zero light direction becomes a unit vector, ior 1.0 becomes 1.05 and fire emission
    // 7.2 becomes a blackbody intensity of 1.8.
    request.fov_deg = 200.0f;
    request.light_dir = glm::vec3(0.0f);
    request.ior = 1.0f;
    request.fire_emission = 7.2f;
    std::string scene = cycles_scene_text(request, false, false);
    std::string script = cycles_script_text(request, false, false);
    EXPECT_TRUE(contains(scene, "fov=\"2.79253\""));
    EXPECT_TRUE(contains(script, "cam_data.angle = math.radians(160)\n"));
    // The scene's light direction is the exact negation of the script's, so the two formats use
    // opposite sign conventions for the same sun.
    EXPECT_TRUE(contains(scene, "dir=\"-0.543676 0.444826 -0.711721\""));
    EXPECT_TRUE(contains(script, "light_dir = Vector((0.543676, -0.444826, 0.711721))\n"));
    EXPECT_TRUE(contains(scene, "ior=\"1.05\""));
    EXPECT_TRUE(contains(scene, "blackbody_intensity=\"1.8\""));
    // At the low end, 1° becomes 5°, which is 0.0872665 rad in the scene.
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
    // An output folder path that names a regular file fails with a message and leaves both output
    // paths exactly as they were passed in.
    EXPECT_FALSE(write_cycles_bridge(scratch / "a_file", OfflineRenderParams{}, nullptr, nullptr, scene, script, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(scene, untouched);
    EXPECT_EQ(script, untouched);

    // A folder sitting at the XML file's name makes opening it fail, with this exact message.
    fs::create_directories(scratch / "out" / "cycles_scene.xml");
    EXPECT_FALSE(write_cycles_bridge(scratch / "out", OfflineRenderParams{}, nullptr, nullptr, scene, script, &error));
    EXPECT_EQ(error, "Failed opening XML path: " + (scratch / "out" / "cycles_scene.xml").string());
    fs::remove_all(scratch / "out");
    // The script is checked the same way; the scene's folder was removed first, so this failure
    // comes from the script alone.
    fs::create_directories(scratch / "out" / "render_cycles_oidn.py");
    EXPECT_FALSE(write_cycles_bridge(scratch / "out", OfflineRenderParams{}, nullptr, nullptr, scene, script, &error));
    EXPECT_EQ(error, "Failed opening Blender Python script path: " +
                         (scratch / "out" / "render_cycles_oidn.py").string());

    // A second write into the same folder replaces every file.
    fs::remove_all(scratch / "out");
    OfflineRenderParams first;
    first.samples = 3;
    // The second call, with a different sample count, must overwrite the first call's script and
    // not append to it.
    ASSERT_TRUE(write_cycles_bridge(scratch / "out", first, nullptr, nullptr, scene, script, nullptr));
    first.samples = 7;
    ASSERT_TRUE(write_cycles_bridge(scratch / "out", first, nullptr, nullptr, scene, script, nullptr));
    EXPECT_TRUE(contains(read_text(script), "scene.cycles.samples = 7\n"));
}

TEST(CyclesBridge, BlenderBuildsTheSameShot) {
    // Skips when Blender or pngcheck is missing; the shell's `command -v` exits non-zero when the
    // program is not on PATH.
    if (run("command -v blender") != 0) GTEST_SKIP() << "blender is not installed; the Blender check was skipped";
    if (::access("/usr/bin/pngcheck", X_OK) != 0) GTEST_SKIP() << "pngcheck is not installed";
    OfflineRenderParams request;
    request.width = 64;
    request.height = 64;
    request.samples = 4;
    io::TriangleMesh mesh = io::make_icosphere(0.6f, 1);
    // The sphere is moved off the origin, so the check script's bounds comparison also verifies
    // placement and not just size.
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
        // The expectations file hands the check script the camera, light and bounds it must find;
        // the mesh and volume flags are exclusive, matching which input this pass gives.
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
        // --python-exit-code 1 makes an uncaught Python error exit with 1; the bridge script
        // builds and renders the scene, then the check script inspects it in the same session.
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
        // pngcheck -q exits 0 only for a valid PNG, so the beauty image must be a complete,
        // readable file.
        EXPECT_EQ(run("pngcheck -q '" + png.string() + "'"), 0);
    }
}

// A second of the benchmark's fire (a burning source near the floor) on a small domain.
void simulate_plume(sim::CpuPyroSolver& solver) {
    // A 4 m cube standing on z = 0 with 8³ bricks and open walls; init must succeed before
    // stepping.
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
    // Sixty steps with the benchmark emitter and settings, and no colliders or forces.
    for (int i = 0; i < 60; ++i) solver.step(settings, emitters, {}, {}, false);
}

// ---- Cycles beside our tracer ------------------------------------------------------

// A linear RGB image, row 0 at the top.
struct Linear {
    uint32_t width = 0, height = 0;
    std::vector<glm::vec3> rgb;
};

// Keeps the RGB of each RGBA pixel and drops alpha; a failed load leaves the image empty after
// recording the failure.
Linear from_exr(const fs::path& path) {
    HdriImage image;
    std::string error;
    EXPECT_TRUE(io::load_hdri(path, image, &error)) << error;
    Linear out{image.width, image.height, {}};
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        out.rgb.emplace_back(image.pixels[i * 4], image.pixels[i * 4 + 1], image.pixels[i * 4 + 2]);
    }
    return out;
}

// Rec. 709 luminance weights on linear RGB.
float luminance(const glm::vec3& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// The shot's subject (smoke or water) and the ground it shadows, per pixel, from the
// pixel centres' rays: smoke where the camera ray's optical depth passes 0.05, water
// where it meets the mesh first; shadow on ground seen clear of the subject whose sun
// ray crosses smoke of optical depth above 0.5 or meets the mesh.
struct Masks {
    std::vector<uint8_t> subject, shadow;
};

// Clips the ray to the atlas box with a slab test; an axis with a near-zero direction gets an
// inverse of 1e8, which keeps the whole line when the origin lies inside that slab and empties it
// otherwise.
float optical_depth(const TraceInputs& in, const glm::vec3& o, const glm::vec3& d) {
    const AtlasSampler& atlas = in.atlas;
    float t0 = 0.0f, t1 = 1e30f;
    for (int a = 0; a < 3; ++a) {
        const float inv = std::fabs(d[a]) > 1e-8f ? 1.0f / d[a] : 1e8f;
        const float ta = (atlas.domain_min[a] - o[a]) * inv, tb = (atlas.domain_max[a] - o[a]) * inv;
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
    }
    // A downward ray stops at the ground: from o.z = 3 with d.z = -0.5, t1 becomes at most 6.
    if (d.z < -1e-5f) t1 = std::min(t1, -o.z / d.z);
    // A ray that misses the box, or is clipped to nothing, has zero depth.
    if (!(t1 > t0)) return 0.0f;
    const int steps = 256;
    const float dt = (t1 - t0) / float(steps);
    float sum = 0.0f;
    // A midpoint rule over 256 equal segments, with density scaled by the shot's volume density.
    for (int k = 0; k < steps; ++k) sum += atlas.sample_density(o + (t0 + (float(k) + 0.5f) * dt) * d) * dt;
    return sum * in.params.volume_density;
}

Masks shot_masks(const TraceInputs& in) {
    Masks m;
    m.subject.assign(size_t(in.width) * in.height, 0);
    m.shadow = m.subject;
    for (uint32_t y = 0; y < in.height; ++y) {
        for (uint32_t x = 0; x < in.width; ++x) {
            // The direction through each pixel centre, with x mapped to [-1, 1] times aspect and
            // tan_half, and y flipped so that row 0 is the top; at width 160, x = 0 gives
            // -0.99375.
            const glm::vec3 d = glm::normalize(
                in.right * (((0.5f + float(x)) / float(in.width) * 2.0f - 1.0f) * in.aspect * in.tan_half) +
                in.forward + in.up * ((1.0f - (0.5f + float(y)) / float(in.height) * 2.0f) * in.tan_half));
            const glm::vec3 o = in.params.camera_pos;
            const size_t i = size_t(y) * in.width + x;
            float s = 1e6f;
            glm::vec3 n;
            // s starts at 1e6 as the farthest hit distance; a mesh hit marks water.
            const bool water = in.bvh && in.bvh->intersect(o, d, s, n);
            const float tau = in.atlas.usable ? optical_depth(in, o, d) : 0.0f;
            m.subject[i] = water || tau > 0.05f;
            // Only clear ground counts as shadow: pixels showing the subject, smoke with depth
            // above 0.01, or rays that never reach z = 0 are skipped.
            if (water || tau > 0.01f || d.z > -1e-3f) continue;
            // Lifting the ground point by 1 mm keeps the sun ray from hitting the ground it starts
            // on.
            const glm::vec3 ground = o + (-o.z / d.z) * d + glm::vec3(0.0f, 0.0f, 1e-3f);
            // With a mesh, any hit along the light direction shadows the pixel; without one, smoke
            // of depth above 0.5 does.
            const bool blocked = in.bvh ? in.bvh->occluded(ground, in.light_dir, 1e6f)
                                        : optical_depth(in, ground, in.light_dir) > 0.5f;
            m.shadow[i] = blocked;
        }
    }
    return m;
}

// Mean luminance and RGB of the masked pixels (all of them for an empty mask).
struct Means {
    double luminance = 0.0;
    glm::dvec3 rgb{0.0};
    size_t pixels = 0;
};

Means means(const Linear& image, const std::vector<uint8_t>* mask) {
    Means m;
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        // With a null mask every pixel counts; an empty mask leaves all means at zero because the
        // division is skipped.
        if (mask && !(*mask)[i]) continue;
        m.rgb += glm::dvec3(image.rgb[i]);
        m.luminance += luminance(image.rgb[i]);
        ++m.pixels;
    }
    if (m.pixels) {
        m.rgb /= double(m.pixels);
        m.luminance /= double(m.pixels);
    }
    return m;
}

// The display images, ours on the left and Cycles' on the right, the shot above and
// the shot without its subject below, through our view transform for both.
void write_side_by_side(const fs::path& path, const Linear* images[4]) {
    const uint32_t w = images[0]->width, h = images[0]->height;
    // The canvas is 2w by 2h, initially all 255, so alpha stays opaque.
    std::vector<uint8_t> rgba(size_t(w) * 2 * h * 2 * 4, 255);
    for (int k = 0; k < 4; ++k) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const glm::vec3 c = apply_view_transform(images[k]->rgb[size_t(y) * w + x], ColorPassParams{});
                // k % 2 picks the column and k / 2 the row: k = 3, Cycles without the subject,
                // lands at the offset (w, h).
                const size_t at = ((size_t(y) + (k / 2) * h) * 2 * w + x + (k % 2) * w) * 4;
                // Clamped to [0, 1], scaled to 255 and rounded.
                for (int ch = 0; ch < 3; ++ch) rgba[at + ch] = uint8_t(std::clamp(c[ch], 0.0f, 1.0f) * 255.0f + 0.5f);
            }
        }
    }
    std::string error;
    EXPECT_TRUE(io::write_png_rgba8(path, 2 * w, 2 * h, rgba.data(), &error)) << error;
}

// Renders the bridge's script in Blender into a linear EXR.
Linear render_in_cycles(const fs::path& script, const fs::path& exr, uint32_t samples) {
    std::string output;
    // render_linear.py reads the output path and the sample count from these variables, after the
    // bridge script has built the scene.
    const int code = run("QH_LINEAR_OUTPUT='" + exr.string() + "' QH_LINEAR_SAMPLES=" + std::to_string(samples) +
                             " blender -b --factory-startup --python-exit-code 1 -P '" + script.string() + "' -P '" +
                             (kData / "render_linear.py").string() + "'",
                         &output);
    EXPECT_EQ(code, 0) << output;
    // A missing EXR gives an empty image, which the caller's size check then rejects.
    return fs::exists(exr) ? from_exr(exr) : Linear{};
}

// A pool of water with a drop above it: a box standing just off the ground (no
// coplanar faces with it) and a smooth sphere.
io::TriangleMesh pool_and_drop() {
    // The box's triangles get vertices of their own, so that its faces stay flat.
    const io::TriangleMesh box = io::make_box(glm::vec3(1.3f, 1.0f, 0.3f));
    io::TriangleMesh mesh;
    // Each index gets a fresh vertex, so recomputed normals are not averaged across the box's
    // edges.
    for (const uint32_t i : box.indices) {
        mesh.indices.push_back(uint32_t(mesh.positions.size()));
        mesh.positions.push_back(box.positions[i] + glm::vec3(0.0f, 0.0f, 0.32f));
    }
    const io::TriangleMesh drop = io::make_icosphere(0.45f, 3);
    const uint32_t base = uint32_t(mesh.positions.size());
    for (const glm::vec3& p : drop.positions) mesh.positions.push_back(p + glm::vec3(0.2f, -0.3f, 1.35f));
    // The drop's indices are offset by the box's vertex count, so they address the drop's own
    // vertices.
    for (const uint32_t i : drop.indices) mesh.indices.push_back(base + i);
    mesh.recompute_normals(true);
    return mesh;
}

// Our tracer and Cycles (the bridge's script, unchanged, then a linear EXR) on the gas
// of a second of the benchmark's fire and on a water pool with a drop, each also
// without its subject. Mean luminance of the subject's pixels within 15 %, of the
// frame within 10 %, each channel of the subject within 20 %, and the subject's shadow
// on the ground in both. QH_CYCLES_COMPARE="WxHxN" changes the size and samples,
// QH_CYCLES_LIGHT="x,y,z" the light;
// QH_CYCLES_SIDE_BY_SIDE names a folder to keep the side-by-side PNGs and the EXRs in.
TEST(CyclesBridge, CyclesAgreesWithOurTracer) {
    if (run("command -v blender") != 0) GTEST_SKIP() << "blender is not installed (scripts/setup_blender.sh)";
    OfflineRenderParams request;
    request.width = 160;
    request.height = 90;
    request.samples = 16;
    request.denoise = false;
    // The sun from the camera's right, so that the shadows fall beside what casts them.
    request.light_dir = {0.7f, 0.3f, 0.55f};
    if (const char* size = std::getenv("QH_CYCLES_COMPARE")) {
        // sscanf leaves the fields it cannot parse at the values set above.
        std::sscanf(size, "%ux%ux%u", &request.width, &request.height, &request.samples);
    }
    if (const char* light = std::getenv("QH_CYCLES_LIGHT")) {
        std::sscanf(light, "%f,%f,%f", &request.light_dir.x, &request.light_dir.y, &request.light_dir.z);
    }
    sim::CpuPyroSolver solver;
    simulate_plume(solver);
    const io::TriangleMesh water = pool_and_drop();
    const char* keep = std::getenv("QH_CYCLES_SIDE_BY_SIDE");
    for (const bool liquid : {false, true}) {
        SCOPED_TRACE(liquid ? "liquid" : "gas");
        ScratchDir scratch(liquid ? "cycles_liquid" : "cycles_gas");
        OfflineRenderParams shot = request;
        shot.include_mesh = liquid;
        // The solver is passed as the atlas, so its simulated bricks feed both renderers directly.
        const sim::CpuSparseAtlas* atlas = liquid ? nullptr : &solver;
        const io::TriangleMesh* mesh = liquid ? &water : nullptr;
        Linear images[4];  // ours, Cycles, ours without the subject, Cycles without
        for (const bool with_subject : {true, false}) {
            const std::string name = with_subject ? "shot" : "empty";
            // Each shot is rendered with and without its subject, first by our tracer and then by
            // Cycles, from identical parameters.
            const OfflineRenderResult ours = render_offline_beauty(shot, with_subject ? atlas : nullptr,
                                                                   with_subject ? mesh : nullptr, scratch / name);
            ASSERT_TRUE(ours.ok) << ours.error;
            images[with_subject ? 0 : 2] = from_exr(ours.exr_path);
            fs::path scene, script;
            std::string error;
            ASSERT_TRUE(write_cycles_bridge(scratch / (name + "_cycles"), shot, with_subject ? atlas : nullptr,
                                            with_subject ? mesh : nullptr, scene, script, &error))
                << error;
            images[with_subject ? 1 : 3] = render_in_cycles(script, scratch / (name + "_cycles.exr"), shot.samples);
            // Cycles must have produced an image of our size, or the per-pixel masks below would
            // not line up.
            ASSERT_EQ(images[with_subject ? 1 : 3].rgb.size(), images[0].rgb.size());
        }
        const Linear* order[4] = {&images[0], &images[1], &images[2], &images[3]};
        const std::string shot_name = liquid ? "liquid" : "gas";
        write_side_by_side(keep ? fs::path(keep) / (shot_name + ".png") : scratch / "side.png", order);
        if (keep) {
            // With QH_CYCLES_SIDE_BY_SIDE set, the four EXRs are copied next to the PNG under
            // names that carry the shot's name.
            for (const char* name : {"shot.exr", "shot_cycles.exr", "empty.exr", "empty_cycles.exr"}) {
                fs::copy_file(scratch / name, fs::path(keep) / (shot_name + "_" + name),
                              fs::copy_options::overwrite_existing);
            }
        }

        OfflineBvh bvh;
        if (liquid) bvh.build(water);
        // The masks come from our tracer's own inputs, so both images are judged on exactly the
        // same pixels.
        const TraceInputs in = prepare_trace(shot, atlas, liquid ? &bvh : nullptr);
        const Masks masks = shot_masks(in);
        const Means ours = means(images[0], &masks.subject), cycles = means(images[1], &masks.subject);
        // The frame ratio compares mean luminance over every pixel of the two shots.
        const double frame = means(images[1], nullptr).luminance / means(images[0], nullptr).luminance;
        std::printf("%s: %zu subject pixels, %zu shadow pixels\n", liquid ? "liquid" : "gas", ours.pixels,
                    means(images[0], &masks.shadow).pixels);
        std::printf("  subject luminance ours %.4f cycles %.4f ratio %.3f; frame ratio %.3f\n", ours.luminance,
                    cycles.luminance, cycles.luminance / ours.luminance, frame);
        std::printf("  subject rgb ours %.4f %.4f %.4f cycles %.4f %.4f %.4f\n", ours.rgb.r, ours.rgb.g, ours.rgb.b,
                    cycles.rgb.r, cycles.rgb.g, cycles.rgb.b);
        // The subject must cover more than 2 % of the frame: at 160×90 that is above 288 pixels.
        ASSERT_GT(ours.pixels, in.width * in.height / 50);
        EXPECT_NEAR(cycles.luminance / ours.luminance, 1.0, 0.15);
        EXPECT_NEAR(frame, 1.0, 0.10);
        // Each channel's ratio must be within 20 %, which catches a colour shift that the
        // luminance check alone could miss.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(cycles.rgb[c] / ours.rgb[c], 1.0, 0.20) << "channel " << c;
        // The shadow: its pixels darker than the same ground without the subject.
        ASSERT_GT(means(images[0], &masks.shadow).pixels, in.width * in.height / 200);
        for (const int k : {0, 1}) {
            // k = 0 is ours and k = 1 is Cycles; the lit value comes from the same renderer's
            // image without the subject, under the same mask.
            const double lit = means(images[k + 2], &masks.shadow).luminance;
            const double shaded = means(images[k], &masks.shadow).luminance;
            std::printf("  %s shadow %.4f of lit %.4f (%.2f)\n", k ? "cycles" : "ours", shaded, lit, shaded / lit);
            EXPECT_LT(shaded, 0.8 * lit) << (k ? "cycles" : "ours");
        }
    }
}

}  // namespace
}  // namespace qh::render
