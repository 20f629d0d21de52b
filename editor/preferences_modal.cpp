// The preferences modal.

#include "app/app_shell.h"

namespace qh::ui {

// The modal opens on preferences_open; until it is drawn the request is dropped.
void AppShell::draw_preferences_modal() { preferences_open = false; }

}  // namespace qh::ui
