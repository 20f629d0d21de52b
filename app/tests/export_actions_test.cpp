// The exports of the "Export & Output" tab without a device: file naming, the AOV
// byte conversion, the beauty status line, the failures that need no GPU, the CPU
// backend's offline render and Blender bridge (which read the CPU atlas and never
// the GPU), and the custom mesh import.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/export_actions.h"
#include "render/offline_render.h"
#include "testing/file_contents.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

void set_field(char (&field)[256], const std::string& text) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
}

// Runs a block with the working directory at `folder`, and returns to where it was.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

// ---- naming and conversions ------------------------------------------------------------

TEST(ExportNaming, OutputFolderAndUnpaddedFrameNumbers) {
    EXPECT_EQ(export_output_folder("", 256), fs::path("exports"));
    EXPECT_EQ(export_output_folder(nullptr, 256), fs::path("exports"));
    EXPECT_EQ(export_output_folder("renders/shot 1", 256), fs::path("renders/shot 1"));
    // A field without a terminator is read up to its capacity only.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(export_output_folder(unterminated, sizeof(unterminated)), fs::path("abcd"));

    struct Case {
        const char* stem;
        int32_t frame;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"liquid_frame_", 7, ".obj", "liquid_frame_7.obj"},
        {"quellhaven_frame_", 0, ".vdb", "quellhaven_frame_0.vdb"},
        {"render_frame_", -3, ".png", "render_frame_-3.png"},
        {"beauty_frame_", 12345, "", "beauty_frame_12345"},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_file_name(c.stem, c.frame, c.extension), c.expected);
}

TEST(ExportConversions, AovComponentsAreScaledClampedAndTruncated) {
    struct Case {
        uint16_t half;  // IEEE binary16 bits
        uint8_t expected;
    };
    const Case cases[] = {
        {0x0000, 0},    // 0
        {0x3800, 127},  // 0.5 -> 127.5, truncated
        {0x3C00, 255},  // 1
        {0x4000, 255},  // 2: above 1 is white
        {0xBC00, 0},    // -1: negative is black
        {0x7C00, 255},  // +infinity
        {0xFC00, 0},    // -infinity
        {0x7E00, 0},    // NaN
        {0x3267, 51},   // 0.20007 -> 51.02
    };
    std::vector<uint16_t> halves;
    for (const Case& c : cases) halves.push_back(c.half);
    std::vector<uint8_t> bytes(halves.size(), 99);
    aov_halves_to_bytes(halves.data(), halves.size(), bytes.data());
    for (size_t i = 0; i < halves.size(); ++i) {
        EXPECT_EQ(int(bytes[i]), int(cases[i].expected)) << "half 0x" << std::hex << cases[i].half;
    }
    EXPECT_EQ(aov_component_byte(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ExportConversions, BeautyStatusTruncatesItsNumbers) {
    render::OfflineRenderResult result;
    result.trace_ms = 12.9;
    result.denoise_ms = 3.99;
    result.noise_before = 0.2f;
    result.noise_after = 0.05f;  // 75 % less noise
    result.png_path = "exports/beauty_frame_4.png";
    EXPECT_EQ(beauty_render_status(result), "Beauty PT (12 ms, Denoise 3 ms, Noise -75%) -> exports/beauty_frame_4.png");
    // An image without measurable noise has no cut; a NaN never reaches the text.
    result.noise_before = 0.0f;
    EXPECT_EQ(beauty_render_status(result), "Beauty PT (12 ms, Denoise 3 ms, Noise -0%) -> exports/beauty_frame_4.png");
    result.noise_before = 0.2f;
    result.noise_after = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(noise_cut_percent(result.noise_before, result.noise_after), 0.0);
}

// ---- failures without a device -------------------------------------------------------------

TEST(ExportWithoutDevice, EveryGpuExportFailsWithItsMessageAndWritesNothing) {
    ScratchDir dir("export_no_device");
    AppShell shell;
    set_field(shell.export_dir, (dir / "out").string());
    shell.scene.current_frame = 3;

    EXPECT_FALSE(shell.export_frame_vdb());
    EXPECT_EQ(shell.status_text, "VDB export failed: no Vulkan device");
    EXPECT_FALSE(shell.export_vfx_aov_flipbook_sequence(dir / "out"));
    EXPECT_EQ(shell.status_text, "VFX flipbook export failed: viewport not initialized.");
    EXPECT_FALSE(shell.export_viewport_images());
    EXPECT_EQ(shell.status_text, "Image export failed: viewport not initialized.");
    shell.solver_mode = 1;
    EXPECT_FALSE(shell.export_liquid_surface_mesh());
    EXPECT_EQ(shell.status_text, "Surface readback failed: no Vulkan device");
    EXPECT_FALSE(shell.render_offline_beauty_frame());
    EXPECT_EQ(shell.status_text, "Offline render mesh readback failed: no Vulkan device");

    // Gas on the GPU backend: a volume that cannot be read back is reported by both
    // offline buttons, and the bridge writes nothing (it used to write an empty volume
    // and report success).
    shell.solver_mode = 0;
    shell.backend = 0;
    EXPECT_FALSE(shell.render_offline_beauty_frame());
    EXPECT_EQ(shell.status_text, "Offline render GPU volume readback failed.");
    EXPECT_FALSE(shell.export_cycles_bridge_folder());
    EXPECT_EQ(shell.status_text, "Cycles export failed: GPU volume readback failed.");
    EXPECT_FALSE(fs::exists(dir / "out" / "cycles_export"));

    EXPECT_FALSE(shell.run_export_request(ExportRequest::none));
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
}

// ---- the CPU backend: offline render and bridge from the CPU atlas --------------------------

// A CPU gas solver with a few steps of the default scene's emitter on a small grid.
void simulate_cpu_gas(AppShell& shell) {
    sim::BrickAtlasConfig config;
    config.dims = {4, 4, 4};
    config.max_bricks = 64;
    ASSERT_TRUE(shell.cpu_pyro.init(config, 2));
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    std::vector<sim::GpuForceField> force_fields;
    shell.build_sim_inputs(emitters, colliders, false, &force_fields, nullptr, nullptr);
    ASSERT_FALSE(emitters.empty());
    for (int i = 0; i < 6; ++i) shell.cpu_pyro.step(shell.pyro_params, emitters, colliders, force_fields, false);
    ASSERT_FALSE(shell.cpu_pyro.active_list.empty());
    shell.solver_mode = 0;
    shell.backend = 1;
}

// No device exists, so a GPU read-back would fail: success shows the CPU atlas was used.
// The empty "Output Folder" writes into "exports" of the working directory.
TEST(ExportCpuBackend, BeautyAndBridgeReadTheCpuAtlasIntoTheDefaultFolder) {
    ScratchDir dir("export_cpu_backend");
    AppShell shell;
    simulate_cpu_gas(shell);
    set_field(shell.export_dir, "");
    shell.offline_spp = 8;
    shell.scene.current_frame = 5;
    WorkingDirectory in_scratch(dir.path);

    ASSERT_TRUE(shell.render_offline_beauty_frame()) << shell.status_text;
    EXPECT_EQ(shell.status_text.rfind("Beauty PT (", 0), 0u) << shell.status_text;
    EXPECT_NE(shell.status_text.find(") -> exports/beauty_frame_5.png"), std::string::npos) << shell.status_text;
    for (const char* file : {"exports/beauty_frame_5.png", "exports/beauty_frame_5.exr"}) {
        EXPECT_TRUE(fs::exists(dir / file)) << file;
    }
    const test_support::ProgramRun png = test_support::run_program("pngcheck '" + (dir / "exports/beauty_frame_5.png").string() + "'");
    EXPECT_EQ(png.exit_code, 0) << png.out;
    // At least 320 x 180 whatever the viewport (none here).
    EXPECT_NE(png.out.find("(320x180,"), std::string::npos) << png.out;

    ASSERT_TRUE(shell.export_cycles_bridge_folder()) << shell.status_text;
    EXPECT_EQ(shell.status_text, "Exported Cycles XML & OIDN script -> exports/cycles_export/render_cycles_oidn.py");
    EXPECT_TRUE(fs::exists(dir / "exports/cycles_export/render_cycles_oidn.py"));
    EXPECT_TRUE(fs::exists(dir / "exports/cycles_export/quellhaven_volume.vdb"));
}

// A regular file where the folder should be: no permission bits involved, so the
// check holds for root too.
TEST(ExportCpuBackend, UnwritableFolderIsReportedAndLeavesNoFile) {
    ScratchDir dir("export_unwritable");
    ASSERT_TRUE(test_support::write_file(dir / "blocker", "not a folder"));
    AppShell shell;
    simulate_cpu_gas(shell);
    set_field(shell.export_dir, (dir / "blocker" / "out").string());
    shell.offline_spp = 8;

    EXPECT_FALSE(shell.render_offline_beauty_frame());
    EXPECT_EQ(shell.status_text.rfind("Offline render failed creating directory: ", 0), 0u) << shell.status_text;
    EXPECT_FALSE(shell.export_cycles_bridge_folder());
    EXPECT_EQ(shell.status_text.rfind("Cycles export failed: ", 0), 0u) << shell.status_text;
    EXPECT_EQ(test_support::read_file(dir / "blocker"), "not a folder");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// ---- mesh import -----------------------------------------------------------------------------

TEST(ExportMeshImport, LoadReplacesTheCustomMeshOrKeepsIt) {
    ScratchDir dir("export_mesh_import");
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\nf 1 2 5\n";
    ASSERT_TRUE(test_support::write_file(dir / "shape.obj", obj));
    AppShell shell;
    set_field(shell.import_path, (dir / "shape.obj").string());
    ASSERT_TRUE(shell.load_custom_mesh()) << shell.status_text;
    EXPECT_EQ(shell.status_text, "Loaded mesh: 3 tris");
    EXPECT_EQ(shell.shapes.meshes[3].positions.size(), 5u);
    EXPECT_EQ(shell.shapes.meshes[3].indices.size(), 9u);
    // The OBJ is Y-up: the file's (x, y, z) is our (x, -z, y).
    EXPECT_EQ(shell.shapes.meshes[3].bounds_min, glm::vec3(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(shell.shapes.meshes[3].bounds_max, glm::vec3(1.0f, 0.0f, 1.0f));
    EXPECT_EQ(shell.shapes.path, (dir / "shape.obj").string());

    for (const std::string& bad : {(dir / "missing.obj").string(), std::string()}) {
        set_field(shell.import_path, bad);
        EXPECT_FALSE(shell.load_custom_mesh());
        EXPECT_EQ(shell.status_text.rfind("Load failed: ", 0), 0u) << shell.status_text;
        EXPECT_EQ(shell.shapes.meshes[3].indices.size(), 9u);
        EXPECT_EQ(shell.shapes.path, (dir / "shape.obj").string());
    }
}

}  // namespace
}  // namespace qh::ui
