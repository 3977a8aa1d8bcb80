#pragma once
// The tokens of the formula language, shared by the tokenizer (tokens.cpp) and the precedence
// parser (precedence_parser.cpp); the stack machine (stack_machine.cpp) names assignments by
// their operator texts. Internal to the evaluator: only those three files include it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/metadata/formula/evaluator.hpp"
#include "core/src/metadata/formula/value.hpp"

namespace tessavane::core::formula::syntax {

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{Error::Kind::Other, std::move(message)});
}

enum class Tok { Literal, Name, Operator, Open, Close, Comma, Semicolon, End };

// Operators as the tokenizer reads them.
enum class Op : std::uint8_t {
    Plus, Minus, Star, Slash, Percent, Caret,
    EqualEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    AndAnd, OrOr, Bang,
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, CaretAssign,
    AndAssign, OrAssign,
};

inline constexpr std::string_view assign_texts[] = {"=", "+=", "-=", "*=", "/=", "%=", "^=", "&&=", "||="};

inline bool is_assignment(Op op) { return op >= Op::Assign; }

struct Token {
    Tok kind = Tok::End;
    std::string_view text;
    Op op = Op::Plus;
    Value value;  // literals
};

// Splits a formula into tokens; the last one is always Tok::End.
std::expected<std::vector<Token>, Error> tokenize(std::string_view text);

// A token as an error message quotes it: "the end", or its text (long texts shortened).
std::string token_text(const Token& token);

// Whether the token can begin an operand (a literal, a name or "(").
bool starts_operand(const Token& token);

}  // namespace tessavane::core::formula::syntax
