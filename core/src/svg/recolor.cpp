#include "core/src/svg/recolor.hpp"

#include "core/src/svg/processor.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tessavane::core::svg {

namespace log = platform::log;

namespace {

constexpr std::string_view LOG_TARGET = "tessavane_core::svg::recolor";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One unit of raw attribute text: a single byte, or a whole character or entity reference.
struct Unit {
    std::size_t start = 0;
    std::size_t end = 0;
    char32_t decoded = 0;  // a reference: the character it stands for, 0 for an entity we do not
                           // know; a single byte: that byte
};

// The character a reference "&...;" stands for, when it is a character reference or one of the
// five predefined entities; 0 otherwise (an entity of the document type declaration).
char32_t reference_value(std::string_view body) {
    if (body == "lt") return U'<';
    if (body == "gt") return U'>';
    if (body == "amp") return U'&';
    if (body == "apos") return U'\'';
    if (body == "quot") return U'"';
    if (body.size() < 2 || body[0] != '#') return 0;
    std::uint32_t value = 0;
    bool hex = body[1] == 'x';
    std::size_t first = hex ? 2 : 1;
    if (first >= body.size()) return 0;
    for (std::size_t i = first; i < body.size(); ++i) {
        int d = hex ? hex_digit(body[i]) : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
        if (d < 0) return 0;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF) return 0;
    }
    return static_cast<char32_t>(value);
}

// The unit of `raw` that starts at `pos` (pos < raw.size()). A reference is at most a few dozen
// bytes long; an "&" that begins no well-formed reference is a byte of its own.
Unit unit_at(std::string_view raw, std::size_t pos) {
    if (raw[pos] == '&') {
        std::size_t limit = std::min(raw.size(), pos + 40);
        for (std::size_t j = pos + 1; j < limit; ++j) {
            if (raw[j] == ';') {
                return Unit{pos, j + 1, reference_value(raw.substr(pos + 1, j - pos - 1))};
            }
            if (raw[j] == '&' || raw[j] == ' ') break;
        }
    }
    return Unit{pos, pos + 1, static_cast<unsigned char>(raw[pos])};
}

// The bytes raw[from, to) trimmed of white space, as a range of the text in which raw starts at base.
ByteRange trimmed_range(std::string_view raw, std::size_t base, std::size_t from, std::size_t to) {
    std::string_view t = trim(raw.substr(from, to - from));
    std::size_t start = base + static_cast<std::size_t>(t.data() - raw.data());
    return ByteRange{start, start + t.size()};
}

bool is_name_in(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Appends the ranges of the `names` declarations of a raw `style` value that starts at `base`.
void collect_style_ranges(std::string_view raw, std::size_t base,
                          std::span<const std::string_view> names, std::vector<ByteRange>& out) {
    std::size_t decl_start = 0;
    std::optional<Unit> colon;
    auto finish = [&](std::size_t decl_end) {
        if (colon) {
            std::string_view property = trim(raw.substr(decl_start, colon->start - decl_start));
            if (is_name_in(property, names)) {
                out.push_back(trimmed_range(raw, base, colon->end, decl_end));
            }
        }
        colon.reset();
    };
    std::size_t pos = 0;
    while (pos < raw.size()) {
        Unit u = unit_at(raw, pos);
        if (u.decoded == U';') {
            finish(u.start);
            decl_start = u.end;
        } else if (u.decoded == U':' && !colon) {
            colon = u;
        }
        pos = u.end;
    }
    finish(raw.size());
}

// The text with character references and the predefined entities decoded (others kept as written).
std::string decode_references(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        Unit u = unit_at(raw, pos);
        if (u.end - u.start > 1 && u.decoded != 0) {
            append_utf8(out, u.decoded);
        } else {
            out.append(raw.substr(u.start, u.end - u.start));
        }
        pos = u.end;
    }
    return out;
}

// The first element in document order with each id, outside `metadata` and `tessavane` subtrees
// (the look-up rule of find_drawing_element, built once for the many look-ups of one call).
class IdIndex {
public:
    explicit IdIndex(const xml::Document& doc) : doc_(doc) {}

    xml::Node find(std::string_view id) {
        if (!built_) build();
        auto it = index_.find(id);
        return it == index_.end() ? xml::Node() : doc_.node(it->second);
    }

private:
    void build() {
        built_ = true;
        xml::NodeId id = 1;
        auto count = static_cast<xml::NodeId>(doc_.node_count());
        while (id < count) {
            xml::Node node = doc_.node(id);
            if (!node.is_element()) {
                ++id;
                continue;
            }
            if (is_metadata_element(node)) {
                id = std::max(node.subtree_end(), id + 1);
                continue;
            }
            if (const xml::Attribute* a = node.attribute("id")) {
                index_.try_emplace(a->value(), id);
            }
            ++id;
        }
    }

    const xml::Document& doc_;
    bool built_ = false;
    std::unordered_map<std::string_view, xml::NodeId> index_;
};

constexpr std::string_view PAINT_NAMES[] = {"fill", "stroke"};
constexpr std::string_view STOP_NAMES[] = {"stop-color"};

// The gradient id of a url() paint value, or none when the reference is malformed.
std::optional<std::string> gradient_id(std::string_view value) {
    std::string_view rest = value.substr(4);  // after "url("
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string inner = decode_references(rest.substr(0, close));
    std::string_view ref = trim(inner);
    while (!ref.empty() && (ref.front() == '\'' || ref.front() == '"')) ref.remove_prefix(1);
    while (!ref.empty() && (ref.back() == '\'' || ref.back() == '"')) ref.remove_suffix(1);
    if (ref.empty() || ref.front() != '#') return std::nullopt;
    return std::string(ref.substr(1));
}

// Where the href chain of a gradient element ends: at an element with stops (their owner), at a
// missing or non-local reference (warned about), or in a cycle (silent).
struct ChainEnd {
    enum class Kind : std::uint8_t { Stops, Missing, Cycle };
    Kind kind = Kind::Missing;
    xml::NodeId owner = xml::NO_NODE;
};

// The state of one recolouring call shared by all its targets. Every node is visited at most once
// and every href chain walked at most once, however often groups overlap or gradients are
// referenced: a range reached again would only meet its first replacement, which wins.
class RangeCollector {
public:
    explicit RangeCollector(const xml::Document& doc)
        : doc_(doc), index_(doc), reached_(doc.node_count(), false) {}

    xml::Node find(std::string_view id) { return index_.find(id); }

    // Appends the ranges of the group's hex paints, and of the hex stop colours of the gradients
    // they reference, skipping the nodes that an earlier group of this call reached.
    void collect_group(const xml::Node& group, std::vector<ByteRange>& out) {
        xml::NodeId n = group.id();
        const xml::NodeId end = group.subtree_end();
        while (n < end) {
            xml::Node node = doc_.node(n);
            if (reached_[n]) {
                // Reached as part of a whole subtree: all of it was seen.
                n = std::max(node.subtree_end(), n + 1);
                continue;
            }
            reached_[n] = true;
            ++n;
            if (!node.is_element()) continue;
            for (ByteRange r : collect_paint_ranges(node, PAINT_NAMES)) {
                std::string_view value = doc_.slice(r);
                if (value.starts_with("url(")) {
                    if (auto g = gradient_id(value)) collect_gradient(*g, out);
                } else if (read_hex_color(value)) {
                    out.push_back(r);
                }
            }
        }
    }

private:
    // Appends the hex `stop-color` ranges of the stops that gradient `g` has along its href chain.
    void collect_gradient(const std::string& g, std::vector<ByteRange>& out) {
        xml::Node node = index_.find(g);
        if (!node) {
            log::warn(LOG_TARGET, "Gradient {} not found or has no stops", g);
            return;
        }
        ChainEnd end = chain_end(node);
        if (end.kind == ChainEnd::Kind::Missing) {
            log::warn(LOG_TARGET, "Gradient {} not found or has no stops", g);
            return;
        }
        if (end.kind == ChainEnd::Kind::Cycle || !taken_.insert(end.owner).second) return;
        for (xml::Node stop : doc_.node(end.owner).children()) {
            if (!is_stop(stop)) continue;
            for (ByteRange r : collect_paint_ranges(stop, STOP_NAMES)) {
                if (read_hex_color(doc_.slice(r))) out.push_back(r);
            }
        }
    }

    static bool is_stop(const xml::Node& n) { return n.is_element() && n.local_name() == "stop"; }

    // Follows the href chain from `start`: its own stops, else those of the element its reference
    // names, and so on. Every element of a chain shares the chain's end, so it is remembered for all.
    ChainEnd chain_end(xml::Node start) {
        std::vector<xml::NodeId> path;
        std::unordered_set<xml::NodeId> seen;
        xml::Node node = start;
        ChainEnd end;
        while (true) {
            if (auto known = ends_.find(node.id()); known != ends_.end()) {
                end = known->second;
                break;
            }
            bool has_stops = false;
            for (xml::Node child : node.children()) {
                if (is_stop(child)) {
                    has_stops = true;
                    break;
                }
            }
            if (has_stops) {
                end = ChainEnd{ChainEnd::Kind::Stops, node.id()};
                break;
            }
            if (!seen.insert(node.id()).second) {
                end = ChainEnd{ChainEnd::Kind::Cycle, xml::NO_NODE};
                break;
            }
            path.push_back(node.id());
            const xml::Attribute* href = node.attribute("href");
            if (!href) href = node.attribute(xml::XLINK_NAMESPACE, "href");
            xml::Node next;
            if (href && !href->value().empty() && href->value().front() == '#') {
                next = index_.find(std::string_view(href->value()).substr(1));
            }
            if (!next) {
                end = ChainEnd{ChainEnd::Kind::Missing, xml::NO_NODE};
                break;
            }
            node = next;
        }
        for (xml::NodeId id : path) ends_.emplace(id, end);
        if (end.kind == ChainEnd::Kind::Stops) ends_.emplace(end.owner, end);
        return end;
    }

    const xml::Document& doc_;
    IdIndex index_;
    std::vector<bool> reached_;                              // by node id
    std::unordered_map<xml::NodeId, ChainEnd> ends_;         // gradient element -> end of its chain
    std::unordered_set<xml::NodeId> taken_;                  // stop owners already collected
};

}  // namespace

std::optional<Color> read_hex_color(std::string_view v) {
    if ((v.size() != 4 && v.size() != 7) || v[0] != '#') return std::nullopt;
    int d[6];
    for (std::size_t i = 1; i < v.size(); ++i) {
        d[i - 1] = hex_digit(v[i]);
        if (d[i - 1] < 0) return std::nullopt;
    }
    if (v.size() == 4) {
        return Color{static_cast<std::uint8_t>(d[0] * 17), static_cast<std::uint8_t>(d[1] * 17),
                     static_cast<std::uint8_t>(d[2] * 17)};
    }
    return Color{static_cast<std::uint8_t>(d[0] * 16 + d[1]),
                 static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                 static_cast<std::uint8_t>(d[4] * 16 + d[5])};
}

std::string color_text(Color c) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(7, '#');
    std::uint8_t channels[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = DIGITS[channels[i] >> 4];
        out[2 + 2 * i] = DIGITS[channels[i] & 15];
    }
    return out;
}

std::vector<RecolorTarget> build_recolor_targets(std::span<const metadata::TintSpec> requests) {
    std::vector<RecolorTarget> targets;
    targets.reserve(requests.size());
    for (const metadata::TintSpec& request : requests) {
        RecolorTarget t;
        t.ids = request.ids;
        if (request.exact) {
            t.mode = RecolorMode::Exact;
            t.color = request.color_a;
        } else {
            if (request.color_a == request.color_b) continue;
            t.mode = RecolorMode::Shift;
            t.source = srgb_to_oklch(request.color_a);
            t.target = srgb_to_oklch(request.color_b);
        }
        targets.push_back(t);
    }
    return targets;
}

std::vector<ByteRange> collect_paint_ranges(const xml::Node& element,
                                            std::span<const std::string_view> names) {
    std::vector<ByteRange> out;
    if (!element.is_element()) return out;
    const xml::Document& doc = element.document();
    for (const xml::Attribute& a : element.attributes()) {
        if (!a.editable() || !a.namespace_uri().empty()) continue;
        std::string_view raw = doc.slice(a.value_range());
        if (is_name_in(a.local_name(), names)) {
            out.push_back(trimmed_range(raw, a.value_range().start, 0, raw.size()));
        } else if (a.local_name() == "style") {
            collect_style_ranges(raw, a.value_range().start, names, out);
        }
    }
    return out;
}

std::expected<std::string, std::string> recolor_svg(std::string_view svg,
                                                    std::span<const metadata::TintSpec> specs) {
    std::vector<RecolorTarget> targets = build_recolor_targets(specs);
    if (targets.empty()) return std::string(svg);

    auto parsed = xml::Document::parse(svg);
    if (!parsed) return std::unexpected("Failed to parse SVG: " + parsed.error().message);
    const xml::Document& doc = *parsed;
    RangeCollector collector(doc);

    // start -> (end, new colour text); the first replacement of a range wins.
    std::map<std::size_t, std::pair<std::size_t, std::string>> replacements;
    std::vector<ByteRange> ranges;
    for (const RecolorTarget& target : targets) {
        ranges.clear();
        for (const std::string& id : target.ids) {
            xml::Node group = collector.find(id);
            if (!group) {
                log::warn(LOG_TARGET, "Recolor target {} not found in the drawing", id);
                continue;
            }
            collector.collect_group(group, ranges);
        }
        for (ByteRange r : ranges) {
            if (replacements.contains(r.start)) continue;
            Color old = *read_hex_color(doc.slice(r));
            Color now = target.mode == RecolorMode::Exact
                            ? target.color
                            : shift_color(old, target.source, target.target);
            replacements.try_emplace(r.start, r.end, color_text(now));
        }
    }

    std::string out;
    out.reserve(svg.size());
    std::size_t cursor = 0;
    for (const auto& [start, rest] : replacements) {
        out.append(svg.substr(cursor, start - cursor));
        out.append(rest.second);
        cursor = rest.first;
    }
    out.append(svg.substr(cursor));
    return out;
}

}  // namespace tessavane::core::svg
