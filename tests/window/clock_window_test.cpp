// The clock running in real windows under Xvfb at 1920 x 1080 on lavapipe: full screen with the
// built-in face and its hands at the time read here, ended by moving the cursor 11 pixels; inside
// a parent window made here, ended by destroying the parent. Screenshots (xwd) are written beside
// the test binary as clock_*.png.
// Xvfb screen: 1920x1080x24
#include <chrono>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <numbers>
#include <thread>

#include "core/src/app.hpp"
#include "core/src/clock_time.hpp"
#include "core/src/metadata/builtin_clock.hpp"
#include "platform/log/log.hpp"
#include "platform/window/event_loop.hpp"
#include "support/clock_hands.hpp"
#include "support/screenshot.hpp"

#include <X11/Xlib.h>  // last: its macros (None, ...) clash with the names above

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
namespace log = platform::log;
namespace pw = platform::window;

bool has_record(const log::Capture& capture, std::string_view message) {
    for (const auto& r : capture.records())
        if (r.message == message) return true;
    return false;
}

bool starts_with_record(const log::Capture& capture, std::string_view prefix) {
    for (const auto& r : capture.records())
        if (r.message.starts_with(prefix)) return true;
    return false;
}

// Waits (at most `limit`) for a record that starts with `prefix`.
bool wait_for_record(const log::Capture& capture, std::string_view prefix, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (starts_with_record(capture, prefix)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct ClockFixture : ::testing::Test {
    log::Capture capture{"tessavane_core=info"};
    std::unique_ptr<pw::EventLoop> loop;
    void SetUp() override {
        auto made = pw::EventLoop::create();
        ASSERT_TRUE(made.has_value()) << made.error();
        loop = std::move(*made);
    }
    // Runs the loop on this thread while `script` acts from another one.
    void run(core::App& app, std::function<void()> script) {
        std::thread actor(std::move(script));
        auto ran = loop->run(app);
        actor.join();
        ASSERT_TRUE(ran.has_value()) << ran.error();
    }
};

TEST_F(ClockFixture, FullScreenShowsTheHandsAtTheTimeAndEndsWhenTheCursorMoves) {
    ASSERT_EQ(std::system("xdotool mousemove 700 500"), 0);
    core::App app = core::App::svg_clock(std::string(core::builtin_clock_svg()), 1000);
    app.fullscreen = true;
    app.exit_on_input = true;
    Screenshot shot;
    core::ClockTime before, after;
    run(app, [&] {
        // The preview layers come first; the full-size ones follow from a worker.
        wait_for_record(capture, "First frame rendered", 20s);
        std::this_thread::sleep_for(2500ms);
        before = core::local_clock_time(std::chrono::system_clock::now());
        shot = screenshot_root(1920, 1080,
                          std::string(TEST_BINARY_DIR) + "/clock_fullscreen");
        after = core::local_clock_time(std::chrono::system_clock::now());
        std::system("xdotool mousemove_relative 11 0");
    });
    EXPECT_TRUE(has_record(capture, "Exiting: mouse moved"));
    ASSERT_TRUE(starts_with_record(capture, "First frame rendered"));
    ASSERT_EQ(shot.width, 1920u) << "no screenshot";

    // The window covers the screen: the dial's dark green reaches the top and bottom edges in the
    // middle, the clear colour fills the sides.
    ASSERT_NE(app.window(), nullptr);
    EXPECT_EQ(app.window()->inner_size(), (std::pair{1920u, 1080u}));
    const auto background = shot.at(20, 540);
    EXPECT_EQ(background, (std::array<int, 3>{0x01, 0x2e, 0x0e}));

    // The face is fitted into 90 % of the height: radius 486 around the centre.
    const double cx = 960, cy = 540, radius = 0.9 * 1080 / 2;
    const double minute_angle = before.minute * 6 + before.second * 0.1;
    const double hour_angle = (before.hour % 12) * 30 + before.minute * 0.5;
    EXPECT_GT(hand_share(shot, cx, cy, minute_angle, 0.45 * radius, 0.7 * radius), 0.8)
        << "minute hand at " << minute_angle << " degrees";
    EXPECT_GT(hand_share(shot, cx, cy, hour_angle, 0.2 * radius, 0.45 * radius), 0.8)
        << "hour hand at " << hour_angle << " degrees";
    // A ray away from both hands shows no hand.
    double empty = minute_angle + 90;
    while (angle_distance(empty, hour_angle) < 30 || angle_distance(empty, minute_angle) < 30) empty += 37;
    EXPECT_LT(hand_share(shot, cx, cy, empty, 0.15 * radius, 0.7 * radius), 0.2) << "at " << empty << " degrees";
    (void)after;
}

struct Parent {
    Display* display = XOpenDisplay(nullptr);
    ::Window window = 0;
    Parent() {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 80, 640, 480, 0, 0, 0x808080);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~Parent() {
        if (window != 0) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

TEST_F(ClockFixture, PreviewInsideAParentEndsWhenTheParentIsDestroyed) {
    Parent parent;
    core::App app = core::App::svg_clock(std::string(core::builtin_clock_svg()), 1000);
    app.preview = core::PreviewParent{parent.window, 640, 480};
    Screenshot shot;
    const auto errors_before = pw::x_errors_recorded();
    run(app, [&] {
        wait_for_record(capture, "First frame rendered", 20s);
        std::this_thread::sleep_for(2000ms);
        shot = screenshot(parent.window, 640, 480, std::string(TEST_BINARY_DIR) + "/clock_preview");
        // Input is not looked at in the preview.
        std::system("xdotool mousemove 420 320 mousemove_relative 50 50 click 1 key a");
        std::this_thread::sleep_for(300ms);
        // The clock draws just after each system second; destroying the parent half a second
        // later keeps a present that is still in flight (which the X server would refuse, and
        // rightly so) out of the count below.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto into_second = now - std::chrono::floor<std::chrono::seconds>(now);
        std::this_thread::sleep_for((1500ms - into_second) % 1000ms);
        XDestroyWindow(parent.display, parent.window);
        XSync(parent.display, False);
        parent.window = 0;
    });
    EXPECT_TRUE(has_record(capture, "Window closed"));
    EXPECT_FALSE(starts_with_record(capture, "Exiting: "));
    ASSERT_EQ(shot.width, 640u) << "no screenshot";
    // The clock fills the parent: its background at the sides, the dial in the middle, no grey
    // of the parent anywhere on the middle row.
    EXPECT_EQ(shot.at(5, 240), (std::array<int, 3>{0x01, 0x2e, 0x0e}));
    int grey = 0;
    for (std::uint32_t x = 0; x < 640; ++x) grey += shot.at(x, 240) == std::array<int, 3>{0x80, 0x80, 0x80};
    EXPECT_EQ(grey, 0);
    int hand = 0;
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 640; ++x) hand += is_hand(shot.at(x, y));
    EXPECT_GT(hand, 300);
    app = core::App::svg_clock("", 1000);  // releases the window whose parent is gone
    EXPECT_EQ(pw::x_errors_recorded() - errors_before, 0u);
}

}  // namespace
}  // namespace tessavane::test
