// The clock metadata parser: records, every message, the collected report and the mends.
#include "core/src/metadata/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/src/metadata/builtin_clock.hpp"
#include "platform/log/log.hpp"

namespace {

using namespace tessavane::core;
using namespace tessavane::core::metadata;
namespace xml = tessavane::core::svg::xml;
namespace log = tessavane::platform::log;

// The moment at which a constant formula such as a size is evaluated here; the parser's own size
// warnings also speak of midnight.
constexpr ClockTime MIDNIGHT{0, 0, 0, 0};

// Shared drawing for most tests: hand, a and b are groups to move, show or colour, the axis circle
// is centred on (30, 70) and serves as a marker, d_0 and d_1 are frames for the prefix "d", and
// frame is a rectangle for bounds. Expected centres, bounds and element orders rest on these
// positions and on their sequence, so a change here reaches many tests.
const std::string DRAWING =
    "<g id=\"hand\"><rect x=\"45\" y=\"10\" width=\"10\" height=\"40\" fill=\"#33cc33\"/></g>"
    "<g id=\"a\"><rect width=\"5\" height=\"5\"/></g><g id=\"b\"><rect width=\"5\" height=\"5\"/></g>"
    "<circle id=\"axis\" cx=\"30\" cy=\"70\" r=\"2\"/>"
    "<g id=\"d_0\"><rect width=\"4\" height=\"6\"/></g><g id=\"d_1\"><rect width=\"4\" height=\"6\"/></g>"
    "<rect id=\"frame\" x=\"0\" y=\"0\" width=\"50\" height=\"50\" fill=\"none\"/>";

// Size and viewBox are both 100, so the scale is 1 and coordinates come out as written.
// tessavane_attributes is pasted directly after the tag name and must therefore begin with a
// space.
std::string face(const std::string& children, const std::string& tessavane_attributes = "",
                 const std::string& drawing = DRAWING) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" viewBox=\"0 0 100 100\">" +
           drawing + "<metadata><tessavane" + tessavane_attributes + ">" + children +
           "</tessavane></metadata></svg>";
}

// Builds the expected report: the heading once, then a line for each message with no newline at
// the end. Order counts, as the result is compared as one string.
std::string report(std::initializer_list<std::string> lines) {
    std::string out = "Errors in the clock metadata:";
    for (const std::string& line : lines) out += "\n" + line;
    return out;
}

std::expected<ClockMetadata, std::string> parse(const std::string& text, const SettingsMap& settings = {}) {
    return parse_clock_metadata(text, settings);
}

// Returns a marker text when parsing succeeds, so that a missing error shows up as a readable
// mismatch and error() is not called on a good result.
std::string error_of(const std::string& text, const SettingsMap& settings = {}) {
    auto parsed = parse(text, settings);
    if (parsed) return "(parsed)";
    return parsed.error();
}

// Evaluates a formula for comparison. A failure is recorded and replaced by a text value, which
// lets the calling test go on without dereferencing an empty result.
FormulaValue value_at(const ValueExpression& expr, ClockTime time) {
    auto value = expr.evaluate(time);
    EXPECT_TRUE(value.has_value()) << expr.source;
    return value ? *value : FormulaValue::text("(failed)");
}

// The element moving `id` (the list is in document order, not in reading order).
const ClockElement& element(const ClockMetadata& m, const std::string& id) {
    for (const ClockElement& e : m.elements) {
        if (e.id == id) return e;
    }
    ADD_FAILURE() << "no element " << id;
    // Static, so that the returned reference stays valid after the call. In the normal case the
    // reference points into m, which must outlive its use.
    static const ClockElement none{};
    return none;
}

TEST(MetadataParser, BuiltInFaceParsesCleanly) {
    SettingsMap settings;
    // One capture covers both parses of this test; the last check therefore also proves that the
    // user's values raise no warning.
    log::Capture capture;
    auto parsed = parse(std::string(BUILTIN_CLOCK_SVG), settings);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(capture.records().empty());
    const ClockMetadata& m = *parsed;

    ASSERT_EQ(m.actions.size(), 5u);
    // Actions stay in the order of the metadata, and a group may appear in several: second_hand is
    // both shown and tinted. The colour kept in a tint is the one the parts are drawn in; the new
    // colour comes from the action's value, here the formula $color.
    const std::pair<std::vector<std::string>, ActionKind> actions[] = {
        {{"second_hand"}, ActionKind::show()},
        {{"glass"}, ActionKind::show()},
        {{"minute_hand"}, ActionKind::tint(Color{0x33, 0xcc, 0x33})},
        {{"hour_hand"}, ActionKind::tint(Color{0x33, 0xcc, 0x33})},
        {{"second_hand"}, ActionKind::tint(Color{0x33, 0xcc, 0x33})},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.actions[i].ids, actions[i].first) << i;
        EXPECT_EQ(m.actions[i].kind, actions[i].second) << i;
        EXPECT_FALSE(m.actions[i].fade.has_value()) << i;
    }
    // The source keeps the option's name and not its current value.
    EXPECT_EQ(m.actions[0].value.source, "$seconds");
    EXPECT_EQ(m.actions[2].value.source, "$color");

    // Ordered by the groups' places in the drawing: second, hour, minute.
    ASSERT_EQ(m.elements.size(), 3u);
    EXPECT_EQ(m.elements[0].id, "second_hand");
    EXPECT_EQ(m.elements[1].id, "hour_hand");
    EXPECT_EQ(m.elements[2].id, "minute_hand");
    const auto* second = m.elements[0].transform.rotate();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->angle_expr.source, "$second * 6");
    // The second hand names an element to turn about. The parser keeps that id and also resolves
    // it to a point, checked next.
    EXPECT_EQ(second->pivot, std::optional<std::string>("second_axis"));
    ASSERT_TRUE(second->center.has_value());
    // 68.9792 mm at 96 dpi is 260.71 units; the viewBox 6897.92 scales by 0.0378.
    const float s = 68.9792f / 25.4f * 96.0f / 6897.92f;
    // With the scale above the centre lands near (130.03, 187.66). The tolerance leaves room for
    // float rounding along the way.
    EXPECT_NEAR(second->center->x, 3440.32f * s, 0.02f);
    EXPECT_NEAR(second->center->y, 4965.22f * s, 0.02f);
    // The hour and minute hands name neither a pivot nor a centre, and the parser leaves both
    // empty without inventing one.
    for (std::size_t i = 1; i < 3; ++i) {
        const auto* hand = m.elements[i].transform.rotate();
        ASSERT_NE(hand, nullptr);
        EXPECT_FALSE(hand->center.has_value());
        EXPECT_FALSE(hand->pivot.has_value());
    }
    EXPECT_EQ(m.elements[1].transform.rotate()->angle_expr.source, "$hour * 30 + $minute * 0.5");
    // At 10:10:30 the hour hand stands at 10 * 30 + 10 * 0.5 = 305 degrees; the formula has no
    // seconds in it.
    EXPECT_FLOAT_EQ(m.elements[1].transform.rotate()->angle_expr.evaluate_number(ClockTime{10, 10, 30, 0}), 305.0f);
    // The minute hand turns 6 degrees a minute, and half a minute adds 3: 60 + 3 = 63.
    EXPECT_FLOAT_EQ(m.elements[2].transform.rotate()->angle_expr.evaluate_number(ClockTime{10, 10, 30, 0}), 63.0f);

    ASSERT_TRUE(m.size.has_value());
    EXPECT_EQ(m.size->source, "$size");
    // The face's own size option supplies 90 while the user sets nothing.
    EXPECT_EQ(value_at(*m.size, MIDNIGHT).is_number(), std::optional<double>(90));
    EXPECT_FALSE(m.bounds.has_value());
    EXPECT_EQ(m.background_color, std::optional<Color>(Color{1, 46, 14}));

    // Both names are declared by the face, so the user's values replace the declared ones and
    // reach the background and the $size formula.
    settings.set("backgroundcolor", SettingValue::color(Color{0, 0, 0}));
    settings.set("size", SettingValue::number(75));
    auto with_user = parse(std::string(BUILTIN_CLOCK_SVG), settings);
    ASSERT_TRUE(with_user.has_value()) << with_user.error();
    EXPECT_EQ(with_user->background_color, std::optional<Color>(Color{0, 0, 0}));
    EXPECT_EQ(value_at(*with_user->size, MIDNIGHT).is_number(), std::optional<double>(75));
    EXPECT_TRUE(capture.records().empty());
}

TEST(MetadataParser, DrawingWithoutMetadataIsAnEmptyClock) {
    // The metadata element is there but holds no tessavane element. That is no error and gives a
    // clock with nothing set.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata/><g id=\"x\"/></svg>";
    auto plain = parse(svg);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_TRUE(plain->elements.empty());
    EXPECT_TRUE(plain->actions.empty());
    EXPECT_FALSE(plain->size.has_value());
    EXPECT_FALSE(plain->bounds.has_value());
    EXPECT_FALSE(plain->background_color.has_value());

    // The user's background colour applies even though this face declares no option of that name.
    SettingsMap settings;
    settings.set("backgroundcolor", SettingValue::color(Color{9, 8, 7}));
    EXPECT_EQ(parse(svg, settings)->background_color, std::optional<Color>(Color{9, 8, 7}));
    // A word is not a colour, so the background stays unset and parsing still succeeds.
    settings.set("backgroundcolor", SettingValue::choice("black"));
    EXPECT_FALSE(parse(svg, settings)->background_color.has_value());
}

TEST(MetadataParser, BackgroundColourPrefersTheFaceOption) {
    SettingsMap settings;
    settings.set("backgroundcolor", SettingValue::color(Color{9, 8, 7}));
    // A declared colour is replaced by the user's colour through the option context.
    EXPECT_EQ(parse(face(R"(<option name="backgroundcolor" value="#010203"/>)"), settings)->background_color,
              std::optional<Color>(Color{9, 8, 7}));
    // Without a user setting the declared colour stands: #010203 gives 1, 2, 3.
    EXPECT_EQ(parse(face(R"(<option name="backgroundcolor" value="#010203"/>)"))->background_color,
              std::optional<Color>(Color{1, 2, 3}));
    // A declared word is not a colour: the user's setting of the name is asked.
    EXPECT_EQ(parse(face(R"(<option name="backgroundcolor" value="dark"/>)"), settings)->background_color,
              std::optional<Color>(Color{9, 8, 7}));
}

TEST(MetadataParser, BrokenXmlIsReportedAtOnce) {
    // The closing tag does not match the open g. What follows the prefix is the XML reader's own
    // wording, so the test asks merely that there is some.
    std::string error = error_of("<svg><g></svg>");
    EXPECT_TRUE(error.starts_with("Failed to parse SVG: ")) << error;
    EXPECT_GT(error.size(), std::string("Failed to parse SVG: ").size());
}

TEST(MetadataParser, OptionErrorsStopBeforeAnyOtherCheck) {
    // The unknown tag bogus and the size "true" would each add a line of their own. Neither
    // appears, which shows that parsing ends as soon as the options have errors.
    EXPECT_EQ(error_of(face(R"(<option name="x" value="1.5"/><bogus/><option/>)", " size=\"true\"")),
              report({"<option name=\"x\">: value \"1.5\" must be true, false, #rrggbb, a whole number or a word",
                      "<option> has no name"}));
}

// Each faulty child gives one line "<name id="...">: message".
TEST(MetadataParser, ChildErrorsWordTheFirstFailingCheck) {
    // Rows with two faults fix the order of the checks. A tint lacking value with a bad from
    // reports from; a rotate with two ids and a fade reports the ids; a sprite with fade but
    // neither glyphs nor at reports glyphs. Parts of a digital-clock differ: minute1 with the same
    // two gaps reports the fade first. Faults of several parts are joined with commas on the one
    // line of their clock.
    const std::pair<std::string, std::string> cases[] = {
        {R"(<show value="true"/>)", "<show>: it needs id"},
        {R"(<show id=" " value="true"/>)", "<show id=\" \">: it needs id"},
        {R"(<show id="a b" value="#ff0000"/>)", "<show id=\"a b\">: value must be true or false, it is a color"},
        {R"(<show id="a"/>)", "<show id=\"a\">: it needs value"},
        {R"(<show id="a" value="1"/>)", "<show id=\"a\">: value must be true or false, it is a number"},
        {R"(<show id="a" value="true" fade="-250"/>)",
         "<show id=\"a\">: fade must be a whole number of milliseconds, got '-250'"},
        {R"(<tint id="a" from="red"/>)", "<tint id=\"a\">: tint needs from, the color the parts are drawn in, as #rrggbb"},
        {R"(<tint id="a" value="#ff0000"/>)",
         "<tint id=\"a\">: tint needs from, the color the parts are drawn in, as #rrggbb"},
        {R"(<tint id="a" from="#33cc33" value="true"/>)", "<tint id=\"a\">: value must be a color, it is true or false"},
        {R"(<fill id="a" value="&quot;x&quot;"/>)", "<fill id=\"a\">: value must be a color, it is a text"},
        {R"(<fill id="a"/>)", "<fill id=\"a\">: it needs value"},
        {R"(<fill id="a" value="$nothing"/>)", ""},  // the formula's own text, checked below
        {R"(<rotate id="a b" value="1" fade="5"/>)", "<rotate id=\"a b\">: it moves one group, id names several"},
        {R"(<rotate id="a" value="1" fade="5"/>)", "<rotate id=\"a\">: <rotate> has no fade"},
        {R"(<rotate id="a"/>)", "<rotate id=\"a\">: it needs value"},
        {R"(<rotate id="a" value="#ff0000"/>)", "<rotate id=\"a\">: formula '#ff0000' gives a color, not a number"},
        {R"(<rotate id="a" value="&quot;x&quot;"/>)", "<rotate id=\"a\">: formula '\"x\"' gives a text, not a number"},
        {R"(<rotate id="a" value="1" center-x="1,5" center-y="2"/>)",
         "<rotate id=\"a\">: center-x must be a number, got '1,5'"},
        {R"(<rotate id="a" value="1" center-x="1" center-y="y"/>)",
         "<rotate id=\"a\">: center-y must be a number, got 'y'"},
        {R"(<rotate id="a" value="1" center-x="1"/>)", "<rotate id=\"a\">: center-x and center-y must be given together"},
        {R"(<rotate id="a" value="1" center-y="1"/>)", "<rotate id=\"a\">: center-x and center-y must be given together"},
        {R"(<sprite value="1"/>)", "<sprite>: it needs id"},
        {R"(<sprite id="a" value="1" fade="10"/>)", "<sprite id=\"a\">: glyphs, the prefix of the frames, is missing"},
        {R"(<sprite id="a" value="1" glyphs="d" fade="10"/>)", "<sprite id=\"a\">: fade needs at"},
        {R"(<sprite id="a" value="1" glyphs="d" at="axis" fade="1s"/>)",
         "<sprite id=\"a\">: fade must be a whole number of milliseconds, got '1s'"},
        {R"(<text id="t"/>)",
         "<text id=\"t\">: <text> is no longer supported: show a number with <sprite> and a set of frames, see "
         "clock/create-clock-svg.adoc in the plan repository"},
        {R"(<element action="rotate"/>)",
         "<element>: the old format: the action is now the tag, such as <rotate id=\"...\" value=\"...\"/>, see "
         "clock/create-clock-svg.adoc in the plan repository"},
        {R"(<g id="x"/>)", "<g id=\"x\">: unknown tag"},
        {R"(<desc>text</desc>)", "<desc>: unknown tag"},
        {R"(<Show id="a" value="true"/>)", "<Show id=\"a\">: unknown tag"},
        {R"(<digital-clock format="13"/>)", "<digital-clock>: format '13' must give 12 or 24"},
        {R"(<digital-clock format="true"/>)", "<digital-clock>: format 'true' must give 12 or 24"},
        {R"(<digital-clock fade="x"><hour1 id="a" glyphs="d"/></digital-clock>)",
         "<digital-clock>: fade must be a whole number of milliseconds, got 'x'"},
        {R"(<digital-clock><hours id="a" glyphs="d"/></digital-clock>)", "<digital-clock>: <hours id=\"a\">: unknown part"},
        {R"(<digital-clock><hour1 glyphs="d"/></digital-clock>)", "<digital-clock>: <hour1>: it needs id"},
        {R"(<digital-clock><hour1 id="a b" glyphs="d"/></digital-clock>)",
         "<digital-clock>: <hour1 id=\"a b\">: it is one group, id names several"},
        {R"(<digital-clock><minute1 id="a" fade="5"/></digital-clock>)",
         "<digital-clock>: <minute1 id=\"a\">: fade needs at"},
        {R"(<digital-clock><minute2 id="a"/></digital-clock>)",
         "<digital-clock>: <minute2 id=\"a\">: glyphs, the prefix of the frames, is missing"},
        {R"(<digital-clock><second1 id="a" glyphs="d" at="axis" fade="2.5"/></digital-clock>)",
         "<digital-clock>: <second1 id=\"a\">: fade must be a whole number of milliseconds, got '2.5'"},
        {R"(<digital-clock><x/>text<second2 glyphs="d"/><ampm id="p" glyphs="d"/><y id="q"/></digital-clock>)",
         "<digital-clock>: <x>: unknown part, <second2>: it needs id, <y id=\"q\">: unknown part"},
    };
    for (const auto& [child, line] : cases) {
        std::string error = error_of(face(child));
        // An empty expected line marks the row whose wording belongs to the formula module, so its
        // shape is tested and not its text.
        if (line.empty()) {
            // A formula failure: the line carries the formula's own message.
            EXPECT_TRUE(error.starts_with("Errors in the clock metadata:\n<")) << child << "\n" << error;
            EXPECT_NE(error.find("formula '"), std::string::npos) << child << "\n" << error;
            // The heading is 29 characters long and its newline stands at index 29. Searching from
            // 30 skips it, so finding no other newline means the report has a single line.
            EXPECT_EQ(error.find('\n', 30), std::string::npos) << child << "\n" << error;
        } else {
            EXPECT_EQ(error, report({line})) << child;
        }
    }
}

TEST(MetadataParser, FormulaFailuresCarryTheFormulaText) {
    // Compile and trial-run failures come from the formula module's own wording.
    auto expr = ValueExpression::compile("$nothing", FormulaOptions{});
    // The expected wording is taken from compiling the same formula directly, so a change of text
    // in the formula module does not break this test.
    ASSERT_FALSE(expr.has_value());
    // Only the label before the formula's message differs: the child's tag with its id, the bare
    // attribute name for size, and the tag for a clock without an id.
    EXPECT_EQ(error_of(face(R"(<show id="a" value="$nothing"/>)")), report({"<show id=\"a\">: " + expr.error()}));
    EXPECT_EQ(error_of(face(R"(<rotate id="a" value="$nothing"/>)")), report({"<rotate id=\"a\">: " + expr.error()}));
    EXPECT_EQ(error_of(face("", " size=\"$nothing\"")), report({"size: " + expr.error()}));
    // $hours is an unknown name, unlike $hour, and fails to compile as a format.
    EXPECT_EQ(error_of(face(R"(<digital-clock format="$hours"/>)")),
              report({"<digital-clock>: " + ValueExpression::compile("$hours", FormulaOptions{}).error()}));
}

TEST(MetadataParser, CollectedReportKeepsSizeBoundsThenChildren) {
    // Three faulty children stand among good ones, and bounds is written before size. The report
    // still gives size first, then bounds, then the children in document order. The option and the
    // rotate add no line, and $n in the rotate resolves through that option.
    EXPECT_EQ(error_of(face(R"(<g/><show id="a"/><option name="n" value="1"/><rotate id="hand" value="$n"/>)"
                            R"(<tint id="b" from="#000000" value="#ffffff" fade="+"/>)",
                            " bounds=\"1\" size=\"true\"")),
              report({"size: size 'true' must give a number of percent, it gives true or false",
                      "bounds: '1' must give the id of a <rect>, it gives a number", "<g>: unknown tag",
                      "<show id=\"a\">: it needs value",
                      "<tint id=\"b\">: fade must be a whole number of milliseconds, got '+'"}));
}

TEST(MetadataParser, SizeFormula) {
    // A row either has a source and its warnings, or a null source and the error line; the loop
    // below chooses its checks by that null.
    struct Case {
        const char* attribute;
        const char* source;                // compiled source; null when refused
        std::vector<std::string> warnings; // warn records
        const char* error;                 // report line when refused
    };
    // One trailing percent sign is cut off before compiling, along with the space around the
    // attribute, but the space before the sign stays: " 95 % " leaves "95 ". A refusal quotes the
    // attribute uncut. A text that reads as a number, such as "80", is accepted. Sizes outside 10
    // to 100 warn and keep their formula, so 150 remains "150"; NaN has no nearest limit, so its
    // warning names the default 90.
    const Case cases[] = {
        {"95%", "95", {}, nullptr},
        {" 95 % ", "95 ", {}, nullptr},
        {"$size", "$size", {}, nullptr},
        {"&quot;80&quot;", "\"80\"", {}, nullptr},
        {"5", "5", {"Size 5% at midnight is taken as the nearest of 10% and 100%"}, nullptr},
        {"150", "150", {"Size 150% at midnight is taken as the nearest of 10% and 100%"}, nullptr},
        {"7.5", "7.5", {"Size 7.5% at midnight is taken as the nearest of 10% and 100%"}, nullptr},
        {"&quot;nan&quot;", "\"nan\"", {"Size NaN% at midnight is taken as the default 90%"}, nullptr},
        {"true", nullptr, {}, "size: size 'true' must give a number of percent, it gives true or false"},
        {" #ff0000 %", nullptr, {}, "size: size ' #ff0000 %' must give a number of percent, it gives a color"},
    };
    for (const Case& c : cases) {
        log::Capture capture("warn");
        // The size option is declared in every row so that $size has something to resolve to.
        auto parsed = parse(face(R"(<option name="size" value="90"/>)", std::string(" size=\"") + c.attribute + "\""));
        std::vector<std::string> warnings;
        // Messages alone are compared here, without level or target.
        for (const log::Record& r : capture.records()) warnings.push_back(r.message);
        if (c.source == nullptr) {
            ASSERT_FALSE(parsed.has_value()) << c.attribute;
            EXPECT_EQ(parsed.error(), report({c.error})) << c.attribute;
            // A refused row has no parsed clock, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << c.attribute << ": " << parsed.error();
        ASSERT_TRUE(parsed->size.has_value()) << c.attribute;
        EXPECT_EQ(parsed->size->source, c.source) << c.attribute;
        EXPECT_EQ(warnings, c.warnings) << c.attribute;
    }
}

TEST(MetadataParser, SizeAndBoundsComeFromTheFirstMetadataElementOnly) {
    // Two tessavane elements, the first outside metadata. The second has a size and a bounds that
    // would each be refused if read, so a successful parse shows that they are ignored.
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + DRAWING +
        "<tessavane size=\"50\"><show id=\"a\" value=\"true\"/></tessavane>"
        "<metadata><tessavane size=\"true\" bounds=\"$hour\"><show id=\"b\" value=\"false\"/></tessavane></metadata>"
        "</svg>";
    auto parsed = parse(svg);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->size->source, "50");
    EXPECT_FALSE(parsed->bounds.has_value());
    // Children, unlike size and bounds, are gathered from both elements, in document order.
    ASSERT_EQ(parsed->actions.size(), 2u);
    EXPECT_EQ(parsed->actions[0].ids, std::vector<std::string>{"a"});
    EXPECT_EQ(parsed->actions[1].ids, std::vector<std::string>{"b"});
}

TEST(MetadataParser, Bounds) {
    // The attribute holds a formula, so the id must be a quoted text within it, hence the
    // entities. At scale 1 the rectangle comes back with the numbers it was drawn with.
    auto parsed = parse(face("", " bounds=\"&quot;frame&quot;\""));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->bounds, std::optional<svg::BoundsRect>(svg::BoundsRect{0, 0, 50, 50}));

    // The formula is judged before the drawing is searched: it may not depend on the time and must
    // give a text. After that the id must exist and belong to a rect; hand is a group and is
    // refused.
    const std::pair<const char*, std::string> refused[] = {
        {"$hour", "bounds: '$hour' must not follow the time"},
        {"1", "bounds: '1' must give the id of a <rect>, it gives a number"},
        {"&quot;hand&quot;", "bounds: bounds \"hand\" must be a <rect>"},
        {"&quot;missing&quot;", "bounds: bounds \"missing\": there is no element with this id"},
    };
    for (const auto& [attribute, line] : refused) {
        EXPECT_EQ(error_of(face("", std::string(" bounds=\"") + attribute + "\"")), report({line})) << attribute;
    }
}

TEST(MetadataParser, FadeValues) {
    // A fade is kept as whole seconds plus nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns. A
    // plus sign and outer spaces are allowed. The longest value is the largest unsigned 64-bit
    // number of milliseconds, and splitting it gives 18446744073709551 s and 615 ms.
    const std::pair<const char*, std::optional<FadeDuration>> accepted[] = {
        {"250", FadeDuration{0, 250'000'000}},
        {" +250 ", FadeDuration{0, 250'000'000}},
        {"0", FadeDuration{0, 0}},
        {"1500", FadeDuration{1, 500'000'000}},
        {"18446744073709551615", FadeDuration{18446744073709551ull, 615'000'000}},
    };
    for (const auto& [text, fade] : accepted) {
        auto parsed = parse(face(std::string(R"(<show id="a" value="true" fade=")") + text + "\"/>"));
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->actions.at(0).fade, fade) << text;
    }
    // One millisecond above that largest number is refused, not cut down to it. A sign needs
    // digits after it, a space may not stand between digits, and digits from other scripts do not
    // count.
    for (const char* text : {"-250", "2.5", "250ms", "", "+", "-", "18446744073709551616", "1 000", "٣"}) {
        EXPECT_EQ(error_of(face(std::string(R"(<show id="a" value="true" fade=")") + text + "\"/>")),
                  report({std::string("<show id=\"a\">: fade must be a whole number of milliseconds, got '") + text +
                          "'"}))
            << text;
    }
}

TEST(FadeDuration, ConversionsSaturateAndNeverOverflow) {
    // This many milliseconds does not fit 64 bits once multiplied into nanoseconds, so both
    // conversions below must stop at the maximum of their type and not wrap round to a short fade.
    const FadeDuration longest = FadeDuration::from_milliseconds(18446744073709551615ull);
    EXPECT_EQ(longest.total_nanoseconds_saturated(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(longest.to_chrono_saturated(), std::chrono::nanoseconds::max());
    EXPECT_TRUE(std::isfinite(longest.as_seconds()));
    // Neighbouring doubles are 4 apart at this size, so the fraction cannot be held exactly; the
    // tolerance allows for that.
    EXPECT_NEAR(longest.as_seconds(), 18446744073709551.615, 1e3);
    // The text is exact where the double is not, because it can be written from the separate
    // seconds and nanoseconds.
    EXPECT_EQ(longest.fmt_debug(), "18446744073709551.615s");

    // The unit is the largest one with a whole part above zero: 1500 ns is written 1.5µs, while
    // 999 ns stays in nanoseconds. Zero is written 0ns.
    const std::pair<FadeDuration, const char*> texts[] = {
        {FadeDuration::from_milliseconds(250), "250ms"}, {FadeDuration::from_milliseconds(1500), "1.5s"},
        {FadeDuration::from_milliseconds(0), "0ns"},     {FadeDuration{0, 1500}, "1.5µs"},
        {FadeDuration{0, 999}, "999ns"},                 {FadeDuration{2, 0}, "2s"},
    };
    for (const auto& [fade, text] : texts) EXPECT_EQ(fade.fmt_debug(), text);
    EXPECT_EQ(FadeDuration::from_milliseconds(1500).to_chrono_saturated(), std::chrono::milliseconds(1500));
    // The first has 999,000,000 ns and no seconds, the second one second and no nanoseconds, so
    // seconds must be compared before nanoseconds.
    EXPECT_LT(FadeDuration::from_milliseconds(999), FadeDuration::from_milliseconds(1000));
}

TEST(MetadataParser, CentreValues) {
    // An exponent, a plus sign, a missing digit before or after the point and outer spaces are
    // accepted; 12.5e1 reads as 125.
    const std::pair<const char*, float> accepted[] = {
        {"12.5e1", 125.0f}, {" -3 ", -3.0f}, {"+.5", 0.5f}, {"5.", 5.0f}, {"1E-2", 0.01f},
    };
    for (const auto& [text, number] : accepted) {
        // The drawing is 100 units in a 100-unit viewBox: centres stay as written.
        auto parsed = parse(face(std::string(R"(<rotate id="hand" value="0" center-x=")") + text +
                                 R"(" center-y="7"/>)"));
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        const auto* rotate = parsed->elements.at(0).transform.rotate();
        ASSERT_TRUE(rotate->center.has_value());
        EXPECT_FLOAT_EQ(rotate->center->x, number) << text;
        EXPECT_FLOAT_EQ(rotate->center->y, 7.0f) << text;
    }
    // A centre that is no finite number would lose the hand: refused with the number message.
    for (const char* text : {"1,5", "", "x", "nan", "NaN", "inf", "-Infinity", "1e39", "0x10", "1e"}) {
        // nan and inf are readable numbers for parse_f32, tested below, so the centre needs a
        // finite check of its own. 1e39 is caught by it too, as it lies above the largest float,
        // about 3.4e38.
        EXPECT_EQ(error_of(face(std::string(R"(<rotate id="hand" value="0" center-x="1" center-y=")") + text +
                                "\"/>")),
                  report({std::string("<rotate id=\"hand\">: center-y must be a number, got '") + text + "'"}))
            << text;
    }
}

TEST(ParseF32, ReadsTheMetadataNumberForm) {
    // Range is not an error: a value too large becomes infinity and one too small becomes zero.
    // The long decimal combines many leading zeros with e-300 and so lies below even the smallest
    // double, and it must still read as zero. The words inf, infinity and nan are taken in any
    // case.
    const std::pair<const char*, float> numbers[] = {
        {"0", 0.0f}, {"-0.25", -0.25f}, {"+7", 7.0f}, {"1e3", 1000.0f}, {"1e-50", 0.0f}, {"1e400", INFINITY},
        {"0.0000000000000000000000000000000000000000000000000000000000001e-300", 0.0f},
        {"inf", INFINITY}, {"-INF", -INFINITY}, {"Infinity", INFINITY},
    };
    for (const auto& [text, number] : numbers) {
        auto value = parse_f32(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_EQ(*value, number) << text;
    }
    // NaN is not equal to itself, so it cannot stand in the table above and is tested by isnan.
    EXPECT_TRUE(std::isnan(*parse_f32("nAn")));
    // No trimming happens here: " 1" is refused, although a centre of " -3 " is accepted, so the
    // caller removes the space. A lone point, an exponent without digits on both sides and
    // hexadecimal forms are refused as well.
    for (const char* text : {"", " 1", "1 ", ".", "e5", "1e+", "--1", "nan(1)", "infinit", "1.2.3", "0x1p3"}) {
        EXPECT_FALSE(parse_f32(text).has_value()) << text;
    }
}

TEST(MetadataParser, SpriteRecords) {
    // Three forms of a sprite: frames shown where they are drawn, frames placed at a marker, and
    // the same with a fade. The placement record exists when at is given.
    auto parsed = parse(face(R"(<sprite id="a" value="$second % 2" glyphs="d"/>)"
                             R"(<sprite id="b" value="1" glyphs="d" at="axis"/>)"
                             R"(<sprite id="b2" value="1" glyphs=" d " at="axis" fade="40"/>)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->elements.size(), 3u);
    // Looked up by id, since the list is sorted by place in the drawing.
    const auto* plain = element(*parsed, "a").transform.sprite();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->frames, "d");
    EXPECT_FALSE(plain->glyphs.has_value());
    const auto* placed = element(*parsed, "b").transform.sprite();
    ASSERT_TRUE(placed->glyphs.has_value());
    EXPECT_EQ(placed->glyphs->prefix, "d");
    EXPECT_EQ(placed->glyphs->marker, "axis");
    EXPECT_FALSE(placed->glyphs->fade.has_value());
    ASSERT_TRUE(placed->glyphs->position.has_value());
    // The position is the centre of the axis circle, unchanged because the scale is 1.
    EXPECT_FLOAT_EQ(placed->glyphs->position->x, 30.0f);
    EXPECT_FLOAT_EQ(placed->glyphs->position->y, 70.0f);
    const auto* faded = element(*parsed, "b2").transform.sprite();
    // The prefix is taken as written, with its spaces; it is not trimmed as a fade or a centre is.
    EXPECT_EQ(faded->frames, " d ");
    EXPECT_EQ(faded->glyphs->fade, std::optional<FadeDuration>(FadeDuration::from_milliseconds(40)));
}

TEST(MetadataParser, DigitalClockBuildsPartsFromTheTemplates) {
    // The fade of the clock is a default for its parts. h2 takes 300 from it, ap keeps its own 20,
    // and h1 has no marker, so the default passes it by without the error that a fade of its own
    // would raise.
    auto parsed = parse(face(R"(<digital-clock format="12" fade="300">)"
                             R"(<hour1 id="h1" glyphs="d"/><hour2 id="h2" glyphs="d" at="axis"/>)"
                             R"(<ampm id="ap" glyphs="d" at="axis" fade="20"/></digital-clock>)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // The format is put in brackets and tested against 12, and the test then picks $hour12 or
    // $hour. Dividing that by 10 gives the tens digit, and the remainder gives the units.
    const std::string h = "if((12) == 12, $hour12, $hour)";
    ASSERT_EQ(parsed->elements.size(), 3u);
    const std::pair<std::string, std::string> formulas[] = {{"h1", h + " / 10"}, {"h2", h + " % 10"}, {"ap", "$hour / 12"}};
    for (const auto& [id, source] : formulas) {
        EXPECT_EQ(element(*parsed, id).transform.sprite()->value_expr.source, source) << id;
    }
    // The placed parts stand at their marker, which comes before the frames in the drawing.
    EXPECT_EQ(parsed->elements[0].id, "h2");
    EXPECT_EQ(parsed->elements[1].id, "ap");
    EXPECT_EQ(parsed->elements[2].id, "h1");
    EXPECT_FALSE(element(*parsed, "h1").transform.sprite()->glyphs.has_value());
    EXPECT_EQ(element(*parsed, "h2").transform.sprite()->glyphs->fade,
              std::optional<FadeDuration>(FadeDuration::from_milliseconds(300)));
    EXPECT_EQ(element(*parsed, "ap").transform.sprite()->glyphs->fade,
              std::optional<FadeDuration>(FadeDuration::from_milliseconds(20)));
    // The ampm part gives a sprite and also a show action under the same id, which hides it when
    // the format is not 12. The action takes over the part's own fade.
    ASSERT_EQ(parsed->actions.size(), 1u);
    EXPECT_EQ(parsed->actions[0].ids, std::vector<std::string>{"ap"});
    EXPECT_EQ(parsed->actions[0].kind, ActionKind::show());
    EXPECT_EQ(parsed->actions[0].value.source, "(12) == 12");
    EXPECT_EQ(parsed->actions[0].fade, std::optional<FadeDuration>(FadeDuration::from_milliseconds(20)));

    // 13:05 in the 12-hour format shows 01; the ampm part gives 1 after noon.
    const ClockTime afternoon{13, 5, 0, 0};
    // The quotient of whole numbers drops its remainder: 1 / 10 gives 0 for the tens digit, and 13
    // / 12 gives 1 for the ampm frame.
    EXPECT_FLOAT_EQ(element(*parsed, "h1").transform.sprite()->value_expr.evaluate_number(afternoon), 0.0f);
    EXPECT_FLOAT_EQ(element(*parsed, "h2").transform.sprite()->value_expr.evaluate_number(afternoon), 1.0f);
    EXPECT_FLOAT_EQ(element(*parsed, "ap").transform.sprite()->value_expr.evaluate_number(afternoon), 1.0f);

    // Minute and second parts do not depend on the format, so it may be left out, and with no ampm
    // part there is no show action.
    auto minutes = parse(face(R"(<digital-clock><minute1 id="m1" glyphs="d"/><minute2 id="m2" glyphs="d"/>)"
                              R"(<second1 id="s1" glyphs="d"/><second2 id="s2" glyphs="d"/></digital-clock>)"));
    ASSERT_TRUE(minutes.has_value()) << minutes.error();
    const char* sources[] = {"$minute / 10", "$minute % 10", "$second / 10", "$second % 10"};
    // None of the parts has a marker, and here the list follows the order in which they are
    // written.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(minutes->elements.at(i).transform.sprite()->value_expr.source, sources[i]);
    }
    EXPECT_TRUE(minutes->actions.empty());
}

// A format that reads as 12 (or 24) but is not the integer gives a test and an hour formula built
// from the numeral, so the clock shows what the format says.
TEST(MetadataParser, DigitalClockFormatThatReadsAsTwelveOrTwentyFour) {
    // hour1_at_13h is the tens digit at 13:00: 0 when the clock shows 01, and 1 when it shows 13.
    // ampm_shown is what the show formula gives at that same time.
    struct Case {
        const char* format;
        const char* options;
        const char* test;  // the ampm show formula
        float hour1_at_13h;
        bool ampm_shown;
    };
    // Comparing the formula's text tells a replaced format from a kept one: 12.0 and the quoted
    // forms of 12 appear as the plain numeral, while $fmt stays by name, since its option already
    // holds a whole number.
    const Case cases[] = {
        {"12", "", "(12) == 12", 0, true},
        {"24", "", "(24) == 12", 1, false},
        {"12.0", "", "(12) == 12", 0, true},
        {"&quot;12&quot;", "", "(12) == 12", 0, true},
        {"&quot; 12 &quot;", "", "(12) == 12", 0, true},
        // These already test false at midnight: the templates stand as written.
        {"24.0", "", "(24.0) == 12", 1, false},
        {"&quot;24&quot;", "", "(\"24\") == 12", 1, false},
        {"$fmt", R"(<option name="fmt" value="12"/>)", "($fmt) == 12", 0, true},
        {"$fmt", R"(<option name="fmt" value="24"/>)", "($fmt) == 12", 1, false},
    };
    for (const Case& c : cases) {
        // The row's option is placed ahead of the clock; rows without one paste an empty text.
        auto parsed = parse(face(std::string(c.options) + "<digital-clock format=\"" + c.format +
                                 "\"><hour1 id=\"h1\" glyphs=\"d\"/><ampm id=\"ap\" glyphs=\"d\"/></digital-clock>"));
        ASSERT_TRUE(parsed.has_value()) << c.format << ": " << parsed.error();
        ASSERT_EQ(parsed->actions.size(), 1u) << c.format;
        EXPECT_EQ(parsed->actions[0].value.source, c.test) << c.format;
        // The formula is evaluated as well as compared, which proves that the test and the hour
        // digit below agree on the format.
        EXPECT_EQ(value_at(parsed->actions[0].value, ClockTime{13, 0, 0, 0}).as_boolean(), c.ampm_shown) << c.format;
        EXPECT_FLOAT_EQ(parsed->elements.at(0).transform.sprite()->value_expr.evaluate_number(ClockTime{13, 0, 0, 0}),
                        c.hour1_at_13h)
            << c.format;
    }
}

TEST(MetadataParser, FailingDigitalClockKeepsItsGoodPartsButFails) {
    // The bad part fails the whole parse, yet reading goes on: the show after the clock is still
    // checked and reported, and the good hour1 adds no line.
    EXPECT_EQ(error_of(face(R"(<digital-clock><hour1 id="a" glyphs="d"/><bad/></digital-clock><show id="x"/>)")),
              report({"<digital-clock>: <bad>: unknown part", "<show id=\"x\">: it needs value"}));
}

TEST(MetadataParser, OnlyDirectChildrenAndUnprefixedAttributesAreRead) {
    // The count of three proves that the show nested in the first one is not read; the nested
    // option, comment, text and processing instruction raise no error either. A prefix on an
    // element does not matter, so t:show counts as a show. A prefix on an attribute does:
    // t:fade="x" is not a fade, or it would be refused.
    auto parsed = parse(face(R"(<show id="a" value="true"><option name="x" value="1"/><show id="b" value="true"/></show>)"
                             R"(<!-- comment --> text <?pi data?>)"
                             R"(<t:show xmlns:t="urn:other" id="b" value="true"/>)"
                             R"(<show id="a" xmlns:t="urn:other" t:fade="x" value="false"/>)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->actions.size(), 3u);
    EXPECT_EQ(parsed->actions[1].ids, std::vector<std::string>{"b"});
    EXPECT_FALSE(parsed->actions[2].fade.has_value());
    // For the same reason t:id leaves the element without an id.
    EXPECT_EQ(error_of(face(R"(<show xmlns:t="urn:other" t:id="a" value="true"/>)")), report({"<show>: it needs id"}));
}

TEST(MetadataParser, IdListsSplitAtUnicodeWhiteSpace) {
    // The ideographic space U+3000 and the no-break space U+00A0 separate ids just as a plain
    // space does, and runs of separators or space at the ends give no empty ids.
    auto parsed = parse(face("<show id=\" a\u3000b\u00a0 c \" value=\"true\"/>"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->actions.at(0).ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ModelText, DiagnosticForms) {
    auto expr = ValueExpression::compile("$second * 6", FormulaOptions{});
    ASSERT_TRUE(expr.has_value()) << expr.error();
    // The formula's part of the text is taken from expr itself, so this test fixes the layout
    // around it. Coordinates print in their shortest form: 3440.32 and 2.5.
    ElementTransform rotate{ElementTransform::Rotate{*expr, PointF{3440.32f, 2.5f}, std::string("axis")}};
    EXPECT_EQ(rotate.fmt_debug(), "Rotate { angle_expr: " + expr->fmt_debug() +
                                      ", center: Some((3440.32, 2.5)), pivot: Some(\"axis\") }");
    // Absent values are written as None, not left out, so the fields stay the same in every text.
    ElementTransform bare{ElementTransform::Rotate{*expr, std::nullopt, std::nullopt}};
    EXPECT_EQ(bare.fmt_debug(), "Rotate { angle_expr: " + expr->fmt_debug() + ", center: None, pivot: None }");
    // The quote inside the marker must come out escaped, and whole coordinates print without a
    // decimal point.
    GlyphPlacement placement{"d", "m\"1", PointF{10, 20}, FadeDuration::from_milliseconds(250)};
    EXPECT_EQ(placement.fmt_debug(),
              "GlyphPlacement { prefix: \"d\", marker: \"m\\\"1\", position: Some((10, 20)), fade: Some(250ms) }");
    // The placement is nested by its own text, wrapped in Some.
    ElementTransform sprite{ElementTransform::Sprite{*expr, "d", placement}};
    EXPECT_EQ(sprite.fmt_debug(),
              "Sprite { value_expr: " + expr->fmt_debug() + ", frames: \"d\", glyphs: Some(" + placement.fmt_debug() + ") }");
    // An empty prefix is still written, as a pair of quotes.
    ElementTransform plain{ElementTransform::Sprite{*expr, "", std::nullopt}};
    EXPECT_EQ(plain.fmt_debug(), "Sprite { value_expr: " + expr->fmt_debug() + ", frames: \"\", glyphs: None }");
}

TEST(RemoveHiddenElements, KeepsTheOthersInOrder) {
    // The formula is of no interest here; it merely has to compile, because an element cannot be
    // built without a transform.
    auto expr = ValueExpression::compile("0", FormulaOptions{});
    ASSERT_TRUE(expr.has_value());
    // Builds a fresh list for each row, so that removing elements in one row cannot affect the
    // next.
    auto make = [&](std::vector<std::string> ids) {
        std::vector<ClockElement> list;
        for (auto& id : ids) list.push_back(ClockElement{id, ElementTransform{ElementTransform::Rotate{*expr, {}, {}}}});
        return list;
    };
    auto ids_of = [](const std::vector<ClockElement>& list) {
        std::vector<std::string> ids;
        for (const auto& e : list) ids.push_back(e.id);
        return ids;
    };
    using V = std::vector<std::string>;
    // Each pair gives the hidden ids, then the ids that must remain in their order. Unknown ids
    // are ignored and a repeated one does no harm. Ids are compared exactly, so "B" and "b " leave
    // b in place.
    const std::pair<V, V> cases[] = {
        {{}, {"a", "b", "c"}},
        {{"x"}, {"a", "b", "c"}},
        {{"b"}, {"a", "c"}},
        {{"c", "a", "c"}, {"b"}},
        {{"B", "b "}, {"a", "b", "c"}},
    };
    for (const auto& [hidden, kept] : cases) {
        EXPECT_EQ(ids_of(remove_hidden_elements(make({"a", "b", "c"}), hidden)), kept);
    }
}

}  // namespace
