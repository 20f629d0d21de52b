// The Properties tabs that edit the scene: "Domain & Scene", "Object" and
// "Modifiers".

#include "app/app_shell.h"

namespace qh::ui {

void AppShell::draw_domain_scene_tab() {}
void AppShell::draw_object_tab() {}
void AppShell::draw_modifiers_tab() {}

}  // namespace qh::ui
