#pragma once
// The water-material compile hand-off: at most one background compile of a private
// copy of the shader graph, bursts of edits debounced into one compile, and edits
// made during a compile folded into exactly one follow-up.
//
// States: idle -> running (trigger) -> idle (the poll takes the result). An edit
// while idle marks the compile pending; the poll starts it once kDebounceSeconds
// have passed since the last edit, so a burst compiles once, after its last edit.
// A trigger while running only sets the recompile request, which the poll honours
// right after it took the running compile's result; any number of requests during
// one compile give one further compile. Switching the graph off stops compiles from
// the debounce and from the request; a running compile still finishes and is applied.
//
// The state is a ShaderCompileState the application object holds (a test holds its
// own). The clock, the compiler and the pipeline rebuild are passed in: the
// compiler runs on its own thread and sees nothing but its copy of the graph.
//
// Main thread only, except the compiler call itself.

#include <functional>
#include <future>
#include <string>

#include "nodes/glsl_compiler.h"
#include "nodes/shader_graph.h"

namespace qh::ui {

inline constexpr double kShaderCompileDebounceSeconds = 0.15;

// Text shown when the compiled shaders did not become pipelines.
inline constexpr const char* kWaterPipelineFailedText = "Vulkan graphics pipeline creation failed.";

// The water-material compile's state.
struct ShaderCompileState {
    bool graph_stale = true;             // the graph changed since the last result
    bool running = false;                // a task is in flight
    bool recompile_requested = false;    // asked for while running
    bool pending = false;                // an edit waits for the debounce
    double last_edit_time = 0.0;         // seconds, same clock as the poll's `now`
    std::future<nodes::CompiledWaterShaders> future;  // the task's result; its only link
    double compile_ms = 0.0;             // of the last result
    std::string status;                  // empty after a good result, else the error
    std::string mesh_glsl;               // generated water-mesh GLSL of the last result
};

// Runs on the task's thread with the task's own copy of the graph.
using WaterShaderCompiler = std::function<nodes::CompiledWaterShaders(const nodes::ShaderGraph&)>;
// Turns a good result into pipelines on the main thread; false when that fails.
using WaterPipelineRebuild = std::function<bool(const nodes::CompiledWaterShaders&)>;

// The compiler the program uses: both water variants from the graph.
nodes::CompiledWaterShaders compile_water_shaders_default(const nodes::ShaderGraph& graph);

// Starts a compile of a copy of `graph` on its own thread, or, while one runs, asks
// for one more after it.
void shader_compile_trigger(ShaderCompileState& state, const nodes::ShaderGraph& graph,
                            const WaterShaderCompiler& compiler);

// Once per frame, never blocking: starts a debounced compile that is due, takes a
// finished result (status, GLSL, pipelines through `rebuild`) and starts the
// requested follow-up. Compiles start only while `use_shader_graph` is set. `now`
// is in seconds on the clock of `last_edit_time`.
void shader_compile_poll(ShaderCompileState& state, bool use_shader_graph, double now,
                         const nodes::ShaderGraph& graph, const WaterShaderCompiler& compiler,
                         const WaterPipelineRebuild& rebuild);

// Shutdown: waits for a compile in flight; its result is dropped. Afterwards nothing
// runs and `running` is false.
void shader_compile_wait(ShaderCompileState& state);

}  // namespace qh::ui
