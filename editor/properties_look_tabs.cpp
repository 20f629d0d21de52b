// The Properties tabs "Fluid Simulation", "Material & Shading" and
// "Studio & Accessibility".

#include "app/app_shell.h"

namespace qh::ui {

void AppShell::draw_fluid_simulation_tab() {}
void AppShell::draw_material_shading_tab() {}
void AppShell::draw_studio_tab() {}

}  // namespace qh::ui
