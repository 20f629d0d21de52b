#pragma once
// One path-traced beauty frame from a request: clamps, the mesh hierarchy when
// the liquid is rendered, the trace on a worker pool of its own, the optional
// edge-aware filter with the noise measured before and after, the display image
// through the view transform, and, given an output prefix, "<prefix>.exr" (linear
// RGBA halves) and "<prefix>.png" (the display image). No Vulkan.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "render/offline_render_params.h"

namespace qh::io {
struct TriangleMesh;
}
namespace qh::sim {
struct CpuSparseAtlas;
}

namespace qh::render {

struct OfflineRenderResult {
    bool ok = false;
    double trace_ms = 0.0;       // wall time of the tracing pass
    double denoise_ms = 0.0;     // wall time of the filter passes, 0 without the filter
    float noise_before = 0.0f;   // noise measure of the traced image
    float noise_after = 0.0f;    // of the final image; equals noise_before without the filter
    uint32_t bvh_nodes = 0;      // 0 without a mesh
    uint32_t primitive_count = 0;  // triangles in the hierarchy; for a volume, active bricks x 512
    std::string exr_path;        // written files; empty when nothing was written
    std::string png_path;
    std::string blender_path;    // the Blender executable found for the Cycles bridge, or empty
    std::string error;
    bool stopped = false;         // the stop check answered true: nothing was written
    std::vector<uint8_t> pixels;  // display image, RGBA8, width x height x 4, row 0 at the top
};

// Asked between pieces of work (each pixel of the trace, the filter passes); true
// gives the render up.
using OfflineStopCheck = bool (*)();

// Never fails on the request (values are clamped); fails with `ok` false and a
// message when the image buffers cannot be allocated or a file cannot be written
// (then `pixels` is still filled and both paths are empty). workers 0: the job
// system's default. A stop check that answers true ends the render within a pixel's
// samples: `ok` false, `stopped` true, no file written.
OfflineRenderResult render_offline_beauty(const OfflineRenderParams& request, const sim::CpuSparseAtlas* atlas,
                                          const io::TriangleMesh* mesh, const std::filesystem::path& output_prefix,
                                          uint32_t workers = 0, OfflineStopCheck stop = nullptr);

}  // namespace qh::render
