// Export and import of a simulation graph at the project node limit, and the import of
// a hostile project: 4095 nodes with two million links.

#include "interchange/ember_graph.h"
#include "io/project/ember_file.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qh;

const nodes::SimGraph& large_graph() {
    static const nodes::SimGraph graph = [] {
        nodes::SimGraph g;
        g.clear();
        for (int n = 0; n < 4095; ++n) {
            const auto type = nodes::SimNodeType(n % nodes::kSimNodeTypeCount);
            g.add_node(type, "node " + std::to_string(n), {float(n % 64) * 10.0f, float(n / 64) * 10.0f});
            g.nodes.back().mesh_path = n % 7 == 0 ? "/data/mesh.obj" : "";
        }
        for (int n = 1; n < 4095; ++n) g.connect(n, n + 1, 0, 0);
        return g;
    }();
    return graph;
}

void BM_EmberExportGraph(benchmark::State& state) {
    for (auto _ : state) {
        io::EmberProject project;
        io::sim_graph_to_ember(large_graph(), project);
        benchmark::DoNotOptimize(project.nodes.data());
    }
}
BENCHMARK(BM_EmberExportGraph)->Unit(benchmark::kMillisecond);

void BM_EmberImportGraph(benchmark::State& state) {
    io::EmberProject project;
    io::sim_graph_to_ember(large_graph(), project);
    for (auto _ : state) {
        nodes::SimGraph graph;
        io::ember_to_sim_graph(project, graph);
        benchmark::DoNotOptimize(graph.nodes.data());
    }
}
BENCHMARK(BM_EmberImportGraph)->Unit(benchmark::kMillisecond);

// Two million distinct links among 4095 nodes: the import drops nothing for being
// unknown or repeated, connects the first 16384 and leaves the rest out. Forward order
// adds each link before its target has links of its own; reverse order makes every
// cycle search walk everything reachable from the target.
void BM_EmberImportTwoMillionLinks(benchmark::State& state) {
    const bool reverse = state.range(0) != 0;
    io::EmberProject project;
    for (int n = 0; n < 4095; ++n) project.add_node(n % 2 ? "Node_Emitter" : "Node_Shape_Primitive");
    project.links.reserve(2'000'000);
    for (uint32_t i = 1; i <= 4095 && project.links.size() < 2'000'000; ++i) {
        const uint32_t a = reverse ? 4096 - i : i;
        for (uint32_t b = a + 1; b <= 4095 && project.links.size() < 2'000'000; ++b)
            project.add_link(a, "Out", b, "In");
    }
    for (auto _ : state) {
        nodes::SimGraph graph;
        io::ember_to_sim_graph(project, graph);
        benchmark::DoNotOptimize(graph.links.data());
    }
}
BENCHMARK(BM_EmberImportTwoMillionLinks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
