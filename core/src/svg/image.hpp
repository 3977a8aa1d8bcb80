#pragma once
// Raster images outside SVG: PNG data decoded into a pixmap, and one pixmap drawn into another
// under a scale. Safe to call from several threads at once on different pixmaps.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/src/pixmap.hpp"

namespace tessavane::core::svg {

// Decodes PNG data (any colour type) into a premultiplied RGBA pixmap. Errors: a readable text
// for data that is not a PNG image, is damaged, or has a side of 0 or above Pixmap::MAX_SIDE.
std::expected<Pixmap, std::string> decode_png(std::span<const std::uint8_t> png);

// Draws `source` over `target` (source-over, premultiplied) with its top-left corner at (x, y)
// target pixels, scaled by scale_x and scale_y, multiplied by `opacity` (clamped to [0, 1]), with
// bicubic filtering. Pixels outside the target are cut off; a non-finite or non-positive scale or
// a non-finite position draws nothing.
void draw_pixmap(Pixmap& target, const Pixmap& source, float x, float y, float scale_x,
                 float scale_y, float opacity);

}  // namespace tessavane::core::svg
