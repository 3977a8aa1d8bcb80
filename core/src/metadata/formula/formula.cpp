/*
 * Compiles formula text into an immutable object that can be run repeatedly, and translates the
 * evaluator's values and errors into those callers see. Compiling rewrites and parses the source,
 * then resolves the program's function names to pointers and its variable names to bindings; both
 * lists stay index-aligned with the program, so evaluation looks up no names. An evaluation tries
 * the unboxed path first and falls back to the general one. ValueExpression adds the source text,
 * a trial run and error prefixes around this. Option lookup is a binary search and depends on the
 * entries staying sorted by name.
 */
#include "core/src/metadata/formula/formula.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/src/metadata/formula/color.hpp"
#include "core/src/metadata/formula/evaluator.hpp"
#include "core/src/metadata/formula/rewrite.hpp"
#include "core/src/metadata/formula/text_support.hpp"

namespace tessavane::core {

using formula::CallResult;
using formula::Value;

// ---- FormulaValue ------------------------------------------------------------------------------

std::optional<bool> FormulaValue::as_boolean() const {
    // Texts compare case-sensitively, so " true " gives true while "True" and "1" give none. A
    // Number gives none too, even 0 or 1.
    if (const bool* b = if_boolean()) return *b;
    if (const std::string* text = if_text()) {
        const std::string_view trimmed = trim(*text);
        if (trimmed == "true") return true;
        if (trimmed == "false") return false;
    }
    return std::nullopt;
}

std::optional<Color> FormulaValue::as_color() const {
    if (const Color* c = if_color()) return *c;
    // The text goes to parse_color as it stands, whereas as_boolean and is_number trim theirs
    // first.
    if (const std::string* text = if_text()) return parse_color(*text);
    return std::nullopt;
}

// Gives the number itself rather than a yes or no, so test the optional for presence: a result of
// 0 is still a number. A Boolean gives none here, although evaluate_number turns it into 1 or 0.
std::optional<double> FormulaValue::is_number() const {
    if (const double* n = if_number()) return *n;
    if (const std::string* text = if_text()) return formula::detail::parse_decimal(trim(*text));
    return std::nullopt;
}

std::string_view FormulaValue::kind_text() const {
    switch (kind()) {
        case Kind::Number: return "a number";
        case Kind::Boolean: return "true or false";
        case Kind::Color: return "a color";
        case Kind::Text: return "a text";
    }
    return "a text";
}

std::string FormulaValue::fmt_debug() const {
    // kind() is the index of the variant's active alternative, so the accessor used in each case
    // matches it and its pointer can be dereferenced unchecked.
    switch (kind()) {
        case Kind::Number: return "Number(" + formula::detail::format_float(*if_number()) + ")";
        case Kind::Boolean: return *if_boolean() ? "Boolean(true)" : "Boolean(false)";
        case Kind::Color: return "Color(" + format_color(*if_color()) + ")";
        case Kind::Text: return "Text(" + escape_debug(*if_text()) + ")";
    }
    return {};
}

// ---- FormulaOptions ----------------------------------------------------------------------------

namespace {

// Gives the first entry whose name is not less than `name`: the entry itself when present, else
// the place to insert it. With entries "b" and "d", the key "c" gives "d" and the key "e" gives
// the end.
auto find_position(std::vector<FormulaOption>& entries, std::string_view name) {
    return std::lower_bound(entries.begin(), entries.end(), name,
                            [](const FormulaOption& entry, std::string_view key) { return entry.name < key; });
}

}  // namespace

void FormulaOptions::set(std::string name, FormulaOptionValue value) {
    auto it = find_position(entries_, name);
    // The end test comes first because a name greater than all the stored ones gives the end
    // iterator, which must not be dereferenced.
    if (it != entries_.end() && it->name == name) {
        it->value = std::move(value);
    } else {
        // Inserting at the found position keeps the byte order that both searches need. It may
        // also move other entries, so pointers obtained from find() do not outlive a call that
        // adds a name.
        entries_.insert(it, FormulaOption{std::move(name), std::move(value)});
    }
}

const FormulaOptionValue* FormulaOptions::find(std::string_view name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const FormulaOption& entry, std::string_view key) { return entry.name < key; });
    // The pointer refers into entries_ and copies nothing. An absent name can still land on a
    // greater entry, hence the equality test.
    return it != entries_.end() && it->name == name ? &it->value : nullptr;
}

// ---- error texts -------------------------------------------------------------------------------

namespace formula {

std::string formula_error_text(const Error& error) {
    if (error.kind == Error::Kind::UnknownVariable) {
        if (error.text.starts_with("__")) return "unknown variable $" + shorten_for_message(std::string_view(error.text).substr(2));
        return "unknown name " + shorten_for_message(error.text) + ": variables are written with $, such as $hour";
    }
    std::string out;
    out.reserve(error.text.size());
    for (std::size_t i = 0; i < error.text.size(); ++i) {
        // Pairs are taken from left to right without overlap: "__a" gives "$a" and "___a" gives
        // "$_a". A single underscore, including one at the very end, is copied unchanged.
        if (error.text[i] == '_' && i + 1 < error.text.size() && error.text[i + 1] == '_') {
            out += '$';
            ++i;
        } else {
            out += error.text[i];
        }
    }
    return out;
}

}  // namespace formula

// ---- evaluation context ------------------------------------------------------------------------

namespace {

Value option_value(const FormulaOptionValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return Value(*b);
    if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) return Value(*n);
    // With the boolean and the integer ruled out above, text is the only alternative left, so this
    // get does not throw.
    return Value(std::get<std::string>(value));
}

constexpr std::string_view mix_form = "mix(color, color, share)";
constexpr std::string_view darken_form = "darken(color, share)";
constexpr std::string_view lighten_form = "lighten(color, share)";

// Reads `count` colours from the front of the arguments; false at the first that is no colour.
bool collect_color_arguments(std::span<const Value> arguments, std::size_t count, std::array<Color, 2>& colors) {
    // The caller makes sure that there are at least `count` arguments and that `count` fits the
    // two slots. On false, colours read before the failing one are already stored, so the array is
    // then not to be used.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string* text = arguments[i].if_text();
        const auto color = text ? parse_color(*text) : std::nullopt;
        if (!color) return false;
        colors[i] = *color;
    }
    return true;
}

CallResult color_function(formula::ColorFunction function, std::string_view form, const Value& argument) {
    const std::size_t count = function == formula::ColorFunction::Mix ? 2 : 1;
    const formula::Tuple* tuple = argument.if_tuple();
    const auto wrong = [&] { return CallResult::error("write " + std::string(form)); };
    // mix takes 2 colours and a share, so 3 items; darken and lighten take 2. A lone argument is
    // no tuple and is refused here. This test must precede the reads below, which index the items
    // without checking.
    if (!tuple || tuple->items.size() != count + 1) return wrong();
    std::array<Color, 2> colors{};
    if (!collect_color_arguments(tuple->items, count, colors)) return wrong();
    double share = 0;
    // The share follows the colours: item 2 for mix, item 1 for darken and lighten.
    if (!tuple->items[count].as_float(share)) return wrong();
    const Color result = formula::apply_color_function(function, std::span<const Color>(colors.data(), count), share);
    // The colour goes back as text beginning with '#', so one call can be the colour argument of
    // another, as in darken(mix(...), ...). ParsedFormula::evaluate turns a final one into a
    // Color.
    return CallResult::of(Value(format_color(result)));
}

CallResult mix_function(const Value& argument) {
    return color_function(formula::ColorFunction::Mix, mix_form, argument);
}
CallResult darken_function(const Value& argument) {
    return color_function(formula::ColorFunction::Darken, darken_form, argument);
}
CallResult lighten_function(const Value& argument) {
    return color_function(formula::ColorFunction::Lighten, lighten_form, argument);
}

// The caller's function a formula's name calls, or null for the built-ins.
formula::CallerFunction caller_function(std::string_view name) {
    if (name == "mix") return mix_function;
    if (name == "darken") return darken_function;
    if (name == "lighten") return lighten_function;
    return nullptr;
}

// The variables that read the time when an evaluation has one, in the order of the time fields
// an evaluation passes.
constexpr std::string_view time_fields[] = {"hour", "minute", "second", "millisecond", "hour12"};

// Each `$name` of the program bound once, when compiling: to its time field, and to the option
// value of that name (which it reads without a time, or always when it names no time field).
std::vector<formula::Binding> bind_variables(const formula::Program& program, const FormulaOptions& options) {
    // There is one binding for each name, including those skipped below, because the evaluator
    // finds a binding by the name's index in names().
    std::vector<formula::Binding> bindings(program.names().size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const std::string_view name = program.names()[i];
        if (!name.starts_with("__")) continue;  // a name without $ is never a variable
        const std::string_view rest = name.substr(2);
        formula::Binding& binding = bindings[i];
        for (std::size_t k = 0; k < std::size(time_fields); ++k) {
            // The stored index k selects the element of the array that evaluate() fills, so
            // "hour12" is 4 in both places. Reordering one list without the other would make
            // variables read the wrong field.
            if (rest == time_fields[k]) binding.time_field = static_cast<std::uint8_t>(k);
        }
        // The option is looked up even when the name is a time field: $hour then reads the clock
        // in an evaluation with a time and this option in one without.
        if (const FormulaOptionValue* value = options.find(rest)) {
            binding.bound = true;
            binding.value = option_value(*value);
            // Unboxing once here spares the fast path a conversion at each evaluation. A text
            // option has no scalar.
            binding.scalar = formula::Scalar::of(binding.value);
        }
    }
    return bindings;
}

// The one implementation of a compiled formula: the parsed program with its variables and
// functions resolved when it was compiled.
class ParsedFormula final : public CompiledFormula {
public:
    // The bindings must be indexed as the program's names() and the functions as its functions();
    // neither is checked here.
    ParsedFormula(formula::Program tree, std::vector<formula::Binding> bindings,
                  std::vector<formula::CallerFunction> functions)
        : tree_(std::move(tree)), bindings_(std::move(bindings)), functions_(std::move(functions)) {}

    std::expected<FormulaValue, std::string> evaluate(const std::optional<ClockTime>& time) const override {
        std::array<std::int64_t, std::size(time_fields)> fields{};
        if (time) {
            // The order is that of time_fields. For the 12-hour value, hour 0 gives 11 % 12 + 1 =
            // 12, hour 12 gives 23 % 12 + 1 = 12 and hour 13 gives 24 % 12 + 1 = 1.
            fields = {time->hour, time->minute, time->second, time->millisecond, (time->hour + 11u) % 12u + 1u};
        }
        // The environment only views the local array and the members, so it must not outlive this
        // call. Without a time the span is empty rather than five zeros, which is what makes the
        // variables fall back to options.
        const formula::Environment environment{bindings_, time ? std::span<const std::int64_t>(fields)
                                                                : std::span<const std::int64_t>(),
                                               functions_};
        // Numbers and booleans all the way take the fast path; anything else, errors included,
        // the general one.
        if (const auto scalar = tree_.evaluate_scalar(environment)) {
            switch (scalar->kind) {
                // Integers and floats both become a Number. An integer beyond 2^53 in magnitude
                // may be rounded, since a double cannot hold them all.
                case formula::Scalar::Kind::Integer: return FormulaValue::number(static_cast<double>(scalar->integer));
                case formula::Scalar::Kind::Float: return FormulaValue::number(scalar->real);
                case formula::Scalar::Kind::Boolean: return FormulaValue::boolean(scalar->boolean);
            }
        }
        auto result = tree_.evaluate(environment);
        if (!result) return std::unexpected(formula::formula_error_text(result.error()));
        Value& value = *result;
        if (const double* f = value.if_float()) return FormulaValue::number(*f);
        if (const std::int64_t* i = value.if_integer()) return FormulaValue::number(static_cast<double>(*i));
        if (const bool* b = value.if_boolean()) return FormulaValue::boolean(*b);
        if (std::string* text = std::get_if<std::string>(&value.data)) {
            // This branch upholds the rule that a Text never begins with '#': such a text leaves
            // as a Color or as an error. An empty text passes through as a Text.
            if (text->starts_with('#')) {
                if (const auto color = parse_color(*text)) return FormulaValue::color(*color);
                return std::unexpected("gives the text " + escape_debug(*text) + ", not a color");
            }
            return FormulaValue::text(std::move(*text));
        }
        return std::unexpected(std::string("gives no value"));
    }

    bool uses_variable(std::string_view name) const override {
        for (const std::string& known : tree_.names()) {
            // The length test leaves no room between prefix and name: "hour" matches "__hour" but
            // neither "__hour12" nor "__my_hour". Comparing this way avoids building a prefixed
            // string.
            if (known.size() == name.size() + 2 && known.starts_with("__") && known.ends_with(name)) return true;
        }
        return false;
    }

private:
    formula::Program tree_;
    std::vector<formula::Binding> bindings_;
    std::vector<formula::CallerFunction> functions_;
};

}  // namespace

// ---- compiling ---------------------------------------------------------------------------------

std::expected<std::shared_ptr<const CompiledFormula>, std::string>
compile_formula(std::string_view source, const FormulaOptions& options) {
    auto tree = formula::Program::parse(formula::rewrite_formula(source));
    if (!tree) return std::unexpected(formula::formula_error_text(tree.error()));
    std::vector<formula::CallerFunction> functions;
    functions.reserve(tree->functions().size());
    for (const std::string& name : tree->functions()) functions.push_back(caller_function(name));
    // The bindings are made from the tree's names, so this has to happen before the tree is moved
    // into the formula below.
    std::vector<formula::Binding> bindings = bind_variables(*tree, options);
    return std::make_shared<const ParsedFormula>(std::move(*tree), std::move(bindings), std::move(functions));
}

std::expected<ValueExpression, std::string> ValueExpression::compile(std::string_view source,
                                                                     const FormulaOptions& options) {
    auto formula = compile_formula(source, options);
    if (!formula) {
        return std::unexpected("formula '" + std::string(source) + "' does not parse: " + formula.error());
    }
    // Operands are evaluated even where their value is not used, so an unknown variable in the
    // unchosen branch of an if is already reported here. Success is shown for midnight only;
    // another time can still give an error.
    const auto trial = (*formula)->evaluate(ClockTime{0, 0, 0, 0});
    if (!trial) return std::unexpected("formula '" + std::string(source) + "' fails: " + trial.error());
    return ValueExpression{std::string(source), std::move(*formula)};
}

std::expected<FormulaValue, std::string> ValueExpression::evaluate(const std::optional<ClockTime>& time) const {
    // An expression that was not made by compile() can hold a null formula, which gives an error
    // here and 0 in evaluate_number.
    if (!formula) return std::unexpected("formula '" + source + "' fails: it was never compiled");
    auto value = formula->evaluate(time);
    if (!value) return std::unexpected("formula '" + source + "' fails: " + value.error());
    return value;
}

float ValueExpression::evaluate_number(ClockTime time) const {
    if (!formula) return 0.0f;
    // Calls the compiled formula directly instead of the member evaluate(), so a failure does not
    // build the prefixed message that would be thrown away.
    const auto value = formula->evaluate(time);
    if (!value) return 0.0f;
    switch (value->kind()) {
        case FormulaValue::Kind::Number:
            // IEEE conversion: beyond the float range gives an infinity, NaN stays NaN.
            return static_cast<float>(*value->if_number());
        case FormulaValue::Kind::Boolean:
            return *value->if_boolean() ? 1.0f : 0.0f;
        case FormulaValue::Kind::Text: {
            const auto number = formula::detail::parse_decimal(trim(*value->if_text()));
            // A text "12.5" gives 12.5. Texts such as "inf" or "nan" read as numbers too, so the
            // result can be non-finite on this path as well.
            return number ? static_cast<float>(*number) : 0.0f;
        }
        case FormulaValue::Kind::Color:
            return 0.0f;
    }
    return 0.0f;
}

std::string ValueExpression::fmt_debug() const {
    return "ValueExpression(" + escape_debug(source) + ")";
}

}  // namespace tessavane::core
