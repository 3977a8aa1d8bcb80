/*
 * Shows one picture out of a numbered run, picked by a formula of the time. In prepare the frames
 * are counted in the SVG text, paid for in one budget reservation and rendered into a list of
 * textures; update turns the formula's value into an index into that list, and draw binds the
 * texture found there. The index survives a new prepare, so an update should run before the next
 * draw to fit it to the new list.
 */
#include "core/src/renderer/svg/element/sprite.hpp"

#include "core/src/svg/raster.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg::element {

namespace gpu = platform::gpu;
namespace log = platform::log;

namespace {
constexpr std::string_view LOG_TARGET = "tessavane_core::renderer::svg::element::sprite";
}

SpriteRenderer::SpriteRenderer(metadata::ClockElement element) : element_(std::move(element)) {
    if (const auto* sprite = element_.transform.sprite()) value_expr_ = sprite->value_expr;
}

std::expected<void, std::string> SpriteRenderer::prepare(const PrepareContext& context) {
    log::debug(LOG_TARGET, "Preparing sprite textures for element '{}'...", element_.id);
    const auto* sprite = element_.transform.sprite();
    const std::string prefix = sprite ? sprite->frames : std::string();
    auto count = count_frames(context.svg_text, prefix);
    if (!count) return std::unexpected(count.error());

    // Every frame is an image of the whole fitted drawing: refuse a set whose textures would pass
    // the budget before anything is rendered.
    const core::svg::FittedSize fitted =
        core::svg::fit_size(context.tree.size(), context.target_size.width, context.target_size.height);
    // One reservation covers the whole set, so ten frames are accepted or refused together.
    auto budget = context.texture_budget.reserve(TextureBudget::image_bytes(*count, fitted.width, fitted.height),
                                                 fmt::format("{} frames of element '{}'", *count, element_.id));
    if (!budget) return std::unexpected(budget.error());

    // The old frames are dropped here, after the last check that can refuse the set. An error
    // inside the loop leaves a shorter list, which update and draw accept at any length.
    frame_textures_.clear();
    frame_textures_.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        log::debug(LOG_TARGET, "  Rendering sprite texture for digit {}", i);
        auto image = core::svg::render_element_full(context.tree, frame_id(prefix, i), context.target_size.width,
                                                    context.target_size.height);
        if (!image) return std::unexpected(fmt::format("Failed to create sprite texture for digit {}: {}", i, image.error()));
        auto texture = create_texture_bind_group(context.device, context.queue, *image,
                                                 fmt::format("{} Sprite {} Texture", element_.id, i));
        if (!texture) return std::unexpected(fmt::format("Failed to create sprite texture for digit {}: {}", i, texture.error()));
        // Frames are appended in order, so list position i holds frame i, as update relies on.
        frame_textures_.push_back(std::move(*texture));
    }
    log::debug(LOG_TARGET, "  All sprite textures created successfully");
    return {};
}

void SpriteRenderer::update(gpu::Queue&, ClockTime time) {
    const float v = value_expr_.formula ? value_expr_.evaluate_number(time) : 0.0f;
    const std::uint32_t k = saturating_cast<std::uint32_t>(static_cast<double>(v));
    // The empty case is separate because size() - 1 would wrap round to a huge number. With ten
    // frames last is 9, so a value of 3.9 shows frame 3 and 12 shows frame 9.
    const std::uint32_t last = frame_textures_.empty() ? 0 : static_cast<std::uint32_t>(frame_textures_.size() - 1);
    current_frame_ = std::min(k, last);
}

void SpriteRenderer::draw(gpu::RenderPass& pass, ClockTime) {
    // Covers both an empty list and an index left from a longer one.
    if (current_frame_ >= frame_textures_.size()) return;
    pass.set_bind_group(0, frame_textures_[current_frame_].bind_group);
    pass.draw_indexed(6, 1, 0, 0, 0);
}

}  // namespace tessavane::core::renderer::svg::element
