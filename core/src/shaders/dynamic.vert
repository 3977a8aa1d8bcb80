#version 450
// Dynamic shader, vertex stage: the texture coordinates turn about the pivot in square units
// (the horizontal offset is scaled by the texture's aspect first); the quad stays in place.
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;
layout(location = 0) out vec2 out_tex_coords;

layout(set = 1, binding = 0, std140) uniform Transform {
    mat4 matrix;  // column after column
    vec4 pivot;   // x, y: pivot in texture coordinates; z: width / height; w unused
} transform;

void main() {
    float a = transform.pivot.z;
    vec2 c = transform.pivot.xy;
    vec2 o = tex_coords - c;
    o.x = o.x * a;
    mat4 m = transform.matrix;  // m[i][j]: column i, row j
    vec2 r = vec2(m[0][0] * o.x + m[0][1] * o.y, m[1][0] * o.x + m[1][1] * o.y);
    r.x = r.x / a;
    out_tex_coords = r + c;
    gl_Position = vec4(position, 1.0);
}
