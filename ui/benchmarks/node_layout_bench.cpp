// Node layout on random graphs of editor sizes up to the project format's cap of
// 4095 nodes. The editors re-layout on every frame of a drag, so the re-layout of
// the largest graph is the figure to hold against a 16 ms frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "ui/node_layout.h"

namespace {

using qh::ui::NodeLayoutItem;
using qh::ui::NodeLayoutLink;

struct RandomGraph {
    std::vector<NodeLayoutItem> items;
    std::vector<NodeLayoutLink> links;
};

// Nodes of editor box sizes spread over a canvas that grows with the count, with
// about one link per node, mostly forward as in real graphs.
RandomGraph random_graph(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    RandomGraph graph;
    const float extent = 300.0f * std::sqrt(static_cast<float>(count));
    std::uniform_real_distribution<float> position(0.0f, extent);
    std::uniform_real_distribution<float> width(186.0f, 260.0f);
    for (int i = 0; i < count; ++i) {
        graph.items.push_back({i + 1, {position(rng), position(rng)}, {width(rng), 76.0f}});
    }
    for (int i = 1; i < count; ++i) {
        std::uniform_int_distribution<int> earlier(1, i);
        graph.links.emplace_back(earlier(rng), i + 1);
    }
    return graph;
}

int count_conflicts(const std::vector<NodeLayoutItem>& items, float margin) {
    int conflicts = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        for (size_t j = i + 1; j < items.size(); ++j) {
            const std::vector<NodeLayoutItem> one{items[j]};
            conflicts += !qh::ui::rect_is_free(one, items[i].position, items[i].size, margin);
        }
    }
    return conflicts;
}

void BM_Relayout(benchmark::State& state) {
    const RandomGraph graph = random_graph(static_cast<int>(state.range(0)), 11);
    std::vector<NodeLayoutItem> items;
    for (auto _ : state) {
        items = graph.items;
        qh::ui::resolve_node_overlaps(items, 1, 24.0f, 36);
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["conflicts_left"] = count_conflicts(items, 24.0f);
}
BENCHMARK(BM_Relayout)->Arg(100)->Arg(1000)->Arg(4095)->Unit(benchmark::kMillisecond);

void BM_AutoLayout(benchmark::State& state) {
    const RandomGraph graph = random_graph(static_cast<int>(state.range(0)), 12);
    std::vector<NodeLayoutItem> items;
    for (auto _ : state) {
        items = graph.items;
        qh::ui::layered_graph_layout(items, graph.links, 72.0f, 28.0f);
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["conflicts_left"] = count_conflicts(items, 28.0f);
}
BENCHMARK(BM_AutoLayout)->Arg(100)->Arg(1000)->Arg(4095)->Unit(benchmark::kMillisecond);

}  // namespace
