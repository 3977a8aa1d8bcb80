#pragma once
// Recolouring of a clock drawing by its `tint` and `fill` requests. The text is parsed only to
// find the byte ranges of colour values; exactly those bytes are replaced and every other byte of
// the text stays as it was. Only #rgb and #rrggbb colours in `fill` and `stroke` (attributes and
// `style` declarations) of the named groups and their descendants, and in the `stop-color` of the
// gradient stops they reference, are touched.
#include "core/src/metadata/style_effects.hpp"
#include "core/src/settings/color.hpp"
#include "core/src/svg/oklch.hpp"
#include "core/src/svg/xml.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::core::svg {

enum class RecolorMode : std::uint8_t { Exact, Shift };

// One recolour request that takes part.
struct RecolorTarget {
    std::span<const std::string> ids;  // borrowed from the TintSpec
    RecolorMode mode = RecolorMode::Exact;
    Color color;    // exact mode: the colour to paint
    Oklch source;   // shift mode: `color_a` in OKLCH
    Oklch target;   // shift mode: `color_b` in OKLCH
};

// The targets of the requests, in order: a `fill` in exact mode; a `tint` in shift mode, dropped
// when its two colours are equal (it would change nothing). The targets borrow the specs' ids.
std::vector<RecolorTarget> build_recolor_targets(std::span<const metadata::TintSpec> requests);

// The value ranges, in the document's text, of the properties `names` on `element`: attributes
// without namespace of those local names, and declarations of those properties in its `style`
// attribute, in the order written, each trimmed of white space. Ranges are found on the raw bytes
// between the quotes, so a character or entity reference never shifts an offset; a reference that
// stands for ";" or ":" separates declarations like the character itself. Attributes that come
// from an entity's replacement text have no range in the text and give none.
std::vector<ByteRange> collect_paint_ranges(const xml::Node& element,
                                            std::span<const std::string_view> names);

// The recoloured text. Without any effective target the text comes back unchanged and is not
// parsed at all. Fails with "Failed to parse SVG: {}" when the text is not XML. Logs a warning
// (target "tessavane_core::svg::recolor") for a target id or a gradient that is not found.
// Target groups and gradients are looked up by id outside `metadata` and `tessavane` elements,
// whose `tint` and `fill` carry the ids of the groups they recolour. Every node is visited once
// per call and every gradient's href chain followed once: a group reached again (a repeated id, a
// group inside another named group, or one an earlier target reached) and a gradient referenced
// again add nothing, since their colours already hold their first replacement, so overlapping
// or repeated requests cost no more than one pass over the drawing.
std::expected<std::string, std::string> recolor_svg(std::string_view svg,
                                                    std::span<const metadata::TintSpec> specs);

// A hex colour value: "#rgb" or "#rrggbb" exactly (no blanks), ASCII hexadecimal digits.
std::optional<Color> read_hex_color(std::string_view value);

// The colour text written into the drawing: "#" and two lower-case hex digits per channel.
std::string color_text(Color c);

}  // namespace tessavane::core::svg
