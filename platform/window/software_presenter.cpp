/*
 * Lends the caller a block of pixels and then puts it on screen without a GPU. buffer() hands out
 * the window surface itself when its format fits, or the staging_ vector when it does not;
 * present() converts staging_ into the surface if that was the case, then has SDL show the
 * surface. The two calls share locked_ and staging_pending_, so they belong in pairs: buffer(),
 * fill, present().
 */
#include "platform/window/software_presenter.hpp"

#include <SDL2/SDL.h>

#include <fmt/format.h>

#include <new>
#include <string_view>

namespace tessavane::platform::window {

std::expected<void, std::string> check_presenter_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > MAX_PRESENTER_SIDE || height > MAX_PRESENTER_SIDE) {
        return std::unexpected(fmt::format(
            "The surface size {}x{} is out of range: each side must be 1 to {} pixels", width, height,
            MAX_PRESENTER_SIDE));
    }
    return {};
}

namespace {

// No X request is made on a window that the X server has destroyed (a child whose parent went away).
constexpr std::string_view WINDOW_GONE = "The window no longer exists";

// A surface whose pixels are 0x00RRGGBB words that can be written in place.
bool takes_words(const SDL_Surface* surface) {
    // buffer() divides the pitch by 4 to count it in pixels, so a row must be a whole number of
    // words long.
    return surface->format->format == SDL_PIXELFORMAT_RGB888 && surface->pitch % 4 == 0 &&
           surface->pixels != nullptr;
}

std::expected<SDL_Surface*, std::string> window_surface(SDL_Window* window) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) return std::unexpected(fmt::format("Failed to get the window surface: {}", SDL_GetError()));
    if (surface->w <= 0 || surface->h <= 0) return std::unexpected(std::string("The window surface has no pixels"));
    return surface;
}

}  // namespace

std::expected<std::unique_ptr<SoftwarePresenter>, std::string> SoftwarePresenter::create(std::shared_ptr<Window> window) {
    if (window == nullptr || window->sdl_window() == nullptr) {
        return std::unexpected(std::string("There is no window to draw into"));
    }
    if (window->destroyed()) return std::unexpected(std::string(WINDOW_GONE));
    // SDL would otherwise back the window surface with an OpenGL texture where it can, which
    // recreates the window; the plain X11 image path is the one that needs no GPU at all.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Fetched only to learn whether the window can give a surface; the pointer is dropped. The
    // hint comes first because SDL reads it while making this surface.
    auto surface = window_surface(window->sdl_window());
    if (!surface) return std::unexpected(std::move(surface.error()));
    return std::unique_ptr<SoftwarePresenter>(new SoftwarePresenter(std::move(window)));
}

// Runs before window_ is let go, which may destroy the window and its surface.
SoftwarePresenter::~SoftwarePresenter() { unlock(); }

void SoftwarePresenter::unlock() {
    if (locked_ != nullptr) {
        SDL_UnlockSurface(static_cast<SDL_Surface*>(locked_));
        locked_ = nullptr;
    }
}

std::expected<void, std::string> SoftwarePresenter::resize(std::uint32_t width, std::uint32_t height) {
    auto fits = check_presenter_size(width, height);
    if (!fits) return fits;
    // SDL sizes the surface after the window itself; buffer() fetches it again every frame.
    width_ = width;
    height_ = height;
    return {};
}

std::expected<FrameBuffer, std::string> SoftwarePresenter::buffer() {
    // A second buffer() without present() gives up the earlier frame: its lock and its staging
    // mark both end here.
    unlock();
    staging_pending_ = false;
    if (window_->destroyed()) return std::unexpected(std::string(WINDOW_GONE));
    auto surface = window_surface(window_->sdl_window());
    if (!surface) return std::unexpected(std::move(surface.error()));
    SDL_Surface* s = *surface;
    const auto w = static_cast<std::uint32_t>(s->w);
    const auto h = static_cast<std::uint32_t>(s->h);
    if (takes_words(s)) {
        if (SDL_MUSTLOCK(s)) {
            if (SDL_LockSurface(s) != 0) return std::unexpected(fmt::format("Failed to lock the window surface: {}", SDL_GetError()));
            locked_ = s;
        }
        // A pitch of 3264 bytes becomes 816 pixels, so rows of an 800-pixel surface can have 16
        // unused pixels at the end.
        return FrameBuffer{static_cast<std::uint32_t*>(s->pixels), w, h, static_cast<std::size_t>(s->pitch) / 4};
    }
    try {
        // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
        staging_.assign(static_cast<std::size_t>(w) * h, 0);
    } catch (const std::bad_alloc&) {
        staging_ = {};
        return std::unexpected(fmt::format("Out of memory for a frame of {}x{} pixels", w, h));
    }
    staging_pending_ = true;
    return FrameBuffer{staging_.data(), w, h, w};
}

std::expected<void, std::string> SoftwarePresenter::present() {
    unlock();
    if (window_->destroyed()) return std::unexpected(std::string(WINDOW_GONE));
    SDL_Window* window = window_->sdl_window();
    if (staging_pending_) {
        // Cleared before anything can fail, so a failed frame is not converted by a later
        // present().
        staging_pending_ = false;
        auto surface = window_surface(window);
        if (!surface) return std::unexpected(std::move(surface.error()));
        SDL_Surface* s = *surface;
        // The conversion reads w * h pixels from staging_: had the window grown from 800x600 to
        // 1024x768, it would read 786432 out of 480000.
        if (static_cast<std::size_t>(s->w) * static_cast<std::size_t>(s->h) != staging_.size()) {
            return std::unexpected(std::string("The window surface changed size before the frame was shown"));
        }
        if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) {
            return std::unexpected(fmt::format("Failed to lock the window surface: {}", SDL_GetError()));
        }
        const int converted = SDL_ConvertPixels(s->w, s->h, SDL_PIXELFORMAT_RGB888, staging_.data(), s->w * 4,
                                                s->format->format, s->pixels, s->pitch);
        // Unlocked before the result is looked at, so a failed conversion does not leave the
        // surface locked.
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        if (converted != 0) return std::unexpected(fmt::format("Failed to convert the frame: {}", SDL_GetError()));
    }
    if (SDL_UpdateWindowSurface(window) != 0) {
        return std::unexpected(fmt::format("Failed to update the window: {}", SDL_GetError()));
    }
    return {};
}

}  // namespace tessavane::platform::window
