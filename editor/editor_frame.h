#pragma once
// The editor frame: what the tick draws once per frame through the shell's
// draw_ui once the program has installed the editor.
//
// A frame, in order: the backends' new frames and ImGui::NewFrame; the keyboard
// shortcuts; the dock space over the main viewport, with the default layout
// built when it is asked for (or when the layout file gave none); the export a
// button parked in an earlier frame (whichever tab is shown now); the menu bar,
// the six panels and the status bar; the Add and Shading pop-ups, opened by
// one-frame request flags; the focus request; the preferences modal; the
// in-window file prompt; pinch_zoom back to 1; Render.
//
// The six window titles are English in every language: they are the names the
// layout file stores the layout under. Labels inside the windows go through tr.
//
// Main thread, inside the tick, with the shell's Dear ImGui context current (in
// headless tests, any context with a built font atlas and the dock layer
// installed: the backends' frames are skipped when they are not running).

#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>

#include "scene/scene.h"

namespace qh::ui {

class AppShell;

// Makes draw_ui draw the editor (the program calls it before the run).
void install_editor(AppShell& shell);

// ---- Window titles and pop-up identifiers ---------------------------------------------
inline constexpr const char* kViewportWindow = "3D Viewport";
inline constexpr const char* kOutlinerWindow = "Outliner";
inline constexpr const char* kPropertiesWindow = "Properties";
inline constexpr const char* kNodeGraphWindow = "Node Graph";
inline constexpr const char* kTimelineWindow = "Timeline";
inline constexpr const char* kProfilerWindow = "Hardware Profiler";
inline constexpr std::array<const char*, 6> kEditorWindows = {kViewportWindow, kOutlinerWindow,  kPropertiesWindow,
                                                              kNodeGraphWindow, kTimelineWindow, kProfilerWindow};
// The status bar along the bottom of the main window: not docked and not stored
// in the layout file; the dock space keeps the work area above it.
inline constexpr const char* kStatusBarWindow = "##StatusBar";
inline constexpr const char* kAddPopup = "AddObjectPopup";
inline constexpr const char* kShadingPopup = "ShadingPiePopup";

// ---- Default dock layout ----------------------------------------------------------------
// Shares of the default split: the right column's share of the width, the
// bottom-left part's share of the left height, the top-right part's share of the
// right column's height.
inline constexpr float kRightColumnShare = 0.28f;
inline constexpr float kBottomLeftShare = 0.35f;
inline constexpr float kTopRightShare = 0.27f;

// True when the dock tree holds every editor window the user has not undocked;
// otherwise (no layout file, an unreadable or foreign one) the frame builds the
// default layout.
bool dock_holds_editor_windows();

// ---- The Add table --------------------------------------------------------------------------
// One item of the Add pop-up and of the menu bar's Add menu: an object kind with
// its force sub-type (-1 where none), or a modifier kind.
struct AddMenuItem {
    const char* label;
    bool modifier;      // kind is a SceneModifierKind, else a SceneObjectKind
    int32_t kind;
    int32_t sub_type;   // force sub-type of a force field, -1 otherwise
    bool separator_before;
};
struct AddSubMenu {
    const char* label;
    std::span<const AddMenuItem> items;
    bool modifiers;  // the "Simulation Modifiers" sub-menu, which the menu bar leaves out
};
// The sub-menus in order; "Sparse Domain Bounds" follows them after a separator.
std::span<const AddSubMenu> add_sub_menus();
const AddMenuItem& add_domain_item();

// Carries out one item: adds the object (selecting it) or the modifier (and
// shows the Properties panel's Modifiers tab). The caller rebuilds the graph.
void apply_add_item(AppShell& shell, const AddMenuItem& item);
// Draws the sub-menus and the domain item into the open pop-up or menu; true
// when an item was chosen, after which the simulation graph has been rebuilt.
bool draw_add_menu_items(AppShell& shell, bool with_modifiers);

// The Properties panel tab that shows the modifier stack.
inline constexpr int32_t kModifiersTab = 4;

}  // namespace qh::ui
