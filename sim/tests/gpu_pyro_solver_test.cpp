// The GPU pyro solver on the software driver, against closed forms and against the
// CPU solver it follows. GPU states are read back through download_gpu_atlas into
// a CPU atlas, so both backends are read the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/codec/half_float.h"
#include "rhi/gpu_buffer.h"
#include "testing/gpu_test_context.h"
#include "sim/pyro/benchmark_scene.h"
#include "sim/grid/cpu_atlas_upload.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/pyro/pyro_scene_metrics.h"
#include "sim/pyro/pyro_push.h"
#include "sim/pyro/pyro_solver.h"

namespace qh::sim {
namespace {

float to_half(float v) { return io::half_to_float(io::float_to_half(v)); }

BrickAtlasConfig small_config(uint32_t dims = 4, uint32_t slots = 64) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = slots;
    return config;
}

// Every coefficient 0 but the ones a case sets.
PyroParams quiet_params() {
    PyroParams p;
    p.buoyancy = p.smoke_weight = p.vorticity = p.turbulence = p.forces_extra = 0.0f;
    p.ignition_temperature = p.burn_rate = p.heat_release = p.smoke_yield = 0.0f;
    p.expansion = p.cooling = p.dissipation = 0.0f;
    return p;
}

// One solver for the suite, its pipelines built once. A case takes it empty, with the
// atlas of its configuration: rebuilt when the configuration differs from the last
// case's (the pipelines stay), else reset; either way nothing of an earlier case
// remains (pings, time, warm-start pressure and open-face flow included).
struct SuiteSolver {
    PyroSolver* solver = nullptr;
    BrickAtlasConfig config;
};

SuiteSolver& suite_solver_slot() {
    static SuiteSolver slot;
    return slot;
}

bool same_config(const BrickAtlasConfig& a, const BrickAtlasConfig& b) {
    return a.dims == b.dims && a.max_bricks == b.max_bricks && a.domain_min == b.domain_min &&
           a.domain_max == b.domain_max && a.liquid == b.liquid && a.closed_walls == b.closed_walls;
}

PyroSolver* suite_solver(const rhi::VkContext& ctx, const BrickAtlasConfig& config) {
    SuiteSolver& slot = suite_solver_slot();
    if (!slot.solver) {
        slot.solver = new PyroSolver;
        if (!slot.solver->init(ctx, config)) {
            delete slot.solver;
            slot.solver = nullptr;
            return nullptr;
        }
        slot.config = config;
        return slot.solver;
    }
    if (!same_config(slot.config, config)) {
        if (!slot.solver->resize_domain(ctx, config)) return nullptr;
        slot.config = config;
    }
    return slot.solver->reset(ctx) ? slot.solver : nullptr;
}

class GpuPyroSolver : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        SuiteSolver& slot = suite_solver_slot();
        const rhi::VkContext* ctx = rhi::testing_support::shared_context_slot();
        if (slot.solver && ctx) {
            vkDeviceWaitIdle(ctx->device);
            slot.solver->destroy(*ctx);
        }
        delete slot.solver;
        slot.solver = nullptr;
    }
};

bool gpu_steps(const rhi::VkContext& ctx, PyroSolver& solver, const PyroParams& params, uint32_t steps,
               const std::vector<GpuEmitter>& emitters, const std::vector<GpuCollider>& colliders = {},
               const std::vector<GpuForceField>& fields = {}, uint32_t steps_per_submit = 1) {
    for (uint32_t done = 0; done < steps; done += steps_per_submit) {
        const uint32_t n = std::min(steps_per_submit, steps - done);
        if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
                for (uint32_t i = 0; i < n; ++i) solver.step(ctx, cmd, params, emitters, colliders, fields, nullptr, 0);
            })) {
            return false;
        }
    }
    return true;
}

bool download(const rhi::VkContext& ctx, const PyroSolver& solver, CpuSparseAtlas& out) {
    return download_gpu_atlas(ctx, solver.atlas, solver.velocity_ping, solver.scalar_ping, out);
}

// Value of channel c at global voxel v of an atlas's current copy; 0 without a brick.
float value_at(const CpuSparseAtlas& atlas, CpuChannel c, const glm::ivec3& v) {
    const bool velocity = uint32_t(c) < 3;
    return sample_voxel(atlas, atlas.channel(c, velocity ? atlas.velocity_ping : atlas.scalar_ping), v);
}

GpuEmitter box_emitter(const glm::vec3& centre, float half, float density_rate) {
    GpuEmitter e;
    e.position = centre;
    e.radius = half;
    e.half_extents = glm::vec3(half);
    e.shape = 1.0f;
    e.velocity = glm::vec3(0.0f);
    e.density_rate = density_rate;
    e.temperature = 0.0f;
    e.fuel_rate = 0.0f;
    e.noise_mask = 0.0f;
    e.tint_mix = 0.0f;
    return e;
}

// Rounds the current copies of every channel, and the flame, to half precision, so
// that the CPU state and its upload hold the same numbers.
void round_to_half(CpuPyroSolver& cpu) {
    for (uint32_t c = 0; c < kCpuChannelCount; ++c) {
        const uint32_t copy = c < 3 ? cpu.velocity_ping : cpu.scalar_ping;
        for (uint32_t slot : cpu.active_list) {
            float* b = cpu.channels[c][copy].brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) b[i] = to_half(b[i]);
        }
    }
    for (uint32_t slot : cpu.active_list) {
        float* f = cpu.flame.brick(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) f[i] = to_half(f[i]);
    }
}

// A box emitter with noise 0 and only its rate and the dissipation non-zero: after
// one step every voxel inside holds rate x exp(-dissipation h) (the last substep's
// emission restores the rate, its combustion decays it; nothing moves), every voxel
// outside 0. Then a CPU fire state is uploaded and both backends take one substep
// from it: density, temperature, fuel and colour agree within half precision.
TEST_F(GpuPyroSolver, StaticBlobAndSameStartMatchTheCpu) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_config();
    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    CpuSparseAtlas gpu;
    ASSERT_TRUE(gpu.size_for(config));

    {
        SCOPED_TRACE("static blob");
        PyroParams params = quiet_params();
        params.dissipation = 0.5f;
        const float rate = 0.8f;
        const std::vector<GpuEmitter> emitters = {box_emitter({0.0f, 0.0f, 1.0f}, 0.5f, rate)};
        ASSERT_TRUE(gpu_steps(ctx, solver, params, 1, emitters));
        ASSERT_TRUE(download(ctx, solver, gpu));
        const float h = params.dt / float(params.substeps);
        const float want = rate * std::exp(-params.dissipation * h);
        uint32_t inside = 0;
        float worst = 0.0f;
        for (uint32_t slot : gpu.active_list) {
            const glm::ivec3 origin = glm::ivec3(gpu.brick_info[slot]) * 8;
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                const glm::ivec3 v = origin + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
                const glm::vec3 p = voxel_center(gpu.config.domain_min, gpu.voxel_size, v);
                const bool in_box = std::fabs(p.x) < 0.5f && std::fabs(p.y) < 0.5f && std::fabs(p.z - 1.0f) < 0.5f;
                const float d = value_at(gpu, CpuChannel::density, v);
                inside += in_box ? 1u : 0u;
                worst = std::max(worst, std::fabs(d - (in_box ? want : 0.0f)));
                EXPECT_EQ(value_at(gpu, CpuChannel::velocity_z, v), 0.0f);
            }
        }
        EXPECT_EQ(inside, 8u * 8u * 8u);  // 1 m box, voxel 1/8 m
        EXPECT_LE(worst, want / 1024.0f) << "closed form " << want;
        ASSERT_TRUE(solver.reset(ctx));
    }

    {
        SCOPED_TRACE("same start");
        GpuEmitter fire = default_fire_emitter();
        fire.noise_mask = 0.0f;
        const std::vector<GpuEmitter> emitters = {fire};
        CpuPyroSolver cpu;
        ASSERT_TRUE(cpu.init(config, 1));
        PyroParams params;
        for (int i = 0; i < 6; ++i) cpu.step(params, emitters, {}, {}, false);
        round_to_half(cpu);
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, solver.atlas, cpu.velocity_ping, cpu.scalar_ping));
        solver.velocity_ping = cpu.velocity_ping;
        solver.scalar_ping = cpu.scalar_ping;
        solver.sim_time = cpu.sim_time;

        params.substeps = 1;
        params.vorticity = params.turbulence = params.forces_extra = 0.0f;
        params.maccormack_clamp = true;
        ASSERT_TRUE(gpu_steps(ctx, solver, params, 1, emitters));
        cpu.step(params, emitters, {}, {}, false);
        ASSERT_TRUE(download(ctx, solver, gpu));
        // Both backends conserve density: the GPU's factor of the substep is the CPU's.
        std::vector<float> budget(solver.density_budget.size / 4);
        ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, solver.density_budget, budget.data(), budget.size() * 4, 0));
        const float gpu_factor = budget[size_t(config.max_bricks) * kDensityRecordFloats];
        std::printf("density factor of the substep: CPU %.6f, GPU %.6f\n", cpu.density_correction, gpu_factor);
        EXPECT_NE(cpu.density_correction, 1.0f);
        EXPECT_NEAR(gpu_factor, cpu.density_correction, 2e-4f);

        const CpuChannel compared[7] = {CpuChannel::density, CpuChannel::temperature, CpuChannel::fuel,
                                        CpuChannel::color_r, CpuChannel::color_g,     CpuChannel::color_b,
                                        CpuChannel::tint_weight};
        float worst[7] = {};
        uint32_t voxels = 0;
        double mass_cpu = 0.0, mass_gpu = 0.0;
        for (uint32_t slot : cpu.active_list) {
            const glm::ivec3 cell(cpu.brick_info[slot]);
            if (gpu.brick_lookup[brick_cell_index(gpu, uint32_t(cell.x), uint32_t(cell.y), uint32_t(cell.z))] < 0)
                continue;
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                const glm::ivec3 v = cell * 8 + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6);
                ++voxels;
                for (int c = 0; c < 7; ++c) {
                    float want = value_at(cpu, compared[c], v);
                    const float got = value_at(gpu, compared[c], v);
                    worst[c] = std::max(worst[c], std::fabs(got - want) - std::fabs(want) / 1024.0f);
                    if (c == 0) {
                        mass_cpu += want;
                        mass_gpu += got;
                    }
                }
            }
        }
        EXPECT_GT(voxels, 4000u);
        EXPECT_GT(mass_cpu, 10.0);
        const char* names[7] = {"density", "temperature", "fuel", "red", "green", "blue", "tint weight"};
        for (int c = 0; c < 7; ++c) EXPECT_LE(worst[c], 2e-3f) << names[c];
        EXPECT_NEAR(mass_gpu / mass_cpu, 1.0, 1e-3);
    }
}

// Every word of a GPU buffer.
template <typename T>
std::vector<T> read_words(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer) {
    std::vector<T> words(buffer.size / sizeof(T));
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, buffer, words.data(), words.size() * sizeof(T), 0));
    return words;
}

void fill_words(const rhi::VkContext& ctx, const rhi::GpuBuffer& buffer, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    ASSERT_TRUE(ctx.immediate_submit(
        [&](VkCommandBuffer cmd) { vkCmdFillBuffer(cmd, buffer.buffer, 0, VK_WHOLE_SIZE, bits); }));
}

// What the GPU holds after an upload and one step from it.
struct UploadRun {
    std::vector<float> open_faces_uploaded;
    std::vector<float> pressure_uploaded;
    std::vector<uint16_t> velocity, scalars;
    std::array<std::vector<float>, kBrickScratchBuffers> scratch;
};

// An upload hands out slots that never pass the GPU's clear-new pass, so it writes
// their scratch itself: the CPU's pressure and open-face flow, whatever the buffers
// held before. The same upload over scratch filled with 0 and with 3 gives the same
// bits after a step of the default fire; a liquid atlas's level sets read outside.
TEST_F(GpuPyroSolver, UploadLeavesNoStaleScratch) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_config();
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    const std::vector<GpuEmitter> emitters = {default_fire_emitter()};
    const PyroParams params;
    for (int i = 0; i < 8; ++i) cpu.step(params, emitters, {}, {}, false);
    ASSERT_FALSE(cpu.active_list.empty());

    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    auto run = [&](float stale, UploadRun& out) {
        SCOPED_TRACE(stale);
        ASSERT_TRUE(solver.reset(ctx));
        for (const rhi::GpuBuffer& b : solver.atlas.brick_scratch) fill_words(ctx, b, stale);
        ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, solver.atlas, cpu.velocity_ping, cpu.scalar_ping));
        out.pressure_uploaded = read_words<float>(ctx, solver.atlas.brick_scratch[0]);
        out.open_faces_uploaded = read_words<float>(ctx, solver.atlas.brick_scratch[2]);
        solver.velocity_ping = cpu.velocity_ping;
        solver.scalar_ping = cpu.scalar_ping;
        solver.sim_time = cpu.sim_time;
        ASSERT_TRUE(gpu_steps(ctx, solver, params, 1, emitters));
        out.velocity = read_words<uint16_t>(ctx, solver.atlas.ping_channel(0, solver.velocity_ping));
        out.scalars = read_words<uint16_t>(ctx, solver.atlas.ping_channel(3, solver.scalar_ping));
        for (uint32_t i = 0; i < kBrickScratchBuffers; ++i) {
            out.scratch[i] = read_words<float>(ctx, solver.atlas.brick_scratch[i]);
        }
    };
    UploadRun zero, three;
    run(0.0f, zero);
    run(3.0f, three);

    // The upload carried the CPU's open faces and pressure (Morton order) bit for bit.
    uint32_t open_faces = 0, wrong_faces = 0, wrong_pressures = 0;
    for (uint32_t slot : cpu.active_list) {
        const float* flow = cpu.open_faces(slot);
        for (uint32_t f = 0; f < kOpenFacesPerSlot; ++f) {
            wrong_faces += three.open_faces_uploaded[size_t(slot) * kBrickVoxels + f] != flow[f] ? 1u : 0u;
            open_faces += flow[f] != 0.0f ? 1u : 0u;
        }
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const uint32_t m = morton_voxel_index(i & 7, (i >> 3) & 7, i >> 6);
            wrong_pressures += three.pressure_uploaded[size_t(slot) * kBrickVoxels + m] != cpu.pressure.brick(slot)[i];
        }
    }
    EXPECT_GT(open_faces, 0u) << "the fire reaches no open face: the case shows nothing";
    EXPECT_EQ(wrong_faces, 0u);
    EXPECT_EQ(wrong_pressures, 0u);
    EXPECT_TRUE(zero.velocity == three.velocity);
    EXPECT_TRUE(zero.scalars == three.scalars);
    for (uint32_t i = 0; i < kBrickScratchBuffers; ++i) EXPECT_TRUE(zero.scratch[i] == three.scratch[i]) << i;

    BrickAtlasConfig liquid_config = config;
    liquid_config.liquid = true;
    BrickAtlas liquid;
    ASSERT_TRUE(liquid.init(ctx, liquid_config));
    for (const rhi::GpuBuffer& b : liquid.liquid_scratch) fill_words(ctx, b, 3.0f);
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, liquid, cpu.velocity_ping, cpu.scalar_ping));
    for (uint32_t ping = 0; ping < 2; ++ping) {
        const std::vector<float> phi = read_words<float>(ctx, liquid.levelset_buffer(ping));
        EXPECT_EQ(std::count(phi.begin(), phi.end(), kLevelSetOutside), std::ptrdiff_t(phi.size())) << ping;
    }
    liquid.destroy(ctx);
}

// The upload stages only the slots in use and zeroes the rest on the device: every
// word of the channels and the scratch, over buffers that held other values, equals
// the packing of the whole pool. The slots in use are taken out of order, so runs,
// gaps before, between and after them all occur.
TEST_F(GpuPyroSolver, UploadOfTheSlotsInUseWritesTheWholePool) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_config();
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    // The next slot is the back of the free list.
    cpu.free_list = {40, 11, 10, 9, 5, 2};
    for (uint32_t i = 0; i < 6; ++i) ASSERT_GE(cpu.acquire_brick(i % 4, i / 4, 1), 0);
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t c = 0; c < kCpuChannelCount; ++c) {
            float* voxels = cpu.channels[c][0].brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) voxels[i] = to_half(0.001f * float(i + 3 * c + slot));
        }
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            cpu.flame.brick(slot)[i] = to_half(0.5f + 0.001f * float(i));
            cpu.pressure.brick(slot)[i] = float(slot) + 0.25f * float(i);
            cpu.divergence.brick(slot)[i] = -float(slot) - 0.5f * float(i);
        }
        for (uint32_t f = 0; f < kOpenFacesPerSlot; ++f) cpu.open_faces(slot)[f] = float(slot * 10 + f);
    }

    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    for (const rhi::GpuBuffer& b : atlas.channels) fill_words(ctx, b, 3.0f);
    for (const rhi::GpuBuffer& b : atlas.brick_scratch) fill_words(ctx, b, 3.0f);
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0));

    const AtlasUploadTables tables = build_atlas_upload_tables(cpu, atlas.config.max_bricks);
    const AtlasUploadVoxels want = pack_atlas_voxels(cpu, tables, nullptr);
    const size_t words = size_t(tables.slots) * kBrickVoxels;
    const std::vector<uint64_t>* want_voxels[3] = {&want.velocity, &want.scalars, &want.colour};
    const uint32_t channel_of[3] = {0, 3, 6};
    for (uint32_t a = 0; a < 3; ++a) {
        std::vector<uint64_t> got = read_words<uint64_t>(ctx, atlas.ping_channel(channel_of[a], 0));
        got.resize(words);
        EXPECT_TRUE(got == *want_voxels[a]) << "voxel array " << a;
    }
    std::array<std::vector<float>, 3> want_scratch;
    float* scratch_arrays[3];
    for (uint32_t a = 0; a < 3; ++a) {
        want_scratch[a].assign(words, -1.0f);
        scratch_arrays[a] = want_scratch[a].data();
    }
    pack_atlas_scratch_into(cpu, tables, nullptr, scratch_arrays);
    for (uint32_t a = 0; a < 3; ++a) {
        std::vector<float> got = read_words<float>(ctx, atlas.brick_scratch[a]);
        got.resize(words);
        EXPECT_TRUE(got == want_scratch[a]) << "scratch array " << a;
    }
    atlas.destroy(ctx);
}

// 100 steps of the default fire (two steps per command buffer): nothing becomes NaN
// or infinite and density stays >= 0. One V-cycle per substep: the multigrid's
// hundreds of small dispatches per step are most of the software driver's time. Then, from a smoke blob without sources or
// fuel, the largest density never rises.
TEST_F(GpuPyroSolver, LongRunsStayFiniteAndBounded) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_config();
    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    CpuSparseAtlas gpu;
    ASSERT_TRUE(gpu.size_for(config));
    PyroParams params;
    params.pressure_vcycles = 1;
    ASSERT_TRUE(gpu_steps(ctx, solver, params, 100, {default_fire_emitter()}, {}, {}, 2));
    EXPECT_EQ(solver.scalar_ping, 0u);  // 200 substeps
    EXPECT_NEAR(solver.sim_time, 100.0f / 60.0f, 1e-4f);
    ASSERT_TRUE(download(ctx, solver, gpu));
    uint32_t bad = 0, negative = 0;
    for (uint32_t slot : gpu.active_list) {
        for (uint32_t c = 0; c < kCpuChannelCount; ++c) {
            const float* b = gpu.channels[c][0].brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                bad += std::isfinite(b[i]) ? 0u : 1u;
                negative += c == uint32_t(CpuChannel::density) && b[i] < 0.0f ? 1u : 0u;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(negative, 0u);
    const PyroSceneMetrics fire = measure_pyro_scene(gpu);
    EXPECT_GT(fire.mass, 0.05);
    EXPECT_GT(fire.plume_top, 1.0f);

    // A smoke blob, no fuel, no sources. The upload brings the CPU's pressure (0 here),
    // so no warm start from the fire's pressure blows the blob apart.
    ASSERT_TRUE(solver.reset(ctx));
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t y = 1; y < 3; ++y)
            for (uint32_t x = 1; x < 3; ++x) cpu.acquire_brick(x, y, z);
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 origin = glm::ivec3(cpu.brick_info[slot]) * 8;
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const glm::vec3 p = glm::vec3(origin + glm::ivec3(i & 7, (i >> 3) & 7, i >> 6)) - glm::vec3(16.0f, 16.0f, 6.0f);
            cpu.channel(CpuChannel::density, 0).brick(slot)[i] = to_half(std::exp(-glm::dot(p, p) / 12.0f));
            cpu.channel(CpuChannel::temperature, 0).brick(slot)[i] = to_half(0.8f * std::exp(-glm::dot(p, p) / 20.0f));
        }
    }
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, solver.atlas, 0, 0));
    PyroParams smoke = params;
    smoke.dissipation = 0.0f;
    float previous = 1.0f;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(gpu_steps(ctx, solver, smoke, 2, {}, {}, {}, 2));
        ASSERT_TRUE(download(ctx, solver, gpu));
        float peak = 0.0f;
        for (uint32_t slot : gpu.active_list) {
            const float* d = gpu.channel(CpuChannel::density, 0).brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) peak = std::max(peak, d[i]);
        }
        EXPECT_LE(peak, previous) << "after " << 2 * (round + 1) << " steps";
        EXPECT_GT(peak, 0.3f);
        previous = peak;
    }
}

// The fastest face flow of a downloaded GPU state and of the open faces the GPU
// keeps beside it; infinity when any of them is not finite.
float gpu_fastest_flow(const rhi::VkContext& ctx, const PyroSolver& solver, const CpuSparseAtlas& state) {
    std::vector<float> open(solver.atlas.brick_scratch[2].size / 4);
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.atlas.brick_scratch[2], open.data(), open.size() * 4, 0));
    float fastest = 0.0f;
    for (uint32_t slot : state.active_list) {
        for (uint32_t c = 0; c < 3; ++c) {
            const float* u = state.channel(CpuChannel(c), state.velocity_ping).brick(slot);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                if (!std::isfinite(u[i])) return INFINITY;
                fastest = std::max(fastest, std::fabs(u[i]));
            }
        }
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const float f = open[size_t(slot) * kBrickVoxels + i];
            if (!std::isfinite(f)) return INFINITY;
            fastest = std::max(fastest, std::fabs(f));
        }
    }
    return fastest;
}

// The benchmark fire on 4^3 bricks with one warm-started V-cycle per substep, the
// least a user can set, vorticity and turbulence on: the flow stays as fast as the
// plume gets. (One V-cycle used to turn the smoothest pressure error around by
// about two thirds, which the warm start grew from substep to substep: 2400 m/s
// after 35 steps, smoke noise filling the box.)
TEST_F(GpuPyroSolver, BenchmarkFireStaysStableWithOneVcycle) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_config();
    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    CpuSparseAtlas state;
    ASSERT_TRUE(state.size_for(config));
    PyroParams params = benchmark_pyro_settings();
    params.pressure_vcycles = 1;
    float fastest = 0.0f;
    for (int s = 0; s < 40; s += 10) {
        ASSERT_TRUE(gpu_steps(ctx, solver, params, 10, {benchmark_emitter()}, {}, {}, 5));
        ASSERT_TRUE(download(ctx, solver, state));
        fastest = std::max(fastest, gpu_fastest_flow(ctx, solver, state));
    }
    const PyroSceneMetrics fire = measure_pyro_scene(state);
    std::printf("GPU benchmark fire, one V-cycle, 40 steps: fastest flow %.3f m/s, mass %.4f, plume top %.3f m\n",
                fastest, fire.mass, fire.plume_top);
    EXPECT_LT(fastest, 50.0f);
    EXPECT_GT(fastest, 2.0f);
    EXPECT_GT(fire.plume_top, 1.5f);
}

// ---- Turbulence -------------------------------------------------------------------------

// The turbulence of the buoyancy pass alone (every other coefficient 0, dt 1) on a
// fire plume at rest: the velocity it writes is the push itself. A curl noise
// weighted by the smoke pushes a plume as a whole unless its mean is taken away,
// and a field that only slid along z kept pushing the same columns the same way
// (the default fire leaned by 0.1-0.2 m within 5 s). Over every column of bricks
// and every horizontal layer of voxels the push now sums to nothing, at any time;
// the stirring itself is strong, alike along the three axes, and changes with time
// in every part of the plume.
TEST_F(GpuPyroSolver, TurbulenceHasNoNetPushOverAnyColumn) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = small_config(8, 256);
    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    const PyroParams fire_params;
    for (int i = 0; i < 60; ++i) cpu.step(fire_params, {default_fire_emitter()}, {}, {}, false);
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t slot : cpu.active_list) {
            float* b = cpu.channels[c][cpu.velocity_ping].brick(slot);
            std::fill(b, b + kBrickVoxels, 0.0f);
        }
    }
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, solver.atlas, cpu.velocity_ping, cpu.scalar_ping));
    const uint32_t pass = static_cast<uint32_t>(PyroPass::buoyancy_vorticity);
    const glm::uvec3 dims = config.dims;

    const float times[4] = {0.3f, 1.1f, 2.7f, 5.9f};
    std::vector<glm::vec3> fields[4];
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(times[k]);
        PyroParams p = quiet_params();
        p.turbulence = 1.0f;
        p.forces_extra = 1.6f;
        const BuoyancyVorticityPush push{solver.atlas.header_address(0), cpu.velocity_ping, cpu.scalar_ping, 0, 1.0f,
                                         times[k], 0.0f, 0.0f, 0.0f, p.turbulence, p.forces_extra, 0, 0};
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, solver.pipelines[pass]);
            vkCmdPushConstants(cmd, solver.layouts[pass], VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
            vkCmdDispatchIndirect(cmd, solver.atlas.indirect_args.buffer, 0);
        }));
        CpuSparseAtlas gpu;
        ASSERT_TRUE(gpu.size_for(config));
        ASSERT_TRUE(download_gpu_atlas(ctx, solver.atlas, cpu.velocity_ping ^ 1u, cpu.scalar_ping, gpu));

        // Per column of bricks: the summed push against the summed size of the pushes.
        std::vector<glm::dvec3> column_sum(size_t(dims.x) * dims.y, glm::dvec3(0.0));
        std::vector<double> column_size(size_t(dims.x) * dims.y, 0.0);
        std::vector<glm::dvec3> layer_sum(size_t(dims.z) * kBrickSize, glm::dvec3(0.0));
        std::vector<double> layer_size(size_t(dims.z) * kBrickSize, 0.0);
        glm::dvec3 total(0.0), squares(0.0);
        double size = 0.0;
        uint32_t pushed = 0;
        fields[k].assign(size_t(cpu.active_list.size()) * kBrickVoxels, glm::vec3(0.0f));
        for (size_t n = 0; n < cpu.active_list.size(); ++n) {
            const uint32_t slot = cpu.active_list[n];
            const glm::ivec4 cell = cpu.brick_info[slot];
            const glm::ivec3 origin = glm::ivec3(cell) * int32_t(kBrickSize);
            const size_t column = size_t(cell.y) * dims.x + size_t(cell.x);
            for (uint32_t i = 0; i < kBrickVoxels; ++i) {
                const glm::ivec3 v = origin + glm::ivec3(int32_t(i & 7), int32_t((i >> 3) & 7), int32_t(i >> 6));
                const glm::vec3 u(value_at(gpu, CpuChannel::velocity_x, v), value_at(gpu, CpuChannel::velocity_y, v),
                                  value_at(gpu, CpuChannel::velocity_z, v));
                ASSERT_TRUE(std::isfinite(u.x) && std::isfinite(u.y) && std::isfinite(u.z));
                fields[k][n * kBrickVoxels + i] = u;
                const glm::dvec3 du(u);
                column_sum[column] += du;
                column_size[column] += glm::length(du);
                layer_sum[size_t(v.z)] += du;
                layer_size[size_t(v.z)] += glm::length(du);
                total += du;
                squares += du * du;
                size += glm::length(du);
                pushed += glm::length(u) > 0.0f ? 1u : 0u;
            }
        }
        double worst = 0.0, worst_layer = 0.0;
        for (size_t c = 0; c < column_sum.size(); ++c) {
            if (column_size[c] > 0.01 * size) worst = std::max(worst, glm::length(column_sum[c]) / column_size[c]);
        }
        for (size_t z = 0; z < layer_sum.size(); ++z) {
            if (layer_size[z] > 0.002 * size) {
                worst_layer = std::max(worst_layer, glm::length(layer_sum[z]) / layer_size[z]);
            }
        }
        const glm::dvec3 rms = glm::sqrt(squares / double(std::max(pushed, 1u)));
        std::printf("t %.1f s: %u voxels pushed, mean push %.3f; net push over the plume %.2e, worst column %.2e and "
                    "worst layer %.2e of their pushes; rms (%.3f %.3f %.3f)\n",
                    times[k], pushed, size / std::max(pushed, 1u), glm::length(total) / size, worst, worst_layer,
                    rms.x, rms.y, rms.z);
        EXPECT_GT(pushed, 2000u);
        EXPECT_GT(size / pushed, 0.3);  // the stirring is there
        EXPECT_LT(glm::length(total) / size, 2e-3);
        EXPECT_LT(worst, 5e-3);
        EXPECT_LT(worst_layer, 5e-3);
        const double mean_rms = (rms.x + rms.y + rms.z) / 3.0;
        for (int a = 0; a < 3; ++a) {
            EXPECT_GT(rms[a], 0.6 * mean_rms) << "axis " << a;
            EXPECT_LT(rms[a], 1.4 * mean_rms) << "axis " << a;
        }
    }
    // A second or more apart the field is another one everywhere (correlation near 0).
    auto correlation = [&](int a, int b) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < fields[a].size(); ++i) {
            ab += glm::dot(glm::dvec3(fields[a][i]), glm::dvec3(fields[b][i]));
            aa += glm::dot(glm::dvec3(fields[a][i]), glm::dvec3(fields[a][i]));
            bb += glm::dot(glm::dvec3(fields[b][i]), glm::dvec3(fields[b][i]));
        }
        return ab / std::sqrt(std::max(aa * bb, 1e-30));
    };
    std::printf("correlation of the fields at 0.3 s and 1.1 s %.3f, at 2.7 s and 5.9 s %.3f\n", correlation(0, 1),
                correlation(2, 3));
    EXPECT_LT(std::fabs(correlation(0, 1)), 0.4);
    EXPECT_LT(std::fabs(correlation(2, 3)), 0.4);
}

// ---- Open faces and symmetry, as the CPU solver's physics tests hold them ----------------

// dims^3 bricks over (-1,-1,0)..(1,1,2).
BrickAtlasConfig unit_box(uint32_t dims, uint32_t slots) {
    BrickAtlasConfig config = small_config(dims, slots);
    config.domain_min = glm::vec3(-1.0f, -1.0f, 0.0f);
    config.domain_max = glm::vec3(1.0f, 1.0f, 2.0f);
    return config;
}

GpuEmitter smoke_emitter(const glm::vec3& position, float radius, const glm::vec3& velocity) {
    GpuEmitter e;
    e.position = position;
    e.radius = radius;
    e.half_extents = glm::vec3(radius);
    e.velocity = velocity;
    e.density_rate = 1.0f;
    e.temperature = 0.6f;
    e.noise_mask = 0.0f;
    return e;
}

// Turbulence is curl noise at fixed world positions: it has no mirror symmetry, so
// the mirror and symmetry cases leave it out (vorticity confinement stays on).
PyroParams jet_params() {
    PyroParams params;
    params.substeps = 1;
    params.buoyancy = 0.0f;
    params.smoke_weight = 0.0f;
    params.expansion = 0.0f;
    params.turbulence = 0.0f;
    return params;
}

// The fastest flow out through the box's side along `axis`: the open upper faces the
// pressure solve keeps in scratch 2, or the stored lower faces of voxel 0.
float gpu_exit_speed(const rhi::VkContext& ctx, const PyroSolver& solver, const CpuSparseAtlas& state, uint32_t axis,
                     bool upper) {
    std::vector<float> open(solver.atlas.brick_scratch[2].size / 4);
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.atlas.brick_scratch[2], open.data(), open.size() * 4, 0));
    const int32_t last_cell = int32_t(state.config.dims[axis]) - 1;
    float fastest = 0.0f;
    for (uint32_t slot : state.active_list) {
        const glm::ivec4 cell = state.brick_info[slot];
        if (cell[int(axis)] != (upper ? last_cell : 0)) continue;
        for (uint32_t j = 0; j < 8; ++j)
            for (uint32_t i = 0; i < 8; ++i) {
                float flow;
                if (upper) {
                    flow = open[size_t(slot) * kBrickVoxels + open_face_index(axis, i, j)];
                } else {
                    const uint32_t x = axis == 0 ? 0 : i, y = axis == 1 ? 0 : (axis == 0 ? i : j), z = axis == 2 ? 0 : j;
                    flow = -state.channel(CpuChannel(axis), 0).brick(slot)[linear_voxel_index(x, y, z)];
                }
                fastest = std::max(fastest, flow);
            }
    }
    return fastest;
}

double gpu_half_mass(const CpuSparseAtlas& state, uint32_t axis, bool upper) {
    const int32_t half = state.resolution()[int(axis)] / 2;
    double sum = 0.0;
    for (uint32_t slot : state.active_list) {
        const glm::ivec4 cell = state.brick_info[slot];
        const float* d = state.channel(CpuChannel::density, 0).brick(slot);
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const int32_t local[3] = {int32_t(i & 7), int32_t((i >> 3) & 7), int32_t(i >> 6)};
            if ((cell[int(axis)] * 8 + local[axis] >= half) == upper) sum += d[i];
        }
    }
    return sum;
}

struct JetRun {
    float exit_speed;
    double mass;
};

// A 3 m/s smoke jet from `position` along +-axis, 20 steps (it reaches the side
// after about 10 and blows through it for the rest).
JetRun run_gpu_jet(const rhi::VkContext& ctx, PyroSolver& solver, CpuSparseAtlas& state, uint32_t axis, bool upper,
                   const glm::vec3& position) {
    EXPECT_TRUE(solver.reset(ctx));
    glm::vec3 velocity(0.0f);
    velocity[int(axis)] = upper ? 3.0f : -3.0f;
    EXPECT_TRUE(gpu_steps(ctx, solver, jet_params(), 20, {smoke_emitter(position, 0.2f, velocity)}, {}, {}, 4));
    EXPECT_TRUE(download(ctx, solver, state));
    return {gpu_exit_speed(ctx, solver, state, axis, upper), measure_pyro_scene(state).mass};
}

// Mirrored jets leave alike through the open +x/-x and +y/-y sides, a jet up through
// the open top as through a side, and a centred fire without noise stays centred.
TEST_F(GpuPyroSolver, OpenFacesAndSymmetryHoldAsOnTheCpu) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = unit_box(4, 64);
    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    CpuSparseAtlas state;
    ASSERT_TRUE(state.size_for(config));

    JetRun side_x{};
    for (uint32_t axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis);
        glm::vec3 up_at(0.0f, 0.0f, 1.0f), down_at(0.0f, 0.0f, 1.0f);
        up_at[int(axis)] = 0.5f;
        down_at[int(axis)] = -0.5f;
        const JetRun up = run_gpu_jet(ctx, solver, state, axis, true, up_at);
        const JetRun down = run_gpu_jet(ctx, solver, state, axis, false, down_at);
        std::printf("GPU jet axis %u: exit speed + %.4f - %.4f, mass + %.5f - %.5f\n", axis, up.exit_speed,
                    down.exit_speed, up.mass, down.mass);
        EXPECT_GT(down.exit_speed, 2.0f);
        EXPECT_NEAR(up.exit_speed / down.exit_speed, 1.0, 0.02);
        EXPECT_NEAR(up.mass / down.mass, 1.0, 0.02);
        if (axis == 0) side_x = up;
    }
    const JetRun top = run_gpu_jet(ctx, solver, state, 2, true, {0.0f, 0.0f, 1.5f});
    std::printf("GPU jet up: exit speed %.4f mass %.5f\n", top.exit_speed, top.mass);
    EXPECT_NEAR(top.exit_speed / side_x.exit_speed, 1.0, 0.02);
    EXPECT_NEAR(top.mass / side_x.mass, 1.0, 0.02);

    ASSERT_TRUE(solver.reset(ctx));
    GpuEmitter fire = smoke_emitter({0.0f, 0.0f, 0.3f}, 0.25f, {0.0f, 0.0f, 0.6f});
    fire.fuel_rate = 0.8f;
    fire.temperature = 1.0f;
    PyroParams params;
    params.turbulence = 0.0f;
    double worst = 0.0;
    for (int s = 0; s < 60; s += 20) {
        ASSERT_TRUE(gpu_steps(ctx, solver, params, 20, {fire}, {}, {}, 4));
        ASSERT_TRUE(download(ctx, solver, state));
        for (uint32_t axis = 0; axis < 2; ++axis) {
            const double ratio = gpu_half_mass(state, axis, true) / gpu_half_mass(state, axis, false);
            worst = std::max(worst, std::fabs(ratio - 1.0));
        }
    }
    std::printf("GPU fire: largest departure of a half-mass ratio from 1 over 60 steps: %.5f\n", worst);
    EXPECT_LT(worst, 0.02);
}

// ---- Density conservation --------------------------------------------------------------

// The density factor and peak of the last substep (after the per-brick records).
std::pair<float, float> gpu_density_factor(const rhi::VkContext& ctx, const PyroSolver& solver) {
    std::vector<float> budget(solver.density_budget.size / 4);
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, solver.density_budget, budget.data(), budget.size() * 4, 0));
    const size_t at = size_t(solver.atlas.config.max_bricks) * kDensityRecordFloats;
    return {budget[at], budget[at + 1]};
}

// Without dissipation or sources, in a box closed on every side (walls, floor and a
// lid collider), the GPU's transport keeps its smoke within 1 % over 2.5 s, as the
// CPU's does, and every factor stays within 0.98..1.02. (Without the rescale the GPU
// box gained 63 % over 80 steps.)
TEST_F(GpuPyroSolver, ClosedBoxKeepsItsSmoke) {
    QH_REQUIRE_GPU(ctx);
    GpuCollider lid;
    lid.shape = 1.0f;
    lid.world_to_local = glm::mat4(1.0f);
    // A box of 4 x 4 x 0.3 m centred at z = 1.95: the top five voxel layers.
    lid.world_to_local[0][0] = 0.25f;
    lid.world_to_local[1][1] = 0.25f;
    lid.world_to_local[2][2] = 1.0f / 0.3f;
    lid.world_to_local[3][2] = -1.95f / 0.3f;
    BrickAtlasConfig config = unit_box(4, 64);
    config.closed_walls = true;
    PyroSolver* shared = suite_solver(ctx, config);
    ASSERT_NE(shared, nullptr);
    PyroSolver& solver = *shared;
    PyroParams params;
    params.dissipation = 0.0f;
    params.pressure_vcycles = 1;
    const std::vector<GpuEmitter> emitters = {smoke_emitter({0.3f, 0.1f, 0.4f}, 0.25f, {0.5f, 0.25f, 0.0f})};
    ASSERT_TRUE(gpu_steps(ctx, solver, params, 20, emitters, {lid}, {}, 4));
    CpuSparseAtlas state;
    ASSERT_TRUE(state.size_for(config));
    ASSERT_TRUE(download(ctx, solver, state));
    const double start = measure_pyro_scene(state).mass;
    ASSERT_GT(start, 0.0);
    double lowest = start, highest = start;
    float factor_low = 1.0f, factor_high = 1.0f;
    for (int s = 0; s < 150; s += 10) {
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(gpu_steps(ctx, solver, params, 1, {}, {lid}));
            const float factor = gpu_density_factor(ctx, solver).first;
            factor_low = std::min(factor_low, factor);
            factor_high = std::max(factor_high, factor);
        }
        ASSERT_TRUE(download(ctx, solver, state));
        const double mass = measure_pyro_scene(state).mass;
        lowest = std::min(lowest, mass);
        highest = std::max(highest, mass);
    }
    std::printf("GPU closed box: mass %.5f at the stop, from %+.2f %% to %+.2f %% over 150 steps; factors %.4f..%.4f\n",
                start, 100.0 * (lowest / start - 1.0), 100.0 * (highest / start - 1.0), factor_low, factor_high);
    EXPECT_GT(lowest / start, 0.99);
    EXPECT_LT(highest / start, 1.01);
    EXPECT_GE(factor_low, 0.98f);
    EXPECT_LE(factor_high, 1.02f);
}

// ---- The default fire over seconds (long) ----------------------------------------------

// The default scene at 8 bricks per axis, stepped for seconds on the GPU (and the
// CPU beside it where compared): minutes on the software driver.
class GpuPyroFireLongRun : public ::testing::Test {};

BrickAtlasConfig default_fire_config() {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(8);
    config.max_bricks = 256;
    return config;
}

// The GPU's fire rises straight: its turbulence stirs without pushing the plume
// aside, so the centroid stays within 0.05 m of the emitter's axis and the upper
// half's within 0.1 m. (The turbulence that slid only along z leaned it by 0.1 m
// and its upper half by 0.2 m.)
TEST_F(GpuPyroFireLongRun, DefaultFireRisesStraight) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = default_fire_config();
    PyroSolver solver;
    ASSERT_TRUE(solver.init(ctx, config));
    CpuSparseAtlas state;
    ASSERT_TRUE(state.size_for(config));
    const PyroParams params;
    const std::vector<GpuEmitter> emitters = {default_fire_emitter()};
    for (int second = 1; second <= 5; ++second) {
        ASSERT_TRUE(gpu_steps(ctx, solver, params, 60, emitters, {}, {}, 10));
        ASSERT_TRUE(download(ctx, solver, state));
        const PyroSceneMetrics m = measure_pyro_scene(state);
        std::printf("%d s: mass %.4f, centroid (%.3f %.3f %.3f), upper half (%.3f %.3f %.3f), top %.2f\n", second,
                    m.mass, m.centroid.x, m.centroid.y, m.centroid.z, m.upper_centroid.x, m.upper_centroid.y,
                    m.upper_centroid.z, m.plume_top);
        if (second < 2) continue;
        EXPECT_LT(glm::length(glm::dvec2(m.centroid)), 0.05) << second << " s";
        EXPECT_LT(glm::length(glm::dvec2(m.upper_centroid)), 0.1) << second << " s";
        EXPECT_GT(m.plume_top, 2.5f) << second << " s";
    }
    solver.destroy(ctx);
}

// The backends make and lose smoke alike: without the GPU's own vorticity and
// turbulence the two keep the same mass within 10 % at 5 s. (With them the GPU
// keeps more, 0.69 against 0.41: its stirred plume spreads and lingers under the
// open top, where the CPU's straight column carries its smoke out.)
TEST_F(GpuPyroFireLongRun, WithoutItsOwnTermsKeepsTheCpuMass) {
    QH_REQUIRE_GPU(ctx);
    const BrickAtlasConfig config = default_fire_config();
    PyroSolver solver;
    ASSERT_TRUE(solver.init(ctx, config));
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 2));
    CpuSparseAtlas state;
    ASSERT_TRUE(state.size_for(config));
    PyroParams params;
    params.vorticity = params.turbulence = params.forces_extra = 0.0f;
    const std::vector<GpuEmitter> emitters = {default_fire_emitter()};
    ASSERT_TRUE(gpu_steps(ctx, solver, params, 300, emitters, {}, {}, 10));
    for (int i = 0; i < 300; ++i) cpu.step(params, emitters, {}, {}, false);
    ASSERT_TRUE(download(ctx, solver, state));
    const double gpu_mass = measure_pyro_scene(state).mass, cpu_mass = measure_pyro_scene(cpu).mass;
    std::printf("mass at 5 s: GPU %.4f, CPU %.4f (%+.1f %%)\n", gpu_mass, cpu_mass, 100.0 * (gpu_mass / cpu_mass - 1.0));
    EXPECT_GT(cpu_mass, 0.2);
    EXPECT_NEAR(gpu_mass / cpu_mass, 1.0, 0.1);
    solver.destroy(ctx);
}

}  // namespace
}  // namespace qh::sim
