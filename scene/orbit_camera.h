#pragma once
// The viewport's Z-up orbit camera: it circles `target` at `distance` with a yaw about
// +Z and a pitch above the ground plane. With yaw 0 and pitch 0 the eye lies on the -Y
// side of the target looking along +Y.
//
// Matrices are column-major and map right-handed view space (looking along -Z) to
// Vulkan clip space: Y down, depth in [0, 1], reversed (1 at the near plane, 0 far
// away), with an infinite far plane in perspective.
//
// Non-finite input never reaches the state: operations ignore such calls, and values
// read from the state are replaced by fixed ones when they are not finite.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>

namespace qh {

struct OrbitCamera {
    glm::vec3 target{0.0f, 0.0f, 1.5f};
    float distance = 12.0f;  // world units from target to eye
    float yaw = -45.0f;      // degrees about +Z, not wrapped
    float pitch = 24.0f;     // degrees above the ground plane
    float fov = 45.0f;       // vertical, degrees
    float near = 0.05f;      // perspective near plane
    uint8_t orthographic = 0;

    glm::vec3 eye_position() const;
    // forward points from the eye to the target; right is horizontal.
    void basis(glm::vec3& forward, glm::vec3& right, glm::vec3& up) const;
    glm::mat4 view_matrix() const;
    // aspect is width / height.
    glm::mat4 projection(float aspect) const;
    glm::mat4 view_projection(float aspect) const;

    void orbit(float dx, float dy);                  // mouse pixels
    void pan(float dx, float dy, float viewport_height);  // mouse pixels
    void zoom(float steps);                          // positive zooms in
    // 0 front, 1 back, 2 right, 3 left, 4 top, 5 bottom, 6 home view, 7 frame active
    // (distance only; the editor moves the target first); other values do nothing.
    void apply_view_preset(int32_t preset);
    void toggle_orthographic();
};

}  // namespace qh
