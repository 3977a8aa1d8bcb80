#version 450
// Dynamic shader, fragment stage: outside the texture a turned picture shows nothing, rather
// than its edge pixels smeared out by clamping.
layout(set = 0, binding = 0) uniform texture2D t_texture;
layout(set = 0, binding = 1) uniform sampler t_sampler;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 out_color;

void main() {
    vec4 color = texture(sampler2D(t_texture, t_sampler), tex_coords);
    bool inside = all(greaterThanEqual(tex_coords, vec2(0.0))) && all(lessThanEqual(tex_coords, vec2(1.0)));
    out_color = inside ? color : vec4(0.0);
}
