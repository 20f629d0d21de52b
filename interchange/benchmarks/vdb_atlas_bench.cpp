// Export and import of a full CPU atlas: 2048 bricks of 16^3 cells, every voxel of the
// three scalar channels non-zero, written uncompressed to the temporary folder.

#include "interchange/vdb_atlas.h"
#include "io/vdb_reader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace qh;

sim::CpuSparseAtlas full_atlas() {
    sim::CpuSparseAtlas atlas;
    sim::BrickAtlasConfig config;  // 16^3 cells, 2048 slots
    atlas.size_for(config);
    for (uint32_t n = 0; n < config.max_bricks; ++n) {
        const int32_t slot = atlas.acquire_brick(n % 16, (n / 16) % 16, n / 256);
        for (sim::CpuChannel c : {sim::CpuChannel::density, sim::CpuChannel::temperature, sim::CpuChannel::fuel})
            for (uint32_t i = 0; i < sim::kBrickVoxels; ++i)
                atlas.channel(c, 0)[size_t(slot)][i] = 0.1f + float((n * 512 + i) % 977) * 1e-3f;
    }
    return atlas;
}

std::filesystem::path bench_file() {
    return std::filesystem::temp_directory_path() / ("qh_vdb_atlas_bench_" + std::to_string(::getpid()) + ".vdb");
}

void BM_VdbExportCpuAtlas2048Bricks(benchmark::State& state) {
    const sim::CpuSparseAtlas atlas = full_atlas();
    const auto file = bench_file();
    for (auto _ : state) {
        if (!io::export_cpu_atlas_vdb(atlas, file)) state.SkipWithError("export failed");
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_VdbExportCpuAtlas2048Bricks)->Unit(benchmark::kMillisecond);

void BM_VdbImportCpuAtlas2048Bricks(benchmark::State& state) {
    const auto file = bench_file();
    io::VdbVolume volume;
    if (!io::export_cpu_atlas_vdb(full_atlas(), file) || !io::read_vdb(file, volume)) state.SkipWithError("no file");
    std::filesystem::remove(file);
    sim::CpuSparseAtlas atlas;
    atlas.size_for(sim::BrickAtlasConfig{});
    uint64_t dropped = 0;
    for (auto _ : state) {
        if (!io::import_vdb_to_cpu_atlas(volume, atlas, nullptr, nullptr, &dropped)) state.SkipWithError("import failed");
    }
    state.counters["bricks"] = double(atlas.active_list.size());
    state.counters["dropped"] = double(dropped);
}
BENCHMARK(BM_VdbImportCpuAtlas2048Bricks)->Unit(benchmark::kMillisecond);

}  // namespace
