/*
 * Turns formula text into a flat list of postfix instructions and runs them on a value stack.
 * Program::parse first cuts the text into tokens, then Parser orders them with one stack of
 * waiting operators and one of finished operands, writing code, constants, names and the needed
 * stack depth into the Program. Program::evaluate walks that code once from front to back, asks
 * the context for variables and functions, and takes built-ins where the context has no answer.
 * Syntax errors thus end parsing, while wrong types, arithmetic overflow, unknown names and
 * assignments show up during evaluation.
 */
#include "core/src/metadata/formula/evaluator.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/src/metadata/formula/builtins.hpp"
#include "core/src/metadata/formula/text_support.hpp"

namespace tessavane::core::formula {

namespace {

// Errors built here have the kind Other and a finished message; an unknown variable is the one
// error in this code that gets its own kind, in evaluate.
std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{Error::Kind::Other, std::move(message)});
}

// ---- tokens ----------------------------------------------------------------------------------

enum class Tok { Literal, Name, Operator, Open, Close, Comma, Semicolon, End };

// Operators as the tokenizer reads them.
enum class Op : std::uint8_t {
    Plus, Minus, Star, Slash, Percent, Caret,
    EqualEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    AndAnd, OrOr, Bang,
    // The assignment operators must stay last and in the order of assign_texts: is_assignment
    // tests for Assign or later, and the parser stores the distance from Assign as an index into
    // those texts. StarAssign is 3 after Assign, which selects "*=".
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, CaretAssign,
    AndAssign, OrAssign,
};

constexpr std::string_view assign_texts[] = {"=", "+=", "-=", "*=", "/=", "%=", "^=", "&&=", "||="};

bool is_assignment(Op op) { return op >= Op::Assign; }

// The text is a view into the formula being parsed, so tokens must not outlive it. A text literal
// keeps its quotes and escapes here, for messages, while the value holds the unescaped characters.
struct Token {
    Tok kind = Tok::End;
    std::string_view text;
    Op op = Op::Plus;
    Value value;  // literals
};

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

// These characters end a word. Dots, colons and bytes outside ASCII are not among them, so
// math::abs is read as one word. A lone & or | also ends a word although no operator is spelled
// that way.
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
    if (word.size() < 2 || (word.back() != 'e' && word.back() != 'E')) return false;
    bool digit = false;
    bool point = false;
    // The loop leaves out the last character, already known to be the exponent letter, and accepts
    // digits with at most one point before it. In 0xe-1 the x makes this fail, so the minus stays
    // an operator and the result is 14 - 1 = 13.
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

// The word must have a two-character prefix followed by digits that all_digits_of has accepted for
// this base; the parse starts after the prefix and does not check where it stopped.
std::expected<std::int64_t, Error> read_radix(std::string_view word, int base) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data() + 2, word.data() + word.size(), value, base);
    // Reading into an unsigned type catches both cases: more than 64 bits gives the range error,
    // and 0x8000000000000000 fits the unsigned type but is above the signed maximum. Such a
    // numeral is refused, unlike a decimal one, which goes on to be read as floating point.
    if (error == std::errc::result_out_of_range ||
        value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("the integer " + std::string(word) + " does not fit in 64 bits");
    }
    return static_cast<std::int64_t>(value);
}

// An empty run is no numeral. The letters a to f count as 10 to 15 in either case and are then
// measured against the base, so "12" fails in base 2 and "fF" passes in base 16.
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
    Token token;
    token.text = word;
    token.kind = Tok::Literal;
    if (word == "true" || word == "false") {
        token.value = Value(word == "true");
        return token;
    }
    // Only lower-case prefixes are recognised. A word whose digits do not suit its prefix, such as
    // 0b12, is no error here but falls through to the later tests.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'b' || word[1] == 'o')) {
        const int base = word[1] == 'x' ? 16 : word[1] == 'b' ? 2 : 8;
        if (all_digits_of(word.substr(2), base)) {
            auto value = read_radix(word, base);
            if (!value) return std::unexpected(value.error());
            token.value = Value(*value);
            return token;
        }
    }
    // Integers are tried before floating point so that 12 stays an integer and gets exact,
    // overflow-checked arithmetic. A minus sign is never part of the word; it arrives as an
    // operator of its own.
    if (all_digits_of(word, 10)) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error == std::errc()) {
            token.value = Value(value);
            return token;
        }
        // Too large for an integer: it still reads as a decimal floating-point number.
    }
    if (auto value = detail::parse_unsigned_decimal(word)) {
        token.value = Value(*value);
        return token;
    }
    // Whatever is no boolean and no numeral is a name. Whether it means a variable or a function
    // is decided by the parser from the token after it.
    token.kind = Tok::Name;
    return token;
}

std::expected<std::vector<Token>, Error> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // White space.
        {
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
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
            while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
            continue;
        }
        Token token;
        if (c == '"') {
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
                    // A backslash as the last character leaves the text open, so the loop stops
                    // and the missing quote is reported instead of reading past the end.
                    if (i + 1 >= text.size()) break;
                    const char escaped = text[i + 1];
                    if (escaped != '"' && escaped != '\\') {
                        // The whole UTF-8 character is decoded to find its length, so the message
                        // quotes it complete rather than just its first byte.
                        std::size_t after = i + 1;
                        decode_utf8(text, after);
                        return fail("\\" + std::string(text.substr(i + 1, after - i - 1)) +
                                    " is not an escape in a text: write \\\" or \\\\");
                    }
                    literal += escaped;
                    i += 2;
                    continue;
                }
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
                // The first match wins, which makes the order of the table decide: for "<=" the
                // two-character entry is met before "<". Near the end of the text substr gives a
                // shorter piece, which simply does not match.
                if (text.substr(pos, candidate.text.size()) == candidate.text) {
                    token.kind = Tok::Operator;
                    token.op = candidate.op;
                    token.text = text.substr(pos, candidate.text.size());
                    pos += candidate.text.size();
                    found = true;
                    break;
                }
            }
            // Reached by a single & or |, which is special but has no entry in the table.
            if (!found) return fail(std::string("unknown operator ") + c);
            tokens.push_back(std::move(token));
            continue;
        }
        // A word: everything up to white space or a special character.
        std::size_t end = pos;
        while (end < text.size()) {
            if (is_special(text[end])) {
                // A sign normally ends the word. It is kept when a digit follows and the word so
                // far is a number ending in e, so 1e-5 is one numeral, while x1e-5 is the name x1e
                // minus 5.
                if ((text[end] == '+' || text[end] == '-') && end + 1 < text.size() &&
                    is_digit(text[end + 1]) && wants_exponent_sign(text.substr(pos, end - pos))) {
                    ++end;
                    continue;
                }
                break;
            }
            std::size_t next = end;
            if (is_white_space(decode_utf8(text, next))) break;
            end = next;
        }
        auto word = word_token(text.substr(pos, end - pos));
        if (!word) return std::unexpected(word.error());
        tokens.push_back(std::move(*word));
        pos = end;
    }
    // The closing End token lets the parser look one token past any name or opening parenthesis
    // without a bounds check, and gives it a place to apply the operators still waiting.
    Token end;
    end.kind = Tok::End;
    tokens.push_back(std::move(end));
    return tokens;
}

std::string token_text(const Token& token) {
    if (token.kind == Tok::End) return "the end";
    std::string_view text = token.text;
    if (text.size() > 60) {
        // Long tokens are cut to at most 50 bytes. The cut moves back while it stands on a UTF-8
        // continuation byte, so no character is split in the message.
        std::size_t cut = 50;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        return std::string(text.substr(0, cut)) + "...";
    }
    return std::string(text);
}

// Tells a call from a variable: f 2, f x and f (x) are calls because an operand follows the name.
// An operator does not count, so f -2 is the variable f minus 2, and a negative argument needs
// parentheses.
bool starts_operand(const Token& token) {
    return token.kind == Tok::Literal || token.kind == Tok::Name || token.kind == Tok::Open;
}

// Binding strength, tightest first in the language's table.
enum Precedence : int {
    PrecSequence = 1,
    PrecComma = 2,
    PrecAssign = 3,
    PrecOr = 4,
    PrecAnd = 5,
    PrecCompare = 6,
    PrecAdd = 7,
    PrecMultiply = 8,
    // A sign binds more loosely than a power, so -2 ^ 2 is -(2 ^ 2), which gives -4. A call binds
    // tightest, so f 2 ^ 3 raises the result of f 2.
    PrecUnary = 9,
    PrecPower = 10,
    PrecCall = 11,
};

struct BinaryInfo {
    OpCode code;
    int precedence;
};

BinaryInfo binary_info(Op op) {
    switch (op) {
        case Op::Plus: return {OpCode::Add, PrecAdd};
        case Op::Minus: return {OpCode::Subtract, PrecAdd};
        case Op::Star: return {OpCode::Multiply, PrecMultiply};
        case Op::Slash: return {OpCode::Divide, PrecMultiply};
        case Op::Percent: return {OpCode::Remainder, PrecMultiply};
        case Op::Caret: return {OpCode::Power, PrecPower};
        case Op::EqualEqual: return {OpCode::Equal, PrecCompare};
        case Op::NotEqual: return {OpCode::NotEqual, PrecCompare};
        case Op::Less: return {OpCode::Less, PrecCompare};
        case Op::LessEqual: return {OpCode::LessEqual, PrecCompare};
        case Op::Greater: return {OpCode::Greater, PrecCompare};
        case Op::GreaterEqual: return {OpCode::GreaterEqual, PrecCompare};
        case Op::AndAnd: return {OpCode::And, PrecAnd};
        case Op::OrOr: return {OpCode::Or, PrecOr};
        // The assignment operators all share one instruction; which of them was written is kept
        // apart in Entry::assign_op. The ! operator would land here too, but run refuses it first.
        default: return {OpCode::Assign, PrecAssign};
    }
}

}  // namespace

// ---- parser: operator precedence with explicit stacks ------------------------------------------

class Parser {
public:
    explicit Parser(Program& program) : program_(program) {}

    // Alternates between two states, awaiting a value and awaiting an operator. Values are emitted
    // at once and operators wait on the stack until a weaker or equal one, a closing parenthesis
    // or the end releases them. For 2 + 3 * 4 the + stays waiting while * is pushed above it, and
    // the end releases * first, giving 2, 3, 4, Multiply, Add. The tokens must end with End.
    std::expected<void, Error> run(const std::vector<Token>& tokens) {
        if (tokens.size() == 1) {  // nothing but white space and comments
            emit({OpCode::Empty});
            push_operand(false, 0);
            return {};
        }
        bool expect_operand = true;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (expect_operand) {
                switch (token.kind) {
                    case Tok::Literal:
                        emit({OpCode::Constant, 0, -1, add_constant(token.value)});
                        push_operand(false, 0);
                        expect_operand = false;
                        break;
                    case Tok::Name: {
                        // The next token exists because a name is never the last one; End follows
                        // at the latest.
                        if (starts_operand(tokens[i + 1])) {
                            // A call: the name applies to the operand that follows.
                            const std::uint32_t index = function_index(token.text);
                            // The state still awaits a value, so calls chain to the right: f g 2
                            // is f applied to g 2. An unknown built-in index of -1 is no error
                            // yet, since the context may supply the function at evaluation.
                            operators_.push_back({Entry::Prefix, OpCode::Call, PrecCall, index, 0,
                                                  find_builtin(token.text), token.text});
                        } else {
                            const std::uint32_t index = name_index(token.text);
                            emit({OpCode::Variable, 0, -1, index});
                            push_operand(true, index);
                            expect_operand = false;
                        }
                        break;
                    }
                    case Tok::Operator:
                        if (token.op == Op::Minus) {
                            operators_.push_back({Entry::Prefix, OpCode::Negate, PrecUnary, 0, 0, -1, token.text});
                        } else if (token.op == Op::Bang) {
                            operators_.push_back({Entry::Prefix, OpCode::Not, PrecUnary, 0, 0, -1, token.text});
                        } else {
                            return fail("a value is missing before " + token_text(token));
                        }
                        break;
                    case Tok::Open:
                        // Empty parentheses are a value of their own, which is how f() gets an
                        // empty argument. Both tokens are consumed here, so the closing one never
                        // looks for a waiting Open entry.
                        if (tokens[i + 1].kind == Tok::Close) {
                            emit({OpCode::Empty});
                            push_operand(false, 0);
                            expect_operand = false;
                            ++i;
                        } else {
                            operators_.push_back({Entry::Open, OpCode::Nothing, 0, 0, 0, -1, token.text});
                        }
                        break;
                    // A formula that stops after an operator, a comma or a semicolon ends up here;
                    // a trailing semicolon is therefore an error.
                    case Tok::End:
                        return fail("a value is missing at the end");
                    default:
                        return fail("a value is missing before " + token_text(token));
                }
                continue;
            }
            switch (token.kind) {
                case Tok::Operator: {
                    if (token.op == Op::Bang) return fail("! stands before a value, not between two");
                    const BinaryInfo info = binary_info(token.op);
                    // Operators of equal strength are applied before the new one is pushed, so
                    // they group to the left: 10 - 4 - 3 gives 3, and 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2,
                    // which is 64.
                    if (auto r = reduce_while(info.precedence); !r) return r;
                    Entry entry{is_assignment(token.op) ? Entry::Assign : Entry::Binary, info.code,
                                info.precedence, 0, 0, -1, token.text};
                    if (is_assignment(token.op)) {
                        entry.assign_op = static_cast<std::uint8_t>(static_cast<int>(token.op) - static_cast<int>(Op::Assign));
                    }
                    operators_.push_back(entry);
                    expect_operand = true;
                    break;
                }
                case Tok::Comma:
                    // One more than the comma's strength leaves an earlier comma on the stack, so
                    // that 1, 2, 3 grows one entry with two commas and becomes a single tuple of
                    // three, not a pair inside a pair. Parentheses keep their own entry, so (1,
                    // 2), 3 does nest.
                    if (auto r = reduce_while(PrecComma + 1); !r) return r;
                    if (!operators_.empty() && operators_.back().kind == Entry::Comma) {
                        ++operators_.back().count;
                    } else {
                        operators_.push_back({Entry::Comma, OpCode::Tuple, PrecComma, 1, 0, -1, token.text});
                    }
                    expect_operand = true;
                    break;
                case Tok::Semicolon:
                    if (auto r = reduce_while(PrecSequence); !r) return r;
                    operators_.push_back({Entry::Binary, OpCode::Sequence, PrecSequence, 0, 0, -1, token.text});
                    expect_operand = true;
                    break;
                case Tok::Close: {
                    if (auto r = reduce_while(PrecSequence); !r) return r;
                    // The reduction stops just at an Open entry or at the bottom of the stack, so
                    // anything but Open here means that the parenthesis was never opened.
                    if (operators_.empty() || operators_.back().kind != Entry::Open) {
                        return fail(") has no matching (");
                    }
                    operators_.pop_back();
                    // A name in parentheses is an ordinary value and no longer an assignment
                    // target, so (a) = 1 is refused.
                    operands_.back().plain_name = false;
                    break;
                }
                case Tok::End: {
                    if (auto r = reduce_while(PrecSequence); !r) return r;
                    // All other kinds of entry have been applied by now; what remains can only be
                    // an Open whose partner never came.
                    if (!operators_.empty()) return fail("( is not closed with )");
                    break;
                }
                default:
                    // Two values stand side by side, as in 2 3 or (a) b. A name before a value
                    // does not get here, because it was taken as a call.
                    return fail("an operator is missing before " + token_text(token));
            }
        }
        return {};
    }

private:
    struct Entry {
        enum Kind { Open, Prefix, Binary, Comma, Assign } kind;
        OpCode code;
        int precedence;
        std::uint32_t count;  // Comma: the number of commas; Call: the function index
        // The distance from Op::Assign, used at evaluation to name the operator in the message.
        std::uint8_t assign_op;
        std::int32_t builtin;
        std::string_view text;
    };
    // Describes one finished value on the parser's side. As long as plain_name holds, start is the
    // position of its Variable instruction and name its index in the name list; assignment needs
    // both. Once an operator has been applied, the flag is cleared and the other two are not read.
    struct Operand {
        std::size_t start;
        bool plain_name;
        std::uint32_t name;
    };

    // Appends an instruction and follows how many values the stack will hold after it. The highest
    // count becomes max_stack_, the fixed capacity evaluate relies on, so an instruction with a
    // new stack effect must be accounted for here.
    void emit(Instruction instruction) {
        switch (instruction.op) {
            case OpCode::Constant: case OpCode::Empty: case OpCode::Variable:
                ++depth_;
                break;
            case OpCode::Negate: case OpCode::Not: case OpCode::Call: case OpCode::Assign:
            case OpCode::Nothing:
                break;
            case OpCode::Tuple:
                // A tuple takes its items off and puts one value back: three items lower the depth
                // by 2.
                depth_ -= instruction.index - 1;
                break;
            default:
                // The remaining instructions take two values and leave one; Sequence is among
                // them, as it drops its left value.
                --depth_;
        }
        if (depth_ > program_.max_stack_) program_.max_stack_ = depth_;
        program_.code_.push_back(instruction);
    }

    // Must directly follow the emit of the value's instruction, because it records the position of
    // the last one.
    void push_operand(bool plain_name, std::uint32_t name) {
        operands_.push_back({program_.code_.size() - 1, plain_name, name});
    }

    // Equal literals are not merged; each occurrence gets its own constant.
    std::uint32_t add_constant(const Value& value) {
        program_.constants_.push_back(value);
        return static_cast<std::uint32_t>(program_.constants_.size() - 1);
    }

    // The index of `name` in `list`, added at the end when new. The index map keeps this linear
    // in the number of names; its keys view the text being parsed, which outlives the parser.
    static std::uint32_t intern(std::vector<std::string>& list,
                                std::unordered_map<std::string_view, std::uint32_t>& indices,
                                std::string_view name) {
        const auto [it, added] = indices.try_emplace(name, static_cast<std::uint32_t>(list.size()));
        if (added) list.emplace_back(name);
        return it->second;
    }
    std::uint32_t name_index(std::string_view name) { return intern(program_.names_, name_indices_, name); }
    std::uint32_t function_index(std::string_view name) {
        return intern(program_.functions_, function_indices_, name);
    }

    // Applies every stacked operator that binds at least as tightly as `precedence`.
    std::expected<void, Error> reduce_while(int precedence) {
        // An Open entry is a wall: operators outside a parenthesis wait until the inside is
        // complete. The entry is copied before it is popped, since reduce still needs it.
        while (!operators_.empty() && operators_.back().kind != Entry::Open &&
               operators_.back().precedence >= precedence) {
            const Entry entry = operators_.back();
            operators_.pop_back();
            if (auto r = reduce(entry); !r) return r;
        }
        return {};
    }

    // The operands' instructions are already in the code, so emitting the operator now puts it
    // after them, which is the order evaluate needs. The operand stack is then reduced to one
    // entry for the result.
    std::expected<void, Error> reduce(const Entry& entry) {
        switch (entry.kind) {
            case Entry::Prefix: {
                Instruction instruction{entry.code};
                if (entry.code == OpCode::Call) {
                    instruction.index = entry.count;
                    instruction.builtin = entry.builtin;
                }
                emit(instruction);
                operands_.back().plain_name = false;
                return {};
            }
            case Entry::Binary: {
                emit({entry.code});
                // The right operand goes and the left one stays to stand for the result, which is
                // no longer a plain name: a + b = 1 is refused as a whole.
                operands_.pop_back();
                operands_.back().plain_name = false;
                return {};
            }
            case Entry::Assign: {
                const Operand right = operands_.back();
                operands_.pop_back();
                Operand& left = operands_.back();
                (void)right;
                if (!left.plain_name) {
                    return fail("the left side of " + std::string(entry.text) + " must be a name");
                }
                // The target has already been emitted as a read. It is blanked in place so that
                // the positions of later instructions hold and evaluation does not look the name
                // up. Its value will never be pushed, so the depth is lowered to match. For x = 2
                // the code becomes Nothing, Constant, Assign.
                program_.code_[left.start].op = OpCode::Nothing;
                --depth_;
                emit({OpCode::Assign, entry.assign_op, -1, left.name});
                left.plain_name = false;
                return {};
            }
            case Entry::Comma: {
                // There is one more item than commas. The items are the topmost operands, and the
                // first of them stays as the entry for the tuple.
                const std::uint32_t items = entry.count + 1;
                emit({OpCode::Tuple, 0, -1, items});
                operands_.resize(operands_.size() - (items - 1));
                operands_.back().plain_name = false;
                return {};
            }
            case Entry::Open:
                break;
        }
        return {};
    }

    Program& program_;
    std::unordered_map<std::string_view, std::uint32_t> name_indices_;
    std::unordered_map<std::string_view, std::uint32_t> function_indices_;
    std::vector<Entry> operators_;
    std::vector<Operand> operands_;
    std::size_t depth_ = 0;
};

// Tokens and the parser's index maps view the text only during this call; names are copied into
// the program, which can therefore outlive the text. On an error the partly built program is
// discarded.
std::expected<Program, Error> Program::parse(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(tokens.error());
    Program program;
    Parser parser(program);
    if (auto result = parser.run(*tokens); !result) return std::unexpected(result.error());
    return program;
}

// Covers names read and names on the left of an assignment, since both are entered in the same
// list. Function names are kept apart: f(x) uses x but not f.
bool Program::uses_variable(std::string_view name) const {
    for (const auto& known : names_) {
        if (known == name) return true;
    }
    return false;
}

// ---- evaluation --------------------------------------------------------------------------------

namespace {

constexpr std::string_view op_text(OpCode op) {
    switch (op) {
        case OpCode::Add: return "+";
        case OpCode::Subtract: return "-";
        case OpCode::Multiply: return "*";
        case OpCode::Divide: return "/";
        case OpCode::Remainder: return "%";
        case OpCode::Power: return "^";
        case OpCode::Equal: return "==";
        case OpCode::NotEqual: return "!=";
        case OpCode::Less: return "<";
        case OpCode::LessEqual: return "<=";
        case OpCode::Greater: return ">";
        case OpCode::GreaterEqual: return ">=";
        case OpCode::And: return "&&";
        case OpCode::Or: return "||";
        default: return "?";
    }
}

std::unexpected<Error> operand_error(OpCode op, std::string_view needs, const Value& a, const Value& b) {
    return fail(std::string(op_text(op)) + " needs " + std::string(needs) + ", not " + describe(a) +
                " and " + describe(b));
}

std::unexpected<Error> overflow(std::int64_t a, OpCode op, std::int64_t b) {
    return fail("integer overflow in " + std::to_string(a) + " " + std::string(op_text(op)) + " " +
                std::to_string(b));
}

// Overwrites in place when the value already holds an integer; otherwise the former content, such
// as a text, is destroyed and replaced. The new number is passed by value, so it may be computed
// from the value being overwritten.
void set_integer(Value& v, std::int64_t x) {
    if (auto* p = std::get_if<std::int64_t>(&v.data)) {
        *p = x;
    } else {
        v.data.emplace<std::int64_t>(x);
    }
}

void set_float(Value& v, double x) {
    if (auto* p = std::get_if<double>(&v.data)) {
        *p = x;
    } else {
        v.data.emplace<double>(x);
    }
}

void set_boolean(Value& v, bool x) {
    if (auto* p = std::get_if<bool>(&v.data)) {
        *p = x;
    } else {
        v.data.emplace<bool>(x);
    }
}

// Applies an arithmetic operator to a and b, leaving the result in a.
std::expected<void, Error> arithmetic(OpCode op, Value& a, const Value& b) {
    const auto* ia = a.if_integer();
    const auto* ib = b.if_integer();
    // Two integers stay in integer arithmetic except for powers, which go through floating point,
    // so 2 ^ 3 gives 8 as a floating-point number.
    if (ia && ib && op != OpCode::Power) {
        std::int64_t result = 0;
        switch (op) {
            case OpCode::Add:
                // The overflow builtins report a result that does not fit instead of letting
                // signed overflow happen, which would be undefined. Until set_integer runs, a
                // still holds its old number for the message.
                if (__builtin_add_overflow(*ia, *ib, &result)) return overflow(*ia, op, *ib);
                break;
            case OpCode::Subtract:
                if (__builtin_sub_overflow(*ia, *ib, &result)) return overflow(*ia, op, *ib);
                break;
            case OpCode::Multiply:
                if (__builtin_mul_overflow(*ia, *ib, &result)) return overflow(*ia, op, *ib);
                break;
            case OpCode::Divide:
                if (*ib == 0) return fail("division by zero in " + std::to_string(*ia) + " / 0");
                // The quotient would be 2^63, one more than the largest integer. Other quotients
                // are cut toward zero: 7 / 2 is 3 and -7 / 2 is -3.
                if (*ia == std::numeric_limits<std::int64_t>::min() && *ib == -1) return overflow(*ia, op, *ib);
                result = *ia / *ib;
                break;
            default:  // Remainder
                if (*ib == 0) return fail("division by zero in " + std::to_string(*ia) + " % 0");
                // A divisor of -1 leaves no remainder; testing it also avoids INT64_MIN % -1.
                result = *ib == -1 ? 0 : *ia % *ib;
                break;
        }
        set_integer(a, result);
        return {};
    }
    if (op == OpCode::Add) {
        // Joining appends to the left text itself, so a chain of additions extends one string
        // instead of building a new one at each step.
        if (auto* sa = std::get_if<std::string>(&a.data)) {
            if (const auto* sb = b.if_text()) {
                sa->append(*sb);
                return {};
            }
        }
    }
    double fa = 0;
    double fb = 0;
    if (!a.as_float(fa) || !b.as_float(fb)) {
        return operand_error(op, op == OpCode::Add ? "two numbers or two texts" : "two numbers", a, b);
    }
    double result = 0;
    // Floating-point operations report no errors: 1.0 / 0 gives infinity and a remainder by zero
    // gives NaN, while the same operators on two integers fail.
    switch (op) {
        case OpCode::Add: result = fa + fb; break;
        case OpCode::Subtract: result = fa - fb; break;
        case OpCode::Multiply: result = fa * fb; break;
        case OpCode::Divide: result = fa / fb; break;
        case OpCode::Remainder: result = std::fmod(fa, fb); break;
        default: result = std::pow(fa, fb); break;
    }
    set_float(a, result);
    return {};
}

// Applies an ordering operator to a and b, leaving the boolean in a.
std::expected<void, Error> compare(OpCode op, Value& a, const Value& b) {
    int order = 0;
    bool unordered = false;
    if (const auto* sa = a.if_text(), *sb = b.if_text(); sa && sb) {
        // Texts are ordered by their bytes, not by language rules or numeric value: "10" comes
        // before "9", and "Z" before "a".
        const int c = sa->compare(*sb);
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else if (const auto* ia = a.if_integer(), *ib = b.if_integer(); ia && ib) {
        // Two integers are compared as integers, because neighbours above 2^53 can become equal
        // once converted to floating point.
        order = *ia < *ib ? -1 : *ia > *ib ? 1 : 0;
    } else {
        double fa = 0;
        double fb = 0;
        if (!a.as_float(fa) || !b.as_float(fb)) return operand_error(op, "two numbers or two texts", a, b);
        if (fa < fb) order = -1;
        else if (fa > fb) order = 1;
        else if (fa == fb) order = 0;
        else unordered = true;  // NaN: every comparison is false
    }
    // Stays false when the numbers are unordered, so with NaN both < and >= give false, and one is
    // not the opposite of the other.
    bool result = false;
    if (!unordered) {
        switch (op) {
            case OpCode::Less: result = order < 0; break;
            case OpCode::LessEqual: result = order <= 0; break;
            case OpCode::Greater: result = order > 0; break;
            default: result = order >= 0; break;
        }
    }
    set_boolean(a, result);
    return {};
}

// The value stack of one evaluation: inline for the short formulas clocks use. Only the slots
// in use hold constructed values.
class Stack {
public:
    // The capacity is fixed for the life of the stack and push does not check it; the caller must
    // pass an upper bound, which evaluate takes from the parser's count.
    explicit Stack(std::size_t capacity) {
        if (capacity > inline_capacity) {
            heap_ = std::make_unique<Slot[]>(capacity);
            base_ = heap_.get();
        } else {
            base_ = inline_;
        }
    }
    // A copy would be wrong: base_ may point into the object's own inline slots, and the values in
    // them are built by hand.
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    ~Stack() {
        while (size_ > 0) slot(--size_)->~Value();
    }
    void push(Value&& v) { new (base_[size_++].bytes) Value(std::move(v)); }
    void push_copy(const Value& v) { new (base_[size_++].bytes) Value(v); }
    Value pop() {
        // The slot keeps a moved-from value after the move, which still has to be destroyed,
        // because the next push constructs a new one in the same bytes.
        Value* v = slot(--size_);
        Value out(std::move(*v));
        v->~Value();
        return out;
    }
    // Drops the top value.
    void drop() { slot(--size_)->~Value(); }
    // Needs at least one value, as below_top needs two; neither checks. The references hold until
    // that slot is dropped.
    Value& top() { return *slot(size_ - 1); }
    Value& below_top() { return *slot(size_ - 2); }
    Value* at(std::size_t i) { return slot(i); }
    std::size_t size() const { return size_; }
    // Drops the top `n` values.
    void drop(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) drop();
    }

private:
    static constexpr std::size_t inline_capacity = 8;
    // Raw bytes with the size and alignment of a Value, so that making the stack constructs no
    // values. Just the slots below size_ hold live objects, and the destructor ends exactly those.
    struct Slot {
        alignas(Value) unsigned char bytes[sizeof(Value)];
    };
    Value* slot(std::size_t i) { return std::launder(reinterpret_cast<Value*>(base_[i].bytes)); }

    Slot inline_[inline_capacity];
    std::unique_ptr<Slot[]> heap_;
    Slot* base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

// Each instruction takes its operands from the top of a stack local to this call and leaves its
// result there. The program itself is not changed, so it can be evaluated again with another
// context. An early return on an error leaves the remaining values to the stack's destructor.
std::expected<Value, Error> Program::evaluate(const Context& context) const {
    Stack stack(max_stack_);
    for (const Instruction& ins : code_) {
        switch (ins.op) {
            case OpCode::Constant:
                stack.push_copy(constants_[ins.index]);
                break;
            case OpCode::Empty:
                stack.push(Value(Empty{}));
                break;
            case OpCode::Variable: {
                auto value = context.get_value(names_[ins.index]);
                // Carries just the name and its own kind, so a caller can tell a missing variable
                // from a failed calculation.
                if (!value) return std::unexpected(Error{Error::Kind::UnknownVariable, names_[ins.index]});
                stack.push(std::move(*value));
                break;
            }
            case OpCode::Nothing:
                break;
            case OpCode::Negate: {
                Value& v = stack.top();
                if (const auto* i = v.if_integer()) {
                    // The smallest integer has no positive counterpart in 64 bits, so negating it
                    // would overflow.
                    if (*i == std::numeric_limits<std::int64_t>::min()) {
                        return fail("integer overflow in -(" + std::to_string(*i) + ")");
                    }
                    set_integer(v, -*i);
                } else if (const auto* f = v.if_float()) {
                    set_float(v, -*f);
                } else {
                    return fail("- needs a number, not " + describe(v));
                }
                break;
            }
            case OpCode::Not: {
                Value& v = stack.top();
                const auto* b = v.if_boolean();
                if (!b) return fail("! needs true or false, not " + describe(v));
                set_boolean(v, !*b);
                break;
            }
            case OpCode::Add: case OpCode::Subtract: case OpCode::Multiply: case OpCode::Divide:
            case OpCode::Remainder: case OpCode::Power: {
                // The result replaces the left operand in its slot; the right one is dropped
                // afterwards, since it is read during the calculation.
                auto result = arithmetic(ins.op, stack.below_top(), stack.top());
                if (!result) return std::unexpected(std::move(result.error()));
                stack.drop();
                break;
            }
            case OpCode::Equal: case OpCode::NotEqual: {
                // Equality has no error path, so comparing values of different types does not stop
                // the formula, unlike the ordering operators.
                const bool equal = values_equal(stack.below_top(), stack.top());
                stack.drop();
                set_boolean(stack.top(), ins.op == OpCode::Equal ? equal : !equal);
                break;
            }
            case OpCode::Less: case OpCode::LessEqual: case OpCode::Greater: case OpCode::GreaterEqual: {
                auto result = compare(ins.op, stack.below_top(), stack.top());
                if (!result) return std::unexpected(std::move(result.error()));
                stack.drop();
                break;
            }
            // Both sides have been evaluated before this instruction runs, so there is no short
            // cut: false && f(x) still calls f, and an error on the right ends the formula even if
            // the left side settles the answer.
            case OpCode::And: case OpCode::Or: {
                Value& a = stack.below_top();
                const Value& b = stack.top();
                const auto* ba = a.if_boolean();
                const auto* bb = b.if_boolean();
                if (!ba || !bb) return operand_error(ins.op, "true or false on both sides", a, b);
                // Computed before the drop, because ba and bb point into the two stack slots.
                const bool result = ins.op == OpCode::And ? (*ba && *bb) : (*ba || *bb);
                stack.drop();
                set_boolean(stack.top(), result);
                break;
            }
            case OpCode::Tuple: {
                Tuple tuple;
                // The items lie on the stack in the order they were written, so reading upward
                // from here keeps that order.
                const std::size_t first = stack.size() - ins.index;
                tuple.items.reserve(ins.index);
                for (std::size_t i = first; i < stack.size(); ++i) {
                    Value* item = stack.at(i);
                    // The depth is read before the item is moved away. A tuple lies one level
                    // deeper than its deepest item, which the limit below then checks.
                    tuple.depth = std::max(tuple.depth, item->tuple_depth() + 1);
                    tuple.items.push_back(std::move(*item));
                }
                if (tuple.depth > max_tuple_depth) {
                    return fail("tuples nest more than " + std::to_string(max_tuple_depth) + " deep");
                }
                // The slots still hold the moved-from items; they must be destroyed before the
                // tuple takes the place of the first one.
                stack.drop(ins.index);
                stack.push(Value(std::move(tuple)));
                break;
            }
            case OpCode::Sequence: {
                // The left value is discarded, so a; b gives b. The left side has still been
                // evaluated, and an error in it would have ended the formula.
                Value b = stack.pop();
                stack.top() = std::move(b);
                break;
            }
            case OpCode::Call: {
                Value& argument = stack.top();
                const std::string& name = functions_[ins.index];
                // The context is asked first and can therefore replace a built-in of the same
                // name. The built-in found at parse time is used when the context returns neither
                // a value nor an error, and the name is unknown if there is none.
                CallResult result = context.call_function(name, argument);
                if (result.status == CallResult::Status::Value) {
                    argument = std::move(result.value);
                    break;
                }
                if (result.status == CallResult::Status::Error) return fail("Error: " + result.message);
                if (ins.builtin < 0) return fail("unknown function " + name);
                auto value = call_builtin(ins.builtin, argument);
                if (!value) return fail(std::move(value.error()));
                argument = std::move(*value);
                break;
            }
            // Assignments pass the parser but end the evaluation here. By then the right side has
            // been evaluated, so an error in it, such as an unknown variable, is reported instead
            // of this one.
            case OpCode::Assign:
                return fail(names_[ins.index] + " cannot be assigned with " +
                            std::string(assign_texts[ins.assign_op]) + ": formulas only read their variables");
        }
    }
    if (stack.size() != 1) return fail("the formula gives no single value");
    return stack.pop();
}

}  // namespace tessavane::core::formula
