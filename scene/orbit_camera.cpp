/*
 * Implements the orbit camera's maths: the eye position on a sphere around target, a basis built
 * from it, a hand-written look-at view matrix, a Vulkan-style projection, and the mouse and preset
 * operations that change the state. Every read of yaw, pitch, distance or fov goes through the
 * safe_* helpers. These replace non-finite values with defaults and clamp them to ranges, so bad
 * fields never reach the trigonometry. Operations check their own inputs first and store only
 * finite results.
 */
#include "scene/orbit_camera.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

namespace qh {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kDefaultDistance = 10.0f;
constexpr float kDefaultFov = 45.0f;
constexpr float kMinDistance = 0.05f;

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

bool all_finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

float safe_yaw(float yaw) { return finite_or(yaw, 0.0f); }
// Reads allow ±89.5 degrees while orbit writes at most ±89, so values set by orbit and the presets
// pass through unchanged.
float safe_pitch(float pitch) { return std::clamp(finite_or(pitch, 0.0f), -89.5f, 89.5f); }
float safe_distance(float distance) { return std::max(finite_or(distance, kDefaultDistance), kMinDistance); }
float safe_fov(float fov) { return std::clamp(finite_or(fov, kDefaultFov), 5.0f, 160.0f); }

}  // namespace

glm::vec3 OrbitCamera::eye_position() const {
    const float y = safe_yaw(yaw) * kDegToRad;
    const float p = safe_pitch(pitch) * kDegToRad;
    const float d = safe_distance(distance);
    // With yaw 0, pitch 0 and distance 10 the offset is (0, -10, 0); with yaw 90 it becomes (10,
    // 0, 0), so positive yaw swings the eye from -Y toward +X.
    return target + d * glm::vec3(std::cos(p) * std::sin(y), -std::cos(p) * std::cos(y), std::sin(p));
}

void OrbitCamera::basis(glm::vec3& forward, glm::vec3& right, glm::vec3& up) const {
    const glm::vec3 to_target = target - eye_position();
    const float length = glm::length(to_target);
    // Far from the origin the eye can round onto the target; keep a usable basis.
    forward = (length > 1e-6f) ? to_target / length : glm::vec3(0.0f, 1.0f, 0.0f);
    const float y = safe_yaw(yaw) * kDegToRad;
    // Built from yaw alone, so right stays horizontal at any pitch; with yaw 0 and forward (0, 1,
    // 0), up = right × forward = (0, 0, 1).
    right = glm::vec3(std::cos(y), std::sin(y), 0.0f);
    up = glm::normalize(glm::cross(right, forward));
}

glm::mat4 OrbitCamera::view_matrix() const {
    glm::vec3 forward, right, up;
    basis(forward, right, up);
    const glm::vec3 eye = eye_position();
    const glm::vec3 f = forward;
    // With the basis above, forward × up gives back right, so this matches the view's side axis.
    const glm::vec3 s = glm::normalize(glm::cross(f, up));
    const glm::vec3 u = glm::cross(s, f);
    glm::mat4 m(1.0f);
    m[0][0] = s.x;
    m[1][0] = s.y;
    m[2][0] = s.z;
    m[0][1] = u.x;
    m[1][1] = u.y;
    m[2][1] = u.z;
    m[0][2] = -f.x;
    m[1][2] = -f.y;
    m[2][2] = -f.z;
    m[3][0] = -glm::dot(s, eye);
    m[3][1] = -glm::dot(u, eye);
    // Positive here because the view's Z axis is -forward.
    m[3][2] = glm::dot(f, eye);
    return m;
}

glm::mat4 OrbitCamera::projection(float aspect) const {
    const float a = std::clamp(finite_or(aspect, 1.0f), 0.01f, 64.0f);
    const float t = std::tan(safe_fov(fov) * kDegToRad * 0.5f);
    glm::mat4 m(0.0f);
    if (orthographic) {
        // Depth 0.5 + 0.001 z keeps a 1000-unit slab centred on the eye, nearer points deeper.
        const float h = safe_distance(distance) * t;
        const float w = h * a;
        m[0][0] = 1.0f / w;
        m[1][1] = -1.0f / h;
        m[2][2] = 0.001f;
        m[3][2] = 0.5f;
        m[3][3] = 1.0f;
    } else {
        // Reversed depth n / -z with the far plane at infinity.
        m[0][0] = 1.0f / (t * a);
        m[1][1] = -1.0f / t;
        m[2][3] = -1.0f;
        // Clip z = near and w = -z, so depth = near / -z: 1 at the near plane and tending to 0 at
        // infinity; near is kept at 1e-4 or more.
        m[3][2] = std::max(finite_or(near, 0.05f), 1e-4f);
    }
    return m;
}

glm::mat4 OrbitCamera::view_projection(float aspect) const { return projection(aspect) * view_matrix(); }

void OrbitCamera::orbit(float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    // A non-finite stored angle would survive the arithmetic and the clamp; start it over at 0.
    const float new_yaw = finite_or(yaw, 0.0f) - dx * 0.35f;
    // 0.35 degrees per pixel: a 100-pixel drag right turns yaw by -35 degrees. The clamp also
    // makes the new pitch always finite.
    const float new_pitch = std::clamp(finite_or(pitch, 0.0f) + dy * 0.35f, -89.0f, 89.0f);
    // yaw has no wrap, so a sum that overflows is dropped instead of stored.
    if (std::isfinite(new_yaw)) yaw = new_yaw;
    pitch = new_pitch;
}

void OrbitCamera::pan(float dx, float dy, float viewport_height) {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(viewport_height)) return;
    glm::vec3 forward, right, up;
    basis(forward, right, up);
    // World size of one pixel at the target. A stored NaN distance or fov would pass
    // through max and clamp unchanged, so both are replaced before use.
    const float pixel = 2.0f * safe_distance(distance) * std::tan(safe_fov(fov) * kDegToRad * 0.5f) /
                        std::max(viewport_height, 1.0f);
    // The target moves against the drag, so the scene follows the mouse.
    const glm::vec3 moved = target - right * (dx * pixel) + up * (dy * pixel);
    if (all_finite(moved)) target = moved;
}

void OrbitCamera::zoom(float steps) {
    if (!std::isfinite(steps)) return;
    // Each step scales by 0.88, so two steps from 10 give 7.744; this [0.5, 250] clamp is tighter
    // than the 0.05 floor used on reads.
    distance = std::clamp(safe_distance(distance) * std::pow(0.88f, steps), 0.5f, 250.0f);
}

void OrbitCamera::apply_view_preset(int32_t preset) {
    switch (preset) {
        case 0: yaw = 0.0f; pitch = 0.0f; break;
        case 1: yaw = 180.0f; pitch = 0.0f; break;
        case 2: yaw = 90.0f; pitch = 0.0f; break;
        case 3: yaw = -90.0f; pitch = 0.0f; break;
        case 4: yaw = 0.0f; pitch = 89.0f; break;
        case 5: yaw = 0.0f; pitch = -89.0f; break;
        // The home view resets target, distance, angles and projection mode, but keeps fov and
        // near.
        case 6:
            target = glm::vec3(0.0f, 0.0f, 1.5f);
            distance = 14.0f;
            yaw = -35.0f;
            pitch = 18.0f;
            orthographic = 0;
            break;
        case 7: distance = 10.0f; break;
        default: break;
    }
}

// Any nonzero value counts as orthographic and becomes 0.
void OrbitCamera::toggle_orthographic() { orthographic = orthographic ? 0 : 1; }

}  // namespace qh
