// The "Timeline" window and the "Hardware Profiler" window.

#include "app/app_shell.h"
#include "editor/editor_frame.h"
#include "ui/dock_layout.h"

namespace qh::ui {

void AppShell::draw_timeline() {
    dock_begin(kTimelineWindow);
    dock_end();
}

void AppShell::draw_hardware_profiler() {
    dock_begin(kProfilerWindow);
    dock_end();
}

}  // namespace qh::ui
