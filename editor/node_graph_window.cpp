// The "Node Graph" window: the simulation-graph and shader-graph editors.

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"

namespace qh::ui {

void AppShell::draw_node_graph_window() {
    dock_begin(kNodeGraphWindow);
    dock_end();
}

}  // namespace qh::ui
