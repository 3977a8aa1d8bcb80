// The document type declaration: external identifiers, the internal subset and the entity
// declarations whose replacement texts the content reader expands.
#include "core/src/svg/xml_reader.hpp"

namespace tessavane::core::svg::xml {

// Accepts either quote character and reads up to the next one of the same kind, so "it's" is one
// literal. On success [from, to) is the text without its quotes, with from == to for an empty
// literal, and p_ stands behind the closing quote. An unclosed literal is reported at its opening
// quote, because by then p_ has run to the end of the input.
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

namespace {

// The characters of a public identifier (PubidChar).
bool is_pubid_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == ' ' || c == '\r' || c == '\n' || std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
}

}  // namespace

// Returns true with found == false, and p_ unmoved, when neither keyword is here; false is kept
// for a malformed identifier. Callers for whom the identifier is mandatory must therefore test
// found as well. The literals themselves are checked and then dropped: nothing is loaded from
// them.
bool Reader::read_external_id(bool& found, bool public_alone) {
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
        for (const char* q = a; q < b; ++q) {
            if (!is_pubid_char(*q)) {
                // Takes in the continuation bytes so that the message quotes a whole UTF-8
                // character: for the two bytes C3 A9 length becomes 2, where quoting one byte
                // would put broken UTF-8 into the message.
                std::size_t length = 1;
                while (q + length < b && platform::text::is_continuation_byte(static_cast<unsigned char>(q[length]))) {
                    ++length;
                }
                return fail_at(q, "the character '" + std::string(q, length) + "' is not allowed in a public identifier");
            }
        }
        found = true;
        // A notation may name a public identifier alone.
        const char* after = p_;
        // The result is kept, not required at once, because a lone public identifier may be
        // followed directly by '>'. White space becomes mandatory only when a system identifier
        // has to follow, so PUBLIC "a""b" fails.
        const bool space = skip_space();
        if (public_alone && (at_end() || (*p_ != '"' && *p_ != '\''))) {
            p_ = after;
            return true;
        }
        if (!space) return fail("expected white space after the public identifier");
        if (!read_quoted(a, b, "system identifier")) return false;
    }
    return true;
}

// Expects p_ at "<!DOCTYPE", the nine characters skipped first. The declaration becomes a node
// that carries the root name and spans everything through '>'; its entities go into entities_ as
// the subset is read.
bool Reader::read_doctype() {
    const char* start = p_;
    p_ += 9;
    if (!require_space("after <!DOCTYPE")) return false;
    std::string_view name = read_name();
    if (name.empty()) return fail("expected the root name in the document type declaration");
    const char* after_name = p_;
    // An external identifier is tried only after white space, while the '[' of an internal subset
    // may follow the name directly.
    if (skip_space()) {
        bool external = false;
        if (!read_external_id(external)) return false;
        if (!external) p_ = after_name, skip_space();
        // Has to be set before the internal subset is read, since the subset decides from it
        // whether references in attribute defaults must name declared entities. The "or" keeps a
        // value of true that was set earlier.
        external_declarations_ = external_declarations_ || external;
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
    doc_.nodes_[id].set_local_name(name);
    return true;
}

// Starts behind '[' and returns behind ']'. Each turn of the loop consumes white space and then
// one declaration, comment, processing instruction or parameter entity reference. The start of the
// doctype is passed in only so that a missing ']' is reported there and not at the end of the
// input.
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
            // Affects later entity declarations only; those already read stay in force. The
            // skipped ones are still parsed in full, so a syntax error in them fails as usual.
            skipped_parameter_entity = true;
            external_declarations_ = true;
        } else if (looking_at("<!--")) {
            // The node count is taken before the call, so that drop_last_node can tell whether a
            // node was really added.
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
        } else if (looking_at("<!ELEMENT")) {
            if (!read_element_declaration()) return false;
        } else if (looking_at("<!ATTLIST")) {
            // The flag is evaluated anew for each declaration: an ATTLIST before the first
            // parameter entity reference has its entity references checked against the
            // declarations, one after it only for their form.
            if (!read_attlist_declaration(!external_declarations_)) return false;
        } else if (looking_at("<!NOTATION")) {
            if (!read_notation_declaration()) return false;
        } else {
            return fail("unexpected text in the document type declaration");
        }
    }
    return true;
}

// Undoes one add_node, given the node count from before it; with no node added it does nothing. It
// relies on the new node being the last child of node 0, which holds here because no element is
// open while the document type is read. The links of parent and previous sibling must be mended
// before pop_back, or they would keep an id that the next node takes over.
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

// ---- element, attribute-list and notation declarations ----------------------------------------
// Read by their productions and checked as a processor that does not validate checks them; what
// they declare is not kept.

bool Reader::in_declaration(const char* keyword, std::string_view name) {
    failure_.message += " in the declaration <!" + std::string(keyword) + (name.empty() ? "" : " ") +
                        shorten_for_message(name) + ">";
    return false;
}

// The end of the input also counts as success here, so callers still have to test at_end() before
// they read *p_.
bool Reader::no_parameter_entity(const char* what) {
    if (at_end() || *p_ != '%') return true;
    return fail(std::string("a parameter entity reference where ") + what +
                " is expected (the internal subset allows them only between declarations)");
}

bool Reader::end_declaration() {
    skip_space();
    if (!no_parameter_entity("'>'")) return false;
    if (at_end()) return fail("unclosed markup declaration");
    return expect('>', "'>' at the end of the declaration");
}

bool Reader::read_element_declaration() {
    p_ += 9;
    if (!require_space("after <!ELEMENT") || !no_parameter_entity("the element name")) return in_declaration("ELEMENT", {});
    const std::string_view name = read_name();
    // fail() returns false, so the right side of || runs and adds its context to the message just
    // kept, and the whole expression is still false. The same form is used in the other
    // declarations below.
    if (name.empty()) return fail("expected the element name") || in_declaration("ELEMENT", {});
    if (!require_space("after the element name") || !no_parameter_entity("the content model") ||
        !read_content_model() || !end_declaration()) {
        return in_declaration("ELEMENT", name);
    }
    return true;
}

// Accepts EMPTY, ANY, mixed content or element content, and stops right behind it. Text stuck to a
// keyword, as in EMPTYx, is caught afterwards by end_declaration, which finds no '>'.
bool Reader::read_content_model() {
    if (looking_at("EMPTY")) {
        p_ += 5;
        return true;
    }
    if (looking_at("ANY")) {
        p_ += 3;
        return true;
    }
    if (at_end() || *p_ != '(') return fail("expected EMPTY, ANY or '(' as the content model");
    ++p_;
    skip_space();
    if (looking_at("#PCDATA")) {
        // Mixed content: (#PCDATA) or (#PCDATA | name | ...)*.
        p_ += 7;
        // Set once a name follows #PCDATA, which makes the closing '*' mandatory: (#PCDATA) and
        // (#PCDATA)* pass, (#PCDATA | a) fails.
        bool names = false;
        while (true) {
            skip_space();
            if (!no_parameter_entity("'|' or ')'")) return false;
            if (!at_end() && *p_ == ')') {
                ++p_;
                if (!at_end() && *p_ == '*') {
                    ++p_;
                } else if (names) {
                    return fail("expected ')*' after the names of mixed content");
                }
                return true;
            }
            if (at_end() || *p_ != '|') return fail("expected '|' or ')' in mixed content");
            ++p_;
            skip_space();
            if (!no_parameter_entity("an element name")) return false;
            if (read_name().empty()) return fail("expected an element name after '|'");
            names = true;
        }
    }
    // Element content: nested choices and sequences, walked with a stack of the separator each
    // open group uses (0 while it has one particle).
    std::vector<char> groups{0};
    const auto modifier = [&] {
        if (!at_end() && (*p_ == '?' || *p_ == '*' || *p_ == '+')) ++p_;
    };
    // Tells whether a name or '(' must come next, or else a separator or ')'. It stays true after
    // '(', so an empty group () is refused, and it is true after a separator, so (a,) is refused
    // too.
    bool want_particle = true;
    while (true) {
        skip_space();
        if (!no_parameter_entity(want_particle ? "an element name or '('" : "',', '|' or ')'")) return false;
        if (at_end()) return fail("unclosed content model");
        if (want_particle) {
            if (*p_ == '(') {
                ++p_;
                groups.push_back(0);
                continue;
            }
            if (looking_at("#PCDATA")) return fail("#PCDATA must come first in a content model");
            if (read_name().empty()) return fail("expected an element name or '(' in the content model");
            modifier();
            want_particle = false;
            continue;
        }
        const char c = *p_;
        if (c == ')') {
            ++p_;
            groups.pop_back();
            // The occurrence sign belongs to the group just closed, so it is read before the test
            // for an empty stack; otherwise the sign of the outermost group would be left behind
            // for end_declaration to trip over.
            modifier();
            if (groups.empty()) return true;
            continue;
        }
        if (c != ',' && c != '|') return fail("expected ',', '|' or ')' in the content model");
        // The first separator fixes the kind for its group, so (a,b|c) fails at '|'. A nested
        // group has its own entry and may use the other one.
        if (groups.back() != 0 && groups.back() != c) return fail("a content model group mixes ',' and '|'");
        groups.back() = c;
        ++p_;
        want_particle = true;
    }
}

// The loop also accepts a list without definitions, such as <!ATTLIST a>. It consumes the closing
// '>' itself, so end_declaration is not called here.
bool Reader::read_attlist_declaration(bool check_references) {
    p_ += 9;
    if (!require_space("after <!ATTLIST") || !no_parameter_entity("the element name")) return in_declaration("ATTLIST", {});
    const std::string_view element = read_name();
    if (element.empty()) return fail("expected the element name") || in_declaration("ATTLIST", {});
    while (true) {
        // Remembered because white space is optional before '>' but required before a definition:
        // a default value followed directly by the next attribute name is an error.
        const bool space = skip_space();
        if (!no_parameter_entity("an attribute name or '>'")) return in_declaration("ATTLIST", element);
        if (at_end()) return fail("unclosed markup declaration") || in_declaration("ATTLIST", element);
        if (*p_ == '>') {
            ++p_;
            return true;
        }
        if (!space) return fail("expected white space before an attribute definition") || in_declaration("ATTLIST", element);
        if (!read_attribute_definition(check_references)) return in_declaration("ATTLIST", element);
    }
}

// Reads name, type and default, in that order, and stops behind the default; the caller adds the
// declaration's name to a failure.
bool Reader::read_attribute_definition(bool check_references) {
    if (read_name().empty()) return fail("expected an attribute name or '>'");
    if (!require_space("after the attribute name") || !no_parameter_entity("the attribute type")) return false;
    // The type: a keyword, NOTATION with names, or an enumeration of name tokens.
    static constexpr std::string_view TYPES[] = {"CDATA", "IDREFS", "IDREF", "ID", "ENTITY", "ENTITIES",
                                                 "NMTOKENS", "NMTOKEN", "NOTATION"};
    std::string_view type;
    for (const std::string_view t : TYPES) {
        // The keyword as a whole word ("CDATAX" is none).
        if (looking_at(t) && scan_name(p_ + t.size(), end_, true) == p_ + t.size()) {
            type = t;
            break;
        }
    }
    // With no keyword found, type is empty and p_ stays put, so the code below expects the '(' of
    // a plain list of values.
    p_ += type.size();
    if (type.empty() || type == "NOTATION") {
        if (type == "NOTATION" && !require_space("after NOTATION")) return false;
        if (at_end() || *p_ != '(') {
            return fail(type.empty() ? "expected an attribute type (CDATA, ID, IDREF, IDREFS, ENTITY, ENTITIES, "
                                       "NMTOKEN, NMTOKENS, NOTATION or a list of values)"
                                     : "expected '(' after NOTATION");
        }
        ++p_;
        while (true) {
            skip_space();
            if (!no_parameter_entity("a value")) return false;
            const char* start = p_;
            // The last argument separates the two lists: values of an enumeration are scanned as
            // name tokens, those after NOTATION as names. An unmoved p_ means an empty entry, so
            // () and (a|) fail.
            p_ = scan_name(p_, end_, type.empty());
            if (p_ == start) return fail(type.empty() ? "expected a name token in the list of values" : "expected a notation name");
            skip_space();
            if (!at_end() && *p_ == ')') {
                ++p_;
                break;
            }
            if (at_end() || *p_ != '|') return fail("expected '|' or ')' in the list of values");
            ++p_;
        }
    }
    if (!require_space("after the attribute type") || !no_parameter_entity("the default")) return false;
    if (looking_at("#REQUIRED")) {
        p_ += 9;
        return true;
    }
    if (looking_at("#IMPLIED")) {
        p_ += 8;
        return true;
    }
    if (looking_at("#FIXED")) {
        p_ += 6;
        // #FIXED does not return as the two keywords above do, because a quoted value must still
        // follow it.
        if (!require_space("after #FIXED")) return false;
    }
    if (at_end() || (*p_ != '"' && *p_ != '\'')) return fail("expected #REQUIRED, #IMPLIED, #FIXED or a quoted default value");
    const char* from = nullptr;
    const char* to = nullptr;
    if (!read_quoted(from, to, "default value")) return false;
    // The default reads as an attribute value would: no '<', references well-formed and, when
    // every declaration is in the document, to declared internal entities without '<'.
    if (check_references) {
        std::string_view value;
        // Called for its checks alone; the decoded value is dropped. Entities have to be declared
        // before the ATTLIST that refers to them, as only those read so far are known.
        return attribute_value(from, to, value);
    }
    // The weaker check, for when some declarations are never read: an undeclared name may be
    // declared there, so only the form of each reference is tested. r.after takes the scan past
    // the whole reference.
    for (const char* q = from; q < to;) {
        if (*q == '<') return fail_at(q, "'<' in an attribute value");
        if (*q != '&') {
            ++q;
            continue;
        }
        Reference r;
        if (!read_reference(q, to, r)) return false;
        q = r.after;
    }
    return true;
}

// Passes public_alone, so PUBLIC with one literal is enough here, unlike in a doctype or an entity
// declaration.
bool Reader::read_notation_declaration() {
    p_ += 10;
    if (!require_space("after <!NOTATION") || !no_parameter_entity("the notation name")) return in_declaration("NOTATION", {});
    const std::string_view name = read_name();
    if (name.empty()) return fail("expected the notation name") || in_declaration("NOTATION", {});
    bool found = false;
    if (!require_space("after the notation name") || !no_parameter_entity("SYSTEM or PUBLIC") ||
        !read_external_id(found, true)) {
        return in_declaration("NOTATION", name);
    }
    if (!found) return fail("expected SYSTEM or PUBLIC") || in_declaration("NOTATION", name);
    if (!end_declaration()) return in_declaration("NOTATION", name);
    return true;
}

// Parses general and parameter entities alike and only then decides whether to record one, so a
// declaration that is going to be ignored must still be well-formed. With skip set nothing is
// recorded.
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
        if (!no_parameter_entity("the entity value")) return false;
        if (!read_external_id(external)) return false;
        if (!external) return fail("expected an entity value or an external identifier");
        e.external = true;
        // Kept so that white space not followed by NDATA is given back. NDATA without white space
        // before it is not taken either, and then fails at the '>' expected below.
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
    // Parameter entities are never recorded, since references to them are not expanded; recording
    // one would also let it take the place of a general entity of the same name.
    if (skip || parameter) return true;
    // A redeclared predefined entity is accepted but not recorded, so the table never holds one of
    // these five names.
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return true;
    // The first declaration of a name binds; later ones are ignored.
    if (entity_index_.contains(name)) return true;
    // The index is the size before push_back, which is the place the entity is about to take; the
    // two lines must keep this order.
    entity_index_.emplace(name, static_cast<std::uint32_t>(entities_.size()));
    entities_.push_back(e);
    return true;
}

// The replacement text of an entity literal: character references expanded, general entity
// references kept for their use.
bool Reader::entity_value(const char* from, const char* to, std::string_view& out) {
    // A literal without '&' or carriage return is its own replacement text, so out can view the
    // input and no copy is made. The same pass refuses '%' anywhere in the literal; a percent sign
    // has to be written as a character reference.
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
            // Example: the literal "&#65;&amp;&b;" becomes "A&amp;&b;". The predefined reference
            // stays as written because the replacement text is parsed again when used: a bare '<'
            // or '&' put in here would then be read as markup.
            if (r.named) value.append(q, r.after);
            else if (q[1] == '#') append_utf8(value, r.code);
            else value.append(q, r.after);  // predefined: expanded where the entity is used
            q = r.after;
        } else if (*q == '\r') {
            value += '\n';
            // CR LF gives one line feed, and a lone CR gives one as well. A carriage return
            // written as &#13; goes through the branch above and is kept.
            if (q + 1 < to && q[1] == '\n') ++q;
            ++q;
        } else {
            value += *q++;
        }
    }
    // value is a local string, so its text must move to the document's string store before out may
    // view it.
    out = store(value);
    return true;
}

}  // namespace tessavane::core::svg::xml
