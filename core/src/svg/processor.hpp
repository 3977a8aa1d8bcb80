#pragma once
// The layer split: cuts a clock face's SVG text into static layer texts around its moving elements,
// by removing byte ranges of the text (never by writing the tree back out), and the id look-ups of
// the drawing that other modules share.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/svg/xml.hpp"

namespace tessavane::core::svg {

// How the layer code names the node a moving element sits at. Borrows its name.
struct ElementRef {
    // false: `name` is an exact id; true: `name` is the prefix of a numbered family
    // (ids `name` + "_" + one or more ASCII digits).
    bool numbered = false;
    std::string_view name;
};

// True when `id` is `prefix`, "_" and one or more ASCII digits and nothing else
// (hand_0 and hand_12 match hand; hand_, hand_1a and hand1 do not).
bool is_numbered_id(std::string_view id, std::string_view prefix);

// True when the element's `id` (no namespace) matches the reference, exactly or as numbered.
bool matches_ref(const ElementRef& ref, xml::Node element);

// True for an element subtree that holds clock metadata rather than drawing: an element whose local
// name is `metadata` or `tessavane` (any namespace, letter case counting).
bool is_metadata_element(xml::Node node);

// The first element in document order whose `id` attribute (no namespace) equals `id`, skipping
// the whole subtrees of `metadata` and `tessavane` elements wherever they stand (the metadata's own
// elements repeat the ids of the groups they act on). Invalid handle when there is none.
xml::Node find_drawing_element(const xml::Document& document, std::string_view id);

// The first element in document order that matches the reference, skipping `metadata` and
// `tessavane` subtrees as `find_drawing_element` does. Its `range()` is its byte range and its
// `id()` its position in document order. Invalid handle when there is none.
xml::Node find_element_node(const ElementRef& ref, const xml::Document& document);

// True when the element is drawn in a layer by itself: a shape (`use`, `path`, `rect`, `line`,
// `text`, `image`, `circle`, `ellipse`, `polygon`, `polyline`) with no ancestor that is a shape or
// a container that does not draw (`defs`, `mask`, `style`, `marker`, `symbol`, `filter`, `pattern`,
// `clipPath`, `metadata`, `linearGradient`, `radialGradient`).
bool is_drawn_shape(xml::Node node);

// The byte ranges of the outermost `metadata` and `tessavane` elements, sorted by start; for an
// element from an entity's replacement text, the range of the whole reference.
std::vector<ByteRange> metadata_ranges(const xml::Document& document);

// The text without the given ranges. `ranges` is sorted by start; a range that starts inside one
// already removed is skipped (ranges from the reader nest or are disjoint).
std::string cut_ranges(std::string_view text, std::span<const ByteRange> ranges);

// Cuts the SVG text into n + 1 layer texts around the n referenced elements, given in stacking
// order. Every element whose id is one of `exact_ids`, or a numbered id of one of `prefixes`, is
// removed from every layer. Entry 0 is always present; entry i > 0 is absent when no drawn shape
// lies between reference i - 1 and reference i. Nodes from an entity's replacement text are cut
// with their whole reference, the only range they have. Fails with "Failed to parse SVG: {}".
std::expected<std::vector<std::optional<std::string>>, std::string> split_layers(
    std::string_view svg, std::span<const std::string> exact_ids, std::span<const std::string> prefixes,
    std::span<const ElementRef> refs);

}  // namespace tessavane::core::svg
