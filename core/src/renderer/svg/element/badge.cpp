/*
 * Decodes, scales and uploads the badge image and records its quad. A process-wide cache behind a
 * mutex holds the decoded image and its last scaled copy, while each BadgeRenderer owns a texture
 * and vertices made from them. prepare gets pixels and rectangle from the cache, charges the
 * texture budget and then creates the GPU objects; draw uses what the last successful prepare
 * left.
 */
#include "core/src/renderer/svg/element/badge.hpp"

#include "core/src/embedded.hpp"
#include "core/src/svg/image.hpp"
#include "core/src/text.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg::element {

namespace gpu = platform::gpu;

namespace {

std::span<const std::uint8_t> embedded_badge() {
    const auto data = embedded::find("badge.png");
    // A missing image becomes an empty span, so constructing a renderer does not fail; the problem
    // is left to the decode in prepare.
    if (!data) return {};
    return {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()};
}

// The badge image decoded, and last drawn at its window size: the image never changes, so every
// preparation after the first one at a size (each restyle, a resize back) skips the PNG decode and
// the bicubic scaling. One entry, for the last image and size asked for.
class BadgeImages {
public:
    struct Scaled {
        PixelRect rect;
        Pixmap pixmap;
    };

    std::expected<Scaled, std::string> get(std::span<const std::uint8_t> png, PixelSize window,
                                           std::uint32_t target_height) {
        // Held through decoding and scaling, so a second thread waits for the result instead of
        // doing the same work.
        std::lock_guard lock(mutex_);
        // The image is recognised by address and length, not by content: the bytes behind the span
        // must stay in place and unchanged while they are cached.
        if (png.data() != png_.data() || png.size() != png_.size()) {
            decoded_.reset();
            scaled_.reset();
            png_ = png;
        }
        if (!decoded_) {
            auto decoded = core::svg::decode_png(png);
            if (!decoded) return std::unexpected(fmt::format("Badge does not load: {}", decoded.error()));
            decoded_ = std::move(*decoded);
        }
        const PixelRect rect = badge_rect(window, target_height, decoded_->width(), decoded_->height());
        // Only the size is compared, as the pixels do not depend on the position. A window growing
        // from 1000x1000 to 1000x1200 moves the badge but reuses the pixels.
        if (!scaled_ || scaled_->rect.width != rect.width || scaled_->rect.height != rect.height) {
            auto pixmap = Pixmap::create(rect.width, rect.height);
            if (!pixmap) return std::unexpected(std::string("Badge has no size"));
            // Separate factors for the two axes, because width and height were each rounded to
            // whole pixels and the image has to fill both exactly.
            core::svg::draw_pixmap(*pixmap, *decoded_, 0, 0,
                                   static_cast<float>(rect.width) / static_cast<float>(decoded_->width()),
                                   static_cast<float>(rect.height) / static_cast<float>(decoded_->height()), 1.0f);
            scaled_ = Scaled{rect, std::move(*pixmap)};
        }
        // Pairs the rectangle of this call with a copy of the pixels, which the caller can read
        // after the lock is released and another call has replaced the entry.
        return Scaled{rect, scaled_->pixmap};
    }

private:
    std::mutex mutex_;
    std::span<const std::uint8_t> png_;
    std::optional<Pixmap> decoded_;
    std::optional<Scaled> scaled_;
};

BadgeImages& badge_images() {
    // Never destroyed: a job still preparing a badge when the process ends must not find it gone.
    static BadgeImages* images = new BadgeImages;
    return *images;
}

}  // namespace

PixelRect badge_rect(PixelSize window, std::uint32_t target_height, std::uint32_t badge_width,
                     std::uint32_t badge_height) {
    const float W = static_cast<float>(window.width);
    const float H = static_cast<float>(window.height);
    // For a window of 1000x840, 840 * 0.019 = 15.96 gives height 16, and a 200x50 image then gets
    // width 200 * 16 / 50 = 64.
    const std::uint32_t h = std::max<std::uint32_t>(
        round_to<std::uint32_t>(static_cast<double>(std::min(W, H) * 0.019f)), 1);
    std::uint32_t w = 1;
    if (badge_height != 0) {
        const float wf = static_cast<float>(badge_width) * static_cast<float>(h) / static_cast<float>(badge_height);
        w = std::max<std::uint32_t>(round_to<std::uint32_t>(static_cast<double>(wf)), 1);
    }
    // All the free height, half of it below the centred box, so the middle of the lower strip is a
    // quarter of b above the window's bottom. With window height 840 and target 756, b is 84 and
    // the centre 840 - 21 = 819; a badge 16 high starts at 811.
    const float b = target_height > window.height ? 0.0f : H - static_cast<float>(target_height);
    const float x = (W - static_cast<float>(w)) * 0.5f;
    const float y = H - b * 0.25f - static_cast<float>(h) * 0.5f;
    return PixelRect{round_to<std::int32_t>(static_cast<double>(x)), round_to<std::int32_t>(static_cast<double>(y)), w, h};
}

BadgeRenderer::BadgeRenderer() : png_(embedded_badge()) {}

BadgeRenderer::BadgeRenderer(std::span<const std::uint8_t> png) : png_(png) {}

std::expected<void, std::string> BadgeRenderer::prepare(const PrepareContext& context) {
    auto badge = badge_images().get(png_, context.window_size, context.target_size.height);
    if (!badge) return std::unexpected(badge.error());
    const PixelRect rect = badge->rect;
    const Pixmap* pixmap = &badge->pixmap;
    // Reserved before the texture is created, so an image over the budget fails without taking GPU
    // memory.
    auto budget = context.texture_budget.reserve(TextureBudget::image_bytes(1, rect.width, rect.height), "the badge");
    if (!budget) return std::unexpected(budget.error());
    auto texture = create_texture_bind_group(context.device, context.queue, *pixmap, "Badge Texture");
    if (!texture) return std::unexpected(texture.error());
    const std::array<Vertex, 4> quad = pixel_rect_vertices(rect, context.window_size);
    auto vertices = context.device.create_buffer_init("Badge Vertices", std::as_bytes(std::span(quad)),
                                                      gpu::BufferUsage::VERTEX);
    if (!vertices) return std::unexpected(vertices.error());
    // The members change only from here on, when nothing can return an error any more; texture,
    // quad and rectangle therefore always belong to the same prepare.
    texture_ = std::move(*texture);
    vertices_ = std::move(*vertices);
    rect_ = rect;
    return {};
}

void BadgeRenderer::draw(gpu::RenderPass& pass, ClockTime) {
    if (!texture_ || !vertices_) return;
    pass.set_vertex_buffer(0, vertices_);
    pass.set_bind_group(0, texture_->bind_group);
    pass.draw_indexed(6, 1, 0, 0, 0);
}

}  // namespace tessavane::core::renderer::svg::element
