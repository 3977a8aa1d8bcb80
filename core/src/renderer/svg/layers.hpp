#pragma once
// The static layers of a clock drawing: cutting the drawing into layer texts around its visible
// moving elements, the ids no layer may show, the sizes in which a drawing is shown in a window,
// and the rasterisation of layer texts into layer images. No state is kept; every function may
// run on any thread. Log target: "tessavane_core::renderer::svg::layers".
#include "core/src/metadata/model.hpp"
#include "core/src/pixmap.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::core::renderer::svg {

// For n visible moving elements, n + 1 entries: entry i is the static drawing under element i and
// above element i - 1, entry n what lies above the last. Entry 0 is always present; another entry
// is absent where its window holds nothing that is drawn.
using LayerTexts = std::vector<std::optional<std::string>>;
// One image per layer text, absent where the text is absent.
using LayerImages = std::vector<std::optional<Pixmap>>;

// A size in physical pixels.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The box the clock drawing is fitted into: each side of the window times the scale, rounded to
// the nearest integer (halves away from zero), saturated to 0 .. 4294967295 (NaN gives 0), then
// raised to 1 when it is 0.
PixelSize target_size(PixelSize window, float scale);

// The size of the first, quick drawing: each side of the target size divided by 3 (rounded
// down), raised to 1 when the quotient is 0.
PixelSize preview_size(PixelSize target);

// The ids that must not appear in any layer because the element's renderer draws them or they
// only mark a place: its own id; for a rotation with a pivot, the pivot's id; for a sprite with a
// glyph placement, the placement's marker.
std::vector<std::string> element_ids(const metadata::ClockElement& element);

// Cuts the (recoloured) drawing into layer texts around the elements that are not hidden. Every
// element's ids (element_ids), every hidden id and every numbered frame of a sprite are cut out of
// every layer. Does not fail: when the split fails it logs the warning "Clock elements stay in the
// background: {}" and gives the whole text as entry 0 followed by one absent entry per visible
// element.
LayerTexts build_layer_texts(std::string_view svg, std::span<const metadata::ClockElement> elements,
                             std::span<const std::string> hidden_ids);

// The size the drawing of layer 0 takes when fitted into the target size with its aspect kept
// (truncated toward zero, may be 0 on one side). Error: "Failed to parse SVG: {}".
std::expected<PixelSize, std::string> fitted_layer_size(const LayerTexts& layers, std::uint32_t width,
                                                        std::uint32_t height);

// Each present layer text rasterised, fitted into width x height with its aspect kept; absent
// texts give absent images. The first failure ends the work with its error text.
std::expected<LayerImages, std::string> rasterise_layers(const LayerTexts& layers, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace tessavane::core::renderer::svg
