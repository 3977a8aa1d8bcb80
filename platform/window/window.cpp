#include "platform/window/window.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>

#include <fmt/format.h>

namespace tessavane::platform::window {

namespace {

std::atomic<std::uint64_t> x_error_count{0};

int record_x_error(Display*, XErrorEvent*) {
    x_error_count.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Installed once, for the rest of the process: a window may be released after the event loop,
// and any X request on a window that is already gone (a child whose parent was destroyed, a
// window destroyed by another client) would otherwise end the process.
void install_x_error_handler() { XSetErrorHandler(record_x_error); }

struct X11Handles {
    void* display = nullptr;
    unsigned long window = 0;
};

std::expected<X11Handles, std::string> x11_handles(SDL_Window* sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return std::unexpected(fmt::format("The window has no X11 handle: {}", SDL_GetError()));
    }
    return X11Handles{info.info.x11.display, info.info.x11.window};
}

// A child of the foreign window `parent`, made on our own connection (SDL offers no way to make
// one). Errors come back through the recording handler and are checked after a round trip.
std::expected<::Window, std::string> create_child(Display* display, const ParentWindow& parent) {
    const auto errors_before = x_error_count.load();
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display, static_cast<::Window>(parent.xid), &attributes);
    XSync(display, False);
    if (status == 0 || x_error_count.load() != errors_before) {
        return std::unexpected(fmt::format("The parent window 0x{:x} does not exist or is not a window", parent.xid));
    }
    if (attributes.c_class != InputOutput) {
        return std::unexpected(fmt::format("The parent window 0x{:x} cannot hold a drawn window", parent.xid));
    }
    XSetWindowAttributes set{};
    set.background_pixel = BlackPixel(display, DefaultScreen(display));
    set.border_pixel = 0;
    const unsigned width = parent.width == 0 ? 1u : parent.width;
    const unsigned height = parent.height == 0 ? 1u : parent.height;
    const ::Window child = XCreateWindow(display, static_cast<::Window>(parent.xid), parent.x, parent.y, width, height,
                                         0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWBackPixel | CWBorderPixel, &set);
    XSync(display, False);
    if (child == 0 || x_error_count.load() != errors_before) {
        return std::unexpected(fmt::format("Failed to create a window inside the window 0x{:x}", parent.xid));
    }
    return child;
}

}  // namespace

std::expected<void, std::string> init_video() {
    if ((SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO) != 0) return {};
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return std::unexpected(fmt::format("Failed to initialise the video subsystem: {}", SDL_GetError()));
    }
    // After SDL's own (its safety net hands every error on to Xlib's default, which exits).
    install_x_error_handler();
    return {};
}

std::uint64_t x_errors_recorded() { return x_error_count.load(); }

std::expected<std::shared_ptr<Window>, std::string> Window::create(const WindowOptions& options) {
    if (auto video = init_video(); !video) return std::unexpected(video.error());
    if (options.width == 0 || options.height == 0 || options.width > 16384 || options.height > 16384) {
        return std::unexpected(fmt::format("A window of {}x{} pixels cannot be made", options.width, options.height));
    }
    std::shared_ptr<Window> window(new Window());

    if (options.parent) {
        Display* own = XOpenDisplay(nullptr);
        if (own == nullptr) return std::unexpected(std::string("Failed to open the X display"));
        window->own_display_ = own;  // closed by the destructor from here on
        ParentWindow parent = *options.parent;
        auto child = create_child(own, parent);
        if (!child) return std::unexpected(child.error());
        SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_VULKAN, "1");
        SDL_Window* sdl = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(*child)));
        if (sdl == nullptr) {
            XDestroyWindow(own, *child);
            XSync(own, False);
            return std::unexpected(fmt::format("Failed to create a window: {}", SDL_GetError()));
        }
        window->window_ = sdl;
        auto handles = x11_handles(sdl);
        if (!handles) return std::unexpected(handles.error());
        window->display_ = handles->display;
        window->xwindow_ = *child;
        window->parent_ = static_cast<unsigned long>(parent.xid);
        // SDL selects nothing on a foreign window: ask its connection for what the loop handles,
        // and for the parent's structure events, whose DestroyNotify is the only sign that the
        // parent went away. No pointer events: a child is only ever the preview, which looks at
        // no input, and a window with SDL's mouse focus gets a cursor request from SDL whenever
        // that focus moves (on the crossing that the parent's destruction itself causes, and in
        // SDL_DestroyWindow), which fails once another client has destroyed it.
        auto* sdl_display = static_cast<Display*>(handles->display);
        XSelectInput(sdl_display, *child,
                     ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | FocusChangeMask);
        XSelectInput(sdl_display, window->parent_, StructureNotifyMask);
        XSync(sdl_display, False);
        SDL_SetWindowTitle(sdl, options.title.c_str());
        if (options.visible) window->show();
        return window;
    }

    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (!options.decorations) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       static_cast<int>(options.width), static_cast<int>(options.height), flags);
    if (sdl == nullptr) return std::unexpected(fmt::format("Failed to create a window: {}", SDL_GetError()));
    window->window_ = sdl;
    auto handles = x11_handles(sdl);
    if (!handles) return std::unexpected(handles.error());
    window->display_ = handles->display;
    window->xwindow_ = handles->window;
    return window;
}

Window::~Window() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (own_display_ != nullptr) {
        auto* own = static_cast<Display*>(own_display_);
        if (xwindow_ != 0 && !destroyed_) XDestroyWindow(own, xwindow_);
        XCloseDisplay(own);
    }
}

void Window::show() {
    if (destroyed_) return;
    if (own_display_ != nullptr) {
        // A foreign window: SDL_ShowWindow would wait for a map that it does not select.
        auto* display = static_cast<Display*>(display_);
        XMapWindow(display, xwindow_);
        XFlush(display);
        shown_child_ = true;
        return;
    }
    SDL_ShowWindow(window_);
}

bool Window::visible() const {
    if (own_display_ != nullptr) return shown_child_ && !destroyed_;
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0;
}

void Window::set_fullscreen() {
    if (own_display_ != nullptr || destroyed_) return;  // a child stays inside its parent
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect bounds{};
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        size_override_ = std::pair{static_cast<std::uint32_t>(bounds.w), static_cast<std::uint32_t>(bounds.h)};
        // Without a window manager nobody acts on SDL's full-screen request (SDL then reports the
        // display's size while the X window keeps its own): cover the display first, borderless.
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
    }
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

std::pair<std::uint32_t, std::uint32_t> Window::inner_size() const {
    if (size_override_) return *size_override_;
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return {static_cast<std::uint32_t>(w < 0 ? 0 : w), static_cast<std::uint32_t>(h < 0 ? 0 : h)};
}

std::uint32_t Window::id() const { return SDL_GetWindowID(window_); }

}  // namespace tessavane::platform::window
