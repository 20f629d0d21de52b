// Export and import of full atlases: 2048 bricks of 16^3 cells, every voxel of the
// three scalar channels non-zero, written uncompressed to the temporary folder. The
// GPU export reads the same content back from the software driver's atlas (a
// regression baseline there, not a GPU figure).

#include "interchange/vdb_atlas.h"
#include "interchange/vdb_gpu_atlas.h"
#include "io/vdb/vdb_reader.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

using namespace qh;

// Built on the first call and kept for every benchmark in the process, with each of
// config.max_bricks slots acquired and filled.
const sim::CpuPyroSolver& full_atlas() {
    static std::unique_ptr<sim::CpuPyroSolver> atlas;
    if (!atlas) {
        atlas = std::make_unique<sim::CpuPyroSolver>();
        const sim::BrickAtlasConfig config;  // 16^3 cells, 2048 slots
        atlas->init(config, 0);
        for (uint32_t n = 0; n < config.max_bricks; ++n) {
            // Brick n goes to (n mod 16, (n/16) mod 16, n/256), so 2048 bricks fill a 16×16×8
            // block without repeats.
            const int32_t slot = atlas->acquire_brick(n % 16, (n / 16) % 16, n / 256);
            for (sim::CpuChannel c : {sim::CpuChannel::density, sim::CpuChannel::temperature, sim::CpuChannel::fuel})
                for (uint32_t i = 0; i < sim::kBrickVoxels; ++i)
                    atlas->channel(c, 0)[size_t(slot)][i] = 0.1f + float((n * 512 + i) % 977) * 1e-3f;
        }
    }
    return *atlas;
}

std::filesystem::path bench_file() {
    // The process id in the name keeps concurrent runs from writing one file.
    return std::filesystem::temp_directory_path() / ("qh_vdb_atlas_bench_" + std::to_string(::getpid()) + ".vdb");
}

void BM_VdbExportCpuAtlas2048Bricks(benchmark::State& state) {
    const sim::CpuSparseAtlas& atlas = full_atlas();
    const auto file = bench_file();
    for (auto _ : state) {
        if (!io::export_cpu_atlas_vdb(atlas, file)) state.SkipWithError("export failed");
    }
    // Every iteration overwrites the same file, which is removed once after the loop.
    std::filesystem::remove(file);
}
BENCHMARK(BM_VdbExportCpuAtlas2048Bricks)->Unit(benchmark::kMillisecond);

void BM_VdbImportCpuAtlas2048Bricks(benchmark::State& state) {
    const auto file = bench_file();
    io::VdbVolume volume;
    // Written and read once outside the timed loop and then deleted, so only the import from
    // memory is measured.
    if (!io::export_cpu_atlas_vdb(full_atlas(), file) || !io::read_vdb(file, volume)) state.SkipWithError("no file");
    std::filesystem::remove(file);
    sim::CpuSparseAtlas atlas;
    // Sized with the default config, the same as the exported atlas.
    atlas.size_for(sim::BrickAtlasConfig{});
    uint64_t dropped = 0;
    for (auto _ : state) {
        if (!io::import_vdb_to_cpu_atlas(volume, atlas, nullptr, nullptr, &dropped)) state.SkipWithError("import failed");
    }
    // The same atlas is reused across iterations, so the counters show the state after the last
    // import.
    state.counters["bricks"] = double(atlas.active_list.size());
    state.counters["dropped"] = double(dropped);
}
BENCHMARK(BM_VdbImportCpuAtlas2048Bricks)->Unit(benchmark::kMillisecond);

void BM_VdbExportGpuAtlas2048Bricks(benchmark::State& state) {
    // Created once per process. A failed init resets it to null, so this and later runs skip.
    static std::unique_ptr<rhi::VkContext> ctx;
    if (!ctx) {
        ctx = std::make_unique<rhi::VkContext>();
        rhi::VkContextDesc desc;
        desc.app_name = "QuellhavenBench";
        if (ctx->init(desc) != 0) ctx.reset();
    }
    if (!ctx) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    sim::BrickAtlas atlas;
    // The CPU atlas is uploaded once before timing; on failure the GPU atlas is destroyed before
    // returning.
    if (!atlas.init(*ctx, sim::BrickAtlasConfig{}) || !full_atlas().upload_to_gpu_atlas(*ctx, atlas, 0, 0)) {
        state.SkipWithError("atlas set-up failed");
        atlas.destroy(*ctx);
        return;
    }
    const auto file = bench_file();
    for (auto _ : state) {
        if (!io::export_gpu_atlas_vdb(*ctx, atlas, 0, false, 0, file)) state.SkipWithError("export failed");
    }
    std::filesystem::remove(file);
    atlas.destroy(*ctx);
}
BENCHMARK(BM_VdbExportGpuAtlas2048Bricks)->Unit(benchmark::kMillisecond);

}  // namespace
