#pragma once
// The clock metadata parser: the `tessavane` elements of a face's SVG text, read with the user's
// settings into a ClockMetadata, or one error text for the face's author that lists everything
// wrong at once ("Errors in the clock metadata:\n" and one line per faulty element).
// Log target: "tessavane_core::metadata::parser". Keeps no state between calls; may run on any
// thread (it touches nothing shared but the logger).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/metadata/model.hpp"
#include "core/src/settings/map.hpp"
#include "core/src/svg/xml.hpp"

namespace tessavane::core::metadata {

// Parses the face. `svg` is the whole SVG text; `settings` the user's settings.
std::expected<ClockMetadata, std::string> parse_clock_metadata(std::string_view svg, const SettingsMap& settings);

// As above with the text already read into an XML document (the caller parsed it for other work).
// `document.text()` is the SVG text.
std::expected<ClockMetadata, std::string> parse_clock_metadata(const svg::xml::Document& document,
                                                               const SettingsMap& settings);

// The text as an XML document; error "Failed to parse SVG: {}" with the reader's message.
std::expected<svg::xml::Document, std::string> parse_svg_xml(std::string_view svg);

// The first element in document order whose local name is `tessavane`, or an invalid handle.
svg::xml::Node find_metadata_element(const svg::xml::Document& document);

// The `id` attribute split at runs of Unicode white space; error "it needs id" when empty or absent.
std::expected<std::vector<std::string>, std::string> parse_id_list(svg::xml::Node element);

// The `fade` attribute as whole milliseconds (optional "+", digits, fitting 64 bits, white space
// around allowed); none when absent. Error: "fade must be a whole number of milliseconds, got '{}'".
std::expected<std::optional<FadeDuration>, std::string> parse_fade_attribute(svg::xml::Node element);

// The `glyphs` attribute as written; error "glyphs, the prefix of the frames, is missing".
std::expected<std::string, std::string> parse_glyphs_attribute(svg::xml::Node element);

// `center-x` and `center-y` as finite 32-bit floats (viewBox units), both or neither. Errors:
// "{} must be a number, got '{}'" (also for NaN and infinities, which would lose the hand) and
// "center-x and center-y must be given together".
std::expected<std::optional<PointF>, std::string> parse_center_attributes(svg::xml::Node element);

// A 32-bit float as the metadata writes numbers: optional sign, digits with an optional point and
// fraction, optional exponent, or inf, infinity, nan in any letter case; no white space.
std::optional<float> parse_f32(std::string_view text);

}  // namespace tessavane::core::metadata
