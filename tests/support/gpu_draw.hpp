#pragma once
// One frame drawn with the clock's pipelines into a texture view, for the GPU and window tests.
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/src/renderer/pipelines.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::test {

// Records one pass into `view`, cleared to `clear`, with the quad buffers of `p` bound and then
// what `record` draws, and submits it. Gives the first recording or submit error.
inline std::expected<void, std::string> submit_pass(platform::gpu::Device& device, platform::gpu::Queue& queue,
                                                    const core::ClockPipelines& p,
                                                    const std::shared_ptr<platform::gpu::TextureView>& view,
                                                    platform::gpu::Color clear,
                                                    const std::function<void(platform::gpu::RenderPass&)>& record) {
    namespace gpu = platform::gpu;
    auto encoder = device.create_command_encoder("Test Encoder");
    {
        auto pass = encoder->begin_render_pass({"Test Pass", {{view, gpu::LoadOp::Clear, clear, gpu::StoreOp::Store}}});
        pass->set_vertex_buffer(0, p.vertex_buffer);
        pass->set_index_buffer(p.index_buffer, gpu::IndexFormat::Uint16);
        record(*pass);
        pass->end();
    }
    auto commands = encoder->finish();
    if (!commands) return std::unexpected(commands.error());
    return queue.submit(std::span(&*commands, 1));
}

// The same pass drawing one layer with the static pipeline over the quad last written.
inline std::expected<void, std::string> submit_layer(platform::gpu::Device& device, platform::gpu::Queue& queue,
                                                     const core::ClockPipelines& p,
                                                     const std::shared_ptr<platform::gpu::TextureView>& view,
                                                     platform::gpu::Color clear,
                                                     const std::shared_ptr<platform::gpu::BindGroup>& layer) {
    return submit_pass(device, queue, p, view, clear, [&](platform::gpu::RenderPass& pass) {
        pass.set_pipeline(p.static_pipeline);
        pass.set_bind_group(0, layer);
        pass.draw_indexed(6);
    });
}

}  // namespace tessavane::test
