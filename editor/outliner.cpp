// The "Outliner" window: the scene's objects and modifiers as rows.

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"

namespace qh::ui {

void AppShell::draw_outliner() {
    dock_begin(kOutlinerWindow);
    dock_end();
}

}  // namespace qh::ui
