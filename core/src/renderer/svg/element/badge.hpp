#pragma once
// The small badge image every clock shows, centred in the strip of the window below the clock.
// It belongs to no clock element: the factory appends one after the element renderers, so it is
// drawn last, over the whole clock.
#include "core/src/renderer/svg/element/element.hpp"
#include "core/src/renderer/svg/element/glyph.hpp"

#include <memory>
#include <optional>
#include <span>

namespace tessavane::core::renderer::svg::element {

// Where the badge of a decoded image of badge_width x badge_height goes in a window with the
// clock's target box of height target_height: its height 1.9 % of the window's smaller side
// (at least 1), its width in the image's aspect (at least 1), centred horizontally, its vertical
// centre in the middle of the strip below the centred target box.
PixelRect badge_rect(PixelSize window, std::uint32_t target_height, std::uint32_t badge_width,
                     std::uint32_t badge_height);

class BadgeRenderer final : public ElementRenderer {
public:
    // The embedded badge.png.
    BadgeRenderer();
    // Another PNG image in its place (tests).
    explicit BadgeRenderer(std::span<const std::uint8_t> png);

    // Decodes the image, draws it at exactly its size in the window (bicubic) and uploads it
    // ("Badge Texture") with its quad ("Badge Vertices"). Errors: "Badge does not load: {}",
    // "Badge has no size"; a failure keeps the previous texture and quad.
    std::expected<void, std::string> prepare(const PrepareContext& context) override;
    void update(platform::gpu::Queue&, ClockTime) override {}
    void draw(platform::gpu::RenderPass& pass, ClockTime time) override;

    // The rectangle of the last successful prepare.
    const std::optional<PixelRect>& rect() const { return rect_; }

private:
    std::span<const std::uint8_t> png_;
    std::shared_ptr<platform::gpu::Buffer> vertices_;
    std::optional<LayerTexture> texture_;
    std::optional<PixelRect> rect_;
};

}  // namespace tessavane::core::renderer::svg::element
