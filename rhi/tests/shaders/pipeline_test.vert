#version 460
// Passes a 2D position through; the pipeline tests draw one triangle with it.
layout(location = 0) in vec2 position;

void main() {
    gl_Position = vec4(position, 0.0, 1.0);
}
