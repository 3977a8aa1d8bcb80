#include "core/src/renderer/svg/layers.hpp"

#include "core/src/svg/processor.hpp"
#include "core/src/svg/raster.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <cmath>

namespace tessavane::core::renderer::svg {

namespace log = platform::log;
namespace csvg = core::svg;

namespace {

constexpr std::string_view LOG_TARGET = "tessavane_core::renderer::svg::layers";

std::uint32_t scaled_side(std::uint32_t side, float scale) {
    float v = static_cast<float>(side) * scale;
    std::uint32_t n = round_to<std::uint32_t>(static_cast<double>(v));
    return n == 0 ? 1 : n;
}

bool is_hidden(std::string_view id, std::span<const std::string> hidden_ids) {
    return std::find(hidden_ids.begin(), hidden_ids.end(), id) != hidden_ids.end();
}

}  // namespace

PixelSize target_size(PixelSize window, float scale) {
    return PixelSize{scaled_side(window.width, scale), scaled_side(window.height, scale)};
}

PixelSize preview_size(PixelSize target) {
    return PixelSize{std::max<std::uint32_t>(target.width / 3, 1),
                     std::max<std::uint32_t>(target.height / 3, 1)};
}

std::vector<std::string> element_ids(const metadata::ClockElement& element) {
    std::vector<std::string> ids{element.id};
    if (const auto* rotate = element.transform.rotate()) {
        if (rotate->pivot) ids.push_back(*rotate->pivot);
    } else if (const auto* sprite = element.transform.sprite()) {
        if (sprite->glyphs) ids.push_back(sprite->glyphs->marker);
    }
    return ids;
}

LayerTexts build_layer_texts(std::string_view svg, std::span<const metadata::ClockElement> elements,
                             std::span<const std::string> hidden_ids) {
    std::vector<std::string> exact_ids;
    std::vector<std::string> prefixes;
    std::vector<csvg::ElementRef> refs;
    for (const metadata::ClockElement& element : elements) {
        for (std::string& id : element_ids(element)) exact_ids.push_back(std::move(id));
    }
    exact_ids.insert(exact_ids.end(), hidden_ids.begin(), hidden_ids.end());
    for (const metadata::ClockElement& element : elements) {
        if (const auto* sprite = element.transform.sprite()) prefixes.push_back(sprite->frames);
    }
    for (const metadata::ClockElement& element : elements) {
        if (is_hidden(element.id, hidden_ids)) continue;
        if (element.transform.rotate()) {
            refs.push_back(csvg::ElementRef{false, element.id});
        } else if (const auto* sprite = element.transform.sprite()) {
            if (sprite->glyphs) {
                refs.push_back(csvg::ElementRef{false, sprite->glyphs->marker});
            } else {
                refs.push_back(csvg::ElementRef{true, sprite->frames});
            }
        }
    }

    auto split = csvg::split_layers(svg, exact_ids, prefixes, refs);
    if (split) return std::move(*split);

    log::warn(LOG_TARGET, "Clock elements stay in the background: {}", split.error());
    LayerTexts fallback;
    fallback.reserve(refs.size() + 1);
    fallback.emplace_back(std::string(svg));
    fallback.resize(refs.size() + 1);
    return fallback;
}

std::expected<PixelSize, std::string> fitted_layer_size(const LayerTexts& layers, std::uint32_t width,
                                                        std::uint32_t height) {
    std::string_view first = (!layers.empty() && layers.front()) ? std::string_view(*layers.front())
                                                                 : std::string_view();
    auto tree = csvg::parse_svg_tree(first);
    if (!tree) return std::unexpected("Failed to parse SVG: " + tree.error());
    csvg::FittedSize fitted = csvg::fit_size(tree->size(), width, height);
    return PixelSize{fitted.width, fitted.height};
}

std::expected<LayerImages, std::string> rasterise_layers(const LayerTexts& layers, std::uint32_t width,
                                                         std::uint32_t height) {
    LayerImages images;
    images.reserve(layers.size());
    for (const std::optional<std::string>& text : layers) {
        if (!text) {
            images.emplace_back();
            continue;
        }
        auto image = csvg::rasterize_svg(*text, width, height);
        if (!image) return std::unexpected(std::move(image.error()));
        images.emplace_back(std::move(*image));
    }
    return images;
}

}  // namespace tessavane::core::renderer::svg
