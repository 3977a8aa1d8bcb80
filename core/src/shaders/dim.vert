#version 450
// One triangle enclosing the whole target, from the vertex index alone:
// (-1, -1), (3, -1), (-1, 3).
void main() {
    uint i = uint(gl_VertexIndex);
    float x = float((i << 1u) & 2u) * 2.0 - 1.0;
    float y = float(i & 2u) * 2.0 - 1.0;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
