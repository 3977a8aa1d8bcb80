#version 450
// Static shader, fragment stage: the texture sampled unchanged.
layout(set = 0, binding = 0) uniform texture2D t_texture;
layout(set = 0, binding = 1) uniform sampler t_sampler;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 out_color;

void main() {
    out_color = texture(sampler2D(t_texture, t_sampler), tex_coords);
}
