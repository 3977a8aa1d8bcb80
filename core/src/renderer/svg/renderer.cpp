/*
 * Builds the list of objects that draw a face's elements through two overloads: the first makes a
 * fresh texture budget and forwards, the second does the work. The SVG text is parsed once, and
 * one context holding the tree, the glyph cache and the budget goes to each prepare call in turn.
 * A renderer joins the list only after its prepare has succeeded, so the caller gets a complete
 * list or an error.
 */
#include "core/src/renderer/svg/renderer.hpp"

#include "core/src/renderer/svg/element/badge.hpp"
#include "core/src/svg/raster.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

#include <chrono>

#include <fmt/format.h>

namespace tessavane::core::renderer::svg {

namespace log = platform::log;

std::expected<element::ElementRenderers, std::string> create_element_renderers(
    platform::gpu::Device& device, platform::gpu::Queue& queue, const ClockPipelines& pipelines,
    std::string_view svg_text, std::vector<metadata::ClockElement> elements, PixelSize window_size,
    PixelSize target_size, PixelSize fitted_size) {
    // The budget is local, so nothing counted in it carries over to another build. The default
    // stop token never asks to stop, so this form runs to its end or first error.
    element::TextureBudget budget = element::TextureBudget::for_device(device);
    return create_element_renderers(device, queue, pipelines, svg_text, std::move(elements), window_size,
                                    target_size, fitted_size, budget);
}

std::expected<element::ElementRenderers, std::string> create_element_renderers(
    platform::gpu::Device& device, platform::gpu::Queue& queue, const ClockPipelines& pipelines,
    std::string_view svg_text, std::vector<metadata::ClockElement> elements, PixelSize window_size,
    PixelSize target_size, PixelSize fitted_size, element::TextureBudget& texture_budget,
    std::stop_token stop) {
    auto tree = core::svg::parse_svg_tree(svg_text);
    if (!tree) return std::unexpected(fmt::format("Failed to parse SVG: {}", tree.error()));
    element::GlyphSetCache glyph_sets;
    const element::PrepareContext context{device,     queue,          pipelines,   svg_text,    *tree,
                                          glyph_sets, texture_budget, window_size, target_size, fitted_size};

    element::ElementRenderers renderers;
    renderers.reserve(elements.size() + 1);
    for (metadata::ClockElement& clock_element : elements) {
        if (stop.stop_requested()) return std::unexpected(std::string("Stopped"));
        log::debug(SVG_RENDERER_TARGET, "  Creating renderer for element '{}'", clock_element.id);
        const auto started = std::chrono::steady_clock::now();
        // Copied first because the next line moves the element away, while the last log record
        // still needs the name.
        std::string id = clock_element.id;
        auto renderer = element::create_element_renderer(std::move(clock_element));
        if (!renderer) return std::unexpected(renderer.error());
        auto prepared = (*renderer)->prepare(context);
        if (!prepared) return std::unexpected(prepared.error());
        renderers.push_back(std::move(*renderer));
        log::debug(SVG_RENDERER_TARGET, "  Element '{}' prepared in {}", id,
                   format_duration(std::chrono::steady_clock::now() - started));
    }
    // Asked again because a stop that arrives during the last element's prepare would otherwise go
    // unnoticed.
    if (stop.stop_requested()) return std::unexpected(std::string("Stopped"));
    auto badge = std::make_unique<element::BadgeRenderer>();
    auto prepared = badge->prepare(context);
    if (!prepared) return std::unexpected(prepared.error());
    renderers.push_back(std::move(badge));
    return renderers;
}

}  // namespace tessavane::core::renderer::svg
