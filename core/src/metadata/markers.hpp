#pragma once
// The last two steps of the metadata parser: the marker step, which turns positions named in
// viewBox units or by marker ids into points in drawing units, and the element order, which puts
// the moving elements in the document order of what they move.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/metadata/model.hpp"
#include "core/src/svg/xml.hpp"

namespace tessavane::core::metadata {

// True when the marker step has work: a Rotate with a centre or a pivot, or a Sprite with glyphs.
bool needs_marker_step(const std::vector<ClockElement>& elements);

// Maps `center`s from viewBox units into drawing units and fills pivot centres and glyph positions
// from the markers' logical bounding boxes. `svg` is the text the clock is drawn from (after the
// bounds were applied); `document` may be the same text already read (or null: it is read here).
// Errors, the first one ends the step: "Failed to parse SVG for markers: {}", "Failed to parse
// SVG: {}", "viewBox must be four numbers, got '{}'", "Element '{}' has both pivot and
// center-x/center-y, use one of them", "Pivot marker '{}' of element '{}' not found",
// "Marker '{}' of element '{}' not found".
std::expected<void, std::string> resolve_markers(std::vector<ClockElement>& elements, std::string_view svg,
                                                 const svg::xml::Document* document);

// Splits at white space and commas, skipping empty items; each item a 32-bit float.
std::optional<std::vector<float>> parse_number_list(std::string_view text);

// One (document position, list position) pair per element; the position of an element whose node
// is not found is the largest 64-bit value.
std::vector<std::pair<std::uint64_t, std::uint64_t>> element_order_keys(const std::vector<ClockElement>& elements,
                                                                        const svg::xml::Document& document);

// Reorders the elements by the document position of their nodes (stable for equal positions;
// elements whose node is not found go last in their reading order).
void order_elements(std::vector<ClockElement>& elements, const svg::xml::Document& document);

}  // namespace tessavane::core::metadata
