#version 450
// Fade shader, fragment stage: mixes the leaving and the arriving glyph pixel by pixel, so what
// both digits share stays steady while the rest fades.
layout(set = 0, binding = 0) uniform texture2D from_texture;
layout(set = 0, binding = 1) uniform texture2D to_texture;
layout(set = 0, binding = 2) uniform sampler glyph_sampler;

layout(set = 1, binding = 0, std140) uniform Fade {
    vec4 from_rect;  // x, y, width, height in window pixels from the top-left corner
    vec4 to_rect;
    float progress;
} fade;

layout(location = 0) out vec4 out_color;

vec4 texel_at(texture2D t, vec4 rect, vec2 pixel) {
    vec2 uv = (pixel - rect.xy) / rect.zw;
    bool inside = all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    vec4 texel = textureLod(sampler2D(t, glyph_sampler), uv, 0.0);
    return inside ? texel : vec4(0.0);
}

void main() {
    vec2 pixel = gl_FragCoord.xy;  // window pixels, centres at .5
    vec4 from = texel_at(from_texture, fade.from_rect, pixel);
    vec4 to = texel_at(to_texture, fade.to_rect, pixel);
    out_color = from * (1.0 - fade.progress) + to * fade.progress;
}
