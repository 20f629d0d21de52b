// Push constants of the editor's Dear ImGui pipeline: window coordinates to clip
// space as pos * scale + translate. Twin of ui/imgui_push.h.
#ifndef QH_IMGUI_PUSH_GLSL
#define QH_IMGUI_PUSH_GLSL

layout(push_constant) uniform ImGuiPush {
    vec2 scale;      // offset 0
    vec2 translate;  // offset 8
} push;              // 16 bytes

#endif
