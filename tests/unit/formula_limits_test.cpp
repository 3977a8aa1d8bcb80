// Formulas at the limits: deep nesting, long chains, and every arithmetic case that has no
// defined result in C++ (they give the evaluator's error or an exact, defined value).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/src/metadata/formula/formula.hpp"

namespace tessavane::core {
namespace {

// The full size is reserved first, so building the long sources does not reallocate at each step.
// A count of 0 gives an empty text.
std::string repeat(std::string_view part, std::size_t count) {
    std::string out;
    out.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += part;
    return out;
}

// Errors from compiling get the prefix "parse: " and errors from evaluating do not, so the tables
// below also fix the stage at which a formula fails. There are no options, so a $ name that is not
// built in is unknown.
std::expected<FormulaValue, std::string> run(const std::string& source) {
    const auto formula = compile_formula(source, FormulaOptions{});
    if (!formula) return std::unexpected("parse: " + formula.error());
    return (*formula)->evaluate(ClockTime{0, 0, 0, 0});
}

// This is enough levels that code using one stack frame for each would risk running out of stack.
// It is even, which the sign cases rely on: 100000 minus signs before 1 cancel out, and one more
// gives -1.
constexpr std::size_t deep = 100000;

TEST(FormulaLimits, DeepAndLongFormulasWorkWithoutRecursion) {
    // The search cases punish quadratic work. Comparing 100001 elements with 100001 takes about
    // 10^10 steps, and a plain text search would try 200000 starts with about 200000 characters
    // each. The tuple cases sit on both sides of the limit: 32 levels are built but give no value
    // as a final result, while 33 fail with the nesting error.
    const struct {
        std::string source;
        std::expected<FormulaValue, std::string> expected;
    } cases[] = {
        {repeat("(", deep) + "1" + repeat(")", deep), FormulaValue::number(1)},
        {repeat("-", deep) + "1", FormulaValue::number(1)},
        {repeat("-", deep + 1) + "1", FormulaValue::number(-1)},
        {repeat("!", deep) + "true", FormulaValue::boolean(true)},
        {repeat("not ", deep + 1) + "true", FormulaValue::boolean(false)},
        {"0" + repeat(" + 1", deep), FormulaValue::number(static_cast<double>(deep))},
        {repeat("1 + (", deep) + "0" + repeat(")", deep), FormulaValue::number(static_cast<double>(deep))},
        {repeat("2 ^ ", deep) + "1", FormulaValue::number(INFINITY)},
        {repeat("math::abs ", deep) + "-3", std::unexpected("unknown name math::abs: variables are written with $, such as $hour")},
        {repeat("math::abs(", deep) + "-3" + repeat(")", deep), FormulaValue::number(3)},
        {repeat("floor ", deep) + "2.5", FormulaValue::number(2)},
        {repeat("1; ", deep) + "2", FormulaValue::number(2)},
        {"len((" + repeat("1, ", deep) + "1))", FormulaValue::number(static_cast<double>(deep + 1))},
        {repeat("\"a\" + ", deep) + "\"\"", FormulaValue::text(repeat("a", deep))},
        // Searches over long tuples and texts.
        {"contains_any((" + repeat("1, ", deep) + "1), (" + repeat("2, ", deep) + "2))", FormulaValue::boolean(false)},
        {"contains_any((" + repeat("1, ", deep) + "1), (" + repeat("2, ", deep) + "1))", FormulaValue::boolean(true)},
        {"contains(\"" + repeat("a", 4 * deep) + "\", \"" + repeat("a", 2 * deep) + "b\")", FormulaValue::boolean(false)},
        {"contains(\"" + repeat("a", 4 * deep) + "b\", \"" + repeat("a", 2 * deep) + "b\")", FormulaValue::boolean(true)},
        {repeat("(", deep) + "1", std::unexpected("parse: ( is not closed with )")},
        {"1" + repeat(")", deep), std::unexpected("parse: ) has no matching (")},
        {repeat("(", deep) + repeat(")", deep), std::unexpected("gives no value")},
        // Tuples nest only so deep; beyond that the formula fails instead of building them.
        {repeat("(1, ", 32) + "1" + repeat(")", 32), std::unexpected("gives no value")},
        {repeat("(1, ", 33) + "1" + repeat(")", 33), std::unexpected("tuples nest more than 32 deep")},
        {repeat("(1, ", deep) + "1" + repeat(")", deep), std::unexpected("tuples nest more than 32 deep")},
    };
    for (const auto& c : cases) {
        const auto got = run(c.source);
        // Sources run to hundreds of thousands of characters, so only the first 40 are printed.
        // The choice between value and error is needed because got may hold either.
        EXPECT_EQ(got, c.expected) << c.source.substr(0, 40) << "...: got " << (got ? got->fmt_debug() : got.error());
    }
}

// A face may declare any number of options and a formula may name any number of variables and
// functions: compiling and evaluating stay linear in their count.
TEST(FormulaLimits, ManyDistinctNamesAndOptions) {
    constexpr int count = 100000;
    FormulaOptions options;
    std::string sum;
    std::string calls;
    for (int i = 0; i < count; ++i) {
        char name[16];
        // Six padded digits give o000000 to o099999. That is 7 characters and the terminating
        // zero, well within the 16 bytes.
        std::snprintf(name, sizeof name, "o%06d", i);
        // The values repeat 0, 1, 2, so each full group of three adds 3 to the sum.
        options.set(name, std::int64_t{i % 3});
        sum += i ? " + $" : "$";
        sum += name;
        calls += i ? " + f" : "f";
        calls += std::to_string(i) + "(1)";
    }
    const auto reads_all = compile_formula(sum, options);
    ASSERT_TRUE(reads_all.has_value()) << reads_all.error();
    // There are 33333 full groups, which add up to 99999. The last option, with i = 99999, is left
    // over and adds 0, so the integer expression count / 3 * 3 is the exact sum.
    EXPECT_EQ((*reads_all)->evaluate(ClockTime{}), FormulaValue::number(count / 3 * 3));
    EXPECT_TRUE((*reads_all)->uses_variable("o099999"));
    // The loop ends at o099999, so this is the first name in the series that the formula does not
    // contain.
    EXPECT_FALSE((*reads_all)->uses_variable("o100000"));
    // The snapshot was taken at compile time: a later value does not reach the formula.
    options.set("o000001", std::int64_t{1000});
    // Option o000001 was 1 at compile time; reading the new value would raise the sum by 999. No
    // clock time is needed because the formula reads only options.
    EXPECT_EQ((*reads_all)->evaluate(std::nullopt), FormulaValue::number(count / 3 * 3));

    const auto calls_all = compile_formula(calls, options);
    ASSERT_TRUE(calls_all.has_value()) << calls_all.error();
    using Outcome = std::expected<FormulaValue, std::string>;
    // All 100000 calls are unknown, yet compiling succeeds. Evaluation reports the leftmost one.
    EXPECT_EQ((*calls_all)->evaluate(ClockTime{}), Outcome(std::unexpected("unknown function f0")));
}

TEST(FormulaLimits, UndefinedCasesOfTheLanguageGiveErrorsOrExactValues) {
    // The smallest 64-bit integer is computed because its digits without the sign,
    // 9223372036854775808, do not fit as an integer. The parentheses also let it follow a function
    // name directly as its argument, as in math::abs and bitnot.
    const std::string min = "(-9223372036854775807 - 1)";
    // Division of the smallest integer by -1 overflows and is an error, but its remainder is
    // exactly 0. In shl(3, 63) only the lowest bit of 3 survives and lands in the sign bit, giving
    // the smallest integer; shr fills with the sign, so shifting that back by 63 gives -1. For
    // mix, an infinite share gives the second colour and NaN the first.
    const struct {
        std::string source;
        std::expected<FormulaValue, std::string> expected;
    } cases[] = {
        {min + " / -1", std::unexpected("integer overflow in -9223372036854775808 / -1")},
        {min + " % -1", FormulaValue::number(0)},
        {"7 % -1", FormulaValue::number(0)},
        {"-" + min, std::unexpected("integer overflow in -(-9223372036854775808)")},
        {"math::abs" + min, std::unexpected("integer overflow in math::abs(-9223372036854775808)")},
        {min + " - 1", std::unexpected("integer overflow in -9223372036854775808 - 1")},
        {min + " * -1", std::unexpected("integer overflow in -9223372036854775808 * -1")},
        {min + " / 1", FormulaValue::number(-9223372036854775808.0)},
        {"shl(1, 63) == " + min, FormulaValue::boolean(true)},
        {"shl(-1, 1)", FormulaValue::number(-2)},
        {"shl(3, 63)", FormulaValue::number(-9223372036854775808.0)},
        {"shr(" + min + ", 63)", FormulaValue::number(-1)},
        {"shr(-1, 0)", FormulaValue::number(-1)},
        {"shl(1, 64)", std::unexpected("shl shift count 64 is outside 0 to 63")},
        {"shl(1, -1)", std::unexpected("shl shift count -1 is outside 0 to 63")},
        {"shr(1, 9223372036854775807)", std::unexpected("shr shift count 9223372036854775807 is outside 0 to 63")},
        {"bitnot" + min, FormulaValue::number(9223372036854775807.0)},
        // Float results are never converted to integers behind the formula's back.
        {"typeof(1e300 * 1e300)", FormulaValue::text("float")},
        {"floor(1e300) == 1e300", FormulaValue::boolean(true)},
        {"round(0.0 / 0) == round(0.0 / 0)", FormulaValue::boolean(false)},
        {"min(0.0 / 0, 1) == 1", FormulaValue::boolean(false)},
        {"max(1, 0.0 / 0)", FormulaValue::number(1)},
        {"str::from(1e300 * 1e300) + str::from(-1e300 * 1e300)", FormulaValue::text("inf-inf")},
        {"str::from(0.0 / 0)", FormulaValue::text("NaN")},
        {"str::substring(\"abc\", 0, 9223372036854775807)",
         std::unexpected("str::substring positions 0 to 9223372036854775807 are outside the text of 3 characters")},
        {"mix(#000000, #ffffff, 1e308 * 10)", FormulaValue::color({255, 255, 255})},
        {"mix(#000000, #ffffff, 0.0 / 0)", FormulaValue::color({0, 0, 0})},
    };
    for (const auto& c : cases) {
        const auto got = run(c.source);
        EXPECT_EQ(got, c.expected) << c.source << ": got " << (got ? got->fmt_debug() : got.error());
    }
}

// Results are computed as 64-bit values and then narrowed to float. Too large becomes infinity
// with its sign, 1e-46 lies under half the smallest positive float and becomes 0, and the largest
// integer rounds to 2^63.
TEST(FormulaLimits, NumberViewOfNonFiniteResults) {
    const struct {
        const char* source;
        float expected;
    } cases[] = {
        {"1e308 * 10", INFINITY},
        {"-1e308 * 10", -INFINITY},
        {"9223372036854775807", 9223372036854775807.0f},
        {"3.4028235677973366e38", INFINITY},  // just beyond the largest float: rounds up
        {"1e-46", 0.0f},
    };
    for (const auto& c : cases) {
        const auto formula = compile_formula(c.source, FormulaOptions{});
        ASSERT_TRUE(formula.has_value()) << c.source;
        // The extra parentheses are required: the preprocessor does not treat braces as grouping,
        // so the comma inside them would split the macro's arguments. The comparison is exact,
        // which also works for infinities.
        EXPECT_EQ((ValueExpression{c.source, *formula}.evaluate_number(ClockTime{})), c.expected) << c.source;
    }
}

}  // namespace
}  // namespace tessavane::core
