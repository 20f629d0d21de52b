// The editor's keyboard shortcuts and the modal transform tool's keys.

#include "app/app_shell.h"

namespace qh::ui {

void AppShell::handle_shortcuts() {}

}  // namespace qh::ui
