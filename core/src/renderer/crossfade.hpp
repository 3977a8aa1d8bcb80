#pragma once
// The crossfade pass: the frame of the previous look laid over the new one with a falling
// opacity after a change of style that declares a fade.
//
// CrossfadeOverlay holds the GPU side of one running crossfade (the old-frame texture, the
// opacity buffer and its bind group, the start and the duration); the owner of the old look
// draws that look into old_frame() each frame and then calls draw().
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/src/metadata/model.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::core {

// "Crossfade Pipeline" with its bind group layout "Crossfade Layout" (binding 0 a
// non-filterable 2D float texture, binding 1 a uniform buffer, both fragment). Made once,
// with the first crossfade, and kept.
struct CrossfadePipeline {
    std::shared_ptr<platform::gpu::RenderPipeline> pipeline;
    std::shared_ptr<platform::gpu::BindGroupLayout> layout;
};

std::expected<CrossfadePipeline, std::string> create_crossfade_pipeline(platform::gpu::Device& device,
                                                                        platform::gpu::TextureFormat format);

// The share of the old frame still seen: 0 for a zero duration, else 1 - elapsed / duration in
// 32-bit float seconds, clamped to 0..1. The duration stays in its saturated form (a fade may be
// written as 18446744073709551615 ms); nothing here converts it to a finer unit.
float crossfade_opacity(std::chrono::nanoseconds elapsed, metadata::FadeDuration duration);

// Whether `elapsed` is at least `duration` (a negative elapsed time never is). Compares whole
// nanoseconds without adding the duration to an instant, so no length of fade overflows.
bool crossfade_elapsed(std::chrono::nanoseconds elapsed, metadata::FadeDuration duration);

class CrossfadeOverlay {
public:
    using Clock = std::chrono::steady_clock;

    // The texture "Crossfade Old Frame" (width x height in the surface format, RENDER_ATTACHMENT
    // | TEXTURE_BINDING), the 16-byte buffer "Crossfade Opacity" and "Crossfade Bind Group";
    // the crossfade's clock starts at `start`.
    static std::expected<CrossfadeOverlay, std::string> create(platform::gpu::Device& device,
                                                               const CrossfadePipeline& pipeline,
                                                               metadata::FadeDuration duration,
                                                               std::uint32_t width, std::uint32_t height,
                                                               platform::gpu::TextureFormat format,
                                                               Clock::time_point start);

    // The view the old look is drawn into, every frame, before draw().
    const std::shared_ptr<platform::gpu::TextureView>& old_frame() const { return old_frame_; }
    Clock::time_point start() const { return start_; }
    metadata::FadeDuration duration() const { return duration_; }
    float opacity_at(Clock::time_point now) const;
    // True once the elapsed time is at least the duration.
    bool finished_at(Clock::time_point now) const;

    // Writes the opacity for `now` and encodes "Crossfade Render Pass" into the frame's view
    // (loaded and stored): the old frame times the opacity, blended over the frame.
    std::expected<void, std::string> draw(platform::gpu::CommandEncoder& encoder, platform::gpu::Queue& queue,
                                          const std::shared_ptr<platform::gpu::TextureView>& frame,
                                          const CrossfadePipeline& pipeline, Clock::time_point now) const;

private:
    std::shared_ptr<platform::gpu::TextureView> old_frame_;
    Clock::time_point start_;
    metadata::FadeDuration duration_;
    std::shared_ptr<platform::gpu::Buffer> opacity_buffer_;
    std::shared_ptr<platform::gpu::BindGroup> bind_group_;
};

}  // namespace tessavane::core
