/*
 * Checks that a phase timer logs the time between marks and the total since its start. Instants
 * are passed in where exact texts are compared, and the real clock is used only to test the
 * defaults. The log capture is created before the timer reports, because the records are the main
 * result examined.
 */
#include "core/src/timing.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"

using namespace tessavane::core;
namespace lg = tessavane::platform::log;
using namespace std::chrono_literals;

namespace {

// Builds a complete expected record, so comparisons cover level and target as well as the message.
lg::Record timing(std::string message) { return {lg::Level::Info, "tessavane_core::timing", std::move(message)}; }

TEST(PhaseTimer, MarksMeasureFromThePreviousMarkAndTotalFromTheStart) {
    lg::Capture capture;
    const auto start = PhaseTimer::Clock::time_point{} + 10s;
    PhaseTimer timer("Resize", start);
    timer.mark("background preview", start + 1500ms);
    // This mark lies 1.81225 s after the start, but 312.25 ms after the previous mark.
    timer.mark("element renderers", start + 1500ms + 312250us);
    timer.total(start + 2s);
    EXPECT_EQ(capture.records(), (std::vector<lg::Record>{
                                     timing("Resize: background preview took 1.5s"),
                                     timing("Resize: element renderers took 312.25ms"),
                                     timing("Resize: total 2s"),
                                 }));
    // The total at 2 s leaves the last mark where it was.
    EXPECT_EQ(timer.last_mark(), start + 1500ms + 312250us);
}

TEST(PhaseTimer, ClockGoingBackwardsGivesZero) {
    lg::Capture capture;
    const auto start = PhaseTimer::Clock::time_point{} + 10s;
    PhaseTimer timer("Startup", start);
    timer.mark("metadata parse", start - 1s);
    EXPECT_EQ(capture.records(), (std::vector<lg::Record>{timing("Startup: metadata parse took 0ns")}));
}

TEST(PhaseTimer, StartsNowWithoutAnInstant) {
    lg::Capture capture("info");
    const auto before = PhaseTimer::Clock::now();
    PhaseTimer timer("Resume");
    EXPECT_GE(timer.start(), before);
    EXPECT_EQ(timer.start(), timer.last_mark());
    timer.mark("window creation");
    timer.total();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    // Real time has passed, so only the text before the duration can be predicted.
    EXPECT_TRUE(records[0].message.starts_with("Resume: window creation took ")) << records[0].message;
    EXPECT_TRUE(records[1].message.starts_with("Resume: total ")) << records[1].message;
    // Info records are not built when the filter leaves them out.
    lg::Capture quiet("warn");
    timer.total();
    EXPECT_TRUE(quiet.records().empty());
}

}  // namespace
