/*
 * Checks how typed text becomes a typed setting value, and how values and options are turned back
 * into text. The plain parsers for time formats, colors, whole numbers and words are tested first.
 * OptionKind is tested after them: its parse_value picks the rule by kind and returns either a
 * SettingValue or nothing. The option constants at the top are shared by the OptionKind tests and
 * are not changed by them. The last test pins the option table and a few constants of the Windows
 * host, so an intended change there needs an edit here too.
 */
#include "core/src/settings/value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "windows/src/options.hpp"

using namespace tessavane::core;

namespace {

// Two names differ in case alone, and the labels differ from the names. A lookup that ignored case
// or searched the labels would therefore give a wrong result in the tests below.
constexpr OptionChoice MODES[] = {{"dim", "Dimmed"}, {"bright", "Bright"}, {"Dim", "Upper-case dim"}};
// The order is default, minimum, maximum: 90 is the default and 50 to 100 the accepted range.
const OptionKind SIZE = NumberOption{90, 50, 100};
const OptionKind BOOLEAN = BooleanOption{true};
const OptionKind COLOR = ColorOption{Color{1, 46, 14}};
const OptionKind TIME_FORMAT = TimeFormatOption{TimeFormat::Auto};
const OptionKind MODE = ChoiceOption{"dim", MODES};
// The default "none" is not among the choices, because the list is empty. Parsing "none" must then
// give nothing: the default gets no special treatment.
const OptionKind NO_CHOICES = ChoiceOption{"none", {}};

// Blanks are dropped at both ends but not inside, so " 24\t" is read and "1 2" is not. The match
// is on text, not on a number, which is why "012" fails although it would count as 12.
TEST(TimeFormatText, ParseTrimsAndIsCaseSensitive) {
    const std::pair<std::string, std::optional<TimeFormat>> cases[] = {
        {"auto", TimeFormat::Auto}, {"12", TimeFormat::Hours12}, {" 24\t", TimeFormat::Hours24},
        {"\xC2\xA0" "12\xE3\x80\x80", TimeFormat::Hours12},
        {"AUTO", std::nullopt}, {"12h", std::nullopt}, {"", std::nullopt}, {"1 2", std::nullopt},
        {"012", std::nullopt}, {std::string("24\0", 3), std::nullopt},
    };
    // PrintToString escapes the text, so a NUL or a tab in a failing row can be seen in the
    // message.
    for (const auto& [text, format] : cases) EXPECT_EQ(parse_time_format(text), format) << testing::PrintToString(text);
}

TEST(TimeFormatText, TextsOfEveryVariant) {
    struct Row {
        TimeFormat format;
        const char* text;
        const char* debug;
        const char* label;
    };
    const Row rows[] = {
        {TimeFormat::Auto, "auto", "Auto", "As in the system"},
        {TimeFormat::Hours12, "12", "Hours12", "12-hour"},
        {TimeFormat::Hours24, "24", "Hours24", "24-hour"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(time_format_text(row.format), row.text);
        EXPECT_EQ(fmt_debug(row.format), row.debug);
        EXPECT_EQ(time_format_label(row.format), row.label);
        // The stored text has to parse back to the same format, or a saved setting would not
        // survive a reload.
        EXPECT_EQ(parse_time_format(time_format_text(row.format)), row.format);
    }
}

// The text names the variant and then its payload. A choice is quoted and escaped: a quote gets a
// backslash before it, a backslash is doubled, and a line break becomes a backslash and the letter
// n, so the result stays on one line.
TEST(SettingValueText, DiagnosticTexts) {
    const std::pair<SettingValue, std::string> cases[] = {
        {SettingValue::boolean(true), "Boolean(true)"},
        {SettingValue::boolean(false), "Boolean(false)"},
        {SettingValue::color({1, 46, 14}), "Color((1, 46, 14))"},
        {SettingValue::color({255, 0, 255}), "Color((255, 0, 255))"},
        {SettingValue::time_format(TimeFormat::Hours12), "TimeFormat(Hours12)"},
        {SettingValue::time_format(TimeFormat::Auto), "TimeFormat(Auto)"},
        {SettingValue::number(90), "Number(90)"},
        {SettingValue::number(-5), "Number(-5)"},
        {SettingValue::choice("dim"), "Choice(\"dim\")"},
        {SettingValue::choice("say \"hi\"\\\n"), "Choice(\"say \\\"hi\\\"\\\\\\n\")"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value.fmt_debug(), text);
}

// Only numbers and the two fixed time formats have a number: Hours24 gives 24, while Auto gives
// nothing. A choice is not parsed, so "12" as a choice has no number, and a boolean does not count
// as 1.
TEST(SettingValueText, NumberView) {
    const std::pair<SettingValue, std::optional<std::int32_t>> cases[] = {
        {SettingValue::number(-3), -3},
        {SettingValue::time_format(TimeFormat::Hours12), 12},
        {SettingValue::time_format(TimeFormat::Hours24), 24},
        {SettingValue::time_format(TimeFormat::Auto), std::nullopt},
        {SettingValue::boolean(true), std::nullopt},
        {SettingValue::color({1, 2, 3}), std::nullopt},
        {SettingValue::choice("12"), std::nullopt},
    };
    for (const auto& [value, number] : cases) EXPECT_EQ(value.as_number(), number) << value.fmt_debug();
}

TEST(SettingValueText, EqualityByVariantAndPayload) {
    EXPECT_EQ(SettingValue::choice("dim"), SettingValue::choice("dim"));
    EXPECT_NE(SettingValue::choice("dim"), SettingValue::choice("Dim"));
    // Both sides give 12 from as_number, yet they differ: the variant is part of equality.
    EXPECT_NE(SettingValue::number(12), SettingValue::time_format(TimeFormat::Hours12));
    EXPECT_NE(SettingValue::number(1), SettingValue::boolean(true));
    EXPECT_NE(SettingValue::color({1, 2, 3}), SettingValue::color({1, 2, 4}));
    // Copies are independent.
    SettingValue original = SettingValue::choice("dim");
    SettingValue copy = original;
    // Assigning to the source after the copy shows that the copy does not share its text; it must
    // still read "dim".
    original = SettingValue::choice("bright");
    EXPECT_EQ(copy.choice_value(), "dim");
    EXPECT_EQ(copy.kind(), SettingValue::Kind::Choice);
}

// After the outer blanks and any leading # signs, exactly six hex digits of either case must
// remain. "#012e0e" splits into 01, 2e and 0e, which gives 1, 46 and 14. The row with a NUL has
// six characters after the #, so it is refused for its content and not for its length.
TEST(ColorText, Parse) {
    const std::pair<std::string, std::optional<Color>> cases[] = {
        {"#012e0e", Color{1, 46, 14}},
        {"#012E0E", Color{1, 46, 14}},
        {"012e0e", Color{1, 46, 14}},
        {"  ##012e0e ", Color{1, 46, 14}},
        {"#FFffFF", Color{255, 255, 255}},
        {"#12e0e", std::nullopt},
        {"#012e0e0", std::nullopt},
        {"# 012e0e", std::nullopt},
        {"#01 e0e", std::nullopt},
        {"#012g0e", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
        {"#\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},  // six bytes, three letters
        {std::string("#01\0e0e", 7), std::nullopt},
        {"0x12e0e", std::nullopt},
    };
    for (const auto& [text, color] : cases) EXPECT_EQ(parse_color(text), color) << testing::PrintToString(text);
}

// Each channel takes two digits, padded with a zero: 1 becomes "01" and 14 becomes "0e". Without
// the padding the text would be shorter than six digits and parse_color would refuse it.
TEST(ColorText, FormatIsLowerCaseAndReadsBack) {
    const std::pair<Color, const char*> cases[] = {
        {{1, 46, 14}, "#012e0e"}, {{0, 0, 0}, "#000000"}, {{255, 171, 205}, "#ffabcd"}};
    for (const auto& [color, text] : cases) {
        EXPECT_EQ(format_color(color), text);
        EXPECT_EQ(parse_color(format_color(color)), color);
    }
}

// One sign and leading zeros are allowed, and the digits are decimal, so "-0012" is -12 and not an
// octal number. Values outside the 32-bit range are refused, not clamped or wrapped.
TEST(WholeNumberText, Parse) {
    // The lowest value is written as -2147483647 - 1 because 2147483648, the literal behind a
    // direct minus sign, does not fit a 32-bit int.
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"75", 75}, {" +75 ", 75}, {"-5", -5}, {"0", 0}, {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"\t-0012\n", -12},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"75.0", std::nullopt}, {"0x4b", std::nullopt},
        {"7 5", std::nullopt}, {"1e2", std::nullopt}, {"+-1", std::nullopt},
        {"99999999999999999999999999", std::nullopt}, {std::string("7\0", 2), std::nullopt},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(parse_whole_number(text), number) << testing::PrintToString(text);
}

// A word is one or more lower-case ASCII letters, digits or underscores once the outer blanks are
// gone. Digits alone are enough, so "42" is a word.
TEST(WordText, Parse) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"dark_mode2", "dark_mode2"}, {" dim ", "dim"}, {"_", "_"}, {"42", "42"},
        {"Dark", std::nullopt}, {"dark-mode", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {"dim mode", std::nullopt}, {"gr\xC3\xBCn", std::nullopt}, {std::string("a\0", 2), std::nullopt},
    };
    for (const auto& [text, word] : cases) EXPECT_EQ(parse_word(text), word) << testing::PrintToString(text);
}

TEST(OptionKindText, DefaultValues) {
    EXPECT_EQ(BOOLEAN.default_value(), SettingValue::boolean(true));
    EXPECT_EQ(COLOR.default_value(), SettingValue::color({1, 46, 14}));
    EXPECT_EQ(TIME_FORMAT.default_value(), SettingValue::time_format(TimeFormat::Auto));
    EXPECT_EQ(SIZE.default_value(), SettingValue::number(90));
    EXPECT_EQ(MODE.default_value(), SettingValue::choice("dim"));
}

// Each kind keeps its own strictness. Both ends of a number range are accepted, so 50 and 100 pass
// while 49 and 101 fail. Booleans are the exception on blanks: "true " is refused, although the
// other kinds trim their text.
TEST(OptionKindText, ParseValueByKind) {
    struct Case {
        const OptionKind* kind;
        std::string text;
        std::optional<SettingValue> value;
    };
    const Case cases[] = {
        {&SIZE, "75", SettingValue::number(75)},
        {&SIZE, " +75 ", SettingValue::number(75)},
        {&SIZE, "50", SettingValue::number(50)},
        {&SIZE, "100", SettingValue::number(100)},
        {&SIZE, "49", std::nullopt},
        {&SIZE, "101", std::nullopt},
        {&SIZE, "75.0", std::nullopt},
        {&SIZE, "0x4b", std::nullopt},
        {&SIZE, "", std::nullopt},
        {&BOOLEAN, "true", SettingValue::boolean(true)},
        {&BOOLEAN, "false", SettingValue::boolean(false)},
        {&BOOLEAN, "1", std::nullopt},
        {&BOOLEAN, "yes", std::nullopt},
        {&BOOLEAN, "TRUE", std::nullopt},
        {&BOOLEAN, "True", std::nullopt},
        {&BOOLEAN, "true ", std::nullopt},
        {&BOOLEAN, " true", std::nullopt},
        {&COLOR, " #FF0000", SettingValue::color({255, 0, 0})},
        {&COLOR, "red", std::nullopt},
        {&TIME_FORMAT, " 12 ", SettingValue::time_format(TimeFormat::Hours12)},
        {&TIME_FORMAT, "auto", SettingValue::time_format(TimeFormat::Auto)},
        {&TIME_FORMAT, "Auto", std::nullopt},
        {&MODE, " bright ", SettingValue::choice("bright")},
        {&MODE, "Dim", SettingValue::choice("Dim")},
        {&MODE, "Dimmed", std::nullopt},  // labels never match
        {&MODE, "DIM", std::nullopt},
        {&MODE, "", std::nullopt},
        {&NO_CHOICES, "none", std::nullopt},
    };
    for (const Case& c : cases) {
        // The expected text stands in for the kind in the message, since the pointer would tell
        // the reader nothing.
        EXPECT_EQ(c.kind->parse_value(c.text), c.value) << c.kind->expected_text() << " / " << testing::PrintToString(c.text);
    }
}

// Number and choice texts are built from the option's own data: the limits without the default,
// and the names without the labels, in list order. An empty list leaves the text ending after "one
// of ".
TEST(OptionKindText, ExpectedTexts) {
    EXPECT_EQ(BOOLEAN.expected_text(), "true or false");
    EXPECT_EQ(COLOR.expected_text(), "a color like #rrggbb");
    EXPECT_EQ(TIME_FORMAT.expected_text(), "auto, 12 or 24");
    EXPECT_EQ(SIZE.expected_text(), "a whole number from 50 to 100");
    EXPECT_EQ(OptionKind(NumberOption{0, -5, 5}).expected_text(), "a whole number from -5 to 5");
    EXPECT_EQ(MODE.expected_text(), "one of dim, bright, Dim");
    EXPECT_EQ(NO_CHOICES.expected_text(), "one of ");
}

TEST(ClockOptions, HostTable) {
    using tessavane::host::CLOCK_OPTIONS;
    // This has to stop the test on a mismatch: the loop below indexes rows by the size of the host
    // table, and a fifth option would read past the end of rows.
    ASSERT_EQ(CLOCK_OPTIONS.size(), 4u);
    const std::tuple<const char*, const char*, SettingValue, const char*> rows[] = {
        {"backgroundcolor", "Background color", SettingValue::color({1, 46, 14}), "a color like #rrggbb"},
        {"seconds", "Seconds", SettingValue::boolean(true), "true or false"},
        {"glass", "Glass", SettingValue::boolean(true), "true or false"},
        {"size", "Size, %", SettingValue::number(90), "a whole number from 50 to 100"},
    };
    // Rows are matched by position, so reordering the host table fails here even if the options
    // stay the same.
    for (std::size_t i = 0; i < CLOCK_OPTIONS.size(); ++i) {
        const auto& [name, label, default_value, expected] = rows[i];
        EXPECT_EQ(CLOCK_OPTIONS[i].name, name);
        EXPECT_EQ(CLOCK_OPTIONS[i].label, label);
        EXPECT_EQ(CLOCK_OPTIONS[i].kind.default_value(), default_value);
        EXPECT_EQ(CLOCK_OPTIONS[i].kind.expected_text(), expected);
    }
    EXPECT_EQ(tessavane::host::PRODUCT_NAME, "Sorvel");
    EXPECT_EQ(tessavane::host::PRODUCT_VERSION, "2.9.0-4");
    EXPECT_EQ(tessavane::host::UPDATE_INTERVAL_MS, 1000u);
}

}  // namespace
