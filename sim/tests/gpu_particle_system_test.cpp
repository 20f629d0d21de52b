// The secondary particle system on the software driver: emission around pyro
// emitters, a mesh emitter and a liquid surface; motion with the gas; death; the
// capacity word; and the sprite draw into a small colour and depth target.
//
// One system is shared by the whole program (its pipelines dominate the set-up).
// QH_PARTICLES_PNG_DIR=<folder> makes the plume test write what it draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "io/codec/half_float.h"
#include "io/image/png_writer.h"
#include "rhi/barriers.h"
#include "rhi/gpu_buffer.h"
#include "rhi/gpu_image.h"
#include "sim/pyro/benchmark_scene.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/grid/gpu_atlas_download.h"
#include "sim/particles/particle_system.h"
#include "sim/pyro/pyro_solver.h"
#include "testing/gpu_test_context.h"

namespace qh::sim {
namespace {

GpuParticleSystem& shared_system(const rhi::VkContext& ctx) {
    static GpuParticleSystem* system = nullptr;
    if (!system) {
        system = new GpuParticleSystem;
        EXPECT_TRUE(system->init(ctx));
    }
    return *system;
}

class GpuParticles : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (const rhi::VkContext* ctx = rhi::testing_support::shared_context()) {
            vkDeviceWaitIdle(ctx->device);
            shared_system(*ctx).destroy(*ctx);
        }
    }
};

// ---- Helpers

// Runs its function when the scope ends, so a failed assertion still releases
// the test's GPU objects before the shared device goes.
struct Cleanup {
    explicit Cleanup(std::function<void()> on_exit) : run(std::move(on_exit)) {}
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() { run(); }
    std::function<void()> run;
};

struct Counters {
    uint32_t live = 0, building = 0, dropped = 0, zero = 0;
};

Counters read_counters(const rhi::VkContext& ctx, const GpuParticleSystem& system) {
    Counters c;
    EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, system.counters, &c, sizeof(c), 0));
    return c;
}

std::vector<SecondaryParticle> live_particles(const rhi::VkContext& ctx, const GpuParticleSystem& system) {
    const uint32_t live = read_counters(ctx, system).live;
    std::vector<SecondaryParticle> out(live);
    if (live > 0) {
        EXPECT_TRUE(rhi::readback_buffer_immediate(ctx, system.particle_buffers[system.particle_ping], out.data(),
                                                   live * sizeof(SecondaryParticle), 0));
    }
    return out;
}

glm::vec3 position(const SecondaryParticle& p) { return {p.position[0], p.position[1], p.position[2]}; }
glm::vec3 velocity(const SecondaryParticle& p) { return {p.velocity[0], p.velocity[1], p.velocity[2]}; }

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Settings of the tests: long lives unless a case shortens them.
ParticleSettings long_lived() {
    ParticleSettings s;
    s.emission_a = 10.0f;
    return s;
}

struct StepArgs {
    uint32_t velocity_ping = 0;
    uint32_t emitter_count = 1;
    uint32_t collider_count = 0;
    float dt = 0.05f;
    bool emit = true;
};

// One step per submission, each with a new seed and time.
bool particle_steps(const rhi::VkContext& ctx, GpuParticleSystem& system, BrickAtlas& atlas,
                    const ParticleSettings& settings, const StepArgs& args, uint32_t steps) {
    static uint32_t seed = 1;
    static float time = 0.0f;
    for (uint32_t i = 0; i < steps; ++i) {
        if (!ctx.immediate_submit([&](VkCommandBuffer cmd) {
                system.step(cmd, atlas, settings, args.velocity_ping, args.emitter_count, args.collider_count,
                            args.dt, time, seed, args.emit, nullptr, 0);
            })) {
            return false;
        }
        ++seed;
        time += args.dt;
    }
    return true;
}

GpuEmitter sphere_emitter(const glm::vec3& centre, float radius) {
    GpuEmitter e;
    e.position = centre;
    e.radius = radius;
    e.half_extents = glm::vec3(radius);
    e.shape = 0.0f;
    e.density_rate = 1.0f;
    e.temperature = 1.0f;
    e.fuel_rate = 0.6f;
    return e;
}

BrickAtlasConfig small_config(bool liquid) {
    BrickAtlasConfig config;
    config.dims = glm::uvec3(4);
    config.max_bricks = 64;
    config.liquid = liquid;
    config.closed_walls = liquid;
    return config;
}

// A 4^3-brick atlas whose every brick holds velocity u, uploaded from a CPU atlas;
// a liquid atlas also gets the level set z - surface_z.
bool uniform_atlas(const rhi::VkContext& ctx, BrickAtlas& atlas, const glm::vec3& u, bool liquid,
                   float surface_z = 0.0f) {
    const BrickAtlasConfig config = small_config(liquid);
    CpuPyroSolver cpu;
    if (!cpu.init(config, 1) || !atlas.init(ctx, config)) return false;
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                if (cpu.acquire_brick(x, y, z) < 0) return false;
    for (uint32_t slot : cpu.active_list) {
        for (uint32_t i = 0; i < kBrickVoxels; ++i) {
            const size_t e = size_t(slot) * kBrickVoxels + i;
            cpu.channel(CpuChannel::velocity_x, 0).data()[e] = u.x;
            cpu.channel(CpuChannel::velocity_y, 0).data()[e] = u.y;
            cpu.channel(CpuChannel::velocity_z, 0).data()[e] = u.z;
        }
    }
    if (!cpu.upload_to_gpu_atlas(ctx, atlas, 0, 0)) return false;
    if (!liquid) return true;
    std::vector<float> levelset(size_t(config.max_bricks) * kBrickVoxels, kLevelSetOutside);
    const float h = atlas.header.voxel_size;
    const float z0 = atlas.header.domain_min[2];
    for (uint32_t slot : cpu.active_list) {
        const glm::ivec3 cell = glm::ivec3(cpu.brick_info[slot]);
        for (uint32_t z = 0; z < 8; ++z)
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const float centre_z = z0 + (float(cell.z * 8) + float(z) + 0.5f) * h;
                    levelset[size_t(slot) * kBrickVoxels + morton_voxel_index(x, y, z)] = centre_z - surface_z;
                }
    }
    return rhi::upload_buffer_immediate(ctx, atlas.liquid_scratch[0], levelset.data(), levelset.size() * 4, 0);
}

// ---- Drawing into a small target

struct Frame {
    std::vector<uint16_t> color;  // RGBA halves, rows top to bottom
    std::vector<float> depth;
};

// Clears (or fills from `background`, RGBA halves) a colour target and clears a
// depth target to depth_clear, draws the particles and reads both back.
// `around` records before the target set-up and after the draw, into the same
// command buffer (steps recorded back to back with the draw).
struct AroundDraw {
    std::function<void(VkCommandBuffer)> before;
    std::function<void(VkCommandBuffer)> after;
};

bool draw_frame(const rhi::VkContext& ctx, const GpuParticleSystem& system, uint32_t width, uint32_t height,
                const glm::mat4& view_proj, const glm::mat4& view, float depth_clear, bool stylized, Frame& frame,
                const std::vector<uint16_t>* background = nullptr, const AroundDraw& around = {}) {
    const uint64_t pixels = uint64_t(width) * height;
    rhi::GpuImage color = rhi::create_image(
        ctx, VK_FORMAT_R16G16B16A16_SFLOAT, {width, height, 1},
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        VK_IMAGE_ASPECT_COLOR_BIT);
    rhi::GpuImage depth = rhi::create_image(
        ctx, VK_FORMAT_D32_SFLOAT, {width, height, 1},
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        VK_IMAGE_ASPECT_DEPTH_BIT);
    rhi::GpuBuffer readback = rhi::create_buffer(ctx, pixels * 12, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                                 rhi::MemoryKind::HostReadback);
    rhi::GpuBuffer staging;
    if (background) {
        staging = rhi::create_buffer(ctx, pixels * 8, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, rhi::MemoryKind::HostUpload);
        if (staging.mapped) {
            std::memcpy(staging.mapped, background->data(), pixels * 8);
            rhi::allocator_flush(ctx.allocator, staging.allocation, 0, VK_WHOLE_SIZE);
        }
    }
    bool ok = color.image && depth.image && readback.mapped && (!background || staging.mapped);
    ok = ok && ctx.immediate_submit([&](VkCommandBuffer cmd) {
        if (around.before) around.before(cmd);
        rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_ASPECT_COLOR_BIT);
        rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_ASPECT_DEPTH_BIT);
        const VkImageSubresourceRange color_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        const VkImageSubresourceRange depth_range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        if (background) {
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, color.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        } else {
            const VkClearColorValue clear{};
            vkCmdClearColorImage(cmd, color.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &color_range);
        }
        const VkClearDepthStencilValue depth_value{depth_clear, 0};
        vkCmdClearDepthStencilImage(cmd, depth.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &depth_value, 1,
                                    &depth_range);
        rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                              VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
        system.draw(cmd, color.view, depth.view, {width, height}, view_proj, view, 2.9f, stylized);
        if (around.after) around.after(cmd);
        rhi::transition_image(cmd, color.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
        rhi::transition_image(cmd, depth.image, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(cmd, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
        region.bufferOffset = pixels * 8;
        region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        vkCmdCopyImageToBuffer(cmd, depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
        rhi::memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
    });
    if (ok) {
        rhi::allocator_invalidate(ctx.allocator, readback.allocation, 0, VK_WHOLE_SIZE);
        frame.color.resize(pixels * 4);
        frame.depth.resize(pixels);
        std::memcpy(frame.color.data(), readback.mapped, pixels * 8);
        std::memcpy(frame.depth.data(), static_cast<const uint8_t*>(readback.mapped) + pixels * 8, pixels * 4);
    }
    rhi::destroy_buffer(ctx, staging);
    rhi::destroy_buffer(ctx, readback);
    rhi::destroy_image(ctx, depth);
    rhi::destroy_image(ctx, color);
    return ok;
}

float channel(const Frame& f, uint32_t width, uint32_t x, uint32_t y, uint32_t c) {
    return io::half_to_float(f.color[(size_t(y) * width + x) * 4 + c]);
}

// A camera looking along +y at the domain's x-z plane, orthographic: world x in
// [cx - half, cx + half] fills the width, world z the height (up on screen), depth
// 0.5 - 0.01 y. The view's first two rows are the right (+x) and up (+z) axes.
struct SideCamera {
    glm::mat4 view_proj{1.0f};
    glm::mat4 view{1.0f};
};

SideCamera side_camera(float cx, float cz, float half) {
    SideCamera c;
    glm::mat4& m = c.view_proj;
    m = glm::mat4(0.0f);
    m[0][0] = 1.0f / half;   // x
    m[3][0] = -cx / half;
    m[2][1] = -1.0f / half;  // screen y grows downwards
    m[3][1] = cz / half;
    m[1][2] = -0.01f;        // depth
    m[3][2] = 0.5f;
    m[3][3] = 1.0f;
    glm::mat4& v = c.view;
    v = glm::mat4(0.0f);
    v[0][0] = 1.0f;  // row 0: right = +x
    v[2][1] = 1.0f;  // row 1: up = +z
    v[1][2] = -1.0f;
    v[3][3] = 1.0f;
    return c;
}

glm::vec2 to_pixel(const SideCamera& cam, const glm::vec3& p, uint32_t size) {
    const glm::vec4 clip = cam.view_proj * glm::vec4(p, 1.0f);
    return {(clip.x + 1.0f) * 0.5f * float(size), (clip.y + 1.0f) * 0.5f * float(size)};
}

// ---- Tests

// A small GPU pyro run with one sphere emitter drives the particles: every step adds
// the planned count (nothing dies this early), the first ones sit inside the
// emitter, and later the sparks have risen with the plume. The draw of the plume
// into a 64 x 64 target lights pixels only around projected particles and writes no
// NaN; with QH_PARTICLES_PNG_DIR set a larger view over the plume's density is saved.
TEST_F(GpuParticles, SparksRiseWithAPyroPlumeAndDrawWhereTheyAre) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    PyroSolver pyro;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        pyro.destroy(ctx);
    });
    ASSERT_TRUE(pyro.init(ctx, small_config(false)));
    PyroParams params = benchmark_pyro_settings();
    // One V-cycle per substep: the sparks follow the same plume (their mean height and
    // speed agree with four V-cycles' to the millimetre) at two thirds of the time.
    params.pressure_vcycles = 1;
    const GpuEmitter fire = benchmark_emitter();
    const glm::vec3 centre = fire.position;
    const float radius = fire.radius;
    const std::vector<GpuEmitter> emitters = {fire};
    ParticleSettings settings = long_lived();
    settings.emit_rate = 600.0f;

    constexpr uint32_t kFrames = 32;
    float carry = 0.0f, time = 0.0f;
    uint32_t expected = 0;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        const ParticleStepPlan plan = plan_particle_step(settings, true, params.dt, true, 1, 0, false, carry);
        carry = plan.carry;
        expected += plan.emit_count;
        ASSERT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            pyro.step(ctx, cmd, params, emitters, {}, {}, nullptr, 0);
            system.step(cmd, pyro.atlas, settings, pyro.velocity_ping, 1, 0, params.dt, time, 100 + frame, true,
                        nullptr, 0);
        }));
        time += params.dt;
        // Early on nothing can have left the grid or died; later a few sparks may
        // reach the floor or a wall.
        const uint32_t live = system.read_stats(ctx).live;
        if (frame < 15) {
            ASSERT_EQ(live, expected) << "frame " << frame;
        } else {
            ASSERT_LE(live, expected) << "frame " << frame;
            ASSERT_GE(live, expected - expected / 50) << "frame " << frame;
        }
        if (frame == 0) {
            const std::vector<SecondaryParticle> born = live_particles(ctx, system);
            ASSERT_EQ(born.size(), 10u);
            for (const SecondaryParticle& p : born) {
                EXPECT_LE(glm::length(position(p) - centre), radius + 1e-4f);
                EXPECT_GE(p.heat, 0.75f);
                EXPECT_LE(p.heat, 1.0f);
                EXPECT_GE(p.life, 5.0f);
                EXPECT_EQ(p.life, p.max_life);
                EXPECT_GE(p.size, 0.6f * settings.emission_b - 1e-6f);
                EXPECT_EQ(p.kind & kSecondaryKindMask, uint32_t(SecondaryParticleKind::Spark));
            }
        }
    }
    EXPECT_EQ(system.read_stats(ctx).capacity, kMaxSecondaryParticles);

    const std::vector<SecondaryParticle> particles = live_particles(ctx, system);
    ASSERT_EQ(particles.size(), system.read_stats(ctx).live);
    glm::vec3 mean_p(0.0f), mean_v(0.0f);
    for (const SecondaryParticle& p : particles) {
        ASSERT_TRUE(finite(position(p)) && finite(velocity(p)));
        mean_p += position(p);
        mean_v += velocity(p);
    }
    mean_p /= float(particles.size());
    mean_v /= float(particles.size());
    EXPECT_GT(mean_p.z, centre.z + 0.2f) << "the sparks rise with the plume";
    EXPECT_GT(mean_v.z, 0.5f);
    EXPECT_LT(std::fabs(mean_p.x), 0.2f);
    EXPECT_LT(std::fabs(mean_p.y), 0.2f);

    // 64 x 64 over x in [-1, 1], z in [0.3, 2.3].
    constexpr uint32_t kSize = 64;
    const SideCamera cam = side_camera(0.0f, 1.3f, 1.0f);
    Frame frame;
    ASSERT_TRUE(draw_frame(ctx, system, kSize, kSize, cam.view_proj, cam.view, 0.0f, false, frame));
    const float px_per_unit = float(kSize) / 2.0f;
    uint32_t lit = 0;
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            for (uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(channel(frame, kSize, x, y, c)));
            if (!(channel(frame, kSize, x, y, 3) > 0.0f)) continue;
            ++lit;
            const glm::vec2 pixel(float(x) + 0.5f, float(y) + 0.5f);
            bool near = false;
            for (const SecondaryParticle& p : particles) {
                const float reach = p.size * px_per_unit + 1.0f;
                near = near || glm::length(to_pixel(cam, position(p), kSize) - pixel) <= reach;
            }
            EXPECT_TRUE(near) << "pixel " << x << ", " << y << " lit away from every particle";
        }
    EXPECT_GT(lit, 20u);
    for (float d : frame.depth) ASSERT_EQ(d, 0.0f) << "the draw writes no depth";

    if (const char* dir = std::getenv("QH_PARTICLES_PNG_DIR")) {
        // Background: the plume's density summed along y, grey; the sparks on top.
        CpuSparseAtlas gas;
        ASSERT_TRUE(gas.size_for(pyro.atlas.config));
        ASSERT_TRUE(download_gpu_atlas(ctx, pyro.atlas, pyro.velocity_ping, pyro.scalar_ping, gas));
        constexpr uint32_t kBig = 256;
        const SideCamera big = side_camera(0.0f, 1.6f, 1.6f);
        const float h = pyro.atlas.header.voxel_size;
        const glm::vec3 low(pyro.atlas.header.domain_min[0], pyro.atlas.header.domain_min[1],
                            pyro.atlas.header.domain_min[2]);
        std::vector<uint16_t> background(size_t(kBig) * kBig * 4, 0);
        for (uint32_t y = 0; y < kBig; ++y)
            for (uint32_t x = 0; x < kBig; ++x) {
                const float wx = (float(x) + 0.5f) / kBig * 3.2f - 1.6f;
                const float wz = 1.6f + 1.6f - (float(y) + 0.5f) / kBig * 3.2f;
                const int vx = int(std::floor((wx - low.x) / h)), vz = int(std::floor((wz - low.z) / h));
                float sum = 0.0f;
                for (int vy = 0; vy < 32; ++vy) {
                    sum += sample_voxel(gas, gas.channel(CpuChannel::density, gas.scalar_ping), {vx, vy, vz}) * h;
                }
                const float g = 0.08f + 0.5f * (1.0f - std::exp(-2.0f * sum));
                uint16_t* px = &background[(size_t(y) * kBig + x) * 4];
                px[0] = px[1] = io::float_to_half(g);
                px[2] = io::float_to_half(g * 1.05f);
                px[3] = io::float_to_half(1.0f);
            }
        Frame picture;
        ASSERT_TRUE(draw_frame(ctx, system, kBig, kBig, big.view_proj, big.view, 0.0f, false, picture, &background));
        std::vector<uint8_t> rgba(size_t(kBig) * kBig * 4);
        for (size_t i = 0; i < rgba.size(); ++i) {
            const float v = io::half_to_float(picture.color[i]);
            const float mapped = (i % 4 == 3) ? 1.0f : v / (1.0f + v) * 1.6f;
            rgba[i] = uint8_t(std::clamp(mapped, 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        const std::filesystem::path path = std::filesystem::path(dir) / "particles_over_plume.png";
        EXPECT_TRUE(io::write_png_rgba8(path, kBig, kBig, rgba.data()));
    }
}

// In a uniform field with full follow, no gravity and no turbulence every particle
// moves with the field: after four steps the mean position has moved 4 h u and
// every velocity is u.
TEST_F(GpuParticles, ParticlesDriftWithAUniformField) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    BrickAtlas atlas;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        atlas.destroy(ctx);
    });
    const glm::vec3 u(0.5f, -0.25f, 0.75f);
    ASSERT_TRUE(uniform_atlas(ctx, atlas, u, false));
    atlas.upload_sources(ctx, 0, {sphere_emitter({0.0f, 0.0f, 1.5f}, 0.3f)}, {}, {});
    ParticleSettings settings = long_lived();
    settings.motion = glm::vec4(0.0f, 1.0f, 0.72f, 0.45f);
    settings.turbulence = 0.0f;
    StepArgs args;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    const std::vector<SecondaryParticle> born = live_particles(ctx, system);
    ASSERT_EQ(born.size(), 90u);  // 1800 x 0.05
    args.emit = false;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 4));
    const std::vector<SecondaryParticle> moved = live_particles(ctx, system);
    ASSERT_EQ(moved.size(), born.size());
    glm::vec3 before(0.0f), after(0.0f);
    for (const SecondaryParticle& p : born) before += position(p);
    for (const SecondaryParticle& p : moved) {
        after += position(p);
        EXPECT_NEAR(p.velocity[0], u.x, 1e-6f);
        EXPECT_NEAR(p.velocity[1], u.y, 1e-6f);
        EXPECT_NEAR(p.velocity[2], u.z, 1e-6f);
    }
    const glm::vec3 shift = (after - before) / float(born.size());
    EXPECT_NEAR(shift.x, 4.0f * 0.05f * u.x, 1e-4f);
    EXPECT_NEAR(shift.y, 4.0f * 0.05f * u.y, 1e-4f);
    EXPECT_NEAR(shift.z, 4.0f * 0.05f * u.z, 1e-4f);
}

// Life 0.05 .. 0.15 s: all survive one more 0.05 s step, some two, none three, and
// the indirect arguments follow the count down to (0, 1, 1) and (6, 0).
TEST_F(GpuParticles, ParticlesDieAfterTheirLife) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    BrickAtlas atlas;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        atlas.destroy(ctx);
    });
    ASSERT_TRUE(uniform_atlas(ctx, atlas, glm::vec3(0.0f), false));
    atlas.upload_sources(ctx, 0, {sphere_emitter({0.0f, 0.0f, 1.5f}, 0.3f)}, {}, {});
    ParticleSettings settings;
    settings.emission_a = 0.1f;
    StepArgs args;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    EXPECT_EQ(read_counters(ctx, system).live, 90u);
    args.emit = false;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    EXPECT_EQ(read_counters(ctx, system).live, 90u);
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    const uint32_t survivors = read_counters(ctx, system).live;
    EXPECT_GT(survivors, 20u);
    EXPECT_LT(survivors, 70u);
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    EXPECT_EQ(read_counters(ctx, system).live, 0u);
    EXPECT_EQ(system.read_stats(ctx).live, 0u);
    uint32_t dispatch[4], draw[4];
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, system.dispatch_args, dispatch, 16, 0));
    ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, system.draw_args, draw, 16, 0));
    EXPECT_EQ(dispatch[0], 0u);
    EXPECT_EQ(dispatch[1], 1u);
    EXPECT_EQ(draw[0], 6u);
    EXPECT_EQ(draw[1], 0u);
}

// A test lowers the block's capacity word to 100: the live count never passes it,
// the excess is counted as dropped, and no record beyond it is written.
TEST_F(GpuParticles, CapacityWordHolds) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    BrickAtlas atlas;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        atlas.destroy(ctx);
    });
    ASSERT_TRUE(uniform_atlas(ctx, atlas, glm::vec3(0.0f), false));
    atlas.upload_sources(ctx, 0, {sphere_emitter({0.0f, 0.0f, 1.5f}, 0.3f)}, {}, {});
    constexpr uint32_t kCapacity = 100;
    auto set_capacity = [&](uint32_t capacity) {
        std::memcpy(static_cast<uint8_t*>(system.particle_block.mapped) + offsetof(ParticleBlock, capacity),
                    &capacity, 4);
        rhi::allocator_flush(ctx.allocator, system.particle_block.allocation, 0, sizeof(ParticleBlock));
    };
    set_capacity(kCapacity);
    const std::vector<uint8_t> sentinel(sizeof(SecondaryParticle) * 200, 0xAB);
    for (const rhi::GpuBuffer& b : system.particle_buffers) {
        ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, b, sentinel.data(), sentinel.size(), 0));
    }
    ParticleSettings settings = long_lived();
    settings.emit_rate = 1e6f;  // 4096 per step
    StepArgs args;
    for (uint32_t step = 0; step < 3; ++step) {
        ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
        const Counters c = read_counters(ctx, system);
        EXPECT_EQ(c.live, kCapacity);
        EXPECT_EQ(c.dropped, (step == 0 ? 0u : kCapacity) + 4096u - kCapacity);
        EXPECT_EQ(system.read_stats(ctx).live, kCapacity);
    }
    for (const rhi::GpuBuffer& b : system.particle_buffers) {
        std::vector<uint8_t> bytes(sentinel.size());
        ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, b, bytes.data(), bytes.size(), 0));
        EXPECT_TRUE(std::equal(bytes.begin() + kCapacity * sizeof(SecondaryParticle), bytes.end(),
                               sentinel.begin() + kCapacity * sizeof(SecondaryParticle)))
            << "a record past the capacity was written";
    }
    set_capacity(kMaxSecondaryParticles);
}

// Without emitter records and without a mesh emitter nothing is emitted (the carry
// stays); emit off keeps the carry; a disabled system or a NaN dt records nothing
// (ping and carry stay); liquid mode over a gas atlas finds no surface and adds
// nothing; an atlas that was never built records nothing. A mesh emitter alone
// emits, inside the mesh.
TEST_F(GpuParticles, EmissionNeedsASourceAndSkippedStepsChangeNothing) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    BrickAtlas atlas;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        atlas.destroy(ctx);
    });
    ASSERT_TRUE(uniform_atlas(ctx, atlas, glm::vec3(0.0f), false));
    ParticleSettings settings = long_lived();
    settings.emit_rate = 90.0f;
    StepArgs args;
    args.dt = 1.0f / 60.0f;

    args.emitter_count = 0;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 3));
    EXPECT_EQ(read_counters(ctx, system).live, 0u);
    EXPECT_EQ(system.emit_carry, 0.0f);

    args.emitter_count = 1;
    atlas.upload_sources(ctx, 0, {sphere_emitter({0.0f, 0.0f, 1.5f}, 0.3f)}, {}, {});
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    EXPECT_EQ(read_counters(ctx, system).live, 1u);
    EXPECT_NEAR(system.emit_carry, 0.5f, 1e-4f);

    struct Skip {
        const char* name;
        bool enabled;
        bool emit;
        float dt;
        bool ping_moves;
    };
    const Skip skips[] = {
        {"emit off", true, false, 1.0f / 60.0f, true},
        {"disabled", false, true, 1.0f / 60.0f, false},
        {"NaN dt", true, true, std::numeric_limits<float>::quiet_NaN(), false},
        {"infinite dt", true, true, std::numeric_limits<float>::infinity(), false},
        {"liquid mode over a gas atlas", true, true, 1.0f / 60.0f, true},
    };
    for (const Skip& s : skips) {
        SCOPED_TRACE(s.name);
        ParticleSettings skip_settings = settings;
        skip_settings.enabled = s.enabled;
        skip_settings.liquid_mode = std::strcmp(s.name, "liquid mode over a gas atlas") == 0 ? 1u : 0u;
        StepArgs skip_args = args;
        skip_args.emit = s.emit;
        skip_args.dt = s.dt;
        const uint32_t ping = system.particle_ping;
        const float carry = system.emit_carry;
        ASSERT_TRUE(particle_steps(ctx, system, atlas, skip_settings, skip_args, 1));
        EXPECT_EQ(system.particle_ping, s.ping_moves ? 1u - ping : ping);
        if (s.emit && s.ping_moves) {
            EXPECT_NEAR(system.emit_carry, carry + 1.5f - 2.0f, 1e-4f) << "two planned, none placed";
        } else {
            EXPECT_EQ(system.emit_carry, carry);
        }
        EXPECT_EQ(read_counters(ctx, system).live, 1u);
    }

    {
        SCOPED_TRACE("an atlas that was never built");
        BrickAtlas never_built;
        const uint32_t ping = system.particle_ping;
        ASSERT_TRUE(particle_steps(ctx, system, never_built, settings, args, 1));
        EXPECT_EQ(system.particle_ping, ping);
        EXPECT_EQ(read_counters(ctx, system).live, 1u);
    }

    // A sphere of radius 0.3 around (0, 0, 2) as a mesh signed-distance emitter.
    const glm::uvec3 dims(12);
    const glm::vec3 origin(-0.55f, -0.55f, 1.45f);
    const float spacing = 0.1f;
    const glm::vec3 centre(0.0f, 0.0f, 2.0f);
    std::vector<float> sdf(size_t(dims.x) * dims.y * dims.z);
    for (uint32_t k = 0; k < dims.z; ++k)
        for (uint32_t j = 0; j < dims.y; ++j)
            for (uint32_t i = 0; i < dims.x; ++i) {
                const glm::vec3 p = origin + glm::vec3(i, j, k) * spacing;
                sdf[i + dims.x * (j + dims.y * k)] = glm::length(p - centre) - 0.3f;
            }
    rhi::GpuBuffer sdf_buffer = rhi::create_buffer(
        ctx, sdf.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        rhi::MemoryKind::DeviceLocal);
    const Cleanup release_sdf([&] {
        vkDeviceWaitIdle(ctx.device);
        rhi::destroy_buffer(ctx, sdf_buffer);
    });
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, sdf_buffer, sdf.data(), sdf.size() * 4, 0));
    atlas.set_mesh_sdf(ctx, sdf_buffer.address, origin, spacing, dims, 2);
    ASSERT_TRUE(system.reset(ctx));
    args.emitter_count = 0;
    args.dt = 0.05f;
    settings.emit_rate = 1800.0f;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    const std::vector<SecondaryParticle> born = live_particles(ctx, system);
    EXPECT_GE(born.size(), 88u) << "a few may find no place inside within their tries";
    EXPECT_LE(born.size(), 90u);
    for (const SecondaryParticle& p : born) EXPECT_LE(glm::length(position(p) - centre), 0.3f + 0.01f);
    atlas.clear_mesh_sdf(ctx);
}

// Liquid mode on a liquid atlas whose level set is the plane z = 1.5: spray is born
// 0 .. 1.5 voxels above the surface, leaves upwards, and is gone once it has
// fallen back in.
TEST_F(GpuParticles, SprayLeavesTheLiquidSurfaceAndFallsBack) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    BrickAtlas atlas;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        atlas.destroy(ctx);
    });
    const float surface = 1.5f;
    ASSERT_TRUE(uniform_atlas(ctx, atlas, glm::vec3(0.0f), true, surface));
    atlas.upload_sources(ctx, 0, {sphere_emitter({0.0f, 0.0f, 1.0f}, 0.3f)}, {}, {});
    ParticleSettings settings = long_lived();
    settings.liquid_mode = 1;
    settings.motion.x = -9.81f;
    StepArgs args;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    const std::vector<SecondaryParticle> born = live_particles(ctx, system);
    EXPECT_GE(born.size(), 88u);
    const float band = 1.5f * atlas.header.voxel_size;
    for (const SecondaryParticle& p : born) {
        EXPECT_GE(p.position[2] - surface, -1e-5f);
        EXPECT_LE(p.position[2] - surface, band + 1e-5f);
        EXPECT_GT(p.velocity[2], 0.0f);
        EXPECT_EQ(p.heat, 0.0f);
        EXPECT_EQ(p.kind & kSecondaryKindMask, uint32_t(SecondaryParticleKind::Spray));
    }
    args.emit = false;
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 1));
    for (const SecondaryParticle& p : live_particles(ctx, system)) EXPECT_GT(p.position[2], surface);
    ASSERT_TRUE(particle_steps(ctx, system, atlas, settings, args, 12));  // 0.65 s in all
    EXPECT_EQ(read_counters(ctx, system).live, 0u);
}

// One particle drawn into 64 x 64: pixels around its projection light up, the rest
// and the depth target stay as cleared; a depth value in front of it hides it, an
// equal one does not (greater-or-equal). The stylized mode draws a hard disc.
TEST_F(GpuParticles, OneParticleDrawRespectsDepth) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    SecondaryParticle p{};
    p.position[0] = 0.25f;
    p.position[1] = 0.0f;
    p.position[2] = 1.0f;
    p.life = p.max_life = 1.0f;
    p.size = 0.12f;
    p.heat = 1.0f;
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, system.particle_buffers[system.particle_ping], &p, sizeof(p), 0));
    const uint32_t one[4] = {6, 1, 0, 0};
    ASSERT_TRUE(rhi::upload_buffer_immediate(ctx, system.draw_args, one, 16, 0));

    constexpr uint32_t kSize = 64;
    const SideCamera cam = side_camera(0.0f, 1.0f, 1.0f);  // depth 0.5 at y = 0
    const glm::vec2 centre = to_pixel(cam, position(p), kSize);
    ASSERT_NEAR(centre.x, 40.0f, 1e-4f);
    ASSERT_NEAR(centre.y, 32.0f, 1e-4f);
    const float radius_px = p.size * kSize / 2.0f;  // heat 1: full size

    struct Case {
        const char* name;
        float depth_clear;
        bool stylized;
        bool visible;
    };
    const Case cases[] = {
        {"far depth", 0.0f, false, true},
        {"equal depth", 0.5f, false, true},
        {"in front", 0.75f, false, false},
        {"stylized", 0.0f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        ASSERT_TRUE(draw_frame(ctx, system, kSize, kSize, cam.view_proj, cam.view, c.depth_clear, c.stylized, frame));
        uint32_t lit = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const float d = glm::length(glm::vec2(float(x) + 0.5f, float(y) + 0.5f) - centre);
                const float alpha = channel(frame, kSize, x, y, 3);
                ASSERT_TRUE(std::isfinite(alpha));
                EXPECT_EQ(frame.depth[size_t(y) * kSize + x], c.depth_clear);
                if (d > radius_px + 1.0f || !c.visible) {
                    EXPECT_EQ(alpha, 0.0f) << x << ", " << y;
                    continue;
                }
                if (d < radius_px - 1.0f) {
                    EXPECT_GT(alpha, 0.0f) << x << ", " << y;
                    EXPECT_GT(channel(frame, kSize, x, y, 0), channel(frame, kSize, x, y, 2)) << "a hot spark is warm";
                    if (c.stylized) {
                        EXPECT_NEAR(alpha, 1.0f, 1e-3f) << "a hard disc";
                    }
                }
                lit += alpha > 0.0f ? 1u : 0u;
            }
        if (c.visible) {
            EXPECT_GT(lit, 20u);
        }
    }
    ASSERT_TRUE(system.reset(ctx));
}

// Steps of frame slots 0 and 1 recorded back to back, a draw, and two more steps
// after it, all in one command buffer: the synchronisation checks find no hazard
// (the counter fill waits for the previous step's mirror copy and for the draw's
// reads). Draws without a size or views record nothing.
TEST_F(GpuParticles, BackToBackStepsAndDrawsAreHazardFree) {
    QH_REQUIRE_GPU(ctx);
    GpuParticleSystem& system = shared_system(ctx);
    ASSERT_TRUE(system.reset(ctx));
    BrickAtlas atlas;
    const Cleanup release([&] {
        vkDeviceWaitIdle(ctx.device);
        atlas.destroy(ctx);
    });
    ASSERT_TRUE(uniform_atlas(ctx, atlas, glm::vec3(0.0f, 0.0f, 0.5f), false));
    const std::vector<GpuEmitter> emitters = {sphere_emitter({0.0f, 0.0f, 1.5f}, 0.3f)};
    atlas.upload_sources(ctx, 0, emitters, {}, {});
    atlas.upload_sources(ctx, 1, emitters, {}, {});
    const ParticleSettings settings = long_lived();
    uint32_t seed = 7;
    auto two_steps = [&](VkCommandBuffer cmd) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
            system.step(cmd, atlas, settings, 0, 1, 0, 0.05f, 0.1f * float(seed), seed, true, nullptr, slot);
            ++seed;
        }
        const glm::mat4 identity(1.0f);
        system.draw(cmd, VK_NULL_HANDLE, VK_NULL_HANDLE, {64, 64}, identity, identity, 1.0f, false);
    };
    constexpr uint32_t kSize = 64;
    const SideCamera cam = side_camera(0.0f, 1.5f, 1.0f);
    Frame frame;
    ASSERT_TRUE(draw_frame(ctx, system, kSize, kSize, cam.view_proj, cam.view, 0.0f, false, frame, nullptr,
                           AroundDraw{two_steps, two_steps}));
    EXPECT_EQ(read_counters(ctx, system).live, 4u * 90u);
    uint32_t lit = 0;
    for (size_t i = 3; i < frame.color.size(); i += 4) lit += io::half_to_float(frame.color[i]) > 0.0f ? 1u : 0u;
    EXPECT_GT(lit, 50u) << "the draw between the steps saw the first 180 particles";
}

}  // namespace
}  // namespace qh::sim
