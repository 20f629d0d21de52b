#pragma once
// Loading one of the simulation graph's starter presets into a running workspace:
// the graph is rebuilt from the preset, drives the viewport from then on, and the
// scene, the solver mode and the solvers follow it. Called by the demo and editor
// captures, the simulation-graph editor and the scene-preset loader.

#include <cstdint>

namespace qh::ui {

class AppShell;

// Preset 0 "Vortex Fire Tornado", 1 "Animated Mesh Slash", 2 "Fuel Shockwave
// Burst" (gas) or 3 "Liquid Vortex Basin" (liquid, seeded with the splash-drop
// starter): the VDB cache ends, the graph is built and laid out, drives the
// viewport with the ocean off, and is applied to the scene. With a device the
// mesh SDFs of both atlases are cleared, the secondary particles reset and the
// selected solver reset.
void apply_sim_graph_preset(AppShell& shell, int32_t preset);

}  // namespace qh::ui
