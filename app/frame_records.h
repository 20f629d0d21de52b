#pragma once
// Records that live for one tick: the solver inputs of the frame and the camera
// matrices every pass of the frame shares.

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "nodes/sim_graph_output.h"
#include "sim/particles/particle_settings.h"
#include "sim/solver_records.h"

namespace qh::ui {

// The frame's sources: built from the scene, or taken from the simulation graph
// when it drives. The particle settings start at the system's defaults; the
// builders change what the scene sets.
struct FrameSources {
    std::vector<sim::GpuEmitter> emitters;
    std::vector<sim::GpuCollider> colliders;
    std::vector<sim::GpuForceField> force_fields;
    nodes::MeshSource mesh;
    sim::ParticleSettings particles;
};

struct FrameCamera {
    glm::mat4 view{1.0f};
    glm::mat4 proj{1.0f};
    glm::mat4 view_proj{1.0f};
    glm::mat4 inv_view_proj{1.0f};
    glm::mat4 inv_proj{1.0f};
    glm::vec3 eye{0.0f};
};

}  // namespace qh::ui
