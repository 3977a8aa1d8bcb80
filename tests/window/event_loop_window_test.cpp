// The window event loop over SDL2 under Xvfb: redraw requests, deadlines, raw and synthetic keys,
// root-coordinate cursor positions, pushed touch events, and windows inside a foreign parent.
// Xvfb screen: 1920x1080x24
#include "platform/window/event_loop.hpp"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
namespace pw = platform::window;
using Kind = pw::WindowEvent::Kind;
using Clock = std::chrono::steady_clock;

// Rounding goes up so that a wait cannot end before its deadline: 1 ns still gives 1 ms, and 1001
// us gives 2, while an exact 1 ms stays 1. A deadline already past gives 0, not a negative number,
// which SDL's wait calls could take to mean no limit.
TEST(WaitTimeout, RoundsUpToWholeMilliseconds) {
    EXPECT_EQ(pw::wait_timeout_ms(-5ms), 0);
    EXPECT_EQ(pw::wait_timeout_ms(0ns), 0);
    EXPECT_EQ(pw::wait_timeout_ms(1ns), 1);
    EXPECT_EQ(pw::wait_timeout_ms(200us), 1);
    EXPECT_EQ(pw::wait_timeout_ms(1ms), 1);
    EXPECT_EQ(pw::wait_timeout_ms(1001us), 2);
    EXPECT_EQ(pw::wait_timeout_ms(999'999'999ns), 1000);
    // The longest duration of a nanosecond clock is about 9.2e12 ms, more than a 32-bit int holds,
    // so the result is capped at 86,400,000 ms, which is 24 hours.
    EXPECT_EQ(pw::wait_timeout_ms(Clock::duration::max()), 86'400'000);
}

// A handler whose steps the test writes.
struct Script final : pw::EventHandler {
    std::function<void(pw::ActiveEventLoop&)> on_resume = [](pw::ActiveEventLoop&) {};
    std::function<void(pw::ActiveEventLoop&, const pw::WindowEvent&)> on_event = [](pw::ActiveEventLoop&,
                                                                                    const pw::WindowEvent&) {};
    // A script that sets no wait handler ends at its first wait, so the loop cannot run on by
    // default.
    std::function<void(pw::ActiveEventLoop&)> on_wait = [](pw::ActiveEventLoop& loop) { loop.exit(); };
    std::vector<pw::WindowEvent> events;
    // Holds the steps resume, redraw and wait in the order they came; events of other kinds go
    // into events alone.
    std::vector<std::string> order;
    int waits = 0;

    void resumed(pw::ActiveEventLoop& loop) override {
        order.push_back("resume");
        on_resume(loop);
    }
    // The event is stored before on_event runs, so a handler that calls of() already finds the
    // current event counted. The close request test relies on this to recognise the first request.
    void window_event(pw::ActiveEventLoop& loop, const pw::WindowEvent& event) override {
        events.push_back(event);
        if (event.kind == Kind::RedrawRequested) order.push_back("redraw");
        on_event(loop, event);
    }
    // waits is raised before on_wait runs, so the handler sees 1 on its first call.
    void about_to_wait(pw::ActiveEventLoop& loop) override {
        order.push_back("wait");
        ++waits;
        on_wait(loop);
    }
    // Returns copies, so a result stays valid while later events make the vector grow.
    std::vector<pw::WindowEvent> of(Kind kind) const {
        std::vector<pw::WindowEvent> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

// A window owned by a separate X connection, which stands for another program. Destroying it
// through this connection reaches the loop as something done from outside.
struct ForeignParent {
    Display* display = XOpenDisplay(nullptr);
    ::Window window = 0;
    ForeignParent(unsigned width, unsigned height) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 60, width, height, 0, 0, 0x303030);
        XMapWindow(display, window);
        // The round trip makes the server create and map the window before its id is used over
        // SDL's own connection; requests on two connections have no order between them otherwise.
        XSync(display, False);
    }
    // destroy() sets window to 0, so a parent that a test has already destroyed is not destroyed a
    // second time, which would be a BadWindow error.
    ~ForeignParent() {
        if (window != 0) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    void destroy() {
        XDestroyWindow(display, window);
        // When destroy() returns, the server has handled the request, and the child windows inside
        // the parent are gone with it.
        XSync(display, False);
        window = 0;
    }
};

struct LoopFixture : ::testing::Test {
    std::unique_ptr<pw::EventLoop> loop;
    // Declared after loop, so it is released before loop when the fixture is torn down.
    std::shared_ptr<pw::Window> window;
    void SetUp() override {
        auto made = pw::EventLoop::create();
        ASSERT_TRUE(made.has_value()) << made.error();
        loop = std::move(*made);
        settle();  // what earlier tests' windows left in the queue
    }
    // A visible window at the top left of the screen, mapped and settled.
    void open_window(pw::WindowOptions options = {"Loop test", 400, 300, true, false}) {
        auto made = loop->create_window(options);
        ASSERT_TRUE(made.has_value()) << made.error();
        window = *made;
        SDL_SetWindowPosition(window->sdl_window(), 0, 0);
        settle();
    }
    // Pumps for at least 100 ms (20 rounds of 5 ms) so that late X events arrive, then throws away
    // the whole queue. A script therefore starts without leftovers, but an event that a test
    // pushes before this call is lost too.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(5ms);
        }
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Runs the loop until the script's wait handler ends it, with a safety limit.
    void run(Script& script, Clock::duration limit = 5s) {
        const auto start = Clock::now();
        // The script's own handler is copied out first, because on_wait is replaced by a wrapper
        // that calls it. The limit is checked when the loop is about to wait and cannot interrupt
        // a sleep, so scripts that wait for outside events set short deadlines.
        auto user_wait = script.on_wait;
        script.on_wait = [&, user_wait](pw::ActiveEventLoop& l) {
            if (Clock::now() - start > limit) {
                ADD_FAILURE() << "the loop did not end in time";
                l.exit();
                return;
            }
            user_wait(l);
        };
        ASSERT_TRUE(loop->run(script).has_value());
    }
    // Another client destroys `parent` once the loop runs; the loop runs until the child reports
    // its end.
    void run_until_parent_destroyed(ForeignParent& parent, Script& script) {
        // This and the next two assignments replace whatever handlers the script had; its recorded
        // events and order are kept.
        script.on_resume = [&](pw::ActiveEventLoop&) { parent.destroy(); };
        script.on_event = [&](pw::ActiveEventLoop& l, const pw::WindowEvent& e) {
            if (e.kind == Kind::Destroyed) l.exit();
        };
        // A fresh deadline of 20 ms at each wait keeps the wait handler coming back without
        // events, so that run() can apply its limit if the child's end is not reported.
        script.on_wait = [&](pw::ActiveEventLoop& l) { l.set_deadline(Clock::now() + 20ms); };
        run(script);
    }
};

// One redraw is asked on resume and one in each of the first two waits; the third wait exits. That
// makes three redraws, each recorded before the wait that follows it.
TEST_F(LoopFixture, RedrawRequestIsDeliveredBeforeTheWaitWithoutSleeping) {
    open_window();
    Script script;
    script.on_resume = [&](pw::ActiveEventLoop&) { window->request_redraw(); };
    int redraws_asked = 0;
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        if (++redraws_asked < 3) {
            window->request_redraw();  // asked in the wait handler: delivered on the next pass
            // The deadline is far beyond the 1 s allowed below, so a loop that slept although a
            // redraw was pending would fail the time check.
            l.set_deadline(Clock::now() + 10s);
        } else {
            l.exit();
        }
    };
    const auto start = Clock::now();
    run(script);
    EXPECT_LT(Clock::now() - start, 1s);  // a pending redraw never sleeps until the deadline
    EXPECT_EQ(script.order, (std::vector<std::string>{"resume", "redraw", "wait", "redraw", "wait", "redraw", "wait"}));
}

TEST_F(LoopFixture, DeadlineIsKeptWithoutSpinning) {
    Script script;
    Clock::time_point deadline;
    std::optional<Clock::time_point> woke;
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        if (script.waits == 1) {
            // With 30.4 ms to go, a timeout cut down to 30 ms would wake the loop 0.4 ms early and
            // cost an additional wait; rounded up to 31 ms it wakes after the deadline.
            deadline = Clock::now() + 30ms + 400us;  // not a whole number of milliseconds
            l.set_deadline(deadline);
        } else {
            woke = Clock::now();
            l.exit();
        }
    };
    run(script);
    ASSERT_TRUE(woke.has_value());
    EXPECT_GE(*woke, deadline);
    EXPECT_EQ(script.waits, 2);  // the handler woke once, at the deadline, not just before it
    EXPECT_LE(loop->wake_ups(), 2u);  // SDL may give up a millisecond early once
}

TEST_F(LoopFixture, ExposeIsARedrawRequest) {
    open_window();
    Script script;
    script.on_resume = [&](pw::ActiveEventLoop&) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = window->id();
        e.window.event = SDL_WINDOWEVENT_EXPOSED;
        SDL_PushEvent(&e);
    };
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        // The second condition gives up at the fourth wait, so a lost expose event shows as a
        // wrong count below.
        if (!script.of(Kind::RedrawRequested).empty() || script.waits > 3) l.exit();
    };
    run(script);
    EXPECT_EQ(script.of(Kind::RedrawRequested).size(), 1u);
}

// Three key events are expected in a fixed order: the pushed release of A, then the press and the
// release of B that come through the X server.
TEST_F(LoopFixture, RawKeysCountPushedKeysAreSynthetic) {
    open_window();
    // The window covers 400x300 from the screen's corner, so this point lies inside it.
    ASSERT_EQ(std::system("xdotool mousemove 200 150"), 0);
    settle();
    Script script;
    script.on_resume = [&](pw::ActiveEventLoop&) {
        // The pushed event enters SDL's queue at once, while the key from xdotool has to be read
        // from the X connection by a later pump. This is why the synthetic key is keys[0].
        SDL_Event e{};
        e.type = SDL_KEYUP;  // what SDL sends for a held key when the focus leaves
        e.key.windowID = window->id();
        e.key.keysym.scancode = SDL_SCANCODE_A;
        SDL_PushEvent(&e);
        ASSERT_EQ(std::system("xdotool key --delay 0 b"), 0);
    };
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        l.set_deadline(Clock::now() + 20ms);
        // Two hundred waits of up to 20 ms take about 4 s, less than the 5 s limit of run(), so
        // missing keys normally show as a wrong count and not as a timeout.
        if (script.of(Kind::Keyboard).size() >= 3 || script.waits > 200) l.exit();
    };
    run(script);
    const auto keys = script.of(Kind::Keyboard);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(keys[0].synthetic);
    EXPECT_FALSE(keys[0].pressed);
    EXPECT_FALSE(keys[1].synthetic);
    EXPECT_TRUE(keys[1].pressed);
    EXPECT_FALSE(keys[2].synthetic);
    EXPECT_FALSE(keys[2].pressed);
}

TEST_F(LoopFixture, CursorPositionsAreOnTheScreenAndPushedTouchArrives) {
    pw::WindowOptions options{"Loop test", 400, 300, true, false};
    open_window(options);
    // Away from the origin the two coordinate systems differ: screen position (361, 260) would be
    // about (61, 60) inside the window, so a handler that passed on window coordinates would fail
    // the checks below.
    SDL_SetWindowPosition(window->sdl_window(), 300, 200);  // the window is not at the origin
    settle();
    // Puts the pointer inside the window beforehand and lets settle() drop those events; the move
    // to 361 in the script is then a real motion within the window.
    ASSERT_EQ(std::system("xdotool mousemove 350 260"), 0);
    settle();
    Script script;
    script.on_resume = [&](pw::ActiveEventLoop&) {
        ASSERT_EQ(std::system("xdotool mousemove 361 260"), 0);
        SDL_Event touch{};
        touch.type = SDL_FINGERDOWN;  // Xvfb has no touch device: this checks the handling only
        touch.tfinger.x = 0.5f;
        touch.tfinger.y = 0.25f;
        SDL_PushEvent(&touch);
    };
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        l.set_deadline(Clock::now() + 20ms);
        const auto moves = script.of(Kind::CursorMoved);
        // Both inputs must have arrived before the loop ends, because their order is not fixed.
        if ((!moves.empty() && moves.back().x == 361 && !script.of(Kind::Touch).empty()) || script.waits > 200) l.exit();
    };
    run(script);
    const auto moves = script.of(Kind::CursorMoved);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().x, 361);
    EXPECT_EQ(moves.back().y, 260);
    const auto touches = script.of(Kind::Touch);
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_FLOAT_EQ(touches[0].x, 0.5f);
}

TEST_F(LoopFixture, TenThousandMotionEventsDoNoHarm) {
    open_window();
    Script script;
    script.on_resume = [&](pw::ActiveEventLoop&) {
        for (int i = 0; i < 10000; ++i) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = window->id();
            e.motion.x = i % 400;
            e.motion.y = i % 300;
            SDL_PushEvent(&e);
        }
    };
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        if (script.waits > 1) l.exit();
        // A deadline of now keeps the loop from sleeping; the exit comes at the second wait.
        l.set_deadline(Clock::now());
    };
    const auto start = Clock::now();
    run(script);
    EXPECT_GE(script.of(Kind::CursorMoved).size(), 9000u);  // SDL's queue holds them all
    RecordProperty("motion_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   Clock::now() - start).count()));
}

TEST_F(LoopFixture, CloseRequestAndDestructionByAnotherClient) {
    open_window();
    // The requests come from a second connection, so the loop learns of them through X events, as
    // it would with a window manager or another program.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    Script script;
    script.on_resume = [&](pw::ActiveEventLoop&) {
        // What a window manager sends when the user closes the window.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window->x11_window();
        close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server sends the event to the client that created the
        // window, here SDL.
        XSendEvent(other, window->x11_window(), False, NoEventMask, &close);
        XSync(other, False);
    };
    script.on_event = [&](pw::ActiveEventLoop&, const pw::WindowEvent& e) {
        // The current event is already in the script's list, so a size of 1 means the first close
        // request. A second one must not destroy the window again.
        if (e.kind == Kind::CloseRequested && script.of(Kind::CloseRequested).size() == 1) {
            XDestroyWindow(other, window->x11_window());  // as `xdotool windowclose` does
            XSync(other, False);
        }
    };
    script.on_wait = [&](pw::ActiveEventLoop& l) {
        l.set_deadline(Clock::now() + 20ms);
        if (!script.of(Kind::Destroyed).empty() || script.waits > 200) l.exit();
    };
    run(script);
    ASSERT_GE(script.of(Kind::CloseRequested).size(), 1u);
    EXPECT_EQ(script.of(Kind::CloseRequested)[0].window_id, window->id());
    ASSERT_EQ(script.of(Kind::Destroyed).size(), 1u);
    EXPECT_TRUE(window->destroyed());
    window.reset();  // SDL's requests on the destroyed window are recorded, not fatal
    XCloseDisplay(other);
}

// ---- a child of a foreign window ----------------------------------------------------------------

TEST_F(LoopFixture, ChildOfAForeignWindowFillsItAndEndsWithIt) {
    // The parent has the size asked for the child, so a child at (0, 0) without a border covers it
    // exactly.
    ForeignParent parent(640, 480);
    pw::WindowOptions options{"Tessavane", 640, 480, false, false, false,
                              pw::ParentWindow{parent.window, 640, 480, 0, 0}};
    auto made = loop->create_window(options);
    ASSERT_TRUE(made.has_value()) << made.error();
    window = *made;
    window->show();
    EXPECT_EQ(window->inner_size(), (std::pair{640u, 480u}));
    EXPECT_EQ(window->x11_parent(), parent.window);
    ::Window root = 0, tree_parent = 0, *children = nullptr;
    unsigned count = 0;
    // Asks the X server over the parent's connection, which confirms the real window tree and not
    // just what the window object reports about itself.
    ASSERT_NE(XQueryTree(parent.display, window->x11_window(), &root, &tree_parent, &children, &count), 0);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(tree_parent, parent.window);
    XWindowAttributes attributes{};
    XSync(parent.display, False);
    ASSERT_NE(XGetWindowAttributes(parent.display, window->x11_window(), &attributes), 0);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.border_width, 0);

    Script script;
    // X destroys the subwindows along with their parent, so destroying the parent is enough to end
    // the child, and this must be reported exactly once.
    run_until_parent_destroyed(parent, script);
    ASSERT_EQ(script.of(Kind::Destroyed).size(), 1u);
    EXPECT_TRUE(window->destroyed());
    // Requests on the dead child are recorded, not fatal: the process goes on.
    window->show();
    (void)window->inner_size();
    window.reset();
    SUCCEED();
}

TEST_F(LoopFixture, ChildUnderThePointerWhoseParentIsDestroyedCausesNoXError) {
    // The parent covers the screen from (50, 60) to (690, 540). The pointer starts outside it at
    // (10, 10), and its next stop, (300, 300), is at (250, 240) in the child.
    ForeignParent parent(640, 480);  // at (50, 60) on the screen
    pw::WindowOptions options{"Tessavane", 640, 480, false, false, false,
                              pw::ParentWindow{parent.window, 640, 480, 0, 0}};
    auto made = loop->create_window(options);
    ASSERT_TRUE(made.has_value()) << made.error();
    window = *made;
    window->show();
    settle();
    // The pointer crosses into the child and moves in it, then another client destroys the parent.
    ASSERT_EQ(std::system("xdotool mousemove 10 10 sleep 0.05 mousemove 300 300 sleep 0.05 mousemove 310 305"), 0);
    settle();
    auto* display = static_cast<Display*>(window->x11_display());
    // Brings in the errors of earlier requests before the count is read, so they belong to the
    // starting value and not to the difference checked at the end.
    XSync(display, False);
    const auto errors_before = pw::x_errors_recorded();

    Script script;
    run_until_parent_destroyed(parent, script);
    ASSERT_EQ(script.of(Kind::Destroyed).size(), 1u);
    // display came from this window but is used again below, so the connection has to outlive the
    // window.
    window.reset();
    settle();
    XSync(display, False);  // every error of a request made so far has arrived
    EXPECT_EQ(pw::x_errors_recorded() - errors_before, 0u);
}

// Three ids are tried: a pixmap, which is a real X resource of another type, and two plain
// numbers. Each must give an error value that says so, with no window made.
TEST_F(LoopFixture, ParentThatIsNoWindowIsRefused) {
    Display* display = XOpenDisplay(nullptr);
    const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), 16, 16, DefaultDepth(display, 0));
    // The server must know the pixmap before SDL's connection asks about its id.
    XSync(display, False);
    for (std::uint64_t id : {std::uint64_t{pixmap}, std::uint64_t{0x7ffffff0}, std::uint64_t{1}}) {
        pw::WindowOptions options{"Tessavane", 16, 16, false, false, false, pw::ParentWindow{id, 16, 16, 0, 0}};
        auto made = loop->create_window(options);
        ASSERT_FALSE(made.has_value()) << id;
        EXPECT_NE(made.error().find("is not a window"), std::string::npos) << made.error();
    }
    XFreePixmap(display, pixmap);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace tessavane::test
