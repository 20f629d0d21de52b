// Cost of the CPU source passes: curl noise, the force-field acceleration of one
// voxel for each field type, and the emission pass over a brick set around emitters.

#include "core/job_system.h"
#include "sim/pyro/force_type.h"
#include "sim/pyro/cpu_emission.h"
#include "sim/grid/cpu_sparse_atlas.h"
#include "sim/pyro/force_fields.h"
#include "sim/pyro/noise.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace qh::sim;

void BM_CurlNoise(benchmark::State& state) {
    glm::vec3 sum(0.0f);
    uint32_t step = 0;
    for (auto _ : state) {
        sum += curl_noise(glm::vec3(0.3f + 0.013f * float(step++ % 4096u), 1.7f, -2.2f));
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlNoise);

// One field of the given type acting on one voxel.
void BM_ForceFieldAcceleration(benchmark::State& state) {
    GpuForceField field;
    field.type = uint32_t(state.range(0));
    field.radius = 3.0f;
    field.strength = 2.0f;
    field.axis = {0.0f, 0.0f, 1.0f};
    const std::vector<GpuForceField> fields = {field};
    glm::vec3 sum(0.0f);
    uint32_t step = 0;
    for (auto _ : state) {
        // Points along a short line inside the field's radius.
        const glm::vec3 x(0.4f, -0.3f + 0.001f * float(step++ % 1000u), 0.9f);
        sum += force_field_acceleration(x, glm::vec3(1.0f, 0.5f, 0.2f), 0.5f, fields);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForceFieldAcceleration)->DenseRange(0, qh::kForceTypeCount - 1);

// The emission pass on the 16^3-brick default domain with the 216 bricks a sphere
// emitter of radius 0.3 at the box centre activates, plus a box emitter and a kill box.
void BM_EmissionPass(benchmark::State& state) {
    static qh::JobSystem pool(0);
    CpuSparseAtlas atlas;
    atlas.size_for(BrickAtlasConfig{});
    for (uint32_t z = 5; z <= 10; ++z)
        for (uint32_t y = 5; y <= 10; ++y)
            for (uint32_t x = 5; x <= 10; ++x) atlas.acquire_brick(x, y, z);
    GpuEmitter sphere;
    sphere.position = {0.0f, 0.0f, 2.0f};
    sphere.radius = 0.3f;
    sphere.half_extents = glm::vec3(0.3f);
    sphere.density_rate = 1.0f;
    sphere.temperature = 1.0f;
    sphere.noise_mask = 0.5f;
    sphere.tint_mix = 0.5f;
    GpuEmitter box = sphere;
    box.shape = 1.0f;
    box.position = {0.2f, 0.1f, 1.8f};
    GpuForceField kill;
    kill.type = uint32_t(qh::ForceType::KillBox);
    kill.position = {-0.4f, -0.4f, 2.4f};
    kill.falloff = kill.frequency = kill.swirl = 0.1f;
    const std::vector<GpuEmitter> emitters = {sphere, box};
    const std::vector<GpuForceField> fields = {kill};
    qh::JobSystem* jobs = state.range(0) ? &pool : nullptr;
    float time = 0.0f;
    for (auto _ : state) {
        run_emission_pass(atlas, jobs, emitters, {}, fields, time);
        time += 1.0f / 120.0f;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(atlas.active_list.size()) * kBrickVoxels);
    state.SetLabel(state.range(0) ? "pool" : "serial");
}
BENCHMARK(BM_EmissionPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
