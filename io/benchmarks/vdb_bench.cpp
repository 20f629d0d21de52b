// OpenVDB writing and reading of a smoke-like volume: 3 grids (density, temperature,
// fuel) of 2048 leaves each, 12 MiB of voxels. bytes_per_second counts decoded voxel
// bytes; file_bytes is the size on disk.
//
// The files stay in $TMPDIR/qh_vdb_bench so that vdb_reference_timing.py can time
// python3-openvdb and vdb_tool on the same volume. When vdb_tool is installed, the
// OpenVDB-written files (codec none, zip, active, blosc) are made from our mode 0
// file, and their reading is measured here too.

#include "io/vdb_reader.h"
#include "io/vdb_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qh::io;

constexpr int kLeavesX = 16, kLeavesY = 16, kLeavesZ = 8;  // 2048 leaves

// A rising plume: density falls off from the axis, with soft wisps; temperature is
// hot near the source; fuel only in the lowest part.
const std::vector<VdbExportGrid>& smoke_volume() {
    static const std::vector<VdbExportGrid> grids = [] {
        std::vector<VdbExportGrid> g(3);
        g[0].name = "density";
        g[1].name = "temperature";
        g[2].name = "fuel";
        for (int lx = 0; lx < kLeavesX; ++lx)
            for (int ly = 0; ly < kLeavesY; ++ly)
                for (int lz = 0; lz < kLeavesZ; ++lz) {
                    VdbLeaf leaves[3];
                    for (VdbLeaf& leaf : leaves) leaf.coord = {lx - 8, ly - 8, lz};
                    for (int v = 0; v < kVdbLeafVoxels; ++v) {
                        const float x = float(lx * 8 + (v >> 6)) - 64.0f;
                        const float y = float(ly * 8 + ((v >> 3) & 7)) - 64.0f;
                        const float z = float(lz * 8 + (v & 7));
                        const float radius = 20.0f + 0.5f * z;
                        const float r = std::sqrt(x * x + y * y);
                        const float wisp = 0.7f + 0.3f * std::sin(0.31f * x + 0.17f * z) * std::cos(0.23f * y - 0.11f * z);
                        const float density = std::max(0.0f, 1.0f - r / radius) * wisp;
                        leaves[0].values[size_t(v)] = density;
                        leaves[1].values[size_t(v)] = density * std::max(0.0f, 1.0f - z / 48.0f) * 1500.0f;
                        leaves[2].values[size_t(v)] = z < 12.0f ? density * 0.5f : 0.0f;
                    }
                    for (int i = 0; i < 3; ++i) g[size_t(i)].leaves.push_back(leaves[i]);
                }
        return g;
    }();
    return grids;
}

constexpr int64_t kVoxelBytes = int64_t(3) * kLeavesX * kLeavesY * kLeavesZ * kVdbLeafVoxels * 4;

fs::path bench_folder() {
    const fs::path folder = fs::temp_directory_path() / "qh_vdb_bench";
    fs::create_directories(folder);
    return folder;
}

fs::path own_file(int32_t mode) { return bench_folder() / ("own_mode" + std::to_string(mode) + ".vdb"); }

void BM_VdbWrite(benchmark::State& state) {
    const int32_t mode = int32_t(state.range(0));
    const fs::path file = own_file(mode);
    for (auto _ : state) {
        std::string error;
        if (!write_vdb(file, {0, 0, 0}, 0.05f, smoke_volume(), &error, mode)) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * kVoxelBytes);
    state.counters["file_bytes"] = double(fs::file_size(file));
}
BENCHMARK(BM_VdbWrite)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void read_file(benchmark::State& state, const fs::path& file) {
    for (auto _ : state) {
        VdbVolume volume;
        std::string error;
        if (!read_vdb(file, volume, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(volume.grids.data());
    }
    state.SetBytesProcessed(state.iterations() * kVoxelBytes);
    std::error_code ec;
    state.counters["file_bytes"] = double(fs::file_size(file, ec));
}

void BM_VdbReadOwn(benchmark::State& state) {
    const int32_t mode = int32_t(state.range(0));
    if (!fs::exists(own_file(mode))) write_vdb(own_file(mode), {0, 0, 0}, 0.05f, smoke_volume(), nullptr, mode);
    read_file(state, own_file(mode));
}
BENCHMARK(BM_VdbReadOwn)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Files OpenVDB itself wrote from our mode 0 file.
void BM_VdbReadOpenVdb(benchmark::State& state, const char* codec) {
    const fs::path source = own_file(0);
    if (!fs::exists(source)) write_vdb(source, {0, 0, 0}, 0.05f, smoke_volume(), nullptr, 0);
    const fs::path file = bench_folder() / (std::string("openvdb_") + codec + ".vdb");
    if (!fs::exists(file)) {
        const std::string command = "vdb_tool -read '" + source.string() + "' -write codec=" + codec + " '" +
                                    file.string() + "' > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vdb_tool is not available");
            return;
        }
    }
    read_file(state, file);
}
BENCHMARK_CAPTURE(BM_VdbReadOpenVdb, none, "none")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VdbReadOpenVdb, zip, "zip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VdbReadOpenVdb, active, "active")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VdbReadOpenVdb, blosc, "blosc")->Unit(benchmark::kMillisecond);

}  // namespace
