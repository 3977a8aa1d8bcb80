#version 450
// Crossfade shader, fragment stage: the old frame's texel under this pixel (one texel per
// pixel, no sampler) times the share of the old look still seen.
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 0) uniform texture2D old_frame;
layout(set = 0, binding = 1, std140) uniform Opacity {
    vec4 opacity;  // the same value four times
} u;
layout(location = 0) out vec4 out_color;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    // A frame larger than the old one (a resize racing the crossfade) shows nothing there.
    ivec2 size = textureSize(old_frame, 0);
    if (any(greaterThanEqual(p, size))) {
        out_color = vec4(0.0);
        return;
    }
    out_color = texelFetch(old_frame, p, 0) * u.opacity;
}
