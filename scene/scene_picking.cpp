// Scene::pick_object: what a click in the viewport selects.
//
// Objects are tested as simple proxies sized to stay clickable: round kinds (sphere
// colliders, lights, cameras) and force fields as spheres, everything else as an
// axis-aligned box (rotation ignored) that never shrinks below a small minimum.
// Domains enclose the other objects, so they are tried only when no other object
// is hit.

#include <glm/common.hpp>

#include <algorithm>

#include "scene/scene.h"
#include "scene/view_rays.h"

namespace qh {

namespace {

bool picked_as_sphere(SceneObjectKind kind) {
    switch (kind) {
        case SceneObjectKind::SphereCollider:
        case SceneObjectKind::DirectionalLight:
        case SceneObjectKind::PointLight:
        case SceneObjectKind::SpotLight:
        case SceneObjectKind::Camera:
            return true;
        default:
            return false;
    }
}

float box_hit(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& centre,
              const glm::vec3& half_extent) {
    return ui::ray_box_intersect(origin, direction, centre - half_extent, centre + half_extent);
}

// Distance along the ray to a non-domain object's proxy, negative for a miss.
float object_hit(const SceneObject& object, const glm::vec3& origin, const glm::vec3& direction) {
    if (picked_as_sphere(object.kind)) {
        const float largest = std::max({object.scale.x, object.scale.y, object.scale.z});
        const float radius = std::clamp(0.45f * largest, 0.28f, 1.5f);
        return ui::ray_sphere_intersect(origin, direction, object.location, radius);
    }
    if (object.kind == SceneObjectKind::ForceField) {
        const float radius = std::clamp(0.35f * object.radius, 0.3f, 1.2f);
        return ui::ray_sphere_intersect(origin, direction, object.location, radius);
    }
    return box_hit(origin, direction, object.location, glm::max(glm::vec3(0.28f), 0.5f * object.scale));
}

}  // namespace

int32_t Scene::pick_object(const glm::vec3& origin, const glm::vec3& direction) const {
    auto nearest = [&](bool domains) {
        int32_t best = -1;
        float best_distance = 0.0f;
        for (size_t i = 0; i < objects.size(); ++i) {
            const SceneObject& object = objects[i];
            if (!object.visible || (object.kind == SceneObjectKind::SparseDomain) != domains) continue;
            const float distance =
                domains ? box_hit(origin, direction, object.location, glm::max(glm::vec3(0.5f), 0.5f * object.scale))
                        : object_hit(object, origin, direction);
            // Strictly nearer: equal distances keep the earlier object.
            if (distance >= 0.0f && (best < 0 || distance < best_distance)) {
                best = static_cast<int32_t>(i);
                best_distance = distance;
            }
        }
        return best;
    };
    const int32_t hit = nearest(false);
    return hit >= 0 ? hit : nearest(true);
}

}  // namespace qh
