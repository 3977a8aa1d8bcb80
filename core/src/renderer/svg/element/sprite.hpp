#pragma once
// A clock element that shows one of its numbered frames: every frame is rendered once per
// preparation at its place on an image of the whole fitted drawing; each displayed frame only
// chooses the texture. Log target: "tessavane_core::renderer::svg::element::sprite".
#include "core/src/renderer/svg/element/element.hpp"

#include <vector>

namespace tessavane::core::renderer::svg::element {

class SpriteRenderer final : public ElementRenderer {
public:
    // Unprepared: no frame textures, frame 0. The element must be a sprite.
    explicit SpriteRenderer(metadata::ClockElement element);

    // Counts the frames of the prefix, then renders and uploads each ("{id} Sprite {i} Texture").
    // Errors: count_frames' texts (nothing changed), the budget's text when the frames' textures
    // would pass it (nothing changed), "Failed to create sprite texture for digit {}: {}" (the
    // frames before it stay).
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    // Chooses the frame: the formula's value cut to an unsigned 32-bit integer (negative and NaN
    // give 0), at most the last frame.
    void update(platform::gpu::Queue& queue, ClockTime time) override;
    void draw(platform::gpu::RenderPass& pass, ClockTime time) override;

    std::uint32_t current_frame() const { return current_frame_; }
    std::size_t frame_count() const { return frame_textures_.size(); }

private:
    metadata::ClockElement element_;
    ValueExpression value_expr_;
    std::vector<LayerTexture> frame_textures_;
    std::uint32_t current_frame_ = 0;
};

}  // namespace tessavane::core::renderer::svg::element
