/*
 * Checks how strftime time formats become patterns of letters such as HH:mm:ss, and what 12-hour
 * or 24-hour choice follows from them. Tables of pairs go through translate_time_pattern,
 * time_pattern_of looks up a locale by name, and the last test feeds translated patterns to the
 * core's time_format_from_pattern, so the two modules are tested as they join.
 */
#include "platform/locale/locale.hpp"

#include <gtest/gtest.h>

#include "core/src/settings/map.hpp"

namespace loc = tessavane::platform::locale;

namespace {

TEST(LocaleTimePattern, TranslatesStrftimeToPatternLetters) {
    // Plain letters are put in quotes so that they aren't read as pattern letters, and a quote
    // inside them is doubled: 'o' becomes '''o'''. An unsupported %Z and an unfinished "%" or "%-"
    // give nothing, while the blank after %Z stays.
    const std::pair<const char*, const char*> cases[] = {
        {"%H:%M:%S", "HH:mm:ss"},
        {"%I:%M:%S %p", "hh:mm:ss tt"},
        {"%l:%M:%S %P", "h:mm:ss tt"},
        {"%-I:%M %p", "h:mm tt"},
        {"%k.%M", "H.mm"},
        {"%T", "HH:mm:ss"},
        {"%R", "HH:mm"},
        {"%r", "hh:mm:ss tt"},
        {"%p %I\xE6\x97\xB6%M\xE5\x88\x86%S\xE7\xA7\x92", "tt hh\xE6\x97\xB6mm\xE5\x88\x86ss\xE7\xA7\x92"},
        {"%H h %M", "HH 'h' mm"},
        {"%H Uhr", "HH 'Uhr'"},
        {"%H 'o'", "HH '''o'''"},
        {"%EH:%OM", "HH:mm"},
        {"%H%%", "HH%"},
        {"%Z %H", " HH"},
        {"", ""},
        {"%", ""},
        {"%-", ""},
    };
    for (const auto& [strftime, pattern] : cases) EXPECT_EQ(loc::translate_time_pattern(strftime), pattern) << strftime;
    // %r stands for the locale's own 12-hour pattern, once (no recursion through itself).
    EXPECT_EQ(loc::translate_time_pattern("%r", "%l:%M %p"), "h:mm tt");
    // The inner %r gives nothing, so only the blank and the hour are left.
    EXPECT_EQ(loc::translate_time_pattern("%r", "%r %H"), " HH");
}

TEST(LocaleTimePattern, CLocaleIsTwentyFourHour) {
    EXPECT_EQ(loc::time_pattern_of("C"), "HH:mm:ss");
    EXPECT_EQ(loc::time_pattern_of("no_SUCH.locale"), std::nullopt);
}

TEST(LocaleTimePattern, TranslatedPatternsGiveTheSystemFormat) {
    using tessavane::core::TimeFormat;
    // The hour alone doesn't decide: "%I:%M" becomes "hh:mm", which has no tt and so counts as
    // 24-hour.
    const std::pair<const char*, TimeFormat> cases[] = {
        {"%I:%M:%S %p", TimeFormat::Hours12},
        {"%H:%M:%S", TimeFormat::Hours24},
        {"%I:%M", TimeFormat::Hours24},  // a 12-hour hour without a designator
        {"%H Uhr", TimeFormat::Hours24},
    };
    for (const auto& [strftime, format] : cases) {
        const std::string pattern = loc::translate_time_pattern(strftime);
        EXPECT_EQ(tessavane::core::time_format_from_pattern(pattern), format) << strftime;
    }
}

}  // namespace
