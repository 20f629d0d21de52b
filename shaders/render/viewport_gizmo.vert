#version 460
// The viewport's overlay lines (object wires, axes, the gizmo): world-space
// vertices with their own colour, two per segment.

layout(push_constant) uniform OverlayPush { mat4 view_proj; };

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec4 in_color;

layout(location = 0) out vec4 v_color;

void main() {
    v_color = in_color;
    gl_Position = view_proj * vec4(in_position, 1.0);
}
