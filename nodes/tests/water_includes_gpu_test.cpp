// The helper functions of the water include files, run on the device: the velocity
// lookup through a hand-built brick atlas, the world position rebuilt from a depth
// sample of the orbit camera, and the ranges of the pattern functions.

#include "nodes/glsl_compiler.h"

#include "io/codec/half_float.h"
#include "render/liquid_render_ubo.h"
#include "rhi/gpu_buffer.h"
#include "rhi/pipeline.h"
#include "rhi/shader_module.h"
#include "testing/gpu_test_context.h"
#include "scene/orbit_camera.h"
#include "sim/grid/atlas_header.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace qh::nodes {
namespace {

// This compute shader has one invocation per probe, in groups of 8. Each probe reads two vec4s: a
// world position, and screen xy with depth in w. It writes four vec4s: the sampled velocity, the
// rebuilt world position, the advected normal with foam in w, and the sky reflection with caustics
// in w. All buffers are reached through 64-bit device addresses passed as push constants.
const char* const kProbeShader = R"(#version 460
#extension GL_GOOGLE_include_directive : require
#include "render/water_pbr.glsl"
#include "stylized/stylized_water.glsl"

layout(local_size_x = 8) in;

layout(buffer_reference, std430, buffer_reference_align = 16) buffer ProbeVec4Buf {
    vec4 v[];
};

layout(push_constant) uniform Push {
    uint64_t ubo_addr;
    uint64_t probe_addr;
    uint64_t out_addr;
    uint probe_count;
} pc;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.probe_count) {
        return;
    }
    LiquidRenderUboBuf u = LiquidRenderUboBuf(pc.ubo_addr);
    ProbeVec4Buf probes = ProbeVec4Buf(pc.probe_addr);
    ProbeVec4Buf outs = ProbeVec4Buf(pc.out_addr);
    vec4 position = probes.v[2u * i];
    vec4 screen = probes.v[2u * i + 1u];
    AtlasHeaderBuf hdr = AtlasHeaderBuf(u.atlas_hdr);
    outs.v[4u * i] = vec4(qh_sample_liquid_velocity(hdr, u.sim_meta.y, position.xyz), 0.0);
    outs.v[4u * i + 1u] = vec4(reconstruct_world_from_depth(u, screen.xy, screen.w), 0.0);
    vec3 flow = position.xyz * 3.0;
    outs.v[4u * i + 2u] = vec4(qh_flow_advect_normal(position.xyz, vec3(0.2, 0.1, 1.0), flow, u.style0.x, 0.8, 3.0),
                               qh_flow_voronoi_foam(position.xyz, flow, u.style0.x, 3.8));
    outs.v[4u * i + 3u] = vec4(studio_sky_reflection(position.xyz - vec3(0.0, 0.0, 1.0)),
                               eval_water_caustics(position.xyz, u.light_dir_radius.xyz, u.style0.x));
}
)";

using rhi::GpuBuffer;

// Owns every buffer it creates and destroys them all when the test scope ends. It must therefore
// outlive every dispatch and readback that uses them.
struct Buffers {
    const rhi::VkContext& ctx;
    std::vector<GpuBuffer> all;
    explicit Buffers(const rhi::VkContext& c) : ctx(c) {}
    ~Buffers() {
        for (GpuBuffer& b : all) rhi::destroy_buffer(ctx, b);
    }
    // A copy: later buffers may move the vector's elements.
    GpuBuffer make(const void* data, size_t size) {
        // Every buffer is device-local with storage and both transfer usages, so the same helper
        // serves uploads, shader writes and readback.
        all.push_back(rhi::create_buffer(
            ctx, size,
            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
            rhi::MemoryKind::DeviceLocal));
        const GpuBuffer b = all.back();
        EXPECT_NE(b.address, 0u);
        // A null data pointer leaves the buffer unfilled, which is how the output buffer is made.
        if (data) {
            EXPECT_TRUE(rhi::upload_buffer_immediate(ctx, b, data, size, 0));
        }
        return b;
    }
};

// Interleaves the low three bits of x, y and z into a 9-bit index inside an 8x8x8 brick, with x
// lowest. For example, (3,5,6) gives 3 + 40 + 384 = 427.
uint32_t morton9(uint32_t x, uint32_t y, uint32_t z) {
    uint32_t m = 0;
    for (uint32_t b = 0; b < 3; ++b) {
        m |= ((x >> b) & 1u) << (3 * b);
        m |= ((y >> b) & 1u) << (3 * b + 1);
        m |= ((z >> b) & 1u) << (3 * b + 2);
    }
    return m;
}

// Each voxel has four half floats, with w set to zero.
void put_half4(std::vector<uint16_t>& channel, size_t voxel, glm::vec3 v) {
    channel[voxel * 4 + 0] = io::float_to_half(v.x);
    channel[voxel * 4 + 1] = io::float_to_half(v.y);
    channel[voxel * 4 + 2] = io::float_to_half(v.z);
    channel[voxel * 4 + 3] = 0;
}

// The liquid renderer's block, through its C++ twin.
render::LiquidRenderUbo make_ubo(const OrbitCamera& camera, float aspect, uint64_t atlas, uint32_t velocity_ping) {
    render::LiquidRenderUbo ubo;
    // Zeroing first leaves every field not set below at 0, including the atlas address in the
    // orthographic run.
    std::memset(&ubo, 0, sizeof ubo);
    const glm::mat4 view = camera.view_matrix();
    const glm::mat4 proj = camera.projection(aspect);
    const glm::mat4 view_proj = proj * view;
    const glm::mat4 inv_view_proj = glm::inverse(view_proj);
    const glm::mat4 inv_proj = glm::inverse(proj);
    // Each glm mat4 is 16 floats (64 bytes), copied in glm's column-major order.
    std::memcpy(ubo.view, glm::value_ptr(view), 64);
    std::memcpy(ubo.proj, glm::value_ptr(proj), 64);
    std::memcpy(ubo.view_proj, glm::value_ptr(view_proj), 64);
    std::memcpy(ubo.inv_view_proj, glm::value_ptr(inv_view_proj), 64);
    std::memcpy(ubo.inv_proj, glm::value_ptr(inv_proj), 64);
    const float light[4] = {0.3f, -0.2f, 0.9f, 0.02f};
    std::memcpy(ubo.light_dir_radius, light, 16);
    const float style0[4] = {1.7f, 0.5f, 1.0f, 1.0f};
    std::memcpy(ubo.style0, style0, 16);
    ubo.atlas_hdr = atlas;
    // The shader reads this as u.sim_meta.y to choose the velocity ping.
    ubo.sim_meta[1] = velocity_ping;
    return ubo;
}

TEST(GpuWaterIncludes, VelocityLookupDepthReconstructionAndPatterns) {
    QH_REQUIRE_GPU(ctx);
    const GlslCompileResult compiled =
        compile_glsl(2, kProbeShader, {std::filesystem::path(QH_SOURCE_DIR) / "shaders"});
    ASSERT_TRUE(compiled.ok) << compiled.log;
    Buffers buffers(ctx);

    // A 2x1x1-brick atlas with half-metre voxels from (-1, 0, 0): brick cell 0 lives in
    // slot 2, cell 1 is empty. Velocity ping 1 holds (x + 0.5, y + 8, z - 4) per voxel;
    // ping 0 and the other slots hold values that must never be read.
    constexpr uint32_t kSlots = 4;
    const int32_t lookup[2] = {2, -1};
    std::vector<uint16_t> velocity(kSlots * 512 * 4), other(kSlots * 512 * 4);
    for (size_t v = 0; v < kSlots * 512; ++v) {
        put_half4(velocity, v, {1000.0f, 1000.0f, 1000.0f});
        put_half4(other, v, {-7.0f, -7.0f, -7.0f});
    }
    // Only slot 2 of the velocity channel gets the per-voxel values, each at its Morton index
    // within the 512-voxel slot.
    for (uint32_t z = 0; z < 8; ++z)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                put_half4(velocity, 2 * 512 + morton9(x, y, z), {x + 0.5f, y + 8.0f, z - 4.0f});

    sim::AtlasHeader header;
    header.dims[0] = 2;
    header.dims[1] = 1;
    header.dims[2] = 1;
    header.max_bricks = kSlots;
    header.domain_min[0] = -1.0f;
    header.domain_min[1] = 0.0f;
    header.domain_min[2] = 0.0f;
    header.voxel_size = 0.5f;
    header.inv_voxel_size = 2.0f;
    // Channel 0 holds the -7 values and channel 1 the velocity. With ping 1 the expected values
    // come from channel 1, so a read of channel 0 would show -7. Sizes are element counts times 2
    // bytes per half.
    header.channel_addr[0] = buffers.make(other.data(), other.size() * 2).address;
    header.channel_addr[1] = buffers.make(velocity.data(), velocity.size() * 2).address;
    header.brick_lookup_addr = buffers.make(lookup, sizeof lookup).address;
    const uint64_t atlas = buffers.make(&header, sizeof header).address;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Maps a voxel index to its world centre from domain min (-1,0,0) with 0.5 m voxels. Voxel
    // (3,5,6) maps to (0.75, 2.75, 3.25), and its stored velocity is (3.5, 13, 2).
    auto voxel_centre = [](float x, float y, float z) { return glm::vec3(-1.0f + (x + 0.5f) * 0.5f, (y + 0.5f) * 0.5f, (z + 0.5f) * 0.5f); };
    struct VelocityProbe {
        glm::vec3 position;
        glm::vec3 expected;
    };
    const VelocityProbe velocity_probes[] = {
        {voxel_centre(3, 5, 6), {3.5f, 13.0f, 2.0f}},
        {voxel_centre(0, 0, 0), {0.5f, 8.0f, -4.0f}},
        {voxel_centre(7, 7, 7), {7.5f, 15.0f, 3.0f}},
        {voxel_centre(9, 2, 2), {0, 0, 0}},    // the empty brick
        {{-1.5f, 1.0f, 1.0f}, {0, 0, 0}},      // before the domain
        {{1.0f, 1.0f, 4.1f}, {0, 0, 0}},       // above it
        {{nan, 1.0f, 1.0f}, {0, 0, 0}},
    };

    OrbitCamera perspective;
    OrbitCamera ortho;
    ortho.orthographic = 1;
    // The world points are paired index by index with the velocity probes. Each is projected
    // through the run's camera, and the shader must rebuild it from the projected screen position
    // and depth.
    const glm::vec3 world_points[] = {
        {0.0f, 0.0f, 1.5f}, {1.0f, -2.0f, 0.5f}, {3.0f, 4.0f, 2.0f}, {-2.0f, 1.0f, 3.0f},
        {0.5f, 0.5f, 0.0f}, {2.0f, -1.0f, 1.0f}, {-1.0f, -1.0f, 2.5f},
    };
    static_assert(std::size(world_points) == std::size(velocity_probes));
    const size_t count = std::size(velocity_probes);

    struct Run {
        const OrbitCamera* camera;
        uint64_t atlas;
    };
    // The orthographic run passes no atlas, so every velocity is expected to be zero.
    const Run runs[] = {{&perspective, atlas}, {&ortho, 0}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.camera->orthographic ? "orthographic, no atlas" : "perspective");
        const float aspect = 16.0f / 9.0f;
        const glm::mat4 view_proj = run.camera->view_projection(aspect);
        std::vector<glm::vec4> probes;
        for (size_t i = 0; i < count; ++i) {
            probes.emplace_back(velocity_probes[i].position, 0.0f);
            const glm::vec4 clip = view_proj * glm::vec4(world_points[i], 1.0f);
            const glm::vec3 ndc = glm::vec3(clip) / clip.w;
            // NDC xy maps to [0,1] screen space. NDC z is passed unchanged as the depth sample in
            // w.
            probes.emplace_back(ndc.x * 0.5f + 0.5f, ndc.y * 0.5f + 0.5f, 0.0f, ndc.z);
        }
        const render::LiquidRenderUbo ubo = make_ubo(*run.camera, aspect, run.atlas, 1);
        const GpuBuffer ubo_buffer = buffers.make(&ubo, sizeof ubo);
        const GpuBuffer probe_buffer = buffers.make(probes.data(), probes.size() * sizeof(glm::vec4));
        const GpuBuffer out_buffer = buffers.make(nullptr, count * 4 * sizeof(glm::vec4));

        VkShaderModule module = rhi::create_shader_module(ctx.device, compiled.spirv);
        // 32 bytes of push constants hold the three 8-byte addresses plus the count and its
        // padding.
        VkPipelineLayout layout = rhi::create_pipeline_layout(ctx.device, 32, VK_SHADER_STAGE_COMPUTE_BIT);
        VkPipeline pipeline = rhi::create_compute_pipeline(ctx.device, module, layout);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
        struct {
            uint64_t ubo, probes, outs;
            uint32_t count, pad;
        } push{ubo_buffer.address, probe_buffer.address, out_buffer.address, static_cast<uint32_t>(count), 0};
        EXPECT_TRUE(ctx.immediate_submit([&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
            vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
            // The group count rounds up, so 7 probes run one group of 8 and the shader's bound
            // check drops the spare invocation.
            vkCmdDispatch(cmd, static_cast<uint32_t>((count + 7) / 8), 1, 1);
        }));
        std::vector<glm::vec4> out(count * 4);
        ASSERT_TRUE(rhi::readback_buffer_immediate(ctx, out_buffer, out.data(), out.size() * sizeof(glm::vec4), 0));
        vkDestroyPipeline(ctx.device, pipeline, nullptr);
        vkDestroyPipelineLayout(ctx.device, layout, nullptr);
        vkDestroyShaderModule(ctx.device, module, nullptr);

        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const glm::vec3 expected_velocity = run.atlas ? velocity_probes[i].expected : glm::vec3(0.0f);
            EXPECT_EQ(glm::vec3(out[4 * i]), expected_velocity);

            const glm::vec3 rebuilt(out[4 * i + 1]);
            // The tolerance grows with distance from the eye, with a floor of 1. A point 10 units
            // away allows 0.02.
            const float tolerance = 2e-3f * std::max(1.0f, glm::length(world_points[i] - run.camera->eye_position()));
            EXPECT_NEAR(rebuilt.x, world_points[i].x, tolerance);
            EXPECT_NEAR(rebuilt.y, world_points[i].y, tolerance);
            EXPECT_NEAR(rebuilt.z, world_points[i].z, tolerance);

            // The NaN probe's position feeds the pattern functions, so it has no finite result to
            // check.
            if (std::isnan(velocity_probes[i].position.x)) continue;
            const glm::vec4 pattern = out[4 * i + 2];
            // The advected normal must be unit length and foam must lie in [0,1]. The sky
            // reflection must be finite and non-negative, and caustics must lie in [0,2].
            EXPECT_NEAR(glm::length(glm::vec3(pattern)), 1.0f, 1e-4f);
            EXPECT_GE(pattern.w, 0.0f);
            EXPECT_LE(pattern.w, 1.0f);
            const glm::vec4 sky = out[4 * i + 3];
            EXPECT_TRUE(std::isfinite(sky.x) && std::isfinite(sky.y) && std::isfinite(sky.z));
            EXPECT_GE(std::min({sky.x, sky.y, sky.z}), 0.0f);
            EXPECT_GE(sky.w, 0.0f);
            EXPECT_LE(sky.w, 2.0f);
        }
    }
}

}  // namespace
}  // namespace qh::nodes
