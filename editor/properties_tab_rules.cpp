/*
 * Turns a domain object's location and scale into a min/max box and back, keeps the timeline start
 * and end frames ordered within 0 .. kMaxEndFrame, passes at most one modifier request per call to
 * the scene, and formats two statistics strings in fixed stack buffers.
 */
#include "editor/properties_tab_rules.h"

#include <algorithm>
#include <cstdio>

#include "sim/simd_level.h"

namespace qh::ui {

// ---- Domain box ------------------------------------------------------------------------

DomainBounds domain_bounds_of(const SceneObject& domain) {
    // The 0.5 floor reads a thin axis as one unit wide; scale (0.4, 3, 3) gives half (0.5, 1.5,
    // 1.5).
    const glm::vec3 half = glm::max(glm::vec3(0.5f), 0.5f * domain.scale);
    return DomainBounds{domain.location - half, domain.location + half};
}

void set_domain_bounds(SceneObject& domain, glm::vec3 min, glm::vec3 max) {
    // Per axis, min.x 2 with max.x 1.5 becomes max.x 3, so the written scale is at least 1.
    max = glm::max(max, min + glm::vec3(1.0f));
    domain.location = 0.5f * (min + max);
    domain.scale = max - min;
}

// ---- Timeline range ----------------------------------------------------------------------

void clamp_start_frame(Scene& scene) {
    scene.start_frame = std::clamp(scene.start_frame, 0, std::max(1, scene.end_frame - 1));
    // An end frame of 1 still lets the start reach 1: the end moves ahead of it.
    if (scene.end_frame <= scene.start_frame) scene.end_frame = std::min(scene.start_frame + 1, kMaxEndFrame);
}

void clamp_end_frame(Scene& scene) {
    // With start 40, a typed end of 12 becomes 41, so end never equals start.
    scene.end_frame = std::clamp(scene.end_frame, scene.start_frame + 1, kMaxEndFrame);
}

// ---- Modifier cards ------------------------------------------------------------------------

bool carry_out_modifier_request(Scene& scene, const ModifierRequests& requests) {
    // Only the first non-zero request runs; a frame that set both remove and copy ids removes and
    // drops the copy.
    if (requests.remove_id != 0) return scene.remove_modifier(requests.remove_id);
    // A returned duplicate id of 0 counts as failure.
    if (requests.copy_id != 0) return scene.duplicate_modifier(requests.copy_id) != 0;
    if (requests.move_id != 0 && requests.move_offset != 0) {
        return scene.move_modifier(requests.move_id, requests.move_offset);
    }
    return false;
}

// ---- Statistics texts -----------------------------------------------------------------------

std::string active_bricks_text(uint32_t active, uint32_t capacity, uint32_t grid_cells) {
    // A grid of 0 cells divides by 1; 3 active then prints 300.0%.
    const double cells = grid_cells > 0 ? double(grid_cells) : 1.0;
    char text[96];
    // 120 active of 512 over 4096 cells prints "120 / 512 (2.9%)".
    std::snprintf(text, sizeof(text), "%u / %u (%.1f%%)", active, capacity, 100.0 * double(active) / cells);
    return text;
}

std::string cpu_kernel_text(const sim::CpuPyroSolver& solver) {
    char text[128];
    std::snprintf(text, sizeof(text), "%uT %s (%.2f ms, %u bricks)", solver.worker_threads,
                  sim::simd_level_name(solver.simd_level), solver.step_ms,
                  static_cast<uint32_t>(solver.active_list.size()));
    return text;
}

}  // namespace qh::ui
