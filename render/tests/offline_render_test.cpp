/*
 * Runs render_offline_beauty from end to end on the small fixture scenes and checks its results.
 * Clamped request values must give the same pixels as the already-legal values, and a missing or
 * too-short mesh must draw ground and sky only. The written EXR and PNG are checked with outside
 * tools, and failed writes and impossible buffer sizes must be reported. Noise figures are
 * compared with and without the filter. Each test gets its own temporary folder from the fixture,
 * and run_command captures the shell output and exit status for the tool checks.
 */
#include "render/offline_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/image/exr_reader.h"
#include "io/image/hdri_image.h"
#include "render/tests/offline_fixtures.h"
#include "render/view_transform.h"

namespace qh::render {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// exit_code stays -1 when the pipe cannot be opened or the child does not exit normally.
struct CommandResult {
    int exit_code = -1;
    std::string output;
};

// Appends 2>&1 so stderr lands in output too, reads until fread returns 0, then decodes the pclose
// status with WIFEXITED/WEXITSTATUS; a child ended by a signal reports -1.
CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class OfflineRender : public testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep concurrent test processes and the tests of one run out of
        // each other's folders; remove_all first clears anything left behind under the same name.
        root_ = fs::temp_directory_path() / ("qh_offline_render_" + std::to_string(::getpid()) + "_" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Small images and few samples keep each render quick; denoise is off so the pixels come from
    // tracing alone.
    static OfflineRenderParams request(uint32_t w = 24, uint32_t h = 16, uint32_t samples = 2) {
        OfflineRenderParams p;
        p.width = w;
        p.height = h;
        p.samples = samples;
        p.denoise = false;
        return p;
    }

    fs::path root_;
};

TEST_F(OfflineRender, RequestValuesAreClamped) {
    const sim::CpuSparseAtlas atlas = smoke_cube();
    const io::TriangleMesh box = water_box({-0.6f, -0.6f, 0.2f}, {0.6f, 0.6f, 1.0f});
    struct Case {
        const char* what;
        OfflineRenderParams given, same;
        bool mesh;
    };
    std::vector<Case> cases;
    // Each case starts two requests from the same defaults and sets include_mesh on both before
    // editing, so the ior case really traces the box; one side gets the out-of-range value, the
    // other the value it should clamp to.
    auto add = [&](const char* what, auto edit_given, auto edit_same, bool mesh = false) {
        Case c{what, request(), request(), mesh};
        c.given.include_mesh = c.same.include_mesh = mesh;
        edit_given(c.given);
        edit_same(c.same);
        cases.push_back(c);
    };
    add("width 8 as 16", [](auto& p) { p.width = 8; }, [](auto& p) { p.width = 16; });
    add("height 0 as 16", [](auto& p) { p.height = 0; }, [](auto& p) { p.height = 16; });
    add("samples 0 as 1", [](auto& p) { p.samples = 0; }, [](auto& p) { p.samples = 1; });
    add("fov 1 as 5", [](auto& p) { p.fov_deg = 1.0f; }, [](auto& p) { p.fov_deg = 5.0f; });
    add("fov 200 as 160", [](auto& p) { p.fov_deg = 200.0f; }, [](auto& p) { p.fov_deg = 160.0f; });
    add("ior 1.0 as 1.05", [](auto& p) { p.ior = 1.0f; }, [](auto& p) { p.ior = 1.05f; }, true);
    add("zero light as the default", [](auto& p) { p.light_dir = glm::vec3(0.0f); },
        [](auto& p) { p.light_dir = glm::vec3(0.55f, -0.45f, 0.72f); });
    add("light length does not matter", [](auto& p) { p.light_dir = glm::vec3(5.5f, -4.5f, 7.2f); },
        [](auto& p) { p.light_dir = glm::vec3(0.55f, -0.45f, 0.72f); });
    // A target equal to the eye has no direction, so the render is expected to look along +z from
    // the eye instead.
    add("target at the eye looks up", [](auto& p) { p.camera_target = p.camera_pos; },
        [](auto& p) { p.camera_target = p.camera_pos + glm::vec3(0, 0, 1); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OfflineRenderResult a = render_offline_beauty(c.given, &atlas, c.mesh ? &box : nullptr, {}, 2);
        const OfflineRenderResult b = render_offline_beauty(c.same, &atlas, c.mesh ? &box : nullptr, {}, 2);
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        // Four bytes per pixel after a minimum of 16 on each side, e.g. width 8 and height 16 give
        // 16 * 16 * 4 = 1024 bytes.
        EXPECT_EQ(a.pixels.size(), size_t(std::max(16u, c.same.width)) * std::max(16u, c.same.height) * 4);
        EXPECT_EQ(a.pixels, b.pixels);
    }
}

TEST_F(OfflineRender, MeshRequestWithoutAMeshShowsGroundAndSkyOnly) {
    const sim::CpuSparseAtlas atlas = smoke_cube();
    OfflineRenderParams empty_world = request();
    // Reference with neither atlas nor mesh: with include_mesh set, the smoke atlas is expected
    // not to change the image.
    const OfflineRenderResult reference = render_offline_beauty(empty_world, nullptr, nullptr, {}, 2);
    OfflineRenderParams p = request();
    p.include_mesh = true;
    io::TriangleMesh short_mesh = water_box({0, 0, 0}, {1, 1, 1});
    // Two indices make no whole triangle, so this mesh should behave like no mesh at all.
    short_mesh.indices.resize(2);
    const io::TriangleMesh* two_indices = &short_mesh;
    for (const io::TriangleMesh* mesh : {static_cast<const io::TriangleMesh*>(nullptr), two_indices}) {
        const OfflineRenderResult r = render_offline_beauty(p, &atlas, mesh, {}, 2);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bvh_nodes, 0u);
        // Eight bricks of 8 x 8 x 8 voxels each.
        EXPECT_EQ(r.primitive_count, 8u * 512u);  // the atlas's size is still reported
        EXPECT_EQ(r.pixels, reference.pixels);
    }
    // A real mesh is built and counted.
    const io::TriangleMesh box = water_box({-0.6f, -0.6f, 0.2f}, {0.6f, 0.6f, 1.0f});
    const OfflineRenderResult with_mesh = render_offline_beauty(p, &atlas, &box, {}, 2);
    // Six faces of two triangles each.
    EXPECT_EQ(with_mesh.primitive_count, 12u);
    EXPECT_GE(with_mesh.bvh_nodes, 3u);
    EXPECT_NE(with_mesh.pixels, reference.pixels);
}

TEST_F(OfflineRender, WritesAnExrAndAPngThatOutsideToolsAccept) {
    // command -v fails when either tool is absent, and the test is skipped rather than failed.
    const CommandResult tools = run_command("command -v exrheader && command -v pngcheck");
    if (tools.exit_code != 0) GTEST_SKIP() << "exrheader or pngcheck missing: " << tools.output;
    const sim::CpuSparseAtlas atlas = smoke_cube();
    OfflineRenderParams p = request(40, 22, 2);
    p.denoise = true;
    p.color = {kViewAgxPunchy, 0.7f, 1.2f, 1.1f};
    const fs::path prefix = root_ / "out" / "frame";
    // The prefix lies under a folder that does not exist yet; the expected paths below are the
    // prefix with .exr and .png appended.
    const OfflineRenderResult r = render_offline_beauty(p, &atlas, nullptr, prefix, 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exr_path, (root_ / "out" / "frame.exr").string());
    EXPECT_EQ(r.png_path, (root_ / "out" / "frame.png").string());
    EXPECT_GT(r.trace_ms, 0.0);
    EXPECT_GT(r.denoise_ms, 0.0);

    const CommandResult header = run_command("exrheader '" + r.exr_path + "'");
    EXPECT_EQ(header.exit_code, 0) << header.output;
    // dataWindow bounds are inclusive, so (0 0) - (39 21) is the 40 x 22 request.
    for (const char* expected : {"compression (type compression): none", "lineOrder (type lineOrder): increasing y",
                                 "dataWindow (type box2i): (0 0) - (39 21)", "type (type string): \"scanlineimage\"",
                                 "file format version: 2, flags 0x0", "A, 16-bit floating-point",
                                 "B, 16-bit floating-point", "G, 16-bit floating-point", "R, 16-bit floating-point"}) {
        EXPECT_NE(header.output.find(expected), std::string::npos) << expected << "\n" << header.output;
    }
    const CommandResult png = run_command("pngcheck '" + r.png_path + "'");
    EXPECT_EQ(png.exit_code, 0) << png.output;

    // The PNG, decoded by Pillow, is the view transform of the EXR's pixels.
    std::ifstream exr_file(r.exr_path, std::ios::binary);
    const std::vector<uint8_t> exr_bytes((std::istreambuf_iterator<char>(exr_file)), std::istreambuf_iterator<char>());
    HdriImage linear;
    std::string error;
    ASSERT_TRUE(io::decode_exr_hdri(exr_bytes.data(), exr_bytes.size(), linear, &error)) << error;
    ASSERT_EQ(linear.width, 40u);
    ASSERT_EQ(linear.height, 22u);
    const fs::path raw = root_ / "png.raw";
    // Pillow decodes the PNG to raw RGBA bytes written to the second argument, so the file on disk
    // can be compared byte for byte with r.pixels.
    const CommandResult decode = run_command(std::string(QH_PYTHON) +
                                             " -c \"import sys; from PIL import Image; "
                                             "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                                             r.png_path + "' '" + raw.string() + "'");
    ASSERT_EQ(decode.exit_code, 0) << decode.output;
    std::ifstream raw_file(raw, std::ios::binary);
    const std::vector<uint8_t> png_bytes((std::istreambuf_iterator<char>(raw_file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(png_bytes, r.pixels);
    for (size_t i = 0; i < size_t(linear.width) * linear.height; ++i) {
        EXPECT_EQ(linear.pixels[i * 4 + 3], 1.0f);
        const glm::vec3 display = apply_view_transform(
            {linear.pixels[i * 4], linear.pixels[i * 4 + 1], linear.pixels[i * 4 + 2]}, p.color);
        // The EXR stores 16-bit floats, so passing its values back through the view transform may
        // differ by one step of rounding from the bytes made from the full-precision values.
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(int(png_bytes[i * 4 + k]), int(display_byte(display[k])), 1) << i;
        ASSERT_EQ(png_bytes[i * 4 + 3], 255);
    }
}

TEST_F(OfflineRender, FailedWritesReportTheWritersMessage) {
    OfflineRenderParams p = request();
    // A prefix below a regular file: neither file can be made.
    std::ofstream(root_ / "file") << "x";
    // The parent path is a regular file, so no folder can be made under it and neither file can be
    // written.
    const OfflineRenderResult both = render_offline_beauty(p, nullptr, nullptr, root_ / "file" / "sub" / "frame", 1);
    EXPECT_FALSE(both.ok);
    EXPECT_FALSE(both.error.empty());
    EXPECT_TRUE(both.exr_path.empty() && both.png_path.empty());
    // Pixels are returned even when writing fails: 24 * 16 * 4 bytes.
    EXPECT_EQ(both.pixels.size(), 16u * 24u * 4u);

    // Only the PNG fails: a folder stands where it would go.
    fs::create_directories(root_ / "frame.png");
    // The EXR is still written here, yet both reported paths stay empty because the result as a
    // whole failed.
    const OfflineRenderResult png_only = render_offline_beauty(p, nullptr, nullptr, root_ / "frame", 1);
    EXPECT_FALSE(png_only.ok);
    EXPECT_NE(png_only.error.find("frame.png"), std::string::npos) << png_only.error;
    EXPECT_TRUE(png_only.exr_path.empty() && png_only.png_path.empty());
    EXPECT_TRUE(fs::exists(root_ / "frame.exr"));
    EXPECT_EQ(png_only.pixels.size(), 16u * 24u * 4u);
    EXPECT_EQ(png_only.pixels, both.pixels);
}

TEST_F(OfflineRender, NoiseFiguresAndFilter) {
    const sim::CpuSparseAtlas atlas = smoke_cube();
    OfflineRenderParams p = request(32, 20, 1);
    const OfflineRenderResult raw = render_offline_beauty(p, &atlas, nullptr, {}, 2);
    ASSERT_TRUE(raw.ok);
    EXPECT_GT(raw.noise_before, 0.0f);
    // Without the filter both noise figures are the same measurement and no denoise time is spent.
    EXPECT_EQ(raw.noise_after, raw.noise_before);
    EXPECT_EQ(raw.denoise_ms, 0.0);
    p.denoise = true;
    const OfflineRenderResult filtered = render_offline_beauty(p, &atlas, nullptr, {}, 2);
    // Tracing is deterministic, so the measure before the filter matches the unfiltered run
    // exactly.
    EXPECT_EQ(filtered.noise_before, raw.noise_before);
    EXPECT_LT(filtered.noise_after, filtered.noise_before);
}

TEST_F(OfflineRender, ImpossibleBuffersFailWithAMessage) {
    OfflineRenderParams p = request();
    // 3e9 * 3e9 pixels cannot be held in memory; the render must refuse before allocating or
    // writing any file.
    p.width = 3000000000u;
    p.height = 3000000000u;
    const OfflineRenderResult r = render_offline_beauty(p, nullptr, nullptr, root_ / "never", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("too large"), std::string::npos) << r.error;
    EXPECT_TRUE(r.pixels.empty());
    EXPECT_FALSE(fs::exists(root_ / "never.exr"));
}

}  // namespace
}  // namespace qh::render
