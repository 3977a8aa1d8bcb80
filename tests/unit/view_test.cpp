// The clock view: kinds of files, the renderer it makes, when frames are due, the time it hands
// to the renderer, and the night brightness with its fade. Clocks and renderer are fakes.
#include "core/src/view.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/log/log.hpp"
#include "support/fake_renderer.hpp"
#include "support/fake_time.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
using core::ClockTime;
using core::ClockView;
using core::NightMode;
using core::NightSettings;
using core::SettingsMap;
using core::SettingValue;
using core::ViewKind;
namespace log = platform::log;

// ---- kinds and descriptions ------------------------------------------------------------------

TEST(DetectViewKind, ExtensionsInAnyCase) {
    struct Case {
        const char* path;
        std::optional<ViewKind> kind;
    };
    // The extension is what follows the last dot, so face.svg.txt is refused. A bare .svg counts
    // as a file with that extension, while svg without a dot does not.
    const Case cases[] = {
        {"CLOCK.SVG", ViewKind::Svg},
        {"faces/clock.svg", ViewKind::Svg},
        {".svg", ViewKind::Svg},
        {"anim.SwF", ViewKind::Swf},
        {"a.Json", ViewKind::Lottie},
        {".json", ViewKind::Lottie},
        {"x.lottie", ViewKind::Lottie},
        {"Ünïcode/ÄÖ.SVG", ViewKind::Svg},
        {"svg", std::nullopt},
        {"a.s", std::nullopt},
        {"", std::nullopt},
        {"face.svgz", std::nullopt},
        {"face.svg.txt", std::nullopt},
        {"clock", std::nullopt},
    };
    for (const Case& c : cases) {
        auto kind = core::detect_view_kind(c.path);
        if (c.kind) {
            // The streamed text is evaluated only on failure, so error() is not called on a result
            // that holds a value.
            ASSERT_TRUE(kind.has_value()) << c.path << ": " << kind.error();
            EXPECT_EQ(*kind, *c.kind) << c.path;
        } else {
            ASSERT_FALSE(kind.has_value()) << c.path;
            EXPECT_EQ(kind.error(), fmt::format("Unsupported file format: {}. Supported: .svg, .swf, .json", c.path));
        }
    }
}

TEST(DetectViewKind, NotUtf8PathIsReadWithoutHarm) {
    // The two leading bytes are not valid UTF-8, yet the extension after them must still be found.
    const std::string path = std::string("\xff\xfe") + ".svg";
    EXPECT_EQ(core::detect_view_kind(path).value(), ViewKind::Svg);
    EXPECT_FALSE(core::detect_view_kind("\xc3").has_value());
}

TEST(ViewDescription, FromPathAndTextLogTheFormat) {
    log::Capture capture("tessavane_core::view=info");
    auto file = core::ViewDescription::from_path("a.Json");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, ViewKind::Lottie);
    EXPECT_EQ(std::get<core::FileSource>(file->source).path, "a.Json");
    auto text = core::ViewDescription::from_svg_text("<svg/>");
    EXPECT_EQ(text.kind, ViewKind::Svg);
    EXPECT_EQ(std::get<core::TextSource>(text.source).text, "<svg/>");
    auto bad = core::ViewDescription::from_path("face.svgz");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Unsupported file format: face.svgz. Supported: .svg, .swf, .json");
    const auto records = capture.records();
    // Three descriptions were requested, but the refused path logs no format, which leaves two
    // records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Detected format: Lottie JSON Animation");
    EXPECT_EQ(records[1].message, "Detected format: SVG Clock (metadata-driven)");
}

// ---- renderer creation errors ------------------------------------------------------------------

std::shared_ptr<core::ClockWindow> no_window() {
    // Fills the window parameter with a 4 by 4 offscreen target, so these tests open no window on
    // a screen.
    return std::make_shared<core::OffscreenClockWindow>(platform::gpu::OffscreenTarget{4, 4});
}

// Returns the message of a failed creation and also checks that its kind is Other. If a renderer
// is made after all, the text "(made)" matches none of the expected messages, so the caller's
// comparison fails legibly.
std::string creation_error(const core::ViewDescription& description) {
    auto made = ClockView::create_renderer(description, no_window(), SettingsMap{});
    if (made) return "(made)";
    EXPECT_EQ(made.error().kind, core::RendererErrorKind::Other);
    return made.error().message;
}

TEST(CreateRenderer, KindsWithoutRendererAndRawBytes) {
    // The test creates neither a.swf nor a.json, so these messages show that the kind is refused
    // without a complaint about a missing file.
    EXPECT_EQ(creation_error({core::FileSource{"a.swf"}, ViewKind::Swf}), "SWF support requires the `swf` feature");
    EXPECT_EQ(creation_error({core::FileSource{"a.json"}, ViewKind::Lottie}), "Lottie format not yet implemented");
    EXPECT_EQ(creation_error({core::TextSource{""}, ViewKind::Native}), "A native face is created before this point");
    static const std::byte bytes[] = {std::byte{'<'}};
    EXPECT_EQ(creation_error({core::BytesSource{bytes}, ViewKind::Svg}), "SVG content cannot be loaded from raw bytes");
}

TEST(CreateRenderer, FilesThatCannotBeRead) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("view_test_" + std::to_string(::getpid()));
    // A directory with an .svg name passes as a path of the right kind and fails only when it is
    // read.
    std::filesystem::create_directories(dir / "folder.svg");
    {
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // written before the loader opens the file. A lone E9 byte followed by < is ill-formed
        // UTF-8.
        std::ofstream(dir / "latin1.svg", std::ios::binary) << "<svg>caf\xe9</svg>";
    }
    log::Capture capture("tessavane_core::renderer::svg::renderer=info");
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // The messages separate failing to open, failing to read and failing to decode. /dev/zero
    // never reports an end, so it has to be refused by file type before an attempt to read it
    // whole.
    const Case cases[] = {
        {dir / "missing.svg", "Failed to load SVG: No such file or directory"},
        {dir / "folder.svg", "Failed to load SVG: Is a directory"},
        {dir / "latin1.svg", "Failed to load SVG: stream did not contain valid UTF-8"},
        {"/proc/self/mem", "Failed to load SVG: Input/output error"},  // opens, but reading fails
        {"/dev/zero", "Failed to load SVG: not a regular file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(creation_error({core::FileSource{c.path.string()}, ViewKind::Svg}), c.error) << c.path;
    }
    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    // The loading record is written even though the file is missing, so the log names the path
    // that the error text leaves out.
    EXPECT_EQ(records[0].message, "Loading SVG file: " + (dir / "missing.svg").string());
    std::filesystem::remove_all(dir);
}

// ---- ticks -------------------------------------------------------------------------------------

struct ViewFixture : ::testing::Test {
    // The fake clock is shared with the views, so a test moves time forward while a view holds the
    // same object.
    std::shared_ptr<FakeTime> time = FakeTime::make(utc(2026, 6, 1, 12, 0, 0));
    // The log outlives the renderer that writes to it. A test that replaces this pointer must do
    // so before calling make(), which hands the current log to the renderer.
    std::shared_ptr<RendererLog> frames = std::make_shared<RendererLog>();
    // With UTC as the local zone, the hours passed to utc() are also the hours that the view
    // displays.
    ScopedTimeZone zone{"UTC"};

    // The interval is in milliseconds. By default the view draws when an update or a wake-up is
    // due, not on every tick.
    ClockView make(SettingsMap settings = {}, std::uint64_t interval = 1000, bool always_redraw = false) {
        return ClockView::with_renderer(std::make_unique<FakeRenderer>(frames), always_redraw, settings, interval,
                                        time);
    }
    // Hours are local hours of the day, and brightness is a percentage: 30 reaches the renderer as
    // 0.3.
    static SettingsMap night(const char* mode, int start = 21, int end = 7, int brightness = 30) {
        SettingsMap s;
        s.set("nightmode", SettingValue::choice(mode));
        s.set("nightstart", SettingValue::number(start));
        s.set("nightend", SettingValue::number(end));
        s.set("nightbrightness", SettingValue::number(brightness));
        return s;
    }
};

TEST_F(ViewFixture, NextUpdateFollowsTheSystemSecond) {
    struct Case {
        int millisecond;
        std::uint64_t interval;
        std::chrono::milliseconds ahead;
    };
    // The wait runs to the next multiple of the interval plus 5 ms. At 250 ms with an interval of
    // 500, that is 250 + 5 = 255 ms. An interval of 0 behaves like 1, which gives 1 + 5 = 6 ms and
    // avoids a division by zero.
    const Case cases[] = {
        {0, 1000, 1005ms}, {999, 1000, 6ms}, {437, 0, 6ms}, {437, 1, 6ms}, {250, 500, 255ms}, {0, 60000, 60005ms},
    };
    for (const Case& c : cases) {
        time->set_system(utc(2026, 6, 1, 12, 0, 0, c.millisecond));
        ClockView view = make({}, c.interval);
        view.tick();
        // The phase comes from the system clock, but the due time is an instant of the monotonic
        // clock, so the difference is taken there.
        EXPECT_EQ(view.next_update() - time->monotonic_now(), std::chrono::steady_clock::duration(c.ahead))
            << c.millisecond << " ms, interval " << c.interval;
    }
}

TEST_F(ViewFixture, NextUpdateSaturatesForHugeIntervalsAndEarlyClocks) {
    const auto now = time->monotonic_now();
    // Five seconds before the epoch is still a whole second, so the wait is the full interval plus
    // 5 ms.
    EXPECT_EQ(ClockView::next_update_after(now, std::chrono::system_clock::time_point{} - 5s, 1000) - now,
              std::chrono::steady_clock::duration(1005ms));
    // An interval too large for the clock gives the latest instant instead of overflowing into the
    // past.
    EXPECT_EQ(ClockView::next_update_after(now, time->system_now(), UINT64_MAX), ClockView::Instant::max());
}

TEST_F(ViewFixture, DrawsOncePerUpdateAndReadsNoClockBetween) {
    ClockView view = make();
    view.tick();
    ASSERT_EQ(frames->frames.size(), 1u);  // the first frame at once
    EXPECT_EQ(frames->frames[0].time, (ClockTime{12, 0, 0, 0}));
    // Remembers the number of system clock reads, to show that ticks before the due time do not
    // look at that clock.
    const int reads = time->system_reads;
    for (int i = 0; i < 50; ++i) {
        time->advance(20ms);  // up to 12:00:01.000, still before the update at .005
        view.tick();
    }
    EXPECT_EQ(frames->frames.size(), 1u);
    EXPECT_EQ(time->system_reads, reads);
    // The regular update is not announced as a wake-up. Without a fade or a renderer deadline
    // there is nothing to report here.
    EXPECT_EQ(view.next_wakeup(), std::nullopt);
    time->advance(5ms);
    view.tick();
    ASSERT_EQ(frames->frames.size(), 2u);
    EXPECT_EQ(frames->frames[1].time, (ClockTime{12, 0, 1, 5}));
    // The frame was drawn at 1.005 s and the next is due at 2.005 s, so the 5 ms offset does not
    // add up from one update to the next.
    EXPECT_EQ(view.next_update() - time->monotonic_now(), std::chrono::steady_clock::duration(1000ms));
}

TEST_F(ViewFixture, RendererDeadlineDrawsWithoutMovingTheUpdate) {
    ClockView view = make();
    view.tick();
    const auto update = view.next_update();
    // The deadline falls well before the regular update, which is 1005 ms away, so a frame at 100
    // ms can only come from the deadline.
    frames->deadline = time->monotonic_now() + 100ms;
    EXPECT_EQ(view.next_wakeup(), frames->deadline);
    time->advance(50ms);
    view.tick();
    EXPECT_EQ(frames->frames.size(), 1u);
    time->advance(50ms);
    view.tick();
    EXPECT_EQ(frames->frames.size(), 2u);
    // The extra frame must not postpone the regular update, or frequent deadlines would keep
    // pushing the displayed second back.
    EXPECT_EQ(view.next_update(), update);
}

TEST_F(ViewFixture, AlwaysRedrawDrawsEveryTick) {
    // The ticks below are 1 ms apart, so with the interval alone only the first of them would
    // draw.
    ClockView view = make({}, 1000, true);
    for (int i = 0; i < 5; ++i) {
        view.tick();
        time->advance(1ms);
    }
    EXPECT_EQ(frames->frames.size(), 5u);
}

TEST_F(ViewFixture, TheTimeOfDayIsTheLocalWallClockOnBothSidesOfAChangeOfClocks) {
    // Replaces the fixture's UTC zone, because a zone without a change of clocks could not show
    // the shift.
    ScopedTimeZone berlin("Europe/Berlin");
    // Clocks go forward on 29 March 2026 at 01:00 UTC: 12:30 UTC is 13:30 the day before, 14:30 after.
    time->set_system(utc(2026, 3, 28, 12, 30, 15, 250));
    ClockView view = make();
    view.tick();
    time->set_system(utc(2026, 3, 29, 12, 30, 15, 250));
    // Moves the monotonic clock past the due time, without which the second tick would not draw.
    // The system clock moves along, so the second frame shows second 17 instead of 15.
    time->advance(2s);
    view.tick();
    ASSERT_EQ(frames->frames.size(), 2u);
    EXPECT_EQ(frames->frames[0].time, (ClockTime{13, 30, 15, 250}));
    EXPECT_EQ(frames->frames[1].time, (ClockTime{14, 30, 17, 250}));
}

TEST_F(ViewFixture, SimulatedClockRunsFromItsStart) {
    ClockView view = make();
    // Starting 500 ms before midnight and adding 700 ms gives 0:00:00.200, so the time wraps to
    // the start of the day.
    view.set_simulated({23, 59, 59, 500});
    time->advance(700ms);
    view.tick();
    ASSERT_EQ(frames->frames.size(), 1u);
    EXPECT_EQ(frames->frames[0].time, (ClockTime{0, 0, 0, 200}));
    // The simulated clock does not follow the system clock.
    time->set_system(utc(2030, 1, 1, 5, 0, 0));
    time->advance(1s);
    view.tick();
    EXPECT_EQ(frames->frames.back().time, (ClockTime{0, 0, 1, 200}));
}

TEST(SimulatedClockTime, WrapsAtMidnightAndTakesAnyElapsedTime) {
    EXPECT_EQ(ClockView::simulated_clock_time({{23, 59, 59, 500}, 700ms}), (ClockTime{0, 0, 0, 200}));
    // 365 whole days bring the time back to where it started.
    EXPECT_EQ(ClockView::simulated_clock_time({{1, 2, 3, 4}, std::chrono::hours(24 * 365)}), (ClockTime{1, 2, 3, 4}));
    // A negative elapsed time counts as zero, so the clock does not run backwards from its start.
    EXPECT_EQ(ClockView::simulated_clock_time({{1, 0, 0, 0}, -5s}), (ClockTime{1, 0, 0, 0}));
    // Fields and elapsed time at their maximum must not overflow into an impossible time. The test
    // asks for a valid hour and minute, not for a particular one.
    const auto huge = ClockView::simulated_clock_time({{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX},
                                                       std::chrono::steady_clock::duration::max()});
    EXPECT_LT(huge.hour, 24u);
    EXPECT_LT(huge.minute, 60u);
}

// ---- night -------------------------------------------------------------------------------------

TEST(NightTarget, ScheduleTables) {
    struct Case {
        std::uint32_t start, end;
        std::vector<std::uint32_t> night, day;
    };
    // The start hour belongs to the night and the end hour to the day. When the start is later
    // than the end, the night runs across midnight: 21 to 7 includes 23, 0 and 6. Equal hours give
    // no night at all.
    const Case cases[] = {
        {21, 7, {21, 23, 0, 6}, {7, 12, 20}},
        {8, 17, {8, 12, 16}, {7, 17, 23, 0}},
        {5, 5, {}, {0, 4, 5, 6, 23}},
    };
    for (const Case& c : cases) {
        const NightSettings night{c.start, c.end, 0.3f, NightMode::Schedule};
        for (auto h : c.night) EXPECT_EQ(ClockView::night_target(night, h), 0.3f) << c.start << "-" << c.end << " " << h;
        for (auto h : c.day) EXPECT_EQ(ClockView::night_target(night, h), 1.0f) << c.start << "-" << c.end << " " << h;
    }
    // The modes On and Off ignore the hours: noon is dimmed with On, and 23 o'clock stays at full
    // brightness with Off.
    EXPECT_EQ(ClockView::night_target({21, 7, 0.2f, NightMode::On}, 12), 0.2f);
    EXPECT_EQ(ClockView::night_target({21, 7, 0.2f, NightMode::Off}, 23), 1.0f);
}

TEST_F(ViewFixture, NightBrightnessAtOnceOnTheFirstFrame) {
    time->set_system(utc(2026, 6, 1, 23, 0, 0));
    ClockView view = make(night("schedule"));
    view.tick();
    ASSERT_EQ(frames->frames.size(), 1u);
    // The first frame starts at the target. Fading down from 1.0 would flash a bright screen when
    // the program starts at night.
    EXPECT_FLOAT_EQ(frames->frames[0].brightness, 0.3f);
    EXPECT_EQ(view.next_wakeup(), std::nullopt);
}

TEST_F(ViewFixture, MorningFadesOverOneSecondIn16msSteps) {
    // From this instant the regular update is 5 + 5 = 10 ms away, at 07:00:00.005, which is the
    // first frame in the morning hours.
    time->set_system(utc(2026, 6, 1, 6, 59, 59, 995));
    ClockView view = make(night("schedule"));
    view.tick();
    ASSERT_FLOAT_EQ(frames->frames.back().brightness, 0.3f);
    time->advance(10ms);  // 07:00:00.005, the regular update: the target is 1.0
    view.tick();
    ASSERT_EQ(frames->frames.size(), 2u);
    // This frame only starts the fade. No fade time has passed yet, so it still has the old
    // brightness.
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 0.3f);
    const auto fade_start = time->monotonic_now();
    // At the very instant of the fade's start its value is still the old one; the wait handler
    // runs a moment later.
    time->advance(1us);

    // Follow the wake-ups the view asks for until the fade ends.
    std::vector<std::chrono::steady_clock::duration> gaps;
    auto last = fade_start;
    while (auto wake = view.next_wakeup()) {
        // Stops the test if the fade never ends, instead of looping for ever.
        ASSERT_LT(gaps.size(), 200u);
        time->advance(*wake - time->monotonic_now());
        view.tick();
        // The gap runs from tick to tick and includes the extra microsecond. Steps counted from
        // the time of asking would measure 16.001 ms, so exact 16 ms gaps show that they are
        // counted from the start of the fade.
        gaps.push_back(time->monotonic_now() - last);
        last = time->monotonic_now();
        // After 31 steps the linear fade has reached 0.3 + 0.7 × 0.496 = 0.6472.
        if (time->monotonic_now() - fade_start == 496ms) {
            EXPECT_NEAR(frames->frames.back().brightness, 0.6472f, 1e-3);
        }
        time->advance(1us);
    }
    for (auto gap : gaps) EXPECT_EQ(gap, std::chrono::steady_clock::duration(16ms));
    // A second holds 62.5 steps, so the 63rd is the first to lie past the end, and there the value
    // stops at 1.0.
    EXPECT_EQ(gaps.size(), 63u);  // 63 steps of 16 ms reach 1.008 s
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 1.0f);
}

TEST_F(ViewFixture, FadeStepsAreAskedForEvenWhenTheWaitFollowsTheTickAtOnce) {
    // The wait handler may ask at the very instant of the tick, or a microsecond later, when the
    // value of the fade (a small one above all: 0.99 to 1.0) still rounds to the brightness just set.
    struct Case {
        int night_percent;
        std::chrono::nanoseconds delay;
    };
    // The delay is the time between a tick and the question for the next wake-up. Going from 0.99
    // to 1.0 changes the brightness by only 0.00016 per step, so a step chosen by comparing
    // rounded values could be missed.
    const Case cases[] = {{30, 0us}, {99, 0us}, {99, 1us}, {99, 100us}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.night_percent) + "%, " + std::to_string(c.delay.count()) + " ns");
        // A new log for each case, set before make() passes it on, keeps earlier frames out of the
        // counts.
        frames = std::make_shared<RendererLog>();
        // The previous case has moved the clock past seven, so it is set back into the night.
        time->set_system(utc(2026, 6, 1, 6, 59, 59, 995));
        ClockView view = make(night("schedule", 21, 7, c.night_percent));
        view.tick();
        time->advance(10ms);
        view.tick();  // 07:00:00.005: the fade towards 1.0 starts
        const auto fade_start = time->monotonic_now();
        time->advance(c.delay);
        int steps = 0;
        while (auto wake = view.next_wakeup()) {
            ASSERT_LT(steps, 200);
            // Wake-up number n is due exactly 16 × n ms after the start of the fade, whatever the
            // delay, so late questions do not stretch the fade.
            EXPECT_EQ(*wake - fade_start, std::chrono::steady_clock::duration(16ms * (steps + 1)));
            time->advance(*wake - time->monotonic_now());
            const std::size_t drawn = frames->frames.size();
            view.tick();
            // A wake-up without a frame would leave the view asking again with nothing changed on
            // the screen.
            ASSERT_EQ(frames->frames.size(), drawn + 1) << "a wake-up that draws nothing, step " << steps;
            ++steps;
            time->advance(c.delay);
        }
        EXPECT_EQ(steps, 63);
        EXPECT_FLOAT_EQ(frames->frames.back().brightness, 1.0f);
    }
}

TEST_F(ViewFixture, FadeValueAtHalfAndWholeSecond) {
    time->set_system(utc(2026, 6, 1, 6, 59, 59, 995));
    ClockView view = make(night("schedule"));
    view.tick();
    time->advance(10ms);
    view.tick();  // the fade starts here
    time->advance(500ms);
    view.tick();
    // Half of the way from 0.3 to 1.0 is 0.3 + 0.7 × 0.5 = 0.65. The view was not ticked in
    // between, so the value depends on elapsed time and not on the number of steps.
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 0.65f);
    time->advance(500ms);
    view.tick();
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 1.0f);
    // With the target reached, the view stops asking for wake-ups.
    EXPECT_EQ(view.next_wakeup(), std::nullopt);
}

TEST_F(ViewFixture, ReversedTargetFadesBackFromTheValueReached) {
    time->set_system(utc(2026, 6, 1, 6, 59, 59, 995));
    ClockView view = make(night("schedule"));
    view.tick();
    time->advance(10ms);
    view.tick();
    time->advance(250ms);
    view.tick();
    // A quarter of the fade gives 0.3 + 0.7 × 0.25 = 0.475.
    ASSERT_FLOAT_EQ(frames->frames.back().brightness, 0.475f);
    time->advance(250ms);
    // Only the system clock goes back. The monotonic clock, which times the fade, now stands 500
    // ms after its start. The regular update is not due yet, so this also shows that a fade frame
    // looks at the target again.
    time->set_system(utc(2026, 6, 1, 6, 30, 0));  // the clock is set back halfway: night again
    view.tick();
    // The new fade begins at the 0.65 just reached, so the brightness does not jump when the
    // direction changes.
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 0.65f);
    time->advance(500ms);
    view.tick();
    // The way back takes a full second although the distance is only 0.35: halfway, the value is
    // 0.65 - 0.175 = 0.475.
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 0.475f);
    time->advance(500ms);
    view.tick();
    EXPECT_FLOAT_EQ(frames->frames.back().brightness, 0.3f);
}

// ---- preparation ---------------------------------------------------------------------------------

class FakePending final : public core::PendingRenderer {
public:
    // The view takes ownership of the FakePending, so the test keeps this shared state to change
    // the answers and count the polls afterwards.
    struct State {
        int polls = 0;
        std::optional<std::string> fail;
        std::shared_ptr<RendererLog> ready;  // set: the next poll answers ready
    };
    explicit FakePending(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Counts the call before answering. A failure takes precedence over a ready log, and with
    // neither set the preparation goes on.
    Poll poll() override {
        ++state_->polls;
        if (state_->fail) return Failed{*state_->fail};
        if (state_->ready) return Ready{std::make_unique<FakeRenderer>(state_->ready)};
        return NotReady{};
    }
    // Reports that no loading frame has been drawn.
    std::optional<std::chrono::steady_clock::time_point> last_loading_frame() const override { return std::nullopt; }

private:
    std::shared_ptr<State> state_;
};

TEST_F(ViewFixture, PreparationIsInstalledWithTheLastPendingSize) {
    auto state = std::make_shared<FakePending::State>();
    log::Capture capture("tessavane_core::view=debug");
    ClockView view = ClockView::with_preparation(std::make_unique<FakePending>(state), false, {}, 1000, time);
    ASSERT_TRUE(view.update().has_value());
    view.pending_resize() = std::pair{1024u, 768u};
    // Overwrites the first size before a renderer exists. Only this one may reach the renderer.
    view.pending_resize() = std::pair{1920u, 1080u};
    ASSERT_TRUE(view.update().has_value());
    EXPECT_EQ(state->polls, 2);
    EXPECT_NE(view.preparation(), nullptr);
    EXPECT_EQ(view.renderer(), nullptr);
    // Neither update drew anything while the preparation was pending, so the log stays empty.
    EXPECT_TRUE(capture.records().empty());  // no tick: no time, no first-frame record

    state->ready = frames;
    time->advance(250ms);
    ASSERT_TRUE(view.update().has_value());
    EXPECT_EQ(view.preparation(), nullptr);
    ASSERT_NE(view.renderer(), nullptr);
    // The size comes first in the renderer's calls, so the first frame is already drawn at
    // 1920x1080, and the earlier size does not appear.
    EXPECT_EQ(frames->calls, (std::vector<std::string>{"s1920x1080", "b", "r"}));
    EXPECT_FALSE(view.pending_resize().has_value());
    time->advance(1s);
    ASSERT_TRUE(view.update().has_value());
    // The pending size was cleared when it was applied, so the next update does not resize again.
    EXPECT_EQ(frames->resizes.size(), 1u);
    // Two polls found the preparation pending and the third found it ready. Once the renderer is
    // installed, polling stops.
    EXPECT_EQ(state->polls, 3);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Time: 12:00:00");
    // The 250 ms count from the creation of the view, so they include the time spent waiting for
    // the preparation.
    EXPECT_EQ(records[1].message, "First frame rendered 250ms after start");
    EXPECT_EQ(records[2].message, "Time: 12:00:01");
}

TEST_F(ViewFixture, FailedPreparationIsReportedOnce) {
    auto state = std::make_shared<FakePending::State>();
    state->fail = "Renderer preparation panicked";
    log::Capture capture("tessavane_core::view=error");
    ClockView view = ClockView::with_preparation(std::make_unique<FakePending>(state), false, {}, 1000, time);
    auto result = view.update();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Renderer preparation panicked");
    EXPECT_EQ(view.preparation(), nullptr);
    EXPECT_EQ(view.renderer(), nullptr);
    // The failed preparation has been dropped, so a further update succeeds without polling, and
    // the error is neither returned nor logged a second time.
    EXPECT_TRUE(view.update().has_value());  // nothing left to do
    EXPECT_EQ(state->polls, 1);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "Renderer preparation failed: Renderer preparation panicked");
}

TEST_F(ViewFixture, NativeFactoryRendererDrawsEveryTick) {
    // The factory captures the fixture, so the renderer it makes writes to the log examined below.
    auto factory = std::make_shared<const core::RendererFactory>(
        [this](std::shared_ptr<core::ClockWindow>, const SettingsMap&)
            -> std::expected<std::unique_ptr<core::ClockRenderer>, core::RendererError> {
            return std::make_unique<FakeRenderer>(frames);
        });
    auto view = ClockView::create({core::NativeSource{factory}, ViewKind::Native}, no_window(), {}, 1000, time);
    ASSERT_TRUE(view.has_value()) << view.error().message;
    EXPECT_TRUE(view->always_redraw());
    // Time does not move between the two updates, so the second frame is owed to the always-redraw
    // setting that create() chose for a native face.
    view->update();
    view->update();
    EXPECT_EQ(frames->frames.size(), 2u);

    auto failing = std::make_shared<const core::RendererFactory>(
        [](std::shared_ptr<core::ClockWindow>, const SettingsMap&)
            -> std::expected<std::unique_ptr<core::ClockRenderer>, core::RendererError> {
            return std::unexpected(core::RendererError::other("no face"));
        });
    auto failed = ClockView::create({core::NativeSource{failing}, ViewKind::Native}, no_window(), {}, 1000, time);
    ASSERT_FALSE(failed.has_value());
    // The factory's own message reaches the caller unchanged, without a prefix.
    EXPECT_EQ(failed.error().message, "no face");
}

}  // namespace
}  // namespace tessavane::test
