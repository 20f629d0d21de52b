/*
 * Renders one beauty frame from request to files. It builds the triangle hierarchy when a usable
 * mesh is asked for, prepares the trace inputs and allocates every per-pixel buffer before tracing
 * rows on a job system. It optionally runs the guided filter with the noise measured around it,
 * then converts the result into a linear RGBA float image and an RGBA8 display image, and writes
 * both next to the output prefix. Allocation and write failures come back in `error` with `ok`
 * false. The stop check is consulted after the trace and after the filter; `stopped` records it,
 * and nothing is written after it answers true.
 */
#include "render/offline_render.h"

#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>

#include "core/job_system.h"
#include "io/image/exr_writer.h"
#include "io/mesh/mesh.h"
#include "io/image/png_writer.h"
#include "render/blender_lookup.h"
#include "render/offline_bvh.h"
#include "render/offline_denoise.h"
#include "render/offline_tracer.h"
#include "render/view_transform.h"
#include "sim/grid/cpu_sparse_atlas.h"

namespace qh::render {
namespace {

// Taken in nanoseconds so that fractions of a millisecond survive.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return double(ns.count()) / 1e6;
}

// Every per-pixel array of one render, allocated together.
struct RenderBuffers {
    // scratch is left empty here; denoise_image sizes it when the filter runs.
    std::vector<glm::vec3> beauty, albedo, normal, scratch;
    std::vector<float> depth;
    std::vector<float> linear_rgba;  // the EXR's pixels

    // False when the buffers cannot be had; the sizes are computed in 64 bits
    // and an allocation failure is caught, so a huge request cannot end the process.
    bool allocate(uint64_t pixels, std::string& error) {
        // Bytes per pixel over all arrays, the display image included.
        constexpr uint64_t kBytesPerPixel = 4 * sizeof(glm::vec3) + sizeof(float) + 4 * sizeof(float) + 4;
        // The cap is 2^40 bytes over all arrays: with 4 x 12 + 4 + 16 + 4 = 72 bytes per pixel,
        // that allows about 15.27 billion pixels, checked before any conversion to size_t.
        if (pixels > (uint64_t(1) << 40) / kBytesPerPixel) {
            error = "Offline render image of " + std::to_string(pixels) + " pixels is too large to allocate.";
            return false;
        }
        try {
            beauty.assign(size_t(pixels), glm::vec3(0.0f));
            albedo.assign(size_t(pixels), glm::vec3(0.0f));
            normal.assign(size_t(pixels), glm::vec3(0.0f, 0.0f, 1.0f));
            depth.assign(size_t(pixels), 100.0f);
            // Only resized; the conversion loop writes all four channels of every pixel before the
            // EXR is written.
            linear_rgba.resize(size_t(pixels) * 4);
        } catch (const std::bad_alloc&) {
            error = "Out of memory allocating the offline render buffers (" + std::to_string(pixels) + " pixels).";
            return false;
        } catch (const std::length_error&) {
            error = "Offline render image of " + std::to_string(pixels) + " pixels is too large to allocate.";
            return false;
        }
        return true;
    }
};

// Appends to the last path component, so the prefix out/frame gives out/frame.exr, where operator/
// would start a new component.
std::filesystem::path with_suffix(const std::filesystem::path& prefix, const char* suffix) {
    std::filesystem::path p = prefix;
    p += suffix;
    return p;
}

}  // namespace

OfflineRenderResult render_offline_beauty(const OfflineRenderParams& request, const sim::CpuSparseAtlas* atlas,
                                          const io::TriangleMesh* mesh, const std::filesystem::path& output_prefix,
                                          uint32_t workers, OfflineStopCheck stop) {
    OfflineRenderResult result;
    // Asks the stop check anew on each call; a true answer also sets `stopped` and the message.
    const auto stopped = [&]() {
        if (stop == nullptr || !stop()) return false;
        result.stopped = true;
        result.error = "The render was stopped before its files were written.";
        return true;
    };
    result.blender_path = find_blender_executable();

    // The hierarchy only for a usable mesh; otherwise the volume's size.
    OfflineBvh bvh;
    // Passing this test does not guarantee a tree: build skips triples naming missing vertices, so
    // node_count may stay 0, and the tracer then treats the render as having no mesh.
    if (request.include_mesh && mesh && !mesh->positions.empty() && mesh->indices.size() >= 3) {
        bvh.build(*mesh);
        result.bvh_nodes = bvh.node_count();
        result.primitive_count = bvh.prim_count();
    } else if (atlas) {
        // Also reached when a mesh was asked for but is unusable; the count is then the atlas's
        // voxels.
        result.primitive_count = uint32_t(atlas->active_list.size()) * sim::kBrickVoxels;
    }

    // The buffers are sized from prepare_trace's clamped width and height, never from the request.
    // The 64-bit product of two 32-bit values cannot overflow.
    TraceInputs in = prepare_trace(request, atlas, &bvh);
    in.stop = stop;
    const uint64_t pixel_count = uint64_t(in.width) * in.height;
    RenderBuffers buffers;
    // On failure, allocate has already filled result.error.
    if (!buffers.allocate(pixel_count, result.error)) return result;
    try {
        result.pixels.resize(size_t(pixel_count) * 4);
    } catch (const std::bad_alloc&) {
        result.error = "Out of memory allocating the offline display image.";
        return result;
    }

    // A pool local to this call, shared by the trace, the filter and both noise measures.
    JobSystem jobs(workers);
    const TraceOutputs out{buffers.beauty.data(), buffers.albedo.data(), buffers.normal.data(), buffers.depth.data()};
    const auto trace_start = std::chrono::steady_clock::now();
    // Four rows per job. trace_rows checks the stop per pixel, so a stop can leave rows at their
    // initial values.
    jobs.parallel_for(in.height, 4, [&](uint64_t begin, uint64_t end) {
        trace_rows(in, out, uint32_t(begin), uint32_t(end));
    });
    result.trace_ms = elapsed_ms(trace_start);
    // A stop during the trace returns here, skipping the filter, the conversion and the files.
    if (stopped()) return result;

    const DenoiseGuides guides{in.width, in.height, buffers.albedo.data(), buffers.normal.data(),
                               buffers.depth.data()};
    result.noise_before = measure_noise(jobs, guides, buffers.beauty.data());
    result.noise_after = result.noise_before;
    if (request.denoise) {
        const auto denoise_start = std::chrono::steady_clock::now();
        try {
            // The scratch resize inside is the one allocation not made by RenderBuffers, so its
            // bad_alloc is caught here.
            denoise_image(jobs, guides, buffers.beauty, buffers.scratch, stop);
        } catch (const std::bad_alloc&) {
            result.error = "Out of memory allocating the offline filter buffer.";
            return result;
        }
        result.denoise_ms = elapsed_ms(denoise_start);
        result.noise_after = measure_noise(jobs, guides, buffers.beauty.data());
    }
    // Also catches a stop during the filter, whose partial output is then dropped.
    if (stopped()) return result;

    // Linear image for the EXR, display image for the PNG and the caller.
    for (size_t i = 0; i < size_t(pixel_count); ++i) {
        const glm::vec3 c = buffers.beauty[i];
        // Non-finite channels become 0 in both images, so a NaN sample never reaches either file.
        for (int k = 0; k < 3; ++k) buffers.linear_rgba[i * 4 + k] = std::isfinite(c[k]) ? c[k] : 0.0f;
        buffers.linear_rgba[i * 4 + 3] = 1.0f;
        // The view transform gets the unclamped linear colour; display_byte converts each finite
        // display channel.
        const glm::vec3 display = apply_view_transform(c, request.color);
        for (int k = 0; k < 3; ++k) result.pixels[i * 4 + k] = std::isfinite(display[k]) ? display_byte(display[k]) : 0;
        result.pixels[i * 4 + 3] = 255;
    }

    // With an empty prefix, the render succeeds with `pixels` filled and both paths empty.
    if (output_prefix.empty()) {
        result.ok = true;
        return result;
    }
    // Both files are always attempted; the PNG's message wins when both fail.
    const std::filesystem::path exr = with_suffix(output_prefix, ".exr");
    const std::filesystem::path png = with_suffix(output_prefix, ".png");
    std::string exr_error, png_error;
    const bool exr_ok = io::write_exr_rgba_half(exr, in.width, in.height, buffers.linear_rgba.data(), &exr_error);
    const bool png_ok = io::write_png_rgba8(png, in.width, in.height, result.pixels.data(), &png_error);
    // When only the EXR fails, its message is kept. The paths stay empty on any failure, even
    // though one file may have been written.
    if (!exr_ok || !png_ok) {
        result.error = png_ok ? exr_error : png_error;
        return result;
    }
    result.exr_path = exr.string();
    result.png_path = png.string();
    result.ok = true;
    return result;
}

}  // namespace qh::render
