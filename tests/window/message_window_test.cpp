// The message screen in a real SDL2 window under Xvfb, through SDL's window surface: a screenshot
// (xwd) shows the laid-out image pixel for pixel, the logo and the text where the layout puts
// them, before and after a resize.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "core/src/renderer/message.hpp"
#include "platform/log/log.hpp"
#include "platform/window/software_presenter.hpp"
#include "platform/window/window.hpp"
#include "support/pixel_extent.hpp"
#include "support/screenshot.hpp"

// Last: Xlib's macros (None, Always, ...) would break the headers above.
#include <X11/Xlib.h>

namespace tessavane::test {
namespace {

void pump(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Sets the window's size and waits until the window has it.
bool resize_window(platform::window::Window& window, std::uint32_t w, std::uint32_t h) {
    SDL_SetWindowSize(window.sdl_window(), static_cast<int>(w), static_cast<int>(h));
    pump();
    return window.inner_size() == std::pair(w, h);
}

Screenshot shoot(const platform::window::Window& window, std::uint32_t w, std::uint32_t h, const char* name) {
    pump(5);
    return screenshot(window.x11_window(), w, h, std::string(TEST_BINARY_DIR) + "/" + name);
}

// Screenshot pixels that differ from the image (0x00RRGGBB, w wide) over its top-left w x h.
std::size_t differences(const Screenshot& shot, const std::vector<std::uint32_t>& image, std::uint32_t w, std::uint32_t h) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = image[static_cast<std::size_t>(y) * w + x];
            const auto c = shot.at(x, y);
            if (c[0] != static_cast<int>(p >> 16) || c[1] != static_cast<int>((p >> 8) & 0xff) ||
                c[2] != static_cast<int>(p & 0xff)) {
                ++n;
            }
        }
    return n;
}

bool ring_colour(const std::array<int, 3>& c) {
    // The logo's rings are cyan to teal: blue well above red.
    return c[2] > 0x70 && c[2] - c[0] > 0x60;
}
bool text_colour(const std::array<int, 3>& c) { return c[0] >= 0x90 && std::abs(c[0] - c[2]) <= 2 && c[0] == c[1]; }

template <typename Pred>
Extent find(const Screenshot& s, Pred pred) {
    return extent_where(s.width, 0, s.height, [&](std::uint32_t x, std::uint32_t y) { return pred(s.at(x, y)); });
}

// The logo inside its square and the text under it, centred, as the layout for w x h says.
void expect_layout(const Screenshot& shot, std::uint32_t w, std::uint32_t h) {
    const core::MessageLayout l = core::message_layout(w, h);
    for (auto [x, y] : {std::pair(0u, 0u), {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}})
        EXPECT_EQ(shot.at(x, y), (std::array<int, 3>{0, 0, 0})) << x << "," << y;
    const Extent logo = find(shot, ring_colour);
    EXPECT_GT(logo.count, static_cast<std::size_t>(l.logo_side * l.logo_side / 8));
    EXPECT_GE(logo.left + 0.5, l.logo_left);
    EXPECT_LE(logo.right, l.logo_left + l.logo_side);
    EXPECT_GE(logo.top + 0.5, l.logo_top);
    EXPECT_LE(logo.bottom, l.logo_top + l.logo_side);
    EXPECT_GT(logo.right - logo.left, 0.85 * l.logo_side);
    const Extent text = find(shot, text_colour);
    EXPECT_GT(text.count, 300u);
    EXPECT_GE(text.top, h / 2);
    EXPECT_NEAR(text.top, l.title_y - l.title_size, 0.4 * l.title_size);  // the title's capitals
    EXPECT_NEAR((text.left + text.right) / 2.0, l.centre_x, 3.0);
    EXPECT_LE(text.right - text.left, 0.9 * w + 1);
}

TEST(MessageWindow, ScreenshotShowsTheMessageBeforeAndAfterAResize) {
    auto window = platform::window::Window::create({"Tessavane", 640, 400, true, true});
    ASSERT_TRUE(window.has_value()) << window.error();
    pump();
    ASSERT_EQ((*window)->inner_size(), std::pair(640u, 400u));
    auto clock_window = std::make_shared<core::PlatformClockWindow>(*window);
    auto made = core::MessageRenderer::create(clock_window, core::NO_GPU_MESSAGE);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    core::MessageRenderer& renderer = **made;
    ASSERT_EQ(renderer.size(), std::pair(640u, 400u));
    const core::ClockTime time{};

    platform::log::Capture capture;
    renderer.render(time);
    Screenshot shot = shoot(**window, 640, 400, "message_window_test");
    ASSERT_EQ(shot.width, 640u) << "xwd and convert must give a 640x400 screenshot";
    EXPECT_EQ(differences(shot, renderer.pixels(), 640, 400), 0u);
    expect_layout(shot, 640, 400);

    // The window grows; until the layout follows, the old image is shown in the top-left corner
    // of the larger surface and the rest is black.
    const std::vector<std::uint32_t> old_image = renderer.pixels();
    ASSERT_TRUE(resize_window(**window, 800, 500));
    renderer.render(time);
    shot = shoot(**window, 800, 500, "message_window_test_grown");
    ASSERT_EQ(shot.width, 800u);
    EXPECT_EQ(differences(shot, old_image, 640, 400), 0u);
    const Extent painted = find(shot, [](const auto& c) { return c != std::array<int, 3>{0, 0, 0}; });
    EXPECT_GT(painted.count, 0u);
    EXPECT_LE(painted.right, 639u) << "black right of the old image";
    EXPECT_LE(painted.bottom, 399u) << "black below the old image";

    auto [w, h] = (*window)->inner_size();
    renderer.resize(w, h);
    renderer.render(time);
    shot = shoot(**window, 800, 500, "message_window_test_resized");
    ASSERT_EQ(shot.width, 800u);
    EXPECT_EQ(differences(shot, renderer.pixels(), 800, 500), 0u);
    expect_layout(shot, 800, 500);

    // The window shrinks under the layout: the copy stops at the surface's edges.
    ASSERT_TRUE(resize_window(**window, 300, 200));
    renderer.render(time);
    shot = shoot(**window, 300, 200, "message_window_test_shrunk");
    ASSERT_EQ(shot.width, 300u);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            const std::uint32_t p = renderer.pixels()[y * 800u + x];
            if (shot.at(x, y) != std::array<int, 3>{int(p >> 16), int((p >> 8) & 0xff), int(p & 0xff)}) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(capture.records().empty());

    // A side SDL cannot take: the presenter's size error, and the image stays.
    renderer.resize(1u << 31, 200);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::Warn);
    EXPECT_EQ(records[0].message,
              "Could not resize the message surface: The surface size 2147483648x200 is out of range: each side "
              "must be 1 to 2147483647 pixels");
    EXPECT_EQ(renderer.size(), std::pair(800u, 500u));
}

TEST(MessageWindow, PresenterOfAWindowHandsOutItsSurfaceAtTheWindowSize) {
    auto window = platform::window::Window::create({"Tessavane", 200, 120, false, true});
    ASSERT_TRUE(window.has_value()) << window.error();
    auto presenter = platform::window::SoftwarePresenter::create(*window);
    ASSERT_TRUE(presenter.has_value()) << presenter.error();
    ASSERT_TRUE((*presenter)->resize(200, 120).has_value());
    EXPECT_FALSE((*presenter)->resize(0, 120).has_value());
    EXPECT_FALSE((*presenter)->resize(200, 0x80000000u).has_value());
    EXPECT_EQ((*presenter)->width(), 200u);
    EXPECT_EQ((*presenter)->height(), 120u);
    auto buffer = (*presenter)->buffer();
    ASSERT_TRUE(buffer.has_value()) << buffer.error();
    EXPECT_EQ(buffer->width, 200u);
    EXPECT_EQ(buffer->height, 120u);
    EXPECT_GE(buffer->pitch, 200u);
    std::fill_n(buffer->pixels, buffer->pitch * 120, 0x00ff8000u);
    EXPECT_TRUE((*presenter)->present().has_value());
    EXPECT_FALSE(platform::window::SoftwarePresenter::create(nullptr).has_value());
}

// The preview pane's case: a child of a foreign window, which the message fills; when the
// foreign window goes away, frames warn and nothing else happens.
TEST(MessageWindow, ChildOfAForeignWindowShowsTheMessageAndOutlivesIt) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ::Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 30, 320, 240, 0, 0, 0x303030);
    XMapWindow(display, parent);
    XSync(display, False);
    platform::window::WindowOptions options{"Tessavane", 320, 240, false, false, false,
                                            platform::window::ParentWindow{parent, 320, 240, 0, 0}};
    auto window = platform::window::Window::create(options);
    ASSERT_TRUE(window.has_value()) << window.error();
    (*window)->show();
    pump();
    ASSERT_EQ((*window)->inner_size(), std::pair(320u, 240u));
    auto made = core::MessageRenderer::create(std::make_shared<core::PlatformClockWindow>(*window), core::NO_GPU_MESSAGE);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    core::MessageRenderer& renderer = **made;
    platform::log::Capture capture;
    renderer.render({});
    pump(5);
    const Screenshot shot = screenshot(parent, 320, 240, std::string(TEST_BINARY_DIR) + "/message_window_test_child");
    ASSERT_EQ(shot.width, 320u);
    EXPECT_EQ(differences(shot, renderer.pixels(), 320, 240), 0u);
    expect_layout(shot, 320, 240);
    EXPECT_TRUE(capture.records().empty());

    XDestroyWindow(display, parent);
    XSync(display, False);
    renderer.render({});  // before the event loop has seen it: the X errors are recorded, not fatal
    (*window)->note_destroyed();
    capture.clear();
    renderer.render({});
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Could not show the message: The window no longer exists");
    made->reset();
    window->reset();
    XCloseDisplay(display);
}

}  // namespace
}  // namespace tessavane::test
