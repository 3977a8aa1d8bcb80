#pragma once
// The pipelines, layouts, sampler and quad buffers every textured draw of the clock uses, the
// upload of a pixmap into a drawable texture, and the quad that centres a picture in the window.
//
// All drawing keeps colour values as they are: pixmaps (premultiplied, sRGB-encoded values) go
// into rgba8unorm textures, are sampled unchanged and blended with premultiplied-alpha blending.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/src/pixmap.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::core {

// One quad corner: clip-space position (z = 0) and texture coordinates (v downwards). 20 bytes.
struct Vertex {
    float position[3];
    float tex_coords[2];
};
static_assert(sizeof(Vertex) == 20);

// The six 16-bit indices of a quad: two counter-clockwise triangles.
inline constexpr std::array<std::uint16_t, 6> QUAD_INDICES = {0, 1, 2, 0, 2, 3};

// The 80 bytes of a quad with half extents sx, sy in clip space.
std::array<Vertex, 4> quad_with_half_extents(float sx, float sy);

// The quad covering a picture of the given pixel size centred in the window:
// sx = picture width / window width, sy = picture height / window height (a window side of 0
// counts as 1).
std::array<Vertex, 4> quad_vertices(std::uint32_t picture_width, std::uint32_t picture_height,
                                    std::uint32_t window_width, std::uint32_t window_height);

// The uniform of a rotating element (80 bytes, std140): the matrix column after column, then
// the pivot (x, y in texture coordinates; z the texture's width / height; w unused).
struct TransformUniform {
    float matrix[16];
    float pivot[4];
};
static_assert(sizeof(TransformUniform) == 80);

// The uniform of a glyph fade (48 bytes, std140): rectangles x, y, width, height in window
// pixels from the top-left corner, the progress from 0 (from) to 1 (to), padding.
struct FadeUniform {
    float from_rect[4];
    float to_rect[4];
    float progress;
    float padding[3];
};
static_assert(sizeof(FadeUniform) == 48);

// One uploaded picture ready to draw: "texture_bind_group" with binding 0 the view and
// binding 1 a linear, clamped sampler. Dropping it releases the GPU objects.
struct LayerTexture {
    std::shared_ptr<platform::gpu::BindGroup> bind_group;
    std::shared_ptr<platform::gpu::Texture> texture;
    std::shared_ptr<platform::gpu::TextureView> view;
};

// The fade pipeline and what drawing with it needs.
struct FadePipeline {
    std::shared_ptr<platform::gpu::RenderPipeline> pipeline;                 // "Fade Pipeline"
    std::shared_ptr<platform::gpu::BindGroupLayout> texture_layout;          // "Fade Digits Layout"
    std::shared_ptr<platform::gpu::BindGroupLayout> uniform_layout;          // "Fade Uniform Layout"
    std::shared_ptr<platform::gpu::Sampler> sampler;                         // "Fade Sampler"
};

// One per device and surface format, shared by reference counting. Only the contents of
// vertex_buffer change after creation (written on the main thread).
struct ClockPipelines {
    std::shared_ptr<platform::gpu::RenderPipeline> static_pipeline;   // entry 0: "Static Pipeline"
    std::shared_ptr<platform::gpu::RenderPipeline> dynamic_pipeline;  // entry 1: "Dynamic Pipeline"
    std::shared_ptr<platform::gpu::RenderPipeline> fade_pipeline;
    std::shared_ptr<platform::gpu::BindGroupLayout> fade_texture_layout;
    std::shared_ptr<platform::gpu::BindGroupLayout> fade_uniform_layout;
    std::shared_ptr<platform::gpu::Sampler> fade_sampler;
    std::shared_ptr<platform::gpu::Buffer> vertex_buffer;  // "Vertex Buffer": one quad, VERTEX | COPY_DST
    std::shared_ptr<platform::gpu::Buffer> index_buffer;   // "Index Buffer": QUAD_INDICES, INDEX
    std::shared_ptr<platform::gpu::BindGroupLayout> transform_layout;  // "transform_bind_group_layout"

    // Builds everything on the device for the surface format; the vertex buffer starts with the
    // full-window quad. Fails only with the GPU layer's error text.
    static std::expected<std::shared_ptr<ClockPipelines>, std::string> create(
        platform::gpu::Device& device, platform::gpu::TextureFormat format);

    // The pipeline an element renderer names by its pipeline index: 0 static, 1 dynamic;
    // null for any other index.
    const std::shared_ptr<platform::gpu::RenderPipeline>& pipeline(std::uint8_t index) const;
};

// The fade shader's pipeline, its two layouts and its nearest sampler.
std::expected<FadePipeline, std::string> create_fade_pipeline(platform::gpu::Device& device,
                                                              platform::gpu::TextureFormat format);

// The description of "texture_bind_group_layout": binding 0 a filterable 2D float texture,
// binding 1 a filtering sampler, both for the fragment stage.
platform::gpu::BindGroupLayoutDescriptor texture_bind_group_layout_descriptor();

// Uploads a pixmap into a new rgba8unorm texture (TEXTURE_BINDING | COPY_DST) with the given
// label and makes its bind group. Fails with an error text when the pixmap exceeds the device's
// texture limit (or for any other refusal of the GPU layer); callers treat that like a failed
// element render. Safe on any thread.
std::expected<LayerTexture, std::string> create_texture_bind_group(platform::gpu::Device& device,
                                                                   platform::gpu::Queue& queue,
                                                                   const Pixmap& pixmap,
                                                                   const std::string& label);

// Writes a quad into the pipelines' vertex buffer at offset 0 (takes effect with the next submit).
std::expected<void, std::string> write_quad(platform::gpu::Queue& queue, const ClockPipelines& pipelines,
                                            const std::array<Vertex, 4>& quad);

}  // namespace tessavane::core
