/*
 * Converts a face's settings map into the plain values formulas read, then compiles with them.
 * Both compile overloads here convert the whole map first and pass the result to their
 * FormulaOptions counterparts, whose errors they return unchanged.
 */
#include "core/src/metadata/formula/options.hpp"

namespace tessavane::core {

FormulaOptionValue formula_option_value(const SettingValue& value) {
    switch (value.kind()) {
        case SettingValue::Kind::Boolean:
            return *value.boolean_value();
        case SettingValue::Kind::Color:
            return format_color(*value.color_value());
        case SettingValue::Kind::TimeFormat:
            // An integer, not a text, so a formula can compare it with 12 or calculate with it.
            return std::int64_t{value.time_format_value() == TimeFormat::Hours12 ? 12 : 24};
        case SettingValue::Kind::Number:
            return std::int64_t{*value.number_value()};
        case SettingValue::Kind::Choice:
            return std::string(*value.choice_value());
    }
    // Each case above returns, so only a kind outside the listed enumerators gets here.
    return false;
}

FormulaOptions formula_option_values(const SettingsMap& context) {
    FormulaOptions options;
    for (const auto& [name, value] : context) options.set(name, formula_option_value(value));
    return options;
}

std::expected<std::shared_ptr<const CompiledFormula>, std::string>
compile_formula(std::string_view source, const SettingsMap& context) {
    return compile_formula(source, formula_option_values(context));
}

std::expected<ValueExpression, std::string> ValueExpression::compile(std::string_view source,
                                                                     const SettingsMap& context) {
    return compile(source, formula_option_values(context));
}

}  // namespace tessavane::core
