// The formula language as clock files write it: literals, operators, precedence, variables,
// built-in functions and the mapping of results, each checked through compile and evaluate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/src/metadata/formula/formula.hpp"

namespace tessavane::core {
namespace {

using Outcome = std::expected<FormulaValue, std::string>;

// Integer and float results share this one constructor, since both come out of evaluate as a
// double: "42" and "0.5" are each expected through N. A case that must tell the two kinds apart
// asks typeof inside the formula instead.
Outcome N(double v) { return FormulaValue::number(v); }
Outcome B(bool v) { return FormulaValue::boolean(v); }
// The parameters are already std::uint8_t because the braces of Color{r, g, b} refuse a narrowing
// conversion from int.
Outcome C(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return FormulaValue::color(Color{r, g, b}); }
Outcome T(std::string v) { return FormulaValue::text(std::move(v)); }
// The std::unexpected wrapper puts the string on the error side of Outcome, so an expected error
// cannot be confused with an expected text of the same wording.
Outcome E(std::string v) { return std::unexpected(std::move(v)); }

// Tests which side is held before reading it, as the value and the error of a std::expected may
// each be accessed only when present. The "error: " prefix keeps a failure apart from a text
// result in the output.
std::string show(const Outcome& o) { return o ? o->fmt_debug() : "error: " + o.error(); }

// The options of the test face: what a face's option context gives formulas.
FormulaOptions test_options() {
    FormulaOptions options;
    // Stored as text, yet the Variables cases expect $color to come out as a color and to equal
    // the literal #33CC33, whose digits differ in case.
    options.set("color", std::string("#33cc33"));
    // Together with glass below, this gives one true and one false option, so that "$seconds and
    // not $glass" needs both operands read correctly to be true.
    options.set("seconds", true);
    options.set("glass", false);
    options.set("size", std::int64_t{90});
    // An integer, so that "($format) == 12" holds: equality in formulas is strict about kind, and
    // 12.0 would not match 12.
    options.set("format", std::int64_t{12});
    options.set("mode", std::string("dim"));
    // Deliberately shares its name with a time variable. With a time given, $hour is the clock's
    // hour; without one it falls back to this 5. The value differs from the hours of the times
    // used below, so a mix-up shows.
    options.set("hour", std::int64_t{5});
    return options;
}

// The fields are hour, minute, second and millisecond. Midnight also supplies zeros that are read
// from variables at evaluation: "$minute / 0.0" becomes 0 / 0.0, and "10 / $hour" has a zero
// divisor.
constexpr ClockTime midnight{0, 0, 0, 0};
// The minute has two different nonzero digits, so 47 / 10 = 4 and 47 % 10 = 7 would reveal swapped
// digits.
constexpr ClockTime t_0047{0, 47, 0, 0};
// All four fields differ, so a variable that reads the wrong field gives a wrong number. The hour
// is past noon, which separates $hour (13) from $hour12 (1).
constexpr ClockTime t_134512{13, 45, 12, 250};

struct EvalCase {
    // A bare pointer, not a copy: the case must be given a string literal or other storage that
    // outlives the test run.
    const char* source;
    // With std::nullopt the formula is evaluated without a clock time, which leaves the time
    // variables undefined unless an option carries the same name.
    std::optional<ClockTime> time;
    // Holds the mapped result or the exact evaluation error. Errors of compile_formula cannot be
    // expected here, because the test requires each source to compile.
    Outcome expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EvalCase. It makes a failing case appear as its formula instead of as raw bytes.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.source; }

// Has no state of its own; the base class supplies GetParam. All the tables below instantiate this
// one fixture, so each needs its own prefix to keep the test names distinct.
class EvalTest : public testing::TestWithParam<EvalCase> {};

// Runs one table row through both stages: options go in at compilation, the time at evaluation.
// Unknown names, assignments and wrong operand kinds must therefore pass compilation and fail in
// evaluate.
TEST_P(EvalTest, GivesTheExpectedValueOrError) {
    const EvalCase& c = GetParam();
    auto formula = compile_formula(c.source, test_options());
    // ASSERT rather than EXPECT, because the next line dereferences the formula and must not run
    // without one. The message is streamed only on failure, so formula.error() is read only when
    // an error exists.
    ASSERT_TRUE(formula.has_value()) << c.source << ": " << formula.error();
    const Outcome got = (*formula)->evaluate(c.time);
    // NaN compares unequal to itself, so an expected NaN needs its own check. The order of the
    // conditions matters: both outcomes must hold a value before -> is used, and both must be
    // numbers before the pointers are dereferenced. If an error or a text arrives where NaN was
    // expected, the condition is false and the comparison below reports the mismatch.
    if (c.expected && got && c.expected->if_number() && got->if_number() && std::isnan(*c.expected->if_number())) {
        EXPECT_TRUE(std::isnan(*got->if_number())) << c.source;
        // Without this return, a correct NaN would go on to the equality check and fail there.
        return;
    }
    // Numbers are compared without a tolerance and error texts word for word, so rewording a
    // message in the evaluator breaks the matching rows here.
    EXPECT_EQ(got, c.expected) << c.source << "\n  got:      " << show(got) << "\n  expected: " << show(c.expected);
}

// Expecting this value selects the isnan branch of the test. Infinity equals itself and goes
// through the ordinary comparison.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Literals, EvalTest,
    testing::Values(
        EvalCase{"42", midnight, N(42)},
        EvalCase{"0x1F", midnight, N(31)},
        EvalCase{"0b101", midnight, N(5)},
        EvalCase{"0o17", midnight, N(15)},
        EvalCase{"0.5", midnight, N(0.5)},
        EvalCase{"1e3", midnight, N(1000)},
        EvalCase{"2.5E-1", midnight, N(0.25)},
        EvalCase{"1e+2 + 1", midnight, N(101)},
        EvalCase{".5 + 5.", midnight, N(5.5)},
        EvalCase{"typeof(1e3)", midnight, T("float")},
        EvalCase{"typeof(0x10)", midnight, T("integer")},
        // Too large for 64 bits, a decimal numeral still reads as a float.
        EvalCase{"typeof(99999999999999999999)", midnight, T("float")},
        EvalCase{"1e999", midnight, N(inf)},
        EvalCase{"true", midnight, B(true)},
        EvalCase{"false", midnight, B(false)},
        EvalCase{"\"abc\"", midnight, T("abc")},
        EvalCase{"\"\"", midnight, T("")},
        EvalCase{"\"say \\\"hi\\\"\"", midnight, T("say \"hi\"")},
        EvalCase{"\"a\\\\b\"", midnight, T("a\\b")},
        EvalCase{"\"a\" // trailing comment", midnight, T("a")},
        EvalCase{"/* before */ 1 /* between */ + /* and */ 2", midnight, N(3)},
        EvalCase{"1 +\n// a line\n2", midnight, N(3)},
        EvalCase{"\t1\u00a0+\u20032\u3000", midnight, N(3)}));

// Integer division truncates toward zero and the remainder takes the sign of the dividend: -7 / 3
// is -2, which leaves -1. One float operand makes the result a float, so 1.0 / 0 is infinity while
// 5 % 0 is an error. Powers group from the left, (2 ^ 3) ^ 2 = 64 and not 512, and bind tighter
// than a leading minus, hence -2 ^ 2 = -4. Integer overflow is an error, not a wrap or a switch to
// float: 4294967296 squared is 2 to the 64th. Messages quote operand values, so $minute / 0
// reports 0 / 0.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, EvalTest,
    testing::Values(
        EvalCase{"7 / 2", midnight, N(3)},
        EvalCase{"typeof(7 / 2)", midnight, T("integer")},
        EvalCase{"-7 / 2", midnight, N(-3)},
        EvalCase{"7 / -2", midnight, N(-3)},
        EvalCase{"7 / 2.0", midnight, N(3.5)},
        EvalCase{"7 % 3", midnight, N(1)},
        EvalCase{"-7 % 3", midnight, N(-1)},
        EvalCase{"7 % -3", midnight, N(1)},
        EvalCase{"7.5 % 2", midnight, N(1.5)},
        EvalCase{"-7.5 % 2", midnight, N(-1.5)},
        EvalCase{"10 - 3 - 2", midnight, N(5)},
        EvalCase{"2 ^ 3 ^ 2", midnight, N(64)},
        EvalCase{"typeof(2 ^ 2)", midnight, T("float")},
        EvalCase{"-2 ^ 2", midnight, N(-4)},
        EvalCase{"2 ^ -1", midnight, N(0.5)},
        EvalCase{"2 + 3 * 4", midnight, N(14)},
        EvalCase{"(2 + 3) * 4", midnight, N(20)},
        EvalCase{"2 * 3 ^ 2", midnight, N(18)},
        EvalCase{"-3 * -3", midnight, N(9)},
        EvalCase{"- -3", midnight, N(3)},
        EvalCase{"typeof(-3)", midnight, T("integer")},
        EvalCase{"typeof(-3.0)", midnight, T("float")},
        EvalCase{"typeof(1 + 2.0)", midnight, T("float")},
        EvalCase{"\"ab\" + \"cd\"", midnight, T("abcd")},
        EvalCase{"1.0 / 0", midnight, N(inf)},
        EvalCase{"0.0 / 0", midnight, N(nan)},
        EvalCase{"$minute / 0.0", midnight, N(nan)},
        EvalCase{"$minute / 10", t_0047, N(4)},
        EvalCase{"$minute % 10", t_0047, N(7)},
        EvalCase{"$hour / 12", t_134512, N(1)},
        EvalCase{"$hour * 30 + $minute * 0.5", t_134512, N(412.5)},
        // Errors: a zero divisor, overflow, operands of the wrong kind.
        EvalCase{"$minute / 0", midnight, E("division by zero in 0 / 0")},
        EvalCase{"5 % 0", midnight, E("division by zero in 5 % 0")},
        EvalCase{"9223372036854775807 + 1", midnight, E("integer overflow in 9223372036854775807 + 1")},
        EvalCase{"-9223372036854775807 - 2", midnight, E("integer overflow in -9223372036854775807 - 2")},
        EvalCase{"4294967296 * 4294967296", midnight, E("integer overflow in 4294967296 * 4294967296")},
        EvalCase{"1 + true", midnight, E("+ needs two numbers or two texts, not the integer 1 and true")},
        EvalCase{"\"a\" + 1", midnight, E("+ needs two numbers or two texts, not the text \"a\" and the integer 1")},
        EvalCase{"\"a\" - \"b\"", midnight, E("- needs two numbers, not the text \"a\" and the text \"b\"")},
        EvalCase{"(1, 2) * 2", midnight, E("* needs two numbers, not the tuple (1, 2) and the integer 2")},
        EvalCase{"() / 2", midnight, E("/ needs two numbers, not the empty value and the integer 2")},
        EvalCase{"true ^ 2", midnight, E("^ needs two numbers, not true and the integer 2")},
        EvalCase{"-\"a\"", midnight, E("- needs a number, not the text \"a\"")},
        EvalCase{"-true", midnight, E("- needs a number, not true")}));

// Equality is strict about kind, also inside tuples, so 1 == 1.0 is false, yet ordering mixes
// kinds and 1 < 1.5 is true. The integers 9007199254740993 and 9007199254740992 would become equal
// as doubles, so that row proves they are compared as integers. Comparisons do not chain: 1 < 2 <
// 3 becomes true < 3, an error. && binds tighter than ||, which makes "true || false && false"
// true; grouping from the left would give false. The operators also have word forms such as and,
// or, not, lt and ge.
INSTANTIATE_TEST_SUITE_P(
    ComparisonAndLogic, EvalTest,
    testing::Values(
        EvalCase{"1 == 1.0", midnight, B(false)},
        EvalCase{"1 != 1.0", midnight, B(true)},
        EvalCase{"1 == 1", midnight, B(true)},
        EvalCase{"0.5 == 0.5", midnight, B(true)},
        EvalCase{"\"a\" == \"a\"", midnight, B(true)},
        EvalCase{"\"a\" == \"A\"", midnight, B(false)},
        EvalCase{"true == 1", midnight, B(false)},
        EvalCase{"(1, \"a\") == (1, \"a\")", midnight, B(true)},
        EvalCase{"(1, 2) == (1, 2, 3)", midnight, B(false)},
        EvalCase{"(1, 2) == (1, 2.0)", midnight, B(false)},
        EvalCase{"() == ()", midnight, B(true)},
        EvalCase{"0.0 / 0 == 0.0 / 0", midnight, B(false)},
        EvalCase{"1 < 2", midnight, B(true)},
        EvalCase{"2 <= 2", midnight, B(true)},
        EvalCase{"1 < 1.5", midnight, B(true)},
        EvalCase{"2.5 >= 3", midnight, B(false)},
        EvalCase{"9007199254740993 > 9007199254740992", midnight, B(true)},
        EvalCase{"\"abc\" < \"abd\"", midnight, B(true)},
        EvalCase{"\"Z\" < \"a\"", midnight, B(true)},
        EvalCase{"\"\u00e9\" > \"z\"", midnight, B(true)},
        EvalCase{"0.0 / 0 < 1", midnight, B(false)},
        EvalCase{"0.0 / 0 >= 1", midnight, B(false)},
        EvalCase{"1 + 1 == 2 && 3 > 2", midnight, B(true)},
        EvalCase{"true || false && false", midnight, B(true)},
        EvalCase{"(true || false) && false", midnight, B(false)},
        EvalCase{"!true || true", midnight, B(true)},
        EvalCase{"!(1 < 2)", midnight, B(false)},
        EvalCase{"$seconds and not $glass", midnight, B(true)},
        EvalCase{"$second lt 30 or $second ge 50", t_134512, B(true)},
        EvalCase{"1 < \"a\"", midnight, E("< needs two numbers or two texts, not the integer 1 and the text \"a\"")},
        EvalCase{"true > false", midnight, E("> needs two numbers or two texts, not true and false")},
        EvalCase{"1 < 2 < 3", midnight, E("< needs two numbers or two texts, not true and the integer 3")},
        EvalCase{"1 && true", midnight, E("&& needs true or false on both sides, not the integer 1 and true")},
        EvalCase{"!1", midnight, E("! needs true or false, not the integer 1")},
        // No short-circuit: both sides are evaluated, so a failing right side fails the formula.
        EvalCase{"false && 1 / 0 == 1", midnight, E("division by zero in 1 / 0")},
        EvalCase{"true || $nothing", midnight, E("unknown variable $nothing")}));

// A tuple or the empty value can be used inside a formula but not as its final result. In a
// sequence the last part gives the result, though earlier parts are still evaluated, so "1 / 0; 2"
// fails. Parentheses around a call's arguments form the argument tuple: len((1, 2, 3)) measures
// three values, and len((1, 2), 3) measures two, the first being a tuple itself. Assignments are
// refused during evaluation with the operator quoted, whether or not the variable exists.
INSTANTIATE_TEST_SUITE_P(
    TuplesSequencesAssignments, EvalTest,
    testing::Values(
        EvalCase{"(1, 2)", midnight, E("gives no value")},
        EvalCase{"()", midnight, E("gives no value")},
        EvalCase{"", midnight, E("gives no value")},
        EvalCase{"/* only a comment */", midnight, E("gives no value")},
        EvalCase{"len((1, 2, 3))", midnight, N(3)},
        EvalCase{"len(((1, 2), 3))", midnight, N(2)},
        EvalCase{"len((1, 2), 3)", midnight, N(2)},
        EvalCase{"1; 2", midnight, N(2)},
        EvalCase{"1, 2; 3", midnight, N(3)},
        EvalCase{"1 / 0; 2", midnight, E("division by zero in 1 / 0")},
        EvalCase{"$x = 1", midnight, E("$x cannot be assigned with =: formulas only read their variables")},
        EvalCase{"$hour += 1", midnight, E("$hour cannot be assigned with +=: formulas only read their variables")},
        EvalCase{"x &&= true", midnight, E("x cannot be assigned with &&=: formulas only read their variables")},
        EvalCase{"1; $y ^= 2", midnight, E("$y cannot be assigned with ^=: formulas only read their variables")}));

// $hour12 maps 0 to 12 and 13 to 1. In the digit rows the if call finishes before / or % applies:
// 22:00 gives $hour12 = 10, hence digits 1 and 0, while 13:45 gives 0 for the tens in 12-hour form
// and 1 in 24-hour form. Names are case-sensitive, and __hour reads the same variable as $hour.
// The three- and eight-digit # forms are treated as unknown names, not colors. In "$x or1" the
// word or1 is a name, not the operator or, so it becomes the argument of a call and fails first.
INSTANTIATE_TEST_SUITE_P(
    Variables, EvalTest,
    testing::Values(
        EvalCase{"$hour", t_134512, N(13)},
        EvalCase{"$minute", t_134512, N(45)},
        EvalCase{"$second", t_134512, N(12)},
        EvalCase{"$millisecond", t_134512, N(250)},
        EvalCase{"typeof($millisecond)", t_134512, T("integer")},
        EvalCase{"$hour12", ClockTime{0, 0, 0, 0}, N(12)},
        EvalCase{"$hour12", ClockTime{1, 0, 0, 0}, N(1)},
        EvalCase{"$hour12", ClockTime{12, 0, 0, 0}, N(12)},
        EvalCase{"$hour12", ClockTime{13, 0, 0, 0}, N(1)},
        EvalCase{"$hour12", ClockTime{23, 0, 0, 0}, N(11)},
        // An option of a time variable's name is hidden while a time is given.
        EvalCase{"$hour", std::nullopt, N(5)},
        EvalCase{"$minute", std::nullopt, E("unknown variable $minute")},
        EvalCase{"$size", std::nullopt, N(90)},
        EvalCase{"$size", midnight, N(90)},
        EvalCase{"$seconds", midnight, B(true)},
        EvalCase{"$color", midnight, C(0x33, 0xcc, 0x33)},
        EvalCase{"$color == #33CC33", midnight, B(true)},
        EvalCase{"$mode", midnight, T("dim")},
        EvalCase{"$mode == \"dim\"", midnight, B(true)},
        EvalCase{"if(($format) == 12, $hour12, $hour)", t_134512, N(1)},
        // The digits of a digital clock: a call binds tighter than / and %.
        EvalCase{"if((12) == 12, $hour12, $hour) / 10", ClockTime{22, 0, 0, 0}, N(1)},
        EvalCase{"if((12) == 12, $hour12, $hour) % 10", ClockTime{22, 0, 0, 0}, N(0)},
        EvalCase{"if((12) == 12, $hour12, $hour) / 10", t_134512, N(0)},
        EvalCase{"if((24) == 12, $hour12, $hour) / 10", t_134512, N(1)},
        EvalCase{"if((24) == 12, $hour12, $hour) % 10", t_134512, N(3)},
        EvalCase{"$hour / 12", ClockTime{11, 59, 0, 0}, N(0)},
        EvalCase{"(12) == 12", midnight, B(true)},
        EvalCase{"$minutes", midnight, E("unknown variable $minutes")},
        EvalCase{"$", midnight, E("unknown variable $")},
        EvalCase{"$Size", midnight, E("unknown variable $Size")},
        EvalCase{"hour", midnight, E("unknown name hour: variables are written with $, such as $hour")},
        EvalCase{"#fff", midnight, E("unknown name #fff: variables are written with $, such as $hour")},
        EvalCase{"#ff880080", midnight, E("unknown name #ff880080: variables are written with $, such as $hour")},
        EvalCase{"__hour", t_134512, N(13)},
        EvalCase{"$x or1", midnight, E("unknown name or1: variables are written with $, such as $hour")}));

// A text result that begins with # must be a color or it is an error; other text passes through
// unchanged. A doubled # and a trailing space are accepted, but a leading space means the text no
// longer begins with #, so it stays text. Quotes inside a reported text are escaped again. An
// integer result becomes a double: 9007199254740993 lies halfway between two doubles and rounds to
// the even one, 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    ResultMapping, EvalTest,
    testing::Values(
        EvalCase{"\"#abc\"", midnight, E("gives the text \"#abc\", not a color")},
        EvalCase{"\"#ab\\\"c\"", midnight, E("gives the text \"#ab\\\"c\", not a color")},
        EvalCase{"\"#AbCdEf\"", midnight, C(0xab, 0xcd, 0xef)},
        EvalCase{"\"##ff0000\"", midnight, C(0xff, 0, 0)},
        EvalCase{"\"#ff0000 \"", midnight, C(0xff, 0, 0)},
        EvalCase{"\" #ff0000\"", midnight, T(" #ff0000")},
        EvalCase{"\"abc\"", midnight, T("abc")},
        EvalCase{"\"ff8800\"", midnight, T("ff8800")},
        EvalCase{"#FF8800", midnight, C(0xff, 0x88, 0)},
        EvalCase{"9007199254740993", midnight, N(9007199254740992.0)}));

// if is an ordinary call whose arguments are all evaluated, so at midnight the unused 10 / $hour
// still fails. round moves halves away from zero. min and max keep the kind of the chosen value:
// min(3, 4.5) is an integer, max(3, 4.5) a float. Substring positions count characters, not bytes,
// with an exclusive end: 1 to 3 of März is är, and a start equal to the length gives an empty
// text. contains and contains_any use strict equality, so 2 does not match 2.0, 0.0 matches -0.0,
// and NaN matches nothing. shr keeps the sign: -8 becomes -4.
INSTANTIATE_TEST_SUITE_P(
    Functions, EvalTest,
    testing::Values(
        EvalCase{"if(true, 1, 2)", midnight, N(1)},
        EvalCase{"if(1 > 2, \"a\", \"b\")", midnight, T("b")},
        EvalCase{"if($hour < 12, 0, 10 / $hour)", midnight, E("division by zero in 10 / 0")},
        EvalCase{"if(1, 2, 3)", midnight,
                 E("if needs a condition that is true or false and two values, not the tuple (1, 2, 3)")},
        EvalCase{"if(true, 1)", midnight,
                 E("if needs a condition that is true or false and two values, not the tuple (true, 1)")},
        EvalCase{"floor(2.7)", midnight, N(2)},
        EvalCase{"floor(-2.5)", midnight, N(-3)},
        EvalCase{"typeof(floor(2))", midnight, T("float")},
        EvalCase{"ceil(2.1)", midnight, N(3)},
        EvalCase{"round(2.5)", midnight, N(3)},
        EvalCase{"round(-2.5)", midnight, N(-3)},
        EvalCase{"round(2.49)", midnight, N(2)},
        EvalCase{"floor \"a\"", midnight, E("floor needs a number, not the text \"a\"")},
        EvalCase{"min(3, 2.5, 7)", midnight, N(2.5)},
        EvalCase{"typeof(min(3, 4.5))", midnight, T("integer")},
        EvalCase{"typeof(max(3, 4.5))", midnight, T("float")},
        EvalCase{"max(-1, -5)", midnight, N(-1)},
        EvalCase{"min(7)", midnight, N(7)},
        EvalCase{"min()", midnight, E("min needs one or more numbers, not the empty value")},
        EvalCase{"max(1, \"2\")", midnight, E("max needs numbers, not the tuple (1, \"2\")")},
        // A name followed directly by a value or a name calls it.
        EvalCase{"math::sqrt 16", midnight, N(4)},
        // A name followed by an operator is a variable, not a call.
        EvalCase{"math::sqrt math::abs -16", midnight,
                 E("unknown name math::abs: variables are written with $, such as $hour")},
        EvalCase{"math::abs(-16)", midnight, N(16)},
        EvalCase{"typeof(math::abs(-16))", midnight, T("integer")},
        EvalCase{"math::abs(-2.5)", midnight, N(2.5)},
        EvalCase{"math::cbrt(-8)", midnight, N(-2)},
        EvalCase{"math::hypot(3, 4)", midnight, N(5)},
        EvalCase{"math::pow(2, 10)", midnight, N(1024)},
        EvalCase{"math::exp(0)", midnight, N(1)},
        EvalCase{"math::exp2(3)", midnight, N(8)},
        EvalCase{"math::ln(1)", midnight, N(0)},
        EvalCase{"math::log(8, 2)", midnight, N(3)},
        EvalCase{"math::log2(1024)", midnight, N(10)},
        EvalCase{"math::log10(1000)", midnight, N(3)},
        EvalCase{"math::sin(0)", midnight, N(0)},
        EvalCase{"math::cos(0)", midnight, N(1)},
        EvalCase{"math::tan(0)", midnight, N(0)},
        EvalCase{"math::asin(1) * 2", midnight, N(std::asin(1.0) * 2)},
        EvalCase{"math::acos(1)", midnight, N(0)},
        EvalCase{"math::atan(1) * 4", midnight, N(std::atan(1.0) * 4)},
        EvalCase{"math::atan2(1, 0)", midnight, N(std::atan2(1.0, 0.0))},
        EvalCase{"math::sinh(0) + math::tanh(0) + math::asinh(0) + math::atanh(0)", midnight, N(0)},
        EvalCase{"math::cosh(0) + math::acosh(1)", midnight, N(1)},
        EvalCase{"math::sqrt(-1)", midnight, N(nan)},
        EvalCase{"math::is_nan(math::sqrt(-1))", midnight, B(true)},
        EvalCase{"math::is_finite(1.0 / 0)", midnight, B(false)},
        EvalCase{"math::is_infinite(-1.0 / 0)", midnight, B(true)},
        EvalCase{"math::is_normal(1e-310)", midnight, B(false)},
        EvalCase{"math::is_normal(3)", midnight, B(true)},
        EvalCase{"math::pow(2)", midnight, E("math::pow needs two numbers, not the integer 2")},
        EvalCase{"math::sqrt(\"4\")", midnight, E("math::sqrt needs a number, not the text \"4\"")},
        EvalCase{"str::trim(\"\u00a0 a b \u2003\")", midnight, T("a b")},
        EvalCase{"str::from(12)", midnight, T("12")},
        EvalCase{"str::from(2.5)", midnight, T("2.5")},
        EvalCase{"str::from(2.0)", midnight, T("2.0")},
        EvalCase{"str::from(true)", midnight, T("true")},
        EvalCase{"str::from(\"x\")", midnight, T("x")},
        EvalCase{"str::from(1, \"a\")", midnight, T("(1, \"a\")")},
        EvalCase{"str::from($minute / 10) + str::from($minute % 10)", t_0047, T("47")},
        EvalCase{"str::substring(\"M\u00e4rz\", 1, 3)", midnight, T("\u00e4r")},
        EvalCase{"str::substring(\"abc\", 1)", midnight, T("bc")},
        EvalCase{"str::substring(\"abc\", 3)", midnight, T("")},
        EvalCase{"str::substring(\"abc\", 2, 5)", midnight,
                 E("str::substring positions 2 to 5 are outside the text of 3 characters")},
        EvalCase{"str::substring(\"abc\", -1, 2)", midnight,
                 E("str::substring positions -1 to 2 are outside the text of 3 characters")},
        EvalCase{"str::substring(\"abc\", 2, 1)", midnight,
                 E("str::substring positions 2 to 1 are outside the text of 3 characters")},
        EvalCase{"str::to_uppercase(\"M\u00e4rz\")", midnight, T("M\u00c4RZ")},
        EvalCase{"str::to_lowercase(\"ABC\u00c9\")", midnight, T("abc\u00e9")},
        EvalCase{"len(\"M\u00e4rz\")", midnight, N(4)},
        EvalCase{"len(1)", midnight, E("len needs a text or a tuple, not the integer 1")},
        EvalCase{"typeof(\"a\") + typeof(true) + typeof(()) + typeof((1, 2))", midnight, T("textbooleanemptytuple")},
        EvalCase{"contains((1, 2, 3), 2)", midnight, B(true)},
        EvalCase{"contains((1, 2, 3), 2.0)", midnight, B(false)},
        EvalCase{"contains(\"hello\", \"ell\")", midnight, B(true)},
        EvalCase{"contains(\"hello\", 1)", midnight,
                 E("contains needs a tuple and a value, or a text and a text, not the tuple (\"hello\", 1)")},
        EvalCase{"contains_any((1, 2), (5, 2))", midnight, B(true)},
        EvalCase{"contains_any(\"abc\", (\"x\", \"y\"))", midnight, B(false)},
        EvalCase{"contains_any((1, 2.0, \"a\"), (2, \"b\", true))", midnight, B(false)},
        EvalCase{"contains_any((1, (2, \"a\")), (0, (2, \"a\")))", midnight, B(true)},
        EvalCase{"contains_any((1, (2, \"a\")), (0, (2, \"b\")))", midnight, B(false)},
        EvalCase{"contains_any((1, 0.0), (5, -0.0))", midnight, B(true)},
        EvalCase{"contains_any((1, 0.0 / 0), (5, 0.0 / 0))", midnight, B(false)},
        EvalCase{"contains_any(((), 1), (2, ()))", midnight, B(true)},
        // Long parts are searched like short ones.
        EvalCase{"contains(\"xxabcdefghijklmnopqrstuvwxyz\", \"abcdefghijklmnopqrstuvwxyz\")", midnight, B(true)},
        EvalCase{"contains(\"xxabcdefghijklmnopqrstuvwxyz\", \"abcdefghijklmnopqrstuvwxyZ\")", midnight, B(false)},
        EvalCase{"contains(\"abcdefghijklmnop\", \"abcdefghijklmnopq\")", midnight, B(false)},
        EvalCase{"contains_any(\"--abcdefghijklmnopqrstuvwxyz--\", (\"nope\", \"abcdefghijklmnopqrstuvwxyz-\"))",
                 midnight, B(true)},
        EvalCase{"bitand(12, 10)", midnight, N(8)},
        EvalCase{"bitor(12, 10)", midnight, N(14)},
        EvalCase{"bitxor(12, 10)", midnight, N(6)},
        EvalCase{"bitnot(0)", midnight, N(-1)},
        EvalCase{"shl(1, 4)", midnight, N(16)},
        EvalCase{"shr(256, 4)", midnight, N(16)},
        EvalCase{"shr(-8, 1)", midnight, N(-4)},
        EvalCase{"bitand(1.0, 1)", midnight, E("bitand needs two integers, not the tuple (1.0, 1)")},
        EvalCase{"nofunction(1)", midnight, E("unknown function nofunction")},
        EvalCase{"$hour(1)", midnight, E("unknown function $hour")},
        EvalCase{"Mix(#000000, #ffffff, 0.5)", midnight, E("unknown function Mix")}));

}  // namespace
}  // namespace tessavane::core
