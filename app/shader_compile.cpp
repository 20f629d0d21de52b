/*
 * Runs the water-material compile hand-off on a ShaderCompileState that all three functions share.
 * The trigger starts an async task on a copy of the graph, or only records a follow-up when one is
 * running. The poll is called once per frame: it starts a debounced compile that is due, takes a
 * finished result without blocking and starts the follow-up. The wait is for shutdown. The future
 * is the only link between the main thread and the task.
 */
#include "app/shader_compile.h"

#include <chrono>
#include <utility>

namespace qh::ui {

nodes::CompiledWaterShaders compile_water_shaders_default(const nodes::ShaderGraph& graph) {
    return nodes::compile_water_shaders(graph);
}

void shader_compile_trigger(ShaderCompileState& state, const nodes::ShaderGraph& graph,
                            const WaterShaderCompiler& compiler) {
    if (state.running) {
        state.recompile_requested = true;
        return;
    }
    // Both flags are cleared before the copy is taken, so every edit made up to this point is in
    // this compile.
    state.recompile_requested = false;
    state.pending = false;
    state.running = true;
    // The task owns its copy of the graph and of the compiler: the editor may change
    // the shell's graph while it runs.
    state.future = std::async(std::launch::async,
                              [compiler, graph_copy = graph]() { return compiler(graph_copy); });
}

void shader_compile_poll(ShaderCompileState& state, bool use_shader_graph, double now,
                         const nodes::ShaderGraph& graph, const WaterShaderCompiler& compiler,
                         const WaterPipelineRebuild& rebuild) {
    // For example, with last_edit_time 10.00, a poll at 10.10 waits (0.10 < 0.15) and a poll at
    // 10.15 starts the compile.
    if (state.pending && !state.running && use_shader_graph &&
        now - state.last_edit_time >= kShaderCompileDebounceSeconds) {
        shader_compile_trigger(state, graph, compiler);
    }
    if (!state.running || !state.future.valid()) return;
    if (state.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;

    // get() leaves the future invalid, so later polls return early until the next trigger.
    nodes::CompiledWaterShaders result = state.future.get();
    state.running = false;
    state.compile_ms = result.compile_ms;
    state.mesh_glsl = std::move(result.mesh_glsl);
    state.graph_stale = false;
    if (result.ok) {
        // An empty status means the shaders compiled and became pipelines. rebuild is called only
        // for a good result.
        state.status = rebuild(result) ? std::string() : std::string(kWaterPipelineFailedText);
    } else {
        state.status = std::move(result.log);
    }

    // The follow-up copies the graph as it is now, so all edits made during the compile go into
    // one compile. The trigger clears the request again.
    if (state.recompile_requested && use_shader_graph) shader_compile_trigger(state, graph, compiler);
}

void shader_compile_wait(ShaderCompileState& state) {
    if (state.future.valid()) state.future.wait();
    // The future keeps its result, but with running false the poll returns early and never takes
    // it.
    state.running = false;
}

}  // namespace qh::ui
