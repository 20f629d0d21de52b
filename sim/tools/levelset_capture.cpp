// Runs the default dam break on the GPU liquid solver (the device the loader picks)
// and writes its level set at given simulated times, for the surface mesher's tests
// to mesh real, noisy liquid surfaces without running the solver:
//
//   qh_levelset_capture [--bricks 4] <folder> <seconds>...
//
// writes <folder>/dam_break_<bricks>_<seconds>s.qls per time. The file (little-endian):
// "QLS1", u32 n (voxels per axis of the cubic grid), then n^3 i16 values, x fastest:
// the level set in 1/1024 voxel, clamped to +-32767, and -32768 for a voxel
// without a brick (outside).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/liquid/liquid_probe.h"
#include "sim/liquid/liquid_solver.h"

namespace {

using namespace qh::sim;

bool write_capture(const std::filesystem::path& path, const LiquidSnapshot& s) {
    std::vector<int16_t> values(s.phi.size());
    for (size_t i = 0; i < s.phi.size(); ++i) {
        const float phi = s.phi[i];
        if (phi >= kLevelSetOutside) {
            values[i] = -32768;
            continue;
        }
        const float scaled = std::round(phi / s.h * 1024.0f);
        values[i] = int16_t(std::isfinite(scaled) ? std::clamp(scaled, -32767.0f, 32767.0f) : 32767.0f);
    }
    std::ofstream out(path, std::ios::binary);
    const uint32_t n = uint32_t(s.n);
    out.write("QLS1", 4);
    out.write(reinterpret_cast<const char*>(&n), 4);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 2));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t bricks = 4;
    int i = 1;
    if (argc > 2 && std::strcmp(argv[1], "--bricks") == 0) {
        bricks = uint32_t(std::atoi(argv[2]));
        i = 3;
    }
    if (argc - i < 2 || bricks < 1 || bricks > 32) {
        std::fprintf(stderr, "usage: qh_levelset_capture [--bricks N] <folder> <seconds>...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[i++];
    std::vector<float> times;
    for (; i < argc; ++i) times.push_back(float(std::atof(argv[i])));
    std::filesystem::create_directories(folder);

    qh::rhi::VkContext ctx;
    qh::rhi::VkContextDesc desc;
    desc.app_name = "qh_levelset_capture";
    if (ctx.init(desc) != 0) {
        std::fprintf(stderr, "no Vulkan device\n");
        return 1;
    }
    BrickAtlasConfig config;
    config.dims = glm::uvec3(bricks);
    config.max_bricks = bricks * bricks * bricks;
    LiquidSolver solver;
    if (!solver.init(ctx, config)) {
        std::fprintf(stderr, "the liquid solver did not start\n");
        return 1;
    }
    LiquidParams params;
    params.whitewater = false;
    uint32_t step = 0;
    for (float t : times) {
        const uint32_t target = uint32_t(std::lround(t / params.dt));
        while (step < target) {
            const uint32_t batch = std::min(target - step, 5u);
            ctx.immediate_submit([&](VkCommandBuffer cmd) {
                for (uint32_t j = 0; j < batch; ++j) solver.step(ctx, cmd, params, {}, {}, {}, nullptr, (step + j) & 1u);
            });
            step += batch;
        }
        const LiquidSnapshot s = take_liquid_snapshot(ctx, solver);
        char name[64];
        std::snprintf(name, sizeof(name), "dam_break_%u_%gs.qls", bricks, double(t));
        if (!write_capture(folder / name, s)) {
            std::fprintf(stderr, "could not write %s\n", (folder / name).c_str());
            return 1;
        }
        std::printf("%s: %zu liquid voxels\n", name, s.liquid_voxels());
    }
    vkDeviceWaitIdle(ctx.device);
    solver.destroy(ctx);
    return 0;
}
