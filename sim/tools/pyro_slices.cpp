// Runs the default fire scene on the CPU pyro solver and writes what a user would
// look at: at each requested second one PNG with four panels side by side, the
// density through the x-z plane at the centre of the box, the density's maximum
// along y, and the same two for temperature, each with the box drawn as a grey
// frame (floor at the bottom). It prints the scene's mass, centroid, the centroid of
// the plume's upper half, plume top and active bricks at those times.
//
//   qh_pyro_slices [options] <output folder> [bricks per axis = 16] [seconds = 1 2 3]
//
// With --gpu the GPU pyro solver runs the same scene beside the CPU one (on the
// device the loader picks) and writes pyro_gpu_<bricks>_<seconds>s.png next to the
// CPU's images, with its figures on a second line per time.
//
// Options for comparing runs (the plume's lean, for one):
//   --gpu                  run the GPU solver too
//   --gpu-only             run the GPU solver alone
//   --vorticity V, --turbulence T, --forces-extra F
//                          the GPU-only force coefficients (defaults 1.8, 1.4, 1.6)
//   --shift X Y            move the box and the emitter by (X, Y) m: the turbulence
//                          and the emitter noise are fields at fixed world
//                          positions, so the plume meets another stretch of them
//   --workers N            CPU solver workers (0: one per core)
//   --threads N            CPU solver threads: N - 1 workers and the calling thread,
//                          1 for every pass on the calling thread alone
//   --side                 images seen along x (the y-z plane) instead of along y
// Centroids are printed relative to the emitter's axis; "step ms" is the CPU solver's
// mean wall-clock time per step since the time printed before.
//
// Density shows as 1 - exp(-3 d) in grey, temperature in black-red-yellow-white up
// to 1.5. Images are written as <folder>/pyro_<bricks>_<seconds>s.png.

#include "core/job_system.h"
#include "io/image/png_writer.h"
#include "rhi/vk_context.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/pyro/pyro_solver.h"
#include "sim/pyro/pyro_scene_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qh::sim;

constexpr uint32_t kScale = 4;   // pixels per voxel in the default 128^3 domain
constexpr uint32_t kFrame = 2;   // pixels of frame around each panel

struct Rgb {
    uint8_t r, g, b;
};

uint8_t to_byte(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

Rgb smoke_colour(float d) {
    const uint8_t g = to_byte(1.0f - std::exp(-3.0f * d));
    return {g, g, g};
}

Rgb heat_colour(float t) {
    const float x = std::clamp(t / 1.5f, 0.0f, 1.0f) * 3.0f;
    return {to_byte(x), to_byte(x - 1.0f), to_byte(x - 2.0f)};
}

// Value of a voxel of the current copy of `c`.
float voxel_value(const CpuSparseAtlas& solver, CpuChannel c, int x, int y, int z) {
    return sample_voxel(solver, solver.channel(c, solver.scalar_ping), glm::ivec3(x, y, z));
}

// One panel: res.x by res.z voxels, z up, seen along y (from the side, along x:
// res.y by res.z); `max_along_view` takes the maximum along the line of sight
// instead of the centre plane.
std::vector<float> panel(const CpuSparseAtlas& solver, CpuChannel c, bool max_along_view, bool side) {
    const glm::ivec3 res = solver.resolution();
    const int across = side ? res.y : res.x, depth = side ? res.x : res.y;
    std::vector<float> values(size_t(across) * res.z, 0.0f);
    auto at = [&](int i, int d, int z) { return side ? voxel_value(solver, c, d, i, z) : voxel_value(solver, c, i, d, z); };
    for (int z = 0; z < res.z; ++z)
        for (int i = 0; i < across; ++i) {
            float v = 0.0f;
            if (max_along_view) {
                for (int d = 0; d < depth; ++d) v = std::max(v, at(i, d, z));
            } else {
                v = at(i, depth / 2, z);
            }
            values[size_t(z) * across + i] = v;
        }
    return values;
}

bool write_panels(const CpuSparseAtlas& solver, const std::string& path, bool side) {
    const glm::ivec3 res = solver.resolution();
    const uint32_t across = uint32_t(side ? res.y : res.x);
    const uint32_t scale = std::max<uint32_t>(1, kScale * 128 / uint32_t(res.x));
    const uint32_t panel_w = across * scale + 2 * kFrame, panel_h = uint32_t(res.z) * scale + 2 * kFrame;
    const uint32_t width = 4 * panel_w, height = panel_h;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    const struct {
        CpuChannel channel;
        bool max_along_y;
        Rgb (*colour)(float);
    } panels[4] = {{CpuChannel::density, false, smoke_colour},
                   {CpuChannel::density, true, smoke_colour},
                   {CpuChannel::temperature, false, heat_colour},
                   {CpuChannel::temperature, true, heat_colour}};
    for (uint32_t p = 0; p < 4; ++p) {
        const std::vector<float> values = panel(solver, panels[p].channel, panels[p].max_along_y, side);
        for (uint32_t py = 0; py < panel_h; ++py)
            for (uint32_t px = 0; px < panel_w; ++px) {
                Rgb c{110, 110, 110};
                if (px >= kFrame && py >= kFrame && px < panel_w - kFrame && py < panel_h - kFrame) {
                    const uint32_t x = (px - kFrame) / scale;
                    const uint32_t z = uint32_t(res.z) - 1 - (py - kFrame) / scale;  // top row is the top of the box
                    c = panels[p].colour(values[size_t(z) * across + x]);
                }
                uint8_t* out = &pixels[(size_t(py) * width + p * panel_w + px) * 4];
                out[0] = c.r;
                out[1] = c.g;
                out[2] = c.b;
                out[3] = 255;
            }
    }
    std::string error;
    if (!qh::io::write_png_rgba8(path, width, height, pixels.data(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Sum of the current fuel x voxel volume: unburnt fuel that a backend carries
// away instead of turning it into smoke shows here.
double fuel_volume(const CpuSparseAtlas& atlas) {
    const CpuBrickArray& fuel = atlas.channel(CpuChannel::fuel, atlas.scalar_ping);
    double sum = 0.0;
    for (uint32_t slot : atlas.active_list) {
        const float* f = fuel.brick(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) sum += f[i] > 0.0f ? f[i] : 0.0f;
    }
    return sum * double(atlas.voxel_size) * atlas.voxel_size * atlas.voxel_size;
}

void print_metrics(const char* backend, int second, const CpuSparseAtlas& atlas, const glm::vec2& axis,
                   unsigned long long no_slot, double step_ms) {
    const PyroSceneMetrics m = measure_pyro_scene(atlas);
    const double x = m.mass > 0.0 ? m.centroid.x - axis.x : 0.0, y = m.mass > 0.0 ? m.centroid.y - axis.y : 0.0;
    const bool upper = m.upper_centroid.z > 0.0;
    const double ux = upper ? m.upper_centroid.x - axis.x : 0.0, uy = upper ? m.upper_centroid.y - axis.y : 0.0;
    std::printf("%6d %4s %10.4f (%6.3f %6.3f %6.3f) (%6.3f %6.3f %6.3f) %10.3f %8u %12llu %10.4f %10.2f\n", second,
                backend, m.mass, x, y, m.centroid.z, ux, uy, m.upper_centroid.z, m.plume_top, m.active_bricks, no_slot,
                fuel_volume(atlas), step_ms);
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as each second is done
    bool cpu = true, gpu = false;
    PyroParams params;
    glm::vec2 shift(0.0f);
    uint32_t workers = 0;
    uint32_t threads = 0;  // 0: as --workers says
    bool side = false;
    int a = 1;
    for (; a < argc && std::string(argv[a]).rfind("--", 0) == 0; ++a) {
        const std::string option = argv[a];
        const bool has_value = a + 1 < argc;
        if (option == "--gpu") {
            gpu = true;
        } else if (option == "--gpu-only") {
            gpu = true;
            cpu = false;
        } else if (option == "--vorticity" && has_value) {
            params.vorticity = std::strtof(argv[++a], nullptr);
        } else if (option == "--turbulence" && has_value) {
            params.turbulence = std::strtof(argv[++a], nullptr);
        } else if (option == "--forces-extra" && has_value) {
            params.forces_extra = std::strtof(argv[++a], nullptr);
        } else if (option == "--shift" && a + 2 < argc) {
            shift.x = std::strtof(argv[++a], nullptr);
            shift.y = std::strtof(argv[++a], nullptr);
        } else if (option == "--side") {
            side = true;
        } else if (option == "--workers" && has_value) {
            workers = uint32_t(std::atoi(argv[++a]));
        } else if (option == "--threads" && has_value) {
            threads = uint32_t(std::max(1, std::atoi(argv[++a])));
        } else {
            std::fprintf(stderr, "unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
    }
    if (a >= argc) {
        std::fprintf(stderr, "usage: qh_pyro_slices [options] <output folder> [bricks per axis] [seconds...]\n");
        return 2;
    }
    const std::string folder = argv[a];
    const uint32_t bricks = a + 1 < argc ? uint32_t(std::atoi(argv[a + 1])) : 16u;
    std::vector<int> seconds;
    for (int i = a + 2; i < argc; ++i) seconds.push_back(std::atoi(argv[i]));
    if (seconds.empty()) seconds = {1, 2, 3};
    if (bricks == 0 || bricks > 64) {
        std::fprintf(stderr, "bricks per axis must be 1 to 64\n");
        return 2;
    }

    BrickAtlasConfig config;
    config.dims = glm::uvec3(bricks);
    // The same share of the grid as the default 2048 of 4096 cells.
    config.max_bricks = std::max<uint32_t>(8, bricks * bricks * bricks / 2);
    config.domain_min += glm::vec3(shift, 0.0f);
    config.domain_max += glm::vec3(shift, 0.0f);
    CpuPyroSolver solver;
    if (threads != 0) workers = threads > 1 ? threads - 1 : 1;
    if (!solver.init(config, workers)) {
        std::fprintf(stderr, "could not set up the domain\n");
        return 1;
    }
    solver.single_thread = threads == 1;
    GpuEmitter emitter = default_fire_emitter();
    emitter.position += glm::vec3(shift, 0.0f);
    const std::vector<GpuEmitter> emitters = {emitter};
    qh::rhi::VkContext ctx;
    PyroSolver gpu_solver;
    CpuSparseAtlas gpu_state;
    if (gpu) {
        qh::rhi::VkContextDesc desc;
        desc.app_name = "qh_pyro_slices";
        if (ctx.init(desc) != 0 || !gpu_solver.init(ctx, config) || !gpu_state.size_for(config)) {
            std::fprintf(stderr, "could not set up the GPU solver\n");
            return 1;
        }
    }
    const int steps_per_second = int(std::lround(1.0f / params.dt));
    std::printf("default scene, %u^3 bricks, %u slots, %u threads; vorticity %g, turbulence %g, forces extra %g, "
                "shift (%g, %g)\n",
                bricks, config.max_bricks, solver.single_thread ? 1u : solver.worker_threads, params.vorticity, params.turbulence,
                params.forces_extra, shift.x, shift.y);
    std::printf("%6s %4s %10s %24s %24s %10s %8s %12s %10s %10s\n", "time s", "", "mass m3", "centroid m",
                "upper-half centroid m", "top m", "bricks", "no slot", "fuel m3", "step ms");
    const std::string tag = std::to_string(bricks) + (side ? "_side_" : "_");
    int step = 0;
    for (int second : seconds) {
        double cpu_ms = 0.0;
        int cpu_steps = 0;
        for (; step < second * steps_per_second; ++step) {
            if (cpu) {
                solver.step(params, emitters, {}, {}, false);
                cpu_ms += solver.step_ms;
                ++cpu_steps;
            }
            if (gpu && !ctx.immediate_submit([&](VkCommandBuffer cmd) {
                    gpu_solver.step(ctx, cmd, params, emitters, {}, {}, nullptr, 0);
                })) {
                std::fprintf(stderr, "GPU step failed\n");
                return 1;
            }
        }
        const std::string name = tag + std::to_string(second) + "s.png";
        if (cpu) {
            print_metrics("cpu", second, solver, shift, static_cast<unsigned long long>(solver.stats.cells_without_slot),
                          cpu_steps > 0 ? cpu_ms / cpu_steps : 0.0);
            if (!write_panels(solver, folder + "/pyro_" + name, side)) return 1;
        }
        if (gpu) {
            if (!download_gpu_atlas(ctx, gpu_solver.atlas, gpu_solver.velocity_ping, gpu_solver.scalar_ping,
                                    gpu_state)) {
                std::fprintf(stderr, "GPU readback failed\n");
                return 1;
            }
            print_metrics("gpu", second, gpu_state, shift, 0, 0.0);
            if (!write_panels(gpu_state, folder + "/pyro_gpu_" + name, side)) return 1;
        }
    }
    if (gpu) gpu_solver.destroy(ctx);
    return 0;
}
