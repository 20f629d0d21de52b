#pragma once
// The --render-offline mode's scene rule (the mode itself is
// AppShell::render_offline_cli).

#include <string>

namespace qh::ui {

// The scenes rendered as liquid; any other name, a liquid name in other case
// included, is a gas scene.
bool is_liquid_offline_scene(const std::string& scene);

}  // namespace qh::ui
