#pragma once
// The XML reader's one class, shared by the files that hold its parts: xml.cpp (errors and the
// document around the root element), xml_doctype.cpp (the document type declaration and its
// entities) and xml_content.cpp (elements, attributes, namespaces, text and entity expansion).
// Internal to those files.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/svg/xml.hpp"
#include "core/src/svg/xml_bytes.hpp"
#include "core/src/text.hpp"

namespace tessavane::core::svg::xml {

// What went wrong and where, kept by the reader until it returns it as a ParseError.
struct Failure {
    std::size_t offset = 0;
    std::string message;
};

struct Entity {
    std::string_view name;
    std::string_view value;  // replacement text (character references already expanded)
    bool external = false;
    bool unparsed = false;
    bool active = false;  // being expanded right now: a reference to it is a loop
};

// A name or value from the text as a message quotes it: between apostrophes, long ones cut.
inline std::string quote_name(std::string_view name) { return "'" + shorten_for_message(name) + "'"; }

// Builds a Document from text in one pass over it, with explicit stacks instead of recursion.
//
// Errors are values: every step that can fail returns false (or NO_NODE) after it kept the
// first failure in `failure_`, and its caller returns at once. The steps are [[nodiscard]], so a
// call that drops the answer does not build.
class Reader {
public:
    explicit Reader(std::string_view text) : source_(text) {}

    std::expected<Document, ParseError> run();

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
        std::size_t shadowed;
        std::uint32_t namespace_index;  // in the document's table
    };

    // ---- errors ------------------------------------------------------------------------------

    ParseError make_error(const Failure& f) const;

    // The offset in the document text that stands for a position of the current input.
    std::size_t offset_of(const char* at) const;

    // Keeps the failure (message and place) and returns false, for `return fail_at(...);`.
    [[nodiscard]] bool fail_at(const char* at, std::string message);
    [[nodiscard]] bool fail(std::string message) { return fail_at(p_, std::move(message)); }

    // ---- the owned string store --------------------------------------------------------------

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

    // The new node's id, or NO_NODE after a failure.
    [[nodiscard]] NodeId add_node(NodeKind kind, ByteRange range) {
        if (doc_.nodes_.size() >= NO_NODE - 1) {
            (void)fail("too many nodes");
            return NO_NODE;
        }
        NodeId id = static_cast<NodeId>(doc_.nodes_.size());
        NodeId parent = open_.empty() ? 0 : open_.back().id;
        NodeData& n = doc_.nodes_.emplace_back();
        n.kind = kind;
        n.editable = !in_entity();
        n.set_range(range);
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
    [[nodiscard]] bool require_space(const char* what) {
        if (!skip_space()) return fail(std::string("expected white space ") + what);
        return true;
    }
    [[nodiscard]] bool expect(char c, const char* what) {
        if (at_end() || *p_ != c) return fail(std::string("expected ") + what);
        ++p_;
        return true;
    }

    std::string_view read_name() {
        const char* start = p_;
        p_ = scan_name(p_, end_);
        return {start, static_cast<std::size_t>(p_ - start)};
    }

    // Splits a qualified name into prefix and local name; fails for more than one colon or an
    // empty part.
    [[nodiscard]] bool split_qname(std::string_view qname, const char* at, std::string_view& prefix,
                                   std::string_view& local) {
        // Names are short: a plain loop, not a call of memchr for each.
        for (std::size_t colon = 0; colon < qname.size(); ++colon) {
            if (qname[colon] == ':') return split_prefixed_qname(qname, colon, at, prefix, local);
        }
        prefix = {};
        local = qname;
        return true;
    }
    [[nodiscard]] bool split_prefixed_qname(std::string_view qname, std::size_t colon, const char* at,
                                            std::string_view& prefix, std::string_view& local);

    // A reference at `at` ("&...;") within [at, end). Character and predefined references give
    // their character in `code`; a named one gives its name.
    struct Reference {
        bool named = false;
        std::string_view name;
        char32_t code = 0;
        const char* after = nullptr;
    };

    [[nodiscard]] bool read_reference(const char* at, const char* end, Reference& r);

    // The message for a reference to an entity the document does not declare.
    std::string undefined_entity_message(std::string_view name) const;

    // The declared entity for a named reference, checked for use at this place.
    [[nodiscard]] bool entity_for(std::string_view name, const char* at, bool in_attribute, std::uint32_t& index);

    // ---- the document (xml.cpp) --------------------------------------------------------------

    [[nodiscard]] bool read();

    [[nodiscard]] bool read_declaration();

    [[nodiscard]] bool check_encoding(std::string_view name, const char* at);
    // The encoding named by the XML declaration at the start, found without reading the rest.
    bool declared_encoding(std::string_view& name, const char*& at) const;
    static bool is_utf8_name(std::string_view name);
    static std::string other_encoding_message(std::string_view name);

    [[nodiscard]] bool read_comment();

    [[nodiscard]] bool read_pi();

    // Text between two positions with line ends normalised (CR LF and CR become LF).
    std::string_view normalized_text(const char* from, const char* to);

    // ---- document type declaration (xml_doctype.cpp) -----------------------------------------

    [[nodiscard]] bool read_quoted(const char*& from, const char*& to, const char* what);

    // SYSTEM "..." or PUBLIC "..." "..."; with `public_alone` (a notation) the public
    // identifier may stand alone.
    [[nodiscard]] bool read_external_id(bool& found, bool public_alone = false);

    [[nodiscard]] bool read_doctype();

    [[nodiscard]] bool read_internal_subset(const char* doctype_start);

    void drop_last_node(std::size_t before);

    // Element, attribute-list and notation declarations, read and checked; nothing is kept.
    [[nodiscard]] bool read_element_declaration();
    [[nodiscard]] bool read_content_model();
    // With `check_references`, references in default values must name declared internal
    // entities (no parameter entity reference or external subset may declare them elsewhere).
    [[nodiscard]] bool read_attlist_declaration(bool check_references);
    [[nodiscard]] bool read_attribute_definition(bool check_references);
    [[nodiscard]] bool read_notation_declaration();
    // Adds the declaration to the kept failure's message; returns false.
    [[nodiscard]] bool in_declaration(const char* keyword, std::string_view name);
    // Fails at a parameter entity reference standing where `what` is expected.
    [[nodiscard]] bool no_parameter_entity(const char* what);
    // Optional white space and the '>' that closes a declaration.
    [[nodiscard]] bool end_declaration();

    [[nodiscard]] bool read_entity_declaration(bool skip);

    // The replacement text of an entity literal: character references expanded, general entity
    // references kept for their use.
    [[nodiscard]] bool entity_value(const char* from, const char* to, std::string_view& out);

    // ---- content (xml_content.cpp) -----------------------------------------------------------

    // Reads the root element and everything in it, with entity inputs pushed and popped.
    [[nodiscard]] bool read_content();

    [[nodiscard]] bool enter_entity(const Reference& r);

    [[nodiscard]] bool leave_entity();

    [[nodiscard]] bool read_text();

    [[nodiscard]] bool read_cdata();

    [[nodiscard]] bool read_start_tag();

    [[nodiscard]] bool read_attribute();

    // The decoded attribute value: references expanded (entities through nested replacement
    // texts, walked with a stack), white space characters turned into blanks.
    [[nodiscard]] bool attribute_value(const char* from, const char* to, std::string_view& out);

    // Bindings are looked up through the innermost binding of each prefix, so deep nesting with a
    // declaration at every level costs no scan of the scope.
    std::string_view lookup_namespace(std::string_view prefix) const;
    // The same as an index into the document's table of namespace names (0 for none).
    std::uint32_t lookup_namespace_index(std::string_view prefix) const;

    // Where a message about an attribute points: its name, or the current place for one from an
    // entity's replacement text.
    const char* place_of(const Attribute& a) const { return a.editable_ ? base_ + a.range_start_ : p_; }

    void push_binding(std::string_view prefix, std::string_view uri);

    void pop_bindings(std::size_t keep);

    [[nodiscard]] bool resolve_namespaces(NodeId id, std::string_view qname, const char* tag_at, std::uint32_t first,
                                          std::uint32_t count);

    [[nodiscard]] bool read_end_tag();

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
    // attribute_value's entity stack and decoded value.
    struct ValueFrame {
        const char* p;
        const char* end;
        std::uint32_t entity;
    };
    std::vector<ValueFrame> value_stack_;
    std::string value_scratch_;
    char* block_ = nullptr;
    std::size_t block_left_ = 0;
    Failure failure_;
    // The document type names an external subset, or the internal subset refers to a parameter
    // entity: declarations that are never read.
    bool external_declarations_ = false;
};

}  // namespace tessavane::core::svg::xml
