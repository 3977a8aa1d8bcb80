#pragma once
// The formula language of clock faces: compiling a formula's source text against the face's
// option values, evaluating it for a time of day, and the values formulas give.
//
// A formula such as `$hour * 30 + $minute * 0.5` is rewritten into the evaluator's syntax
// (`$name` variables, the keywords and/or/not/lt/le/gt/ge, #rrggbb colour literals), parsed once
// into an immutable operator tree and then evaluated any number of times, on any thread, without
// parsing again. Nothing in this module logs.
//
// Typical use (the metadata parser):
//
//     FormulaOptions options = formula_option_values(context);   // options.hpp; once per face
//     auto expr = ValueExpression::compile("$second * 6", options);
//     (or ValueExpression::compile("$second * 6", context) with the SettingsMap itself)
//     if (!expr) report(expr.error());              // "formula '...' does not parse: ..." or
//                                                   // "formula '...' fails: ..." (trial run)
//     float degrees = expr->evaluate_number(now);   // every frame; 0 when the formula fails
//
// Every operation here is safe on untrusted text: any nesting depth, any length of operator chain
// and any arithmetic (overflow, division by zero, out-of-range shifts, NaN) gives a value or an
// error text, never a crash or undefined behaviour.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/clock_time.hpp"
#include "core/src/settings/color.hpp"

namespace tessavane::core {

class SettingsMap;  // core/src/settings/map.hpp

// ---- values a formula gives ------------------------------------------------------------------

// The result of a formula. A `Text` never begins with '#': a text result that begins with '#'
// is either a `Color` or an error ("gives the text \"#abc\", not a color").
class FormulaValue {
public:
    enum class Kind { Number, Boolean, Color, Text };

    static FormulaValue number(double value) { return FormulaValue(Payload(std::in_place_index<0>, value)); }
    static FormulaValue boolean(bool value) { return FormulaValue(Payload(std::in_place_index<1>, value)); }
    static FormulaValue color(Color value) { return FormulaValue(Payload(std::in_place_index<2>, value)); }
    // The caller guarantees that `value` does not begin with '#'.
    static FormulaValue text(std::string value) { return FormulaValue(Payload(std::in_place_index<3>, std::move(value))); }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }

    // The payload of the matching kind, or null for another kind.
    const double* if_number() const { return std::get_if<0>(&payload_); }
    const bool* if_boolean() const { return std::get_if<1>(&payload_); }
    const Color* if_color() const { return std::get_if<2>(&payload_); }
    const std::string* if_text() const { return std::get_if<3>(&payload_); }

    // Tests used by the metadata parser and the style actions:
    // A `Boolean` gives its value; a `Text` that is exactly "true" or "false" once white space
    // is trimmed from both ends gives true or false; anything else gives none.
    std::optional<bool> as_boolean() const;
    // A `Color` gives itself; a `Text` that `parse_color` reads gives that colour; else none.
    std::optional<Color> as_color() const;
    // A `Number` gives its value; a `Text` that reads as a decimal floating-point number once
    // trimmed (optional sign, digits, optional point and fraction, optional exponent; also inf,
    // infinity and nan in any letter case) gives that number; anything else gives none.
    std::optional<double> is_number() const;

    // The kind in messages: "a number", "true or false", "a color", "a text".
    std::string_view kind_text() const;

    // Diagnostic text for logs and test failures: Number(2.5), Boolean(true),
    // Color(#ff8800), Text("abc").
    std::string fmt_debug() const;

    friend bool operator==(const FormulaValue&, const FormulaValue&) = default;

private:
    using Payload = std::variant<double, bool, Color, std::string>;
    explicit FormulaValue(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
};

// ---- option values formulas can read -----------------------------------------------------------

// One option value as formulas read it through `$name`: a boolean, an integer or a text.
// The conversion from a setting value is fixed:
//   Boolean b       -> bool b
//   Color (r, g, b) -> text "#rrggbb" (lower-case digits, as format_color writes it)
//   TimeFormat      -> integer 12 for Hours12, 24 for any other value
//   Number n        -> integer n
//   Choice word     -> text word
using FormulaOptionValue = std::variant<bool, std::int64_t, std::string>;

struct FormulaOption {
    std::string name;
    FormulaOptionValue value;

    friend bool operator==(const FormulaOption&, const FormulaOption&) = default;
};

// The option values a face's formulas may read (the face's option context), kept in the byte
// order of the names with one entry per name. Build it once per face and pass it to every
// compilation; each compiled formula keeps its own copy of what it reads, so later changes to
// this object do not reach formulas compiled earlier.
// (core/src/metadata/formula/options.hpp converts the settings map of the option context.)
class FormulaOptions {
public:
    FormulaOptions() = default;

    // Sets the value of `name`, replacing an earlier value of the same name.
    void set(std::string name, FormulaOptionValue value);

    // The value of the option whose name equals `name` byte for byte, or null.
    const FormulaOptionValue* find(std::string_view name) const;

    // All entries in the byte order of the names.
    const std::vector<FormulaOption>& entries() const { return entries_; }

    friend bool operator==(const FormulaOptions&, const FormulaOptions&) = default;

private:
    std::vector<FormulaOption> entries_;
};

// ---- compiled formulas ---------------------------------------------------------------------------

// A compiled formula: immutable after compilation and shared by reference counting
// (`std::shared_ptr<const CompiledFormula>`) between the metadata, the element renderers and
// their copies on any number of threads. Evaluation takes no lock and touches no shared state.
class CompiledFormula {
public:
    virtual ~CompiledFormula() = default;

    // Evaluates the formula. With a time, $hour, $minute, $second, $millisecond and $hour12
    // (hour 0 gives 12, 13 to 23 give 1 to 11) read the time and hide options of those names;
    // without a time every `$name` reads the option of that name. The option values are those
    // of the compilation.
    // Errors are ready texts for the face's author, for example "unknown variable $minutes",
    // "unknown name hour: variables are written with $, such as $hour", "Error: write
    // darken(color, share)", "gives no value" (a tuple or the empty value), or
    // "gives the text \"#abc\", not a color".
    virtual std::expected<FormulaValue, std::string> evaluate(const std::optional<ClockTime>& time) const = 0;

    // Whether the formula reads or assigns the variable `$name` anywhere in its text (`name`
    // without the '$'), whether or not a given evaluation reaches it: uses_variable("millisecond")
    // is true for `if($seconds, $millisecond, 0)`.
    virtual bool uses_variable(std::string_view name) const = 0;
};

// Compiles `source` (the formula as the face writes it) with the options it may read.
// The error is the parse error's text with every "__" shown as "$", for example
// "( is not closed with )", "a value is missing before *" or "a text is not closed with \"".
// Does not run the formula.
std::expected<std::shared_ptr<const CompiledFormula>, std::string>
compile_formula(std::string_view source, const FormulaOptions& options);

// The same with the face's option context, converted as formula_option_values does
// (core/src/metadata/formula/options.hpp).
std::expected<std::shared_ptr<const CompiledFormula>, std::string>
compile_formula(std::string_view source, const SettingsMap& context);

// One formula of the metadata: its source text and the shared compiled form. Copies share the
// compiled formula.
struct ValueExpression {
    std::string source;
    std::shared_ptr<const CompiledFormula> formula;

    // Compiles `source` and runs it once for 00:00:00.000 (the trial run; its value is
    // discarded). Errors: "formula '{source}' does not parse: {error}" and
    // "formula '{source}' fails: {error}".
    static std::expected<ValueExpression, std::string> compile(std::string_view source,
                                                               const FormulaOptions& options);
    // The same with the face's option context (a settings map), converted for this compilation.
    static std::expected<ValueExpression, std::string> compile(std::string_view source,
                                                               const SettingsMap& context);

    // The formula's `evaluate`; an error e becomes "formula '{source}' fails: {e}".
    std::expected<FormulaValue, std::string> evaluate(const std::optional<ClockTime>& time) const;

    // The value for the time as a 32-bit float, never an error and never logged: a Number
    // converted to 32 bits (values beyond the float range become infinities, NaN stays NaN),
    // a Boolean 1 or 0, a Text read as a decimal number once trimmed (0 when it does not read),
    // a Color 0, a failure 0. Callers guard NaN and infinities before converting to integers.
    float evaluate_number(ClockTime time) const;

    // ValueExpression("$second * 6"): the source quoted, with \" \\ and control characters
    // escaped.
    std::string fmt_debug() const;
};

}  // namespace tessavane::core
