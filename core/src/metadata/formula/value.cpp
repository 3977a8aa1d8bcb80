/*
 * Compares values and turns them into text, plain for the language's own text form and worded for
 * error messages. Branches follow the alternative held in `data`, and two functions use its index
 * directly. Tuples are walked by recursion, which stays shallow because of `max_tuple_depth`. Both
 * text forms go through `append_text`, whose flag decides whether a text at the top level is
 * quoted.
 */
#include "core/src/metadata/formula/value.hpp"

#include "core/src/metadata/formula/text_support.hpp"

namespace tessavane::core::formula {

// Leaves `out` untouched when it returns false. Integers beyond 2^53 in magnitude may be rounded
// by the conversion.
bool Value::as_float(double& out) const {
    if (const auto* i = if_integer()) {
        out = static_cast<double>(*i);
        return true;
    }
    if (const auto* f = if_float()) {
        out = *f;
        return true;
    }
    return false;
}

bool values_equal(const Value& a, const Value& b) {
    // Past this check both values hold the same alternative, so the pointers taken from `b` below
    // can be dereferenced without a test.
    if (a.data.index() != b.data.index()) return false;
    if (const auto* ta = a.if_tuple()) {
        const auto& tb = *b.if_tuple();
        if (ta->items.size() != tb.items.size()) return false;
        for (std::size_t i = 0; i < ta->items.size(); ++i) {
            if (!values_equal(ta->items[i], tb.items[i])) return false;
        }
        return true;
    }
    if (const auto* i = a.if_integer()) return *i == *b.if_integer();
    if (const auto* f = a.if_float()) return *f == *b.if_float();  // IEEE: NaN equals nothing
    if (const auto* v = a.if_boolean()) return *v == *b.if_boolean();
    if (const auto* s = a.if_text()) return *s == *b.if_text();
    return true;  // both empty
}

std::string_view kind_name(const Value& v) {
    // Indexed by the variant's alternative, so the names must stay in the order of `Value::Data`.
    static constexpr std::string_view names[] = {"empty", "integer", "float", "boolean", "text", "tuple"};
    return names[v.data.index()];
}

namespace {

void append_text(std::string& out, const Value& v, bool quote_texts) {
    if (v.is_empty()) {
        out += "()";
    } else if (const auto* i = v.if_integer()) {
        out += std::to_string(*i);
    } else if (const auto* f = v.if_float()) {
        out += detail::format_float(*f);
    } else if (const auto* b = v.if_boolean()) {
        out += *b ? "true" : "false";
    } else if (const auto* s = v.if_text()) {
        out += quote_texts ? escape_debug(*s) : *s;
    } else if (const auto* t = v.if_tuple()) {
        out += '(';
        for (std::size_t i = 0; i < t->items.size(); ++i) {
            if (i) out += ", ";
            // Texts inside a tuple are quoted whatever the caller asked, so a comma within one
            // cannot pass for a separator.
            append_text(out, t->items[i], true);
        }
        out += ')';
    }
}

}  // namespace

std::string to_text(const Value& v) {
    std::string out;
    append_text(out, v, false);
    return out;
}

std::string describe(const Value& v) {
    std::string out;
    if (v.is_empty()) return "the empty value";
    if (v.if_boolean()) return to_text(v);
    if (v.if_integer()) out = "the integer ";
    if (v.if_float()) out = "the float ";
    if (v.if_text()) out = "the text ";
    if (v.if_tuple()) out = "the tuple ";
    append_text(out, v, true);
    if (out.size() > 200) {
        // Long values are cut in messages; the cut falls between UTF-8 characters.
        std::size_t cut = 190;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        // `out[cut]` is the first byte dropped: if a two-byte character fills bytes 189 and 190,
        // the cut steps back to 189 and drops it whole.
        out.resize(cut);
        out += "...";
    }
    return out;
}

}  // namespace tessavane::core::formula
