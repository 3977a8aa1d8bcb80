// The clock full screen under Xvfb at 1920 x 1080 with no Vulkan driver to load: the view falls
// back to the message screen, which shows at once, and a key still ends the saver.
// Xvfb screen: 1920x1080x24
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/src/app.hpp"
#include "core/src/metadata/builtin_clock.hpp"
#include "platform/log/log.hpp"
#include "platform/window/event_loop.hpp"
#include "support/screenshot.hpp"


namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
namespace log = platform::log;

TEST(NoGpuWindow, MessageScreenInsteadOfTheClock) {
    // Read by the Vulkan loader when the GPU set-up makes its instance.
    ::setenv("VK_ICD_FILENAMES", "/nonexistent/no_driver_icd.json", 1);
    log::Capture capture("tessavane_core=info");
    auto loop = platform::window::EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    core::App app = core::App::svg_clock(std::string(core::builtin_clock_svg()), 1000);
    app.fullscreen = true;
    app.exit_on_input = true;
    Screenshot shot;
    std::thread actor([&] {
        std::this_thread::sleep_for(1500ms);
        shot = screenshot_root(1920, 1080,
                          std::string(TEST_BINARY_DIR) + "/clock_no_gpu");
        std::system("xdotool key --delay 0 space");
    });
    ASSERT_TRUE((*loop)->run(app).has_value());
    actor.join();

    std::vector<log::Record> errors;
    bool exited_on_key = false;
    for (const auto& r : capture.records()) {
        if (r.level == log::Level::Error) errors.push_back(r);
        exited_on_key |= r.message == "Exiting: key pressed";
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "tessavane_core::view");
    EXPECT_TRUE(errors[0].message.starts_with("No GPU, showing a message instead of the clock: Failed to find adapter: "))
        << errors[0].message;
    EXPECT_TRUE(exited_on_key);
    EXPECT_TRUE(app.window_shown());

    // Black screen, the logo's colours above the middle line, light grey text below it.
    ASSERT_EQ(shot.width, 1920u) << "no screenshot";
    EXPECT_EQ(shot.at(10, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(shot.at(1900, 1070), (std::array<int, 3>{0, 0, 0}));
    int logo = 0, text = 0;
    for (std::uint32_t y = 324; y < 540; ++y)
        for (std::uint32_t x = 852; x < 1068; ++x) logo += shot.at(x, y)[2] > 100 && shot.at(x, y)[0] < 80;
    for (std::uint32_t y = 580; y < 730; ++y)
        for (std::uint32_t x = 0; x < 1920; ++x) {
            const auto p = shot.at(x, y);
            text += p[0] > 120 && p[0] == p[1] && p[1] == p[2];
        }
    EXPECT_GT(logo, 2000);
    EXPECT_GT(text, 2000);
}

}  // namespace
}  // namespace tessavane::test
