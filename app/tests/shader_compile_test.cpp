#include "app/shader_compile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qh::ui {
namespace {

// A compiler whose compiles wait until the test releases them, and which records
// what each compile saw.
struct GatedCompiler {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
    std::vector<size_t> node_counts;  // of the graph each compile was given
    bool next_ok = true;
    std::string next_log;

    nodes::CompiledWaterShaders compile(const nodes::ShaderGraph& graph) {
        std::unique_lock<std::mutex> lock(mutex);
        const int index = started++;
        node_counts.push_back(graph.nodes.size());
        changed.notify_all();
        changed.wait(lock, [&] { return released > index; });
        nodes::CompiledWaterShaders result;
        result.ok = next_ok;
        result.log = next_log;
        result.mesh_glsl = "// compile " + std::to_string(index);
        result.mesh_spirv = {0x07230203u, static_cast<uint32_t>(index)};
        result.compile_ms = 10.0 + index;
        return result;
    }
    void release_one() {
        std::lock_guard<std::mutex> lock(mutex);
        ++released;
        changed.notify_all();
    }
    int started_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
    // The task starts on its own thread: waits (up to 5 s) until n compiles began.
    int wait_for_starts(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return started >= n; });
        return started;
    }
};

// The compile state, owned by the test, with names for its fields.
struct CompileFixture : ::testing::Test {
    bool use_shader_graph = true;
    ShaderCompileState state{.status = "old status"};
    bool& graph_stale = state.graph_stale;
    bool& running = state.running;
    bool& recompile_requested = state.recompile_requested;
    bool& pending = state.pending;
    double& last_edit_time = state.last_edit_time;
    std::future<nodes::CompiledWaterShaders>& future = state.future;
    double& compile_ms = state.compile_ms;
    std::string& status = state.status;
    std::string& mesh_glsl = state.mesh_glsl;

    nodes::ShaderGraph graph;
    std::shared_ptr<GatedCompiler> gate = std::make_shared<GatedCompiler>();
    WaterShaderCompiler compiler = [g = gate](const nodes::ShaderGraph& graph) { return g->compile(graph); };
    int rebuilds = 0;
    bool rebuild_succeeds = true;
    std::vector<uint32_t> rebuilt_spirv;
    WaterPipelineRebuild rebuild = [this](const nodes::CompiledWaterShaders& result) {
        ++rebuilds;
        rebuilt_spirv = result.mesh_spirv;
        return rebuild_succeeds;
    };

    ~CompileFixture() override {
        // Never leave a compile blocked behind the gate.
        for (int i = 0; i < 8; ++i) gate->release_one();
        shader_compile_wait(state);
    }

    // What the shader editor does on an edit.
    void edit(double now) {
        pending = true;
        last_edit_time = now;
        graph_stale = true;
    }
    void poll(double now) { shader_compile_poll(state, use_shader_graph, now, graph, compiler, rebuild); }
    // Lets the running compile finish and waits until its result is ready.
    void finish_running_compile() {
        ASSERT_TRUE(running);
        gate->release_one();
        future.wait();
    }
};

TEST_F(CompileFixture, BurstOfEditsCompilesOnceAfterTheLastEdit) {
    // Edits at 0, 0.05 and 0.10 s, polled every 10 ms on an injected clock.
    double first_start = -1.0;
    for (int tick = 0; tick <= 50; ++tick) {
        const double now = tick * 0.01;
        if (tick == 0 || tick == 5 || tick == 10) edit(now);
        poll(now);
        if (running && first_start < 0.0) first_start = now;
    }
    EXPECT_NEAR(first_start, 0.25, 0.011);
    finish_running_compile();
    poll(0.6);
    EXPECT_EQ(gate->started_count(), 1);
    EXPECT_FALSE(running);
    EXPECT_FALSE(pending);
    EXPECT_FALSE(graph_stale);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(CompileFixture, EditsDuringACompileGiveExactlyOneMore) {
    enum Edit { Trigger, MarkPending, Both };
    for (const Edit kind : {Trigger, MarkPending, Both}) {
        SCOPED_TRACE(kind);
        const int before = gate->started_count();
        shader_compile_trigger(state, graph, compiler);
        ASSERT_TRUE(running);
        // Three edits while the first compile runs.
        for (int i = 0; i < 3; ++i) {
            const double now = 0.01 * i;
            if (kind != MarkPending) shader_compile_trigger(state, graph, compiler);
            if (kind != Trigger) edit(now);
            poll(now);
        }
        EXPECT_EQ(gate->wait_for_starts(before + 1), before + 1);

        finish_running_compile();
        // Taking the first result starts the follow-up at once (requested) or once
        // the last edit is 0.15 s old (pending).
        poll(1.0);
        for (int tick = 1; tick < 30 && !running; ++tick) poll(1.0 + 0.01 * tick);
        ASSERT_TRUE(running);
        EXPECT_EQ(gate->wait_for_starts(before + 2), before + 2);

        finish_running_compile();
        for (int tick = 0; tick < 60; ++tick) poll(2.0 + 0.01 * tick);
        EXPECT_FALSE(running);
        EXPECT_FALSE(recompile_requested);
        EXPECT_FALSE(pending);
        EXPECT_EQ(gate->started_count(), before + 2);
    }
}

TEST_F(CompileFixture, GraphOffStopsDebouncedCompilesButNotADirectTrigger) {
    use_shader_graph = false;
    edit(0.0);
    for (int tick = 0; tick < 50; ++tick) poll(0.01 * tick);
    EXPECT_EQ(gate->started_count(), 0);
    EXPECT_TRUE(pending);

    shader_compile_trigger(state, graph, compiler);
    EXPECT_TRUE(running);
    EXPECT_FALSE(pending);
    shader_compile_trigger(state, graph, compiler);  // a request while running
    finish_running_compile();
    poll(1.0);
    // The running compile is still applied, the request is not honoured.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(running);
    EXPECT_EQ(gate->started_count(), 1);
}

TEST_F(CompileFixture, ResultDecidesStatusAndPipelines) {
    struct Case {
        const char* name;
        bool compile_ok;
        const char* log;
        bool rebuild_ok;
        int rebuilds;
        const char* status;
    };
    const Case cases[] = {
        {"good", true, "", true, 1, ""},
        {"compile error", false, "Mesh shader error:\nERROR: 0:12: 'foo' : undeclared identifier", true, 0,
         "Mesh shader error:\nERROR: 0:12: 'foo' : undeclared identifier"},
        {"pipeline failure", true, "", false, 1, "Vulkan graphics pipeline creation failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuilds = 0;
        status = "old status";
        graph_stale = true;
        gate->next_ok = c.compile_ok;
        gate->next_log = c.log;
        rebuild_succeeds = c.rebuild_ok;
        shader_compile_trigger(state, graph, compiler);
        poll(0.0);  // not finished: nothing taken
        EXPECT_TRUE(running);
        EXPECT_EQ(status, "old status");
        finish_running_compile();
        poll(0.0);
        EXPECT_FALSE(running);
        EXPECT_FALSE(graph_stale);
        EXPECT_EQ(rebuilds, c.rebuilds);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(mesh_glsl.rfind("// compile ", 0), 0u);  // the GLSL view shows every result
        EXPECT_GT(compile_ms, 0.0);
    }
}

TEST_F(CompileFixture, TheTaskCompilesTheGraphAsItWasWhenStarted) {
    const size_t nodes_at_start = graph.nodes.size();
    shader_compile_trigger(state, graph, compiler);
    // The editor goes on editing the shell's graph while the compile runs.
    graph.add_node(nodes::ShaderNodeType::Math, {10.0f, 10.0f});
    graph.nodes.clear();
    finish_running_compile();
    poll(0.0);
    ASSERT_EQ(gate->node_counts.size(), 1u);
    EXPECT_EQ(gate->node_counts[0], nodes_at_start);
}

TEST_F(CompileFixture, PollWithoutATaskDoesNothing) {
    running = true;  // a flag without a future, as after a lost task
    poll(5.0);
    EXPECT_TRUE(running);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(status, "old status");
}

TEST_F(CompileFixture, ShutdownWaitsForTheRunningCompile) {
    shader_compile_trigger(state, graph, compiler);
    std::thread releaser([g = gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g->release_one();
    });
    shader_compile_wait(state);
    EXPECT_FALSE(running);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    releaser.join();
    EXPECT_EQ(rebuilds, 0);  // the result is dropped, the device is going away
}

}  // namespace
}  // namespace qh::ui
