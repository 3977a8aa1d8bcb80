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
#include <span>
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

// A function of the caller, applied to the evaluated argument (one value; several arguments
// arrive as one tuple).
using CallerFunction = CallResult (*)(const Value& argument);

// A number or boolean without the boxing of `Value`: the values of the fast path. Trivial, so
// that an array of them costs nothing to set up; make one with the functions below.
struct Scalar {
    enum class Kind : std::uint8_t { Integer, Float, Boolean };
    Kind kind;
    union {
        std::int64_t integer;
        double real;
        bool boolean;
    };

    static Scalar of_integer(std::int64_t v) {
        Scalar s;
        s.kind = Kind::Integer;
        s.integer = v;
        return s;
    }
    static Scalar of_float(double v) {
        Scalar s;
        s.kind = Kind::Float;
        s.real = v;
        return s;
    }
    static Scalar of_boolean(bool v) {
        Scalar s;
        s.kind = Kind::Boolean;
        s.boolean = v;
        return s;
    }
    // The scalar of an integer, float or boolean value; none for the other kinds.
    static std::optional<Scalar> of(const Value& v);
    Value to_value() const;
};

// Where one variable of a program (one entry of `Program::names()`) takes its value from in an
// evaluation: a field of the time when the evaluation has a time and the variable names one,
// else the value bound when the formula was compiled, else none (an unknown variable).
struct Binding {
    static constexpr std::uint8_t NO_TIME_FIELD = 0xFF;
    std::uint8_t time_field = NO_TIME_FIELD;  // index into Environment::time
    bool bound = false;
    Value value;
    std::optional<Scalar> scalar;  // `value` unboxed, when it is a number or a boolean
};

// What one evaluation reads: the program's variables resolved to bindings (indexed as
// `Program::names()`), the time fields of this evaluation (empty without a time), and the
// caller's functions (indexed as `Program::functions()`, null where the built-ins answer).
struct Environment {
    std::span<const Binding> bindings;
    std::span<const std::int64_t> time;
    std::span<const CallerFunction> functions;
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
    bool word = false;           // an operator the formula wrote as a word (and, or, not, lt, ...)
};

// A parsed formula: immutable, safe to run from any number of threads at once.
class Program {
public:
    // Parses `text`. An empty text (or only white space and comments) is the empty value.
    static std::expected<Program, Error> parse(std::string_view text);

    // Runs the program with the caller's variables and functions.
    std::expected<Value, Error> evaluate(const Environment& environment) const;

    // The same on unboxed numbers and booleans, without allocating: the value when every step of
    // this evaluation stays with numbers and booleans and succeeds, none otherwise (texts,
    // tuples other than the arguments of if, min and max, errors), when `evaluate` gives the
    // value or the error.
    std::optional<Scalar> evaluate_scalar(const Environment& environment) const;

    // Whether the program reads or assigns the variable `name` anywhere.
    bool uses_variable(std::string_view name) const;

    // Every name the program reads as a variable or assigns, once each.
    const std::vector<std::string>& names() const { return names_; }

    // Every name the program calls as a function, once each.
    const std::vector<std::string>& functions() const { return functions_; }

    const std::vector<Instruction>& code() const { return code_; }

private:
    friend class Parser;
    // Builds scalar_code_ from the code when every instruction is one the fast path runs.
    void build_scalar_code();

    std::vector<Instruction> code_;
    std::vector<Value> constants_;
    std::vector<std::string> names_;
    std::vector<std::string> functions_;
    std::size_t max_stack_ = 0;
    // The constants unboxed (a text constant has none), and the program as the fast path runs
    // it (empty when it cannot): the same steps, with an operand that is a constant or a variable
    // folded into the operator that takes it.
    struct ScalarStep {
        enum class Kind : std::uint8_t {
            Push,          // push operand a
            Unary,         // op on the top
            Binary,        // the top two, op
            WithOperand,   // top = top op operand a
            PushOperated,  // push (operand a) op (operand b)
            Select,        // if: pop three, push the chosen
            Extreme,       // min or max (op Greater: max) of the top `count`
            Call,          // the top through the built-in `count`
        };
        // Operands: a constant (index into scalar_constants_) or a variable (into names()).
        struct Operand {
            bool variable = false;
            std::uint32_t index = 0;
        };
        Kind kind = Kind::Push;
        OpCode op = OpCode::Nothing;
        std::uint32_t count = 0;     // Extreme: the arguments; Call: the built-in
        std::uint32_t function = 0;  // Select, Extreme and Call: the index into functions()
        Operand a;
        Operand b;
    };
    std::vector<std::optional<Scalar>> scalar_constants_;
    std::vector<ScalarStep> scalar_code_;
};

}  // namespace tessavane::core::formula
