/*
 * Darkens what is already in a frame by letting the blend unit multiply it with a constant, so no
 * texture, buffer or bind group is needed. DimPass::create remembers whether the format is sRGB,
 * and draw() uses that to pick the constant. Anything to be dimmed has to be encoded before
 * draw().
 */
#include "core/src/renderer/dim.hpp"

#include <cmath>

#include "core/src/renderer/shader_source.hpp"

namespace tessavane::core {

namespace gpu = platform::gpu;

std::expected<DimPass, std::string> DimPass::create(gpu::Device& device, gpu::TextureFormat format) {
    auto vs = embedded_shader(device, "Dim Shader", "dim.vert.spv");
    if (!vs) return std::unexpected(vs.error());
    auto fs = embedded_shader(device, "Dim Shader", "dim.frag.spv");
    if (!fs) return std::unexpected(fs.error());
    auto layout = device.create_pipeline_layout({"Dim Pipeline Layout", {}});
    if (!layout) return std::unexpected(layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = "Dim Pipeline";
    d.layout = *layout;
    d.vertex = {*vs, "vs_main", {}};
    // Colour becomes source x 0 + destination x constant, so the shader's own output does not
    // count: 0.8 with a constant of 0.5 gives 0.4.
    gpu::BlendState blend{{gpu::BlendFactor::Zero, gpu::BlendFactor::Constant, gpu::BlendOperation::Add},
                          {gpu::BlendFactor::Zero, gpu::BlendFactor::One, gpu::BlendOperation::Add}};
    d.fragment = {*fs, "fs_main", {{format, blend, gpu::ColorWrites::COLOR}}};
    d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
    auto pipeline = device.create_render_pipeline(d);
    if (!pipeline) return std::unexpected(pipeline.error());
    DimPass out;
    out.pipeline_ = *pipeline;
    out.srgb_ = gpu::is_srgb(format);
    return out;
}

float DimPass::factor(float brightness, bool srgb) {
    // The clamp also protects the power below, as a negative base with exponent 2.2 gives NaN.
    float b = brightness < 0.0f ? 0.0f : brightness;
    // An sRGB target blends in linear light, so 0.5 is lowered to about 0.218 to look like the
    // same dimming as on a plain target.
    return srgb ? std::pow(b, 2.2f) : b;
}

void DimPass::draw(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& frame, float brightness) const {
    // A NaN brightness is no brightness below 1: nothing is dimmed and no NaN reaches the GPU.
    if (!(brightness < 1.0f)) return;
    double f = factor(brightness, srgb_);
    auto pass = encoder.begin_render_pass({"Dim Pass", {{frame, gpu::LoadOp::Load, {}, gpu::StoreOp::Store}}});
    pass->set_pipeline(pipeline_);
    pass->set_blend_constant({f, f, f, 1.0});
    pass->draw(3, 1, 0, 0);
    pass->end();
}

}  // namespace tessavane::core
