// The time of day from the wall-clock fields, under time zones with a change of clocks and with
// leap seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/src/clock_time.hpp"
#include "support/fake_time.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono;
using core::ClockTime;

::testing::AssertionResult reads(const ClockTime& got, ClockTime want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.hour << ":" << got.minute << ":" << got.second << "." << got.millisecond
                                         << " instead of " << want.hour << ":" << want.minute << ":" << want.second
                                         << "." << want.millisecond;
}

TEST(LocalClockTime, TakesTheWallClockFieldsOnTheDaysTheClocksChange) {
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char* what;
        system_clock::time_point at;
        ClockTime want;
    };
    const Case cases[] = {
        // 31 March 2024: at 01:00 UTC the clocks go from 02:00 CET to 03:00 CEST; the day is 23 h
        // long, so a time since midnight would read one hour early all afternoon.
        {"before the change", utc(2024, 3, 31, 0, 59, 59, 999), {1, 59, 59, 999}},
        {"at the change", utc(2024, 3, 31, 1, 0, 0), {3, 0, 0, 0}},
        {"afternoon", utc(2024, 3, 31, 13, 30, 15, 250), {15, 30, 15, 250}},
        // 27 October 2024: at 01:00 UTC the clocks go back from 03:00 CEST to 02:00 CET; the day
        // is 25 h long and the hour from 02:00 comes twice.
        {"first 02:30", utc(2024, 10, 27, 0, 30, 0), {2, 30, 0, 0}},
        {"second 02:30", utc(2024, 10, 27, 1, 30, 0), {2, 30, 0, 0}},
        {"evening", utc(2024, 10, 27, 22, 59, 59, 5), {23, 59, 59, 5}},
        {"midnight after", utc(2024, 10, 27, 23, 0, 0), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_TRUE(reads(core::local_clock_time(c.at), c.want)) << c.what;
}

TEST(LocalClockTime, ClampsALeapSecondTo59) {
    // In the "right/" zones the system clock counts leap seconds, and localtime_r gives the
    // inserted second as tm_sec 60.
    ScopedTimeZone zone("right/UTC");
    // 2016-12-31 23:59:60 UTC, the 27th leap second: POSIX 1483228800 less one second plus the
    // 26 leap seconds counted before it.
    const std::time_t leap = 1483228800 - 1 + 26 + 1;
    std::tm fields{};
    ASSERT_NE(localtime_r(&leap, &fields), nullptr);
    ASSERT_EQ(fields.tm_sec, 60) << "the zone database lacks leap seconds";
    const auto at = system_clock::from_time_t(leap) + milliseconds(600);
    EXPECT_TRUE(reads(core::local_clock_time(at), {23, 59, 59, 600}));
    EXPECT_TRUE(reads(core::local_clock_time(at + milliseconds(400)), {0, 0, 0, 0}));
}

TEST(LocalClockTime, TakesTheMillisecondsOfTheSecond) {
    ScopedTimeZone zone("UTC");
    EXPECT_TRUE(reads(core::local_clock_time(utc(2025, 6, 1, 10, 10, 30, 0) + microseconds(999'999)), {10, 10, 30, 999}));
    EXPECT_TRUE(reads(core::local_clock_time(utc(2025, 6, 1, 10, 10, 30, 0) + microseconds(1'999)), {10, 10, 30, 1}));
    // Before the epoch the fraction still counts forward within its second.
    EXPECT_TRUE(reads(core::local_clock_time(utc(1969, 12, 31, 23, 59, 59, 250)), {23, 59, 59, 250}));
}

TEST(LocalClockTime, FollowsAChangeOfTheTimeZoneWhileRunning) {
    ScopedTimeZone zone("UTC");
    const auto at = utc(2025, 6, 1, 10, 10, 30, 0);
    EXPECT_TRUE(reads(core::local_clock_time(at), {10, 10, 30, 0}));
    // The zone changes under a running clock (the system's zone file replaced, here TZ): the next
    // read takes it, with nobody calling tzset in between.
    setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_TRUE(reads(core::local_clock_time(at), {19, 10, 30, 0}));
}

}  // namespace
}  // namespace tessavane::test
