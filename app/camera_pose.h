#pragma once
// The orbit-camera poses of the automated modes (the editor capture's views, the
// offline render's two scenes): a look at a point above the origin.

#include <glm/vec3.hpp>

#include "scene/orbit_camera.h"

namespace qh::ui {

struct CameraPose {
    float target_z = 0.0f;  // the camera looks at (0, 0, target_z)
    float distance = 10.0f;
    float pitch = 0.0f;     // degrees
    float yaw = 0.0f;       // degrees
};

inline void place_camera(OrbitCamera& camera, const CameraPose& pose) {
    camera.target = glm::vec3(0.0f, 0.0f, pose.target_z);
    camera.distance = pose.distance;
    camera.pitch = pose.pitch;
    camera.yaw = pose.yaw;
}

}  // namespace qh::ui
