// The option context as formulas read it.
#include <gtest/gtest.h>

#include "core/src/metadata/formula/options.hpp"

namespace tessavane::core {
namespace {

TEST(FormulaOptionValues, ConvertsEachSettingKind) {
    // Colours become lower-case text with two digits for each channel, zeros included: 1, 46, 14
    // gives 01, 2e, 0e. Auto has no number of its own and reads as 24. The smallest int is written
    // as a subtraction because 2147483648 does not fit in an int.
    const struct {
        SettingValue setting;
        FormulaOptionValue expected;
    } cases[] = {
        {SettingValue::boolean(true), true},
        {SettingValue::boolean(false), false},
        {SettingValue::color(Color{1, 46, 14}), std::string("#012e0e")},
        {SettingValue::color(Color{0xAB, 0xCD, 0xEF}), std::string("#abcdef")},
        {SettingValue::time_format(TimeFormat::Hours12), std::int64_t{12}},
        {SettingValue::time_format(TimeFormat::Hours24), std::int64_t{24}},
        {SettingValue::time_format(TimeFormat::Auto), std::int64_t{24}},
        {SettingValue::number(-5), std::int64_t{-5}},
        {SettingValue::number(-2147483647 - 1), std::int64_t{-2147483648}},
        {SettingValue::choice("dim"), std::string("dim")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formula_option_value(c.setting), c.expected) << c.setting.fmt_debug();
    }
}

// One settings map is read in two ways: converted to FormulaOptions first, and passed directly to
// the compile functions. Both have to give formulas the same values.
TEST(FormulaOptionValues, FormulasReadTheContextAtCompileTime) {
    SettingsMap context;
    context.set("size", SettingValue::number(90));
    context.set("format", SettingValue::time_format(TimeFormat::Hours12));
    context.set("color", SettingValue::color(Color{51, 204, 51}));
    context.set("seconds", SettingValue::boolean(false));
    context.set("mode", SettingValue::choice("dim"));
    const FormulaOptions options = formula_option_values(context);
    ASSERT_EQ(options.entries().size(), 5u);
    // Entries are ordered by name, not by insertion: color was set third but comes first.
    EXPECT_EQ(options.entries().front().name, "color");

    // The colour 51, 204, 51 is #33cc33. It has to work both as a colour result and as a text in a
    // comparison.
    const struct {
        const char* source;
        FormulaValue expected;
    } cases[] = {
        {"$size / 2", FormulaValue::number(45)},
        {"$format == 12", FormulaValue::boolean(true)},
        {"$color", FormulaValue::color(Color{51, 204, 51})},
        {"$color == \"#33cc33\"", FormulaValue::boolean(true)},
        {"not $seconds", FormulaValue::boolean(true)},
        {"$mode", FormulaValue::text("dim")},
    };
    for (const auto& c : cases) {
        const auto expr = ValueExpression::compile(c.source, options);
        ASSERT_TRUE(expr.has_value()) << expr.error();
        EXPECT_EQ(expr->evaluate(ClockTime{}), c.expected) << c.source;
    }
    // A setting the context does not hold is invisible to formulas.
    const auto hidden = ValueExpression::compile("$glass", options);
    // ValueExpression::compile rejects an unknown variable at once and puts the formula's source
    // into the message.
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "formula '$glass' fails: unknown variable $glass");

    // Compiling against the settings map itself reads the same values.
    const auto direct = ValueExpression::compile("if($format == 12, $size, 0) + 1", context);
    ASSERT_TRUE(direct.has_value()) << direct.error();
    // The format is 12, so the condition picks $size, and 90 + 1 gives 91.
    EXPECT_EQ(direct->evaluate(ClockTime{}), FormulaValue::number(91));
    const auto formula = compile_formula("$mode + \"!\"", context);
    ASSERT_TRUE(formula.has_value()) << formula.error();
    // Evaluating without a time works because the formula reads no clock variable.
    EXPECT_EQ((*formula)->evaluate(std::nullopt), FormulaValue::text("dim!"));
}

}  // namespace
}  // namespace tessavane::core
