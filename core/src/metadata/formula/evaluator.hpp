#pragma once
// The expression evaluator behind the formula language: a tokenizer (tokens.cpp) and precedence
// parser (precedence_parser.cpp) that turn a text into a flat program in evaluation order, and a
// stack machine (stack_machine.cpp) that runs it.
//
// Parsing and evaluation are iterative and the program is a flat list, so no input (deep
// parentheses, long runs of unary operators, long operator chains) makes either recurse.
// Every operand is evaluated before its operator applies; "&&" and "||" do not short-circuit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/metadata/formula/value.hpp"

namespace tessavane::core::formula {
class Parser;
}

namespace tessavane::core::formula {

// An error of parsing or evaluation.
struct Error {
    enum class Kind {
        UnknownVariable,  // `text` is the variable's name as the program writes it
        Other,            // `text` is the message
    };
    Kind kind = Kind::Other;
    std::string text;

    friend bool operator==(const Error&, const Error&) = default;
};

// The user's text for an error: an unknown `__name` gives "unknown variable $name", another
// unknown name "unknown name {}: variables are written with $, such as $hour", and any other
// error its own text with every "__" shown as "$".
std::string formula_error_text(const Error& error);

// What a caller's function gives: a value, an error message, or "not mine", which sends the
// call on to the built-in functions.
struct CallResult {
    enum class Status { Value, Error, Unknown };
    Status status = Status::Unknown;
    Value value;
    std::string message;  // for Status::Error; shown as "Error: " followed by it

    static CallResult of(Value v) { return {Status::Value, std::move(v), {}}; }
    static CallResult error(std::string message) { return {Status::Error, {}, std::move(message)}; }
    static CallResult unknown() { return {}; }
};

// The variables and functions a caller supplies for one evaluation.
class Context {
public:
    virtual ~Context() = default;
    // The variable's value, or none when the caller does not know it.
    virtual std::optional<Value> get_value(std::string_view name) const = 0;
    // The caller's function of that name applied to the evaluated argument (one value; several
    // arguments arrive as one tuple).
    virtual CallResult call_function(std::string_view name, const Value& argument) const = 0;
};

enum class OpCode : std::uint8_t {
    Constant,   // push constants[index]
    Empty,      // push ()
    Variable,   // push the variable names[index]
    Negate,
    Not,
    Add, Subtract, Multiply, Divide, Remainder, Power,
    Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    And, Or,
    Tuple,      // pop `index` values, push them as one tuple
    Sequence,   // pop the right side and the left side, push the right side
    Call,       // pop the argument, push functions[index] applied to it (built-in: `builtin`)
    Assign,     // pop the right side; always fails: the variable names[index] cannot be written
    Nothing,    // placeholder left where an assignment's target name stood
};

struct Instruction {
    OpCode op;
    std::uint8_t assign_op = 0;  // for Assign: index into the operator texts "=", "+=", ...
    std::int32_t builtin = -1;   // for Call: the built-in function, or -1
    std::uint32_t index = 0;
};

// A parsed formula: immutable, safe to run from any number of threads at once.
class Program {
public:
    // Parses `text`. An empty text (or only white space and comments) is the empty value.
    static std::expected<Program, Error> parse(std::string_view text);

    // Runs the program with the caller's variables and functions.
    std::expected<Value, Error> evaluate(const Context& context) const;

    // Whether the program reads or assigns the variable `name` anywhere.
    bool uses_variable(std::string_view name) const;

    // Every name the program reads as a variable or assigns, once each.
    const std::vector<std::string>& names() const { return names_; }

    // Every name the program calls as a function, once each.
    const std::vector<std::string>& functions() const { return functions_; }

    const std::vector<Instruction>& code() const { return code_; }

private:
    friend class Parser;
    std::vector<Instruction> code_;
    std::vector<Value> constants_;
    std::vector<std::string> names_;
    std::vector<std::string> functions_;
    std::size_t max_stack_ = 0;
};

}  // namespace tessavane::core::formula
