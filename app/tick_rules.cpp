/*
 * Implements the tick's plain rules. Domain objects become boxes sized from their scale, and the
 * scene's visible Sparse Domain objects become the gas domain list. An atlas is compared with a
 * wanted box only after the atlas's own bounds rule is applied to that box. Tab settings are
 * overlaid with the solver values the graph carries. Each function reads only its arguments and
 * returns a fresh value.
 */
#include "app/tick_rules.h"

#include <algorithm>

#include <glm/geometric.hpp>

namespace qh::ui {

glm::vec3 domain_half_extents(const glm::vec3& scale) {
    // Each axis is half the scale with a floor of 0.5: a scale of 4 gives 2, while a scale of 0.2
    // or -3 gives 0.5.
    return glm::max(glm::vec3(0.5f), 0.5f * scale);
}

nodes::DomainBox domain_box_of(const SceneObject& object, bool closed_walls) {
    const glm::vec3 half = domain_half_extents(object.scale);
    nodes::DomainBox box;
    box.min_corner = object.location - half;
    box.max_corner = object.location + half;
    box.grid_resolution = object.grid_resolution;
    box.closed_walls = closed_walls;
    return box;
}

std::vector<nodes::DomainBox> scene_domain_boxes(const Scene& scene, bool closed_walls) {
    std::vector<nodes::DomainBox> boxes;
    for (const SceneObject& object : scene.objects) {
        if (object.kind != SceneObjectKind::SparseDomain || !object.visible) continue;
        boxes.push_back(domain_box_of(object, closed_walls));
        // A fifth visible domain object is left out, since the list stops at four.
        if (boxes.size() == kMaxGasDomains) break;
    }
    return boxes;
}

bool domain_box_moved(const sim::BrickAtlasConfig& atlas, const glm::vec3& box_min, const glm::vec3& box_max,
                      float tolerance) {
    const sim::DomainBounds wanted = sim::apply_domain_bounds(box_min, box_max, atlas.dims);
    return glm::distance(wanted.domain_min, atlas.domain_min) > tolerance ||
           glm::distance(wanted.domain_max, atlas.domain_max) > tolerance;
}

uint32_t wanted_extra_gas_solvers(int32_t backend, size_t box_count) {
    if (backend != 0 || box_count < 2) return 0;
    // Only backend 0 gets extra solvers. With 3 boxes it gets 2, and with 6 boxes the 5 wanted are
    // capped at 3. box_count is at least 2 here, so the subtraction cannot wrap.
    return static_cast<uint32_t>(std::min<size_t>(box_count - 1, kMaxExtraGasSolvers));
}

sim::PyroParams graph_driven_pyro(const sim::PyroParams& tab, const sim::PyroParams& graph) {
    // Starting from the tab's copy keeps the tab's value in every field the graph does not carry.
    sim::PyroParams params = tab;
    params.dt = graph.dt;
    params.buoyancy = graph.buoyancy;
    params.vorticity = graph.vorticity;
    params.turbulence = graph.turbulence;
    return params;
}

sim::LiquidParams graph_driven_liquid(const sim::LiquidParams& tab, const sim::LiquidParams& graph) {
    sim::LiquidParams params = tab;
    params.dt = graph.dt;
    params.gravity = graph.gravity;
    params.viscosity = graph.viscosity;
    params.surface_tension = graph.surface_tension;
    params.closed_walls = graph.closed_walls;
    return params;
}

}  // namespace qh::ui
