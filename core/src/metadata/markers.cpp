/*
 * Gives moving elements their final points in the drawing and sorts them by where their nodes
 * stand in the document. `resolve_markers` parses the SVG text into a render tree for sizes and
 * bounding boxes, and takes the viewBox from the XML document; `resolve_with` then rewrites the
 * elements in place. Ordering is separate: it needs just the XML document, builds one key per
 * element and moves the elements into key order. Errors come back as texts, and the first one ends
 * the marker step.
 */
#include "core/src/metadata/markers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/src/metadata/parser.hpp"
#include "core/src/svg/processor.hpp"
#include "core/src/svg/raster.hpp"
#include "core/src/text.hpp"

namespace tessavane::core::metadata {

namespace {

namespace xml = svg::xml;
using Failure = std::unexpected<std::string>;

// Scale first, then shift. The defaults map each point to itself, which is what a document without
// a viewBox gets.
struct ViewBoxMapping {
    float scale = 1;
    float tx = 0;
    float ty = 0;

    PointF map(PointF p) const { return PointF{p.x * scale + tx, p.y * scale + ty}; }
};

// Fits the viewBox into the drawing with one scale for both axes and centres it on the axis with
// room to spare.
std::expected<ViewBoxMapping, std::string> viewbox_mapping(const xml::Document& document, svg::TreeSize size) {
    ViewBoxMapping mapping;
    xml::Node root = document.root_element();
    const xml::Attribute* attribute = root ? root.attribute("viewBox") : nullptr;
    if (attribute == nullptr) return mapping;
    auto numbers = parse_number_list(attribute->value());
    // A viewBox that is not four finite numbers with a positive width and height would put every
    // centre at NaN or infinity, and the hand would vanish without a word.
    bool usable = numbers && numbers->size() == 4 &&
                  std::all_of(numbers->begin(), numbers->end(), [](float v) { return std::isfinite(v); }) &&
                  (*numbers)[2] > 0 && (*numbers)[3] > 0;
    if (!usable) return Failure("viewBox must be four numbers, got '" + std::string(attribute->value()) + "'");
    float vx = (*numbers)[0], vy = (*numbers)[1], vw = (*numbers)[2], vh = (*numbers)[3];
    float sx = size.width / vw;
    float sy = size.height / vh;
    // The smaller ratio keeps the whole viewBox inside the drawing. A NaN ratio gives way to the
    // other axis, since the result of `std::min` with a NaN depends on the argument order.
    float s = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
    mapping.scale = s;
    // For a viewBox of "0 0 100 50" in a 200 by 200 drawing the ratios are 2 and 4, so `s` is 2,
    // `tx` is 0 and `ty` is (200 - 100) / 2 = 50. The viewBox centre (50, 25) then lands on (100,
    // 100), the centre of the drawing.
    mapping.tx = (size.width - vw * s) / 2 - vx * s;
    mapping.ty = (size.height - vh * s) / 2 - vy * s;
    return mapping;
}

std::optional<PointF> marker_centre(const svg::RenderTree& tree, std::string_view id) {
    auto box = tree.logical_bounding_box(id);
    if (!box) return std::nullopt;
    return PointF{box->left + (box->right - box->left) / 2, box->top + (box->bottom - box->top) / 2};
}

// Must run once per list: a second run would map the centres again, and would reject each pivot
// element because its `center` is filled by then. After an error the elements before the failing
// one keep their new points.
std::expected<void, std::string> resolve_with(std::vector<ClockElement>& elements, const svg::RenderTree* tree,
                                              const xml::Document& document) {
    // An unusable viewBox ends the step even when no element has a centre to map.
    auto mapping = viewbox_mapping(document, tree->size());
    if (!mapping) return Failure(std::move(mapping.error()));
    for (ClockElement& element : elements) {
        if (ElementTransform::Rotate* rotate = element.transform.rotate()) {
            bool had_center = rotate->center.has_value();
            if (had_center) rotate->center = mapping->map(*rotate->center);
            if (rotate->pivot) {
                if (had_center) {
                    return Failure("Element '" + element.id +
                                   "' has both pivot and center-x/center-y, use one of them");
                }
                auto centre = marker_centre(*tree, *rotate->pivot);
                if (!centre) {
                    return Failure("Pivot marker '" + *rotate->pivot + "' of element '" + element.id + "' not found");
                }
                // Not passed through `mapping`: the box comes from the render tree, so its centre
                // is already in drawing units.
                rotate->center = *centre;
            }
        } else if (ElementTransform::Sprite* sprite = element.transform.sprite()) {
            if (!sprite->glyphs) continue;
            auto centre = marker_centre(*tree, sprite->glyphs->marker);
            if (!centre) {
                return Failure("Marker '" + sprite->glyphs->marker + "' of element '" + element.id + "' not found");
            }
            sprite->glyphs->position = *centre;
        }
    }
    return {};
}

}  // namespace

bool needs_marker_step(const std::vector<ClockElement>& elements) {
    return std::any_of(elements.begin(), elements.end(), [](const ClockElement& element) {
        // A transform is either a Rotate or a Sprite, so the dereference below is valid once
        // `rotate()` has returned null.
        if (const auto* rotate = element.transform.rotate()) return rotate->center || rotate->pivot;
        return element.transform.sprite()->glyphs.has_value();
    });
}

std::expected<void, std::string> resolve_markers(std::vector<ClockElement>& elements, std::string_view svg,
                                                 const xml::Document* document) {
    auto tree = svg::parse_svg_tree(svg);
    if (!tree) return Failure("Failed to parse SVG for markers: " + tree.error());
    // A document passed in saves the second parse, but it must describe the same text as `svg`,
    // since the viewBox is read from one and the sizes from the other.
    if (document != nullptr) return resolve_with(elements, &*tree, *document);
    auto own = parse_svg_xml(svg);
    if (!own) return Failure(std::move(own.error()));
    return resolve_with(elements, &*tree, *own);
}

// One item that is not a number discards the whole list. An empty text gives an empty list, not a
// failure.
std::optional<std::vector<float>> parse_number_list(std::string_view text) {
    std::vector<float> numbers;
    std::size_t pos = 0;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        // An empty item counts as success, which lets runs such as ", " act as one separator.
        if (end <= start) return true;
        auto number = parse_f32(text.substr(start, end - start));
        if (!number) return false;
        numbers.push_back(*number);
        return true;
    };
    while (pos < text.size()) {
        // `decode_utf8` moves `pos` past the character, so `at` keeps where a separator begins,
        // and the item ends there. In "10, 20" the comma at 2 closes "10", the space at 3 closes
        // an empty item, and the call after the loop takes "20".
        std::size_t at = pos;
        char32_t c = decode_utf8(text, pos);
        if (c == U',' || is_white_space(c)) {
            if (!take(at)) return std::nullopt;
            start = pos;
        }
    }
    if (!take(text.size())) return std::nullopt;
    return numbers;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> element_order_keys(const std::vector<ClockElement>& elements,
                                                                        const xml::Document& document) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
    keys.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const ClockElement& element = elements[i];
        svg::ElementRef ref{false, element.id};
        // A sprite is placed by its glyph marker, or by its `frames` name when it has no glyphs;
        // its own id serves just for rotating elements.
        if (const auto* sprite = element.transform.sprite()) {
            ref = sprite->glyphs ? svg::ElementRef{false, sprite->glyphs->marker}
                                 : svg::ElementRef{true, sprite->frames};
        }
        xml::Node node = svg::find_element_node(ref, document);
        std::uint64_t key = node ? node.range().start : std::numeric_limits<std::uint64_t>::max();
        keys.emplace_back(key, i);
    }
    return keys;
}

void order_elements(std::vector<ClockElement>& elements, const xml::Document& document) {
    if (elements.size() < 2) return;
    auto keys = element_order_keys(elements, document);
    // The list position is the second half of each pair, so equal document positions keep their
    // reading order without a stable sort: (40, 0), (10, 1), (40, 2) gives the elements 1, 0, 2.
    std::sort(keys.begin(), keys.end());
    std::vector<ClockElement> ordered;
    ordered.reserve(elements.size());
    // Each index occurs in exactly one key, so no element is moved from twice.
    for (const auto& [key, index] : keys) ordered.push_back(std::move(elements[index]));
    elements = std::move(ordered);
}

}  // namespace tessavane::core::metadata
