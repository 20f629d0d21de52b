// OpenVDB writing and reading of a smoke-like volume: 3 grids (density, temperature,
// fuel) of 2048 leaves each, 12 MiB of voxels. bytes_per_second counts decoded voxel
// bytes; file_bytes is the size on disk.
//
// The files stay in $TMPDIR/qh_vdb_bench so that vdb_reference_timing.py can time
// python3-openvdb and vdb_tool on the same volume. When vdb_tool is installed, the
// OpenVDB-written files (codec none, zip, active, blosc) are made from our mode 0
// file, and their reading is measured here too.
//
// BM_VdbReadBitFlips reads three files with one flipped bit, 10,000 times each (our
// own uncompressed fog ball, vdb_tool's uncompressed fixture and python3-openvdb's
// Blosc fog with tiles), and reports the worst time and peak memory of one read; it
// takes minutes, so run it alone: --benchmark_filter=BitFlips.

#include "io/tests/vdb_fog_volume.h"
#include "io/vdb/vdb_reader.h"
#include "io/vdb/vdb_writer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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

// ---------------------------------------------------------------------------
// Broken files: one flipped bit
// ---------------------------------------------------------------------------

// Reads `bytes` in a forked child, so that each read's peak memory is its own:
// returns whether it was read, its times and how far the child's peak resident set
// rose. False `ran` when the child did not report (a crash).
struct FlipRead {
    bool ran = false;
    bool accepted = false;
    double ms = 0.0;      // wall clock
    double cpu_ms = 0.0;  // user and system time: the machine's load does not count
    int64_t peak_growth = 0;
};

FlipRead read_in_child(const std::vector<uint8_t>& bytes) {
    FlipRead result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        VdbVolume volume;
        const bool ok = read_vdb_bytes(bytes.data(), bytes.size(), volume);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
        const double cpu_ms = 1e3 * (seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                                     seconds(before.ru_stime));
        const double report[4] = {ok ? 1.0 : 0.0, ms, double((int64_t{after.ru_maxrss} - before.ru_maxrss) * 1024),
                                  cpu_ms};
        const bool written = ::write(fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    double report[4] = {0, 0, 0, 0};
    const bool read_all = ::read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ran = read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.accepted = report[0] == 1.0;
    result.ms = report[1];
    result.peak_growth = int64_t(report[2]);
    result.cpu_ms = report[3];
    return result;
}

// 10,000 single-bit flips of a fixture, at seeded random places (every run flips the
// same bits): the worst read time and peak memory growth of any one of them, and
// how many flipped files were still accepted. A broken file must be answered in
// well under 2 s and 256 MiB.
// Our uncompressed fog ball in four root nodes (923,367 bytes): one flipped bit in
// its topology used to cost seconds and a gigabyte.
fs::path own_fog_file() {
    const fs::path file = bench_folder() / "own_fog_mode0.vdb";
    if (!fs::exists(file))
        write_vdb(file, {0, 0, 0}, 0.1f, {qh::io::testing_support::fog_ball_grid()}, nullptr, kVdbCompressionNone);
    return file;
}

void BM_VdbReadBitFlips(benchmark::State& state, const char* fixture) {
    constexpr int kFlips = 10000;
    const fs::path path = std::string(fixture) == "own_fog" ? own_fog_file()
                                                             : fs::path(QH_IO_TEST_DATA_DIR) / "vdb" / fixture;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (original.empty()) {
        state.SkipWithError(("missing fixture " + path.string()).c_str());
        return;
    }
    double worst_ms = 0.0;
    double worst_cpu_ms = 0.0;
    int64_t worst_peak = 0;
    int accepted = 0;
    int crashed = 0;
    uint64_t worst_cpu_bit = 0;
    for (auto _ : state) {
        std::mt19937_64 random(74);
        std::vector<uint8_t> flipped = original;
        for (int i = 0; i < kFlips; ++i) {
            const uint64_t bit = random() % (uint64_t(original.size()) * 8);
            flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
            const FlipRead r = read_in_child(flipped);
            flipped[bit / 8] = original[bit / 8];
            if (!r.ran) ++crashed;
            if (r.accepted) ++accepted;
            worst_ms = std::max(worst_ms, r.ms);
            if (r.cpu_ms > worst_cpu_ms) {
                worst_cpu_ms = r.cpu_ms;
                worst_cpu_bit = bit;
            }
            worst_peak = std::max(worst_peak, r.peak_growth);
        }
    }
    state.counters["file_bytes"] = double(original.size());
    state.counters["worst_ms"] = worst_ms;
    state.counters["worst_cpu_ms"] = worst_cpu_ms;
    state.counters["worst_cpu_bit"] = double(worst_cpu_bit);
    state.counters["worst_peak_MiB"] = double(worst_peak) / double(1 << 20);
    state.counters["accepted"] = accepted;
    state.counters["crashed"] = crashed;
    if (crashed > 0) state.SkipWithError("a flipped file crashed the reader");
}
BENCHMARK_CAPTURE(BM_VdbReadBitFlips, own_fog_none, "own_fog")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_VdbReadBitFlips, tool_float_none, "tool_float_none.vdb")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_VdbReadBitFlips, py_fog_tiles, "py_fog_tiles.vdb")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
