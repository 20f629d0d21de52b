#pragma once
// The viewport's transform gizmo: three axis handles and a centre handle drawn over
// the viewport image at the selected object, which the user drags to move, rotate or
// scale the object.
//
// Every drag is recomputed from the transform saved at the press, so the result
// depends only on where the mouse is now, never on how it got there. Handle lengths
// are in world units, sized from the camera distance so the gizmo keeps about the
// same size on screen; hover radii and drag gains are in screen pixels.
//
// update_transform_gizmo holds the whole behaviour without Dear ImGui (the tests
// drive it directly); draw_transform_gizmo reads the mouse from Dear ImGui, calls it
// and draws the handles.

#include <imgui.h>

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/orbit_camera.h"
#include "scene/scene.h"

namespace qh::ui {

inline constexpr int32_t kGizmoSelect = 0;
inline constexpr int32_t kGizmoMove = 1;
inline constexpr int32_t kGizmoRotate = 2;
inline constexpr int32_t kGizmoScale = 3;
inline constexpr int32_t kGizmoCentre = 3;  // the handle index of the centre dot

// The transform gizmo's state between frames; `mode` is the gizmo mode the editor
// shows (kGizmoSelect .. kGizmoScale).
struct GizmoState {
    int32_t mode = kGizmoMove;
    int32_t drag_axis = -1;     // 0 X, 1 Y, 2 Z, 3 centre; -1 no drag
    int32_t hovered_axis = -1;  // as drag_axis; -1 none
    bool dragging = false;
    glm::vec3 saved_location{0.0f};
    glm::vec3 saved_rotation{0.0f};  // degrees
    glm::vec3 saved_scale{1.0f};
    glm::vec2 press_mouse{0.0f};
    float press_angle = 0.0f;  // radians, atan2 of the press about the centre (y first)
    float size_scale = 1.0f;   // handle length factor, 0.5..2 (the "Gizmo Scale" preference)
};

// The mouse as the gizmo sees it this frame.
struct GizmoInput {
    glm::vec2 mouse{0.0f};
    bool mouse_valid = true;      // false while the mouse is outside the window
    bool left_clicked = false;    // pressed this frame
    bool left_down = false;
    bool viewport_hovered = false;
};

// Where the handles lie on the screen this frame.
struct GizmoHandles {
    bool centre_visible = false;
    glm::vec2 centre{0.0f};
    float length = 0.0f;  // world units from the centre to each tip
    std::array<bool, 3> tip_visible{};
    std::array<glm::vec2, 3> tips{};
};

// World length of the axis handles: 0.14 x the camera distance (at least 0.8),
// clamped to 0.25..3, times `size_scale` (clamped to 0.5..2).
float gizmo_handle_length(const OrbitCamera& camera, const glm::vec3& location, float size_scale = 1.0f);

// The handles of an object at `location`, projected into the image rectangle.
GizmoHandles project_gizmo_handles(const glm::vec3& location, const glm::mat4& view_projection,
                                   const OrbitCamera& camera, glm::vec2 top_left, glm::vec2 size,
                                   float size_scale = 1.0f);

// The handle under `mouse`: the centre within 11 px, else the nearest visible axis
// segment closer than 12 px (ties keep the earlier axis); -1 for none.
int32_t gizmo_hovered_handle(const GizmoHandles& handles, glm::vec2 mouse);

// One frame of the gizmo without drawing: hover, press, drag and release, editing
// the object's location, rotation or scale, with handles state.size_scale long. `handles` receives the handle positions
// (before this frame's drag moved the object). True while a drag runs or a handle is
// hovered: the viewport then leaves the mouse alone.
bool update_transform_gizmo(GizmoState& state, const GizmoInput& input, glm::vec2 top_left, glm::vec2 size,
                            const glm::mat4& view_projection, const OrbitCamera& camera, SceneObject& object,
                            GizmoHandles& handles);

// update_transform_gizmo with Dear ImGui's mouse, then the handles drawn into
// `draw_list` (nothing without one).
bool draw_transform_gizmo(ImDrawList* draw_list, ImVec2 top_left, ImVec2 size, const glm::mat4& view_projection,
                          const OrbitCamera& camera, SceneObject& object, GizmoState& state, bool viewport_hovered);

}  // namespace qh::ui
