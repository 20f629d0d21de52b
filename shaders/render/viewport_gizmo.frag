#version 460
// The overlay lines' colour; the pipeline blends it by its alpha.

layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;

void main() { out_color = v_color; }
