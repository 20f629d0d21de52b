#pragma once
// The decisions of the per-frame tick that are plain rules over plain values: which
// gas domains the scene asks for, when a domain has moved far enough to be applied
// again, how many extra gas solvers to keep and when the simulation graph's look
// applies. Pure functions, so each rule has a
// table test of its own and the tick reads as the sequence of its steps.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "nodes/sim_graph_output.h"
#include "scene/scene.h"
#include "sim/grid/brick_grid.h"
#include "sim/solver_records.h"

namespace qh::ui {

// The first domain object drives the active atlas when its box moved by more than
// this (Euclidean distance of either corner).
inline constexpr float kDomainFollowTolerance = 1e-4f;
// Gas domain boxes (the main one and the extra solvers') move by more than this.
inline constexpr float kGasDomainTolerance = 1e-3f;
// The main gas solver plus at most three extra ones.
inline constexpr uint32_t kMaxExtraGasSolvers = 3;
inline constexpr uint32_t kMaxGasDomains = 1 + kMaxExtraGasSolvers;

// Half extent of a domain object along one axis: half its scale, at least 0.5, so
// a tiny or negative scale still gives a usable box.
glm::vec3 domain_half_extents(const glm::vec3& scale);

// The box of a domain object: its location +- the half extents, with the object's
// grid preset and the given closed-walls switch.
nodes::DomainBox domain_box_of(const SceneObject& object, bool closed_walls);

// The gas domains of a scene: every visible Sparse Domain object in scene order,
// at most kMaxGasDomains.
std::vector<nodes::DomainBox> scene_domain_boxes(const Scene& scene, bool closed_walls);

// True when either corner of the box lies more than `tolerance` from the domain the
// atlas holds. The atlas stores its box grown to whole cubic voxels (the
// domain-bounds rule), so the box is compared after the same rule: a non-cubic box
// that was applied once is not applied (with a device wait) again every frame.
bool domain_box_moved(const sim::BrickAtlasConfig& atlas, const glm::vec3& box_min, const glm::vec3& box_max,
                      float tolerance);

// Extra gas solvers wanted: none on the CPU backend or with fewer than two boxes,
// else one per box beyond the first, at most kMaxExtraGasSolvers.
uint32_t wanted_extra_gas_solvers(int32_t backend, size_t box_count);

// The simulation graph's look (environment, volume look, tint, world, water
// colours, post) applies when the graph drives the viewport or when the user keeps
// the graph's look live while the scene drives.
inline bool look_from_graph(bool drive_from_sim_graph, bool live_paused_lookdev) {
    return drive_from_sim_graph || live_paused_lookdev;
}

// The solver settings a frame steps with while the graph drives: the graph's step and
// the values its solver node carries (buoyancy, vorticity and turbulence; gravity,
// viscosity, surface tension and the domain's closed walls) over the settings the
// node does not carry, which stay the Fluid Simulation and Render tabs' own.
sim::PyroParams graph_driven_pyro(const sim::PyroParams& tab, const sim::PyroParams& graph);
sim::LiquidParams graph_driven_liquid(const sim::LiquidParams& tab, const sim::LiquidParams& graph);

}  // namespace qh::ui
