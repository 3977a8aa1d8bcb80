#pragma once
// The bounds rectangle of a clock face: a `rect` of the drawing that marks the area the clock
// occupies, and the rewrite of the root's start tag that makes the drawing show exactly that area.
#include <expected>
#include <string>
#include <string_view>

#include "core/src/svg/xml.hpp"

namespace tessavane::core::svg {

// A rectangle in the root element's user units; width and height are greater than 0, and every
// field is finite.
struct BoundsRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const BoundsRect&) const = default;
};

// Reads the `rect` whose id is `id` (skipping `metadata` and `tessavane` subtrees). Errors:
// "Failed to parse SVG: {}", "bounds {}: there is no element with this id", "bounds {} must be a
// <rect>", "bounds {} must not be transformed", "bounds {} needs {} as a plain number" and
// "bounds {} must have a width and a height", the id written in double quotes with `"` and `\`
// escaped by a backslash.
std::expected<BoundsRect, std::string> find_bounds_rect(std::string_view svg, std::string_view id);

// The attribute `name` (no namespace) of `element` as a finite 32-bit float: trimmed, an optional
// sign, digits with an optional fraction and exponent. 0 when absent and `optional`. Anything else,
// NaN and infinity included: "bounds {} needs {} as a plain number".
std::expected<float, std::string> read_plain_number_attribute(xml::Node element, std::string_view id,
                                                              std::string_view name, bool optional);

// The SVG text with the root's `viewBox`, `width` and `height` attributes (and the white space in
// front of each) removed and ` viewBox="x y w h" width="w" height="h"` inserted right after the
// root's tag name; every other byte stays. Fails with "Failed to parse SVG: {}", or when the
// rectangle is not finite with a positive size.
std::expected<std::string, std::string> apply_bounds(std::string_view svg, const BoundsRect& rect);

// The shortest decimal text that reads back as the same 32-bit float, without exponent
// (300, 0.5, -12.25); negative zero is written 0. `value` must be finite.
std::string format_shortest_float(float value);

// The id as quoted in the bounds messages: in double quotes, `"` and `\` preceded by a backslash.
std::string quote_id(std::string_view id);

}  // namespace tessavane::core::svg
