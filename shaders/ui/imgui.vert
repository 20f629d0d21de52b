#version 450 core
// Dear ImGui vertices: position in window coordinates, texture coordinate and
// packed RGBA colour (unpacked by the R8G8B8A8_UNORM vertex format).
#extension GL_GOOGLE_include_directive : require
#include "imgui_push.glsl"

layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec2 out_uv;

void main() {
    out_color = in_color;
    out_uv = in_uv;
    gl_Position = vec4(in_position * push.scale + push.translate, 0.0, 1.0);
}
