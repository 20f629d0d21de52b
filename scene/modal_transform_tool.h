#pragma once
// Keyboard-driven grab, rotate and scale of one scene object. A key begins an
// operation, mouse motion or typed digits change the object live, X/Y/Z (with Shift:
// the plane without that axis) constrain it, confirm keeps the result and cancel
// restores the object.
//
// The transform is always recomputed from the one saved when the operation began, so
// motion never accumulates drift and cancel is exact. The tool holds no pointer to the
// object: every call that changes it receives it.

#include "scene/orbit_camera.h"
#include "scene/scene.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>

namespace qh::ui {

struct ModalTransformTool {
    enum Mode : int32_t { Idle = 0, Grab = 1, Rotate = 2, Scale = 3 };
    // 0 free, 1 X, 2 Y, 3 Z, 4 plane YZ, 5 plane XZ, 6 plane XY.
    enum Axis : int32_t { Free = 0, AxisX = 1, AxisY = 2, AxisZ = 3, PlaneYZ = 4, PlaneXZ = 5, PlaneXY = 6 };

    int32_t mode = Idle;
    int32_t axis = Free;
    glm::vec3 saved_location{0.0f};
    glm::vec3 saved_rotation{0.0f};  // degrees
    glm::vec3 saved_scale{0.0f};
    float drag_dx = 0.0f;  // pixels since the start, +x right
    float drag_dy = 0.0f;  // pixels since the start, +y down
    std::string typed;

    // Starts (or restarts) mode 1..3 from the object's current transform.
    void begin(int32_t new_mode, const SceneObject& object);
    // 'x', 'y', 'z' in either case; a second press of the same constraint clears it.
    void toggle_axis(char key, bool shift);
    // Digits, one '.', and '-' which toggles a leading sign; anything else is ignored.
    void type_char(char c);
    void backspace();
    // Accumulates the mouse motion and reapplies: the typed value when there is one,
    // otherwise the drag.
    void update(float dx, float dy, const OrbitCamera& camera, SceneObject& object);
    void apply_drag(float dx, float dy, const OrbitCamera& camera, SceneObject& object) const;
    void apply_typed_value(SceneObject& object) const;
    void confirm(const SceneObject& object);
    void cancel(SceneObject& object);
    // "Grab X [1.5]" and the like; empty while idle.
    std::string header_text() const;
};

}  // namespace qh::ui
