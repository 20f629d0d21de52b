// Contents: handle geometry, hover, the frame update (press, drag, release), drawing.

#include "ui/transform_gizmo.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

#include "scene/view_rays.h"

namespace qh::ui {

namespace {

constexpr float kPi = 3.14159265358979f;
// Degrees per radian. The rotate drag adds angles to object.rotation in degrees.
constexpr float kRadToDeg = 57.29578f;
// The centre test uses <=, while an axis must be strictly closer than the running best, which
// starts at kAxisHoverRadius.
constexpr float kCentreHoverRadius = 11.0f;  // pixels; inclusive
constexpr float kAxisHoverRadius = 12.0f;    // pixels; exclusive
// kMinScale is a floor on both the drag factor and each resulting scale component. kMaxScaleFactor
// caps only one drag's factor, so a later drag can grow the scale further from the new saved
// value.
constexpr float kMinScale = 0.08f;
constexpr float kMaxScaleFactor = 12.0f;

// Indexed by axis number: X is red, Y green and Z blue.
constexpr ImU32 kAxisColors[3] = {IM_COL32(235, 78, 78, 240), IM_COL32(95, 210, 95, 240), IM_COL32(82, 156, 245, 240)};
constexpr ImU32 kHighlightColor = IM_COL32(255, 228, 120, 255);
constexpr const char* kAxisLabels[3] = {"X", "Y", "Z"};

// The axis must be 0..2. The callers pass only loop indices, or an axis that apply_drag has
// already range-checked.
glm::vec3 unit_axis(int axis) {
    glm::vec3 v(0.0f);
    v[axis] = 1.0f;
    return v;
}

float camera_distance_to(const OrbitCamera& camera, const glm::vec3& location) {
    // The 0.8 floor keeps the handle length and the pixel-to-world factor of a centre drag from
    // collapsing when the camera sits at or very near the object.
    return std::max(0.8f, glm::length(camera.eye_position() - location));
}

// Projects p onto ab and clamps t so points past either end measure to that end. For example,
// a(0,0), b(10,0) and p(15,3) give t = 1 and a distance of about 5.83. A zero-length segment
// measures to a.
float distance_to_segment(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    const glm::vec2 ab = b - a;
    const float length2 = glm::dot(ab, ab);
    if (length2 <= 1e-6f) return glm::length(p - a);
    const float t = std::clamp(glm::dot(p - a, ab) / length2, 0.0f, 1.0f);
    return glm::length(p - (a + ab * t));
}

// Into -pi..pi.
float wrap_angle(float radians) { return std::remainder(radians, 2.0f * kPi); }

// The drag along one axis tip as the screen sees it: the mouse motion projected on
// the unit screen direction of the handle, and the handle's pixel length (at least 12
// so a handle seen end-on does not turn a small motion into a huge one).
struct AxisDrag {
    float along = 0.0f;  // pixels of motion along the handle
    float length = 12.0f;
};

// For example, a 40-pixel handle with 20 pixels of motion along it gives along 20 and length 40,
// which moves the object half a handle length. A handle seen end-on that is 3 pixels long still
// divides by 12, not 3.
AxisDrag axis_drag(const GizmoHandles& handles, int axis, glm::vec2 delta) {
    const glm::vec2 a = handles.tips[axis] - handles.centre;
    AxisDrag drag;
    drag.length = std::max(12.0f, glm::length(a));
    drag.along = glm::dot(a / drag.length, delta);
    return drag;
}

// Every mode recomputes from the transform saved at the press and the total motion since then, not
// frame by frame. So moving the mouse back to the press point restores the saved transform, apart
// from the scale clamps.
void apply_drag(const GizmoState& state, const GizmoInput& input, const GizmoHandles& handles, glm::vec2 image_size,
                const OrbitCamera& camera, SceneObject& object) {
    const glm::vec2 delta = input.mouse - state.press_mouse;
    const int axis = state.drag_axis;
    // A tip that is off-screen has no screen direction. Moving along that axis then does nothing,
    // and scaling it falls back to the diagonal factor.
    const bool on_axis = axis >= 0 && axis < 3 && handles.tip_visible[axis];
    switch (state.mode) {
        case kGizmoMove:
            if (on_axis) {
                const AxisDrag drag = axis_drag(handles, axis, delta);
                object.location = state.saved_location + unit_axis(axis) * (drag.along * handles.length / drag.length);
            } else if (axis == kGizmoCentre) {
                // One pixel moves the object by one pixel's world size at its depth.
                const float fov = camera.fov * (kPi / 180.0f);
                // The world size of one pixel at the object's depth is the visible height,
                // 2·d·tan(fov/2) with fov in degrees, divided by the image height. For example, d
                // = 10 at 60° over 600 pixels gives about 0.019 per pixel.
                const float k = 2.0f * camera_distance_to(camera, object.location) * std::tan(fov * 0.5f) /
                                std::max(1.0f, image_size.y);
                glm::vec3 forward, right, up;
                camera.basis(forward, right, up);
                // Screen y grows downward, hence the minus on up.
                object.location = state.saved_location + right * (delta.x * k) - up * (delta.y * k);
            }
            break;
        case kGizmoRotate: {
            const glm::vec2 from_centre = input.mouse - handles.centre;
            // Wrapped so that passing the left of the centre (where atan2 jumps from +pi
            // to -pi) does not spin the object a full turn.
            const float delta_angle = wrap_angle(std::atan2(from_centre.y, from_centre.x) - state.press_angle);
            // The centre handle rotates about Z. The other components are reset to their saved
            // values every frame.
            const int component = axis == kGizmoCentre ? 2 : axis;
            object.rotation = state.saved_rotation;
            if (component >= 0 && component < 3) {
                object.rotation[component] = state.saved_rotation[component] + delta_angle * kRadToDeg;
            }
            break;
        }
        case kGizmoScale: {
            // The diagonal factor grows when dragging right and up. For example, dx 50 and dy -50
            // give 1.8, while 50 pixels along an axis handle gives 1.5.
            float factor = (delta.x - delta.y) * 0.008f + 1.0f;
            if (on_axis) factor = axis_drag(handles, axis, delta).along * 0.01f + 1.0f;
            factor = std::clamp(factor, kMinScale, kMaxScaleFactor);
            if (axis == kGizmoCentre) {
                // Uniform scaling, with the floor applied to each component.
                object.scale = glm::max(glm::vec3(kMinScale), state.saved_scale * factor);
            } else if (axis >= 0 && axis < 3) {
                object.scale = state.saved_scale;
                object.scale[axis] = std::max(kMinScale, state.saved_scale[axis] * factor);
            }
            break;
        }
        default:
            break;
    }
}

ImVec2 im(glm::vec2 v) { return ImVec2(v.x, v.y); }

// The hovered or dragged handle is drawn in the highlight colour. Only rotate mode draws rings, at
// radii 56, 47 and 38 for X, Y and Z. The hover test never looks at the rings, only at the centre
// and the axis segments.
void draw_handles(ImDrawList* draw_list, const GizmoState& state, const GizmoHandles& handles) {
    const glm::vec2 c = handles.centre;
    auto active = [&](int handle) { return state.hovered_axis == handle || state.drag_axis == handle; };

    if (state.mode == kGizmoRotate) {
        for (int i = 0; i < 3; ++i) {
            const bool lit = active(i);
            draw_list->AddCircle(im(c), 56.0f - 9.0f * float(i), lit ? kHighlightColor : kAxisColors[i], 40,
                                 lit ? 3.2f : 1.8f);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!handles.tip_visible[i]) continue;
        const bool lit = active(i);
        const ImU32 color = lit ? kHighlightColor : kAxisColors[i];
        const glm::vec2 tip = handles.tips[i];
        draw_list->AddLine(im(c), im(tip), color, lit ? 3.6f : 2.4f);
        const glm::vec2 along = tip - c;
        const float length = glm::length(along);
        // A handle whose tip lands on the centre gets a rightward direction, so the head and side
        // vectors stay finite.
        const glm::vec2 n = length < 0.001f ? glm::vec2(1.0f, 0.0f) : along / length;
        const glm::vec2 side(-n.y, n.x);
        if (state.mode == kGizmoMove) {
            draw_list->AddTriangleFilled(im(tip + 6.0f * n), im(tip - 5.0f * n + 4.5f * side),
                                         im(tip - 5.0f * n - 4.5f * side), color);
        } else if (state.mode == kGizmoScale) {
            draw_list->AddRectFilled(im(tip - 4.5f), im(tip + 4.5f), color, 1.5f);
        } else if (state.mode == kGizmoRotate) {
            draw_list->AddCircleFilled(im(tip), 4.0f, color);
        }
        draw_list->AddText(im(tip + glm::vec2(7.0f, -7.0f)), color, kAxisLabels[i]);
    }
    // The centre dot last, over the axis lines.
    const bool centre_lit = active(kGizmoCentre);
    const float dot_radius = centre_lit ? 7.5f : 5.5f;
    draw_list->AddCircleFilled(im(c), dot_radius,
                               centre_lit ? IM_COL32(255, 224, 110, 255) : IM_COL32(240, 244, 250, 235));
    // A dark ring drawn 2 pixels outside the dot.
    draw_list->AddCircle(im(c), dot_radius + 2.0f, IM_COL32(18, 22, 28, 210), 16, 1.5f);
}

}  // namespace

// ---- Handle geometry and hover ----------------------------------------------------------------

float gizmo_handle_length(const OrbitCamera& camera, const glm::vec3& location, float size_scale) {
    // A NaN factor (a hand-edited settings file) gives the plain length.
    const float factor = std::isfinite(size_scale) ? std::clamp(size_scale, 0.5f, 2.0f) : 1.0f;
    // The length is 14 % of the camera distance in world units, so the handles keep roughly one
    // screen size while zooming. For example, a distance of 10 gives 1.4, and a distance of 30
    // gives 4.2, which clamps to 3 and becomes 6 at size_scale 2.
    return std::clamp(0.14f * camera_distance_to(camera, location), 0.25f, 3.0f) * factor;
}

GizmoHandles project_gizmo_handles(const glm::vec3& location, const glm::mat4& view_projection,
                                   const OrbitCamera& camera, glm::vec2 top_left, glm::vec2 size,
                                   float size_scale) {
    GizmoHandles handles;
    handles.centre_visible = project_to_screen(location, view_projection, top_left, size, handles.centre);
    // With the centre hidden, every tip stays invisible and the length keeps its default.
    if (!handles.centre_visible) return handles;
    handles.length = gizmo_handle_length(camera, location, size_scale);
    for (int i = 0; i < 3; ++i) {
        // Each tip is projected on its own, so a tip can be hidden while the centre is visible.
        handles.tip_visible[i] = project_to_screen(location + unit_axis(i) * handles.length, view_projection, top_left,
                                                   size, handles.tips[i]);
    }
    return handles;
}

// Returns kGizmoCentre, an axis 0..2 or -1. The centre is tested first, so it wins over the axis
// lines that start inside it.
int32_t gizmo_hovered_handle(const GizmoHandles& handles, glm::vec2 mouse) {
    if (!handles.centre_visible) return -1;
    if (glm::length(mouse - handles.centre) <= kCentreHoverRadius) return kGizmoCentre;
    int32_t best = -1;
    float best_distance = kAxisHoverRadius;
    for (int i = 0; i < 3; ++i) {
        if (!handles.tip_visible[i]) continue;
        const float distance = distance_to_segment(mouse, handles.centre, handles.tips[i]);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// ---- One frame ----------------------------------------------------------------------------------

bool update_transform_gizmo(GizmoState& state, const GizmoInput& input, glm::vec2 top_left, glm::vec2 size,
                            const glm::mat4& view_projection, const OrbitCamera& camera, SceneObject& object,
                            GizmoHandles& handles) {
    // Cleared first, so after any early return the caller reads a hidden centre.
    handles = GizmoHandles{};
    // Select mode ends any drag at once, even with the button still held.
    if (state.mode == kGizmoSelect) {
        state.hovered_axis = -1;
        state.dragging = false;
        state.drag_axis = -1;
        return false;
    }
    handles = project_gizmo_handles(object.location, view_projection, camera, top_left, size, state.size_scale);
    // A drag survives an off-screen centre while the button stays down, but apply_drag does not
    // run, so the object keeps its last transform.
    if (!handles.centre_visible) {
        state.hovered_axis = -1;
        if (!input.left_down) {
            state.dragging = false;
            state.drag_axis = -1;
        }
        return false;
    }

    // Hover is only recomputed when not dragging, so during a drag hovered_axis keeps the handle
    // that was pressed.
    if (!state.dragging) {
        state.hovered_axis =
            input.viewport_hovered && input.mouse_valid ? gizmo_hovered_handle(handles, input.mouse) : -1;
        if (state.hovered_axis >= 0 && input.left_clicked) {
            state.drag_axis = state.hovered_axis;
            state.dragging = true;
            state.saved_location = object.location;
            state.saved_rotation = object.rotation;
            state.saved_scale = object.scale;
            state.press_mouse = input.mouse;
            // The screen angle of the press around the centre, from which the rotate drag
            // measures.
            state.press_angle = std::atan2(input.mouse.y - handles.centre.y, input.mouse.x - handles.centre.x);
        }
    }

    // This also runs in the press frame, where the zero motion makes apply_drag write back the
    // saved transform.
    if (state.dragging) {
        if (!input.left_down) {
            state.dragging = false;
            state.drag_axis = -1;
        } else if (input.mouse_valid) {
            // A mouse outside the window has no position: the object keeps its last
            // transform until the mouse returns or the button is released.
            apply_drag(state, input, handles, size, camera, object);
        }
    }
    // True while the gizmo holds the mouse, either by dragging or by hovering a handle.
    return state.dragging || state.hovered_axis >= 0;
}

bool draw_transform_gizmo(ImDrawList* draw_list, ImVec2 top_left, ImVec2 size, const glm::mat4& view_projection,
                          const OrbitCamera& camera, SceneObject& object, GizmoState& state, bool viewport_hovered) {
    // With no draw list the state is cleared as in select mode.
    if (draw_list == nullptr) {
        state.hovered_axis = -1;
        state.dragging = false;
        state.drag_axis = -1;
        return false;
    }
    GizmoInput input;
    input.mouse = glm::vec2(ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y);
    // MousePos is read even when it is invalid. mouse_valid decides whether update_transform_gizmo
    // uses it.
    input.mouse_valid = ImGui::IsMousePosValid();
    input.left_clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    input.left_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    input.viewport_hovered = viewport_hovered;
    GizmoHandles handles;
    const bool claimed = update_transform_gizmo(state, input, glm::vec2(top_left.x, top_left.y),
                                                glm::vec2(size.x, size.y), view_projection, camera, object, handles);
    // Drawn after the update, so the highlight matches this frame's hover and drag.
    if (state.mode != kGizmoSelect && handles.centre_visible) draw_handles(draw_list, state, handles);
    return claimed;
}

}  // namespace qh::ui
