// The evaluator's fast path on unboxed numbers: it gives what the general machine gives, it
// allocates nothing, and the messages of both name operators and names as the formula wrote them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/src/metadata/formula/evaluator.hpp"
#include "core/src/metadata/formula/formula.hpp"
#include "core/src/metadata/formula/rewrite.hpp"
// Every allocation of this test program is counted.
#include "support/allocation_hooks.hpp"

namespace tessavane::core {
namespace {

using formula::Binding;
using formula::Environment;
using formula::Program;
using formula::Scalar;

// Bindings of the test: $hour and $minute read the time; $n an integer option, $x a float one
// (made by the formula's own arithmetic below), $on a boolean, $word a text; anything else is
// unknown.
std::vector<Binding> bind(const Program& program) {
    // Entry i belongs to program.names()[i], so the vector has exactly one binding per name. A
    // name that no test below matches keeps its default entry and stays unbound.
    std::vector<Binding> bindings(program.names().size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const std::string& name = program.names()[i];
        Binding& b = bindings[i];
        // Names carry the prefix "__" here because rewrite_formula turned the $ into it. The
        // number is an index into the time array that the test hands over, so 0 must be the hour
        // and 1 the minute.
        if (name == "__hour") b.time_field = 0;
        if (name == "__minute") b.time_field = 1;
        formula::Value value;
        if (name == "__n") value = formula::Value(std::int64_t{7});
        if (name == "__on") value = formula::Value(true);
        if (name == "__word") value = formula::Value(std::string("dim"));
        // Without this guard $unknown and the bare name hour would be marked as bound to a default
        // value, and the cases that expect them to fail would test nothing.
        if (name == "__n" || name == "__on" || name == "__word") {
            b.bound = true;
            b.value = value;
            // The unboxed form is stored beside the boxed one, so both evaluators read the same
            // value from one binding.
            b.scalar = Scalar::of(value);
        }
    }
    return bindings;
}

// Kinds are compared before values, so the integer 7 and the float 7.0 are not the same. That is
// what pins max($n, 7.0) to its first argument.
bool same(const Scalar& a, const Scalar& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Scalar::Kind::Integer: return a.integer == b.integer;
        // Two tests are needed: equal bytes accept a NaN, which never equals itself, and ==
        // accepts 0.0 against -0.0, whose bytes differ.
        case Scalar::Kind::Float: return std::memcmp(&a.real, &b.real, sizeof a.real) == 0 || a.real == b.real;
        case Scalar::Kind::Boolean: return a.boolean == b.boolean;
    }
    return false;
}

// Both evaluators run on one program and one environment. The fast path may decline, but any value
// it does give must match the general result in kind and value.
TEST(FormulaFastPath, GivesWhatTheGeneralMachineGives) {
    struct Case {
        const char* source;
        bool fast;  // whether the fast path gives the value (else the general machine must run)
    };
    // An integer result that leaves 64 bits makes the fast path decline: 9223372036854775807 + 1
    // does so directly, and -(0 - 9223372036854775807 - 1) negates the smallest integer, whose
    // positive counterpart does not exist.
    const Case cases[] = {
        {"$hour * 30 + $minute * 0.5", true},
        {"$minute * 6", true},
        {"if($hour >= 12, 1, 0)", true},
        {"if($on, $n, 2.5)", true},
        {"if($n, 1, 0)", false},                // the condition is no boolean: an error
        {"if($on, 1)", false},                  // two arguments: an error
        {"min($n, 2.5, -1)", true},
        {"max($n, 7.0)", true},                 // equal: the first of them, an integer
        {"max($n, true)", false},
        {"floor($minute / 7.0) + round(2.5) + math::sqrt(16)", true},
        {"7 / 2 + 7 % -3 + -7 % 3", true},
        {"2 ^ 10", true},
        {"1 == 1.0", true},                     // kinds differ: false
        {"$n == 7 and not ($on or false)", true},
        {"$n lt 8 && 1 le 1.0 && 2 gt 1 && 2 ge 2", true},
        {"0.0 / 0 < 1", true},                  // NaN compares false
        {"0.0 / 0 == 0.0 / 0", true},
        {"-$n * -1.5", true},
        {"1; 2.5", true},
        {"9223372036854775807 + 1", false},     // overflow: an error
        {"-(0 - 9223372036854775807 - 1)", false},
        {"$n / 0", false},
        {"$n % 0", false},
        {"1 + true", false},
        {"-true", false},
        {"not 1", false},
        {"$word", false},                       // a text
        {"$unknown + 1", false},
        {"hour", false},                        // a name without $
        {"str::len(\"abc\")", false},
        {"typeof(1)", false},                   // gives a text
        {"(1, 2)", false},
        {"mix(#ff0000, #0000ff, 0.5)", false},
        {"$n = 1", false},
        {"()", false},
    };
    // The hours fall on both sides of 12, so the condition $hour >= 12 is tried both ways. With
    // minute 45 the first formula gives 22.5 at hour 0 and 390 + 22.5 = 412.5 at hour 13.
    for (const std::int64_t hour : {0, 13, 23}) {
        // The order has to match the time_field numbers set in bind: hour first, then minute.
        const std::int64_t time[] = {hour, 45};
        for (const Case& c : cases) {
            const auto program = Program::parse(formula::rewrite_formula(c.source));
            ASSERT_TRUE(program.has_value()) << c.source;
            const std::vector<Binding> bindings = bind(*program);
            const Environment environment{bindings, time, {}};
            const auto general = program->evaluate(environment);
            const auto fast = program->evaluate_scalar(environment);
            // One flag serves all three hours, so whether the fast path answers must not depend on
            // the time.
            EXPECT_EQ(fast.has_value(), c.fast) << c.source;
            // Nothing is left to compare when the fast path declines: the general result may be an
            // error, a text or a tuple.
            if (!fast) continue;
            ASSERT_TRUE(general.has_value()) << c.source;
            // The general value is reduced to a scalar for the comparison. This fails if the fast
            // path gave a number where the general machine gave something that is none.
            const auto expected = Scalar::of(*general);
            ASSERT_TRUE(expected.has_value()) << c.source;
            EXPECT_TRUE(same(*fast, *expected)) << c.source << ": " << formula::to_text(fast->to_value()) << " vs "
                                                << formula::to_text(*general);
        }
    }
}

// Compiling may allocate; the limit of zero applies to evaluating a formula that is already
// compiled.
TEST(FormulaFastPath, NumberFormulasAllocateNothingPerEvaluation) {
    FormulaOptions options;
    options.set("size", std::int64_t{90});
    options.set("seconds", true);
    options.set("color", std::string("#33cc33"));
    const char* numeric[] = {
        "$hour * 30 + $minute * 0.5",
        "if($hour >= 12, 1, 0)",
        "if($seconds, $second * 6, 0)",
        "max(0, min($size, $millisecond / 10.0))",
        "floor($minute / 5) * 30 + $hour12",
        "$seconds and $hour lt 12 or not $seconds",
    };
    for (const char* source : numeric) {
        const auto formula = compile_formula(source, options);
        ASSERT_TRUE(formula.has_value()) << source;
        const std::optional<ClockTime> time = ClockTime{13, 45, 12, 250};
        // This first run proves that the formula gives a value, since a failing one would measure
        // the wrong path. It also keeps anything allocated only on first use out of the count.
        ASSERT_TRUE((*formula)->evaluate(time).has_value()) << source;
        // The counter covers the whole program, so only a difference means anything. Nothing but
        // the evaluations may stand between the two readings.
        const long before = test::allocations::count;
        for (int i = 0; i < 100; ++i) (void)(*formula)->evaluate(time);
        EXPECT_EQ(test::allocations::count - before, 0) << source;
    }
    // The count is live: a formula with a text result allocates.
    const auto text = compile_formula("str::from($hour) + \" hours in a long enough text\"", options);
    ASSERT_TRUE(text.has_value());
    // The text appended to the hour has 28 characters, more than the common standard libraries
    // keep inside a std::string, so the result needs heap memory. Without this check a counter
    // that never moves would pass the loop above.
    const long before = test::allocations::count;
    (void)(*text)->evaluate(ClockTime{13, 0, 0, 0});
    EXPECT_GT(test::allocations::count - before, 0);
}

// The formulas come in three groups: those that compile and fail when evaluated, those that fail
// to compile, and those whose names or numerals are too long to quote whole.
TEST(FormulaMessages, NameOperatorsAsWrittenAndCutLongNames) {
    FormulaOptions options;
    options.set("seconds", true);
    struct Case {
        const char* source;
        const char* message;
    };
    // The pairs and/&&, or/|| and not/! fail on the same operands, so only the spelling taken from
    // the source may differ between their messages. The operands are quoted in source order.
    const Case evaluated[] = {
        {"$seconds and 1", "and needs true or false on both sides, not true and the integer 1"},
        {"$seconds && 1", "&& needs true or false on both sides, not true and the integer 1"},
        {"1 or $seconds", "or needs true or false on both sides, not the integer 1 and true"},
        {"1 || $seconds", "|| needs true or false on both sides, not the integer 1 and true"},
        {"not 1", "not needs true or false, not the integer 1"},
        {"!1", "! needs true or false, not the integer 1"},
        {"1 lt \"a\"", "lt needs two numbers or two texts, not the integer 1 and the text \"a\""},
        {"1 >= \"a\"", ">= needs two numbers or two texts, not the integer 1 and the text \"a\""},
    };
    for (const Case& c : evaluated) {
        const auto formula = compile_formula(c.source, options);
        // The streamed error() is read only when the assertion fails; a formula that compiled has
        // no error to read.
        ASSERT_TRUE(formula.has_value()) << c.source << ": " << formula.error();
        const auto result = (*formula)->evaluate(ClockTime{});
        ASSERT_FALSE(result.has_value()) << c.source;
        EXPECT_EQ(result.error(), c.message) << c.source;
    }
    // A misplaced operator is found from the order of the tokens alone, so compile_formula itself
    // must fail and there is nothing to evaluate.
    const Case parsed[] = {
        {"and 1", "a value is missing before and"},
        {"1 &&", "a value is missing at the end"},
        {"1 not 2", "not stands before a value, not between two"},
        {"1 ! 2", "! stands before a value, not between two"},
    };
    for (const Case& c : parsed) {
        const auto formula = compile_formula(c.source, options);
        ASSERT_FALSE(formula.has_value()) << c.source;
        EXPECT_EQ(formula.error(), c.message) << c.source;
    }

    // A 100,000-character name is quoted by its first 64 characters and a mark of the cut.
    const std::string name(100'000, 'x');
    // Text that is cut ends up 67 characters long: 64 kept and three dots.
    const std::string cut = std::string(64, 'x') + "...";
    // A name of exactly 64 characters is quoted whole, without dots. The cut counts characters,
    // not bytes: the two bytes C3 A9 are one character, so 63 x follow it, where a count of bytes
    // would leave 62.
    const struct {
        std::string source;
        std::string message;
    } long_names[] = {
        {"$" + name + " + 1", "unknown variable $" + cut},
        {name + " + 1", "unknown name " + cut + ": variables are written with $, such as $hour"},
        {name + "(1)", "unknown function " + cut},
        {"$" + std::string(64, 'x'), "unknown variable $" + std::string(64, 'x')},
        {"\xC3\xA9" + name + "(1)", "unknown function \xC3\xA9" + std::string(63, 'x') + "..."},
    };
    for (const auto& c : long_names) {
        const auto formula = compile_formula(c.source, options);
        // Unknown names do not stop compile_formula; they surface on evaluation. The printed error
        // is limited to 200 characters to keep a failure readable.
        ASSERT_TRUE(formula.has_value()) << formula.error().substr(0, 200);
        const auto result = (*formula)->evaluate(ClockTime{});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
    }
    const auto huge = compile_formula("1" + std::string(100'000, '0'), options);
    ASSERT_TRUE(huge.has_value());  // a decimal numeral too large for an integer reads as a float
    const auto radix = compile_formula("0x" + std::string(100'000, 'f'), options);
    // The prefix 0x counts towards the 64 characters kept, which leaves 62 digits in the message.
    ASSERT_FALSE(radix.has_value());
    EXPECT_EQ(radix.error(), "the integer 0x" + std::string(62, 'f') + "... does not fit in 64 bits");
}

}  // namespace
}  // namespace tessavane::core
