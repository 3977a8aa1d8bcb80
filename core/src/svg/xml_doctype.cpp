// The document type declaration: external identifiers, the internal subset and the entity
// declarations whose replacement texts the content reader expands.
#include "core/src/svg/xml_reader.hpp"

namespace tessavane::core::svg::xml {

bool Reader::read_quoted(const char*& from, const char*& to, const char* what) {
    if (at_end() || (*p_ != '"' && *p_ != '\'')) return fail(std::string("expected a quoted ") + what);
    char quote = *p_;
    const char* start = p_++;
    while (p_ < end_ && *p_ != quote) ++p_;
    if (at_end()) return fail_at(start, std::string("unclosed ") + what);
    from = start + 1;
    to = p_++;
    return true;
}

bool Reader::read_external_id(bool& found) {
    found = false;
    const char* a;
    const char* b;
    if (looking_at("SYSTEM")) {
        p_ += 6;
        if (!require_space("after SYSTEM")) return false;
        if (!read_quoted(a, b, "system identifier")) return false;
        found = true;
    } else if (looking_at("PUBLIC")) {
        p_ += 6;
        if (!require_space("after PUBLIC")) return false;
        if (!read_quoted(a, b, "public identifier")) return false;
        if (!require_space("after the public identifier")) return false;
        if (!read_quoted(a, b, "system identifier")) return false;
        found = true;
    }
    return true;
}

bool Reader::read_doctype() {
    const char* start = p_;
    p_ += 9;
    if (!require_space("after <!DOCTYPE")) return false;
    std::string_view name = read_name();
    if (name.empty()) return fail("expected the root name in the document type declaration");
    const char* after_name = p_;
    if (skip_space()) {
        bool external = false;
        if (!read_external_id(external)) return false;
        if (!external) p_ = after_name, skip_space();
    }
    skip_space();
    if (!at_end() && *p_ == '[') {
        ++p_;
        if (!read_internal_subset(start)) return false;
        skip_space();
    }
    if (at_end()) return fail_at(start, "unclosed document type declaration");
    if (!expect('>', "'>' at the end of the document type declaration")) return false;
    NodeId id = add_node(NodeKind::Doctype, range_of(start, p_));
    if (id == NO_NODE) return false;
    doc_.nodes_[id].local_name = name;
    return true;
}

bool Reader::read_internal_subset(const char* doctype_start) {
    // A reference to a parameter entity is never expanded; as XML asks of a reader that does
    // not read one, the entity declarations after it are not processed.
    bool skipped_parameter_entity = false;
    while (true) {
        skip_space();
        if (at_end()) return fail_at(doctype_start, "unclosed document type declaration");
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        if (*p_ == '%') {
            const char* at = p_++;
            if (read_name().empty() || at_end() || *p_ != ';') return fail_at(at, "invalid parameter entity reference");
            ++p_;
            skipped_parameter_entity = true;
        } else if (looking_at("<!--")) {
            std::size_t before = doc_.nodes_.size();
            if (!read_comment()) return false;
            // Comments of the internal subset are no nodes of the tree.
            drop_last_node(before);
        } else if (looking_at("<?")) {
            std::size_t before = doc_.nodes_.size();
            if (!read_pi()) return false;
            drop_last_node(before);
        } else if (looking_at("<!ENTITY")) {
            if (!read_entity_declaration(skipped_parameter_entity)) return false;
        } else if (looking_at("<!ATTLIST") || looking_at("<!ELEMENT") || looking_at("<!NOTATION")) {
            if (!skip_declaration()) return false;
        } else {
            return fail("unexpected text in the document type declaration");
        }
    }
    return true;
}

void Reader::drop_last_node(std::size_t before) {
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

bool Reader::skip_declaration() {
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
    if (at_end()) return fail_at(start, "unclosed markup declaration");
    ++p_;
    return true;
}

bool Reader::read_entity_declaration(bool skip) {
    const char* start = p_;
    p_ += 8;
    if (!require_space("after <!ENTITY")) return false;
    bool parameter = false;
    if (!at_end() && *p_ == '%') {
        parameter = true;
        ++p_;
        if (!require_space("after '%' in an entity declaration")) return false;
    }
    std::string_view name = read_name();
    if (name.empty()) return fail("expected an entity name");
    if (name.find(':') != std::string_view::npos) return fail_at(start, "an entity name must not contain ':'");
    if (!require_space("after the entity name")) return false;
    Entity e;
    e.name = name;
    if (!at_end() && (*p_ == '"' || *p_ == '\'')) {
        const char* from;
        const char* to;
        if (!read_quoted(from, to, "entity value")) return false;
        if (!entity_value(from, to, e.value)) return false;
    } else {
        bool external = false;
        if (!read_external_id(external)) return false;
        if (!external) return fail("expected an entity value or an external identifier");
        e.external = true;
        const char* before = p_;
        if (skip_space() && looking_at("NDATA")) {
            if (parameter) return fail("a parameter entity cannot be unparsed");
            p_ += 5;
            if (!require_space("after NDATA")) return false;
            if (read_name().empty()) return fail("expected a notation name");
            e.unparsed = true;
        } else {
            p_ = before;
        }
    }
    skip_space();
    if (!expect('>', "'>' at the end of the entity declaration")) return false;
    if (skip || parameter) return true;
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return true;
    // The first declaration of a name binds; later ones are ignored.
    if (entity_index_.contains(name)) return true;
    entity_index_.emplace(name, static_cast<std::uint32_t>(entities_.size()));
    entities_.push_back(e);
    return true;
}

// The replacement text of an entity literal: character references expanded, general entity
// references kept for their use.
bool Reader::entity_value(const char* from, const char* to, std::string_view& out) {
    bool plain = true;
    for (const char* q = from; q < to; ++q) {
        if (*q == '%') return fail_at(q, "a parameter entity reference inside an entity value");
        if (*q == '&' || *q == '\r') plain = false;
    }
    if (plain) {
        out = {from, static_cast<std::size_t>(to - from)};
        return true;
    }
    std::string value;
    for (const char* q = from; q < to;) {
        if (*q == '&') {
            Reference r;
            if (!read_reference(q, to, r)) return false;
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
    out = store(value);
    return true;
}

}  // namespace tessavane::core::svg::xml
