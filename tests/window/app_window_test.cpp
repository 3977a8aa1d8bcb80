// The application object on real SDL windows under Xvfb, driven through a loop of the test's own:
// window creation, input that ends the saver, closing, resizes, redraws and the wait deadlines.
// The clock is drawn by a renderer that records what it is asked (a native face).
// Xvfb screen: 1920x1080x24
#include "core/src/app.hpp"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "platform/log/log.hpp"
#include "support/fake_renderer.hpp"
#include "support/fake_time.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
using core::App;
using platform::window::WindowEvent;
namespace log = platform::log;
namespace pw = platform::window;

// Stands in for the event loop: windows are real ones from pw::Window::create, but nothing here
// dispatches events. The tests call the handlers of App directly with this object and then read
// what App asked of it: an exit, a deadline, a window.
class FakeLoop final : public pw::ActiveEventLoop {
public:
    std::expected<std::shared_ptr<pw::Window>, std::string> create_window(const pw::WindowOptions& options) override {
        auto window = pw::Window::create(options);
        // Keeps a second owner of the window, so a test can still inspect it after App has let go
        // of it. A failed creation adds nothing here and its error goes back to the caller.
        if (window) made.push_back(*window);
        return window;
    }
    void exit() override { exited = true; }
    bool exiting() const override { return exited; }
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> d) override { deadline_ = d; }
    std::optional<std::chrono::steady_clock::time_point> deadline() const override { return deadline_; }

    std::vector<std::shared_ptr<pw::Window>> made;
    bool exited = false;

private:
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// GoogleTest builds a new fixture for each test, so the clock, the frame log and the loop start
// fresh. The capture exists before a test makes its App, which is why records written by the
// constructor are seen too.
struct AppFixture : ::testing::Test {
    std::shared_ptr<FakeTime> time = FakeTime::make(utc(2026, 6, 1, 12, 0, 0));
    std::shared_ptr<RendererLog> frames = std::make_shared<RendererLog>();
    FakeLoop loop;
    log::Capture capture{"tessavane_core::app=info"};

    // Describes a view whose factory ignores the window and the settings and returns a
    // FakeRenderer. All renderers made within one test write to the same RendererLog, so the
    // counts in `frames` add up if a test makes several apps.
    core::ViewDescription native() {
        // A local copy lets the lambda own the log through its shared_ptr instead of capturing
        // `this`.
        auto log = frames;
        auto factory = std::make_shared<const core::RendererFactory>(
            [log](std::shared_ptr<core::ClockWindow>, const core::SettingsMap&)
                -> std::expected<std::unique_ptr<core::ClockRenderer>, core::RendererError> {
                return std::make_unique<FakeRenderer>(log);
            });
        return {core::NativeSource{factory}, core::ViewKind::Native};
    }
    App make() { return App(native(), 1000, time); }
    // Gives the captured texts in order and drops level and target; tests that care about the
    // level read the records themselves.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : capture.records()) out.push_back(r.message);
        return out;
    }
    static WindowEvent event(WindowEvent::Kind kind) { return WindowEvent{.kind = kind}; }
    static WindowEvent cursor(double x, double y) {
        return WindowEvent{.kind = WindowEvent::Kind::CursorMoved, .x = x, .y = y};
    }
};

TEST_F(AppFixture, ConstructionLogsTheIntervalAndAnEmptyRecord) {
    App app = make();
    EXPECT_EQ(messages(), (std::vector<std::string>{"Update interval: 1000 ms", ""}));
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_EQ(app.view(), nullptr);
    EXPECT_FALSE(app.fullscreen || app.exit_on_input || app.window_shown());
}

TEST_F(AppFixture, FirstResumeMakesAndShowsTheWindowASecondChangesNothing) {
    App app = make();
    app.resumed(loop);
    ASSERT_EQ(loop.made.size(), 1u);
    ASSERT_NE(app.window(), nullptr);
    ASSERT_NE(app.view(), nullptr);
    EXPECT_TRUE(app.window_shown());
    EXPECT_TRUE(app.window()->visible());
    EXPECT_TRUE(app.window()->redraw_requested());
    EXPECT_EQ(frames->frames.size(), 1u);  // the first frame, before the window is shown
    EXPECT_EQ(app.window()->inner_size(), (std::pair{800u, 600u}));
    // The comparison below is by identity. Holding the shared_ptr also keeps the first window
    // alive, so a replacement could not turn up at the same address and pass as the old one.
    auto* view = app.view();
    auto window = app.window();
    app.resumed(loop);
    EXPECT_EQ(loop.made.size(), 1u);
    EXPECT_EQ(app.window(), window);
    EXPECT_EQ(app.view(), view);
    EXPECT_EQ(frames->frames.size(), 1u);
    EXPECT_FALSE(loop.exited);
}

TEST_F(AppFixture, CursorEndsTheSaverOnlyBeyondTenPixels) {
    App app = make();
    app.exit_on_input = true;
    app.resumed(loop);
    app.window_event(loop, cursor(100, 200));
    // The offsets are 6 and 8, and 36 + 64 = 100, so the straight-line distance is 10 and the
    // limit itself does not end the saver. Adding the axes would give 14 and end it.
    app.window_event(loop, cursor(106, 208));  // exactly 10 away
    EXPECT_FALSE(loop.exited);
    ASSERT_TRUE(app.cursor_origin().has_value());
    EXPECT_EQ(*app.cursor_origin(), (std::pair{100.0, 200.0}));
    // This is 11 from the origin but about 9.4 from the previous position (5 and 8 away), so the
    // saver ends here because distance is measured from the first position and the origin does not
    // follow the cursor.
    app.window_event(loop, cursor(111, 200));
    EXPECT_TRUE(loop.exited);
    EXPECT_EQ(messages().back(), "Exiting: mouse moved");
}

TEST_F(AppFixture, ManyMotionEventsWithinTheSlackDoNoHarm) {
    App app = make();
    app.exit_on_input = true;
    app.resumed(loop);
    // Both offsets run from 0 to 6, so the farthest point is about 8.5 from the first event at
    // (500, 500). Summing the movement between events would pass ten pixels quickly.
    for (int i = 0; i < 10000; ++i) app.window_event(loop, cursor(500 + i % 7, 500 - i % 7));
    EXPECT_FALSE(loop.exited);
}

TEST_F(AppFixture, InputThatEndsTheSaver) {
    struct Case {
        WindowEvent event;
        const char* message;
    };
    const Case cases[] = {
        {{.kind = WindowEvent::Kind::Keyboard, .pressed = false}, "Exiting: key pressed"},
        {{.kind = WindowEvent::Kind::Keyboard, .pressed = true}, "Exiting: key pressed"},
        {event(WindowEvent::Kind::MouseWheel), "Exiting: mouse or touch input"},
        {{.kind = WindowEvent::Kind::MouseButton, .pressed = true}, "Exiting: mouse or touch input"},
        {{.kind = WindowEvent::Kind::MouseButton, .pressed = false}, "Exiting: mouse or touch input"},
        {event(WindowEvent::Kind::Touch), "Exiting: mouse or touch input"},
    };
    for (const Case& c : cases) {
        // FakeLoop never resets `exited`, so each case needs its own loop, and its own App with
        // it.
        FakeLoop fresh;
        App app = make();
        app.exit_on_input = true;
        app.resumed(fresh);
        // Drops the records of construction and resume, so the exact comparison below sees just
        // what the event logged.
        capture.clear();
        app.window_event(fresh, c.event);
        EXPECT_TRUE(fresh.exited) << c.message;
        EXPECT_EQ(messages(), (std::vector<std::string>{c.message}));
    }
}

TEST_F(AppFixture, SyntheticKeysAndPreviewInputAreIgnored) {
    App saver = make();
    saver.exit_on_input = true;
    saver.resumed(loop);
    saver.window_event(loop, {.kind = WindowEvent::Kind::Keyboard, .pressed = false, .synthetic = true});
    saver.window_event(loop, {.kind = WindowEvent::Kind::Keyboard, .pressed = true, .synthetic = true});
    EXPECT_FALSE(loop.exited);

    FakeLoop preview_loop;
    App preview = make();  // no exit_on_input, as in the preview
    preview.resumed(preview_loop);
    for (auto kind : {WindowEvent::Kind::Keyboard, WindowEvent::Kind::MouseWheel, WindowEvent::Kind::MouseButton,
                      WindowEvent::Kind::Touch}) {
        preview.window_event(preview_loop, event(kind));
    }
    // The two positions are about 707 pixels apart. Without exit_on_input they neither end the
    // loop nor leave an origin behind.
    preview.window_event(preview_loop, cursor(0, 0));
    preview.window_event(preview_loop, cursor(500, 500));
    EXPECT_FALSE(preview_loop.exited);
    EXPECT_FALSE(preview.cursor_origin().has_value());
}

TEST_F(AppFixture, ClosingOrDestroyingEndsTheLoop) {
    // exit_on_input stays off here: these two events end the loop without it.
    for (auto kind : {WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed}) {
        FakeLoop fresh;
        App app = make();
        app.resumed(fresh);
        capture.clear();
        app.window_event(fresh, event(kind));
        EXPECT_TRUE(fresh.exited);
        EXPECT_EQ(messages(), (std::vector<std::string>{"Window closed"}));
    }
}

TEST_F(AppFixture, ResizeGoesToTheRenderer) {
    App app = make();
    app.window_event(loop, {.kind = WindowEvent::Kind::Resized, .width = 10, .height = 10});  // no view: ignored
    app.resumed(loop);
    app.window_event(loop, {.kind = WindowEvent::Kind::Resized, .width = 1024, .height = 768});
    // The exact list also shows that resuming sends no resize of its own to the renderer.
    EXPECT_EQ(frames->resizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1024, 768}}));
}

TEST_F(AppFixture, UnsupportedFileKindNeverShowsTheWindow) {
    log::Capture all("tessavane_core::app=info,tessavane_core::view=info");
    // The .swf name is accepted here and the failure comes in resumed(), after the window was
    // made; it stays hidden and App keeps no reference to it.
    auto app = App::from_file("clock.swf", 1000);
    ASSERT_TRUE(app.has_value());
    app->exit_on_input = true;
    app->fullscreen = true;
    app->resumed(loop);
    EXPECT_TRUE(loop.exited);
    ASSERT_EQ(loop.made.size(), 1u);
    EXPECT_FALSE(loop.made[0]->visible());
    EXPECT_EQ(app->window(), nullptr);
    EXPECT_FALSE(app->window_shown());
    const auto records = all.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, log::Level::Error);
    EXPECT_EQ(records.back().message, "Renderer creation failed: SWF support requires the `swf` feature");

    // An unknown extension is refused by from_file itself, before there is an App or a window.
    auto unsupported = App::from_file("face.svgz", 1000);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error(), "Unsupported file format: face.svgz. Supported: .svg, .swf, .json");
}

TEST_F(AppFixture, ClockFileThatCannotBeReadEndsTheLoopNormally) {
    const std::string path = std::string(TEST_BINARY_DIR) + "/no such clock.svg";
    auto app = App::from_file(path, 1000);
    // from_file succeeds although the path does not exist; the read error appears when the
    // renderer is created in resumed().
    ASSERT_TRUE(app.has_value());
    app->exit_on_input = true;
    app->resumed(loop);
    EXPECT_TRUE(loop.exited);
    EXPECT_EQ(app->window(), nullptr);
    ASSERT_FALSE(loop.made.empty());
    EXPECT_FALSE(loop.made[0]->visible());
    EXPECT_EQ(messages().back(), "Renderer creation failed: Failed to load SVG: No such file or directory");
}

TEST_F(AppFixture, RedrawUpdatesTheViewAndWaitsForTheNextUpdate) {
    App app = make();
    app.resumed(loop);
    // Resuming leaves a redraw request pending. It is taken here so that the later check can tell
    // whether about_to_wait made a new one.
    app.window()->take_redraw_request();
    app.window_event(loop, event(WindowEvent::Kind::RedrawRequested));
    EXPECT_EQ(frames->frames.size(), 2u);  // a native face draws on every tick
    // A native face asks for nothing of its own: the deadline is the next regular update.
    time->advance(1ms);
    // One millisecond after the redraw the 1000 ms interval has not run out, so the handler sets a
    // deadline and requests no redraw.
    app.about_to_wait(loop);
    ASSERT_TRUE(loop.deadline().has_value());
    EXPECT_EQ(*loop.deadline(), app.view()->next_update());
    EXPECT_FALSE(app.window()->redraw_requested());
    // Once it is due, the wait handler asks for a redraw instead.
    time->advance(2s);
    // Clears the deadline left by the first wait; otherwise the check below could not show that
    // the handler set none this time.
    loop.set_deadline(std::nullopt);
    app.about_to_wait(loop);
    EXPECT_FALSE(loop.deadline().has_value());
    EXPECT_TRUE(app.window()->redraw_requested());
}

TEST_F(AppFixture, FullScreenWindowReportsTheScreenBeforeItIsMapped) {
    App app = make();
    app.fullscreen = true;
    app.resumed(loop);
    ASSERT_NE(app.window(), nullptr);
    // The test passes on no resize event after resumed(), so the size must already be that of the
    // screen and not the 800 x 600 of an ordinary window.
    EXPECT_EQ(app.window()->inner_size(), (std::pair{1920u, 1080u}));
}

TEST_F(AppFixture, WindowThatCannotBeMadeEndsTheLoop) {
    App app = make();
    app.preview = core::PreviewParent{0x7ffffff0, 100, 100};  // names no window
    // Creation fails inside resumed(), which has no return value checked here: the failure shows
    // as an exit request, a missing window and an error record that wraps the window layer's text.
    app.resumed(loop);
    EXPECT_TRUE(loop.exited);
    EXPECT_EQ(app.window(), nullptr);
    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, log::Level::Error);
    EXPECT_EQ(records.back().message,
              "Failed to create the window: The parent window 0x7ffffff0 does not exist or is not a window");
}

}  // namespace
}  // namespace tessavane::test
