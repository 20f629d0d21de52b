#pragma once
// The bridge to Blender's Cycles renderer: one folder with a Cycles XML scene, a
// Blender Python script that rebuilds the offline render's shot, and the simulation
// data as files Blender imports (the liquid surface as OBJ, the gas as a plain OpenVDB
// volume). The system never starts Blender.
//
// The shot is the offline tracer's fixed world: its gradient sky (not Blender's
// physical sky, which is several times brighter), one sun lamp along the light with the
// tracer's sun brightness, the checkered ground at z = 0, and for the gas a Principled
// Volume on the density grid whose temperature is made from the temperature grid in
// our scale (700 + 3200 t kelvin; Blender alone would read t x 1000 K), faded in over
// the first 700 K through the blackbody tint as our fire is. Density, scatter colour
// and blackbody intensity are the tracer's own (render/offline_tracer.h), and the
// script asks for its light transport: 8 bounces of every kind, samples capped at 40.
// The liquid gets a sharp glass of our index that absorbs inside as our water does.
//
// The script runs on older Blender builds too: where the build has no OpenImageDenoise
// or no AgX view transform it falls back to no denoiser and Filmic. Blender's camera
// angle is made vertical, as ours is, and its OBJ importer is told our axes (Z up), so
// the shot in Blender frames what the offline render frames.

#include <filesystem>
#include <string>

#include "render/offline_render_params.h"

namespace qh::io {
struct TriangleMesh;
}
namespace qh::sim {
struct CpuSparseAtlas;
}

namespace qh::render {

inline constexpr const char* kCyclesSceneFile = "cycles_scene.xml";
inline constexpr const char* kCyclesScriptFile = "render_cycles_oidn.py";
inline constexpr const char* kCyclesMeshFile = "quellhaven_liquid.obj";
inline constexpr const char* kCyclesVolumeFile = "quellhaven_volume.vdb";

// The two texts for a request; `with_mesh` and `with_volume` say which data files
// were written (their names appear in comments and import lines).
std::string cycles_scene_text(const OfflineRenderParams& request, bool with_mesh, bool with_volume);
std::string cycles_script_text(const OfflineRenderParams& request, bool with_mesh, bool with_volume);

// Writes the folder (created with its parents): the volume when `atlas` has active
// bricks, the mesh when `mesh` has vertices and at least 3 indices, then the scene and
// the script. False with one message in `error` (when given) on the first failure;
// the output paths are set only once the data files are written.
bool write_cycles_bridge(const std::filesystem::path& folder, const OfflineRenderParams& request,
                         const sim::CpuSparseAtlas* atlas, const io::TriangleMesh* mesh,
                         std::filesystem::path& scene_path, std::filesystem::path& script_path,
                         std::string* error);

}  // namespace qh::render
