/*
 * Builds the GPU objects for drawing textured quads and turns pixmaps into textures that those
 * pipelines can bind. ClockPipelines::create loads the shaders, derives pipeline layouts from bind
 * group layouts, and gives the static, dynamic and fade pipelines one common render state.
 * Textures are uploaded separately and fit the static and dynamic pipelines because both sides
 * take their layout from the same descriptor. The pipelines share a single vertex buffer, which
 * write_quad overwrites to place a picture. Each GPU failure is passed up as its error text, and
 * no half-built result is returned.
 */
#include "core/src/renderer/pipelines.hpp"

#include <fmt/format.h>

#include "core/src/renderer/shader_source.hpp"

namespace tessavane::core {

namespace gpu = platform::gpu;

// The corners run bottom left, bottom right, top right, top left. With QUAD_INDICES that is
// counter-clockwise, which the back-face culling of quad_pipeline relies on: another order, or a
// negative sign on just one extent, would make the quad vanish. Clip space has y upwards and the
// texture v downwards, so the lower corners carry v = 1.
std::array<Vertex, 4> quad_with_half_extents(float sx, float sy) {
    return {{
        {{-sx, -sy, 0.0f}, {0.0f, 1.0f}},
        {{sx, -sy, 0.0f}, {1.0f, 1.0f}},
        {{sx, sy, 0.0f}, {1.0f, 0.0f}},
        {{-sx, sy, 0.0f}, {0.0f, 0.0f}},
    }};
}

// Clip space is 2 units wide, so the plain ratio is already the half extent: a picture of 960 in a
// window of 1920 gives 0.5 and spans -0.5 to 0.5, half the window. A picture larger than the
// window gets an extent above 1 and is cropped evenly at the edges.
std::array<Vertex, 4> quad_vertices(std::uint32_t picture_width, std::uint32_t picture_height,
                                    std::uint32_t window_width, std::uint32_t window_height) {
    float ww = static_cast<float>(window_width == 0 ? 1 : window_width);
    float wh = static_cast<float>(window_height == 0 ? 1 : window_height);
    return quad_with_half_extents(static_cast<float>(picture_width) / ww, static_cast<float>(picture_height) / wh);
}

// Both the pipelines and create_texture_bind_group use this. WebGPU accepts a bind group made with
// a different layout object as long as the contents are equal, so a change here reaches both sides
// together, but the shaders' bindings must follow it.
gpu::BindGroupLayoutDescriptor texture_bind_group_layout_descriptor() {
    return {"texture_bind_group_layout",
            {gpu::BindGroupLayoutEntry::texture(0, gpu::ShaderStage::FRAGMENT, true),
             gpu::BindGroupLayoutEntry::sampler(1, gpu::ShaderStage::FRAGMENT, true)}};
}

namespace {

std::vector<gpu::VertexBufferLayout> vertex_layout() {
    // Offset 12 skips the three position floats, and locations 0 and 1 are the vertex shaders'
    // inputs. The size assertion on Vertex would not notice its fields being swapped, so this
    // table must be kept in step by hand.
    return {{sizeof(Vertex),
             gpu::VertexStepMode::Vertex,
             {{gpu::VertexFormat::Float32x3, 0, 0}, {gpu::VertexFormat::Float32x2, 12, 1}}}};
}

// The common render state of the static, dynamic and fade pipelines.
gpu::RenderPipelineDescriptor quad_pipeline(std::string label, std::shared_ptr<gpu::PipelineLayout> layout,
                                            std::shared_ptr<gpu::ShaderModule> vs, std::shared_ptr<gpu::ShaderModule> fs,
                                            gpu::TextureFormat format) {
    gpu::RenderPipelineDescriptor d;
    d.label = std::move(label);
    d.layout = std::move(layout);
    d.vertex = {std::move(vs), "vs_main", vertex_layout()};
    // The format must equal that of the texture being drawn to, as WebGPU rejects a pipeline whose
    // colour target differs from the render pass. The blend expects colours already multiplied by
    // alpha; plain ones would come out too bright at soft edges.
    d.fragment = {std::move(fs), "fs_main", {{format, premultiplied_blend(), gpu::ColorWrites::ALL}}};
    d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::Back};
    return d;
}

// The span refers to the value's own memory and owns nothing, so the value must outlive its use.
// It gives 80 bytes for a quad and 12 for QUAD_INDICES.
template <typename T>
std::span<const std::byte> bytes_of(const T& value) {
    return std::as_bytes(std::span(&value, 1));
}

}  // namespace

std::expected<FadePipeline, std::string> create_fade_pipeline(gpu::Device& device, gpu::TextureFormat format) {
    auto vs = embedded_shader(device, "Fade Shader", "fade.vert.spv");
    if (!vs) return std::unexpected(vs.error());
    auto fs = embedded_shader(device, "Fade Shader", "fade.frag.spv");
    if (!fs) return std::unexpected(fs.error());
    // Both digit textures are read through the one sampler at binding 2, so they share its
    // filtering.
    auto digits = device.create_bind_group_layout(
        {"Fade Digits Layout",
         {gpu::BindGroupLayoutEntry::texture(0, gpu::ShaderStage::FRAGMENT, true),
          gpu::BindGroupLayoutEntry::texture(1, gpu::ShaderStage::FRAGMENT, true),
          gpu::BindGroupLayoutEntry::sampler(2, gpu::ShaderStage::FRAGMENT, true)}});
    if (!digits) return std::unexpected(digits.error());
    auto uniform = device.create_bind_group_layout(
        {"Fade Uniform Layout", {gpu::BindGroupLayoutEntry::uniform_buffer(0, gpu::ShaderStage::FRAGMENT, true)}});
    if (!uniform) return std::unexpected(uniform.error());
    // Position in the list is the group number: the digits are group 0 and the uniform is group 1,
    // and drawing code has to bind them so.
    auto layout = device.create_pipeline_layout({"Fade Pipeline Layout", {*digits, *uniform}});
    if (!layout) return std::unexpected(layout.error());
    auto pipeline = device.create_render_pipeline(quad_pipeline("Fade Pipeline", *layout, *vs, *fs, format));
    if (!pipeline) return std::unexpected(pipeline.error());
    gpu::SamplerDescriptor sd;
    sd.label = "Fade Sampler";
    auto sampler = device.create_sampler(sd);
    if (!sampler) return std::unexpected(sampler.error());
    return FadePipeline{*pipeline, *digits, *uniform, *sampler};
}

std::expected<std::shared_ptr<ClockPipelines>, std::string> ClockPipelines::create(gpu::Device& device,
                                                                                   gpu::TextureFormat format) {
    auto static_vs = embedded_shader(device, "Static Shader", "static.vert.spv");
    if (!static_vs) return std::unexpected(static_vs.error());
    auto static_fs = embedded_shader(device, "Static Shader", "static.frag.spv");
    if (!static_fs) return std::unexpected(static_fs.error());
    auto dynamic_vs = embedded_shader(device, "Dynamic Shader", "dynamic.vert.spv");
    if (!dynamic_vs) return std::unexpected(dynamic_vs.error());
    auto dynamic_fs = embedded_shader(device, "Dynamic Shader", "dynamic.frag.spv");
    if (!dynamic_fs) return std::unexpected(dynamic_fs.error());

    // Used for the two pipeline layouts below and not stored in the result, since
    // create_texture_bind_group makes an equal one for itself.
    auto texture_layout = device.create_bind_group_layout(texture_bind_group_layout_descriptor());
    if (!texture_layout) return std::unexpected(texture_layout.error());
    auto transform_layout = device.create_bind_group_layout(
        {"transform_bind_group_layout", {gpu::BindGroupLayoutEntry::uniform_buffer(0, gpu::ShaderStage::VERTEX, true)}});
    if (!transform_layout) return std::unexpected(transform_layout.error());

    auto static_layout = device.create_pipeline_layout({"Static Pipeline Layout", {*texture_layout}});
    if (!static_layout) return std::unexpected(static_layout.error());
    // Group 0 is the same as in the static layout, so one uploaded texture can be drawn by either
    // pipeline. The dynamic one also needs a transform in group 1, read by the vertex stage.
    auto dynamic_layout = device.create_pipeline_layout({"Dynamic Pipeline Layout", {*texture_layout, *transform_layout}});
    if (!dynamic_layout) return std::unexpected(dynamic_layout.error());

    auto out = std::make_shared<ClockPipelines>();
    auto static_pipeline =
        device.create_render_pipeline(quad_pipeline("Static Pipeline", *static_layout, *static_vs, *static_fs, format));
    if (!static_pipeline) return std::unexpected(static_pipeline.error());
    auto dynamic_pipeline =
        device.create_render_pipeline(quad_pipeline("Dynamic Pipeline", *dynamic_layout, *dynamic_vs, *dynamic_fs, format));
    if (!dynamic_pipeline) return std::unexpected(dynamic_pipeline.error());

    auto quad = quad_with_half_extents(1.0f, 1.0f);
    // COPY_DST is what permits the later writes by write_quad. The index buffer does without it
    // because its contents stay fixed.
    auto vertex_buffer = device.create_buffer_init("Vertex Buffer", bytes_of(quad),
                                                   gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST);
    if (!vertex_buffer) return std::unexpected(vertex_buffer.error());
    auto index_buffer = device.create_buffer_init("Index Buffer", bytes_of(QUAD_INDICES), gpu::BufferUsage::INDEX);
    if (!index_buffer) return std::unexpected(index_buffer.error());

    auto fade = create_fade_pipeline(device, format);
    if (!fade) return std::unexpected(fade.error());

    // The fields are filled in after the last step that can fail, so a caller gets either a
    // complete set or an error.
    out->static_pipeline = *static_pipeline;
    out->dynamic_pipeline = *dynamic_pipeline;
    out->fade_pipeline = fade->pipeline;
    out->fade_texture_layout = fade->texture_layout;
    out->fade_uniform_layout = fade->uniform_layout;
    out->fade_sampler = fade->sampler;
    out->vertex_buffer = *vertex_buffer;
    out->index_buffer = *index_buffer;
    out->transform_layout = *transform_layout;
    return out;
}

const std::shared_ptr<gpu::RenderPipeline>& ClockPipelines::pipeline(std::uint8_t index) const {
    // The function returns a reference, so the null result needs an object that outlives the call.
    // The fade pipeline has no index and is reached through its field.
    static const std::shared_ptr<gpu::RenderPipeline> none;
    switch (index) {
        case 0: return static_pipeline;
        case 1: return dynamic_pipeline;
        default: return none;
    }
}

std::expected<LayerTexture, std::string> create_texture_bind_group(gpu::Device& device, gpu::Queue& queue,
                                                                   const Pixmap& pixmap, const std::string& label) {
    gpu::TextureDescriptor td;
    td.label = label;
    td.size = {pixmap.width(), pixmap.height()};
    // The plain format, not the sRGB variant, makes sampling return the stored values; the variant
    // would convert them to linear light and change the colours.
    td.format = gpu::TextureFormat::Rgba8Unorm;
    td.usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST;
    auto texture = device.create_texture(td);
    if (!texture) return std::unexpected(texture.error());
    // The pixmap's stride is passed as the length of a row in bytes, so the upload follows the
    // pixmap's own row spacing.
    auto written = queue.write_texture(*texture, std::as_bytes(std::span(pixmap.data(), pixmap.size_bytes())),
                                       static_cast<std::uint32_t>(pixmap.stride()));
    if (!written) return std::unexpected(written.error());
    auto view = (*texture)->create_view();
    if (!view) return std::unexpected(view.error());
    gpu::SamplerDescriptor sd;
    // Linear filtering smooths pictures that are drawn scaled or turned. The texture is created
    // without asking for mip levels, so the mipmap filter has little to act on.
    sd.mag_filter = gpu::FilterMode::Linear;
    sd.min_filter = gpu::FilterMode::Linear;
    sd.mipmap_filter = gpu::FilterMode::Nearest;
    auto sampler = device.create_sampler(sd);
    if (!sampler) return std::unexpected(sampler.error());
    // A layout of its own, equal in content to the one the pipelines were built with.
    auto layout = device.create_bind_group_layout(texture_bind_group_layout_descriptor());
    if (!layout) return std::unexpected(layout.error());
    // The numbers 0 and 1 must match the entries of the shared layout descriptor, the view first
    // and then the sampler.
    auto group = device.create_bind_group({"texture_bind_group", *layout, {{0, *view}, {1, *sampler}}});
    if (!group) return std::unexpected(group.error());
    return LayerTexture{*group, *texture, *view};
}

// Replaces all 80 bytes of the one shared buffer. Queue writes take effect before the commands of
// the next submit, so two quads written ahead of a single submit would leave every draw in it
// using the second; pictures with different quads need a submit each.
std::expected<void, std::string> write_quad(gpu::Queue& queue, const ClockPipelines& pipelines,
                                            const std::array<Vertex, 4>& quad) {
    return queue.write_buffer(pipelines.vertex_buffer, 0, bytes_of(quad));
}

}  // namespace tessavane::core
