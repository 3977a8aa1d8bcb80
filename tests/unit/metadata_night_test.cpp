// Night settings read from the user's settings.
#include "core/src/night.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace {

using tessavane::core::NightMode;
using tessavane::core::NightSettings;
using tessavane::core::read_night_settings;
using tessavane::core::SettingsMap;
using tessavane::core::SettingValue;
using tessavane::core::TimeFormat;
namespace log = tessavane::platform::log;

// A row of the table below: name labels a failure, settings are the pairs written into the map in
// the order given, and expected is the whole result. Because the complete NightSettings is
// compared, a row that sets one value also pins the defaults of the other fields.
struct NightCase {
    const char* name;
    std::vector<std::pair<std::string, SettingValue>> settings;
    NightSettings expected;
};

TEST(NightSettings, ReadsEveryValueOrItsDefault) {
    // The values in expected stand as start hour, end hour, brightness as a fraction, and mode;
    // the defaults are 21, 7, 0.30 and Off. An hour outside 0 to 23 falls back to its default (24
    // gives 21), while a brightness outside 0 to 100 is clamped (250 gives 1.0, -10 gives 0.0). A
    // 12 or 24 time format counts as that number: as a start, 12 is kept, but 24 is out of range
    // and gives 21. Auto has no number, so the default stays.
    const NightCase cases[] = {
        {"empty map", {}, {21, 7, 0.30f, NightMode::Off}},
        {"schedule",
         {{"nightmode", SettingValue::choice("schedule")},
          {"nightstart", SettingValue::number(22)},
          {"nightend", SettingValue::number(6)},
          {"nightbrightness", SettingValue::number(15)}},
         {22, 6, 0.15f, NightMode::Schedule}},
        {"on", {{"nightmode", SettingValue::choice("on")}}, {21, 7, 0.30f, NightMode::On}},
        {"off", {{"nightmode", SettingValue::choice("off")}}, {21, 7, 0.30f, NightMode::Off}},
        {"mode not a choice", {{"nightmode", SettingValue::boolean(true)}}, {21, 7, 0.30f, NightMode::Off}},
        {"start 24", {{"nightstart", SettingValue::number(24)}}, {21, 7, 0.30f, NightMode::Off}},
        {"start -1", {{"nightstart", SettingValue::number(-1)}}, {21, 7, 0.30f, NightMode::Off}},
        {"start 0", {{"nightstart", SettingValue::number(0)}}, {0, 7, 0.30f, NightMode::Off}},
        {"end 0", {{"nightend", SettingValue::number(0)}}, {21, 0, 0.30f, NightMode::Off}},
        {"end 23", {{"nightend", SettingValue::number(23)}}, {21, 23, 0.30f, NightMode::Off}},
        {"start as text", {{"nightstart", SettingValue::choice("22")}}, {21, 7, 0.30f, NightMode::Off}},
        {"start 12-hour format", {{"nightstart", SettingValue::time_format(TimeFormat::Hours12)}},
         {12, 7, 0.30f, NightMode::Off}},
        {"start 24-hour format", {{"nightstart", SettingValue::time_format(TimeFormat::Hours24)}},
         {21, 7, 0.30f, NightMode::Off}},
        {"end 12-hour format", {{"nightend", SettingValue::time_format(TimeFormat::Hours12)}},
         {21, 12, 0.30f, NightMode::Off}},
        {"end 24-hour format", {{"nightend", SettingValue::time_format(TimeFormat::Hours24)}},
         {21, 7, 0.30f, NightMode::Off}},
        {"brightness 0", {{"nightbrightness", SettingValue::number(0)}}, {21, 7, 0.0f, NightMode::Off}},
        {"brightness 100", {{"nightbrightness", SettingValue::number(100)}}, {21, 7, 1.0f, NightMode::Off}},
        {"brightness 250", {{"nightbrightness", SettingValue::number(250)}}, {21, 7, 1.0f, NightMode::Off}},
        {"brightness -10", {{"nightbrightness", SettingValue::number(-10)}}, {21, 7, 0.0f, NightMode::Off}},
        {"brightness 12-hour format", {{"nightbrightness", SettingValue::time_format(TimeFormat::Hours12)}},
         {21, 7, 0.12f, NightMode::Off}},
        {"brightness auto", {{"nightbrightness", SettingValue::time_format(TimeFormat::Auto)}},
         {21, 7, 0.30f, NightMode::Off}},
        {"brightness boolean", {{"nightbrightness", SettingValue::boolean(false)}}, {21, 7, 0.30f, NightMode::Off}},
    };
    for (const NightCase& c : cases) {
        SettingsMap settings;
        for (const auto& [name, value] : c.settings) settings.set(name, value);
        log::Capture capture;
        EXPECT_EQ(read_night_settings(settings), c.expected) << c.name;
        // Unusable hours, brightness values and a mode that is not a choice are replaced silently;
        // an unknown mode word is the case that warns, tested below.
        EXPECT_TRUE(capture.records().empty()) << c.name;
    }
}

TEST(NightSettings, UnknownModeWordWarnsOnceAndDoesNotDim) {
    // Words are matched exactly: case counts and outer spaces are not trimmed, so "ON" and " on"
    // fail although "on" is accepted.
    for (const char* word : {"Schedule", "ON", "dim", " on"}) {
        SettingsMap settings;
        settings.set("nightmode", SettingValue::choice(word));
        // 20 differs from the default 21, which shows that a bad mode leaves the other settings in
        // force.
        settings.set("nightstart", SettingValue::number(20));
        log::Capture capture;
        NightSettings night = read_night_settings(settings);
        EXPECT_EQ(night.mode, NightMode::Off) << word;
        EXPECT_EQ(night.start_hour, 20u) << word;
        // Comparing the full list proves that a single record is written, with the word quoted as
        // it was given.
        std::vector<log::Record> expected = {
            {log::Level::Warn, "tessavane_core::night",
             "Night mode \"" + std::string(word) + "\" is unknown, the clock does not dim"}};
        EXPECT_EQ(capture.records(), expected) << word;
    }
}

}  // namespace
