#pragma once
// A camera over the sea for the ocean renderer's tests and benchmark: the
// LiquidRenderUbo the liquid renderer would fill for it (the viewport's Z-up camera,
// reversed depth with the far plane at infinity, the application's default water
// look), and a host-upload buffer holding it, as the liquid renderer's per-frame
// buffer would.

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cmath>
#include <cstring>

#include "render/liquid_render_ubo.h"
#include "rhi/gpu_buffer.h"
#include "rhi/vk_context.h"

namespace qh::render::testing_support {

struct SeaCamera {
    glm::vec3 eye{0.0f, -12.0f, 4.5f};
    glm::vec3 target{0.0f, 0.0f, 2.0f};
    float fov_degrees = 45.0f;
    float near_plane = 0.05f;
    float aspect = 1.0f;

    glm::mat4 view() const {
        const glm::vec3 f = glm::normalize(target - eye);
        const glm::vec3 s = glm::normalize(glm::cross(f, glm::vec3(0, 0, 1)));
        const glm::vec3 u = glm::cross(s, f);
        glm::mat4 m(1.0f);
        for (int i = 0; i < 3; ++i) {
            m[i][0] = s[i];
            m[i][1] = u[i];
            m[i][2] = -f[i];
        }
        m[3][0] = -glm::dot(s, eye);
        m[3][1] = -glm::dot(u, eye);
        m[3][2] = glm::dot(f, eye);
        return m;
    }
    // Vulkan clip space (Y down), reversed depth near / distance.
    glm::mat4 projection() const {
        const float t = std::tan(glm::radians(fov_degrees) * 0.5f);
        glm::mat4 m(0.0f);
        m[0][0] = 1.0f / (t * aspect);
        m[1][1] = -1.0f / t;
        m[2][3] = -1.0f;
        m[3][2] = near_plane;
        return m;
    }
    // Pixel position (x right, y down, in [0, size)) and reversed depth of a world point.
    glm::vec3 project(const glm::vec3& world, float width, float height) const {
        const glm::vec4 clip = projection() * view() * glm::vec4(world, 1.0f);
        return {(clip.x / clip.w * 0.5f + 0.5f) * width, (clip.y / clip.w * 0.5f + 0.5f) * height, clip.z / clip.w};
    }
};

// The block for `camera` over targets of width x height, in `shading_mode`, with the
// application's default water settings.
inline LiquidRenderUbo sea_ubo(const SeaCamera& camera, float width, float height, int32_t shading_mode = 3) {
    LiquidRenderUbo ubo{};
    const glm::mat4 view = camera.view(), proj = camera.projection();
    const glm::mat4 view_proj = proj * view;
    const glm::mat4 inv_view_proj = glm::inverse(view_proj), inv_proj = glm::inverse(proj);
    std::memcpy(ubo.view, &view[0][0], 64);
    std::memcpy(ubo.proj, &proj[0][0], 64);
    std::memcpy(ubo.view_proj, &view_proj[0][0], 64);
    std::memcpy(ubo.inv_view_proj, &inv_view_proj[0][0], 64);
    std::memcpy(ubo.inv_proj, &inv_proj[0][0], 64);
    const glm::vec3 light = glm::normalize(glm::vec3(0.55f, -0.45f, 0.72f));
    const float set[][4] = {
        {camera.eye.x, camera.eye.y, camera.eye.z, 0.65f},  // camera, absorption
        {light.x, light.y, light.z, 0.05f},                 // light, particle radius
    };
    std::memcpy(ubo.camera_pos_absorption, set[0], 16);
    std::memcpy(ubo.light_dir_radius, set[1], 16);
    const int32_t flags0[4] = {shading_mode, 0, 0, 4};
    std::memcpy(ubo.flags0, flags0, 16);
    const float rows[][4] = {
        {1.5f, std::fmax(1e-4f, camera.near_plane), width, height},  // flags1
        {1.0f, 0.42f, 0.9f, 0.85f},                                  // style0: time, flow, caustics, refraction
        {3.0f, 0.68f, 3.8f, 0.14f},                                  // style1: bands, tint mix, voronoi, shoreline
        {0.015f, 0.11f, 0.215f, 1.333f},                             // deep colour, ior
        {0.085f, 0.48f, 0.61f, 1.65f},                               // shallow colour, specular
        {0.105f, 0.082f, 0.26f, 0.3f},                               // shadow tint, foam threshold
    };
    std::memcpy(ubo.flags1, rows[0], 16);
    std::memcpy(ubo.style0, rows[1], 16);
    std::memcpy(ubo.style1, rows[2], 16);
    std::memcpy(ubo.deep_color_ior, rows[3], 16);
    std::memcpy(ubo.shallow_color_spec, rows[4], 16);
    std::memcpy(ubo.shadow_tint_foam, rows[5], 16);
    return ubo;
}

// A mapped buffer with a device address holding one block, as the liquid renderer's.
inline rhi::GpuBuffer create_ubo_buffer(const rhi::VkContext& ctx, const LiquidRenderUbo& ubo) {
    rhi::GpuBuffer buffer = rhi::create_buffer(ctx, sizeof(LiquidRenderUbo), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                               rhi::MemoryKind::HostUpload);
    if (buffer.mapped) {
        std::memcpy(buffer.mapped, &ubo, sizeof(ubo));
        rhi::allocator_flush(ctx.allocator, buffer.allocation, 0, VK_WHOLE_SIZE);
    }
    return buffer;
}

inline void write_ubo(const rhi::VkContext& ctx, rhi::GpuBuffer& buffer, const LiquidRenderUbo& ubo) {
    std::memcpy(buffer.mapped, &ubo, sizeof(ubo));
    rhi::allocator_flush(ctx.allocator, buffer.allocation, 0, VK_WHOLE_SIZE);
}

}  // namespace qh::render::testing_support
