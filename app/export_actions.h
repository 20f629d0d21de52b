#pragma once
// The rules of the "Export & Output" tab that need no device: where files go, how
// they are named, how a render pass's half floats become flipbook bytes, and the
// status lines of the offline render. The exports themselves are members of the
// application object (export_actions.cpp, vfx_flipbook_export.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::render {
struct OfflineRenderResult;
}

namespace qh::ui {

// The exports a button of the tab starts. A click stores one; the tab shows
// "Exporting..." for that frame and runs it in the next, so the user sees why the
// window pauses (every export blocks the frame it runs in).
enum class ExportRequest : int32_t {
    none = 0,
    volume_vdb,        // "Export Sparse OpenVDB (.vdb)"
    vfx_flipbook,      // "Export 6-Way VFX Flipbook Pack (AOVs)"
    surface_mesh,      // "Export Surface Mesh (OBJ / GLB / ABC)"
    viewport_images,   // "Export Viewport PNG + HDR EXR"
    offline_beauty,    // "Render Path-Traced Beauty (EXR + PNG)"
    cycles_bridge,     // "Export Cycles XML + Blender OIDN"
};

inline constexpr const char* kExportingStatus = "Exporting...";
// The folder the exports use when the "Output Folder" field is empty (relative to
// the working directory), and the bridge folder inside the output folder.
inline constexpr const char* kDefaultExportFolder = "exports";
inline constexpr const char* kCyclesExportFolder = "cycles_export";
// The flipbook pack's base name and grid.
inline constexpr const char* kVfxFlipbookBaseName = "quellhaven_vfx";
inline constexpr uint32_t kVfxFlipbookColumns = 2;
inline constexpr uint32_t kVfxFlipbookRows = 2;
inline constexpr uint32_t kVfxFlipbookFrames = kVfxFlipbookColumns * kVfxFlipbookRows;
inline constexpr uint32_t kVfxFlipbookPasses = 6;

// A short name of the request for log lines ("volume_vdb").
const char* export_request_name(ExportRequest request);

// The "Output Folder" field as a path: the text up to its first NUL (at most
// `capacity` bytes are read), or "exports" when it is empty.
std::filesystem::path export_output_folder(const char* field, size_t capacity);

// stem + frame + extension, the frame in decimal without padding ("liquid_frame_7.obj",
// "render_frame_-3.png").
std::string frame_file_name(std::string_view stem, int32_t frame, std::string_view extension);

// The byte of one AOV component: truncate(clamp(v x 255, 0, 255)); NaN gives 0.
uint8_t aov_component_byte(float value);
// `count` half floats (IEEE binary16 bits) into bytes by aov_component_byte.
void aov_halves_to_bytes(const uint16_t* halves, size_t count, uint8_t* bytes);

// (1 - after / before) x 100 when before > 1e-8, else 0.
double noise_cut_percent(float noise_before, float noise_after);
// "Beauty PT (<trace> ms, Denoise <denoise> ms, Noise -<cut>%) -> <png>", each
// number truncated to a whole number.
std::string beauty_render_status(const render::OfflineRenderResult& result);

}  // namespace qh::ui
