/*
 * Checks that drawing a clock face for a time gives a new drawing only when its style values or
 * its scale differ from those of the last one, and that two value lists compare entry by entry.
 * The cases build a ClockFace from one small SVG with two rotating elements, add style actions or
 * a size formula, and pass it to draw_clock_for_time. That call ends in an error, in success
 * without a drawing (nothing changed), or in success with one. The face carries last_drawn from
 * call to call, so the order of calls on one face matters.
 */
#include "core/src/renderer/svg/drawing.hpp"

#include <gtest/gtest.h>

#include "support/fake_formula.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tessavane::core;
using namespace tessavane::core::metadata;
using namespace tessavane::core::renderer::svg;

namespace {

using Result = tessavane::test::FormulaResult;
using Fn = tessavane::test::FormulaFn;
using tessavane::test::constant;

ValueExpression expr(Fn fn) { return tessavane::test::fake_expr(std::move(fn)); }

// Evaluated without a time, the formula gives an error rather than a made-up value, so f takes a
// plain ClockTime and never sees an absent one. f is copied into the lambda because the expression
// outlives this call.
ValueExpression timed(std::function<FormulaValue(ClockTime)> f) {
    return expr([f](std::optional<ClockTime> t) -> Result {
        if (!t) return std::unexpected("needs the time");
        return f(*t);
    });
}
// Shows while the second is below `limit`.
ValueExpression second_below(std::uint32_t limit) {
    // The comparison is strict: with a limit of 30, second 29 gives true and second 30 gives
    // false.
    return timed([limit](ClockTime t) { return FormulaValue::boolean(t.second < limit); });
}

ClockElement rotate(std::string id) {
    // The angle is a constant 0, because these tests look at which elements take part and not at
    // where they point.
    return ClockElement{std::move(id), ElementTransform{ElementTransform::Rotate{constant(FormulaValue::number(0)), {}, {}}}};
}

FadeDuration ms(std::uint64_t n) { return FadeDuration::from_milliseconds(n); }

// The order of the shapes matters. bg lies below both hands, glass above both, and nothing lies
// between hand and pointer, so a split around the two gives three layers with the middle one
// empty. Both hands have the stroke #33cc33, which lets a tint of one show whether the other was
// left alone.
const std::string FACE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
    R"(<rect id="bg" width="100" height="100" fill="#012e0e"/>)"
    R"(<g id="hand"><path id="hand_path" d="M50 50 L50 10" stroke="#33cc33"/></g>)"
    R"(<g id="pointer"><path id="pointer_path" d="M50 50 L90 50" stroke="#33cc33"/></g>)"
    R"(<rect id="glass" width="100" height="100" fill="#ffffff" opacity="0.1"/>)"
    R"(</svg>)";

ClockFace face_with(std::vector<StyleAction> actions, std::optional<ValueExpression> size = {}) {
    ClockFace face;
    face.svg_text = FACE;
    face.metadata.elements = {rotate("hand"), rotate("pointer")};
    face.metadata.actions = std::move(actions);
    face.metadata.size = std::move(size);
    return face;
}

// Leaving fade out gives an action whose change of value brings no fade.
StyleAction show(std::string id, ValueExpression v, std::optional<FadeDuration> fade = {}) {
    return StyleAction{{std::move(id)}, std::move(v), fade, ActionKind::show()};
}
StyleAction tint(std::string id, ValueExpression v, std::optional<FadeDuration> fade = {}) {
    // The kind carries #33cc33, the stroke that both hands have in FACE, and v gives the colour
    // that takes its place.
    return StyleAction{{std::move(id)}, std::move(v), fade, ActionKind::tint(Color{0x33, 0xcc, 0x33})};
}

// Only the second varies, so nothing else in the time can make one drawing differ from the next.
ClockTime at_second(std::uint32_t s) { return ClockTime{10, 0, s, 0}; }

// Draws and expects a drawing.
ClockDrawing drawn(ClockFace& face, ClockTime t) {
    DrawOutcome out = draw_clock_for_time(face, t);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    // Both levels must be filled: the outer one holds a result or an error, the inner one is empty
    // when nothing changed. ASSERT_ macros work only in functions returning void, so the failure
    // is recorded by hand and the test goes on with an empty drawing.
    if (!out || !out->has_value()) {
        ADD_FAILURE() << "expected a drawing";
        return ClockDrawing{};
    }
    return std::move(**out);
}

bool unchanged(ClockFace& face, ClockTime t) {
    // This is a real call on the same face and not a query, so its place among the other calls
    // matters. An error does not count as unchanged.
    DrawOutcome out = draw_clock_for_time(face, t);
    return out.has_value() && !out->has_value();
}

std::vector<std::string> ids_of(const std::vector<ClockElement>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.id);
    return out;
}

}  // namespace

TEST(DrawClockForTime, FirstDrawingThenUnchangedUntilCleared) {
    // No style actions and no size formula.
    ClockFace face = face_with({});
    ClockDrawing first = drawn(face, at_second(0));
    // There is no earlier drawing to fade from, and 0.9 is the scale of a face without a size
    // formula.
    EXPECT_FALSE(first.fade.has_value());
    EXPECT_EQ(first.scale, 0.9f);
    EXPECT_EQ(first.svg_text, FACE);
    EXPECT_EQ(ids_of(first.elements), (std::vector<std::string>{"hand", "pointer"}));
    // Two visible elements leave three places: below hand, between the two, and above pointer.
    ASSERT_EQ(first.layer_texts.size(), 3u);
    ASSERT_TRUE(first.layer_texts[0].has_value());
    EXPECT_NE(first.layer_texts[0]->find("id=\"bg\""), std::string::npos);
    EXPECT_EQ(first.layer_texts[0]->find("id=\"hand_path\""), std::string::npos);
    EXPECT_FALSE(first.layer_texts[1].has_value());  // nothing drawn between the two hands
    ASSERT_TRUE(first.layer_texts[2].has_value());
    EXPECT_NE(first.layer_texts[2]->find("id=\"glass\""), std::string::npos);

    EXPECT_TRUE(unchanged(face, at_second(1)));
    EXPECT_TRUE(unchanged(face, at_second(59)));
    // Without last_drawn there is nothing to compare with, so the next call draws although the
    // style is the same.
    face.last_drawn.reset();  // what a resize does
    ClockDrawing again = drawn(face, at_second(2));
    EXPECT_FALSE(again.fade.has_value());
}

TEST(DrawClockForTime, FaceFollowingTheTime) {
    ClockFace face = face_with({show("glass", second_below(30), ms(400))});
    ClockDrawing first = drawn(face, at_second(10));
    EXPECT_FALSE(first.fade.has_value());
    EXPECT_NE(first.layer_texts.back()->find("id=\"glass\""), std::string::npos);
    EXPECT_TRUE(unchanged(face, at_second(10)));  // same time
    // Second 29 is another time than second 10, but the formula still gives true. The values
    // decide, not the time.
    EXPECT_TRUE(unchanged(face, at_second(29)));  // same values
    ClockDrawing hidden = drawn(face, at_second(30));
    ASSERT_TRUE(hidden.fade.has_value());
    EXPECT_EQ(*hidden.fade, ms(400));
    for (const auto& layer : hidden.layer_texts) {
        if (layer) {
            EXPECT_EQ(layer->find("id=\"glass\""), std::string::npos);
        }
    }
    EXPECT_NE(hidden.svg_text.find("id=\"glass\""), std::string::npos);  // hidden by the layers only
    ASSERT_TRUE(face.last_drawn.has_value());
    // The list has one entry for the one style action, and the stored false is what a later call
    // is compared with.
    ASSERT_EQ(face.last_drawn->values.size(), 1u);
    EXPECT_EQ(face.last_drawn->values[0], FormulaValue::boolean(false));
}

TEST(DrawClockForTime, FadeOfTheChange) {
    struct Case {
        const char* what;
        std::vector<StyleAction> actions;
        std::optional<FadeDuration> fade;  // of the drawing at second 30, after one at second 0
    };
    // In the first case both values flip at second 30, and 800 ms wins over 300 ms. In the second,
    // bg stays shown until second 60, so its 500 ms does not count, and glass, which did flip, has
    // no fade to give.
    const Case cases[] = {
        {"two changed actions with fades: the longer",
         {show("glass", second_below(30), ms(300)), show("bg", second_below(30), ms(800))},
         ms(800)},
        {"the changed action has no fade, the unchanged one has",
         {show("glass", second_below(30)), show("bg", second_below(60), ms(500))},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockFace face = face_with(c.actions);
        // This drawing only fills last_drawn. The face is new for each case, so no values carry
        // over.
        drawn(face, at_second(0));
        EXPECT_EQ(drawn(face, at_second(30)).fade, c.fade);
    }
}

TEST(DrawClockForTime, ScaleAloneChangesWithoutFade) {
    // The action has a fade of 500 ms but its value never changes, so that fade must not appear
    // when only the size does. The size is a percentage: 50 becomes a scale of 0.5 and 80 becomes
    // 0.8.
    ClockFace face = face_with({show("glass", constant(FormulaValue::boolean(true)), ms(500))},
                               timed([](ClockTime t) { return FormulaValue::number(t.second < 30 ? 50 : 80); }));
    EXPECT_EQ(drawn(face, at_second(0)).scale, 0.5f);
    EXPECT_TRUE(unchanged(face, at_second(29)));
    ClockDrawing bigger = drawn(face, at_second(30));
    EXPECT_EQ(bigger.scale, 0.8f);
    EXPECT_FALSE(bigger.fade.has_value());
}

TEST(DrawClockForTime, NanSizeKeepsTheDefaultAndSettles) {
    // A size formula of the time that gives NaN: the default size, and the style stays settled.
    ClockFace face = face_with({}, timed([](ClockTime) { return FormulaValue::number(std::nan("")); }));
    EXPECT_EQ(drawn(face, at_second(0)).scale, 0.9f);
    // NaN is unequal to itself, so comparing the formula's raw result would report a change at
    // every call. The scale in effect stays 0.9.
    EXPECT_TRUE(unchanged(face, at_second(1)));
    EXPECT_TRUE(unchanged(face, at_second(2)));
}

TEST(DrawClockForTime, HiddenElementLeavesElementsAndLayers) {
    ClockFace face = face_with({show("hand", constant(FormulaValue::boolean(false)))});
    ClockDrawing d = drawn(face, at_second(0));
    EXPECT_EQ(ids_of(d.elements), (std::vector<std::string>{"pointer"}));
    // One visible element is left, which makes two layers instead of three.
    ASSERT_EQ(d.layer_texts.size(), 2u);
    for (const auto& layer : d.layer_texts) {
        ASSERT_TRUE(layer.has_value());
        // The closing quote is left out on purpose, so the search catches the group hand as well
        // as hand_path.
        EXPECT_EQ(layer->find("id=\"hand"), std::string::npos);
        EXPECT_EQ(layer->find("id=\"pointer"), std::string::npos);
    }
    EXPECT_NE(d.layer_texts[0]->find("id=\"bg\""), std::string::npos);
    EXPECT_NE(d.layer_texts[1]->find("id=\"glass\""), std::string::npos);
    // The face keeps all its elements.
    EXPECT_EQ(ids_of(face.metadata.elements), (std::vector<std::string>{"hand", "pointer"}));
}

TEST(DrawClockForTime, RecolouredTextFeedsTheLayers) {
    ClockFace face = face_with({tint("hand", constant(FormulaValue::color(Color{0xff, 0, 0})))});
    ClockDrawing d = drawn(face, at_second(0));
    EXPECT_NE(d.svg_text.find(R"(<path id="hand_path" d="M50 50 L50 10" stroke="#ff0000"/>)"), std::string::npos);
    EXPECT_NE(d.svg_text.find(R"(<path id="pointer_path" d="M50 50 L90 50" stroke="#33cc33"/>)"), std::string::npos);
    // Everything but the one colour is byte for byte the face's text.
    std::string expected = FACE;
    // find stops at the first #33cc33, which is the hand's because the hand comes before the
    // pointer. 7 is the length of that text.
    expected.replace(expected.find("#33cc33"), 7, "#ff0000");
    EXPECT_EQ(d.svg_text, expected);
    EXPECT_EQ(face.svg_text, FACE);  // the face's own text never changes
}

TEST(DrawClockForTime, AFailingRecolourIsNotRetriedForTheSameValues) {
    ClockFace face = face_with({tint("hand", constant(FormulaValue::color(Color{0xff, 0, 0})))});
    // The group is never closed, so the text cannot be parsed when the tint has to be applied.
    face.svg_text = "<svg><g id=\"hand\"></svg>";
    DrawOutcome first = draw_clock_for_time(face, at_second(0));
    ASSERT_FALSE(first.has_value());
    EXPECT_TRUE(first.error().starts_with("Failed to parse SVG: ")) << first.error();
    // The values are stored even though the drawing failed. The next call finds them equal and
    // reports no change instead of the same error again.
    EXPECT_TRUE(face.last_drawn.has_value());
    EXPECT_TRUE(unchanged(face, at_second(0)));
}

TEST(OptionValuesEqual, EntryByEntry) {
    using V = std::vector<std::optional<FormulaValue>>;
    const FormulaValue nan = FormulaValue::number(std::nan(""));
    struct Case {
        const char* what;
        V a, b;
        bool equal;
    };
    // Numbers follow floating-point equality, which is why 0 equals -0 while NaN differs from its
    // own copy. A missing value equals only another missing value, and the text "1" is not the
    // number 1.
    const Case cases[] = {
        {"empty lists", {}, {}, true},
        {"none equals none", {std::nullopt}, {std::nullopt}, true},
        {"none against a value", {std::nullopt}, {FormulaValue::boolean(false)}, false},
        {"same values", {FormulaValue::boolean(true), FormulaValue::color(Color{1, 2, 3})},
         {FormulaValue::boolean(true), FormulaValue::color(Color{1, 2, 3})}, true},
        {"one colour byte differs", {FormulaValue::color(Color{1, 2, 3})}, {FormulaValue::color(Color{1, 2, 4})}, false},
        {"0 and -0", {FormulaValue::number(0.0)}, {FormulaValue::number(-0.0)}, true},
        {"NaN never equals itself", {nan}, {nan}, false},
        {"texts byte for byte", {FormulaValue::text("a")}, {FormulaValue::text("a")}, true},
        {"different kinds", {FormulaValue::text("1")}, {FormulaValue::number(1)}, false},
        {"different lengths", {FormulaValue::boolean(true)}, {FormulaValue::boolean(true), std::nullopt}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(option_values_equal(c.a, c.b), c.equal);
    }
}
