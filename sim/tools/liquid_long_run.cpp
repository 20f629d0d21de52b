// Runs the dam break on the GPU liquid solver (the device the loader picks) for
// seconds of simulated time and prints what a user would judge it by, every quarter
// second: the level-set volume (and its change from the start; then the change of
// the liquid voxel count, which jumps by a layer on a shallow grid), the live particles,
// the fastest particle, the centre of the liquid and the particles in the top tenth
// of the box (the top is open). With --images it writes a side
// view through the middle row (blue liquid, white particles) at each printed time.
//
//   qh_liquid_long_run [--bricks 8] [--seconds 3] [--substeps 2] [--vcycles 4]
//                      [--surface-tension 0.15] [--flip 0.85] [--every 0.25]
//                      [--images <folder>]
//
// Every setting not given is the liquid's default (whitewater off: it does not feed
// back into the liquid and only costs time here).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "rhi/vk_context.h"
#include "sim/liquid_probe.h"
#include "sim/liquid_solver.h"

namespace {

using namespace qh::sim;

struct Options {
    uint32_t bricks = 8;
    float seconds = 3.0f;
    float every = 0.25f;
    LiquidParams params;
    std::filesystem::path images;
};

bool parse(int argc, char** argv, Options& o) {
    o.params.whitewater = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--bricks") o.bricks = uint32_t(std::atoi(value));
        else if (arg == "--seconds") o.seconds = float(std::atof(value));
        else if (arg == "--every") o.every = float(std::atof(value));
        else if (arg == "--substeps") o.params.substeps = uint32_t(std::atoi(value));
        else if (arg == "--vcycles") o.params.pressure_vcycles = uint32_t(std::atoi(value));
        else if (arg == "--surface-tension") o.params.surface_tension = float(std::atof(value));
        else if (arg == "--flip") o.params.flip_ratio = float(std::atof(value));
        else if (arg == "--images") o.images = value;
        else return false;
    }
    return o.bricks >= 1 && o.bricks <= 32 && o.seconds > 0.0f && o.every > 0.0f;
}

// Particles in the top tenth of the box: the top is open, and water thrown past it
// leaves the simulation.
uint32_t particles_near_lid(const LiquidSnapshot& s) {
    const float level = s.hi.z - 0.1f * (s.hi.z - s.lo.z);
    uint32_t count = 0;
    for (const LiquidParticle& p : s.particles) count += p.position[2] > level ? 1u : 0u;
    return count;
}

void print_row(float t, const LiquidSnapshot& s, const LiquidFigures& f, double v0, double v0_voxels) {
    std::printf("%6.2f  %8.3f  %+7.1f%%  %+7.1f%%  %9u  %7.2f  %6.1f %6.1f %6.1f  %7u%s\n", double(t), f.volume,
                v0 > 0.0 ? 100.0 * (f.volume / v0 - 1.0) : 0.0,
                v0_voxels > 0.0 ? 100.0 * (f.voxel_volume / v0_voxels - 1.0) : 0.0, f.particles, double(f.peak_speed),
                double(f.centre.x), double(f.centre.y), double(f.centre.z), particles_near_lid(s),
                f.finite ? "" : "  NON-FINITE");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: qh_liquid_long_run [--bricks N] [--seconds S] [--substeps K] [--vcycles V]\n"
                     "       [--surface-tension s] [--flip r] [--every S] [--images folder]\n");
        return 2;
    }
    qh::rhi::VkContext ctx;
    qh::rhi::VkContextDesc desc;
    desc.app_name = "qh_liquid_long_run";
    if (ctx.init(desc) != 0) {
        std::fprintf(stderr, "no Vulkan device\n");
        return 1;
    }
    BrickAtlasConfig config;
    config.dims = glm::uvec3(o.bricks);
    config.max_bricks = o.bricks * o.bricks * o.bricks;
    LiquidSolver solver;
    if (!solver.init(ctx, config)) {
        std::fprintf(stderr, "the liquid solver did not start\n");
        return 1;
    }
    const uint32_t steps_per_row = std::max(1u, uint32_t(std::lround(o.every / o.params.dt)));
    const uint32_t rows = uint32_t(std::lround(o.seconds / o.every));
    std::printf("dam break, %u^3 bricks, dt %.4f s, substeps %u, V-cycles %u, surface tension %.3f, FLIP %.2f\n",
                o.bricks, double(o.params.dt), o.params.substeps, o.params.pressure_vcycles,
                double(o.params.surface_tension), double(o.params.flip_ratio));
    std::printf("%6s  %8s  %8s  %8s  %9s  %7s  %20s  %7s\n", "t (s)", "vol m^3", "change", "voxels", "particles", "peak",
                "centre (voxels)", "at lid");

    auto image = [&](const LiquidSnapshot& s, float t) {
        if (o.images.empty()) return;
        char name[64];
        std::snprintf(name, sizeof(name), "dam_break_%u_%05.2fs.png", o.bricks, double(t));
        write_liquid_side_view(o.images / name, s, s.n / 2);
    };
    LiquidSnapshot s = take_liquid_snapshot(ctx, solver);
    const LiquidFigures start = measure_liquid(s);
    print_row(0.0f, s, start, start.volume, start.voxel_volume);
    image(s, 0.0f);
    const auto began = std::chrono::steady_clock::now();
    uint32_t step = 0;
    for (uint32_t row = 1; row <= rows; ++row) {
        for (uint32_t k = 0; k < steps_per_row;) {
            const uint32_t batch = std::min(steps_per_row - k, 5u);
            ctx.immediate_submit([&](VkCommandBuffer cmd) {
                for (uint32_t j = 0; j < batch; ++j) solver.step(ctx, cmd, o.params, {}, {}, {}, nullptr, (step + j) & 1u);
            });
            step += batch;
            k += batch;
        }
        s = take_liquid_snapshot(ctx, solver);
        const float t = float(step) * o.params.dt;
        print_row(t, s, measure_liquid(s), start.volume, start.voxel_volume);
        image(s, t);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%u steps in %.1f s wall clock\n", step, wall);
    vkDeviceWaitIdle(ctx.device);
    solver.destroy(ctx);
    return 0;
}
