#pragma once
// A top-level SDL2 window on X11, with the native handles a GPU surface is made from.
// Main thread only: create, show, query and release windows on the thread that runs the
// event loop.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

struct SDL_Window;

namespace tessavane::platform::window {

struct WindowOptions {
    std::string title;
    std::uint32_t width = 800;   // logical pixels
    std::uint32_t height = 600;
    bool visible = false;        // created hidden unless asked
    bool resizable = true;
};

class Window {
public:
    // Initialises SDL's video subsystem on first use. Fails with SDL's reason (no display, ...).
    static std::expected<std::shared_ptr<Window>, std::string> create(const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void show();
    void hide();
    bool visible() const;
    // The client area in physical pixels.
    std::pair<std::uint32_t, std::uint32_t> inner_size() const;
    // The X11 Display* and Window of the client area.
    void* x11_display() const { return display_; }
    unsigned long x11_window() const { return xwindow_; }
    std::uint32_t id() const;
    SDL_Window* sdl_window() const { return window_; }

private:
    Window() = default;
    SDL_Window* window_ = nullptr;
    void* display_ = nullptr;
    unsigned long xwindow_ = 0;
};

}  // namespace tessavane::platform::window
