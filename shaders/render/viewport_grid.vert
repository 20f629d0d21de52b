#version 460
// One triangle that covers the whole target, for full-screen passes (the
// screen-space fluid composite, the viewport grid). Passes the NDC position on.

layout(location = 0) out vec2 v_ndc;

void main() {
    // Vertices (-1, -1), (3, -1), (-1, 3): the screen square is its lower-left quarter.
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2)) * 2.0 - 1.0;
    v_ndc = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
