// The FFT ocean on the software driver: the transform against numpy, repeatable
// images, seamless tiling, the images' final layout, which updates rebuild the
// initial spectrum, and two updates recorded back to back under synchronisation
// validation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "io/codec/half_float.h"
#include "io/image/png_writer.h"
#include "rhi/barriers.h"
#include "rhi/vk_context.h"
#include "sim/grid/brick_atlas.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/ocean/ocean_spectrum_solver.h"
#include "sim/tests/liquid_test_fields.h"
#include "testing/gpu_test_context.h"
#include "testing/program_run.h"
#include "testing/scratch_dir.h"

namespace qh::sim {
namespace {

constexpr size_t kTexels = size_t(kOceanGrid) * kOceanGrid;

// One solver for the whole suite: its pipelines are built once.
OceanSpectrumSolver& shared_solver(const rhi::VkContext& ctx) {
    static OceanSpectrumSolver* solver = nullptr;
    if (!solver) {
        solver = new OceanSpectrumSolver;
        EXPECT_TRUE(solver->init(ctx));
    }
    return *solver;
}

class GpuOcean : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            vkDeviceWaitIdle(ctx->device);
            shared_solver(*ctx).destroy(*ctx);
        }
    }
};

// Both images as halves (RGBA per texel), through a readback buffer; the images go
// back to the shader-read-only layout they must be in.
struct OceanImages {
    std::vector<uint16_t> displacement;
    std::vector<uint16_t> normal;
};

OceanImages read_images(const rhi::VkContext& ctx, const OceanSpectrumSolver& solver) {
    OceanImages out;
    const VkDeviceSize bytes = kTexels * 8;
    rhi::GpuBuffer readback = rhi::create_buffer(ctx, bytes * 2, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                 rhi::MemoryKind::HostReadback);
    EXPECT_NE(readback.mapped, nullptr);
    if (!readback.mapped) return out;
    EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        VkDeviceSize offset = 0;
        for (const rhi::GpuImage* image : {&solver.displacement_image, &solver.normal_image}) {
            rhi::transition_image(cmd, image->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
            VkBufferImageCopy region{};
            region.bufferOffset = offset;
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {kOceanGrid, kOceanGrid, 1};
            vkCmdCopyImageToBuffer(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
            rhi::transition_image(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
            offset += bytes;
        }
        rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    }));
    rhi::allocator_invalidate(ctx.allocator, readback.allocation, 0, bytes * 2);
    const auto* halves = static_cast<const uint16_t*>(readback.mapped);
    out.displacement.assign(halves, halves + kTexels * 4);
    out.normal.assign(halves + kTexels * 4, halves + kTexels * 8);
    rhi::destroy_buffer(ctx, readback);
    return out;
}

void update(const rhi::VkContext& ctx, OceanSpectrumSolver& solver, float time, const OceanParams& params,
            uint32_t slot = 0) {
    EXPECT_TRUE(ctx.immediate_submit(
        [&](VkCommandBuffer cmd) { solver.update_spectrum(ctx, cmd, time, params, nullptr, slot); }));
}

float channel(const std::vector<uint16_t>& image, uint32_t x, uint32_t y, uint32_t c) {
    return io::half_to_float(image[(size_t(y) * kOceanGrid + x) * 4 + c]);
}

TEST_F(GpuOcean, FftPassesEqualNumpyInverseFft) {
    QH_REQUIRE_GPU(ctx);
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    OceanSpectrumSolver& solver = shared_solver(ctx);
    // Random complex data in buffers 1 and 2 (two complex values per texel each).
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> input(kTexels * 8);
    for (float& v : input) v = uniform(rng);
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.spectrum_buffers[1], input.data(), kTexels * 16, 0));
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, solver.spectrum_buffers[2], input.data() + kTexels * 4,
                                             kTexels * 16, 0));
    const auto& b = solver.spectrum_buffers;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        const VkPipelineStageFlags2 compute = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        const VkAccessFlags2 rw = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
        solver.record_fft(cmd, b[1].address, b[3].address, 0);
        solver.record_fft(cmd, b[2].address, b[4].address, 0);
        rhi::memory_barrier(cmd, compute, rw, compute, rw);
        solver.record_fft(cmd, b[3].address, b[1].address, 1);
        solver.record_fft(cmd, b[4].address, b[2].address, 1);
        rhi::memory_barrier(cmd, compute, rw, compute, rw);
    }));
    std::vector<float> output(kTexels * 8);
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, b[1], output.data(), kTexels * 16, 0));
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, b[2], output.data() + kTexels * 4, kTexels * 16, 0));

    test_support::ScratchDir dir("ocean_fft");
    {
        std::ofstream(dir / "input.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * 4));
        std::ofstream script(dir / "ifft.py");
        script << "import sys, numpy as np\n"
                  "d = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
                  "out = []\n"
                  "for buf in range(2):\n"
                  "    t = d[buf * 65536 * 4:(buf + 1) * 65536 * 4].reshape(256, 256, 2, 2)\n"
                  "    for c in range(2):\n"
                  "        field = t[:, :, c, 0] + 1j * t[:, :, c, 1]\n"
                  "        r = np.fft.ifft2(field) * 65536.0\n"
                  "        out.append((r.real, r.imag))\n"
                  "res = np.zeros((2, 256, 256, 2, 2))\n"
                  "for buf in range(2):\n"
                  "    for c in range(2):\n"
                  "        res[buf, :, :, c, 0], res[buf, :, :, c, 1] = out[buf * 2 + c]\n"
                  "res.astype(np.float32).tofile(sys.argv[2])\n";
    }
    const test_support::ProgramRun run = test_support::run_program(
        "/usr/bin/python3 '" + (dir / "ifft.py").string() + "' '" + (dir / "input.bin").string() + "' '" +
        (dir / "expected.bin").string() + "'");
    ASSERT_EQ(run.exit_code, 0) << "numpy reference failed (python3-numpy missing?): " << run.err;
    std::vector<float> expected(output.size());
    std::ifstream(dir / "expected.bin", std::ios::binary)
        .read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * 4));

    // The sums run over 65536 terms of size ~0.6: values of a few hundred whose
    // float32 rounding error after 16 butterfly stages stays near 1e-4.
    double worst = 0.0, largest = 0.0;
    for (size_t i = 0; i < output.size(); ++i) {
        worst = std::max(worst, double(std::fabs(output[i] - expected[i])));
        largest = std::max(largest, double(std::fabs(expected[i])));
    }
    EXPECT_LT(worst, 2e-6 * largest + 1e-3) << "largest " << largest;
    std::printf("FFT: worst difference %.3g, largest value %.3g\n", worst, largest);
}

TEST_F(GpuOcean, UpdatesAreRepeatableTileAndEndReadOnly) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& solver = shared_solver(ctx);
    const OceanParams params;
    update(ctx, solver, 1.0f, params);
    const OceanImages first = read_images(ctx, solver);
    update(ctx, solver, 2.5f, params);
    const OceanImages other = read_images(ctx, solver);
    update(ctx, solver, 1.0f, params);
    const OceanImages again = read_images(ctx, solver);
    EXPECT_EQ(solver.displacement_image.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(solver.normal_image.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    ASSERT_EQ(first.displacement.size(), kTexels * 4);
    EXPECT_TRUE(first.displacement == again.displacement);
    EXPECT_TRUE(first.normal == again.normal);
    EXPECT_FALSE(first.displacement == other.displacement);

    // Everything finite, waves of a sensible height, unit normals facing up.
    float lowest = 0.0f, highest = 0.0f;
    for (uint32_t y = 0; y < kOceanGrid; ++y) {
        for (uint32_t x = 0; x < kOceanGrid; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                ASSERT_TRUE(std::isfinite(channel(first.displacement, x, y, c)));
                ASSERT_TRUE(std::isfinite(channel(first.normal, x, y, c)));
            }
            lowest = std::min(lowest, channel(first.displacement, x, y, 2));
            highest = std::max(highest, channel(first.displacement, x, y, 2));
            const float nx = channel(first.normal, x, y, 0), ny = channel(first.normal, x, y, 1),
                        nz = channel(first.normal, x, y, 2);
            EXPECT_NEAR(nx * nx + ny * ny + nz * nz, 1.0f, 4e-3f);
            EXPECT_GT(nz, 0.0f);
        }
    }
    EXPECT_GT(highest - lowest, 0.2f);
    EXPECT_LT(highest - lowest, 10.0f);
    float jacobian_min = 1e9f, foam_max = 0.0f;
    for (uint32_t y = 0; y < kOceanGrid; ++y) {
        for (uint32_t x = 0; x < kOceanGrid; ++x) {
            jacobian_min = std::min(jacobian_min, channel(first.normal, x, y, 3));
            foam_max = std::max(foam_max, channel(first.displacement, x, y, 3));
        }
    }
    std::printf("height range %.3f .. %.3f m, smallest Jacobian %.3f, most foam %.3f\n", lowest, highest,
                jacobian_min, foam_max);

    // Tiling: along each axis, the step from index 255 to 0 is an ordinary step. The
    // mean absolute step across the wrap and the interior one agree within 25 % (256
    // samples per axis), and no wrap step exceeds the largest interior step.
    for (uint32_t axis = 0; axis < 2; ++axis) {
        for (uint32_t c : {0u, 1u, 2u}) {
            double wrap_sum = 0.0, interior_sum = 0.0, wrap_max = 0.0, interior_max = 0.0;
            for (uint32_t line = 0; line < kOceanGrid; ++line) {
                for (uint32_t i = 0; i < kOceanGrid; ++i) {
                    const uint32_t j = (i + 1) % kOceanGrid;
                    const float a = axis == 0 ? channel(first.displacement, i, line, c) : channel(first.displacement, line, i, c);
                    const float b = axis == 0 ? channel(first.displacement, j, line, c) : channel(first.displacement, line, j, c);
                    const double step = std::fabs(double(b) - double(a));
                    if (j == 0) {
                        wrap_sum += step;
                        wrap_max = std::max(wrap_max, step);
                    } else {
                        interior_sum += step;
                        interior_max = std::max(interior_max, step);
                    }
                }
            }
            const double wrap_mean = wrap_sum / kOceanGrid, interior_mean = interior_sum / (kOceanGrid * 255.0);
            SCOPED_TRACE("axis " + std::to_string(axis) + " channel " + std::to_string(c));
            EXPECT_NEAR(wrap_mean, interior_mean, 0.25 * interior_mean);
            EXPECT_LE(wrap_max, interior_max);
        }
    }

    // For looking at: the height and the normals as PNGs, kept when asked for.
    if (const char* folder = std::getenv("QH_OCEAN_PNG_DIR")) {
        std::vector<uint8_t> height_rgba(kTexels * 4), normal_rgba(kTexels * 4), foam_rgba(kTexels * 4);
        for (uint32_t y = 0; y < kOceanGrid; ++y) {
            for (uint32_t x = 0; x < kOceanGrid; ++x) {
                const size_t p = (size_t(y) * kOceanGrid + x) * 4;
                const float h = (channel(first.displacement, x, y, 2) - lowest) / (highest - lowest);
                const uint8_t g = uint8_t(std::clamp(h, 0.0f, 1.0f) * 255.0f + 0.5f);
                const uint8_t foam = uint8_t(std::clamp(channel(first.displacement, x, y, 3), 0.0f, 1.0f) * 255.0f);
                for (uint32_t c = 0; c < 3; ++c) {
                    height_rgba[p + c] = g;
                    foam_rgba[p + c] = foam;
                    normal_rgba[p + c] = uint8_t(std::clamp(channel(first.normal, x, y, c) * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f);
                }
                height_rgba[p + 3] = normal_rgba[p + 3] = foam_rgba[p + 3] = 255;
            }
        }
        const std::filesystem::path out = folder;
        EXPECT_TRUE(io::write_png_rgba8(out / "ocean_height.png", kOceanGrid, kOceanGrid, height_rgba.data()));
        EXPECT_TRUE(io::write_png_rgba8(out / "ocean_normal.png", kOceanGrid, kOceanGrid, normal_rgba.data()));
        EXPECT_TRUE(io::write_png_rgba8(out / "ocean_foam.png", kOceanGrid, kOceanGrid, foam_rgba.data()));
    }
}

bool recorded_initial_spectrum(const OceanSpectrumSolver& solver) {
    return !solver.last_steps.empty() && solver.last_steps.front() == OceanPass::initial_spectrum;
}

TEST_F(GpuOcean, InitialSpectrumRebuiltOnlyWhenNeeded) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver solver;
    ASSERT_TRUE(solver.init(ctx));
    OceanParams params;
    update(ctx, solver, 0.5f, params);
    EXPECT_TRUE(recorded_initial_spectrum(solver)) << "first update after init";
    update(ctx, solver, 0.75f, params);
    EXPECT_FALSE(recorded_initial_spectrum(solver)) << "new time only";
    params.choppiness = 2.0f;
    params.sea_level = 4.0f;
    update(ctx, solver, 0.75f, params);
    EXPECT_FALSE(recorded_initial_spectrum(solver)) << "choppiness and sea level";
    params.wind_angle += 0.01f;
    update(ctx, solver, 0.75f, params);
    EXPECT_TRUE(recorded_initial_spectrum(solver)) << "wind angle";
    update(ctx, solver, 0.75f, params);
    EXPECT_FALSE(recorded_initial_spectrum(solver)) << "the change was applied";

    solver.destroy(ctx);
    solver.destroy(ctx);  // safe to repeat
    EXPECT_TRUE(solver.spectrum_dirty);
    ASSERT_TRUE(solver.init(ctx));
    update(ctx, solver, 0.75f, params);
    EXPECT_TRUE(recorded_initial_spectrum(solver)) << "after destroy and init";

    // A NaN setting reaches the shaders as its default: the images stay finite.
    params.wind_speed = std::nanf("");
    params.choppiness = std::nanf("");
    update(ctx, solver, 0.75f, params);
    const OceanImages images = read_images(ctx, solver);
    for (uint16_t h : images.displacement) ASSERT_TRUE(std::isfinite(io::half_to_float(h)));
    for (uint16_t h : images.normal) ASSERT_TRUE(std::isfinite(io::half_to_float(h)));
    vkDeviceWaitIdle(ctx.device);
    solver.destroy(ctx);
}

TEST_F(GpuOcean, TwoUpdatesBackToBackInOneRecording) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& solver = shared_solver(ctx);
    OceanParams params;
    params.wind_speed = 14.0f;  // the second update also rebuilds the spectrum
    OceanParams calm;
    calm.wind_speed = 6.0f;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        solver.update_spectrum(ctx, cmd, 0.1f, calm, nullptr, 0);
        solver.update_spectrum(ctx, cmd, 0.2f, params, nullptr, 1);
    }));
    const OceanImages together = read_images(ctx, solver);
    update(ctx, solver, 0.2f, params, 1);
    const OceanImages alone = read_images(ctx, solver);
    EXPECT_TRUE(together.displacement == alone.displacement);
    EXPECT_TRUE(together.normal == alone.normal);
}

// A gas atlas has no level set for the coupling to read: nothing is recorded and its
// velocity stays as it was.
TEST_F(GpuOcean, CouplingSkipsAnAtlasWithoutLevelSets) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& solver = shared_solver(ctx);
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    const int32_t slot = cpu.acquire_brick(0, 0, 1);  // against a side: inside the band
    ASSERT_GE(slot, 0);
    std::fill_n(cpu.channel(CpuChannel::velocity_x, 0).brick(uint32_t(slot)), kBrickVoxels, 0.5f);
    BrickAtlas gas;
    ASSERT_TRUE(gas.init(ctx, config));
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, gas, 0, 0));
    update(ctx, solver, 0.5f, OceanParams{}, 0);
    std::vector<uint16_t> before(gas.channels[0].size / 2), after(before.size());
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, gas.channels[0], before.data(), before.size() * 2, 0));
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) { solver.couple_fluid(cmd, gas, 0, 0, 0, nullptr, 1); }));
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, gas.channels[0], after.data(), after.size() * 2, 0));
    EXPECT_TRUE(before == after);
    vkDeviceWaitIdle(ctx.device);
    gas.destroy(ctx);
}

// What the coupling pass does to one voxel, step by step, as the shader states it:
// the velocity blended towards (0, 0, target) by `weight`, a non-finite result
// replaced by 0, stored as halves.
glm::vec3 coupled_velocity(glm::vec3 u, float target, float weight, uint32_t steps) {
    auto to_half = [](float v) { return io::half_to_float(io::float_to_half(v)); };
    for (uint32_t i = 0; i < steps; ++i) {
        if (weight > 0.0f) u = u * (1.0f - weight) + glm::vec3(0.0f, 0.0f, target) * weight;
        const bool finite = std::isfinite(u.x) && std::isfinite(u.y) && std::isfinite(u.z);
        u = finite ? glm::clamp(u, glm::vec3(-1e4f), glm::vec3(1e4f)) : glm::vec3(0.0f);
        u = glm::vec3(to_half(u.x), to_half(u.y), to_half(u.z));
    }
    return u;
}

// Coupling on a liquid atlas whose bricks come from the CPU atlas upload (the liquid
// solver's velocity channels are the atlas's). Every brick of a 4^3 grid holds the
// same velocity, a few wall voxels NaN or infinity; the test writes a flat liquid
// surface at 1.5 m into the level set the pass reads. Within four voxels of a side
// and three of the surface the velocity is steered towards the calm sea level (the
// viewport lays the waves onto the liquid; the same target for a whole column),
// everywhere else it stays as it was. The coupling runs at frame slot 1 after an
// update at slot 0, so it must bring its own copy of the block up to date.
TEST_F(GpuOcean, CouplingSteersTheBorderAndKeepsTheLiquidFinite) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& solver = shared_solver(ctx);
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.liquid = true;
    config.closed_walls = true;
    CpuPyroSolver cpu;
    ASSERT_TRUE(cpu.init(config, 1));
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) ASSERT_GE(cpu.acquire_brick(x, y, z), 0);
    const glm::vec3 start(0.25f, -0.5f, 0.75f);
    const float inf = std::numeric_limits<float>::infinity();
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const size_t e = size_t(slot) * kBrickVoxels + i;
            cpu.channel(CpuChannel::velocity_x, 0).data()[e] = start.x;
            cpu.channel(CpuChannel::velocity_y, 0).data()[e] = start.y;
            cpu.channel(CpuChannel::velocity_z, 0).data()[e] = start.z;
        }
    }
    // Broken values at a wall voxel of the first brick (cell 0, 0, 0): x = 0.
    const uint32_t first = cpu.active_list[0];
    ASSERT_EQ(cpu.brick_info[first], glm::ivec4(0, 0, 0, 0));
    const glm::ivec3 nan_voxel(0, 3, 3), inf_voxel(0, 4, 4);
    cpu.channel(CpuChannel::velocity_x, 0).data()[size_t(first) * kBrickVoxels + linear_voxel_index(0, 3, 3)] = std::nanf("");
    cpu.channel(CpuChannel::velocity_z, 0).data()[size_t(first) * kBrickVoxels + linear_voxel_index(0, 4, 4)] = inf;

    BrickAtlas atlas;
    ASSERT_TRUE(atlas.init(ctx, config));
    ASSERT_TRUE(cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0));
    const float h = atlas.header.voxel_size;
    const glm::vec3 low(atlas.header.domain_min[0], atlas.header.domain_min[1], atlas.header.domain_min[2]);
    const glm::vec3 high(atlas.header.domain_max[0], atlas.header.domain_max[1], atlas.header.domain_max[2]);
    const float liquid_surface = low.z + 12.0f * h;  // a voxel face: centres at 0.5, 1.5, 2.5 voxels from it
    ASSERT_TRUE(liquid_test::write_levelset(ctx, cpu, atlas, 0,
                                            [&](const glm::vec3& p) { return p.z - liquid_surface; }));
    const OceanParams params;
    update(ctx, solver, 0.5f, params, 0);
    constexpr uint32_t kSteps = 30;
    ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
        for (uint32_t step = 0; step < kSteps; ++step) solver.couple_fluid(cmd, atlas, 0, 0, 0, nullptr, 1);
    }));

    std::vector<uint16_t> velocity(atlas.channels[0].size / 2);
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, atlas.channels[0], velocity.data(), velocity.size() * 2, 0));
    const float max_speed = h * 60.0f;
    uint32_t untouched = 0, steered = 0;
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 cell = glm::ivec3(cpu.brick_info[slot]);
        for (uint32_t z = 0; z < 8; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const glm::ivec3 v = cell * 8 + glm::ivec3(x, y, z);
                    const size_t e = size_t(slot) * kBrickVoxels + morton_voxel_index(x, y, z);
                    const glm::vec3 u(io::half_to_float(velocity[e * 4]), io::half_to_float(velocity[e * 4 + 1]),
                                      io::half_to_float(velocity[e * 4 + 2]));
                    ASSERT_TRUE(std::isfinite(u.x) && std::isfinite(u.y) && std::isfinite(u.z));
                    const glm::vec3 p = low + (glm::vec3(v) + 0.5f) * h;
                    const float wall = std::min(std::min(p.x - low.x, p.y - low.y), std::min(high.x - p.x, high.y - p.y));
                    const float depth = std::fabs(p.z - liquid_surface) / h;
                    const float weight = 0.5f * std::clamp(1.0f - wall / (4.0f * h), 0.0f, 1.0f) *
                                         std::clamp((3.0f - depth) / 2.0f, 0.0f, 1.0f);
                    glm::vec3 from = start;
                    if (v == nan_voxel) from.x = std::nanf("");
                    if (v == inf_voxel) from.z = inf;
                    if (weight == 0.0f) {
                        EXPECT_EQ(u, coupled_velocity(from, 0.0f, 0.0f, kSteps)) << "away from the band nothing changes";
                        ++untouched;
                        continue;
                    }
                    // The liquid lives in the sea's frame: its border is held at the calm sea.
                    const float ocean_surface = params.sea_level;
                    const float target = std::clamp((ocean_surface - liquid_surface) / 0.25f, -max_speed, max_speed);
                    const glm::vec3 want = coupled_velocity(from, target, weight, kSteps);
                    EXPECT_NEAR(u.x, want.x, 1e-3f) << "voxel " << v.x << " " << v.y << " " << v.z;
                    EXPECT_NEAR(u.y, want.y, 1e-3f) << "voxel " << v.x << " " << v.y << " " << v.z;
                    EXPECT_NEAR(u.z, want.z, 2e-3f + 2e-3f * std::fabs(target)) << "voxel " << v.x << " " << v.y << " " << v.z;
                    ++steered;
                }
    }
    // The band is four voxels wide (448 of 1024 columns), three layers on each side of
    // the surface.
    EXPECT_EQ(steered, 448u * 6u);
    EXPECT_EQ(untouched, 32u * 32u * 32u - 448u * 6u);
    vkDeviceWaitIdle(ctx.device);
    atlas.destroy(ctx);
}

// The height variance the initial amplitudes realise (Parseval over the inverse
// transform the update runs: mean h^2 = sum over k of |h~(k)|^2, averaged over
// time, where h~(k, t) = h0(k) e^(i w t) + conj(h0(-k)) e^(-i w t)) equals, for
// each tile, the sum of the Phillips spectrum over the wave vectors of its band,
// computed here from the spectrum's own formula. Each of h0(k) and h0(-k) carries
// half of it; when each carried the whole spectrum the sea had twice the variance
// it was asked for.
TEST_F(GpuOcean, InitialAmplitudesRealiseTheSpectrumVariance) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& solver = shared_solver(ctx);
    const OceanParams params;
    solver.spectrum_dirty = true;
    update(ctx, solver, 0.0f, params);
    ASSERT_TRUE(recorded_initial_spectrum(solver));
    const double pi = 3.14159265358979323846, g = 9.81;
    const double big_wave = double(params.wind_speed) * params.wind_speed / g, small_wave = big_wave * 1e-3;
    const double wind_x = std::cos(double(params.wind_angle) * pi / 180.0),
                 wind_y = std::sin(double(params.wind_angle) * pi / 180.0);
    for (const bool swell : {false, true}) {
        const OceanBlock& block = swell ? solver.swell_block : solver.block;
        const auto& buffers = swell ? solver.swell_buffers : solver.spectrum_buffers;
        std::vector<float> h0(kTexels * 4);
        ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, buffers[0], h0.data(), kTexels * 16, 0));
        const double dk = 2.0 * pi / double(block.patch_size);
        auto phillips = [&](int mx, int my) {
            const double kx = dk * mx, ky = dk * my, k2 = kx * kx + ky * ky;
            const double extent = std::max(std::fabs(kx), std::fabs(ky));
            if (k2 == 0.0 || extent < block.band_low || (block.band_high > 0.0f && extent >= block.band_high))
                return 0.0;
            const double k = std::sqrt(k2), alignment = (kx * wind_x + ky * wind_y) / k;
            const double directional = alignment * alignment * (alignment < 0.0 ? 0.07 : 1.0);
            return double(params.amplitude) * 0.0081 / (2.0 * pi) * std::exp(-1.0 / (k2 * big_wave * big_wave)) /
                   (k2 * k2) * directional * std::exp(-k2 * small_wave * small_wave);
        };
        double integral = 0.0, realised = 0.0;
        const int n = int(kOceanGrid);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                integral += phillips(x < n / 2 ? x : x - n, y < n / 2 ? y : y - n) * dk * dk;
                const float* t = &h0[(size_t(y) * kOceanGrid + x) * 4];
                realised += double(t[0]) * t[0] + double(t[1]) * t[1] + double(t[2]) * t[2] + double(t[3]) * t[3];
            }
        }
        std::printf("%s tile (%.0f m): height variance of its band %.5f m^2, realised (time mean) %.5f\n",
                    swell ? "swell" : "patch", double(block.patch_size), integral, realised);
        EXPECT_NEAR(realised, integral, 0.03 * integral) << (swell ? "swell" : "patch");
    }
}

// Heights of one tile in space (the update's buffer 1 holds height + i dx per texel).
std::vector<float> tile_heights(const rhi::VkContext& ctx, const rhi::GpuBuffer& fields) {
    std::vector<float> texels(kTexels * 4), heights(kTexels);
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, fields, texels.data(), kTexels * 16, 0));
    for (size_t i = 0; i < kTexels; ++i) heights[i] = texels[i * 4];
    return heights;
}

// A tile's height at world xy: bilinear with the tile's wrap, as the renderer samples it.
float tile_height_at(const std::vector<float>& heights, float tile, float x, float y) {
    const float u = x / tile * kOceanGrid - 0.5f, v = y / tile * kOceanGrid - 0.5f;
    const float fu = std::floor(u), fv = std::floor(v);
    const auto at = [&](int i, int j) {
        const int n = int(kOceanGrid);
        return heights[size_t(((j % n) + n) % n) * kOceanGrid + size_t(((i % n) + n) % n)];
    };
    const int i = int(fu), j = int(fv);
    const float a = u - fu, b = v - fv;
    return (at(i, j) * (1 - a) + at(i + 1, j) * a) * (1 - b) + (at(i, j + 1) * (1 - a) + at(i + 1, j + 1) * a) * b;
}

double height_variance(const std::vector<float>& heights) {
    double sum = 0.0, sum2 = 0.0;
    for (float h : heights) {
        sum += h;
        sum2 += double(h) * h;
    }
    const double mean = sum / double(heights.size());
    return sum2 / double(heights.size()) - mean * mean;
}

// The sea's height variance follows the wind: at 5, 11.5 and 20 m/s the variance of
// the heights is within 20 % of the spectrum's integral, rises with the wind, and
// over 10 s stays within 15 % of its mean (a sea whose energy sits in a few modes
// pulses as their standing parts beat). The tiles hold separate bands, so the sea's
// variance is the sum of theirs; at t = 0 it is also measured on the visible sea
// itself, both tiles laid over each other as the renderer lays them and sampled on
// a 384 x 384 grid over one swell tile.
TEST_F(GpuOcean, SeaHeightVarianceFollowsTheWind) {
    QH_REQUIRE_GPU(ctx);
    OceanSpectrumSolver& solver = shared_solver(ctx);
    double last_mean = 0.0;
    for (const float wind : {5.0f, 11.5f, 20.0f}) {
        OceanParams params;
        params.wind_speed = wind;
        const double integral = ocean_spectrum_variance(params);
        std::vector<double> variances;
        double laid_over = 0.0;
        for (int step = 0; step <= 14; ++step) {  // every 0.7 s over 9.8 s
            update(ctx, solver, 0.7f * float(step), params);
            const std::vector<float> patch = tile_heights(ctx, solver.spectrum_buffers[1]);
            const std::vector<float> swell = tile_heights(ctx, solver.swell_buffers[1]);
            variances.push_back(height_variance(patch) + height_variance(swell));
            if (step > 0) continue;
            constexpr int kSamples = 384;
            const float swell_size = solver.swell_patch_size();
            std::vector<float> sea(size_t(kSamples) * kSamples);
            for (int j = 0; j < kSamples; ++j) {
                for (int i = 0; i < kSamples; ++i) {
                    const float x = (float(i) + 0.5f) / kSamples * swell_size, y = (float(j) + 0.5f) / kSamples * swell_size;
                    sea[size_t(j) * kSamples + i] =
                        tile_height_at(patch, params.patch_size, x, y) + tile_height_at(swell, swell_size, x, y);
                }
            }
            laid_over = height_variance(sea);
        }
        double mean = 0.0;
        for (double v : variances) mean += v / double(variances.size());
        const auto [low, high] = std::minmax_element(variances.begin(), variances.end());
        std::printf("wind %.1f m/s: spectrum Hs %.2f m, sea Hs %.2f m (variance %.4f of %.4f m^2, x%.3f; "
                    "laid over at t = 0 %.4f of %.4f), over 10 s %.3f .. %.3f of its mean, swell tile %.0f m\n",
                    wind, 4.0 * std::sqrt(integral), 4.0 * std::sqrt(mean), mean, integral, mean / integral, laid_over,
                    variances[0], *low / mean, *high / mean, double(solver.swell_patch_size()));
        EXPECT_NEAR(mean, integral, 0.2 * integral) << "wind " << wind;
        EXPECT_NEAR(laid_over, variances[0], 0.05 * variances[0]) << "wind " << wind;
        EXPECT_GT(*low, 0.85 * mean) << "wind " << wind;
        EXPECT_LT(*high, 1.15 * mean) << "wind " << wind;
        EXPECT_GT(mean, last_mean) << "wind " << wind;
        last_mean = mean;
    }
}

}  // namespace
}  // namespace qh::sim
