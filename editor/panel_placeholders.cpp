// The panels whose contents are not part of this build yet: each draws its
// window with its title, so the dock layout is complete and the layout file
// keeps their places. A panel that lands moves out of this file into its own.

#include <imgui.h>

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"

namespace qh::ui {
namespace {

void draw_empty_panel(const char* title) {
    dock_begin(title);
    dock_end();
}

}  // namespace

void AppShell::handle_shortcuts() {}

void AppShell::draw_outliner() { draw_empty_panel(kOutlinerWindow); }
void AppShell::draw_properties_panel() { draw_empty_panel(kPropertiesWindow); }
void AppShell::draw_node_graph_window() { draw_empty_panel(kNodeGraphWindow); }
void AppShell::draw_timeline() { draw_empty_panel(kTimelineWindow); }
void AppShell::draw_hardware_profiler() { draw_empty_panel(kProfilerWindow); }

// The modal opens on preferences_open; until it lands the request is dropped.
void AppShell::draw_preferences_modal() { preferences_open = false; }

}  // namespace qh::ui
