// .ember projects: encoding, decoding, and the files on disk, for a project at the
// node limit (4095 nodes of 20 properties), and the summary of a hostile file with
// 4095 emitters and two million links.

#include "io/project/ember_file.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace qh::io;

// Built once: every node gets 20 properties that cycle through number, vec3, string, int and bool
// by k % 5, and every third node (n % 3 == 0) is an emitter.
const EmberProject& large_project() {
    static const EmberProject project = [] {
        EmberProject p;
        for (uint32_t n = 0; n < kEmberMaxNodes; ++n) {
            EmberNode& node = p.add_node(n % 3 == 0 ? "Node_Emitter" : "Node_Force_Vortex");
            for (int k = 0; k < 20; ++k) {
                const std::string key = "property_" + std::to_string(k);
                switch (k % 5) {
                case 0: node.properties.push_back(make_number_property(key, n * 0.5 + k)); break;
                case 1: node.properties.push_back(make_vec3_property(key, {1.0 * n, 2.0, 3.0})); break;
                case 2: node.properties.push_back(make_string_property(key, "value of node " + std::to_string(n))); break;
                case 3: node.properties.push_back(make_int_property(key, n)); break;
                default: node.properties.push_back(make_bool_property(key, true)); break;
                }
            }
        }
        // A chain linking n's "Out" to n + 1's "In" for n starting at 1, giving kEmberMaxNodes - 1
        // links.
        for (uint32_t n = 1; n < kEmberMaxNodes; ++n) p.add_link(n, "Out", n + 1, "In");
        return p;
    }();
    return project;
}

void BM_EmberEncode(benchmark::State& state) {
    std::string bytes;
    for (auto _ : state) {
        encode_ember(large_project(), bytes, nullptr);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Uses the size from the last encode; each encode produces the same bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_EmberEncode)->Unit(benchmark::kMillisecond);

void BM_EmberDecode(benchmark::State& state) {
    std::string bytes;
    // Encoded once outside the loop, so only decoding is timed.
    encode_ember(large_project(), bytes, nullptr);
    for (auto _ : state) {
        // A fresh project on each iteration, so every decode starts empty.
        EmberProject project;
        decode_ember(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), project, nullptr);
        benchmark::DoNotOptimize(project.nodes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_EmberDecode)->Unit(benchmark::kMillisecond);

// Through the file system: the write includes the temporary file, fsync and rename.
void BM_EmberWriteAndReadFile(benchmark::State& state) {
    // The process id in the name keeps concurrent runs from sharing a file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qh_ember_bench_" + std::to_string(getpid()) + ".ember");
    for (auto _ : state) {
        write_ember(path, large_project(), nullptr);
        EmberProject project;
        read_ember(path, project, nullptr);
        benchmark::DoNotOptimize(project.nodes.data());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_EmberWriteAndReadFile)->Unit(benchmark::kMillisecond);

// 4095 nodes alternating emitter and shape primitive, two million links between
// them: the read copies 4 million socket names and the summary finds each emitter's
// first shape link.
void BM_EmberDecodeTwoMillionLinks(benchmark::State& state) {
    const uint32_t nodes = kEmberMaxNodes, links = 2'000'000;
    // Three NUL-separated names at offsets 0, 13 and 34. sizeof also counts the final terminator.
    const char strings[] = "Node_Emitter\0Node_Shape_Primitive\0s";
    const uint64_t props_at = 112 + 56ull * (nodes + 1) + 120;
    const uint64_t links_at = props_at + 72;
    // The link table holds links + 1 records of 32 bytes; the strings start after it and a
    // 116-byte gap.
    const uint64_t strings_at = links_at + 32ull * (links + 1) + 116;
    // Zero-filled up to the strings, so every field not written below is 0.
    std::string bytes(strings_at, '\0');
    bytes.append(strings, sizeof strings);
    bytes.append(4, '\0');
    auto u32 = [&bytes](uint64_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    std::memcpy(bytes.data(), "VivivAzi", 8);
    u32(16, uint32_t(bytes.size()));
    u32(28, 112), u32(32, nodes + 1), u32(52, uint32_t(props_at)), u32(56, 1), u32(60, uint32_t(links_at)),
        u32(64, links + 1);
    for (uint32_t i = 1; i <= nodes; ++i) {
        // Odd nodes point at "Node_Emitter" (offset 0, length 12); even nodes at
        // "Node_Shape_Primitive" (offset 13, length 20).
        u32(112 + 56ull * i + 16, uint32_t(strings_at + (i % 2 == 0 ? 13 : 0)));
        u32(112 + 56ull * i + 20, i % 2 == 0 ? 20 : 12);
    }
    for (uint32_t j = 1; j <= links; ++j) {
        const uint64_t at = links_at + 32ull * j;
        // Endpoints spread over 1..nodes; with nodes = 4095, j = 1 links 3825 to 2355. For large j
        // the unsigned product wraps, which still lands in range. Both sockets name the
        // one-character string at offset 34.
        u32(at, 1 + (j * 7919u) % nodes), u32(at + 4, uint32_t(strings_at + 34)), u32(at + 8, 1);
        u32(at + 12, 1 + (j * 104729u) % nodes), u32(at + 16, uint32_t(strings_at + 34)), u32(at + 20, 1);
    }
    for (auto _ : state) {
        EmberProject project;
        // A failed decode marks the run as an error instead of timing a rejected file.
        if (!decode_ember(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), project, nullptr))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(project.emitters.data());
    }
}
BENCHMARK(BM_EmberDecodeTwoMillionLinks)->Unit(benchmark::kMillisecond);

}  // namespace
