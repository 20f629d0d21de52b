// The Properties tab "Export & Output": exports of the cache, meshes, images and
// offline renders, run on the UI frame.

#include "app/app_shell.h"

namespace qh::ui {

void AppShell::draw_export_panel_tab() {}

}  // namespace qh::ui
