// Compiling value expressions: parse errors, the trial run at 00:00:00.000, the option snapshot,
// the number view, the variable query and sharing of compiled formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/src/metadata/formula/formula.hpp"

namespace tessavane::core {
namespace {

// One option of each stored type: boolean, text and integer. Formulas read them as $seconds,
// $color and $size.
FormulaOptions face_options() {
    FormulaOptions options;
    options.set("seconds", true);
    options.set("color", std::string("#33cc33"));
    options.set("size", std::int64_t{90});
    return options;
}

// Compiling has two stages, told apart by the wording: "does not parse" comes from the parser,
// "fails" from a trial run with all time fields at zero. A formula that breaks at midnight is
// therefore refused even if it would work at other times.
TEST(ValueExpressionCompile, ReportsParseErrorsAndTrialRunFailures) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"(1 + 2", "formula '(1 + 2' does not parse: ( is not closed with )"},
        {"1 + 2)", "formula '1 + 2)' does not parse: ) has no matching ("},
        {"1 +", "formula '1 +' does not parse: a value is missing at the end"},
        {"* 2", "formula '* 2' does not parse: a value is missing before *"},
        {"1 2", "formula '1 2' does not parse: an operator is missing before 2"},
        {"$a $b", "formula '$a $b' fails: unknown variable $b"},
        {"(1) $b", "formula '(1) $b' does not parse: an operator is missing before $b"},
        {"1 ! 2", "formula '1 ! 2' does not parse: ! stands before a value, not between two"},
        {"1 & 2", "formula '1 & 2' does not parse: unknown operator &"},
        {"+1", "formula '+1' does not parse: a value is missing before +"},
        {"(1,)", "formula '(1,)' does not parse: a value is missing before )"},
        {"1;", "formula '1;' does not parse: a value is missing at the end"},
        {"\"abc", "formula '\"abc' does not parse: a text is not closed with \""},
        {"\"a\\nb\"", "formula '\"a\\nb\"' does not parse: \\n is not an escape in a text: write \\\" or \\\\"},
        {"1 /* open", "formula '1 /* open' does not parse: a comment /* is not closed with */"},
        {"0x8000000000000000", "formula '0x8000000000000000' does not parse: the integer 0x8000000000000000 does not fit in 64 bits"},
        {"$a + 1 = 2", "formula '$a + 1 = 2' does not parse: the left side of = must be a name"},
        {"($a) = 2", "formula '($a) = 2' does not parse: the left side of = must be a name"},
        {"1 + * $x__y", "formula '1 + * $x__y' does not parse: a value is missing before *"},
        {"1 2 $a__b", "formula '1 2 $a__b' does not parse: an operator is missing before 2"},
        {"$a__b 1 +", "formula '$a__b 1 +' does not parse: a value is missing at the end"},
        {"(1) __x", "formula '(1) __x' does not parse: an operator is missing before $x"},
        // The trial run: the formula parses but fails at 00:00:00.000.
        {"$minute / 0", "formula '$minute / 0' fails: division by zero in 0 / 0"},
        // Every field of the trial time is zero, and $hour12 reads 12.
        {"1 / $second", "formula '1 / $second' fails: division by zero in 1 / 0"},
        {"1 / $millisecond", "formula '1 / $millisecond' fails: division by zero in 1 / 0"},
        {"1 / ($hour12 - 12)", "formula '1 / ($hour12 - 12)' fails: division by zero in 1 / 0"},
        {"1 / ($hour + $minute + $second + $millisecond)",
         "formula '1 / ($hour + $minute + $second + $millisecond)' fails: division by zero in 1 / 0"},
        {"$", "formula '$' fails: unknown variable $"},
        {"$minutes", "formula '$minutes' fails: unknown variable $minutes"},
        {"hour", "formula 'hour' fails: unknown name hour: variables are written with $, such as $hour"},
        {"#fff", "formula '#fff' fails: unknown name #fff: variables are written with $, such as $hour"},
        {"if($hour < 12, 0, 10 / $hour)", "formula 'if($hour < 12, 0, 10 / $hour)' fails: division by zero in 10 / 0"},
        {"darken(#ff8800)", "formula 'darken(#ff8800)' fails: Error: write darken(color, share)"},
        {"()", "formula '()' fails: gives no value"},
        {"\"#abc\"", "formula '\"#abc\"' fails: gives the text \"#abc\", not a color"},
        {"$x = 1", "formula '$x = 1' fails: $x cannot be assigned with =: formulas only read their variables"},
    };
    for (const auto& c : cases) {
        const auto expr = ValueExpression::compile(c.source, face_options());
        ASSERT_FALSE(expr.has_value()) << c.source;
        EXPECT_EQ(expr.error(), c.error) << c.source;
    }
}

// Copying an expression copies only the pointer to the compiled formula. The use count of exactly
// 2 also shows that nothing else, such as a cache, holds on to it.
TEST(ValueExpressionCompile, KeepsTheSourceAndSharesTheFormula) {
    const auto expr = ValueExpression::compile("$second * 6", face_options());
    ASSERT_TRUE(expr.has_value()) << expr.error();
    EXPECT_EQ(expr->source, "$second * 6");
    const ValueExpression copy = *expr;
    EXPECT_EQ(copy.formula.get(), expr->formula.get());
    EXPECT_EQ(expr->formula.use_count(), 2);
    EXPECT_EQ(copy.fmt_debug(), "ValueExpression(\"$second * 6\")");
    // Built directly with no formula: the debug text needs only the source, and it escapes quotes
    // and line breaks.
    const ValueExpression quoted{"\"a\"\n", nullptr};
    EXPECT_EQ(quoted.fmt_debug(), "ValueExpression(\"\\\"a\\\"\\n\")");
}

// Option values are fixed when a formula is compiled. With size 90 the result stays 91 after the
// option changes to 50, and only a newly compiled formula gives 51. A changed setting therefore
// takes effect by compiling again.
TEST(ValueExpressionCompile, SnapshotsTheOptionsAtCompileTime) {
    FormulaOptions options = face_options();
    options.set("format", std::int64_t{12});
    const auto expr = ValueExpression::compile("$size + 1", options);
    ASSERT_TRUE(expr.has_value()) << expr.error();
    options.set("size", std::int64_t{50});  // later changes do not reach the compiled formula
    EXPECT_EQ(expr->evaluate(ClockTime{}), FormulaValue::number(91));
    const auto later = ValueExpression::compile("$size + 1", options);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->evaluate(ClockTime{}), FormulaValue::number(51));
}

TEST(ValueExpressionEvaluate, WrapsFailuresWithTheSource) {
    // This passes the trial run because 10 / (0 - 5) is valid at second 0; the only failing second
    // is 5. At 7 the divisor is 2 and the result 5.
    const auto expr = ValueExpression::compile("10 / ($second - 5)", face_options());
    ASSERT_TRUE(expr.has_value()) << expr.error();
    EXPECT_EQ(expr->evaluate(ClockTime{0, 0, 7, 0}), FormulaValue::number(5));
    using Outcome = std::expected<FormulaValue, std::string>;
    const Outcome at_five = std::unexpected("formula '10 / ($second - 5)' fails: division by zero in 10 / 0");
    EXPECT_EQ(expr->evaluate(ClockTime{0, 0, 5, 0}), at_five);
    // A failure changes nothing: the formula stays usable.
    EXPECT_EQ(expr->evaluate(ClockTime{0, 0, 6, 0}), FormulaValue::number(10));
    // Without a time the clock variables are not defined at all, so $second is unknown rather than
    // zero.
    const Outcome without_time = std::unexpected("formula '10 / ($second - 5)' fails: unknown variable $second");
    EXPECT_EQ(expr->evaluate(std::nullopt), without_time);
}

// evaluate_number turns any outcome into a float and has no error to return. Failures, colors and
// texts that are not entirely a number give 0, and booleans give 1 or 0.
TEST(ValueExpressionEvaluate, NumberViewNeverFails) {
    const struct {
        const char* source;
        ClockTime time;
        float expected;
    } cases[] = {
        {"$second * 6", ClockTime{0, 0, 15, 0}, 90.0f},
        {"$second * 6 + $millisecond * 0.006", ClockTime{0, 0, 15, 500}, 93.0f},
        {"$second > 10", ClockTime{0, 0, 15, 0}, 1.0f},
        {"$second > 20", ClockTime{0, 0, 15, 0}, 0.0f},
        {"\" 2.5 \"", ClockTime{}, 2.5f},
        {"\"\u00a02.5e1\u2003\"", ClockTime{}, 25.0f},
        {"\"+3\"", ClockTime{}, 3.0f},
        {"\"-Infinity\"", ClockTime{}, -std::numeric_limits<float>::infinity()},
        {"\"2.5x\"", ClockTime{}, 0.0f},
        {"\"\"", ClockTime{}, 0.0f},
        {"#ff8800", ClockTime{}, 0.0f},
        {"mix(#000000, #ffffff, 0.5)", ClockTime{}, 0.0f},
        {"10 / ($second - 5)", ClockTime{0, 0, 5, 0}, 0.0f},
        {"1e300", ClockTime{}, std::numeric_limits<float>::infinity()},
        {"-1e300", ClockTime{}, -std::numeric_limits<float>::infinity()},
        {"1e-300", ClockTime{}, 0.0f},
        {"$hour12", ClockTime{0, 0, 0, 0}, 12.0f},
    };
    for (const auto& c : cases) {
        // Compile without the trial run: some of these fail at midnight on purpose.
        const auto formula = compile_formula(c.source, face_options());
        ASSERT_TRUE(formula.has_value()) << c.source << ": " << formula.error();
        const ValueExpression expr{c.source, *formula};
        EXPECT_EQ(expr.evaluate_number(c.time), c.expected) << c.source;
    }
    // NaN is unequal to itself, so these two cases cannot stand in the table above.
    const auto nan_text = compile_formula("\"nan\"", face_options());
    ASSERT_TRUE(nan_text.has_value());
    EXPECT_TRUE(std::isnan(ValueExpression{"\"nan\"", *nan_text}.evaluate_number(ClockTime{})));
    // The decimal point matters: 0.0 / 0 is a floating-point division and gives NaN, whereas 0 / 0
    // with integers is an error.
    const auto nan_number = compile_formula("0.0 / 0", face_options());
    ASSERT_TRUE(nan_number.has_value());
    EXPECT_TRUE(std::isnan(ValueExpression{"0.0 / 0", *nan_number}.evaluate_number(ClockTime{})));
    // A default-constructed expression has no formula and still has to answer, with 0.
    EXPECT_EQ(ValueExpression{}.evaluate_number(ClockTime{}), 0.0f);
}

// The answer comes from the parsed text, not from a run, so a variable in a branch that may not be
// chosen counts too. Names are compared whole: $seconds does not use second. An assigned name
// counts as well, but not one inside a quoted text, one without $, or one that is called like
// $hour(1).
TEST(CompiledFormula, UsesVariableLooksAtTheWholeText) {
    const struct {
        const char* source;
        const char* name;
        bool expected;
    } cases[] = {
        {"$second * 6 + $millisecond * 0.006", "millisecond", true},
        {"if($seconds, $millisecond, 0)", "millisecond", true},
        {"$second * 6", "millisecond", false},
        {"$second * 6", "second", true},
        {"$seconds", "second", false},
        {"\"$millisecond\"", "millisecond", false},
        {"second * 6", "second", false},
        {"$x = 1", "x", true},
        {"1; $hour -= 2", "hour", true},
        {"$hour(1)", "hour", false},
        {"$", "", true},
    };
    for (const auto& c : cases) {
        const auto formula = compile_formula(c.source, face_options());
        // compile_formula is used because the trial run would refuse some of these, such as "$x =
        // 1".
        ASSERT_TRUE(formula.has_value()) << c.source << ": " << formula.error();
        EXPECT_EQ((*formula)->uses_variable(c.name), c.expected) << c.source << " / " << c.name;
    }
}

// The accessors read a text by its content, while kind_text goes by the stored kind, so " 80 " is
// a number to is_number and still "a text". The reading is strict: "True" is no boolean, and
// hexadecimal, trailing letters and "nan(1)" are no numbers. A real boolean is not a number here
// either, although evaluate_number counts it as 1.
TEST(FormulaValueTests, AccessorsAndKindTexts) {
    const struct {
        FormulaValue value;
        std::optional<bool> boolean;
        std::optional<Color> color;
        std::optional<double> number;
        const char* kind;
    } cases[] = {
        {FormulaValue::number(2.5), std::nullopt, std::nullopt, 2.5, "a number"},
        {FormulaValue::boolean(true), true, std::nullopt, std::nullopt, "true or false"},
        {FormulaValue::color(Color{1, 46, 14}), std::nullopt, Color{1, 46, 14}, std::nullopt, "a color"},
        {FormulaValue::text(" true "), true, std::nullopt, std::nullopt, "a text"},
        {FormulaValue::text("false"), false, std::nullopt, std::nullopt, "a text"},
        {FormulaValue::text("True"), std::nullopt, std::nullopt, std::nullopt, "a text"},
        {FormulaValue::text("ff8800"), std::nullopt, Color{255, 136, 0}, std::nullopt, "a text"},
        {FormulaValue::text(" 80 "), std::nullopt, std::nullopt, 80.0, "a text"},
        {FormulaValue::text("-1.5e2"), std::nullopt, std::nullopt, -150.0, "a text"},
        {FormulaValue::text("12abc"), std::nullopt, std::nullopt, std::nullopt, "a text"},
        {FormulaValue::text("0x10"), std::nullopt, std::nullopt, std::nullopt, "a text"},
        {FormulaValue::text("nan(1)"), std::nullopt, std::nullopt, std::nullopt, "a text"},
        {FormulaValue::text(""), std::nullopt, std::nullopt, std::nullopt, "a text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.as_boolean(), c.boolean) << c.value.fmt_debug();
        EXPECT_EQ(c.value.as_color(), c.color) << c.value.fmt_debug();
        EXPECT_EQ(c.value.is_number(), c.number) << c.value.fmt_debug();
        EXPECT_EQ(c.value.kind_text(), c.kind) << c.value.fmt_debug();
    }
    EXPECT_EQ(FormulaValue::text("INF").is_number(), std::numeric_limits<double>::infinity());
}

// Entries are sorted by the bytes of their names, whatever the order they were set in. Capital S
// comes before the small letters, and the byte 0xc3 counts as unsigned, so that name sorts last.
// Setting size again replaces its value and adds no second entry.
TEST(FormulaOptionsTests, KeepsByteOrderAndOneEntryPerName) {
    FormulaOptions options;
    options.set("size", std::int64_t{90});
    options.set("Size", std::string("x"));
    options.set("\xc3\xa4", true);
    options.set("glass", true);
    options.set("size", std::int64_t{50});
    std::vector<std::string> names;
    for (const auto& entry : options.entries()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Size", "glass", "size", "\xc3\xa4"}));
    ASSERT_NE(options.find("size"), nullptr);
    EXPECT_EQ(*options.find("size"), FormulaOptionValue(std::int64_t{50}));
    // A prefix of a name does not match.
    EXPECT_EQ(options.find("siz"), nullptr);
}

// Four threads evaluate one shared expression with different seconds. State kept inside the
// formula between calls would mix up their results.
TEST(CompiledFormula, EvaluatesOnManyThreadsAtOnce) {
    const auto expr = ValueExpression::compile("str::from($second) + \"/\" + str::from($hour12)", face_options());
    ASSERT_TRUE(expr.has_value()) << expr.error();
    std::vector<std::thread> threads;
    // Each thread counts its mismatches in its own element, so the counters need no lock. They are
    // read only after the joins below.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // thread runs.
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 2000; ++i) {
                const std::uint32_t second = (i + static_cast<std::uint32_t>(t)) % 60;
                const auto value = expr->evaluate(ClockTime{13, 0, second, 0});
                // Hour 13 reads as 1 on the 12-hour clock, so second 7 must give "7/1". An error
                // is tested first, as it has no value to compare.
                if (!value || *value != FormulaValue::text(std::to_string(second) + "/1")) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tessavane::core
