#pragma once
// The editor's keyboard shortcuts (AppShell::handle_shortcuts, shortcuts.cpp) and
// the node-graph edits they share with the graph window.
//
// Once per editor frame, right after ImGui::NewFrame and before any window draws:
// nothing while a text field has the keyboard; a running modal transform takes
// its own fixed keys (axes, typed values, confirm, cancel) and the mouse; else,
// unless a pop-up or the preferences are open, the user's bindings act in a fixed
// order, together with the fixed keys Ctrl+A, Delete, Alt+G/R/S and the keypad
// views. The same binding acts on the node graph while the pointer is over it.

#include <glm/vec2.hpp>

namespace qh::ui {

class AppShell;

// Offset of a duplicated node from its source, in canvas units (right and down).
inline constexpr float kDuplicateNodeOffset = 36.0f;
// How far a duplicated simulation node's scene position moves along x.
inline constexpr float kDuplicateSimNodeShiftX = 0.35f;

// The canvas point under the mouse: (mouse - origin - pan) / max(zoom, 0.25).
glm::vec2 canvas_point(glm::vec2 mouse, glm::vec2 origin, glm::vec2 pan, float zoom);

// The shown graph's selected node duplicated (the shader graph's output node is
// never copied), selected, and handed on: a shader-graph copy asks for a
// recompile, a simulation-graph copy makes the graph drive the scene. False when
// nothing was duplicated.
bool duplicate_selected_graph_node(AppShell& shell);
// The shown graph's selected node removed (never the shader graph's output node),
// with the same hand-on as a duplicate. False when nothing was removed.
bool delete_selected_graph_node(AppShell& shell);

}  // namespace qh::ui
