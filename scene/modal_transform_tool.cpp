#include "scene/modal_transform_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qh::ui {

namespace {

// Offset of a grab by v along the constraint; the free grab moves along X.
glm::vec3 axis_offset(int32_t axis, float v) {
    switch (axis) {
        case ModalTransformTool::AxisY: return {0.0f, v, 0.0f};
        case ModalTransformTool::AxisZ: return {0.0f, 0.0f, v};
        case ModalTransformTool::PlaneYZ: return {0.0f, v, v};
        case ModalTransformTool::PlaneXZ: return {v, 0.0f, v};
        case ModalTransformTool::PlaneXY: return {v, v, 0.0f};
        default: return {v, 0.0f, 0.0f};
    }
}

// Rotation of a degrees about the constraint's axis; free and plane XY turn about Z.
glm::vec3 rotation_offset(int32_t axis, float a) {
    switch (axis) {
        case ModalTransformTool::AxisX:
        case ModalTransformTool::PlaneYZ: return {a, 0.0f, 0.0f};
        case ModalTransformTool::AxisY:
        case ModalTransformTool::PlaneXZ: return {0.0f, a, 0.0f};
        default: return {0.0f, 0.0f, a};
    }
}

glm::vec3 scale_factors(int32_t axis, float f) {
    switch (axis) {
        case ModalTransformTool::AxisX: return {f, 1.0f, 1.0f};
        case ModalTransformTool::AxisY: return {1.0f, f, 1.0f};
        case ModalTransformTool::AxisZ: return {1.0f, 1.0f, f};
        case ModalTransformTool::PlaneYZ: return {1.0f, f, f};
        case ModalTransformTool::PlaneXZ: return {f, 1.0f, f};
        case ModalTransformTool::PlaneXY: return {f, f, 1.0f};
        default: return {f, f, f};
    }
}

bool all_finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Reads the typed text as the C library's strtof would, but always with '.' as the
// decimal point whatever the process locale says. False when nothing parses or the
// value is not finite. from_chars reports a value too small for a float as out of
// range, where strtof gives 0; the text holds only digits, one '.' and a leading '-',
// so an out-of-range number whose integer part is all zeros is such an underflow.
bool parse_typed_number(const std::string& text, float& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (end == first) return false;
    if (error == std::errc::result_out_of_range) {
        const char* integer_end = std::find(first, last, '.');
        if (std::find_if(first, integer_end, [](char c) { return c >= '1' && c <= '9'; }) != integer_end) return false;
        value = 0.0f;
        return true;
    }
    return error == std::errc() && std::isfinite(value);
}

}  // namespace

void ModalTransformTool::begin(int32_t new_mode, const SceneObject& object) {
    if (new_mode < Grab || new_mode > Scale) return;
    mode = new_mode;
    axis = Free;
    saved_location = object.location;
    saved_rotation = object.rotation;
    saved_scale = object.scale;
    drag_dx = 0.0f;
    drag_dy = 0.0f;
    typed.clear();
}

void ModalTransformTool::toggle_axis(char key, bool shift) {
    if (mode == Idle) return;
    int32_t wanted;
    switch (key) {
        case 'X': case 'x': wanted = shift ? PlaneYZ : AxisX; break;
        case 'Y': case 'y': wanted = shift ? PlaneXZ : AxisY; break;
        case 'Z': case 'z': wanted = shift ? PlaneXY : AxisZ; break;
        default: return;
    }
    axis = (axis == wanted) ? Free : wanted;
}

void ModalTransformTool::type_char(char c) {
    if (mode == Idle) return;
    if (c >= '0' && c <= '9') {
        typed.push_back(c);
    } else if (c == '.') {
        if (typed.find('.') == std::string::npos) typed.push_back('.');
    } else if (c == '-') {
        if (!typed.empty() && typed.front() == '-') {
            typed.erase(0, 1);
        } else {
            typed.insert(typed.begin(), '-');
        }
    }
}

void ModalTransformTool::backspace() {
    if (!typed.empty()) typed.pop_back();
}

void ModalTransformTool::update(float dx, float dy, const OrbitCamera& camera, SceneObject& object) {
    if (mode == Idle) return;
    // A non-finite delta (or a sum that overflows) is dropped instead of stored.
    const float sum_x = drag_dx + dx;
    const float sum_y = drag_dy + dy;
    if (std::isfinite(sum_x) && std::isfinite(sum_y)) {
        drag_dx = sum_x;
        drag_dy = sum_y;
    }
    if (!typed.empty()) {
        apply_typed_value(object);
    } else {
        apply_drag(drag_dx, drag_dy, camera, object);
    }
}

void ModalTransformTool::apply_drag(float dx, float dy, const OrbitCamera& camera, SceneObject& object) const {
    if (mode == Idle || !std::isfinite(dx) || !std::isfinite(dy)) return;
    if (mode == Grab) {
        glm::vec3 forward, right, up;
        camera.basis(forward, right, up);
        // The eye's rule for a stored non-finite distance, so a NaN never reaches the object.
        const float distance = std::isfinite(camera.distance) ? camera.distance : 10.0f;
        const float k = std::max(distance * 0.002f, 0.002f);
        glm::vec3 motion = (right * dx - up * dy) * k;
        switch (axis) {
            case AxisX: motion = {motion.x, 0.0f, 0.0f}; break;
            case AxisY: motion = {0.0f, motion.y, 0.0f}; break;
            case AxisZ: motion = {0.0f, 0.0f, (dx - dy) * k}; break;  // independent of the view
            case PlaneYZ: motion.x = 0.0f; break;
            case PlaneXZ: motion.y = 0.0f; break;
            case PlaneXY: motion.z = 0.0f; break;
            default: break;
        }
        const glm::vec3 location = saved_location + motion;
        if (all_finite(location)) object.location = location;
    } else if (mode == Rotate) {
        const glm::vec3 rotation = saved_rotation + rotation_offset(axis, (dx - dy) * 0.4f);
        if (all_finite(rotation)) object.rotation = rotation;
    } else if (mode == Scale) {
        const float f = std::max(1.0f + (dx - dy) * 0.005f, 0.05f);
        const glm::vec3 scale = saved_scale * scale_factors(axis, f);
        if (all_finite(scale)) object.scale = scale;
    }
}

void ModalTransformTool::apply_typed_value(SceneObject& object) const {
    if (mode == Idle || typed.empty() || typed == "-" || typed == ".") return;
    float v = 0.0f;
    if (!parse_typed_number(typed, v)) return;

    if (mode == Grab) {
        const glm::vec3 location = saved_location + axis_offset(axis, v);
        if (all_finite(location)) object.location = location;
    } else if (mode == Rotate) {
        const glm::vec3 rotation = saved_rotation + rotation_offset(axis, v);
        if (all_finite(rotation)) object.rotation = rotation;
    } else if (mode == Scale) {
        const glm::vec3 scale = saved_scale * scale_factors(axis, std::max(v, 0.01f));
        if (all_finite(scale)) object.scale = scale;
    }
}

void ModalTransformTool::confirm(const SceneObject& /*object*/) {
    mode = Idle;
    axis = Free;
    typed.clear();
}

void ModalTransformTool::cancel(SceneObject& object) {
    if (mode != Idle) {
        object.location = saved_location;
        object.rotation = saved_rotation;
        object.scale = saved_scale;
    }
    confirm(object);
}

std::string ModalTransformTool::header_text() const {
    static constexpr const char* kModes[] = {"", "Grab", "Rotate", "Scale"};
    static constexpr const char* kAxes[] = {"", " X", " Y", " Z", " Plane YZ", " Plane XZ", " Plane XY"};
    if (mode < Grab || mode > Scale) return {};
    std::string text = kModes[mode];
    if (axis >= AxisX && axis <= PlaneXY) text += kAxes[axis];
    if (!typed.empty()) text += " [" + typed + "]";
    return text;
}

}  // namespace qh::ui
