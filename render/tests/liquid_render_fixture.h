#pragma once
// A small liquid scene for the liquid renderer's tests on 64x64 targets: a checker
// floor at z = 0 (scene colour and reversed depth, cast per pixel), a two-triangle
// water square at z = 0.4, a block of liquid particles above its centre plus a dead
// and a broken one far off to the side, and a few whitewater particles plus a dead
// one, each with its indirect draw arguments, all in buffers the fixture owns.
//
// Each part knows the pixel box it may touch: its projection grown by one pixel (by
// the sprite radius as well for particles); liquid_frame_checks.h holds frames to it.
//
// Shared by the render tests (shipped shaders), the nodes tests (generated ones) and
// the render benchmark; no test framework here.

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "io/codec/half_float.h"
#include "render/liquid_renderer.h"
#include "render/tests/offscreen_targets.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"
#include "scene/orbit_camera.h"
#include "sim/liquid/liquid_particle.h"
#include "sim/liquid/liquid_solver.h"
#include "sim/liquid/surface_mesher_push.h"
#include "sim/particles/whitewater_particle.h"

namespace qh::render::testing_support {

inline constexpr float kFixtureVoxel = 0.1f;
inline constexpr float kWaterLevel = 0.4f;
inline constexpr float kWaterHalfSide = 0.5f;

// Inclusive pixel box; empty when x0 > x1.
struct PixelBox {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    void add(glm::vec2 p) {
        x0 = std::min(x0, int(std::floor(p.x)));
        y0 = std::min(y0, int(std::floor(p.y)));
        x1 = std::max(x1, int(std::floor(p.x)));
        y1 = std::max(y1, int(std::floor(p.y)));
    }
    void grow(int pixels) {
        x0 -= pixels;
        y0 -= pixels;
        x1 += pixels;
        y1 += pixels;
    }
    void add(const PixelBox& other) {
        x0 = std::min(x0, other.x0);
        y0 = std::min(y0, other.y0);
        x1 = std::max(x1, other.x1);
        y1 = std::max(y1, other.y1);
    }
};

struct LiquidFixture {
    uint32_t width = kTestTargetSize;
    uint32_t height = kTestTargetSize;
    OrbitCamera camera;
    LiquidRenderParams params;
    std::vector<rhi::GpuBuffer> buffers;
    LiquidDrawSources sources;
    std::vector<glm::vec3> live_particles;
    std::vector<std::pair<glm::vec3, float>> live_whitewater;  // position, sprite radius
    std::vector<uint16_t> scene_color;                         // RGBA16F
    std::vector<float> scene_depth;                            // D32
    bool upload_failed = false;

    explicit LiquidFixture(uint32_t target_width = kTestTargetSize, uint32_t target_height = kTestTargetSize)
        : width(target_width), height(target_height) {
        camera.target = {0.0f, 0.0f, 0.3f};
        camera.distance = 2.6f;
        camera.yaw = -30.0f;
        camera.pitch = 38.0f;
        set_camera();
        params.sun_dir = {0.4f, -0.3f, 0.85f};
        params.sim_time = 1.25f;
    }

    void set_camera() {
        const float aspect = float(width) / float(height);
        params.view = camera.view_matrix();
        params.proj = camera.projection(aspect);
        params.view_proj = params.proj * params.view;
        params.inv_view_proj = glm::inverse(params.view_proj);
        params.inv_proj = glm::inverse(params.proj);
        params.camera_pos = camera.eye_position();
        params.near_plane = camera.near;
    }

    glm::vec2 to_pixel(const glm::vec4& clip) const {
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return (ndc * 0.5f + 0.5f) * glm::vec2(float(width), float(height));
    }

    // ---- Buffers

    rhi::GpuBuffer& make_buffer(const rhi::VkContext& ctx, const void* data, size_t bytes) {
        buffers.push_back(rhi::create_buffer(
            ctx, bytes,
            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                VK_BUFFER_USAGE_TRANSFER_DST_BIT,
            rhi::MemoryKind::DeviceLocal));
        if (!rhi::upload_buffer_immediate(ctx, buffers.back(), data, bytes, 0)) upload_failed = true;
        return buffers.back();
    }

    // The mesh drawn from now on: these vertices and triangles, one indexed draw.
    void set_mesh(const rhi::VkContext& ctx, std::span<const sim::SurfaceVertex> vertices,
                  std::span<const uint32_t> indices) {
        const VkDrawIndexedIndirectCommand args{uint32_t(indices.size()), 1, 0, 0, 0};
        sources.mesh_vertices = make_buffer(ctx, vertices.data(), vertices.size_bytes()).buffer;
        sources.mesh_indices = make_buffer(ctx, indices.data(), indices.size_bytes()).buffer;
        sources.mesh_draw_args = make_buffer(ctx, &args, sizeof args).buffer;
    }

    bool create(const rhi::VkContext& ctx) {
        sources.voxel_size = kFixtureVoxel;

        // The water square: two triangles, normals up, speeds either side of the foam threshold.
        const float h = kWaterHalfSide;
        const sim::SurfaceVertex vertices[4] = {{{-h, -h, kWaterLevel}, 0.0f, {0, 0, 1}, 0u},
                                                {{h, -h, kWaterLevel}, 0.2f, {0, 0, 1}, 0u},
                                                {{h, h, kWaterLevel}, 1.5f, {0, 0, 1}, 0u},
                                                {{-h, h, kWaterLevel}, 0.6f, {0, 0, 1}, 0u}};
        const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        set_mesh(ctx, vertices, indices);

        // A 4 x 4 x 2 block of particles just under the surface level, then one dead
        // and one broken particle that must draw nothing.
        std::vector<sim::LiquidParticle> particles;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const glm::vec3 p(-0.18f + 0.12f * x, -0.18f + 0.12f * y, 0.3f + 0.12f * z);
                    live_particles.push_back(p);
                    particles.push_back({{p.x, p.y, p.z}, {0, 0, 0}, sim::kParticleAlive, kFixtureVoxel * 0.5f});
                }
        particles.push_back({{0.9f, -0.9f, 0.4f}, {0, 0, 0}, 0u, kFixtureVoxel * 0.5f});
        const float nan = std::numeric_limits<float>::quiet_NaN();
        particles.push_back({{nan, 0.0f, 0.4f}, {0, 0, 0}, sim::kParticleAlive, kFixtureVoxel * 0.5f});
        // The solvers' form of the arguments here, the other one for the whitewater.
        const VkDrawIndirectCommand particle_args{6, uint32_t(particles.size()), 0, 0};
        sources.particle_addr = make_buffer(ctx, particles.data(), particles.size() * sizeof particles[0]).address;
        sources.particle_capacity = uint32_t(particles.size());
        sources.particle_draw_args = make_buffer(ctx, &particle_args, sizeof particle_args).buffer;

        // Spray, foam and a bubble over the water; a dead one off to the side.
        const float radius = kFixtureVoxel * params.ssfr_particle_scale;
        const struct {
            glm::vec3 p;
            float life;
            sim::WhitewaterKind kind;
            float scale;
        } white[] = {{{0.05f, 0.0f, 0.75f}, 1.0f, sim::WhitewaterKind::Spray, 0.45f},
                     {{-0.1f, 0.15f, 0.7f}, 0.3f, sim::WhitewaterKind::Spray, 0.45f},
                     {{0.2f, -0.1f, 0.46f}, 2.0f, sim::WhitewaterKind::Foam, 0.7f},
                     {{-0.2f, -0.2f, 0.5f}, 1.0f, sim::WhitewaterKind::Bubble, 0.35f},
                     {{-0.9f, 0.9f, 0.5f}, 0.0f, sim::WhitewaterKind::Foam, 0.7f}};
        std::vector<sim::WhitewaterParticle> whitewater;
        for (const auto& w : white) {
            whitewater.push_back({{w.p.x, w.p.y, w.p.z}, w.life, {0, 0, 0}, uint32_t(w.kind)});
            if (w.life > 0.0f) live_whitewater.push_back({w.p, radius * w.scale});
        }
        const VkDrawIndirectCommand white_args{uint32_t(6 * whitewater.size()), 1, 0, 0};
        sources.whitewater_addr = make_buffer(ctx, whitewater.data(), whitewater.size() * sizeof whitewater[0]).address;
        sources.whitewater_capacity = uint32_t(whitewater.size());
        sources.whitewater_draw_args = make_buffer(ctx, &white_args, sizeof white_args).buffer;
        cast_scene();
        for (const rhi::GpuBuffer& b : buffers) {
            if (b.buffer == VK_NULL_HANDLE || b.address == 0) return false;
        }
        return !upload_failed;
    }

    void destroy(const rhi::VkContext& ctx) {
        ctx.wait_idle();
        for (rhi::GpuBuffer& b : buffers) rhi::destroy_buffer(ctx, b);
        buffers.clear();
    }

    // The view ray through a pixel centre: a point on it and its unit direction. Taken
    // through two depths, so parallel orthographic rays work too.
    void pixel_ray(uint32_t x, uint32_t y, glm::vec3& eye, glm::vec3& dir) const {
        const glm::vec2 pixel(x + 0.5f, y + 0.5f);
        const glm::vec2 ndc = pixel / glm::vec2(float(width), float(height)) * 2.0f - 1.0f;
        const glm::vec4 near = params.inv_view_proj * glm::vec4(ndc, 1.0f, 1.0f);
        const glm::vec4 far = params.inv_view_proj * glm::vec4(ndc, 0.5f, 1.0f);
        eye = glm::vec3(near) / near.w;
        dir = glm::normalize(glm::vec3(far) / far.w - eye);
    }

    // The orbit camera placed as a demo scene places it, and the scene cast again.
    void view_from(const glm::vec3& target, float distance, float pitch, float yaw) {
        camera.target = target;
        camera.distance = distance;
        camera.pitch = pitch;
        camera.yaw = yaw;
        set_camera();
        cast_scene();
    }

    // An even grey floor instead of the checker: a light one seen through clear water
    // would read as whitewater.
    void darken_floor(float grey) {
        for (size_t i = 0; i + 3 < scene_color.size(); i += 4) {
            for (int c = 0; c < 3; ++c) scene_color[i + c] = io::float_to_half(grey);
        }
    }

    // The checker floor seen through every pixel centre; sky (depth 0) where the ray misses.
    void cast_scene() {
        scene_color.assign(size_t(width) * height * 4, 0);
        scene_depth.assign(size_t(width) * height, 0.0f);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                glm::vec3 eye, dir;
                pixel_ray(x, y, eye, dir);
                glm::vec3 color(0.45f, 0.6f, 0.85f);  // sky
                float depth = 0.0f;
                if (dir.z < -1e-4f) {
                    const glm::vec3 hit = eye + dir * (-eye.z / dir.z);
                    const bool odd = (int(std::floor(hit.x * 2.0f)) + int(std::floor(hit.y * 2.0f))) & 1;
                    color = odd ? glm::vec3(0.75f, 0.72f, 0.65f) : glm::vec3(0.25f, 0.22f, 0.2f);
                    const glm::vec4 clip = params.view_proj * glm::vec4(hit, 1.0f);
                    depth = clip.z / clip.w;
                }
                const size_t i = size_t(y) * width + x;
                for (int c = 0; c < 3; ++c) scene_color[i * 4 + c] = io::float_to_half(color[c]);
                scene_color[i * 4 + 3] = io::float_to_half(1.0f);
                scene_depth[i] = depth;
            }
        }
    }

    // ---- Boxes

    PixelBox water_square_box() const {
        PixelBox box;
        const float h = kWaterHalfSide;
        for (const glm::vec3 p : {glm::vec3(-h, -h, kWaterLevel), glm::vec3(h, -h, kWaterLevel),
                                  glm::vec3(h, h, kWaterLevel), glm::vec3(-h, h, kWaterLevel)}) {
            box.add(to_pixel(params.view_proj * glm::vec4(p, 1.0f)));
        }
        box.grow(1);
        return box;
    }

    // The camera-facing quad of each sprite, as the splat shaders place it.
    PixelBox sprite_box(const glm::vec3& centre, float radius) const {
        PixelBox box;
        const glm::vec3 c = glm::vec3(params.view * glm::vec4(centre, 1.0f));
        for (const glm::vec2 corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
            box.add(to_pixel(params.proj * glm::vec4(c + glm::vec3(corner * radius, 0.0f), 1.0f)));
        }
        return box;
    }

    PixelBox particle_box() const {
        PixelBox box;
        const float radius = kFixtureVoxel * params.ssfr_particle_scale;
        for (const glm::vec3& p : live_particles) box.add(sprite_box(p, radius));
        box.grow(1);
        return box;
    }

    PixelBox whitewater_box() const {
        PixelBox box;
        for (const auto& [p, radius] : live_whitewater) box.add(sprite_box(p, radius));
        box.grow(1);
        return box;
    }
};

// ---- Starting the parts

// A renderer and render targets of one size.
inline bool start_renderer(const rhi::VkContext& ctx, LiquidRenderer& renderer, OffscreenTargets& targets,
                           uint32_t width, uint32_t height) {
    return renderer.init(ctx) && renderer.update_viewport_targets(ctx, width, height) &&
           targets.create(ctx, width, height);
}

// A liquid solver over dims^3 bricks (a slot for every one), reset to a starter scene.
inline bool start_liquid(const rhi::VkContext& ctx, sim::LiquidSolver& solver, uint32_t dims,
                         sim::LiquidPreset preset) {
    sim::BrickAtlasConfig config;
    config.dims = glm::uvec3(dims);
    config.max_bricks = dims * dims * dims;
    return solver.init(ctx, config) && solver.reset(ctx, preset);
}

// ---- Running a frame

struct LiquidFrame {
    std::vector<uint16_t> before;  // colour target before the record
    std::vector<uint16_t> color;
    std::vector<uint16_t> aov;
};

// A marker in the AOV target before the record, so an untouched target shows.
inline constexpr float kAovMarker = 0.25f;

// Fills the targets with the fixture's scene, records the renderer once in one
// submission and reads colour and AOV back. aov_drawn: the record leaves the AOV
// target in SHADER_READ_ONLY_OPTIMAL (false when it records nothing).
// scene_depth, when given, replaces the fixture's depth target contents.
inline bool run_liquid_frame(const rhi::VkContext& ctx, LiquidRenderer& renderer, OffscreenTargets& targets,
                             LiquidFixture& fixture, const LiquidRenderParams& params, bool aov_drawn,
                             LiquidFrame& frame, uint32_t frame_slot = 0,
                             const std::vector<float>* scene_depth = nullptr) {
    const std::vector<uint16_t> marker(size_t(targets.aov.width) * targets.aov.height * 4,
                                       io::float_to_half(kAovMarker));
    if (targets.hdr.width != fixture.width || targets.hdr.height != fixture.height) {
        // Another size than the fixture's: a flat colour and far depth.
        frame.before.assign(size_t(targets.hdr.width) * targets.hdr.height * 4, io::float_to_half(0.5f));
        const std::vector<float> far(size_t(targets.hdr.width) * targets.hdr.height, 0.0f);
        if (!upload_texels(ctx, targets.depth, far.data(), far.size() * 4, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL))
            return false;
    } else {
        frame.before = fixture.scene_color;
        const std::vector<float>& depth = scene_depth ? *scene_depth : fixture.scene_depth;
        if (!upload_texels(ctx, targets.depth, depth.data(), depth.size() * 4,
                           VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL))
            return false;
    }
    if (!upload_texels(ctx, targets.hdr, frame.before.data(), frame.before.size() * 2,
                       VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) ||
        !upload_texels(ctx, targets.aov, marker.data(), marker.size() * 2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)) {
        return false;
    }
    const bool ok = ctx.immediate_submit([&](VkCommandBuffer cmd) {
        renderer.record(ctx, cmd, fixture.sources, targets.hdr, targets.depth, targets.aov, params, nullptr,
                        frame_slot);
    });
    if (!ok) return false;
    if (aov_drawn) targets.aov.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    return read_halves(ctx, targets.hdr, frame.color) && read_halves(ctx, targets.aov, frame.aov);
}

}  // namespace qh::render::testing_support
