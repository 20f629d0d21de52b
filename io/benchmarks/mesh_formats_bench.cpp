// Mesh file writers and readers on a liquid-surface-sized mesh (a 256 x 128 torus:
// 32768 vertices, 65536 triangles). Bytes processed are the file sizes.
#include "io/mesh/alembic_ogawa.h"
#include "io/mesh/glb_reader.h"
#include "io/mesh/glb_writer.h"
#include "io/mesh/obj.h"
#include "io/mesh/primitives.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

// Builds the torus on the first call and returns the same mesh afterwards, so each benchmark's
// timed loop excludes mesh generation.
const qh::io::TriangleMesh& surface() {
    static const qh::io::TriangleMesh mesh = qh::io::make_torus(1.0f, 0.3f, 256, 128);
    return mesh;
}

std::filesystem::path scratch(const char* name) {
    // The process id keeps concurrent benchmark runs from sharing a scratch file; `name` is
    // appended as is, so it carries its own extension.
    return std::filesystem::temp_directory_path() / ("qh_mesh_bench_" + std::to_string(getpid()) + name);
}

template <typename Write>
void run_writer(benchmark::State& state, const char* name, Write write) {
    const auto path = scratch(name);
    for (auto _ : state) {
        if (!write(path, surface(), nullptr)) state.SkipWithError("write failed");
    }
    // Bytes processed uses the size of the file left by the last write, counted once per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}

void BM_WriteObj(benchmark::State& state) { run_writer(state, ".obj", qh::io::write_obj); }
void BM_WriteGlb(benchmark::State& state) { run_writer(state, ".glb", qh::io::write_glb); }
void BM_WriteAlembic(benchmark::State& state) { run_writer(state, ".abc", qh::io::write_alembic_ogawa); }

void BM_ReadObj(benchmark::State& state) {
    const auto path = scratch("_read.obj");
    // The file is written once, before the timed loop, so only reading is measured.
    qh::io::write_obj(path, surface(), nullptr);
    for (auto _ : state) {
        // Declared inside the loop, so every read starts from an empty mesh.
        qh::io::TriangleMesh mesh;
        if (!qh::io::read_obj(path, mesh, nullptr)) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}

void BM_ReadGlb(benchmark::State& state) {
    const auto path = scratch("_read.glb");
    qh::io::write_glb(path, surface(), nullptr);
    for (auto _ : state) {
        qh::io::TriangleMesh mesh;
        if (!qh::io::read_glb_mesh(path, mesh, nullptr)) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}

void BM_ReadAlembic(benchmark::State& state) {
    const auto path = scratch("_read.abc");
    qh::io::write_alembic_ogawa(path, surface(), nullptr);
    for (auto _ : state) {
        qh::io::TriangleMesh mesh;
        // Like the mesh, `frames` is recreated each pass so each read fills empty containers.
        std::vector<std::vector<glm::vec3>> frames;
        if (!qh::io::read_alembic_ogawa(path, mesh, frames, nullptr, nullptr)) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}

void BM_RecomputeNormals(benchmark::State& state) {
    // A mutable copy, because `surface()` is const and `recompute_normals` writes into the mesh.
    qh::io::TriangleMesh mesh = surface();
    for (auto _ : state) {
        mesh.recompute_normals(true);
        // Keeps the compiler from discarding the normal computation as unused.
        benchmark::DoNotOptimize(mesh.normals.data());
    }
    // Items are triangles, counted as indices / 3: the 256 x 128 torus gives 256 * 128 * 2 =
    // 65536.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(mesh.indices.size() / 3));
}

}  // namespace

// The benchmarks run in this order, each reported in milliseconds.
BENCHMARK(BM_WriteObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadObj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAlembic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAlembic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecomputeNormals)->Unit(benchmark::kMillisecond);
