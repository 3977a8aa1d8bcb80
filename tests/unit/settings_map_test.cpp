/*
 * Checks the in-memory settings map, the parser that turns command-line arguments into overrides,
 * and the reading of a time format pattern. Expected maps are built with map_of() and compared
 * whole, so an extra or missing entry fails a test just as a wrong value does. Tests that look at
 * logging create an lg::Capture before the call and compare its records by level, target and text.
 * Defaults, argument names and limits come from CLOCK_OPTIONS, so a change there can alter the
 * results expected here.
 */
#include "core/src/settings/map.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "windows/src/options.hpp"

using namespace tessavane::core;
namespace lg = tessavane::platform::log;
using tessavane::host::CLOCK_OPTIONS;

namespace {

SettingsMap map_of(std::initializer_list<std::pair<const char*, SettingValue>> entries) {
    SettingsMap map;
    for (const auto& [name, value] : entries) map.set(name, value);
    return map;
}

// A record is compared as a whole, so this fixes the level and target that a warning from
// parse_option_arguments() must carry.
lg::Record settings_warning(std::string message) {
    return {lg::Level::Warn, "tessavane_core::settings", std::move(message)};
}

TEST(SettingsMapAccess, TypedGettersDoNotConvert) {
    const SettingsMap map = map_of({
        {"b", SettingValue::boolean(false)},
        {"c", SettingValue::color({1, 2, 3})},
        {"nightstart", SettingValue::time_format(TimeFormat::Hours12)},
        {"n", SettingValue::number(-7)},
        {"w", SettingValue::choice("dim")},
    });
    EXPECT_EQ(map.get_boolean("b"), false);
    EXPECT_EQ(map.get_color("c"), (Color{1, 2, 3}));
    EXPECT_EQ(map.get_time_format("nightstart"), TimeFormat::Hours12);
    EXPECT_EQ(map.get_number("n"), -7);
    EXPECT_EQ(map.get_choice("w"), "dim");
    EXPECT_EQ(map.get("n"), SettingValue::number(-7));
    // Wrong variant or absent name: none.
    EXPECT_EQ(map.get_number("nightstart"), std::nullopt);
    // A non-zero number is not taken for true, just as the text of a choice is not parsed as a
    // color below.
    EXPECT_EQ(map.get_boolean("n"), std::nullopt);
    EXPECT_EQ(map.get_color("w"), std::nullopt);
    EXPECT_EQ(map.get_choice("b"), std::nullopt);
    EXPECT_EQ(map.get_time_format("c"), std::nullopt);
    EXPECT_EQ(map.get("absent"), std::nullopt);
    EXPECT_EQ(map.get_number(""), std::nullopt);
}

// Names are ordered by byte: S is 0x53, g is 0x67 and s is 0x73. So Size and size are two entries,
// while the second set() of size replaces both the number and its variant.
TEST(SettingsMapAccess, OrderedByBytesAndSetReplaces) {
    SettingsMap map;
    map.set("size", SettingValue::number(60));
    map.set("Size", SettingValue::number(1));
    map.set("glass", SettingValue::boolean(true));
    map.set("size", SettingValue::choice("big"));
    std::vector<std::string> names;
    for (const auto& [name, value] : map) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Size", "glass", "size"}));
    EXPECT_EQ(map.get("size"), SettingValue::choice("big"));
}

TEST(SettingsMapAssembly, MergeLetsTheOtherMapWin) {
    SettingsMap stored = map_of({{"size", SettingValue::number(60)}, {"glass", SettingValue::boolean(false)}});
    stored.merge(map_of({{"size", SettingValue::number(75)}, {"seconds", SettingValue::boolean(true)}}));
    EXPECT_EQ(stored, map_of({{"size", SettingValue::number(75)},
                              {"glass", SettingValue::boolean(false)},
                              {"seconds", SettingValue::boolean(true)}}));
}

TEST(SettingsMapAssembly, InsertDefaultsFillsOnlyGaps) {
    // The choice stored under size does not fit a number option, yet it still counts as present:
    // insert_defaults() goes by the name and does not check the value.
    SettingsMap map = map_of({{"seconds", SettingValue::boolean(false)}, {"size", SettingValue::choice("odd")}});
    map.insert_defaults(CLOCK_OPTIONS);
    EXPECT_EQ(map, map_of({{"backgroundcolor", SettingValue::color({1, 46, 14})},
                           {"seconds", SettingValue::boolean(false)},
                           {"glass", SettingValue::boolean(true)},
                           {"size", SettingValue::choice("odd")}}));
}

TEST(SettingsMapAssembly, ResolveAutoAsksOncePerValue) {
    SettingsMap map = map_of({{"a", SettingValue::time_format(TimeFormat::Auto)},
                              {"b", SettingValue::time_format(TimeFormat::Hours24)},
                              {"c", SettingValue::time_format(TimeFormat::Auto)},
                              {"d", SettingValue::choice("auto")}});
    int asked = 0;
    // The callback runs for a and c, hence two calls. The entry d holds the text auto as a choice
    // and not TimeFormat::Auto, so it is left alone.
    map.resolve_auto_time_format([&] {
        ++asked;
        return TimeFormat::Hours12;
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(map, map_of({{"a", SettingValue::time_format(TimeFormat::Hours12)},
                           {"b", SettingValue::time_format(TimeFormat::Hours24)},
                           {"c", SettingValue::time_format(TimeFormat::Hours12)},
                           {"d", SettingValue::choice("auto")}}));
}

TEST(SettingsMapAssembly, ResolveAutoWithTheSystemLogsEachAnswer) {
    lg::Capture capture;
    SettingsMap map = map_of({{"a", SettingValue::time_format(TimeFormat::Auto)},
                              {"b", SettingValue::time_format(TimeFormat::Auto)}});
    // Without a callback the answer comes from the system and can differ between machines. The
    // test accepts either format and derives the expected log text from the value that was stored.
    map.resolve_auto_time_format();
    const auto records = capture.records();
    // Must stop here on another count, since the loop below indexes the records: a gives 0 and b
    // gives 1.
    ASSERT_EQ(records.size(), 2u);
    for (const char* name : {"a", "b"}) {
        const auto format = map.get_time_format(name);
        ASSERT_TRUE(format == TimeFormat::Hours12 || format == TimeFormat::Hours24);
        const std::string text = format == TimeFormat::Hours12 ? "12" : "24";
        EXPECT_EQ(records[name[0] - 'a'], (lg::Record{lg::Level::Info, "tessavane_core::settings::system",
                                                        "System time format: " + text + " hours"}));
    }
}

struct ArgumentsCase {
    std::vector<std::string> arguments;
    std::vector<std::pair<const char*, SettingValue>> overrides;
    std::vector<std::string> warnings;
};

TEST(OptionArguments, OverridesAndWarnings) {
    // An option needs two dashes and its name in exact case; other arguments are passed over
    // without a warning. A known option takes the next argument as its value even if that looks
    // like an option: in --size --glass false, size consumes --glass and warns, and false is then
    // skipped. Blanks around values are dropped, but TRUE is refused. A bad value keeps an earlier
    // good one, as in --size 60 --size x. The explicit length 7 keeps the NUL in the name, which
    // makes it differ from size.
    const ArgumentsCase cases[] = {
        {{"/s", "--size", "75"}, {{"size", SettingValue::number(75)}}, {}},
        {{"/s", "--size", "120"}, {}, {"--size needs a whole number from 50 to 100"}},
        {{"--seconds", "false", "--seconds", "true"}, {{"seconds", SettingValue::boolean(true)}}, {}},
        {{"--glass"}, {}, {"--glass needs true or false"}},
        {{"--SIZE", "80", "-size", "80"}, {}, {}},
        {{"--size", "--glass"}, {}, {"--size needs a whole number from 50 to 100"}},
        {{"--size", "--glass", "false"}, {}, {"--size needs a whole number from 50 to 100"}},
        {{"--color", "#ff0000"}, {}, {}},
        {{"/p", "1234", "--backgroundcolor", " #FF0000 ", "--size", " 60"},
         {{"backgroundcolor", SettingValue::color({255, 0, 0})}, {"size", SettingValue::number(60)}},
         {}},
        {{"--backgroundcolor", "red", "--seconds", "TRUE"},
         {},
         {"--backgroundcolor needs a color like #rrggbb", "--seconds needs true or false"}},
        {{"--size", "60", "--size", "x"}, {{"size", SettingValue::number(60)}}, {"--size needs a whole number from 50 to 100"}},
        {{"--", "-", "", "--size"}, {}, {"--size needs a whole number from 50 to 100"}},
        {{"--glass", "false", "80"}, {{"glass", SettingValue::boolean(false)}}, {}},
        {{}, {}, {}},
        {{std::string("--size\0", 7), "60", "--gl\xC3\xA4ss", "true", std::string(100000, '-')}, {}, {}},
    };
    for (const ArgumentsCase& c : cases) {
        lg::Capture capture;
        const SettingsMap overrides = parse_option_arguments(c.arguments, CLOCK_OPTIONS);
        SettingsMap expected;
        for (const auto& [name, value] : c.overrides) expected.set(name, value);
        EXPECT_EQ(overrides, expected) << testing::PrintToString(c.arguments);
        std::vector<lg::Record> warnings;
        for (const std::string& text : c.warnings) warnings.push_back(settings_warning(text));
        EXPECT_EQ(capture.records(), warnings) << testing::PrintToString(c.arguments);
    }
}

TEST(OptionArguments, EmptyOptionListPassesEverythingOver) {
    lg::Capture capture;
    // With no options no name is known, so even the bare --glass, which warns under CLOCK_OPTIONS,
    // passes silently.
    EXPECT_TRUE(parse_option_arguments({"--size", "75", "--glass"}, {}).empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST(OptionArguments, WarningsAreNotBuiltWhenFilteredOut) {
    // The filter drops warnings. It affects the log alone: 120 is above the limit of 100 and still
    // gives no override.
    lg::Capture capture("error");
    EXPECT_TRUE(parse_option_arguments({"--size", "120"}, CLOCK_OPTIONS).empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST(SystemTimeFormat, PatternsWithTheDesignatorAreTwelveHour) {
    // A lower-case t in the pattern means twelve hours. The case of h does not decide, so h:mm is
    // 24 hours, and TT does not count as a designator. An empty pattern and a failed lookup both
    // fall back to 24 hours.
    const std::pair<std::optional<std::string_view>, TimeFormat> cases[] = {
        {"h:mm:ss tt", TimeFormat::Hours12},
        {"hh:mm:ss t", TimeFormat::Hours12},
        {"tt h:mm", TimeFormat::Hours12},
        {"HH:mm:ss", TimeFormat::Hours24},
        {"h:mm", TimeFormat::Hours24},
        {"H:mm:ss TT", TimeFormat::Hours24},
        {"", TimeFormat::Hours24},
        {std::nullopt, TimeFormat::Hours24},
    };
    for (const auto& [pattern, format] : cases) {
        lg::Capture capture;
        EXPECT_EQ(time_format_from_pattern(pattern), format) << pattern.value_or("(failed)");
        const std::string hours = format == TimeFormat::Hours12 ? "12" : "24";
        EXPECT_EQ(capture.records(), (std::vector<lg::Record>{{lg::Level::Info, "tessavane_core::settings::system",
                                                                 "System time format: " + hours + " hours"}}));
    }
}

}  // namespace
