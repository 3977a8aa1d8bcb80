// The XML reader's entry and its frame: the node accessors, the error with its line and column,
// and the document around the root element (byte order mark, XML declaration, comments and
// processing instructions, the document type declaration's place). The parts live beside it:
// xml_bytes (byte classes, vector scanning, UTF-8 checks), xml_doctype (the document type
// declaration and entities), xml_content (the content reader); xml_reader.hpp holds the class
// they share.
#include "core/src/svg/xml.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/src/svg/xml_reader.hpp"

namespace tessavane::core::svg::xml {

bool Node::is_element(std::string_view name) const {
    const NodeData& d = data();
    return d.kind == NodeKind::Element && d.local_name() == name;
}

const Attribute* Node::attribute(std::string_view local_name) const {
    for (const Attribute& a : attributes()) {
        if (a.namespace_uri().empty() && a.local_name() == local_name) return &a;
    }
    return nullptr;
}

const Attribute* Node::attribute(std::string_view namespace_uri, std::string_view local_name) const {
    for (const Attribute& a : attributes()) {
        if (a.namespace_uri() == namespace_uri && a.local_name() == local_name) return &a;
    }
    return nullptr;
}

std::string_view Node::attribute_value(std::string_view local_name) const {
    const Attribute* a = attribute(local_name);
    return a ? a->value() : std::string_view();
}

Document::~Document() = default;

std::expected<Document, ParseError> Reader::run() {
    // Memory is the one thing that fails by exception (from the standard containers).
    try {
        if (!read()) return std::unexpected(make_error(failure_));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_error(Failure{0, "out of memory"}));
    }
    return std::move(doc_);
}

ParseError Reader::make_error(const Failure& f) const {
    ParseError e;
    std::string_view text = doc_.text();
    std::size_t offset = std::min(f.offset, text.size());
    std::size_t line = 1, column = 1;
    // A byte order mark is no character of the first line.
    const std::size_t first = text.starts_with("\xEF\xBB\xBF") ? std::min<std::size_t>(3, offset) : 0;
    for (std::size_t i = first; i < offset; ++i) {
        char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (!platform::text::is_continuation_byte(static_cast<unsigned char>(c)) && c != '\r') {
            ++column;
        }
    }
    e.offset = offset;
    e.line = line;
    e.column = column;
    e.message = f.message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
    return e;
}

// The offset in the document text that stands for a position of the current input.
std::size_t Reader::offset_of(const char* at) const {
    return in_entity() ? outer_ref_.start : static_cast<std::size_t>(at - base_);
}

bool Reader::fail_at(const char* at, std::string message) {
    if (in_entity()) {
        message += " (in the replacement text of the entity " +
                   quote_name(entities_[inputs_[1].entity].name) + ")";
    }
    failure_ = Failure{offset_of(at), std::move(message)};
    return false;
}

bool Reader::read() {
    // Node records keep sizes in 32 bits. The document's text is set only once the copy exists,
    // so an error report after a failed allocation reads an empty text.
    if (source_.size() >= UINT32_MAX) {
        failure_ = Failure{0, "the text is too large: 4 GiB or more"};
        return false;
    }
    if (const char* wide = wide_encoding(source_)) {
        failure_ = Failure{0, std::string("the text is ") + wide + ", but only UTF-8 is read"};
        return false;
    }
    // One pass checks the UTF-8 and counts what sizes the records: every node but a text node
    // starts with "<", and text nodes lie between tags, so without entities a document has at
    // most 2 * count("<") + 2 nodes; every attribute holds "=". The cap keeps a text of nothing
    // but "<" from making room for far more than it could fill; past it the records grow.
    const TextScan scan = scan_text(source_);
    constexpr std::size_t ROOM_CAP = std::size_t{1} << 18;
    const std::size_t node_room = std::min(2 * scan.tags + 2, ROOM_CAP);
    const std::size_t attribute_room = std::min(scan.equals + 1, ROOM_CAP);
    constexpr std::size_t ALIGN = std::max(alignof(NodeData), alignof(Attribute));
    const std::size_t text_bytes = (source_.size() + 1 + ALIGN - 1) / ALIGN * ALIGN;
    const std::size_t node_bytes = node_room * sizeof(NodeData);
    doc_.block_ = std::make_unique_for_overwrite<std::byte[]>(text_bytes + node_bytes + attribute_room * sizeof(Attribute));
    char* text = reinterpret_cast<char*>(doc_.block_.get());
    if (!source_.empty()) std::memcpy(text, source_.data(), source_.size());
    text[source_.size()] = '\0';
    doc_.text_size_ = source_.size();
    doc_.nodes_.set_room(doc_.block_.get() + text_bytes, node_room);
    doc_.attributes_.set_room(doc_.block_.get() + text_bytes + node_bytes, attribute_room);
    base_ = text;
    p_ = base_;
    end_ = base_ + source_.size();
    inputs_.push_back(Input{p_, end_, NO_ENTITY, 0});
    if (source_.size() > MAX_ENTITY_EXPANSION / ENTITY_EXPANSION_RATIO) {
        expansion_limit_ = source_.size() > SIZE_MAX / ENTITY_EXPANSION_RATIO ? SIZE_MAX
                                                                              : source_.size() * ENTITY_EXPANSION_RATIO;
    }
    if (scan.invalid != std::string_view::npos) {
        // A file in a legacy encoding says so in its declaration: that is the cause to name.
        std::string_view encoding;
        const char* at = nullptr;
        if (declared_encoding(encoding, at) && !is_utf8_name(encoding)) return fail_at(at, other_encoding_message(encoding));
        failure_ = Failure{scan.invalid, scan.why};
        return false;
    }

    NodeData& document = doc_.nodes_.emplace_back();
    document.kind = NodeKind::Document;
    document.set_range({0, source_.size()});
    doc_.namespaces_ = {std::string_view(), XML_NAMESPACE};
    document.parent = NO_NODE;

    if (source_.empty()) return fail("the text is empty: no root element");
    if (looking_at("\xEF\xBB\xBF")) p_ += 3;
    if (looking_at("<?xml") && end_ - p_ > 5 && is_space(p_[5]) && !read_declaration()) return false;

    bool seen_doctype = false;
    bool seen_root = false;
    while (true) {
        skip_space();
        if (at_end()) break;
        if (*p_ != '<') {
            return fail(seen_root ? "text after the root element" : "text before the root element");
        }
        if (looking_at("<!--")) {
            if (!read_comment()) return false;
        } else if (looking_at("<?")) {
            if (!read_pi()) return false;
        } else if (looking_at("<!DOCTYPE")) {
            if (seen_doctype) return fail("a second document type declaration");
            if (seen_root) return fail("a document type declaration after the root element");
            seen_doctype = true;
            if (!read_doctype()) return false;
        } else if (looking_at("<!")) {
            return fail(seen_root ? "markup after the root element" : "markup before the root element");
        } else if (looking_at("</")) {
            return fail("an end tag without a start tag");
        } else {
            if (seen_root) return fail("a second root element");
            seen_root = true;
            doc_.root_element_ = static_cast<NodeId>(doc_.nodes_.size());
            if (!read_content()) return false;
        }
    }
    if (!seen_root) return fail("no root element");
    doc_.nodes_[0].subtree_end = static_cast<NodeId>(doc_.nodes_.size());
    return true;
}

bool Reader::read_declaration() {
    const char* start = p_;
    p_ += 5;
    // Pseudo-attributes, in this order: version (required), encoding, standalone. The text is
    // read as UTF-8 whatever the declaration names; a text that names another encoding is
    // refused unless it is plain ASCII, which reads the same in every encoding a drawing
    // program writes.
    static constexpr std::string_view ORDER[] = {"version", "encoding", "standalone"};
    std::size_t next = 0;  // index in ORDER of the first name still allowed
    while (true) {
        bool space = skip_space();
        if (looking_at("?>")) {
            p_ += 2;
            break;
        }
        if (at_end()) return fail_at(start, "unclosed XML declaration");
        if (!space) return fail("expected white space in the XML declaration");
        std::string_view name = read_name();
        skip_space();
        if (!expect('=', "'=' in the XML declaration")) return false;
        skip_space();
        if (at_end() || (*p_ != '"' && *p_ != '\'')) return fail("expected a quoted value in the XML declaration");
        char quote = *p_++;
        const char* v = p_;
        while (p_ < end_ && *p_ != quote) ++p_;
        if (at_end()) return fail_at(start, "unclosed XML declaration");
        std::string_view value(v, static_cast<std::size_t>(p_ - v));
        ++p_;
        std::size_t index = 0;
        while (index < std::size(ORDER) && ORDER[index] != name) ++index;
        if (index == std::size(ORDER)) return fail_at(v, "unknown " + quote_name(name) + " in the XML declaration");
        if (next == 0 && index != 0) return fail_at(v, "version must come first in the XML declaration");
        if (index < next) {
            return fail_at(v, quote_name(name) + " is repeated or out of order in the XML declaration");
        }
        next = index + 1;
        if (index == 0) {
            if (value.size() < 3 || value.substr(0, 2) != "1." ||
                !std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return fail_at(v, "unsupported XML version " + quote_name(value));
            }
        } else if (index == 1) {
            if (!check_encoding(value, v)) return false;
        } else if (value != "yes" && value != "no") {
            return fail_at(v, "standalone must be 'yes' or 'no' in the XML declaration");
        }
    }
    if (next == 0) return fail_at(start, "the XML declaration has no version");
    return true;
}

bool Reader::declared_encoding(std::string_view& name, const char*& at) const {
    std::string_view text = doc_.text();
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!text.starts_with("<?xml") || text.size() < 6 || !is_space(text[5])) return false;
    text = text.substr(0, text.find("?>"));
    std::size_t pos = text.find("encoding");
    if (pos == std::string_view::npos) return false;
    pos += 8;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '=') return false;
    ++pos;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
    const std::size_t close = text.find(text[pos], pos + 1);
    if (close == std::string_view::npos) return false;
    name = text.substr(pos + 1, close - pos - 1);
    at = name.data();
    return true;
}

bool Reader::is_utf8_name(std::string_view name) {
    // Letter case aside (setting bit 5 lower-cases a letter and keeps '-' and '8').
    const auto is = [&](std::string_view word) {
        if (name.size() != word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if ((name[i] | 0x20) != word[i]) return false;
        }
        return true;
    };
    return is("utf-8") || is("utf8");
}

std::string Reader::other_encoding_message(std::string_view name) {
    return "the file declares the encoding " + shorten_for_message(name) + "; only UTF-8 is read";
}

bool Reader::check_encoding(std::string_view name, const char* at) {
    bool well_formed = !name.empty() && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
    for (char c : name) {
        char l = static_cast<char>(c | 0x20);
        if (!((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) well_formed = false;
    }
    if (!well_formed) return fail_at(at, "invalid encoding name " + quote_name(name) + " in the XML declaration");
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    };
    const std::string encoding = lower(name);
    if (is_utf8_name(encoding)) return true;
    // A text read byte by byte cannot be in an encoding of 16 or 32 bits (a real one was told by
    // its first bytes), whatever its bytes; another encoding reads the same as plain ASCII.
    const bool wide = encoding.starts_with("utf-16") || encoding.starts_with("utf-32") ||
                      encoding.starts_with("utf16") || encoding.starts_with("utf32") ||
                      encoding.starts_with("ucs-2") || encoding.starts_with("ucs-4") ||
                      encoding.starts_with("ucs2") || encoding.starts_with("ucs4") ||
                      encoding.starts_with("iso-10646-ucs");
    const std::string_view text = doc_.text();
    if (wide || std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; })) {
        return fail_at(at, other_encoding_message(name));
    }
    return true;
}

std::expected<Document, ParseError> Document::parse(std::string_view text) {
    Reader reader(text);
    return reader.run();
}

}  // namespace tessavane::core::svg::xml
