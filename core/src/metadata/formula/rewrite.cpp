/*
 * Translates a face's formula in a single pass from left to right, without checking that it is
 * valid. At each position rewrite_formula takes a text character, a word, a colour or one other
 * character, appends its translation and moves past it, so output is never scanned again.
 * read_identifier decides where words end.
 */
#include "core/src/metadata/formula/rewrite.hpp"

#include "core/src/metadata/formula/text_support.hpp"

namespace tessavane::core::formula {

namespace {

// Plain range tests, so the result depends neither on the locale nor on whether char is signed.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == ':'; }

// The operators written as words; the evaluator reads them as words, so that its messages name
// them as the face wrote them.
constexpr std::string_view keywords[] = {"and", "or", "not", "lt", "le", "gt", "ge"};

}  // namespace

// pos may equal the length, as after a final $, and gives an empty word; beyond it substr throws.
std::string_view read_identifier(std::string_view source, std::size_t pos) {
    std::size_t end = pos;
    while (end < source.size() && is_word_char(source[end])) ++end;
    return source.substr(pos, end - pos);
}

std::string rewrite_formula(std::string_view source) {
    std::string out;
    out.reserve(source.size() + 16);
    bool in_text = false;
    std::size_t pos = 0;
    // Every decision is on ASCII characters; other bytes (the rest of UTF-8 sequences among
    // them) are copied as they are, so the walk can go byte by byte.
    while (pos < source.size()) {
        const char c = source[pos];
        if (in_text) {
            out += c;
            ++pos;
            if (c == '"') {
                in_text = false;
            } else if (c == '\\' && pos < source.size()) {
                // The escaped character is copied together with its backslash, so \" does not end
                // the literal.
                out += source[pos];
                ++pos;
            }
            continue;
        }
        if (c == '"') {
            out += c;
            ++pos;
            in_text = true;
        } else if (c == '$') {
            const std::string_view word = read_identifier(source, pos + 1);
            // The word is consumed here, so $and becomes __and and gets no blanks as an operator.
            out += "__";
            out += word;
            pos += 1 + word.size();
        } else if (is_ascii_letter(c)) {
            const std::string_view word = read_identifier(source, pos);
            bool replaced = false;
            for (const std::string_view keyword : keywords) {
                // Only whole words in lower case match: order and AND stay as they are.
                if (word == keyword) {
                    out += ' ';
                    out += keyword;
                    out += ' ';
                    replaced = true;
                    break;
                }
            }
            if (!replaced) out += word;
            pos += word.size();
        } else if (c == '#') {
            // Takes the full run of letters and digits before judging it, so #1234567 is not read
            // as a colour followed by a 7. #FFAA00 becomes "#ffaa00", while #fff is copied
            // unchanged.
            std::size_t end = pos + 1;
            while (end < source.size() && (is_ascii_letter(source[end]) || is_ascii_digit(source[end]))) ++end;
            const std::string_view written = source.substr(pos, end - pos);
            const auto color = written.size() == 7 ? parse_color(written) : std::nullopt;
            if (color) {
                out += '"';
                out += format_color(*color);
                out += '"';
            } else {
                out += written;
            }
            pos = end;
        } else {
            out += c;
            ++pos;
        }
    }
    return out;
}

}  // namespace tessavane::core::formula
