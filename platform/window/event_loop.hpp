#pragma once
// The window event loop over SDL2: it calls its handler on resume (once, when the loop starts),
// for every window event, and before it waits; the handler sets the deadline of that wait.
// Main thread only: create and run the loop on the thread that made SDL's video subsystem.
//
// What SDL does not give and the loop makes up for:
// - Redraw requests: a flag per window (Window::request_redraw), also set by an expose event;
//   one RedrawRequested event per flagged window, and no sleep while a flag is set.
// - Synthetic keys: SDL reports keys held when the focus comes or goes without any X key event.
//   A key event counts as real only when a raw X KeyPress or KeyRelease came just before it.
// - Cursor positions are in root coordinates (the pointer on the screen), not window-relative:
//   a window that moves when it goes full screen would otherwise make the cursor seem to jump.
// - A child of a foreign window: the parent's DestroyNotify becomes Destroyed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/window.hpp"

union SDL_Event;

namespace tessavane::platform::window {

struct WindowEvent {
    enum class Kind {
        Resized,          // width x height, physical pixels
        CloseRequested,
        Destroyed,
        Keyboard,         // pressed or released; `synthetic` for the window system's own reports
        CursorMoved,      // x, y: the cursor on the screen, physical pixels
        MouseWheel,
        MouseButton,      // pressed or released
        Touch,
        RedrawRequested,
        Other,
    };
    Kind kind = Kind::Other;
    std::uint32_t window_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x = 0.0;
    double y = 0.0;
    bool pressed = false;
    bool synthetic = false;
};

// What a handler may do while the loop runs.
class ActiveEventLoop {
public:
    virtual ~ActiveEventLoop() = default;
    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) = 0;
    // Ends the loop after the current call; events still queued are not delivered.
    virtual void exit() = 0;
    virtual bool exiting() const = 0;
    // The wake-up of the coming wait: none sleeps until the next event. The deadline is reset
    // to none before every call of `about_to_wait`.
    virtual void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
    virtual std::optional<std::chrono::steady_clock::time_point> deadline() const = 0;
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void resumed(ActiveEventLoop& loop) = 0;
    virtual void window_event(ActiveEventLoop& loop, const WindowEvent& event) = 0;
    virtual void about_to_wait(ActiveEventLoop& loop) = 0;
};

// The whole milliseconds SDL_WaitEventTimeout is given for a wait of `remaining`: rounded up, so
// the loop never wakes just before its deadline and spins through the last millisecond;
// 0 for a deadline already passed; capped at a day (the loop waits again after it).
int wait_timeout_ms(std::chrono::steady_clock::duration remaining);

class EventLoop final : public ActiveEventLoop {
public:
    // Initialises SDL's video subsystem (X11). Fails with SDL's reason.
    static std::expected<std::unique_ptr<EventLoop>, std::string> create();
    ~EventLoop() override;

    // Calls `resumed`, then delivers events until a handler calls exit.
    std::expected<void, std::string> run(EventHandler& handler);

    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowOptions& options) override;
    void exit() override { exiting_ = true; }
    bool exiting() const override { return exiting_; }
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override { deadline_ = deadline; }
    std::optional<std::chrono::steady_clock::time_point> deadline() const override { return deadline_; }

    // How often the loop came back from a wait (for measurements).
    std::uint64_t wake_ups() const { return wake_ups_; }

private:
    EventLoop() = default;
    void dispatch(EventHandler& handler, const SDL_Event& event);
    std::shared_ptr<Window> find(std::uint32_t id) const;
    void deliver(EventHandler& handler, const WindowEvent& event);

    std::vector<std::weak_ptr<Window>> windows_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool exiting_ = false;
    bool raw_key_pending_ = false;
    std::uint64_t wake_ups_ = 0;
};

}  // namespace tessavane::platform::window
