/*
 * Blends the frame of the previous look over the new one while a fade runs. The pipeline comes
 * first: its layout shapes the bind group made by CrossfadeOverlay::create, and draw() binds the
 * two together. The overlay holds no progress of its own; opacity and end both follow from `now`
 * minus the stored start. A GPU object that cannot be made ends the creation with that object's
 * error.
 */
#include "core/src/renderer/crossfade.hpp"

#include <algorithm>
#include <array>

#include "core/src/renderer/shader_source.hpp"

namespace tessavane::core {

namespace gpu = platform::gpu;

std::expected<CrossfadePipeline, std::string> create_crossfade_pipeline(gpu::Device& device, gpu::TextureFormat format) {
    auto vs = embedded_shader(device, "Crossfade Shader", "crossfade.vert.spv");
    if (!vs) return std::unexpected(vs.error());
    auto fs = embedded_shader(device, "Crossfade Shader", "crossfade.frag.spv");
    if (!fs) return std::unexpected(fs.error());
    // Bindings 0 and 1 must stay in step with the entries that CrossfadeOverlay::create puts into
    // its bind group, and with what the fragment shader reads.
    auto layout = device.create_bind_group_layout(
        {"Crossfade Layout",
         {gpu::BindGroupLayoutEntry::texture(0, gpu::ShaderStage::FRAGMENT, false),
          gpu::BindGroupLayoutEntry::uniform_buffer(1, gpu::ShaderStage::FRAGMENT, false)}});
    if (!layout) return std::unexpected(layout.error());
    auto pipeline_layout = device.create_pipeline_layout({"Crossfade Pipeline Layout", {*layout}});
    if (!pipeline_layout) return std::unexpected(pipeline_layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = "Crossfade Pipeline";
    d.layout = *pipeline_layout;
    d.vertex = {*vs, "vs_main", {}};
    d.fragment = {*fs, "fs_main", {{format, premultiplied_blend(), gpu::ColorWrites::ALL}}};
    d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
    auto pipeline = device.create_render_pipeline(d);
    if (!pipeline) return std::unexpected(pipeline.error());
    return CrossfadePipeline{*pipeline, *layout};
}

float crossfade_opacity(std::chrono::nanoseconds elapsed, metadata::FadeDuration duration) {
    // This test comes before the one for the start, so a zero fade shows nothing of the old frame
    // even at elapsed 0. It also keeps the division below from dividing by zero.
    if (duration.is_zero()) return 0.0f;
    if (elapsed.count() <= 0) return 1.0f;
    // For a fade of 1000 ms, 250 ms gives 1 - 0.25 = 0.75, while 1500 ms gives -0.5, which the
    // next line turns into 0.
    float opacity = 1.0f - metadata::float_seconds(elapsed) / duration.as_float_seconds();
    if (!(opacity >= 0.0f)) return 0.0f;  // also a NaN
    return std::min(opacity, 1.0f);
}

bool crossfade_elapsed(std::chrono::nanoseconds elapsed, metadata::FadeDuration duration) {
    // Has to come before the cast: -1 ns as an unsigned 64-bit number would be larger than nearly
    // any duration, and the fade would count as over before it began.
    if (elapsed.count() < 0) return false;
    return static_cast<std::uint64_t>(elapsed.count()) >= duration.total_nanoseconds_saturated();
}

std::expected<CrossfadeOverlay, std::string> CrossfadeOverlay::create(gpu::Device& device, const CrossfadePipeline& pipeline,
                                                                      metadata::FadeDuration duration, std::uint32_t width,
                                                                      std::uint32_t height, gpu::TextureFormat format,
                                                                      Clock::time_point start) {
    gpu::TextureDescriptor td;
    td.label = "Crossfade Old Frame";
    td.size = {width, height};
    td.format = format;
    td.usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::TEXTURE_BINDING;
    auto texture = device.create_texture(td);
    if (!texture) return std::unexpected(texture.error());
    auto view = (*texture)->create_view();
    if (!view) return std::unexpected(view.error());
    auto buffer = device.create_buffer({"Crossfade Opacity", 16, gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST, false});
    if (!buffer) return std::unexpected(buffer.error());
    auto group = device.create_bind_group(
        {"Crossfade Bind Group", pipeline.layout, {{0, *view}, {1, gpu::BufferBinding{*buffer, 0, std::nullopt}}}});
    if (!group) return std::unexpected(group.error());
    // Filled only once every GPU object exists, so a caller never gets a half-built overlay.
    CrossfadeOverlay out;
    out.old_frame_ = *view;
    out.duration_ = duration;
    out.opacity_buffer_ = *buffer;
    out.bind_group_ = *group;
    out.start_ = start;
    return out;
}

float CrossfadeOverlay::opacity_at(Clock::time_point now) const { return crossfade_opacity(now - start_, duration_); }

bool CrossfadeOverlay::finished_at(Clock::time_point now) const { return crossfade_elapsed(now - start_, duration_); }

std::expected<void, std::string> CrossfadeOverlay::draw(gpu::CommandEncoder& encoder, gpu::Queue& queue,
                                                        const std::shared_ptr<gpu::TextureView>& frame,
                                                        const CrossfadePipeline& pipeline, Clock::time_point now) const {
    float opacity = opacity_at(now);
    // Four equal floats fill the 16 bytes of the uniform buffer. Colour and alpha have to fall
    // together because the pipeline blends premultiplied pixels.
    std::array<float, 4> value{opacity, opacity, opacity, opacity};
    // A failed write returns before the pass is encoded, which leaves the new look in the frame as
    // it was.
    auto written = queue.write_buffer(opacity_buffer_, 0, std::as_bytes(std::span(value)));
    if (!written) return written;
    // The new look must already be in the frame: Load keeps it as the background of the blend,
    // where a clear would erase it.
    auto pass = encoder.begin_render_pass(
        {"Crossfade Render Pass", {{frame, gpu::LoadOp::Load, {}, gpu::StoreOp::Store}}});
    pass->set_pipeline(pipeline.pipeline);
    pass->set_bind_group(0, bind_group_);
    // No vertex buffer is bound, so the vertex shader has to place the three corners itself.
    pass->draw(3, 1, 0, 0);
    pass->end();
    return {};
}

}  // namespace tessavane::core
