/*
 * Checks how the style actions of a clock face are turned into what is drawn, using fake formulas
 * in place of parsed ones. The value of each action is worked out for a time and kept in a list
 * whose positions match the actions. From that list come the hidden ids and the tints, and two
 * such lists, before and after, decide how long a fade lasts. The size formula runs beside the
 * actions and gives a scale. A formula that fails, or gives a value of the wrong kind, ends up as
 * no value, not as an error.
 */
#include "core/src/metadata/style.hpp"

#include <gtest/gtest.h>

#include "support/fake_formula.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace tessavane::core;
using namespace tessavane::core::metadata;

namespace {

using Result = tessavane::test::FormulaResult;
using Fn = tessavane::test::FormulaFn;
using tessavane::test::constant;

// Turns a function into a formula. The function receives the time, or nothing when the formula is
// asked without one, and returns a value or an error text.
ValueExpression expr(Fn fn) { return tessavane::test::fake_expr(std::move(fn)); }

// Always fails.
ValueExpression failing() {
    // It ignores whether a time is given, so follows_time cannot tell it from a formula that needs
    // the time.
    return expr([](std::optional<ClockTime>) -> Result { return std::unexpected("unknown variable $x"); });
}
// Reads the time: fails without one, as a formula reading $second does.
ValueExpression timed(std::function<FormulaValue(ClockTime)> f) {
    // The function is captured by value because the formula outlives this call. The check comes
    // before the time is read, since an empty optional must not be dereferenced.
    return expr([f](std::optional<ClockTime> t) -> Result {
        if (!t) return std::unexpected("needs the time");
        return f(*t);
    });
}

// A fade left out means no fade at all, which is not the same as a fade of zero milliseconds;
// LongestFadeOfChanges relies on the difference.
StyleAction show(std::vector<std::string> ids, ValueExpression v, std::optional<FadeDuration> fade = {}) {
    return StyleAction{std::move(ids), std::move(v), fade, ActionKind::show()};
}
// The colour to be replaced belongs to the kind of the action, while the new colour comes from the
// formula and may change with the time.
StyleAction tint(std::vector<std::string> ids, Color from, ValueExpression v,
                 std::optional<FadeDuration> fade = {}) {
    return StyleAction{std::move(ids), std::move(v), fade, ActionKind::tint(from)};
}
StyleAction fill(std::vector<std::string> ids, ValueExpression v, std::optional<FadeDuration> fade = {}) {
    return StyleAction{std::move(ids), std::move(v), fade, ActionKind::fill()};
}

FadeDuration ms(std::uint64_t n) { return FadeDuration::from_milliseconds(n); }

const FormulaValue T = FormulaValue::boolean(true);
const FormulaValue F = FormulaValue::boolean(false);
FormulaValue num(double x) { return FormulaValue::number(x); }
FormulaValue text(std::string s) { return FormulaValue::text(std::move(s)); }
FormulaValue col(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return FormulaValue::color(Color{r, g, b}); }

// Used where the formulas do not look at the time, so that the choice of hour has no effect on the
// result.
constexpr ClockTime NOON{12, 0, 0, 0};

std::string show_value(const std::optional<FormulaValue>& v) { return v ? v->fmt_debug() : "none"; }

}  // namespace

// The kind of the action decides which results count. A show takes a boolean, or the text true or
// false with blanks around it but in lower case, and yields a boolean. Fill and tint take a
// colour, and the fill rows show that a text such as "ff8800" is turned into one. The same colour
// given as a number is refused, and a failing formula gives nothing.
TEST(StyleActionEvaluate, ValueByKindAndResult) {
    struct Case {
        const char* what;
        StyleAction action;
        std::optional<FormulaValue> expected;
    };
    const Case cases[] = {
        {"show, true", show({"g"}, constant(T)), T},
        {"show, false", show({"g"}, constant(F)), F},
        {"show, the text true with blanks", show({"g"}, constant(text(" true\t"))), T},
        {"show, the text false", show({"g"}, constant(text("false"))), F},
        {"show, the number 1", show({"g"}, constant(num(1))), std::nullopt},
        {"show, another text", show({"g"}, constant(text("True"))), std::nullopt},
        {"show, a colour", show({"g"}, constant(col(1, 2, 3))), std::nullopt},
        {"show, failing", show({"g"}, failing()), std::nullopt},
        {"fill, a colour", fill({"g"}, constant(col(1, 2, 3))), col(1, 2, 3)},
        {"fill, the text ff8800", fill({"g"}, constant(text("ff8800"))), col(0xff, 0x88, 0x00)},
        {"fill, a number", fill({"g"}, constant(num(0xff8800))), std::nullopt},
        {"fill, a text that is no colour", fill({"g"}, constant(text("orange"))), std::nullopt},
        {"tint, a colour", tint({"g"}, {}, constant(col(9, 8, 7))), col(9, 8, 7)},
        {"tint, true", tint({"g"}, {}, constant(T)), std::nullopt},
        {"tint, failing", tint({"g"}, {}, failing()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(show_value(evaluate(c.action, NOON)), show_value(c.expected));
    }
}

TEST(StyleActionEvaluate, TheTimeReachesTheFormula) {
    // The two times below lie on either side of the limit: 29 < 30 is true and 30 < 30 is false.
    StyleAction first_half = show({"g"}, timed([](ClockTime t) { return FormulaValue::boolean(t.second < 30); }));
    EXPECT_EQ(show_value(evaluate(first_half, ClockTime{1, 2, 29, 0})), show_value(T));
    EXPECT_EQ(show_value(evaluate(first_half, ClockTime{1, 2, 30, 0})), show_value(F));
}

// A clock follows the time if one of its formulas fails when asked without a time. The reason for
// the failure is not examined, so an unknown variable also gives true. The size formula counts
// just as the actions do.
TEST(FollowsTime, OnlyStyleAndSizeFormulasThatFailWithoutATime) {
    struct Case {
        const char* what;
        std::vector<StyleAction> actions;
        std::optional<ValueExpression> size;
        bool expected;
    };
    auto second_lt_30 = [] { return timed([](ClockTime t) { return FormulaValue::boolean(t.second < 30); }); };
    const Case cases[] = {
        {"no actions, no size", {}, std::nullopt, false},
        {"actions and size read options only",
         {show({"a"}, constant(T)), tint({"b"}, {}, constant(col(1, 2, 3)))}, constant(num(90)), false},
        {"a show reads the time", {show({"a"}, constant(T)), show({"b"}, second_lt_30())}, std::nullopt, true},
        {"the size reads the time", {show({"a"}, constant(T))}, timed([](ClockTime) { return num(50); }), true},
        {"a formula failing for another reason", {fill({"a"}, failing())}, std::nullopt, true},
        {"a failing size", {}, failing(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockMetadata m;
        m.actions = c.actions;
        m.size = c.size;
        EXPECT_EQ(follows_time(m), c.expected);
    }
}

// The first action already settles the answer, so neither the second action nor the size may be
// evaluated.
TEST(FollowsTime, StopsAtTheFirstFailure) {
    int calls = 0;
    // The counter is captured by reference, so the copies placed in the actions and in the size
    // add to the same number.
    auto counted = expr([&calls](std::optional<ClockTime>) -> Result {
        ++calls;
        return T;
    });
    ClockMetadata m;
    m.actions = {show({"a"}, failing()), show({"b"}, counted)};
    m.size = counted;
    EXPECT_TRUE(follows_time(m));
    EXPECT_EQ(calls, 0);
}

// The values alone decide, matched to the actions by position; positions found in just one of the
// two lists are skipped. Only a false show hides its ids: true and no value both leave them
// visible. Ids are neither sorted nor made unique, so "glass" appears twice in the first row.
TEST(StyleEffectsOf, HiddenIdsAndTints) {
    struct Case {
        const char* what;
        std::vector<StyleAction> actions;
        ActionValues values;
        std::vector<std::string> hidden;
        // The second field of a TintSpec tells a fill (true) from a tint (false). A tint carries
        // the old colour and then the new one; a fill has its colour in the first place and leaves
        // the second at its default.
        std::vector<TintSpec> tints;
    };
    const Color from{0x33, 0xcc, 0x33};
    const Case cases[] = {
        {"two shows false, ids repeat in order",
         {show({"glass"}, constant(F)), show({"glass", "second_hand"}, constant(F))},
         {F, F},
         {"glass", "glass", "second_hand"},
         {}},
        {"true and none hide nothing",
         {show({"a"}, constant(T)), show({"b"}, failing())},
         {T, std::nullopt},
         {},
         {}},
        {"fill and tint with colours, in the order of the actions",
         {tint({"h", "m"}, from, constant(col(255, 0, 0))), show({"x"}, constant(F)),
          fill({"s"}, constant(col(1, 2, 3)))},
         {col(255, 0, 0), F, col(1, 2, 3)},
         {"x"},
         {TintSpec{{"h", "m"}, false, from, Color{255, 0, 0}}, TintSpec{{"s"}, true, Color{1, 2, 3}, Color{}}}},
        {"tint and fill without a colour add nothing",
         {tint({"h"}, from, failing()), fill({"s"}, failing())},
         {std::nullopt, std::nullopt},
         {},
         {}},
        {"one value fewer than actions ignores the last action",
         {show({"a"}, constant(F)), show({"b"}, constant(F))},
         {F},
         {"a"},
         {}},
        {"more values than actions ignores the extra values",
         {show({"a"}, constant(F))},
         {F, F, col(1, 1, 1)},
         {"a"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockMetadata m;
        m.actions = c.actions;
        StyleEffects e = style_effects(m, c.values);
        EXPECT_EQ(e.hidden_ids, c.hidden);
        EXPECT_EQ(e.tints, c.tints);
    }
}

// The value is a percentage, limited to 10 to 100 and divided by 100: 150 is lowered to 100 and
// gives 1.0, and 5 is raised to 10 and gives 0.1. Fractions are kept, so 33.5 gives 0.335.
// Infinities are limited like other numbers.
TEST(SizeAt, ScaleFromTheSizeFormula) {
    struct Case {
        const char* what;
        std::optional<ValueExpression> size;
        // Float literals can be compared exactly here: 90 and 100 have exact float forms, and
        // their quotient is rounded to the float nearest to 0.9, which is what 0.9f is.
        std::optional<float> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"90", constant(num(90)), 0.9f},
        {"5 is raised to 10", constant(num(5)), 0.1f},
        {"150 is lowered to 100", constant(num(150)), 1.0f},
        {"the text 80", constant(text(" 80 ")), 0.8f},
        {"the text 33.5", constant(text("33.5")), 0.335f},
        {"infinity", constant(num(inf)), 1.0f},
        {"minus infinity", constant(num(-inf)), 0.1f},
        {"a boolean", constant(T), std::nullopt},
        {"a colour", constant(col(0, 0, 90)), std::nullopt},
        {"a text that is no number", constant(text("big")), std::nullopt},
        {"a failing formula", failing(), std::nullopt},
        {"no size formula", std::nullopt, std::nullopt},
        // A NaN size counts like a failing one, so the clock keeps its default size.
        {"NaN", constant(num(std::nan(""))), std::nullopt},
        {"the text nan", constant(text("nan")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockMetadata m;
        m.size = c.size;
        std::optional<float> got = size_at(m, NOON);
        // Stops the row when just one side has a value. After it, checking got is enough to know
        // that the expected value can be read too.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);  // exact: float division of the limited value by 100
        }
    }
}

TEST(SizeAt, FollowsTheTime) {
    ClockMetadata m;
    // The size grows with the second: 40 + 10 gives 50 percent, and 40 + 50 gives 90 percent.
    m.size = timed([](ClockTime t) { return num(40 + t.second); });
    EXPECT_EQ(size_at(m, ClockTime{0, 0, 10, 0}), 0.5f);
    EXPECT_EQ(size_at(m, ClockTime{0, 0, 50, 0}), 0.9f);
}

// Two missing values are equal, and values of different kinds are not, so the text "1" differs
// from the number 1. Numbers follow floating-point rules: 0 equals -0.0, but NaN does not equal
// itself. Texts are compared without trimming.
TEST(ActionValueEqual, Table) {
    struct Case {
        std::optional<FormulaValue> a, b;
        bool equal;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, F, false},
        {T, std::nullopt, false},
        {T, T, true},
        {T, F, false},
        {num(1), T, false},
        {num(0), num(-0.0), true},
        {num(2.5), num(2.5), true},
        {num(2.5), num(2.25), false},
        {num(nan), num(nan), false},
        {col(1, 2, 3), col(1, 2, 3), true},
        {col(1, 2, 3), col(1, 2, 4), false},
        {text("ab"), text("ab"), true},
        {text("ab"), text("ab "), false},
        {text("1"), num(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show_value(c.a) + " vs " + show_value(c.b));
        EXPECT_EQ(action_value_equal(c.a, c.b), c.equal);
        // The swapped call makes sure the result does not depend on which value is the older one.
        EXPECT_EQ(action_value_equal(c.b, c.a), c.equal);
    }
}

// Picks the longest fade among the actions whose value differs between the two lists. With 800 and
// 300 ms both changed, the answer is 800 in either order. A changed action without a fade adds
// nothing, and an unchanged one is ignored however long its fade is. The comparison ends with the
// shortest of the three lists.
TEST(LongestFadeOfChanges, Table) {
    struct Case {
        const char* what;
        std::vector<StyleAction> actions;
        ActionValues before, after;
        std::optional<FadeDuration> expected;
    };
    // NaN differs from itself, so an action that stays at NaN counts as changed every time and
    // brings its fade along.
    const double nan = std::nan("");
    const Case cases[] = {
        {"two changed actions: the longer fade",
         {show({"a"}, constant(T), ms(800)), show({"b"}, constant(T), ms(300))},
         {T, T},
         {F, F},
         ms(800)},
        {"the order does not matter",
         {show({"a"}, constant(T), ms(300)), show({"b"}, constant(T), ms(800))},
         {T, T},
         {F, F},
         ms(800)},
        {"a changed action without fade next to an unchanged one with a fade",
         {show({"a"}, constant(T)), show({"b"}, constant(T), ms(500))},
         {T, T},
         {F, T},
         std::nullopt},
        {"nothing changed", {show({"a"}, constant(T), ms(500))}, {T}, {T}, std::nullopt},
        {"NaN to NaN counts as changed", {fill({"a"}, constant(T), ms(250))}, {num(nan)}, {num(nan)}, ms(250)},
        {"none to a value is a change", {fill({"a"}, constant(T), ms(100))}, {std::nullopt}, {col(1, 1, 1)}, ms(100)},
        {"seconds count before nanoseconds",
         {show({"a"}, constant(T), ms(999)), show({"b"}, constant(T), ms(1000))},
         {T, T},
         {F, F},
         ms(1000)},
        {"a zero fade is a fade", {show({"a"}, constant(T), ms(0))}, {T}, {F}, ms(0)},
        {"indices beyond the shortest list are not compared",
         {show({"a"}, constant(T)), show({"b"}, constant(T), ms(700))},
         {T, T},
         {T},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockMetadata m;
        m.actions = c.actions;
        // The optionals are compared whole, which keeps a fade of zero apart from no fade. The row
        // with 999 and 1000 ms fails if the part below a second is compared first, as that part is
        // 0 for 1000 ms.
        EXPECT_EQ(longest_fade_of_changes(m, c.before, c.after), c.expected);
    }
}
