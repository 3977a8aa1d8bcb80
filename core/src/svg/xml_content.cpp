// The content reader: the root element and everything in it (tags, attributes and their values,
// namespaces, text, CDATA, comments and processing instructions), with references and entity
// replacement texts expanded through explicit stacks.
#include <algorithm>
#include <new>

#include "core/src/svg/xml_reader.hpp"

namespace tessavane::core::svg::xml {

// The prefixed case of split_qname, out of the hot path: fails for more than one colon or an
// empty part.
bool Reader::split_prefixed_qname(std::string_view qname, std::size_t colon, const char* at, std::string_view& prefix,
                                  std::string_view& local) {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    // scan_name returns its start when no name begins there, so this catches a local part with a
    // bad first character. In "a:1b" the digit is fine in the middle of the whole name, but "1b"
    // cannot be a name on its own.
    if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos ||
        scan_name(local.data(), local.data() + local.size()) == local.data()) {
        return fail_at(at, "the name " + quote_name(qname) + " is not a valid qualified name");
    }
    return true;
}

std::string Reader::undefined_entity_message(std::string_view name) const {
    std::string message = "reference to the undefined entity '&" + shorten_for_message(name) + ";'";
    // Drawing programs write the SVG 1.1 document type, whose DTD declares no entity anyway;
    // an entity declared outside the document never reads, and the message says why.
    if (external_declarations_) message += ": it is not declared in the document, and external DTDs are not read";
    return message;
}

// Reads the reference whose '&' is at `at` and leaves p_ alone, so a caller can look at a
// reference before deciding who consumes it. A character reference or one of the five predefined
// names ends up in r.code, any other name in r.name with r.named set; r.after is just past the
// ';'. Whether a named entity exists is left to entity_for.
bool Reader::read_reference(const char* at, const char* end, Reference& r) {
    r = Reference{};
    const char* q = at + 1;
    if (q < end && *q == '#') {
        ++q;
        // Only a lower case 'x' marks hexadecimal: in "&#X41;" the 'X' is taken as a digit and
        // fails.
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
            else return fail_at(at, "invalid character reference");
            // Checking the range after every digit also keeps the sum from wrapping: the value is
            // at most 0x10FFFF before the next digit, so it reaches 0x10FFFFF at worst, well
            // within 32 bits. "&#x41;" gives 4, then 4 * 16 + 1 = 65.
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
            if (value > 0x10FFFF) return fail_at(at, "character reference out of range");
            ++q;
        }
        // No digits at all ("&#;", "&#x;") or an input that ends before the ';'.
        if (q == digits || q >= end) return fail_at(at, "invalid character reference");
        // In range is not enough: "&#0;" and a surrogate such as "&#xD800;" are refused here.
        if (!is_xml_char(value)) return fail_at(at, "character reference to a character XML does not allow");
        r.code = value;
        r.after = q + 1;
        return true;
    }
    const char* start = q;
    q = scan_name(q, end);
    // The ';' must follow the name directly and within the same input, so a reference cannot begin
    // in an entity's text and end outside it. A lone '&' followed by a blank fails because no name
    // starts there.
    if (q == start || q >= end || *q != ';') return fail_at(at, "a '&' that does not start a reference (write &amp;)");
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
    return true;
}

// The declared entity for a named reference, checked for use at this place.
bool Reader::entity_for(std::string_view name, const char* at, bool in_attribute, std::uint32_t& index) {
    // `index` is set only on success. The caller then has to mark the entity active while its text
    // is read and clear the mark afterwards; the check for self reference below relies on that.
    auto it = entity_index_.find(name);
    if (it == entity_index_.end()) return fail_at(at, undefined_entity_message(name));
    Entity& e = entities_[it->second];
    if (e.unparsed) return fail_at(at, "reference to the unparsed entity '&" + shorten_for_message(name) + ";'");
    if (e.external) {
        return fail_at(at, "reference to the external entity '&" + shorten_for_message(name) +
                        (in_attribute ? ";' in an attribute value" : ";', which is never loaded"));
    }
    // Active means that the replacement text is being read further out, so this finds indirect
    // loops too: with a holding "&b;" and b holding "&a;", the second reference to a stops here.
    if (e.active) return fail_at(at, "the entity '&" + shorten_for_message(name) + ";' refers to itself");
    // The total runs on over all references, in content and in attribute values, and is never
    // lowered here. Only the entity's own text is charged, since references inside it are charged
    // when they are reached. The fixed cost per reference counts even when the replacement text is
    // empty.
    expanded_ += e.value.size() + ENTITY_EXPANSION_COST;
    if (expanded_ > expansion_limit_) return fail_at(at, "entity expansion exceeds its limit");
    index = it->second;
    return true;
}

// Expects p_ at "<!--". Looks from one '-' to the next until two stand together, which must then
// be the end of the comment.
bool Reader::read_comment() {
    const char* start = p_;
    p_ += 4;
    const char* body = p_;
    while (true) {
        const char* dash = static_cast<const char*>(std::memchr(p_, '-', static_cast<std::size_t>(end_ - p_)));
        if (!dash || end_ - dash < 2) return fail_at(start, "unclosed comment");
        if (dash[1] == '-') {
            // The first "--" decides, so "<!-- a --->" fails: its first two dashes are followed by
            // a third and not by '>'. A text that ends right after "--" fails here as well.
            if (end_ - dash < 3 || dash[2] != '>') return fail_at(dash, "'--' inside a comment");
            std::string_view text = normalized_text(body, dash);
            p_ = dash + 3;
            NodeId id = add_node(NodeKind::Comment, range_of(start, p_));
            if (id == NO_NODE) return false;
            doc_.nodes_[id].set_text(text);
            return true;
        }
        p_ = dash + 1;
    }
    return true;
}

bool Reader::read_pi() {
    const char* start = p_;
    p_ += 2;
    std::string_view target = read_name();
    if (target.empty()) return fail("expected the target of a processing instruction");
    // Setting bit 0x20 folds ASCII capitals, so "XML" and "Xml" are refused like "xml". The length
    // check lets longer targets such as "xml-stylesheet" pass.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
        return fail_at(start, "an XML declaration is allowed only at the very start");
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
    if (!close) return fail_at(start, "unclosed processing instruction");
    // White space is needed only when there is data: "<?a?>" is accepted, "<?a+b?>" is not. The
    // data starts after that white space, so the white space is not part of the node's text.
    if (!space && close != data) return fail("expected white space after the target of a processing instruction");
    std::string_view text = normalized_text(data, close);
    p_ = close + 2;
    NodeId id = add_node(NodeKind::ProcessingInstruction, range_of(start, p_));
    if (id == NO_NODE) return false;
    doc_.nodes_[id].set_local_name(target);
    doc_.nodes_[id].set_text(text);
    return true;
}

// Text between two positions with line ends normalised (CR LF and CR become LF).
std::string_view Reader::normalized_text(const char* from, const char* to) {
    // Without a CR the result is a view of the input and nothing is copied. Otherwise the text is
    // rebuilt in scratch_ and handed to store, because the next user of scratch_ overwrites it.
    // "a", CR, LF, "b", CR, "c" becomes "a", LF, "b", LF, "c".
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

// Reads the root element and everything in it, with entity inputs pushed and popped.
bool Reader::read_content() {
    // The start tag puts the root on open_, and the loop runs until its end tag takes it off
    // again. A root written as an empty element never gets onto open_, so the loop is skipped.
    if (!read_start_tag()) return false;
    while (!open_.empty()) {
        if (p_ >= end_) {
            if (in_entity()) {
                if (!leave_entity()) return false;
                // Back to the top without reading a byte: the input returned to may be at its own
                // end too, when the reference was the last thing in it.
                continue;
            }
            return fail("unexpected end of text: <" + shorten_for_message(open_.back().qname) + "> is not closed");
        }
        char c = *p_;
        if (c == '<') {
            if (end_ - p_ < 2) return fail("unexpected end of text after '<'");
            char d = p_[1];
            bool ok;
            if (d == '/') ok = read_end_tag();
            else if (d == '?') ok = read_pi();
            else if (d == '!') {
                if (looking_at("<!--")) ok = read_comment();
                else if (looking_at("<![CDATA[")) ok = read_cdata();
                else return fail("unexpected markup '<!' in content");
            } else {
                ok = read_start_tag();
            }
            if (!ok) return false;
        } else if (c == '&') {
            Reference r;
            if (!read_reference(p_, end_, r)) return false;
            // p_ is still at the '&'. A character reference is therefore read a second time by
            // read_text, which joins it with the text after it in one node; a named one switches
            // the input.
            if (!(r.named ? enter_entity(r) : read_text())) return false;
        } else {
            if (!read_text()) return false;
        }
    }
    return true;
}

// Makes the replacement text the current input, so that read_content goes on in it as in the
// document. p_ and end_ are the live position; the entry in inputs_ gets its position only when
// another input is put on top. The entity's value must stay in place while it is read, as the new
// input points into it.
bool Reader::enter_entity(const Reference& r) {
    if (inputs_.size() > MAX_ENTITY_DEPTH) return fail("entity references nest too deeply");
    std::uint32_t index = 0;
    if (!entity_for(r.name, p_, false, index)) return false;
    // Inside a replacement text p_ - base_ is no offset in the document, so only the outermost
    // reference is recorded, and it stands for everything nested in it.
    if (!in_entity()) {
        outer_ref_ = {static_cast<std::size_t>(p_ - base_), static_cast<std::size_t>(r.after - base_)};
    }
    // Saved before the push, while back() is still the input that holds the reference;
    // leave_entity resumes just past the ';'.
    inputs_.back().p = r.after;
    Entity& e = entities_[index];
    e.active = true;
    // The number of open elements is kept as a floor: read_end_tag closes nothing below it, and
    // leave_entity wants exactly that number again.
    inputs_.push_back(Input{e.value.data(), e.value.data() + e.value.size(), index, open_.size()});
    p_ = inputs_.back().p;
    end_ = inputs_.back().end;
    return true;
}

bool Reader::leave_entity() {
    Input& in = inputs_.back();
    // read_end_tag never goes below the recorded depth, so a difference means that elements are
    // left open, and open_.back() exists for the message.
    if (open_.size() != in.open_depth) {
        return fail("<" + shorten_for_message(open_.back().qname) + "> is opened in an entity but not closed in it");
    }
    // Must come before the pop, since `in` refers to the entry being removed. From here on the
    // entity may be referenced again.
    entities_[in.entity].active = false;
    inputs_.pop_back();
    p_ = inputs_.back().p;
    end_ = inputs_.back().end;
    return true;
}

// Reads one text node up to a '<', a named reference or the end of the current input. Text without
// references, CR or ']' is kept as a view of the input; anything else is assembled in scratch_. p_
// moves only after the whole run has been read.
bool Reader::read_text() {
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
                Reference r;
                if (!read_reference(q, end_, r)) return false;
                // q stays at the '&', so read_content finds the reference next and enters the
                // entity. The text before it and the text from the entity become separate nodes.
                if (r.named) break;
                append_utf8(scratch_, r.code);
                q = r.after;
            } else if (c == '\r') {
                scratch_ += '\n';
                ++q;
                if (q < end_ && *q == '\n') ++q;
            } else {
                // Only the full "]]>" is an error; single or double brackets are text. "]]&gt;"
                // passes, because the reference is decoded above and its '>' is never looked at
                // here.
                if (c == ']' && end_ - q >= 3 && q[1] == ']' && q[2] == '>') return fail_at(q, "']]>' in text");
                scratch_ += c;
                ++q;
            }
        }
        text = store(scratch_);
    }
    // Nothing was consumed, so no empty text node is added.
    if (q == start) return true;
    p_ = q;
    NodeId id = add_node(NodeKind::Text, range_of(start, q));
    if (id == NO_NODE) return false;
    doc_.nodes_[id].set_text(text);
    return true;
}

bool Reader::read_cdata() {
    const char* start = p_;
    p_ += 9;
    const char* body = p_;
    const char* close = nullptr;
    // The first "]]>" closes the section. In "<![CDATA[a]]]>" the match starts at the second
    // bracket, which leaves "a]" as the text. References are not expanded; only line ends change.
    for (const char* q = p_; q + 2 < end_; ++q) {
        if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
            close = q;
            break;
        }
    }
    if (!close) return fail_at(start, "unclosed CDATA section");
    std::string_view text = normalized_text(body, close);
    p_ = close + 3;
    NodeId id = add_node(NodeKind::CData, range_of(start, p_));
    if (id == NO_NODE) return false;
    doc_.nodes_[id].set_text(text);
    return true;
}

bool Reader::read_start_tag() {
    const char* start = p_;
    ++p_;
    std::string_view qname = read_name();
    if (qname.empty()) return fail("expected an element name after '<'");
    // Added before the attributes and the content, so that an element precedes its descendants in
    // nodes_. The end is not known yet: the range starts out empty and is completed at "/>" or by
    // read_end_tag.
    NodeId id = add_node(NodeKind::Element, range_of(start, start));
    if (id == NO_NODE) return false;
    // The attributes of one element are a contiguous run of doc_.attributes_, described by its
    // first index and a count. Nothing else may append to that vector until the tag is finished.
    const std::uint32_t first = static_cast<std::uint32_t>(doc_.attributes_.size());
    const std::size_t bindings_before = bindings_.size();
    bool empty = false;
    while (true) {
        bool space = skip_space();
        if (at_end()) return fail_at(start, "unexpected end of text in the start tag <" + shorten_for_message(qname) + ">");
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
            return fail("expected '/>'");
        }
        // Checked only once an attribute must follow, so "<a>" and "<a/>" need no white space,
        // while in <a b="1"c="2"> the c fails.
        if (!space) return fail("expected white space before an attribute");
        if (!read_attribute()) return false;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(doc_.attributes_.size()) - first;
    // Names can be resolved only when the whole tag has been read, because a declaration may come
    // after its use, as in <p:a p:b="1" xmlns:p="u">.
    if (!resolve_namespaces(id, qname, start, first, count)) return false;
    NodeData& n = doc_.nodes_[id];
    n.first_attribute = first;
    n.attribute_count = count;
    if (empty) {
        if (!in_entity()) n.range_end = static_cast<std::uint32_t>(p_ - base_);
        // An empty element has no end tag, so its declarations go out of scope here. Otherwise the
        // old count travels with the Open entry and read_end_tag drops them.
        pop_bindings(bindings_before);
    } else {
        open_.push_back(Open{id, qname, bindings_before});
    }
    return true;
}

bool Reader::read_attribute() {
    const char* name_at = p_;
    std::string_view qname = read_name();
    if (qname.empty()) return fail("expected an attribute name, '>' or '/>'");
    skip_space();
    if (!expect('=', "'=' after an attribute name")) return false;
    skip_space();
    if (at_end() || (*p_ != '"' && *p_ != '\'')) return fail("expected a quoted attribute value");
    char quote = *p_++;
    const char* v = p_;
    const char* close = nullptr;
    bool plain = true;
    // Finds the closing quote and notes whether the value can be used as written. find_any jumps
    // to the next byte that matters, and the loop's ++q steps over one that only needs decoding.
    // The other kind of quote is ordinary text.
    for (const char* q = v; q < end_; ++q) {
        q = quote == '"' ? find_any<'"', '<', '&', '\t', '\n', '\r'>(q, end_)
                         : find_any<'\'', '<', '&', '\t', '\n', '\r'>(q, end_);
        if (q == end_) break;
        char c = *q;
        if (c == quote) {
            close = q;
            break;
        }
        if (c == '<') return fail_at(q, "'<' in an attribute value");
        plain = false;
    }
    if (!close) return fail_at(v - 1, "unclosed attribute value");
    p_ = close + 1;
    if (doc_.attributes_.size() >= UINT32_MAX) return fail_at(name_at, "too many attributes");
    Attribute& a = doc_.attributes_.emplace_back();
    a.name_data_ = qname.data();  // the qualified name until resolve_namespaces splits it
    a.name_size_ = static_cast<std::uint32_t>(qname.size());
    const ByteRange range = range_of(name_at, p_);
    a.range_start_ = static_cast<std::uint32_t>(range.start);
    a.range_end_ = static_cast<std::uint32_t>(range.end);
    // An attribute that comes from an entity has no place of its own in the document text, so it
    // is not editable and value_start_ falls back to the start of its range.
    a.editable_ = !in_entity();
    a.value_start_ = a.editable_ ? static_cast<std::uint32_t>(v - base_) : a.range_start_;
    std::string_view value(v, static_cast<std::size_t>(close - v));
    // A plain value stays a view of the input. The reference `a` remains valid over the call,
    // since decoding a value adds no attributes.
    if (!plain && !attribute_value(v, close, value)) return false;
    a.value_data_ = value.data();
    a.value_size_ = static_cast<std::uint32_t>(value.size());
    return true;
}

// The decoded attribute value: references expanded (entities through nested replacement
// texts, walked with a stack), white space characters turned into blanks.
bool Reader::attribute_value(const char* from, const char* to, std::string_view& out) {
    // The stack and the value are the reader's, kept from one attribute to the next.
    std::vector<ValueFrame>& stack = value_stack_;
    // The bottom frame is the value as written, each frame above it an entity's replacement text.
    // Assigning also drops frames left from an earlier value.
    stack.assign(1, ValueFrame{from, to, NO_ENTITY});
    std::string& value = value_scratch_;
    value.clear();
    const char* outer_at = from;
    while (!stack.empty()) {
        ValueFrame& f = stack.back();
        if (f.p >= f.end) {
            if (f.entity != NO_ENTITY) entities_[f.entity].active = false;
            stack.pop_back();
            continue;
        }
        char c = *f.p;
        // Errors inside a replacement text are reported at the reference in the written value that
        // led there, kept in outer_at.
        const char* at = stack.size() == 1 ? f.p : outer_at;
        // read_attribute has already refused a '<' in the written value, so from there this one
        // can only come from a replacement text. A character reference to '<' is appended below
        // without passing this check.
        if (c == '<') return fail_at(at, "'<' in an attribute value");
        if (c == '&') {
            Reference r;
            if (!read_reference(f.p, f.end, r)) return false;
            if (!r.named) {
                // Appended as it is, without turning white space into blanks: "&#10;" remains a
                // line feed, while a line feed written directly becomes a blank.
                append_utf8(value, r.code);
                f.p = r.after;
                continue;
            }
            if (stack.size() == 1) outer_at = f.p;
            if (stack.size() > MAX_ENTITY_DEPTH) return fail_at(outer_at, "entity references nest too deeply");
            std::uint32_t index = 0;
            if (!entity_for(r.name, outer_at, true, index)) return false;
            // Has to precede the push, which may move the stack's storage and leave `f` dangling.
            f.p = r.after;
            Entity& e = entities_[index];
            e.active = true;
            stack.push_back(ValueFrame{e.value.data(), e.value.data() + e.value.size(), index});
            continue;
        }
        if (c == '\t' || c == '\n') {
            value += ' ';
        } else if (c == '\r') {
            value += ' ';
            // CR LF counts as one line end and gives one blank, not two.
            if (f.p + 1 < f.end && f.p[1] == '\n') ++f.p;
        } else {
            value += c;
        }
        ++f.p;
    }
    out = store(value);
    return true;
}

// Bindings are looked up through the innermost binding of each prefix, so deep nesting with a
// declaration at every level costs no scan of the scope.
std::uint32_t Reader::lookup_namespace_index(std::string_view prefix) const {
    // Index 0 is the answer for a prefix without a binding and for an element outside any default
    // namespace. A default namespace undeclared with xmlns="" has a binding and thus an entry of
    // its own, whose URI is empty.
    std::size_t index = NO_BINDING;
    if (prefix.empty()) {
        index = default_binding_;
    } else if (!innermost_.empty()) {
        auto it = innermost_.find(prefix);
        if (it != innermost_.end()) index = it->second;
    }
    return index == NO_BINDING ? 0 : bindings_[index].namespace_index;
}

std::string_view Reader::lookup_namespace(std::string_view prefix) const {
    return doc_.namespaces_[lookup_namespace_index(prefix)];
}

// Each declaration adds its own entry to namespaces_, even for a URI seen before. Those entries
// outlive the binding, because nodes refer to them by index.
void Reader::push_binding(std::string_view prefix, std::string_view uri) {
    std::size_t index = bindings_.size();
    if (doc_.namespaces_.size() >= UINT32_MAX) throw std::bad_alloc();
    const auto namespace_index = static_cast<std::uint32_t>(doc_.namespaces_.size());
    doc_.namespaces_.push_back(uri);
    if (prefix.empty()) {
        bindings_.push_back(Binding{prefix, default_binding_, namespace_index});
        default_binding_ = index;
    } else {
        // try_emplace leaves an existing entry alone, so it->second is still the outer binding and
        // can be saved as shadowed before it is replaced. If p is bound at index 0 and again at 3,
        // binding 3 remembers 0, and pop_bindings puts 0 back.
        auto [it, inserted] = innermost_.try_emplace(prefix, index);
        bindings_.push_back(Binding{prefix, inserted ? NO_BINDING : it->second, namespace_index});
        it->second = index;
    }
}

// Drops bindings from the newest down to the first `keep`. The order matters: each one restores
// what it shadowed, which is right only while it is the innermost for its prefix.
void Reader::pop_bindings(std::size_t keep) {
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

// Works in fixed order: declarations, the element's name, the other attributes, then duplicates.
// Until an attribute is split, local_name() holds its full name as written.
bool Reader::resolve_namespaces(NodeId id, std::string_view qname, const char* tag_at, std::uint32_t first,
                        std::uint32_t count) {
    Attribute* attrs = doc_.attributes_.data() + first;
    // Declarations first: they are in scope for the element's own name and attributes.
    for (std::uint32_t i = 0; i < count; ++i) {
        Attribute& a = attrs[i];
        std::string_view name = a.local_name();
        std::string_view value = a.value();
        const char* at = place_of(a);
        if (name == "xmlns") {
            if (value == XMLNS_NAMESPACE || value == XML_NAMESPACE) {
                return fail_at(at, "the namespace " + quote_name(value) + " cannot be the default namespace");
            }
            push_binding({}, value);
            a.set_namespace(XMLNS_NAMESPACE);
        } else if (name.size() > 6 && name.substr(0, 6) == "xmlns:") {
            std::string_view prefix, local;
            if (!split_qname(name, at, prefix, local)) return false;
            if (local == "xmlns") return fail_at(at, "the prefix 'xmlns' cannot be declared");
            if (local == "xml" && value != XML_NAMESPACE) {
                return fail_at(at, "the prefix 'xml' cannot be bound to another namespace");
            }
            if (local != "xml" && (value == XML_NAMESPACE || value == XMLNS_NAMESPACE)) {
                return fail_at(at, "the namespace " + quote_name(value) + " cannot be bound to a prefix");
            }
            // xmlns="" is accepted above, but a prefix needs a URI. Hence an empty or zero lookup
            // result for a prefix can be read as "not declared" further down.
            if (value.empty()) return fail_at(at, "the prefix " + quote_name(local) + " cannot be undeclared");
            push_binding(local, value);
            a.set_split_name(prefix, local);
            a.set_namespace(XMLNS_NAMESPACE);
        }
    }
    // The element's own name.
    {
        std::string_view prefix, local;
        if (!split_qname(qname, tag_at, prefix, local)) return false;
        NodeData& n = doc_.nodes_[id];
        n.set_local_name(local);
        n.prefix_size = static_cast<std::uint32_t>(prefix.size());
        if (prefix.empty()) {
            n.namespace_index = lookup_namespace_index({});
        } else if (prefix == "xml") {
            // The xml prefix works without a declaration: index 1 is used directly, with no
            // lookup.
            n.namespace_index = 1;
        } else if (prefix == "xmlns") {
            return fail_at(tag_at, "an element cannot have the prefix 'xmlns'");
        } else {
            n.namespace_index = lookup_namespace_index(prefix);
            if (n.namespace_index == 0) return fail_at(tag_at, "the prefix " + quote_name(prefix) + " is not declared");
        }
    }
    // Other attributes: a prefix resolves through the declarations; no prefix means no namespace.
    for (std::uint32_t i = 0; i < count; ++i) {
        Attribute& a = attrs[i];
        // The first pass has already split and marked these.
        if (a.namespace_uri() == XMLNS_NAMESPACE) continue;
        const char* at = place_of(a);
        std::string_view prefix, local;
        if (!split_qname(a.local_name(), at, prefix, local)) return false;
        if (prefix.empty()) continue;
        a.set_split_name(prefix, local);
        if (prefix == "xml") {
            a.set_namespace(XML_NAMESPACE);
        } else {
            a.set_namespace(lookup_namespace(prefix));
            if (a.namespace_size_ == 0) return fail_at(at, "the prefix " + quote_name(prefix) + " is not declared");
        }
    }
    // No two attributes with the same name, written or resolved. Few attributes are compared
    // pairwise; many are sorted by name first.
    auto report = [&](const Attribute& a) {
        return fail_at(place_of(a), "the attribute " + quote_name(a.qualified_name()) + " is given twice");
    };
    // At most 16 * 15 / 2 = 120 comparisons. Names count as equal by local name and namespace, so
    // a:x and b:x clash when both prefixes are bound to the same URI.
    if (count <= 16) {
        for (std::uint32_t i = 1; i < count; ++i) {
            for (std::uint32_t j = 0; j < i; ++j) {
                if (attrs[i].local_name() == attrs[j].local_name() && attrs[i].namespace_uri() == attrs[j].namespace_uri()) {
                    return report(attrs[i]);
                }
            }
        }
    } else {
        std::vector<std::uint32_t> order(count);
        for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
        auto key = [&](std::uint32_t i) { return std::pair(attrs[i].local_name(), attrs[i].namespace_uri()); };
        // Ties are broken by position, so within a run of equal names every entry but the first is
        // a repeat. For b, a, b, a the order is 1, 3, 0, 2, the repeats are 3 and 2, and 2 is
        // reported, just as the pairwise loop would.
        std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
            return key(x) != key(y) ? key(x) < key(y) : x < y;
        });
        // Of each run of equal names the second in the order written is reported, as above.
        std::uint32_t worst = UINT32_MAX;
        for (std::uint32_t k = 1; k < count; ++k) {
            if (key(order[k]) == key(order[k - 1])) worst = std::min(worst, order[k]);
        }
        if (worst != UINT32_MAX) return report(attrs[worst]);
    }
    return true;
}

bool Reader::read_end_tag() {
    const char* start = p_;
    p_ += 2;
    std::string_view qname = read_name();
    if (qname.empty()) return fail("expected an element name after '</'");
    skip_space();
    if (at_end() || *p_ != '>') return fail("expected '>' at the end of the end tag </" + shorten_for_message(qname) + ">");
    ++p_;
    // Elements opened before the current input began are out of reach. The check also makes sure
    // that open_.back() exists below.
    if (open_.size() <= inputs_.back().open_depth) {
        return fail_at(start, "the end tag </" + shorten_for_message(qname) +
                           (in_entity() ? "> closes an element opened outside the entity"
                                        : "> has no start tag"));
    }
    const Open& top = open_.back();
    // The names are compared as written, prefix included; two prefixes for the same namespace do
    // not match each other.
    if (top.qname != qname) {
        return fail_at(start, "the end tag </" + shorten_for_message(qname) + "> does not match the start tag <" +
                           shorten_for_message(top.qname) + ">");
    }
    NodeData& n = doc_.nodes_[top.id];
    if (!in_entity()) n.range_end = static_cast<std::uint32_t>(p_ - base_);
    // Nodes are appended in document order, so the subtree is the run from the element up to this
    // index. An element with id 3 and descendants 4 and 5 gets 6.
    n.subtree_end = static_cast<NodeId>(doc_.nodes_.size());
    // `top` refers into open_, so its count is used before the entry is popped.
    pop_bindings(top.bindings);
    open_.pop_back();
    return true;
}

}  // namespace tessavane::core::svg::xml
