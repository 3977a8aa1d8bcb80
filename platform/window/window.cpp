#include "platform/window/window.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <fmt/format.h>

namespace tessavane::platform::window {

std::expected<std::shared_ptr<Window>, std::string> Window::create(const WindowOptions& options) {
    if ((SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) == 0) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return std::unexpected(fmt::format("Failed to initialise the video subsystem: {}", SDL_GetError()));
        }
    }
    if (options.width == 0 || options.height == 0 || options.width > 16384 || options.height > 16384) {
        return std::unexpected(fmt::format("A window of {}x{} pixels cannot be made", options.width, options.height));
    }
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       static_cast<int>(options.width), static_cast<int>(options.height), flags);
    if (sdl == nullptr) return std::unexpected(fmt::format("Failed to create a window: {}", SDL_GetError()));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        std::string reason = SDL_GetError();
        SDL_DestroyWindow(sdl);
        return std::unexpected(fmt::format("The window has no X11 handle: {}", reason));
    }
    std::shared_ptr<Window> window(new Window());
    window->window_ = sdl;
    window->display_ = info.info.x11.display;
    window->xwindow_ = info.info.x11.window;
    return window;
}

Window::~Window() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void Window::show() { SDL_ShowWindow(window_); }
void Window::hide() { SDL_HideWindow(window_); }
bool Window::visible() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0; }

std::pair<std::uint32_t, std::uint32_t> Window::inner_size() const {
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return {static_cast<std::uint32_t>(w < 0 ? 0 : w), static_cast<std::uint32_t>(h < 0 ? 0 : h)};
}

std::uint32_t Window::id() const { return SDL_GetWindowID(window_); }

}  // namespace tessavane::platform::window
