#version 460
// One colour per attachment: the blend test reads them back.
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;

void main() {
    out0 = vec4(0.5, 0.25, 1.0, 0.5);
    out1 = vec4(0.5, 0.25, 1.0, 0.5);
    out2 = vec4(0.5, 0.25, 1.0, 0.5);
}
