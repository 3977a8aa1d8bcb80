#version 450
// Fade shader, vertex stage: only the position is used.
layout(location = 0) in vec3 position;

void main() {
    gl_Position = vec4(position, 1.0);
}
