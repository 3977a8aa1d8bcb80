#include "core/src/svg/processor.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tessavane::core::svg {

namespace {

using xml::Node;
using xml::NodeId;

constexpr std::array<std::string_view, 10> SHAPE_NAMES = {
    "use", "path", "rect", "line", "text", "image", "circle", "ellipse", "polygon", "polyline",
};

constexpr std::array<std::string_view, 11> HIDDEN_CONTAINER_NAMES = {
    "defs",    "mask",    "style",    "marker",         "symbol",         "filter",
    "pattern", "clipPath", "metadata", "linearGradient", "radialGradient",
};

bool is_shape_name(std::string_view name) {
    return std::find(SHAPE_NAMES.begin(), SHAPE_NAMES.end(), name) != SHAPE_NAMES.end();
}

bool is_hidden_container_name(std::string_view name) {
    return std::find(HIDDEN_CONTAINER_NAMES.begin(), HIDDEN_CONTAINER_NAMES.end(), name) !=
           HIDDEN_CONTAINER_NAMES.end();
}

// Holds for a node whose descendants are never drawn by themselves.
bool hides_descendants(const xml::NodeData& n) {
    return n.kind == xml::NodeKind::Element && (is_shape_name(n.local_name()) || is_hidden_container_name(n.local_name()));
}

// Visits the elements in document order, skipping metadata subtrees, until `match` holds.
template <typename Match>
Node find_in_drawing(const xml::Document& document, Match&& match) {
    const NodeId count = static_cast<NodeId>(document.node_count());
    for (NodeId i = 1; i < count;) {
        Node node = document.node(i);
        if (!node.is_element()) {
            ++i;
            continue;
        }
        if (is_metadata_element(node)) {
            i = node.subtree_end();
            continue;
        }
        if (match(node)) return node;
        ++i;
    }
    return {};
}

// The id's numbered-family prefix: the text before a final "_" and one or more ASCII digits.
std::string_view numbered_prefix(std::string_view id) {
    std::size_t end = id.size();
    std::size_t i = end;
    while (i > 0 && id[i - 1] >= '0' && id[i - 1] <= '9') --i;
    if (i == end || i == 0 || id[i - 1] != '_') return {};
    return id.substr(0, i - 1);
}

struct StringViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Merges two lists sorted by start; on equal starts the first list's range comes first.
std::vector<ByteRange> merge_sorted(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b) {
    std::vector<ByteRange> out;
    out.reserve(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out),
               [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
    return out;
}

}  // namespace

bool is_numbered_id(std::string_view id, std::string_view prefix) {
    if (id.size() < prefix.size() + 2) return false;
    if (id.substr(0, prefix.size()) != prefix || id[prefix.size()] != '_') return false;
    for (std::size_t i = prefix.size() + 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
    }
    return true;
}

bool matches_ref(const ElementRef& ref, Node element) {
    const xml::Attribute* id = element.attribute("id");
    if (!id) return false;
    return ref.numbered ? is_numbered_id(id->value(), ref.name) : id->value() == ref.name;
}

bool is_metadata_element(Node node) {
    return node.is_element() && (node.local_name() == "metadata" || node.local_name() == "tessavane");
}

Node find_drawing_element(const xml::Document& document, std::string_view id) {
    if (id.empty()) return {};
    return find_in_drawing(document, [&](Node n) {
        const xml::Attribute* a = n.attribute("id");
        return a && a->value() == id;
    });
}

Node find_element_node(const ElementRef& ref, const xml::Document& document) {
    return find_in_drawing(document, [&](Node n) { return matches_ref(ref, n); });
}

bool is_drawn_shape(Node node) {
    if (!node.is_element() || !is_shape_name(node.local_name())) return false;
    for (Node a = node.parent(); a.valid(); a = a.parent()) {
        if (hides_descendants(a.data())) return false;
    }
    return true;
}

std::vector<ByteRange> metadata_ranges(const xml::Document& document) {
    std::vector<ByteRange> ranges;
    const NodeId count = static_cast<NodeId>(document.node_count());
    for (NodeId i = 1; i < count;) {
        Node node = document.node(i);
        if (is_metadata_element(node)) {
            // One from an entity has the range of its reference, which goes whole.
            ranges.push_back(node.range());
            i = node.subtree_end();
        } else {
            ++i;
        }
    }
    return ranges;
}

std::string cut_ranges(std::string_view text, std::span<const ByteRange> ranges) {
    std::string out;
    out.reserve(text.size());
    std::size_t p = 0;
    for (const ByteRange& r : ranges) {
        if (r.start < p) continue;
        std::size_t s = std::min(r.start, text.size());
        out.append(text.substr(p, s - p));
        p = std::max(s, std::min(r.end, text.size()));
    }
    out.append(text.substr(std::min(p, text.size())));
    return out;
}

std::expected<std::vector<std::optional<std::string>>, std::string> split_layers(
    std::string_view svg, std::span<const std::string> exact_ids, std::span<const std::string> prefixes,
    std::span<const ElementRef> refs) {
    auto parsed = xml::Document::parse(svg);
    if (!parsed) return std::unexpected("Failed to parse SVG: " + parsed.error().message);
    const xml::Document& doc = *parsed;
    const std::string_view text = doc.text();
    const NodeId count = static_cast<NodeId>(doc.node_count());

    std::unordered_set<std::string_view, StringViewHash, std::equal_to<>> exact(exact_ids.begin(), exact_ids.end());
    std::unordered_set<std::string_view, StringViewHash, std::equal_to<>> families(prefixes.begin(), prefixes.end());
    auto is_removed = [&](Node n) {
        const xml::Attribute* a = n.attribute("id");
        if (!a) return false;
        if (exact.contains(a->value())) return true;
        std::string_view prefix = numbered_prefix(a->value());
        return prefix.data() != nullptr && !families.empty() && families.contains(prefix);
    };

    // Elements named by the ids and prefixes, wherever they stand (metadata included), and the
    // drawn shapes outside them, both in document order. A node from an entity's replacement text
    // has no range of its own: its range is the whole reference in the text, so cutting it cuts the
    // reference with everything the entity holds (it cannot be split), and a shape from an entity
    // is drawn once, in the layer whose window holds the reference, like any other shape.
    std::vector<ByteRange> removed;
    std::vector<ByteRange> shapes;
    // hidden[i]: node i lies inside a shape or a container whose content is not drawn by itself.
    std::vector<char> hidden(count, 0);
    for (NodeId i = 1; i < count;) {
        Node node = doc.node(i);
        const xml::NodeData& d = node.data();
        if (d.parent != xml::NO_NODE && d.parent != 0) {
            const xml::NodeData& p = doc.data(d.parent);
            hidden[i] = hidden[d.parent] || hides_descendants(p);
        }
        if (d.kind != xml::NodeKind::Element) {
            ++i;
            continue;
        }
        if (is_removed(node)) {
            removed.push_back(d.range());
            // Everything inside goes with it: no shape of its subtree is cut on its own.
            for (NodeId k = i + 1; k < d.subtree_end; ++k) hidden[k] = 1;
            i = d.subtree_end;
            continue;
        }
        if (!hidden[i] && is_shape_name(d.local_name())) shapes.push_back(d.range());
        ++i;
    }
    std::stable_sort(removed.begin(), removed.end(),
                     [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });

    // One window per reference, then the last one up to the end of the text.
    std::vector<ByteRange> windows;
    windows.reserve(refs.size() + 1);
    std::size_t cursor = 0;
    for (const ElementRef& ref : refs) {
        Node node = find_element_node(ref, doc);
        if (node.valid()) {
            ByteRange r = node.range();
            windows.push_back({cursor, std::max(r.start, cursor)});
            cursor = std::max(cursor, r.end);
        } else {
            windows.push_back({cursor, cursor});
        }
    }
    windows.push_back({cursor, text.size()});

    std::vector<std::optional<std::string>> layers;
    layers.reserve(windows.size());
    std::vector<ByteRange> outside;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const ByteRange win = windows[w];
        outside.clear();
        bool any_inside = false;
        for (const ByteRange& s : shapes) {
            if (win.start <= s.start && s.end <= win.end) any_inside = true;
            else outside.push_back(s);
        }
        if (w > 0 && !any_inside) {
            layers.emplace_back(std::nullopt);
            continue;
        }
        std::vector<ByteRange> cuts = merge_sorted(removed, outside);
        layers.emplace_back(cut_ranges(text, cuts));
    }
    return layers;
}

}  // namespace tessavane::core::svg
