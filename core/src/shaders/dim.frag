#version 450
// Dim shader, fragment stage: writes nothing of its own; the pipeline's blend constant darkens
// what lies under it.
layout(location = 0) out vec4 out_color;

void main() {
    out_color = vec4(0.0);
}
