#pragma once
// The pure rules behind the Properties tabs that edit the scene and the
// simulation: the domain box the bounds rows show and write back, the timeline
// range, the modifier cards' one request per frame, and the texts of the
// statistics rows. The tab files draw the widgets and call these.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "scene/scene.h"
#include "sim/pyro/cpu_pyro_solver.h"
#include "sim/solver_records.h"

namespace qh::ui {

// ---- Domain box ------------------------------------------------------------------------
// A domain's box: half size max(0.5, scale / 2) per axis around its location.
struct DomainBounds {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};
DomainBounds domain_bounds_of(const SceneObject& domain);
// Writes an edited box back: per axis max is held at min + 1 or more, then the
// location becomes the centre and the scale the size.
void set_domain_bounds(SceneObject& domain, glm::vec3 min, glm::vec3 max);

// ---- Timeline range ----------------------------------------------------------------------
inline constexpr int32_t kMaxEndFrame = 2400;
// The range after the start frame was edited: start in 0 .. max(1, end - 1), and
// the end moved to start + 1 when the start reached it.
void clamp_start_frame(Scene& scene);
// The range after the end frame was edited: end in start + 1 .. 2400.
void clamp_end_frame(Scene& scene);

// ---- Modifier cards ------------------------------------------------------------------------
// What the cards asked for in one frame (ids of 0: no request).
struct ModifierRequests {
    int32_t remove_id = 0;
    int32_t copy_id = 0;
    int32_t move_id = 0;
    int32_t move_offset = 0;
};
// Carries out one request, in the priority remove, copy, move; true when one was
// made (the caller then rebuilds the simulation graph).
bool carry_out_modifier_request(Scene& scene, const ModifierRequests& requests);

// ---- Statistics texts -----------------------------------------------------------------------
// "active / capacity (percent%)" with the percentage of the brick grid's cells.
std::string active_bricks_text(uint32_t active, uint32_t capacity, uint32_t grid_cells);
// "<workers>T <SIMD level> (<ms> ms, <bricks> bricks)" of the CPU gas solver.
std::string cpu_kernel_text(const sim::CpuPyroSolver& solver);

}  // namespace qh::ui
