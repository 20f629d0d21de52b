// Time of one simulation-graph evaluation, as the application runs it every frame.

#include <benchmark/benchmark.h>

#include "nodes/sim_graph.h"

namespace {

using qh::nodes::SimGraph;
using qh::nodes::SimNodeType;

// Each preset index from DenseRange(0, 3) is measured separately. t advances by 1/60 per
// iteration, so each evaluation sees a later time, as consecutive frames at 60 Hz would.
void BM_EvaluatePreset(benchmark::State& state) {
    SimGraph graph;
    graph.build_preset(static_cast<int>(state.range(0)));
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.evaluate(t, 1.0f / 60.0f));
        t += 1.0f / 60.0f;
    }
    // The label comes from the preset name, so each run in the report shows which preset it timed.
    state.SetLabel(qh::nodes::sim_graph_preset_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EvaluatePreset)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Fifty nodes: a domain, a solver, emitters and colliders with shapes and colour
// ramps, forces with modulator chains and keyframes, colliders, lights and look
// nodes.
SimGraph fifty_node_graph() {
    SimGraph graph;
    // Clearing first means the fifty-node check below counts only the nodes added here, whatever
    // the default graph held.
    graph.clear();
    graph.add_node(SimNodeType::Domain, "Domain", {0, 0});
    const int32_t solver = graph.add_node(SimNodeType::PyroSolver, "Pyro", {400, 0});
    const int32_t sparks = graph.add_node(SimNodeType::SecondaryParticles, "Sparks", {600, 0});
    graph.connect(solver, sparks, 0, 0);
    const SimNodeType forces[] = {SimNodeType::WindForce, SimNodeType::VortexForce, SimNodeType::TurbulenceForce,
                                  SimNodeType::AttractorForce, SimNodeType::DragForce, SimNodeType::KillBox};
    // Six passes of six nodes each: with the domain, solver and sparks before and eleven nodes
    // after, the total is 3 + 36 + 3 + 8 = 50.
    for (int i = 0; i < 6; ++i) {
        const int32_t emitter = graph.add_node(SimNodeType::PrimitiveEmitter, "Emitter", {200, 0});
        const int32_t shape = graph.add_node(SimNodeType::ShapeNoise, "Shape", {100, 0});
        const int32_t ramp = graph.add_node(SimNodeType::ColorRamp, "Ramp", {100, 0});
        graph.connect(shape, emitter, 0, 0);
        graph.connect(ramp, emitter, 0, 0);
        graph.connect(emitter, solver, 0, 0);
        qh::nodes::SimNode& e = *graph.find_node(emitter);
        // Keys at times 0 and 2 put the emitter's motion curve within the first 120 frames of the
        // benchmark's clock.
        e.get_or_add_track("pos_x")->set_key(0.0f, -0.5f, qh::nodes::kKeySmoothCubic);
        e.get_or_add_track("pos_x")->set_key(2.0f, 0.5f, qh::nodes::kKeySmoothCubic);

        const int32_t force = graph.add_node(forces[i], "Force", {200, 0});
        const int32_t curve = graph.add_node(SimNodeType::CurveMod, "Curve", {100, 0});
        const int32_t noise = graph.add_node(SimNodeType::NoiseMod, "Noise", {100, 0});
        graph.connect(curve, force, 0, 0);
        graph.connect(noise, force, 0, 0);
        graph.connect(force, solver, 0, 0);
        // A single linear key at time 1 gives each force an animated strength track to evaluate.
        graph.find_node(force)->get_or_add_track("strength")->set_key(1.0f, 4.0f, qh::nodes::kKeyLinear);
    }
    for (int i = 0; i < 3; ++i) {
        const int32_t collider = graph.add_node(SimNodeType::PrimitiveCollider, "Collider", {200, 0});
        graph.connect(collider, solver, 0, 0);
    }
    graph.add_node(SimNodeType::DirectionalLight, "Sun", {0, 0});
    graph.add_node(SimNodeType::PointLight, "Point", {0, 0});
    graph.add_node(SimNodeType::SpotLight, "Spot", {0, 0});
    graph.add_node(SimNodeType::AmbientLight, "Ambient", {0, 0});
    graph.add_node(SimNodeType::Shading, "Shading", {0, 0});
    graph.add_node(SimNodeType::Volume, "Volume", {0, 0});
    graph.add_node(SimNodeType::VolumePost, "Post", {0, 0});
    graph.add_node(SimNodeType::MeshCollider, "Mesh", {0, 0});
    return graph;
}

void BM_EvaluateFiftyNodes(benchmark::State& state) {
    const SimGraph graph = fifty_node_graph();
    // SkipWithError marks the run as failed if the node count drifts from 50, so the timing never
    // stands for a different graph.
    if (graph.nodes.size() != 50) state.SkipWithError("the graph should hold 50 nodes");
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.evaluate(t, 1.0f / 60.0f));
        t += 1.0f / 60.0f;
    }
    // The counter reports how many links the graph kept from the connect calls above; the check
    // above does not test this number.
    state.counters["links"] = static_cast<double>(graph.links.size());
}
BENCHMARK(BM_EvaluateFiftyNodes)->Unit(benchmark::kMicrosecond);

}  // namespace
