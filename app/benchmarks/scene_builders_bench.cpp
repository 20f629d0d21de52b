// Per-frame cost of the scene builders on the main thread: the solver inputs, the
// light packing and the overlay lines of the default scene and of a busy one (51
// objects, eight of them mesh objects, five modifiers), and the graph rebuild that
// follows a structural edit. Overlay arguments: 0 the default scene, 1 the busy
// scene with two mesh shapes taking turns, 2 the busy scene with one mesh shape.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "app/app_shell.h"
#include "app/scene_builders.h"
#include "io/mesh/primitives.h"
#include "scene/modal_transform_tool.h"

namespace {

using namespace qh;
using namespace qh::ui;

// mixed_meshes: the mesh objects alternate between two shapes, so the overlay's
// one-mesh edge cache is rebuilt for each of them every frame; otherwise all of
// them show the torus and the cached edges serve them all.
Scene busy_scene(bool mixed_meshes = true) {
    Scene scene;
    for (int i = 0; i < 4; ++i) {
        for (int32_t kind = 1; kind < kSceneObjectKindCount; ++kind) scene.add_object(static_cast<SceneObjectKind>(kind));
    }
    int mesh_objects = 0;
    for (SceneObject& o : scene.objects) {
        if (o.kind == SceneObjectKind::MeshCollider || o.kind == SceneObjectKind::MeshEmitter) {
            o.mesh_shape = mixed_meshes && mesh_objects++ % 2 ? 2 : 1;  // icosphere and torus take turns
        }
    }
    for (int32_t k = 0; k < 5; ++k) scene.add_modifier(static_cast<SceneModifierKind>(k));
    return scene;
}

ShapeMeshes built_in_shapes() {
    ShapeMeshes shapes;
    shapes.meshes[0] = io::make_twisted_blade(1.6f, 0.28f, 0.05f, 0.6f);
    shapes.meshes[1] = io::make_torus(0.55f, 0.18f, 48, 24);
    shapes.meshes[2] = io::make_icosphere(0.6f, 3);
    return shapes;
}

void BM_BuildSimInputs(benchmark::State& state) {
    const Scene scene = state.range(0) ? busy_scene() : Scene();
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    std::vector<sim::GpuForceField> fields;
    MeshSourceRequest mesh;
    sim::ParticleSettings particles;
    for (auto _ : state) {
        build_sim_inputs(scene, 1.0f, false, emitters, colliders, &fields, &mesh, &particles);
        benchmark::DoNotOptimize(emitters.data());
    }
}
BENCHMARK(BM_BuildSimInputs)->Arg(0)->Arg(1);

void BM_PackLights(benchmark::State& state) {
    const Scene scene = busy_scene();
    std::array<render::ShaderLight, render::kMaxShaderLights> lights{};
    const glm::vec3 sun = sun_direction(-39.0f, 46.0f);
    for (auto _ : state) benchmark::DoNotOptimize(pack_gpu_lights(scene, sun, nullptr, lights));
}
BENCHMARK(BM_PackLights);

void BM_OverlayGeometry(benchmark::State& state) {
    Scene scene = state.range(0) == 0 ? Scene() : busy_scene(state.range(0) == 1);
    ShapeMeshes shapes = built_in_shapes();
    WireMeshCache wire;
    ModalTransformTool tool;
    std::vector<OverlayVertex> out;
    scene.current_frame = 0;
    for (auto _ : state) {
        const OverlayInputs in{scene, tool, false, nullptr, nullptr};
        benchmark::DoNotOptimize(build_overlay_geometry(in, shapes, wire, out));
        ++scene.current_frame;
    }
    state.counters["vertices"] = double(out.size());
}
BENCHMARK(BM_OverlayGeometry)->Arg(0)->Arg(1)->Arg(2);

void BM_GraphRebuild(benchmark::State& state) {
    AppShell shell;  // no device, no window
    shell.scene = state.range(0) ? busy_scene() : Scene();
    const nodes::SimGraph& graph = shell.sim_graph;
    for (auto _ : state) {
        shell.rebuild_sim_graph_from_scene();
        benchmark::DoNotOptimize(graph.nodes.data());
    }
    state.counters["nodes"] = double(graph.nodes.size());
}
BENCHMARK(BM_GraphRebuild)->Arg(0)->Arg(1);

}  // namespace
