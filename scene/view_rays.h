#pragma once
// Viewport rays: world points projected to viewport pixels, the picking ray through a
// pixel, and the ray tests against boxes and spheres that picking uses.
//
// Screen quantities are editor screen pixels: `top_left` and `size` give the viewport
// image's rectangle. The view-projection is the orbit camera's (scene/orbit_camera.h):
// Vulkan clip space with y pointing down the screen, so a projected point needs no y
// flip, and reversed depth, so depth 1 is the near plane.
//
// These live beside the scene because Scene::pick_object tests its objects with them;
// the gizmo (ui/transform_gizmo.h) projects its handles with them.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qh::ui {

// False when the point lies on or behind the camera plane (clip w <= 1e-4); `screen`
// is then left as it was.
bool project_to_screen(const glm::vec3& point, const glm::mat4& view_projection, glm::vec2 top_left,
                       glm::vec2 size, glm::vec2& screen);

// The ray from the near plane through `mouse`, towards the far depth 0.001; the
// direction is a unit vector ((0, 1, 0) when the two points coincide).
void screen_ray(glm::vec2 mouse, glm::vec2 top_left, glm::vec2 size, const glm::mat4& inverse_view_projection,
                glm::vec3& origin, glm::vec3& direction);

// The entry distance along the ray into the axis-aligned box, negative when the origin
// is inside; -1 for a miss. A zero direction component counts as a very small one, so
// the slab of that axis is either all or nothing.
float ray_box_intersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& box_min,
                        const glm::vec3& box_max);

// The nearest non-negative distance along a unit direction to the sphere (the exit
// when the origin is inside); -1 for a miss or a sphere wholly behind the origin.
float ray_sphere_intersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& centre,
                           float radius);

}  // namespace qh::ui
