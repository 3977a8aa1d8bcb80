#pragma once
// An SDL2 window on X11, with the native handles a GPU surface is made from: an ordinary
// top-level window, a borderless full-screen one, or a child of a foreign X11 window.
// Main thread only: create, show, query and release windows on the thread that runs the
// event loop.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct SDL_Window;

namespace tessavane::platform::window {

// The foreign window a child window is made in (an X11 window id) and the child's place in it.
struct ParentWindow {
    std::uint64_t xid = 0;
    std::uint32_t width = 1;   // physical pixels
    std::uint32_t height = 1;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct WindowOptions {
    std::string title;
    std::uint32_t width = 800;   // logical pixels (physical for a child window)
    std::uint32_t height = 600;
    bool visible = false;        // created hidden unless asked
    bool resizable = true;
    bool decorations = true;
    // Made as a child of this window, with its size and no border: SDL cannot make one itself,
    // so it is created with Xlib and handed to SDL as a foreign window.
    std::optional<ParentWindow> parent;
};

class Window {
public:
    // Initialises SDL's video subsystem on first use. Fails with SDL's or the X server's reason
    // (no display, a parent id that names no window, ...).
    static std::expected<std::shared_ptr<Window>, std::string> create(const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void show();
    bool visible() const;
    // Borderless full screen on the display the window is on. The size applies only once the
    // window is mapped, so until the window system reports the new size, inner_size gives the
    // display's bounds.
    void set_fullscreen();
    // The client area in physical pixels.
    std::pair<std::uint32_t, std::uint32_t> inner_size() const;

    // SDL has no redraw request of its own: the event loop delivers one redraw event for each
    // window whose flag is set, before it waits, and does not sleep while one is pending.
    void request_redraw() { redraw_requested_ = true; }
    bool redraw_requested() const { return redraw_requested_; }
    bool take_redraw_request() { return std::exchange(redraw_requested_, false); }

    // The X11 Display* and Window of the client area.
    void* x11_display() const { return display_; }
    unsigned long x11_window() const { return xwindow_; }
    // The foreign parent of a child window, 0 for any other window.
    unsigned long x11_parent() const { return parent_; }
    std::uint32_t id() const;
    SDL_Window* sdl_window() const { return window_; }

    // Called by the event loop: the window system reported the client size (ends the
    // full-screen stand-in size), or the X window is gone (no X request is made on it again).
    void note_size_reported() { size_override_.reset(); }
    void note_destroyed() { destroyed_ = true; }
    bool destroyed() const { return destroyed_; }

private:
    Window() = default;
    SDL_Window* window_ = nullptr;
    void* display_ = nullptr;
    unsigned long xwindow_ = 0;
    unsigned long parent_ = 0;
    void* own_display_ = nullptr;  // our Xlib connection that owns a child window
    bool destroyed_ = false;
    bool redraw_requested_ = false;
    bool shown_child_ = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size_override_;
};

// Initialises SDL's video subsystem (X11) once, and from then on records X protocol errors
// instead of letting Xlib's default handler end the process: requests on a window that another
// client destroyed (a child whose parent went away) fail that way.
std::expected<void, std::string> init_video();

// The number of X protocol errors recorded since the process started.
std::uint64_t x_errors_recorded();

}  // namespace tessavane::platform::window
