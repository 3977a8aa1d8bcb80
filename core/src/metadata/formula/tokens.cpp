// The tokenizer of the formula language: words, numerals, texts, operators and punctuation.
#include "core/src/metadata/formula/tokens.hpp"

#include <charconv>
#include <limits>

#include "core/src/metadata/formula/text_support.hpp"

namespace tessavane::core::formula::syntax {

namespace {

struct OperatorText {
    std::string_view text;
    Op op;
};

// Longest first, so that "&&=" wins over "&&" and "<=" over "<".
constexpr OperatorText operator_texts[] = {
    {"&&=", Op::AndAssign}, {"||=", Op::OrAssign},
    {"==", Op::EqualEqual}, {"!=", Op::NotEqual}, {"<=", Op::LessEqual}, {">=", Op::GreaterEqual},
    {"&&", Op::AndAnd}, {"||", Op::OrOr}, {"+=", Op::PlusAssign}, {"-=", Op::MinusAssign},
    {"*=", Op::StarAssign}, {"/=", Op::SlashAssign}, {"%=", Op::PercentAssign},
    {"^=", Op::CaretAssign},
    {"+", Op::Plus}, {"-", Op::Minus}, {"*", Op::Star}, {"/", Op::Slash}, {"%", Op::Percent},
    {"^", Op::Caret}, {"<", Op::Less}, {">", Op::Greater}, {"!", Op::Bang}, {"=", Op::Assign},
};

// The operators a formula may write as words; the token keeps the word, so that messages name
// the operator as written.
constexpr OperatorText operator_words[] = {
    {"and", Op::AndAnd}, {"or", Op::OrOr}, {"not", Op::Bang}, {"lt", Op::Less}, {"le", Op::LessEqual},
    {"gt", Op::Greater}, {"ge", Op::GreaterEqual},
};

// These characters end a word wherever they stand, apart from the exponent sign that tokenize lets
// through. A lone & or | is listed too, though no operator is spelled that way.
bool is_special(char c) {
    switch (c) {
        case '+': case '-': case '*': case '/': case '%': case '^': case '=': case '!':
        case '<': case '>': case '&': case '|': case ',': case ';': case '(': case ')': case '"':
            return true;
        default:
            return false;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A word that is a mantissa with a trailing exponent letter ("1e", "2.5E"), which may go on
// with an exponent sign.
bool wants_exponent_sign(std::string_view word) {
    // At least one character must precede the letter, so a plain "e" is not taken for a mantissa.
    if (word.size() < 2 || (word.back() != 'e' && word.back() != 'E')) return false;
    bool digit = false;
    bool point = false;
    // Checks everything before the last letter: digits with at most one point. "0x1e" fails at the
    // x, so 0x1e+5 stays an addition.
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        if (is_digit(word[i])) {
            digit = true;
        } else if (word[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// The word must have its two-character prefix and valid digits, which word_token checks first;
// range is then the one thing left to fail.
std::expected<std::int64_t, Error> read_radix(std::string_view word, int base) {
    // Read as unsigned, so that 0xFFFFFFFFFFFFFFFF is recognised as too large instead of turning
    // into -1.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data() + 2, word.data() + word.size(), value, base);
    if (error == std::errc::result_out_of_range ||
        value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("the integer " + shorten_for_message(word) + " does not fit in 64 bits");
    }
    return static_cast<std::int64_t>(value);
}

// Checks every character, because from_chars would stop quietly at the first one it cannot use. An
// empty text does not count as digits.
bool all_digits_of(std::string_view digits, int base) {
    if (digits.empty()) return false;
    for (const char c : digits) {
        int d = -1;
        if (is_digit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0 || d >= base) return false;
    }
    return true;
}

// Classifies a word: a numeral, a boolean, or a name.
std::expected<Token, Error> word_token(std::string_view word) {
    // The tests run from the most specific to the least: operator words, booleans, prefixed
    // integers, decimal integers, floats. Whatever matches none of them is a name.
    Token token;
    token.text = word;
    for (const auto& candidate : operator_words) {
        if (word == candidate.text) {
            token.kind = Tok::Operator;
            token.op = candidate.op;
            return token;
        }
    }
    token.kind = Tok::Literal;
    if (word == "true" || word == "false") {
        token.value = Value(word == "true");
        return token;
    }
    // The prefix letter must be lower case. A word with a wrong digit, such as 0b12, passes on
    // through the later tests and ends up as a name.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'b' || word[1] == 'o')) {
        const int base = word[1] == 'x' ? 16 : word[1] == 'b' ? 2 : 8;
        if (all_digits_of(word.substr(2), base)) {
            auto value = read_radix(word, base);
            if (!value) return std::unexpected(value.error());
            token.value = Value(*value);
            return token;
        }
    }
    if (all_digits_of(word, 10)) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // 9223372036854775807 still fits; one more does not and becomes a float. Prefixed integers
        // differ here, as they are refused when too large.
        if (error == std::errc()) {
            token.value = Value(value);
            return token;
        }
        // Too large for an integer: it still reads as a decimal floating-point number.
    }
    // No sign is expected, since a leading - is an operator token of its own. The words inf and
    // nan are not numerals here and become names.
    if (auto value = detail::parse_unsigned_decimal(word)) {
        token.value = Value(*value);
        return token;
    }
    token.kind = Tok::Name;
    return token;
}

}  // namespace

// Each pass skips white space or a comment, or appends one token, and moves pos past what it used.
// The first error discards the tokens gathered so far.
std::expected<std::vector<Token>, Error> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // White space.
        {
            // Decodes on a copy of the position, so that a character that is not white space is
            // left for the tests below.
            std::size_t next = pos;
            if (is_white_space(decode_utf8(text, next))) {
                pos = next;
                continue;
            }
        }
        // Comments.
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            const std::size_t end = text.find("*/", pos + 2);
            if (end == std::string_view::npos) return fail("a comment /* is not closed with */");
            pos = end + 2;
            continue;
        }
        // Comments are tested before operators, or their first slash would be read as a division.
        // The line break itself is left for the white space test.
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
            continue;
        }
        Token token;
        if (c == '"') {
            // Collects the text with its escapes resolved, while token.text keeps the source form
            // with quotes and backslashes for messages.
            std::string literal;
            std::size_t i = pos + 1;
            bool closed = false;
            while (i < text.size()) {
                const char ch = text[i];
                if (ch == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (ch == '\\') {
                    // A backslash at the very end has nothing to escape; leaving the loop reports
                    // the text as not closed.
                    if (i + 1 >= text.size()) break;
                    const char escaped = text[i + 1];
                    if (escaped != '"' && escaped != '\\') {
                        // Decodes the whole character after the backslash, so the message does not
                        // cut a multi-byte one in half.
                        std::size_t after = i + 1;
                        decode_utf8(text, after);
                        return fail("\\" + std::string(text.substr(i + 1, after - i - 1)) +
                                    " is not an escape in a text: write \\\" or \\\\");
                    }
                    literal += escaped;
                    i += 2;
                    continue;
                }
                // Copying single bytes is enough: within a multi-byte UTF-8 character no byte
                // equals a quote or a backslash.
                literal += ch;
                ++i;
            }
            if (!closed) return fail("a text is not closed with \"");
            token.kind = Tok::Literal;
            token.text = text.substr(pos, i - pos);
            token.value = Value(std::move(literal));
            tokens.push_back(std::move(token));
            pos = i;
            continue;
        }
        // Must come before the operator branch, because is_special lists these characters too and
        // the operator table does not.
        if (c == '(' || c == ')' || c == ',' || c == ';') {
            token.kind = c == '(' ? Tok::Open : c == ')' ? Tok::Close : c == ',' ? Tok::Comma : Tok::Semicolon;
            token.text = text.substr(pos, 1);
            tokens.push_back(std::move(token));
            ++pos;
            continue;
        }
        if (is_special(c)) {
            bool found = false;
            for (const auto& candidate : operator_texts) {
                // Near the end of the text substr returns fewer characters, which simply fails to
                // match a longer operator.
                if (text.substr(pos, candidate.text.size()) == candidate.text) {
                    token.kind = Tok::Operator;
                    token.op = candidate.op;
                    token.text = text.substr(pos, candidate.text.size());
                    pos += candidate.text.size();
                    found = true;
                    break;
                }
            }
            if (!found) return fail(std::string("unknown operator ") + c);
            tokens.push_back(std::move(token));
            continue;
        }
        // A word: everything up to white space or a special character.
        std::size_t end = pos;
        while (end < text.size()) {
            if (is_special(text[end])) {
                // Keeps 1e-5 together as one numeral. In x-5 and 2-5 the part before the sign is
                // no mantissa with an exponent letter, and in 1e-x no digit follows, so the sign
                // ends the word.
                if ((text[end] == '+' || text[end] == '-') && end + 1 < text.size() &&
                    is_digit(text[end + 1]) && wants_exponent_sign(text.substr(pos, end - pos))) {
                    ++end;
                    continue;
                }
                break;
            }
            // Moves by whole characters, so that white space outside ASCII also ends a word and no
            // character is split.
            std::size_t next = end;
            if (is_white_space(decode_utf8(text, next))) break;
            end = next;
        }
        auto word = word_token(text.substr(pos, end - pos));
        if (!word) return std::unexpected(word.error());
        tokens.push_back(std::move(*word));
        pos = end;
    }
    // The closing End token means the list is not empty even for a blank formula.
    Token end;
    end.kind = Tok::End;
    tokens.push_back(std::move(end));
    return tokens;
}

std::string token_text(const Token& token) {
    // The End token has no source text, so messages need a phrase for it.
    if (token.kind == Tok::End) return "the end";
    return shorten_for_message(token.text);
}

// Operators do not count, including those that can stand before an operand, such as - and not.
bool starts_operand(const Token& token) {
    return token.kind == Tok::Literal || token.kind == Tok::Name || token.kind == Tok::Open;
}

}  // namespace tessavane::core::formula::syntax
