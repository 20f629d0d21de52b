// One VDB cache frame load on the application object, as the tick runs it between
// two frames: the file read, the import into the CPU gas atlas and the upload into
// the GPU gas atlas, for a python3-openvdb fog ball of about 1 M active voxels,
// stored with Blosc (as python3-openvdb writes it) and uncompressed (the same grid
// written again by our writer). python3-openvdb's own read of the same file is
// timed in the same run as the reference. Needs an X display (xvfb-run) and
// python3-openvdb.
//
// Counters (milliseconds per load): read_ms, import_ms, upload_ms (device wait and
// upload), load_ms (the whole AppShell::load_vdb_cache_frame), openvdb_read_ms
// (python3-openvdb's openvdb.read of the grid with delayed loading off, best of 5,
// interpreter start-up excluded), read_ratio = read_ms / openvdb_read_ms and
// load_ratio = load_ms / openvdb_read_ms; voxels (active, from the file), bricks
// (atlas bricks after the import), file_mb.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_shell.h"
#include "app/vdb_cache.h"
#include "interchange/vdb_atlas.h"
#include "io/vdb/vdb_reader.h"
#include "io/vdb/vdb_writer.h"

namespace qh::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBallRadius = 62;  // 4/3 pi 62^3 ~ 1.0 M voxels

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string run_text(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
        if (::pclose(pipe) != 0) out.clear();
    }
    return out;
}

// fog_0000.vdb (Blosc, python3-openvdb) and fog_raw.vdb (uncompressed, our writer),
// made once per run; empty on failure.
fs::path fixture_folder() {
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / "qh_vdb_cache_bench";
        fs::create_directories(dir);
        const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "make_vdb_sequence.py";
        if (run_text("/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "' fog_ 1 " +
                     std::to_string(kBallRadius))
                .empty()) {
            return fs::path{};
        }
        io::VdbVolume volume;
        if (!io::read_vdb(dir / "fog_0000.vdb", volume)) return fs::path{};
        std::vector<io::VdbExportGrid> grids;
        for (const io::VdbGrid& grid : volume.grids) grids.push_back({grid.name, grid.background, grid.leaves});
        const io::VdbGrid& first = volume.grids.front();
        const std::array<float, 3> origin = {float(first.index_to_world[3][0]), float(first.index_to_world[3][1]),
                                             float(first.index_to_world[3][2])};
        if (!io::write_vdb(dir / "fog_raw.vdb", origin, float(first.voxel_size), grids, nullptr,
                           io::kVdbCompressionNone)) {
            return fs::path{};
        }
        return dir;
    }();
    return folder;
}

double openvdb_read_ms(const fs::path& file) {
    const std::string script =
        "import time, pyopenvdb as openvdb\n"
        "best = 1e30\n"
        "for _ in range(5):\n"
        "    t = time.perf_counter(); g = openvdb.read('" + file.string() + "', 'density')\n"
        "    best = min(best, time.perf_counter() - t)\n"
        "print(best * 1000.0)\n";
    const std::string out = run_text("OPENVDB_DISABLE_DELAYED_LOAD=1 /usr/bin/python3 -c \"" + script + "\"");
    return out.empty() ? -1.0 : std::atof(out.c_str());
}

AppShell* started_shell() {
    static AppShell* shell = [] {
        auto* s = new AppShell;  // lives until the process ends, as in the program
        if (!s->init(true, false)) return static_cast<AppShell*>(nullptr);
        s->ensure_cpu_pyro();  // the cache loads into the CPU atlas
        return s;
    }();
    return shell;
}

void BM_VdbCacheFrameLoad(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    const fs::path folder = fixture_folder();
    if (folder.empty()) {
        state.SkipWithError("python3-openvdb could not write the fixture");
        return;
    }
    AppShell* shell = started_shell();
    if (shell == nullptr) {
        state.SkipWithError("start-up failed");
        return;
    }
    const fs::path file = folder / (state.range(0) == 0 ? "fog_0000.vdb" : "fog_raw.vdb");
    const double reference_ms = openvdb_read_ms(file);

    double read_ms = 0.0, import_ms = 0.0, upload_ms = 0.0, load_ms = 0.0;
    uint64_t voxels = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        io::VdbVolume volume;
        if (!io::read_vdb(file, volume)) {
            state.SkipWithError("read failed");
            return;
        }
        read_ms += ms_since(t);
        t = Clock::now();
        io::import_vdb_to_cpu_atlas(volume, shell->cpu_pyro, &shell->vdb_import);
        import_ms += ms_since(t);
        t = Clock::now();
        shell->vk.wait_idle();
        shell->cpu_pyro.upload_to_gpu_atlas(shell->vk, shell->pyro.atlas, shell->pyro.velocity_ping,
                                            shell->pyro.scalar_ping);
        upload_ms += ms_since(t);

        shell->vdb_cache_files = {file};
        shell->vdb_cache_frame = -1;
        if (!shell->load_vdb_cache_frame(0)) {
            state.SkipWithError(shell->status_text.c_str());
            return;
        }
        load_ms += shell->vdb_cache_load_ms;
        voxels = vdb_active_voxels(volume);
        ++runs;
    }
    const double n = double(std::max<int64_t>(1, runs));
    state.counters["read_ms"] = read_ms / n;
    state.counters["import_ms"] = import_ms / n;
    state.counters["upload_ms"] = upload_ms / n;
    state.counters["load_ms"] = load_ms / n;
    state.counters["openvdb_read_ms"] = reference_ms;
    state.counters["read_ratio"] = reference_ms > 0.0 ? (read_ms / n) / reference_ms : 0.0;
    state.counters["load_ratio"] = reference_ms > 0.0 ? (load_ms / n) / reference_ms : 0.0;
    state.counters["voxels"] = double(voxels);
    state.counters["bricks"] = double(shell->cpu_pyro.active_list.size());
    state.counters["file_mb"] = double(fs::file_size(file)) / (1024.0 * 1024.0);
}

// Argument: 0 Blosc (python3-openvdb's file), 1 uncompressed.
BENCHMARK(BM_VdbCacheFrameLoad)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qh::ui
