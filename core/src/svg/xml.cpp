#include "core/src/svg/xml.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

namespace tessavane::core::svg::xml {

std::string_view Attribute::qualified_name() const {
    if (prefix.empty()) return local_name;
    return std::string_view(prefix.data(),
                            static_cast<std::size_t>(local_name.data() + local_name.size() - prefix.data()));
}

bool Node::is_element(std::string_view name) const {
    const NodeData& d = data();
    return d.kind == NodeKind::Element && d.local_name == name;
}

const Attribute* Node::attribute(std::string_view local_name) const {
    for (const Attribute& a : attributes()) {
        if (a.namespace_uri.empty() && a.local_name == local_name) return &a;
    }
    return nullptr;
}

const Attribute* Node::attribute(std::string_view namespace_uri, std::string_view local_name) const {
    for (const Attribute& a : attributes()) {
        if (a.namespace_uri == namespace_uri && a.local_name == local_name) return &a;
    }
    return nullptr;
}

std::string_view Node::attribute_value(std::string_view local_name) const {
    const Attribute* a = attribute(local_name);
    return a ? a->value : std::string_view();
}

Document::~Document() = default;

namespace {

// Thrown inside the reader only; `Document::parse` turns it into a ParseError.
struct Failure {
    std::size_t offset;
    std::string message;
};

// Byte classes, looked up once per byte on the hot paths.
enum : std::uint8_t {
    SPACE = 1,        // the four XML white space characters
    NAME_START = 2,   // may start a name (every byte of a non-ASCII character counts)
    NAME_CHAR = 4,    // may continue a name
    TEXT_STOP = 8,    // ends the plain run of character data: < & CR ]
    VALUE_STOP = 16,  // needs care inside an attribute value: < & TAB LF CR " '
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t v = 0;
        bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        if (start) v |= NAME_START | NAME_CHAR;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') v |= NAME_CHAR;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= SPACE;
        if (c == '<' || c == '&' || c == '\r' || c == ']') v |= TEXT_STOP;
        if (c == '<' || c == '&' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'') v |= VALUE_STOP;
        t[static_cast<std::size_t>(c)] = v;
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

inline std::uint8_t class_of(char c) { return CLASSES[static_cast<unsigned char>(c)]; }
inline bool is_space(char c) { return class_of(c) & SPACE; }
inline bool is_name_start(unsigned char c) { return CLASSES[c] & NAME_START; }
inline bool is_name_char(unsigned char c) { return CLASSES[c] & NAME_CHAR; }

bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The first byte in [p, end) that is one of the given bytes, or end. Sixteen bytes at a time
// where SSE2 is there (every x86-64), one at a time elsewhere.
template <char... Cs>
const char* find_any(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && ((*p != Cs) && ...)) ++p;
    return p;
}

// The numbers of bytes a and of bytes b in [p, end).
std::pair<std::size_t, std::size_t> count_bytes(const char* p, const char* end, char a, char b) {
    std::size_t na = 0, nb = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        na += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, va)))));
        nb += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)))));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        na += *p == a;
        nb += *p == b;
    }
    return {na, nb};
}

// Checks that the whole text is UTF-8 of characters XML allows. Returns the offset of the first
// fault, or npos.
std::size_t find_invalid_utf8(std::string_view text, std::string& why) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII bytes (no high bit, nothing below a blank) in blocks.
#if defined(__SSE2__)
        if (n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Bytes below 0x20 or above 0x7f are exactly those that compare below 0x20 as signed.
            if (_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))) == 0) {
                i += 16;
                continue;
            }
        }
#endif
        if (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            constexpr std::uint64_t ONES = 0x0101010101010101ull;
            constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
            if (((w | ((w | HIGHS) - ONES * 0x20)) & HIGHS) == HIGHS && (w & HIGHS) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                why = "a control character (byte 0x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                      std::string(1, "0123456789abcdef"[c & 15]) + ") is not allowed";
                return i;
            }
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            why = "invalid UTF-8";
            return i;
        }
        if (n - i < len) {
            why = "invalid UTF-8 (a truncated character)";
            return i;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                why = "invalid UTF-8";
                return i;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            why = "invalid UTF-8 (an overlong or out-of-range form)";
            return i;
        }
        if (!is_xml_char(cp)) {
            why = (cp >= 0xD800 && cp <= 0xDFFF) ? "invalid UTF-8 (an encoded surrogate)"
                                                 : "a character XML does not allow (U+FFFE or U+FFFF)";
            return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

// The name of a UTF-16 or UTF-32 text, told by its byte order mark or by the "<" it starts with;
// null for anything else.
const char* wide_encoding(std::string_view text) {
    auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\x00<"sv) ||
        starts("<\x00\x00\x00"sv)) {
        return "UTF-32";
    }
    if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv) || starts("\x00<"sv) || starts("<\x00"sv)) return "UTF-16";
    return nullptr;
}

struct Entity {
    std::string_view name;
    std::string_view value;  // replacement text (character references already expanded)
    bool external = false;
    bool unparsed = false;
    bool active = false;  // being expanded right now: a reference to it is a loop
};

std::string quote_name(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

// Builds a Document from text in one pass over it, with explicit stacks instead of recursion.
class Reader {
public:
    explicit Reader(std::string_view text) : source_(text) {}

    std::expected<Document, ParseError> run() {
        try {
            read();
        } catch (const Failure& f) {
            return std::unexpected(make_error(f));
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_error(Failure{0, "out of memory"}));
        }
        return std::move(doc_);
    }

private:
    static constexpr std::uint32_t NO_ENTITY = UINT32_MAX;

    struct Input {
        const char* p;
        const char* end;
        std::uint32_t entity;     // NO_ENTITY for the document text itself
        std::size_t open_depth;   // open elements when the input was entered
    };

    struct Open {
        NodeId id;
        std::string_view qname;
        std::size_t bindings;
    };

    // A namespace declaration in scope; `shadowed` is the index of the binding of the same prefix
    // that it hides, or NO_BINDING.
    static constexpr std::size_t NO_BINDING = SIZE_MAX;
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
        std::size_t shadowed;
    };

    // ---- errors ------------------------------------------------------------------------------

    ParseError make_error(const Failure& f) const {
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
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') {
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
    std::size_t offset_of(const char* at) const {
        if (inputs_.size() <= 1) return static_cast<std::size_t>(at - base_);
        return outer_ref_.start;
    }

    [[noreturn]] void fail_at(const char* at, std::string message) const {
        if (inputs_.size() > 1) {
            message += " (in the replacement text of the entity " +
                       quote_name(entities_[inputs_[1].entity].name) + ")";
        }
        throw Failure{offset_of(at), std::move(message)};
    }
    [[noreturn]] void fail(std::string message) const { fail_at(p_, std::move(message)); }

    // ---- the owned string store ----------------------------------------------------------------

    std::string_view store(std::string_view s) {
        if (s.empty()) return {};
        constexpr std::size_t BLOCK = 64 * 1024;
        if (s.size() > BLOCK / 4) {
            doc_.strings_.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
            std::memcpy(doc_.strings_.back().get(), s.data(), s.size());
            return {doc_.strings_.back().get(), s.size()};
        }
        if (block_left_ < s.size()) {
            doc_.strings_.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
            block_ = doc_.strings_.back().get();
            block_left_ = BLOCK;
        }
        std::memcpy(block_, s.data(), s.size());
        std::string_view out(block_, s.size());
        block_ += s.size();
        block_left_ -= s.size();
        return out;
    }

    // ---- nodes -------------------------------------------------------------------------------

    bool in_entity() const { return inputs_.size() > 1; }

    ByteRange range_of(const char* from, const char* to) const {
        if (in_entity()) return outer_ref_;
        return {static_cast<std::size_t>(from - base_), static_cast<std::size_t>(to - base_)};
    }

    NodeId add_node(NodeKind kind, ByteRange range) {
        if (doc_.nodes_.size() >= NO_NODE - 1) fail("too many nodes");
        NodeId id = static_cast<NodeId>(doc_.nodes_.size());
        NodeId parent = open_.empty() ? 0 : open_.back().id;
        NodeData& n = doc_.nodes_.emplace_back();
        n.kind = kind;
        n.editable = !in_entity();
        n.range = range;
        n.parent = parent;
        n.subtree_end = id + 1;
        NodeData& p = doc_.nodes_[parent];
        if (p.last_child == NO_NODE) {
            p.first_child = id;
        } else {
            doc_.nodes_[p.last_child].next_sibling = id;
            doc_.nodes_[id].prev_sibling = p.last_child;
        }
        p.last_child = id;
        return id;
    }

    // ---- low-level reading ---------------------------------------------------------------------

    bool at_end() const { return p_ >= end_; }
    bool looking_at(std::string_view s) const {
        return static_cast<std::size_t>(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
    }
    bool skip_space() {
        const char* start = p_;
        while (p_ < end_ && is_space(*p_)) ++p_;
        return p_ != start;
    }
    void require_space(const char* what) {
        if (!skip_space()) fail(std::string("expected white space ") + what);
    }
    void expect(char c, const char* what) {
        if (at_end() || *p_ != c) fail(std::string("expected ") + what);
        ++p_;
    }

    std::string_view read_name() {
        const char* start = p_;
        if (p_ < end_ && is_name_start(static_cast<unsigned char>(*p_))) {
            ++p_;
            while (p_ < end_ && is_name_char(static_cast<unsigned char>(*p_))) ++p_;
        }
        return {start, static_cast<std::size_t>(p_ - start)};
    }

    // Splits a qualified name into prefix and local name; fails for more than one colon or an
    // empty part.
    std::pair<std::string_view, std::string_view> split_qname(std::string_view qname, const char* at) const {
        std::size_t colon = qname.find(':');
        if (colon == std::string_view::npos) return {{}, qname};
        std::string_view prefix = qname.substr(0, colon);
        std::string_view local = qname.substr(colon + 1);
        if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos ||
            !is_name_start(static_cast<unsigned char>(local[0]))) {
            fail_at(at, "the name " + quote_name(qname) + " is not a valid qualified name");
        }
        return {prefix, local};
    }

    // A reference at `at` ("&...;") within [at, end). Character and predefined references give
    // their text in `text`; a named one gives its name.
    struct Reference {
        bool named = false;
        std::string_view name;
        char32_t code = 0;
        const char* after = nullptr;
    };

    Reference read_reference(const char* at, const char* end) const {
        Reference r;
        const char* q = at + 1;
        if (q < end && *q == '#') {
            ++q;
            bool hex = q < end && *q == 'x';
            if (hex) ++q;
            const char* digits = q;
            char32_t value = 0;
            while (q < end && *q != ';') {
                char c = *q;
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else fail_at(at, "invalid character reference");
                value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
                if (value > 0x10FFFF) fail_at(at, "character reference out of range");
                ++q;
            }
            if (q == digits || q >= end) fail_at(at, "invalid character reference");
            if (!is_xml_char(value)) fail_at(at, "character reference to a character XML does not allow");
            r.code = value;
            r.after = q + 1;
            return r;
        }
        const char* start = q;
        if (q < end && is_name_start(static_cast<unsigned char>(*q))) {
            ++q;
            while (q < end && is_name_char(static_cast<unsigned char>(*q))) ++q;
        }
        if (q == start || q >= end || *q != ';') fail_at(at, "a '&' that does not start a reference (write &amp;)");
        std::string_view name(start, static_cast<std::size_t>(q - start));
        r.after = q + 1;
        if (name == "lt") r.code = '<';
        else if (name == "gt") r.code = '>';
        else if (name == "amp") r.code = '&';
        else if (name == "apos") r.code = '\'';
        else if (name == "quot") r.code = '"';
        else {
            r.named = true;
            r.name = name;
        }
        return r;
    }

    // The declared entity for a named reference, checked for use at this place.
    std::uint32_t entity_for(std::string_view name, const char* at, bool in_attribute) {
        auto it = entity_index_.find(name);
        if (it == entity_index_.end()) fail_at(at, "reference to the undefined entity '&" + std::string(name) + ";'");
        Entity& e = entities_[it->second];
        if (e.unparsed) fail_at(at, "reference to the unparsed entity '&" + std::string(name) + ";'");
        if (e.external) {
            fail_at(at, "reference to the external entity '&" + std::string(name) +
                            (in_attribute ? ";' in an attribute value" : ";', which is never loaded"));
        }
        if (e.active) fail_at(at, "the entity '&" + std::string(name) + ";' refers to itself");
        expanded_ += e.value.size() + ENTITY_EXPANSION_COST;
        if (expanded_ > expansion_limit_) fail_at(at, "entity expansion exceeds its limit");
        return it->second;
    }

    // ---- the document ------------------------------------------------------------------------

    void read() {
        doc_.text_size_ = source_.size();
        doc_.text_ = std::make_unique_for_overwrite<char[]>(source_.size() + 1);
        if (!source_.empty()) std::memcpy(doc_.text_.get(), source_.data(), source_.size());
        doc_.text_[source_.size()] = '\0';
        base_ = doc_.text_.get();
        p_ = base_;
        end_ = base_ + source_.size();
        inputs_.push_back(Input{p_, end_, NO_ENTITY, 0});
        if (source_.size() > MAX_ENTITY_EXPANSION / ENTITY_EXPANSION_RATIO) {
            expansion_limit_ = source_.size() > SIZE_MAX / ENTITY_EXPANSION_RATIO ? SIZE_MAX
                                                                                  : source_.size() * ENTITY_EXPANSION_RATIO;
        }

        if (const char* wide = wide_encoding(doc_.text())) {
            throw Failure{0, std::string("the text is ") + wide + ", but only UTF-8 is read"};
        }
        {
            std::string why;
            std::size_t bad = find_invalid_utf8(doc_.text(), why);
            if (bad != std::string_view::npos) throw Failure{bad, why};
        }

        {
            // Every node but a text node starts with "<", and text nodes mostly lie between tags;
            // every attribute holds "=". Reserving by these counts avoids growing the arrays; the
            // cap keeps a text of nothing but "<" from reserving far more than it could fill.
            constexpr std::size_t RESERVE_CAP = std::size_t{1} << 18;
            std::string_view t = doc_.text();
            auto [tags, equals] = count_bytes(t.data(), t.data() + t.size(), '<', '=');
            doc_.nodes_.reserve(std::min(2 * tags + 2, RESERVE_CAP));
            doc_.attributes_.reserve(std::min(equals + 1, RESERVE_CAP));
        }
        NodeData& document = doc_.nodes_.emplace_back();
        document.kind = NodeKind::Document;
        document.range = {0, source_.size()};
        document.parent = NO_NODE;

        if (source_.empty()) fail("the text is empty: no root element");
        if (looking_at("\xEF\xBB\xBF")) p_ += 3;
        if (looking_at("<?xml") && end_ - p_ > 5 && is_space(p_[5])) read_declaration();

        bool seen_doctype = false;
        bool seen_root = false;
        while (true) {
            skip_space();
            if (at_end()) break;
            if (*p_ != '<') {
                fail(seen_root ? "text after the root element" : "text before the root element");
            }
            if (looking_at("<!--")) {
                read_comment();
            } else if (looking_at("<?")) {
                read_pi();
            } else if (looking_at("<!DOCTYPE")) {
                if (seen_doctype) fail("a second document type declaration");
                if (seen_root) fail("a document type declaration after the root element");
                seen_doctype = true;
                read_doctype();
            } else if (looking_at("<!")) {
                fail(seen_root ? "markup after the root element" : "markup before the root element");
            } else if (looking_at("</")) {
                fail("an end tag without a start tag");
            } else {
                if (seen_root) fail("a second root element");
                seen_root = true;
                doc_.root_element_ = static_cast<NodeId>(doc_.nodes_.size());
                read_content();
            }
        }
        if (!seen_root) fail("no root element");
        doc_.nodes_[0].subtree_end = static_cast<NodeId>(doc_.nodes_.size());
    }

    void read_declaration() {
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
            if (at_end()) fail_at(start, "unclosed XML declaration");
            if (!space) fail("expected white space in the XML declaration");
            std::string_view name = read_name();
            skip_space();
            expect('=', "'=' in the XML declaration");
            skip_space();
            if (at_end() || (*p_ != '"' && *p_ != '\'')) fail("expected a quoted value in the XML declaration");
            char quote = *p_++;
            const char* v = p_;
            while (p_ < end_ && *p_ != quote) ++p_;
            if (at_end()) fail_at(start, "unclosed XML declaration");
            std::string_view value(v, static_cast<std::size_t>(p_ - v));
            ++p_;
            std::size_t index = 0;
            while (index < std::size(ORDER) && ORDER[index] != name) ++index;
            if (index == std::size(ORDER)) fail_at(v, "unknown " + quote_name(name) + " in the XML declaration");
            if (next == 0 && index != 0) fail_at(v, "version must come first in the XML declaration");
            if (index < next) {
                fail_at(v, quote_name(name) + " is repeated or out of order in the XML declaration");
            }
            next = index + 1;
            if (index == 0) {
                if (value.size() < 3 || value.substr(0, 2) != "1." ||
                    !std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    fail_at(v, "unsupported XML version " + quote_name(value));
                }
            } else if (index == 1) {
                check_encoding(value, v);
            } else if (value != "yes" && value != "no") {
                fail_at(v, "standalone must be 'yes' or 'no' in the XML declaration");
            }
        }
        if (next == 0) fail_at(start, "the XML declaration has no version");
    }

    void check_encoding(std::string_view name, const char* at) {
        bool well_formed = !name.empty() && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
        for (char c : name) {
            char l = static_cast<char>(c | 0x20);
            if (!((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) well_formed = false;
        }
        if (!well_formed) fail_at(at, "invalid encoding name " + quote_name(name) + " in the XML declaration");
        auto lower = [](std::string_view text) {
            std::string out(text);
            for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            return out;
        };
        const std::string encoding = lower(name);
        if (encoding == "utf-8" || encoding == "utf8") return;
        const std::string_view text = doc_.text();
        if (std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; })) {
            fail_at(at, "the text declares the encoding " + quote_name(name) + ", but only UTF-8 is read");
        }
    }

    void read_comment() {
        const char* start = p_;
        p_ += 4;
        const char* body = p_;
        while (true) {
            const char* dash = static_cast<const char*>(std::memchr(p_, '-', static_cast<std::size_t>(end_ - p_)));
            if (!dash || end_ - dash < 2) fail_at(start, "unclosed comment");
            if (dash[1] == '-') {
                if (end_ - dash < 3 || dash[2] != '>') fail_at(dash, "'--' inside a comment");
                std::string_view text = normalized_text(body, dash);
                p_ = dash + 3;
                NodeId id = add_node(NodeKind::Comment, range_of(start, p_));
                doc_.nodes_[id].text = text;
                return;
            }
            p_ = dash + 1;
        }
    }

    void read_pi() {
        const char* start = p_;
        p_ += 2;
        std::string_view target = read_name();
        if (target.empty()) fail("expected the target of a processing instruction");
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
            fail_at(start, "an XML declaration is allowed only at the very start");
        }
        bool space = skip_space();
        const char* data = p_;
        const char* close = nullptr;
        for (const char* q = p_; q + 1 < end_; ++q) {
            if (q[0] == '?' && q[1] == '>') {
                close = q;
                break;
            }
        }
        if (!close) fail_at(start, "unclosed processing instruction");
        if (!space && close != data) fail("expected white space after the target of a processing instruction");
        std::string_view text = normalized_text(data, close);
        p_ = close + 2;
        NodeId id = add_node(NodeKind::ProcessingInstruction, range_of(start, p_));
        doc_.nodes_[id].local_name = target;
        doc_.nodes_[id].text = text;
    }

    // Text between two positions with line ends normalised (CR LF and CR become LF).
    std::string_view normalized_text(const char* from, const char* to) {
        const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(to - from)));
        if (!cr) return {from, static_cast<std::size_t>(to - from)};
        scratch_.clear();
        for (const char* q = from; q < to; ++q) {
            if (*q == '\r') {
                scratch_ += '\n';
                if (q + 1 < to && q[1] == '\n') ++q;
            } else {
                scratch_ += *q;
            }
        }
        return store(scratch_);
    }

    // ---- document type declaration -------------------------------------------------------------

    void read_quoted(const char*& from, const char*& to, const char* what) {
        if (at_end() || (*p_ != '"' && *p_ != '\'')) fail(std::string("expected a quoted ") + what);
        char quote = *p_;
        const char* start = p_++;
        while (p_ < end_ && *p_ != quote) ++p_;
        if (at_end()) fail_at(start, std::string("unclosed ") + what);
        from = start + 1;
        to = p_++;
    }

    void read_external_id(bool& found) {
        found = false;
        const char* a;
        const char* b;
        if (looking_at("SYSTEM")) {
            p_ += 6;
            require_space("after SYSTEM");
            read_quoted(a, b, "system identifier");
            found = true;
        } else if (looking_at("PUBLIC")) {
            p_ += 6;
            require_space("after PUBLIC");
            read_quoted(a, b, "public identifier");
            require_space("after the public identifier");
            read_quoted(a, b, "system identifier");
            found = true;
        }
    }

    void read_doctype() {
        const char* start = p_;
        p_ += 9;
        require_space("after <!DOCTYPE");
        std::string_view name = read_name();
        if (name.empty()) fail("expected the root name in the document type declaration");
        const char* after_name = p_;
        if (skip_space()) {
            bool external = false;
            read_external_id(external);
            if (!external) p_ = after_name, skip_space();
        }
        skip_space();
        if (!at_end() && *p_ == '[') {
            ++p_;
            read_internal_subset(start);
            skip_space();
        }
        if (at_end()) fail_at(start, "unclosed document type declaration");
        expect('>', "'>' at the end of the document type declaration");
        NodeId id = add_node(NodeKind::Doctype, range_of(start, p_));
        doc_.nodes_[id].local_name = name;
    }

    void read_internal_subset(const char* doctype_start) {
        // A reference to a parameter entity is never expanded; as XML asks of a reader that does
        // not read one, the entity declarations after it are not processed.
        bool skipped_parameter_entity = false;
        while (true) {
            skip_space();
            if (at_end()) fail_at(doctype_start, "unclosed document type declaration");
            if (*p_ == ']') {
                ++p_;
                return;
            }
            if (*p_ == '%') {
                const char* at = p_++;
                if (read_name().empty() || at_end() || *p_ != ';') fail_at(at, "invalid parameter entity reference");
                ++p_;
                skipped_parameter_entity = true;
            } else if (looking_at("<!--")) {
                std::size_t before = doc_.nodes_.size();
                read_comment();
                // Comments of the internal subset are no nodes of the tree.
                drop_last_node(before);
            } else if (looking_at("<?")) {
                std::size_t before = doc_.nodes_.size();
                read_pi();
                drop_last_node(before);
            } else if (looking_at("<!ENTITY")) {
                read_entity_declaration(skipped_parameter_entity);
            } else if (looking_at("<!ATTLIST") || looking_at("<!ELEMENT") || looking_at("<!NOTATION")) {
                skip_declaration();
            } else {
                fail("unexpected text in the document type declaration");
            }
        }
    }

    void drop_last_node(std::size_t before) {
        if (doc_.nodes_.size() == before + 1) {
            NodeData& parent = doc_.nodes_[0];
            NodeId id = static_cast<NodeId>(before);
            NodeId prev = doc_.nodes_[id].prev_sibling;
            parent.last_child = prev;
            if (prev == NO_NODE) parent.first_child = NO_NODE;
            else doc_.nodes_[prev].next_sibling = NO_NODE;
            doc_.nodes_.pop_back();
        }
    }

    void skip_declaration() {
        const char* start = p_;
        p_ += 2;
        while (p_ < end_ && *p_ != '>') {
            if (*p_ == '"' || *p_ == '\'') {
                char quote = *p_++;
                while (p_ < end_ && *p_ != quote) ++p_;
                if (at_end()) break;
            }
            ++p_;
        }
        if (at_end()) fail_at(start, "unclosed markup declaration");
        ++p_;
    }

    void read_entity_declaration(bool skip) {
        const char* start = p_;
        p_ += 8;
        require_space("after <!ENTITY");
        bool parameter = false;
        if (!at_end() && *p_ == '%') {
            parameter = true;
            ++p_;
            require_space("after '%' in an entity declaration");
        }
        std::string_view name = read_name();
        if (name.empty()) fail("expected an entity name");
        if (name.find(':') != std::string_view::npos) fail_at(start, "an entity name must not contain ':'");
        require_space("after the entity name");
        Entity e;
        e.name = name;
        if (!at_end() && (*p_ == '"' || *p_ == '\'')) {
            const char* from;
            const char* to;
            read_quoted(from, to, "entity value");
            e.value = entity_value(from, to);
        } else {
            bool external = false;
            read_external_id(external);
            if (!external) fail("expected an entity value or an external identifier");
            e.external = true;
            const char* before = p_;
            if (skip_space() && looking_at("NDATA")) {
                if (parameter) fail("a parameter entity cannot be unparsed");
                p_ += 5;
                require_space("after NDATA");
                if (read_name().empty()) fail("expected a notation name");
                e.unparsed = true;
            } else {
                p_ = before;
            }
        }
        skip_space();
        expect('>', "'>' at the end of the entity declaration");
        if (skip || parameter) return;
        if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return;
        // The first declaration of a name binds; later ones are ignored.
        if (entity_index_.contains(name)) return;
        entity_index_.emplace(name, static_cast<std::uint32_t>(entities_.size()));
        entities_.push_back(e);
    }

    // The replacement text of an entity literal: character references expanded, general entity
    // references kept for their use.
    std::string_view entity_value(const char* from, const char* to) {
        bool plain = true;
        for (const char* q = from; q < to; ++q) {
            if (*q == '%') fail_at(q, "a parameter entity reference inside an entity value");
            if (*q == '&' || *q == '\r') plain = false;
        }
        if (plain) return {from, static_cast<std::size_t>(to - from)};
        std::string value;
        for (const char* q = from; q < to;) {
            if (*q == '&') {
                Reference r = read_reference(q, to);
                if (r.named) value.append(q, r.after);
                else if (q[1] == '#') append_utf8(value, r.code);
                else value.append(q, r.after);  // predefined: expanded where the entity is used
                q = r.after;
            } else if (*q == '\r') {
                value += '\n';
                if (q + 1 < to && q[1] == '\n') ++q;
                ++q;
            } else {
                value += *q++;
            }
        }
        return store(value);
    }

    // ---- content -----------------------------------------------------------------------------

    // Reads the root element and everything in it, with entity inputs pushed and popped.
    void read_content() {
        read_start_tag();
        while (!open_.empty()) {
            if (p_ >= end_) {
                if (in_entity()) {
                    leave_entity();
                    continue;
                }
                fail("unexpected end of text: <" + std::string(open_.back().qname) + "> is not closed");
            }
            char c = *p_;
            if (c == '<') {
                if (end_ - p_ < 2) fail("unexpected end of text after '<'");
                char d = p_[1];
                if (d == '/') read_end_tag();
                else if (d == '?') read_pi();
                else if (d == '!') {
                    if (looking_at("<!--")) read_comment();
                    else if (looking_at("<![CDATA[")) read_cdata();
                    else fail("unexpected markup '<!' in content");
                } else {
                    read_start_tag();
                }
            } else if (c == '&') {
                Reference r = read_reference(p_, end_);
                if (r.named) enter_entity(r);
                else read_text();
            } else {
                read_text();
            }
        }
    }

    void enter_entity(const Reference& r) {
        if (inputs_.size() > MAX_ENTITY_DEPTH) fail("entity references nest too deeply");
        std::uint32_t index = entity_for(r.name, p_, false);
        if (!in_entity()) {
            outer_ref_ = {static_cast<std::size_t>(p_ - base_), static_cast<std::size_t>(r.after - base_)};
        }
        inputs_.back().p = r.after;
        Entity& e = entities_[index];
        e.active = true;
        inputs_.push_back(Input{e.value.data(), e.value.data() + e.value.size(), index, open_.size()});
        p_ = inputs_.back().p;
        end_ = inputs_.back().end;
    }

    void leave_entity() {
        Input& in = inputs_.back();
        if (open_.size() != in.open_depth) {
            fail("<" + std::string(open_.back().qname) + "> is opened in an entity but not closed in it");
        }
        entities_[in.entity].active = false;
        inputs_.pop_back();
        p_ = inputs_.back().p;
        end_ = inputs_.back().end;
    }

    void read_text() {
        const char* start = p_;
        const char* q = p_;
        q = find_any<'<', '&', '\r', ']'>(q, end_);
        std::string_view text;
        if (q == end_ || *q == '<') {
            text = {start, static_cast<std::size_t>(q - start)};
        } else {
            scratch_.assign(start, q);
            while (q < end_) {
                char c = *q;
                if (c == '<') break;
                if (c == '&') {
                    Reference r = read_reference(q, end_);
                    if (r.named) break;
                    append_utf8(scratch_, r.code);
                    q = r.after;
                } else if (c == '\r') {
                    scratch_ += '\n';
                    ++q;
                    if (q < end_ && *q == '\n') ++q;
                } else {
                    if (c == ']' && end_ - q >= 3 && q[1] == ']' && q[2] == '>') fail_at(q, "']]>' in text");
                    scratch_ += c;
                    ++q;
                }
            }
            text = store(scratch_);
        }
        if (q == start) return;
        p_ = q;
        NodeId id = add_node(NodeKind::Text, range_of(start, q));
        doc_.nodes_[id].text = text;
    }

    void read_cdata() {
        const char* start = p_;
        p_ += 9;
        const char* body = p_;
        const char* close = nullptr;
        for (const char* q = p_; q + 2 < end_; ++q) {
            if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
                close = q;
                break;
            }
        }
        if (!close) fail_at(start, "unclosed CDATA section");
        std::string_view text = normalized_text(body, close);
        p_ = close + 3;
        NodeId id = add_node(NodeKind::CData, range_of(start, p_));
        doc_.nodes_[id].text = text;
    }

    void read_start_tag() {
        const char* start = p_;
        ++p_;
        std::string_view qname = read_name();
        if (qname.empty()) fail("expected an element name after '<'");
        NodeId id = add_node(NodeKind::Element, range_of(start, start));
        const std::uint32_t first = static_cast<std::uint32_t>(doc_.attributes_.size());
        const std::size_t bindings_before = bindings_.size();
        bool empty = false;
        while (true) {
            bool space = skip_space();
            if (at_end()) fail_at(start, "unexpected end of text in the start tag <" + std::string(qname) + ">");
            char c = *p_;
            if (c == '>') {
                ++p_;
                break;
            }
            if (c == '/') {
                if (end_ - p_ >= 2 && p_[1] == '>') {
                    p_ += 2;
                    empty = true;
                    break;
                }
                fail("expected '/>'");
            }
            if (!space) fail("expected white space before an attribute");
            read_attribute();
        }
        const std::uint32_t count = static_cast<std::uint32_t>(doc_.attributes_.size()) - first;
        resolve_namespaces(id, qname, start, first, count);
        NodeData& n = doc_.nodes_[id];
        n.first_attribute = first;
        n.attribute_count = count;
        if (empty) {
            if (!in_entity()) n.range.end = static_cast<std::size_t>(p_ - base_);
            pop_bindings(bindings_before);
        } else {
            open_.push_back(Open{id, qname, bindings_before});
        }
    }

    void read_attribute() {
        const char* name_at = p_;
        std::string_view qname = read_name();
        if (qname.empty()) fail("expected an attribute name, '>' or '/>'");
        skip_space();
        expect('=', "'=' after an attribute name");
        skip_space();
        if (at_end() || (*p_ != '"' && *p_ != '\'')) fail("expected a quoted attribute value");
        char quote = *p_++;
        const char* v = p_;
        const char* close = nullptr;
        bool plain = true;
        for (const char* q = v; q < end_; ++q) {
            q = quote == '"' ? find_any<'"', '<', '&', '\t', '\n', '\r'>(q, end_)
                             : find_any<'\'', '<', '&', '\t', '\n', '\r'>(q, end_);
            if (q == end_) break;
            char c = *q;
            if (c == quote) {
                close = q;
                break;
            }
            if (c == '<') fail_at(q, "'<' in an attribute value");
            plain = false;
        }
        if (!close) fail_at(v - 1, "unclosed attribute value");
        p_ = close + 1;
        if (doc_.attributes_.size() >= UINT32_MAX) fail_at(name_at, "too many attributes");
        Attribute& a = doc_.attributes_.emplace_back();
        a.local_name = qname;  // split by resolve_namespaces
        a.range = range_of(name_at, p_);
        a.value_range = range_of(v, close);
        a.editable = !in_entity();
        a.value = plain ? std::string_view(v, static_cast<std::size_t>(close - v)) : attribute_value(v, close);
    }

    // The decoded attribute value: references expanded (entities through nested replacement
    // texts, walked with a stack), white space characters turned into blanks.
    std::string_view attribute_value(const char* from, const char* to) {
        struct Frame {
            const char* p;
            const char* end;
            std::uint32_t entity;
        };
        std::vector<Frame> stack{{from, to, NO_ENTITY}};
        std::string value;
        const char* outer_at = from;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.p >= f.end) {
                if (f.entity != NO_ENTITY) entities_[f.entity].active = false;
                stack.pop_back();
                continue;
            }
            char c = *f.p;
            const char* at = stack.size() == 1 ? f.p : outer_at;
            if (c == '<') fail_at(at, "'<' in an attribute value");
            if (c == '&') {
                Reference r = read_reference(f.p, f.end);
                if (!r.named) {
                    append_utf8(value, r.code);
                    f.p = r.after;
                    continue;
                }
                if (stack.size() == 1) outer_at = f.p;
                if (stack.size() > MAX_ENTITY_DEPTH) fail_at(outer_at, "entity references nest too deeply");
                std::uint32_t index = entity_for(r.name, outer_at, true);
                f.p = r.after;
                Entity& e = entities_[index];
                e.active = true;
                stack.push_back(Frame{e.value.data(), e.value.data() + e.value.size(), index});
                continue;
            }
            if (c == '\t' || c == '\n') {
                value += ' ';
            } else if (c == '\r') {
                value += ' ';
                if (f.p + 1 < f.end && f.p[1] == '\n') ++f.p;
            } else {
                value += c;
            }
            ++f.p;
        }
        return store(value);
    }

    // Bindings are looked up through the innermost binding of each prefix, so deep nesting with a
    // declaration at every level costs no scan of the scope.
    std::string_view lookup_namespace(std::string_view prefix) const {
        std::size_t index = NO_BINDING;
        if (prefix.empty()) {
            index = default_binding_;
        } else if (!innermost_.empty()) {
            auto it = innermost_.find(prefix);
            if (it != innermost_.end()) index = it->second;
        }
        return index == NO_BINDING ? std::string_view() : bindings_[index].uri;
    }

    void push_binding(std::string_view prefix, std::string_view uri) {
        std::size_t index = bindings_.size();
        if (prefix.empty()) {
            bindings_.push_back(Binding{prefix, uri, default_binding_});
            default_binding_ = index;
        } else {
            auto [it, inserted] = innermost_.try_emplace(prefix, index);
            bindings_.push_back(Binding{prefix, uri, inserted ? NO_BINDING : it->second});
            it->second = index;
        }
    }

    void pop_bindings(std::size_t keep) {
        while (bindings_.size() > keep) {
            const Binding& b = bindings_.back();
            if (b.prefix.empty()) {
                default_binding_ = b.shadowed;
            } else if (b.shadowed == NO_BINDING) {
                innermost_.erase(b.prefix);
            } else {
                innermost_[b.prefix] = b.shadowed;
            }
            bindings_.pop_back();
        }
    }

    void resolve_namespaces(NodeId id, std::string_view qname, const char* tag_at, std::uint32_t first,
                            std::uint32_t count) {
        Attribute* attrs = doc_.attributes_.data() + first;
        // Declarations first: they are in scope for the element's own name and attributes.
        for (std::uint32_t i = 0; i < count; ++i) {
            Attribute& a = attrs[i];
            std::string_view name = a.local_name;
            const char* at = a.editable ? base_ + a.range.start : p_;
            if (name == "xmlns") {
                if (a.value == XMLNS_NAMESPACE || a.value == XML_NAMESPACE) {
                    fail_at(at, "the namespace " + quote_name(a.value) + " cannot be the default namespace");
                }
                push_binding({}, a.value);
                a.namespace_uri = XMLNS_NAMESPACE;
            } else if (name.size() > 6 && name.substr(0, 6) == "xmlns:") {
                auto [prefix, local] = split_qname(name, at);
                if (local == "xmlns") fail_at(at, "the prefix 'xmlns' cannot be declared");
                if (local == "xml" && a.value != XML_NAMESPACE) {
                    fail_at(at, "the prefix 'xml' cannot be bound to another namespace");
                }
                if (local != "xml" && (a.value == XML_NAMESPACE || a.value == XMLNS_NAMESPACE)) {
                    fail_at(at, "the namespace " + quote_name(a.value) + " cannot be bound to a prefix");
                }
                if (a.value.empty()) fail_at(at, "the prefix " + quote_name(local) + " cannot be undeclared");
                push_binding(local, a.value);
                a.prefix = prefix;
                a.local_name = local;
                a.namespace_uri = XMLNS_NAMESPACE;
            }
        }
        // The element's own name.
        {
            auto [prefix, local] = split_qname(qname, tag_at);
            NodeData& n = doc_.nodes_[id];
            n.prefix = prefix;
            n.local_name = local;
            if (prefix.empty()) {
                n.namespace_uri = lookup_namespace({});
            } else if (prefix == "xml") {
                n.namespace_uri = XML_NAMESPACE;
            } else if (prefix == "xmlns") {
                fail_at(tag_at, "an element cannot have the prefix 'xmlns'");
            } else {
                n.namespace_uri = lookup_namespace(prefix);
                if (n.namespace_uri.empty()) fail_at(tag_at, "the prefix " + quote_name(prefix) + " is not declared");
            }
        }
        // Other attributes: a prefix resolves through the declarations; no prefix means no namespace.
        for (std::uint32_t i = 0; i < count; ++i) {
            Attribute& a = attrs[i];
            if (a.namespace_uri == XMLNS_NAMESPACE) continue;
            const char* at = a.editable ? base_ + a.range.start : p_;
            auto [prefix, local] = split_qname(a.local_name, at);
            if (prefix.empty()) continue;
            a.prefix = prefix;
            a.local_name = local;
            if (prefix == "xml") {
                a.namespace_uri = XML_NAMESPACE;
            } else {
                a.namespace_uri = lookup_namespace(prefix);
                if (a.namespace_uri.empty()) fail_at(at, "the prefix " + quote_name(prefix) + " is not declared");
            }
        }
        // No two attributes with the same name, written or resolved. Few attributes are compared
        // pairwise; many are sorted by name first.
        auto report = [&](const Attribute& a) {
            const char* at = a.editable ? base_ + a.range.start : p_;
            fail_at(at, "the attribute " + quote_name(a.qualified_name()) + " is given twice");
        };
        if (count <= 16) {
            for (std::uint32_t i = 1; i < count; ++i) {
                for (std::uint32_t j = 0; j < i; ++j) {
                    if (attrs[i].local_name == attrs[j].local_name && attrs[i].namespace_uri == attrs[j].namespace_uri) {
                        report(attrs[i]);
                    }
                }
            }
        } else {
            std::vector<std::uint32_t> order(count);
            for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
            auto key = [&](std::uint32_t i) { return std::pair(attrs[i].local_name, attrs[i].namespace_uri); };
            std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
                return key(x) != key(y) ? key(x) < key(y) : x < y;
            });
            // Of each run of equal names the second in the order written is reported, as above.
            std::uint32_t worst = UINT32_MAX;
            for (std::uint32_t k = 1; k < count; ++k) {
                if (key(order[k]) == key(order[k - 1])) worst = std::min(worst, order[k]);
            }
            if (worst != UINT32_MAX) report(attrs[worst]);
        }
    }

    void read_end_tag() {
        const char* start = p_;
        p_ += 2;
        std::string_view qname = read_name();
        if (qname.empty()) fail("expected an element name after '</'");
        skip_space();
        if (at_end() || *p_ != '>') fail("expected '>' at the end of the end tag </" + std::string(qname) + ">");
        ++p_;
        if (open_.size() <= inputs_.back().open_depth) {
            fail_at(start, "the end tag </" + std::string(qname) +
                               (in_entity() ? "> closes an element opened outside the entity"
                                            : "> has no start tag"));
        }
        const Open& top = open_.back();
        if (top.qname != qname) {
            fail_at(start, "the end tag </" + std::string(qname) + "> does not match the start tag <" +
                               std::string(top.qname) + ">");
        }
        NodeData& n = doc_.nodes_[top.id];
        if (!in_entity()) n.range.end = static_cast<std::size_t>(p_ - base_);
        n.subtree_end = static_cast<NodeId>(doc_.nodes_.size());
        pop_bindings(top.bindings);
        open_.pop_back();
    }

    std::string_view source_;
    Document doc_;
    const char* base_ = nullptr;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::vector<Input> inputs_;
    std::vector<Open> open_;
    std::vector<Binding> bindings_;
    std::size_t default_binding_ = NO_BINDING;
    std::unordered_map<std::string_view, std::size_t> innermost_;
    std::vector<Entity> entities_;
    std::unordered_map<std::string_view, std::uint32_t> entity_index_;
    ByteRange outer_ref_;
    std::size_t expanded_ = 0;
    std::size_t expansion_limit_ = MAX_ENTITY_EXPANSION;
    std::string scratch_;
    char* block_ = nullptr;
    std::size_t block_left_ = 0;
};

std::expected<Document, ParseError> Document::parse(std::string_view text) {
    Reader reader(text);
    return reader.run();
}

}  // namespace tessavane::core::svg::xml
