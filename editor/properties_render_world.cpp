// The Properties tabs "Render" and "World".

#include "app/app_shell.h"

namespace qh::ui {

void AppShell::draw_render_tab() {}
void AppShell::draw_world_tab() {}

}  // namespace qh::ui
