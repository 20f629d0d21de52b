// Cold and warm compiles of the generated water shaders. The cold case must run first
// in the process: it includes glslang's one-time set-up and the include-list build.
#include "nodes/glsl_compiler.h"
#include "nodes/water_glsl_generator.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CompileWaterShadersCold(benchmark::State& state) {
    const qh::nodes::ShaderGraph graph;
    for (auto _ : state) {
        const auto compiled = qh::nodes::compile_water_shaders(graph);
        if (!compiled.ok) state.SkipWithError(compiled.log.c_str());
        state.counters["compile_ms"] = compiled.compile_ms;
    }
}
BENCHMARK(BM_CompileWaterShadersCold)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CompileWaterShadersWarm(benchmark::State& state) {
    qh::nodes::ShaderGraph graph;
    graph.build_preset(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto compiled = qh::nodes::compile_water_shaders(graph);
        if (!compiled.ok) state.SkipWithError(compiled.log.c_str());
        benchmark::DoNotOptimize(compiled.mesh_spirv.data());
    }
}
BENCHMARK(BM_CompileWaterShadersWarm)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_GenerateWaterGlsl(benchmark::State& state) {
    qh::nodes::ShaderGraph graph;
    graph.build_preset(3);
    for (auto _ : state) {
        std::string text = qh::nodes::generate_water_glsl(graph, 1);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_GenerateWaterGlsl);

}  // namespace
