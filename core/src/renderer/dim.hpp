#pragma once
// The dim pass: darkens the whole frame by a constant at night with a fixed-function blend.
#include <expected>
#include <memory>
#include <string>

#include "platform/gpu/gpu.hpp"

namespace tessavane::core {

class DimPass {
public:
    // "Dim Pipeline": colour = destination x blend constant, alpha kept, red/green/blue written.
    static std::expected<DimPass, std::string> create(platform::gpu::Device& device,
                                                      platform::gpu::TextureFormat format);

    // The blend constant for a brightness below 1: max(b, 0), raised to 2.2 on an sRGB surface.
    static float factor(float brightness, bool srgb);

    // Encodes "Dim Pass" into the frame's view for a brightness below 1; nothing at 1 or more
    // (and for a NaN).
    void draw(platform::gpu::CommandEncoder& encoder, const std::shared_ptr<platform::gpu::TextureView>& frame,
              float brightness) const;

    bool srgb() const { return srgb_; }

private:
    std::shared_ptr<platform::gpu::RenderPipeline> pipeline_;
    bool srgb_ = false;
};

}  // namespace tessavane::core
