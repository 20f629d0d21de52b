#pragma once
// Push constants of the editor's Dear ImGui pipeline: window coordinates map to
// clip space as pos * scale + translate. Twin of shaders/include/imgui_push.glsl.

#include <cstddef>

namespace qh::ui {

struct ImGuiPush {
    float scale[2];
    float translate[2];
};
static_assert(sizeof(ImGuiPush) == 16);
static_assert(offsetof(ImGuiPush, scale) == 0);
static_assert(offsetof(ImGuiPush, translate) == 8);

}  // namespace qh::ui
