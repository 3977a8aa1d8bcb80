#version 450
// Static shader, vertex stage: the quad as it is.
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;
layout(location = 0) out vec2 out_tex_coords;

void main() {
    gl_Position = vec4(position, 1.0);
    out_tex_coords = tex_coords;
}
