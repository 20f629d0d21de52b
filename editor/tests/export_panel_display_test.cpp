// The "Export & Output" tab's buttons clicked in frames of a started shell (software
// driver, validation layer on), and the files they write read by the real tools:
// vdb_print and python3-openvdb, pngcheck and exrheader, the Khronos glTF validator
// and Blender (skipped with the reason when absent), plus our own readers.

#include <gtest/gtest.h>

#include <glm/common.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app_shell.h"
#include "app/tests/shell_test_support.h"
#include "io/mesh/alembic_ogawa.h"
#include "io/mesh/obj.h"
#include "io/vdb/vdb_reader.h"
#include "testing/file_contents.h"
#include "testing/gltf_validator.h"
#include "testing/openvdb_checks.h"
#include "testing/panel_driver.h"
#include "testing/program_run.h"
#include "testing/regex.h"
#include "testing/scratch_dir.h"

// The sheets are decoded with stb_image, kept private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::Match;
using test_support::Regex;
using test_support::PanelDriver;
using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchDir;

constexpr uint32_t kViewportWidth = 96;
constexpr uint32_t kViewportHeight = 64;
constexpr int32_t kTimelineFrame = 7;

// A started shell with small viewport targets, its simulation run for `ticks`
// frames, the timeline at frame 7 and the output folder in the scratch folder. The
// solvers run on a small domain, the same box in coarser voxels: the exports' files
// are what is checked (at full size each gas tick took two seconds on the software
// driver). The liquid's files show the same on 4 bricks per axis as on 8; the gas
// takes 8, on which its smoke covers enough of the small flipbook frames to be told
// from the backdrop (on 4 about 30 pixels of a frame, too near the test's bound).
struct ExportShell {
    explicit ExportShell(unsigned bricks) : small_domain(bricks) {}

    testing_support::ScopedDomainBricks small_domain;
    testing_support::StartedShell started;
    AppShell& shell = started.shell;
    // As the editor frame does: a parked export runs before the panels draw.
    PanelDriver panel{[this] {
        shell.run_parked_export();
        shell.draw_export_panel_tab();
    }};

    // `surface` is the liquid's "Liquid Surface" choice while the ticks run.
    bool start(bool liquid, uint32_t ticks, const fs::path& output, int32_t surface = render::kLiquidSurfaceMesh) {
        if (!started.start(true, liquid)) return false;
        shell.liquid_surface_mode = surface;
        shell.viewport_request_width = kViewportWidth;
        shell.viewport_request_height = kViewportHeight;
        if (!shell.create_viewport_targets(kViewportWidth, kViewportHeight)) return false;
        for (uint32_t frame = 0; frame < ticks; ++frame) {
            shell.frame_counter = frame;
            shell.tick(frame & 1u, nullptr);
            if (shell.frame_submit_failed) return false;
        }
        shell.vk.wait_idle();
        shell.scene.playing = 0;
        shell.scene.current_frame = kTimelineFrame;
        set_output(output);
        ImGui::SetCurrentContext(shell.imgui_context);
        return true;
    }
    void set_output(const fs::path& folder) {
        const std::string text = folder.string();
        std::memset(shell.export_dir, 0, sizeof(shell.export_dir));
        std::memcpy(shell.export_dir, text.data(), std::min(text.size(), sizeof(shell.export_dir) - 1));
    }
    // The button clicked, then the frame that runs its export.
    bool export_by_button(const char* label) {
        if (!panel.click(label)) return false;
        if (shell.status_text != "Exporting...") return false;
        panel.frame();
        return true;
    }
};

ProgramRun run_tool(const std::string& tool, const fs::path& file) {
    return run_program(tool + " '" + file.string() + "'");
}

std::string blender_executable() {
    std::string blender = "blender";
    if (const char* given = std::getenv("QUELLHAVEN_BLENDER_EXE"); given && *given) blender = given;
    return run_program("command -v '" + blender + "'").exit_code == 0 ? blender : std::string();
}

// Blender in the background with a Python expression; its printed lines.
ProgramRun run_blender(const std::string& blender, const std::string& python, const std::string& arguments = {}) {
    return run_program("env -u QUELLHAVEN_RUN_RENDER '" + blender +
                       "' -b --factory-startup --python-exit-code 1 " + python + " " + arguments);
}

// OpenVDB's tools and our own reader read the gas grids of each file.
void expect_gas_vdbs(const std::vector<fs::path>& files) {
    test_support::expect_openvdb_float_grids(files, {"density", "temperature", "fuel"});
    for (const fs::path& file : files) {
        io::VdbVolume volume;
        std::string error;
        EXPECT_TRUE(io::read_vdb(file, volume, &error)) << file << ": " << error;
        EXPECT_EQ(volume.grids.size(), 3u) << file;
    }
}

// The four frames of a 2 x 2 sheet, RGBA8 each; empty when the file cannot be read.
std::vector<std::vector<uint8_t>> sheet_frames(const fs::path& png) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(png.c_str(), &width, &height, &channels, 4);
    std::vector<std::vector<uint8_t>> frames;
    if (pixels == nullptr) return frames;
    const size_t frame_w = size_t(width) / 2, frame_h = size_t(height) / 2;
    for (size_t cell = 0; cell < 4; ++cell) {
        std::vector<uint8_t>& frame = frames.emplace_back();
        for (size_t y = 0; y < frame_h; ++y) {
            const stbi_uc* row = pixels + ((cell / 2) * frame_h + y) * size_t(width) * 4 + (cell % 2) * frame_w * 4;
            frame.insert(frame.end(), row, row + frame_w * 4);
        }
    }
    stbi_image_free(pixels);
    return frames;
}

constexpr const char* kFlipbookPasses[] = {"beauty", "6way_pos", "6way_neg", "normal", "motion", "emissive"};

// ---- gas: volume, flipbook, images, offline render, bridge --------------------------------

TEST(DisplayExportPanel, GasExportsWriteFilesTheRealToolsRead) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("export_panel_gas");
    const fs::path out = dir / "out";
    ExportShell e(8);
    ASSERT_TRUE(e.start(false, 8, out));
    AppShell& shell = e.shell;

    // The volume in each compression: OpenVDB's tools and our reader read all three
    // (with the bridge's volume, below).
    std::vector<fs::path> volumes;
    for (int32_t compression : {0, 1, 2}) {
        SCOPED_TRACE(compression);
        shell.vdb_compression = compression;
        ASSERT_TRUE(e.export_by_button("Export Sparse OpenVDB (.vdb)"));
        const fs::path written = out / "quellhaven_frame_7.vdb";
        EXPECT_EQ(shell.status_text, "Saved VDB (3 grids) -> " + written.string());
        const fs::path kept = dir / ("compression_" + std::to_string(compression) + ".vdb");
        fs::rename(written, kept);
        volumes.push_back(kept);
    }

    // The flipbook: six sheets of 2 x 2 frames and the manifest.
    ASSERT_TRUE(e.export_by_button("Export 6-Way VFX Flipbook Pack (AOVs)"));
    EXPECT_EQ(shell.status_text, "Saved 6-way VFX flipbook pack (6 sheets, 2x2) -> " + out.string());
    for (const char* pass : {"beauty", "6way_pos", "6way_neg", "normal", "motion", "emissive"}) {
        const ProgramRun png = run_tool("pngcheck", out / (std::string("quellhaven_vfx_") + pass + ".png"));
        EXPECT_EQ(png.exit_code, 0) << pass << ": " << png.out;
        EXPECT_NE(png.out.find("(192x128,"), std::string::npos) << png.out;
    }
    // The gas solver stepped between frames, so the last frame differs from the first.
    // Behind the volume the beauty is opaque black, every AOV transparent.
    for (const char* pass : kFlipbookPasses) {
        SCOPED_TRACE(pass);
        const auto frames = sheet_frames(out / (std::string("quellhaven_vfx_") + pass + ".png"));
        ASSERT_EQ(frames.size(), 4u);
        ASSERT_EQ(frames[0].size(), size_t(kViewportWidth) * kViewportHeight * 4);
        const bool beauty = std::strcmp(pass, "beauty") == 0;
        EXPECT_EQ(frames[0][3], beauty ? 255 : 0) << "the corner pixel's alpha";
        if (beauty) {
            EXPECT_NE(frames[0], frames[3]);
        }
    }
    // While a cache plays the solver stands still: four renders of the same volume.
    shell.vdb_cache_active = true;
    e.set_output(dir / "still");
    ASSERT_TRUE(e.export_by_button("Export 6-Way VFX Flipbook Pack (AOVs)"));
    shell.vdb_cache_active = false;
    e.set_output(out);
    for (const char* pass : kFlipbookPasses) {
        const auto frames = sheet_frames(dir / "still" / (std::string("quellhaven_vfx_") + pass + ".png"));
        ASSERT_EQ(frames.size(), 4u) << pass;
        for (size_t f = 1; f < 4; ++f) EXPECT_EQ(frames[f], frames[0]) << pass << " frame " << f;
        if (std::strcmp(pass, "beauty") == 0) {
            EXPECT_NE(std::count(frames[0].begin(), frames[0].end(), uint8_t(0)), std::ptrdiff_t(frames[0].size()))
                << "the volume is drawn";
            size_t lit = 0;
            for (size_t i = 0; i < frames[0].size(); i += 4) lit += frames[0][i] > 16 ? 1 : 0;
            EXPECT_GT(lit, 20u) << "the smoke shows in the beauty frames";
        }
    }
    const std::string manifest = test_support::read_file(out / "quellhaven_vfx_manifest.json");
    EXPECT_NE(manifest.find("\"format\": \"Quellhaven_VFX_6Way_Flipbook_v1\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"frame_count\": 4"), std::string::npos) << manifest;

    // The viewport images.
    ASSERT_TRUE(e.export_by_button("Export Viewport PNG + HDR EXR"));
    const fs::path base = out / "render_frame_7";
    EXPECT_EQ(shell.status_text, "Saved " + base.string() + ".png and .exr");
    const ProgramRun png = run_tool("pngcheck", base.string() + ".png");
    EXPECT_EQ(png.exit_code, 0) << png.out;
    EXPECT_NE(png.out.find("(96x64,"), std::string::npos) << png.out;
    const ProgramRun exr = run_tool("exrheader", base.string() + ".exr");
    EXPECT_EQ(exr.exit_code, 0) << exr.out << exr.err;
    EXPECT_NE(exr.out.find("dataWindow (type box2i): (0 0) - (95 63)"), std::string::npos) << exr.out;

    // The offline render at its smallest (the viewport is below 320 x 180).
    shell.offline_spp = 8;
    ASSERT_TRUE(e.export_by_button("Render Path-Traced Beauty (EXR + PNG)"));
    EXPECT_TRUE(regex_match(shell.status_text,
                                 Regex("Beauty PT \\([0-9]+ ms, Denoise [0-9]+ ms, Noise --?[0-9]+%\\) -> .*"
                                            "beauty_frame_7\\.png")))
        << shell.status_text;
    const ProgramRun beauty = run_tool("pngcheck", out / "beauty_frame_7.png");
    EXPECT_NE(beauty.out.find("(320x180,"), std::string::npos) << beauty.out;
    EXPECT_EQ(run_tool("exrheader", out / "beauty_frame_7.exr").exit_code, 0);

    // The bridge, read back from the GPU atlas, and Blender building its scene.
    ASSERT_TRUE(e.export_by_button("Export Cycles XML + Blender OIDN"));
    const fs::path script = out / "cycles_export" / "render_cycles_oidn.py";
    EXPECT_EQ(shell.status_text, "Exported Cycles XML & OIDN script -> " + script.string());
    volumes.push_back(out / "cycles_export" / "quellhaven_volume.vdb");
    expect_gas_vdbs(volumes);
    const std::string blender = blender_executable();
    if (blender.empty()) GTEST_SKIP() << "Blender is not installed (apt-get install blender)";
    const ProgramRun built = run_blender(blender, "-P '" + script.string() + "'");
    EXPECT_EQ(built.exit_code, 0) << built.out << built.err;
}

// ---- liquid: the surface mesh -------------------------------------------------------------

TEST(DisplayExportPanel, LiquidSurfaceMeshInThreeFormatsReadBackAlike) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("export_panel_liquid");
    const fs::path out = dir / "out";
    ExportShell e(4);
    ASSERT_TRUE(e.start(true, 4, out));
    AppShell& shell = e.shell;
    ASSERT_EQ(shell.solver_mode, 1);

    ASSERT_TRUE(e.export_by_button("Export Surface Mesh (OBJ / GLB / ABC)"));
    Match match;
    ASSERT_TRUE(regex_match(shell.status_text, match, Regex("Saved OBJ, GLB, and ABC \\(([0-9]+) tris\\)")))
        << shell.status_text;
    const size_t triangles = std::stoul(match[1].str());
    ASSERT_GT(triangles, 0u);

    io::TriangleMesh obj, abc;
    std::string error;
    ASSERT_TRUE(io::read_obj(out / "liquid_frame_7.obj", obj, &error)) << error;
    EXPECT_EQ(obj.indices.size() / 3, triangles);
    std::vector<std::vector<glm::vec3>> abc_frames;
    ASSERT_TRUE(io::read_alembic_ogawa(out / "liquid_frame_7.abc", abc, abc_frames, nullptr, &error)) << error;
    EXPECT_EQ(abc.indices.size() / 3, triangles);
    // The OBJ file is Y-up for other tools and is turned back when read, so it opens
    // standing as the Alembic, which keeps our axes (its text keeps about six digits).
    ASSERT_EQ(abc.positions.size(), obj.positions.size());
    for (size_t i = 0; i < obj.positions.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) ASSERT_NEAR(obj.positions[i][axis], abc.positions[i][axis], 1e-4f) << i;
    }
    // File > Open of the OBJ and of the GLB: both come in standing as the liquid stood.
    glm::vec3 exported_min = abc.positions.front(), exported_max = exported_min;
    for (const glm::vec3& p : abc.positions) {
        exported_min = glm::min(exported_min, p);
        exported_max = glm::max(exported_max, p);
    }
    for (const char* name : {"liquid_frame_7.obj", "liquid_frame_7.glb"}) {
        ASSERT_TRUE(shell.open_file(out / name)) << shell.status_text;
        glm::vec3 low = shell.shapes.meshes[3].positions.front(), high = low;
        for (const glm::vec3& p : shell.shapes.meshes[3].positions) {
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(low[axis], exported_min[axis], 1e-4f) << name << " axis " << axis;
            EXPECT_NEAR(high[axis], exported_max[axis], 1e-4f) << name << " axis " << axis;
        }
    }

    // The volume export of liquid mode: the level set as one float grid.
    ASSERT_TRUE(e.export_by_button("Export Sparse OpenVDB (.vdb)"));
    const fs::path surface = out / "quellhaven_frame_7.vdb";
    EXPECT_EQ(shell.status_text, "Saved VDB (1 grids) -> " + surface.string());
    const ProgramRun listing = run_tool("vdb_print", surface);
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    EXPECT_TRUE(regex_search(listing.out, Regex("(^|\n)surface +float "))) << listing.out;

    if (const std::string missing = test_support::gltf_validator_missing(); missing.empty()) {
        const test_support::GltfReport report = test_support::validate_gltf(out / "liquid_frame_7.glb", dir.path);
        EXPECT_EQ(report.exit_code, 0) << report.text;
        EXPECT_NE(report.text.find("errors=0 "), std::string::npos) << report.text;
    } else {
        std::printf("glTF validator not run: %s\n", missing.c_str());
    }

    // The bridge with the liquid mesh.
    ASSERT_TRUE(e.export_by_button("Export Cycles XML + Blender OIDN"));
    const fs::path script = out / "cycles_export" / "render_cycles_oidn.py";
    EXPECT_EQ(shell.status_text, "Exported Cycles XML & OIDN script -> " + script.string());

    const std::string blender = blender_executable();
    if (blender.empty()) GTEST_SKIP() << "Blender is not installed (apt-get install blender)";
    // One Blender start for both: its importer with its default axes (the triangles
    // it made, and the liquid standing as it stands here, its height along Blender's
    // Z), then the bridge's script, which starts from the factory settings and
    // builds its scene. An error in either ends Blender with exit code 1.
    const ProgramRun imported = run_blender(
        blender,
        "--python-expr \"import bpy, sys\n"
        "bpy.ops.wm.obj_import(filepath=sys.argv[-1])\n"
        "obj = bpy.context.selected_objects[0]\n"
        "zs = [(obj.matrix_world @ v.co).z for v in obj.data.vertices]\n"
        "print('TRIANGLES', sum(len(p.vertices) - 2 for p in obj.data.polygons))\n"
        "print('HEIGHT %.4f %.4f' % (min(zs), max(zs)))\" -P '" + script.string() + "'",
        "-- '" + (out / "liquid_frame_7.obj").string() + "'");
    EXPECT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    EXPECT_NE(imported.out.find("TRIANGLES " + std::to_string(triangles) + "\n"), std::string::npos) << imported.out;
    float low = abc.positions.front().z, high = low;
    for (const glm::vec3& p : abc.positions) {
        low = std::min(low, p.z);
        high = std::max(high, p.z);
    }
    Match heights;
    ASSERT_TRUE(regex_search(imported.out, heights, Regex("HEIGHT (\\S+) (\\S+)\n"))) << imported.out;
    EXPECT_NEAR(std::stof(heights[1].str()), low, 1e-3f) << imported.out;
    EXPECT_NEAR(std::stof(heights[2].str()), high, 1e-3f) << imported.out;
}

// With the screen-space surface the frame loop never meshes the liquid: the export
// meshes the level set itself, and the viewport keeps its surface.
TEST(DisplayExportPanel, SurfaceMeshExportWithTheScreenSpaceSurfaceMeshesTheLiquid) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("export_panel_ssf");
    const fs::path out = dir / "out";
    ExportShell e(4);
    ASSERT_TRUE(e.start(true, 4, out, render::kLiquidSurfaceScreenSpace));
    AppShell& shell = e.shell;

    ASSERT_TRUE(e.export_by_button("Export Surface Mesh (OBJ / GLB / ABC)"));
    Match match;
    ASSERT_TRUE(regex_match(shell.status_text, match, Regex("Saved OBJ, GLB, and ABC \\(([0-9]+) tris\\)")))
        << shell.status_text;
    const size_t triangles = std::stoul(match[1].str());
    EXPECT_GT(triangles, 0u);
    io::TriangleMesh obj;
    std::string error;
    ASSERT_TRUE(io::read_obj(out / "liquid_frame_7.obj", obj, &error)) << error;
    EXPECT_EQ(obj.indices.size() / 3, triangles);
    EXPECT_EQ(shell.liquid_surface_mode, render::kLiquidSurfaceScreenSpace);
}

// ---- an unwritable folder ----------------------------------------------------------------

// A regular file where the output folder should be: every export reports its failure
// and nothing appears beside the file (no permission bits involved, so this holds for
// root too).
TEST(DisplayExportPanel, UnwritableFolderFailsEveryExportAndLeavesNoFile) {
    QH_REQUIRE_DISPLAY();
    ScratchDir dir("export_panel_unwritable");
    ASSERT_TRUE(test_support::write_file(dir / "blocker", "not a folder"));
    ExportShell e(4);
    ASSERT_TRUE(e.start(true, 2, dir / "blocker" / "out"));
    AppShell& shell = e.shell;

    struct Case {
        const char* label;
        const char* failure;  // how the status line starts
    };
    const Case cases[] = {
        {"Export Sparse OpenVDB (.vdb)", "VDB export failed: "},
        {"Export Surface Mesh (OBJ / GLB / ABC)", "Mesh export failed: "},
        {"Export Viewport PNG + HDR EXR", "Image export failed: "},
        {"Export 6-Way VFX Flipbook Pack (AOVs)", "VFX flipbook pack failed: "},
        {"Render Path-Traced Beauty (EXR + PNG)", "Offline render failed creating directory: "},
        {"Export Cycles XML + Blender OIDN", "Cycles export failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(e.export_by_button(c.label));
        EXPECT_EQ(shell.status_text.rfind(c.failure, 0), 0u) << shell.status_text;
    }
    EXPECT_EQ(test_support::read_file(dir / "blocker"), "not a folder");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qh::ui
