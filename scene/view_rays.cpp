/*
 * Converts between world points and viewport pixels, and tests picking rays against boxes and
 * spheres. project_to_screen and screen_ray use the same pixel mapping in opposite directions: NDC
 * -1..1 is scaled by half of size and shifted by top_left. A pixel from one therefore gives back a
 * ray through that point from the other. Both intersection tests return a distance along the ray,
 * with -1 for a miss.
 */
#include "scene/view_rays.h"

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>

namespace qh::ui {

bool project_to_screen(const glm::vec3& point, const glm::mat4& view_projection, glm::vec2 top_left,
                       glm::vec2 size, glm::vec2& screen) {
    const glm::vec4 clip = view_projection * glm::vec4(point, 1.0f);
    // Written so that a NaN w also counts as not projectable.
    if (!(clip.w > 1e-4f)) return false;
    const glm::vec2 ndc(clip.x / clip.w, clip.y / clip.w);
    // Example: with top_left (100, 50) and size (800, 600), NDC (0, 0) lands at (500, 350) and NDC
    // (-1, -1) lands at (100, 50).
    screen = (ndc * 0.5f + 0.5f) * size + top_left;
    return true;
}

void screen_ray(glm::vec2 mouse, glm::vec2 top_left, glm::vec2 size, const glm::mat4& inverse_view_projection,
                glm::vec3& origin, glm::vec3& direction) {
    // The max keeps a zero-sized viewport from dividing by zero; mouse (500, 350) in the viewport
    // above gives NDC (0, 0).
    const glm::vec2 ndc = (mouse - top_left) / glm::max(glm::vec2(1.0f), size) * 2.0f - 1.0f;
    auto unproject = [&](float depth) {
        const glm::vec4 p = inverse_view_projection * glm::vec4(ndc.x, ndc.y, depth, 1.0f);
        return std::fabs(p.w) > 1e-6f ? glm::vec3(p) / p.w : glm::vec3(p);
    };
    // Reversed depth: 1 is the near plane; 0 would be the infinite far plane.
    const glm::vec3 near_point = unproject(1.0f);
    const glm::vec3 far_point = unproject(0.001f);
    origin = near_point;
    const glm::vec3 along = far_point - near_point;
    const float length = glm::length(along);
    direction = length > 1e-6f ? along / length : glm::vec3(0.0f, 1.0f, 0.0f);
}

float ray_box_intersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& box_min,
                        const glm::vec3& box_max) {
    float t_near = -INFINITY;
    float t_far = INFINITY;
    for (int axis = 0; axis < 3; ++axis) {
        const float d = direction[axis];
        // A large finite inverse instead of infinity keeps a ray that lies on a slab plane from
        // producing 0 * inf = NaN, which would poison the min and max.
        const float inv = std::fabs(d) <= 1e-7f ? 1e7f : 1.0f / d;
        const float t1 = (box_min[axis] - origin[axis]) * inv;
        const float t2 = (box_max[axis] - origin[axis]) * inv;
        t_near = std::max(t_near, std::min(t1, t2));
        t_far = std::min(t_far, std::max(t1, t2));
    }
    return t_near <= t_far ? t_near : -1.0f;
}

float ray_sphere_intersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& centre,
                           float radius) {
    const glm::vec3 offset = origin - centre;
    const float b = glm::dot(offset, direction);
    // Quadratic with a = 1 for a unit direction and b as the half coefficient. Example: origin (0,
    // 0, -5), centre 0, radius 1, direction (0, 0, 1) give b = -5 and disc = 25 - 24 = 1, so the
    // result is 5 - 1 = 4.
    const float disc = b * b - (glm::dot(offset, offset) - radius * radius);
    if (!(disc >= 0.0f)) return -1.0f;
    const float root = std::sqrt(disc);
    if (-b - root >= 0.0f) return -b - root;
    if (root - b >= 0.0f) return root - b;
    return -1.0f;
}

}  // namespace qh::ui
