/*
 * Turns a marked `rect` of an SVG drawing into the area that the whole drawing shows.
 * find_bounds_rect parses the text, finds the element and reads its four numbers through
 * read_plain_number_attribute, stopping at the first problem with a message. apply_bounds takes
 * such a rectangle, parses the text again and splices new attributes into the root's start tag by
 * byte position. The two share no state, so a caller may also pass a rectangle of its own, which
 * is why apply_bounds checks it again.
 */
#include "core/src/svg/bounds.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/src/svg/processor.hpp"
#include "core/src/text.hpp"

namespace tessavane::core::svg {

namespace {

// Exactly the four white space characters of XML, whatever the locale, which std::isspace would
// not promise.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a 32-bit decimal number: an optional sign, digits with an optional fraction (at least one
// digit) and an optional exponent, nothing else. The words inf, infinity and nan (any case) read
// as such. None for anything else.
std::optional<float> read_float(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign is taken off here because std::from_chars accepts no leading plus. A second sign,
    // as in "+-5", stays in the body and fails the digit check below.
    std::string_view body = text.substr(i);
    // Only the body is lowered, so the words passed in must be in lower case already.
    auto equals_word = [&](std::string_view word) {
        if (body.size() != word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char c = body[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) return false;
        }
        return true;
    };
    if (equals_word("inf") || equals_word("infinity")) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (equals_word("nan")) return std::numeric_limits<float>::quiet_NaN();
    // The grammar, checked before the conversion so that nothing else slips through.
    std::size_t k = 0;
    // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." alone
    // fails.
    std::size_t digits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        std::size_t exp_digits = 0;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++exp_digits;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused instead of reading as
        // 1.
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over refuses the whole text: "10px" stops at position 2 of 4.
    if (k != body.size()) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // On this error from_chars leaves `value` untouched, so the size has to come from a wider
    // reading. The body "1e-50" becomes 0 by the narrowing cast, while "1e40" is above 1 and
    // becomes infinity.
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero (or the nearest subnormal).
        std::optional<double> wide = parse_double(body);
        if (!wide || std::abs(*wide) > 1.0) value = std::numeric_limits<float>::infinity();
        else value = static_cast<float>(*wide);
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// A comparison such as width > 0 lets infinity through, so finiteness needs this test of its own.
bool is_finite_rect(const BoundsRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

std::string quote_id(std::string_view id) {
    std::string out = "\"";
    for (char c : id) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string format_shortest_float(float value) {
    // Catches negative zero too, since -0.0f compares equal to 0; a `rect` with x="-0" therefore
    // gives "0".
    if (value == 0) return "0";
    return format_shortest(value);
}

std::expected<float, std::string> read_plain_number_attribute(xml::Node element, std::string_view id,
                                                              std::string_view name, bool optional) {
    const xml::Attribute* attribute = element.attribute(name);
    // `optional` covers absence only. An attribute that is present but unreadable, such as
    // x="10px", falls through to the error instead of counting as 0.
    if (attribute) {
        std::optional<float> value = read_float(trim(attribute->value()));
        // NaN and infinity read, but no rectangle can be made of them.
        if (value && std::isfinite(*value)) return *value;
    } else if (optional) {
        return 0.0f;
    }
    return std::unexpected("bounds " + quote_id(id) + " needs " + std::string(name) + " as a plain number");
}

std::expected<BoundsRect, std::string> find_bounds_rect(std::string_view svg, std::string_view id) {
    auto parsed = xml::Document::parse(svg);
    if (!parsed) return std::unexpected("Failed to parse SVG: " + parsed.error().message);
    const xml::Document& doc = *parsed;
    const std::string quoted = quote_id(id);

    xml::Node rect = find_drawing_element(doc, id);
    if (!rect.valid()) return std::unexpected("bounds " + quoted + ": there is no element with this id");
    if (rect.local_name() != "rect") return std::unexpected("bounds " + quoted + " must be a <rect>");
    // Starts at the `rect` itself and climbs through its ancestor elements, because a transform on
    // any of them would move the rectangle out of the root's units. The mere presence of the
    // attribute is enough, even if its value changes nothing.
    for (xml::Node n = rect; n.valid() && n.is_element(); n = n.parent()) {
        if (n.attribute("transform")) return std::unexpected("bounds " + quoted + " must not be transformed");
    }

    BoundsRect r;
    struct Field {
        std::string_view name;
        bool optional;
        float* out;
    };
    // Pairs each attribute with the field it fills. The order decides which error is reported when
    // several are wrong.
    const Field fields[] = {{"x", true, &r.x}, {"y", true, &r.y}, {"width", false, &r.width}, {"height", false, &r.height}};
    for (const Field& f : fields) {
        auto value = read_plain_number_attribute(rect, id, f.name, f.optional);
        if (!value) return std::unexpected(value.error());
        *f.out = *value;
    }
    if (!(r.width > 0) || !(r.height > 0)) return std::unexpected("bounds " + quoted + " must have a width and a height");
    return r;
}

std::expected<std::string, std::string> apply_bounds(std::string_view svg, const BoundsRect& rect) {
    auto parsed = xml::Document::parse(svg);
    if (!parsed) return std::unexpected("Failed to parse SVG: " + parsed.error().message);
    if (!is_finite_rect(rect) || !(rect.width > 0) || !(rect.height > 0)) {
        return std::unexpected(std::string("The bounds rectangle must be finite with a width and a height above 0"));
    }
    const xml::Document& doc = *parsed;
    // Positions from the parsed document are applied to its own text, so every slice below is
    // taken from this view and not from `svg`.
    const std::string_view text = doc.text();
    xml::Node root = doc.root_element();

    std::vector<ByteRange> removed;
    for (const xml::Attribute& a : root.attributes()) {
        if (a.local_name() != "viewBox" && a.local_name() != "width" && a.local_name() != "height") continue;
        // A namespace declaration such as xmlns:width binds a prefix; it is no attribute of the
        // drawing, and removing it would leave the prefix undeclared.
        if (a.namespace_uri() == xml::XMLNS_NAMESPACE) continue;
        // The white space in front goes with the attribute, so no gap is left behind. In `<svg
        // width="5" id="a">` the attribute starts at 5 and the cut at 4, right where the tag name
        // ends.
        std::size_t start = a.range().start;
        while (start > 0 && is_xml_space(text[start - 1])) --start;
        removed.push_back({start, a.range().end});
    }
    // Attributes are in the order written, so their ranges are sorted already.

    std::size_t p = root.range().start + 1;
    while (p < text.size() && !is_xml_space(text[p]) && text[p] != '/' && text[p] != '>') ++p;

    // Opens with a space but ends without one: what followed the tag name, be it white space, "/"
    // or ">", stays in the text and comes next.
    std::string inserted = " viewBox=\"" + format_shortest_float(rect.x) + " " + format_shortest_float(rect.y) + " " +
                           format_shortest_float(rect.width) + " " + format_shortest_float(rect.height) +
                           "\" width=\"" + format_shortest_float(rect.width) + "\" height=\"" +
                           format_shortest_float(rect.height) + "\"";

    std::string out;
    out.reserve(text.size() + inserted.size());
    out.append(text.substr(0, p));
    out.append(inserted);
    // Copies the stretches between the removed ranges. The cursor starts at the insertion point
    // and only moves forward, which relies on the ranges being sorted.
    std::size_t cursor = p;
    for (const ByteRange& r : removed) {
        if (r.start < cursor) continue;
        out.append(text.substr(cursor, r.start - cursor));
        cursor = r.end;
    }
    out.append(text.substr(cursor));
    return out;
}

}  // namespace tessavane::core::svg
