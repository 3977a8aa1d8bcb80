/*
 * Turns SDL's event queue into calls on one EventHandler. Each pass of run() hands out the flagged
 * redraws, lets about_to_wait set a deadline, waits for one event and then drains the queue
 * through dispatch(), which translates it and passes it to deliver(). exit() only sets exiting_,
 * which is checked between these steps, so the loop ends once the current handler call returns.
 * Windows are held weakly: whoever took the shared_ptr from create_window decides how long one
 * lives.
 */
#include "platform/window/event_loop.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tessavane::platform::window {

int wait_timeout_ms(std::chrono::steady_clock::duration remaining) {
    using namespace std::chrono;
    if (remaining <= steady_clock::duration::zero()) return 0;
    // A day is 86,400,000 ms and fits an int; a deadline 30 days off would be 2,592,000,000 ms and
    // would not.
    constexpr auto cap = hours(24);
    if (remaining >= cap) return static_cast<int>(duration_cast<milliseconds>(cap).count());
    // 1.2 ms left gives 2; rounding down would give 1 and end the wait too soon.
    return static_cast<int>(ceil<milliseconds>(remaining).count());
}

std::expected<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
    if (auto video = init_video(); !video) return std::unexpected(video.error());
    // The raw X events tell real keys from synthetic ones and bring a foreign parent's end.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return std::unique_ptr<EventLoop>(new EventLoop());
}

EventLoop::~EventLoop() = default;

std::expected<std::shared_ptr<Window>, std::string> EventLoop::create_window(const WindowOptions& options) {
    auto window = Window::create(options);
    if (!window) return window;
    std::erase_if(windows_, [](const std::weak_ptr<Window>& w) { return w.expired(); });
    windows_.push_back(*window);
    return window;
}

std::shared_ptr<Window> EventLoop::find(std::uint32_t id) const {
    for (const auto& weak : windows_) {
        if (auto window = weak.lock(); window && window->id() == id) return window;
    }
    return nullptr;
}

void EventLoop::deliver(EventHandler& handler, const WindowEvent& event) {
    // When one DestroyNotify ends several windows, an exit() on the first keeps the rest from the
    // handler.
    if (exiting_) return;
    handler.window_event(*this, event);
}

void EventLoop::dispatch(EventHandler& handler, const SDL_Event& event) {
    using Kind = WindowEvent::Kind;
    // Any event clears the flag, so a raw key vouches only for the event right after it: KeyPress
    // then SDL_KEYDOWN gives synthetic = false, a lone SDL_KEYDOWN gives true.
    const bool raw_key_before = std::exchange(raw_key_pending_, false);
    WindowEvent out;
    switch (event.type) {
        case SDL_SYSWMEVENT: {
            if (event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
            const XEvent& x = event.syswm.msg->msg.x11.event;
            if (x.type == KeyPress || x.type == KeyRelease) {
                raw_key_pending_ = true;
                return;
            }
            if (x.type != DestroyNotify) return;
            for (const auto& weak : windows_) {
                auto window = weak.lock();
                // A window already marked is skipped: parent and child may each bring a
                // DestroyNotify, yet Destroyed goes out once per window.
                if (!window || window->destroyed()) continue;
                const unsigned long gone = x.xdestroywindow.window;
                // No X window has the id 0, which x11_parent() gives for a window without a parent.
                if (gone != window->x11_window() && gone != window->x11_parent()) continue;
                // Marked before the handler runs, so that calls it makes on the window, such as
                // show(), already skip their X requests.
                window->note_destroyed();
                deliver(handler, {.kind = Kind::Destroyed, .window_id = window->id()});
            }
            return;
        }
        case SDL_WINDOWEVENT: {
            auto window = find(event.window.windowID);
            out.window_id = event.window.windowID;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    out.kind = Kind::Resized;
                    int w = event.window.data1;
                    int h = event.window.data2;
                    // The event's own numbers are in window units; physical pixels are asked from
                    // SDL when the window is still there. The report also ends the size
                    // set_fullscreen() put in place.
                    if (window) {
                        window->note_size_reported();
                        SDL_GetWindowSizeInPixels(window->sdl_window(), &w, &h);
                    }
                    out.width = static_cast<std::uint32_t>(std::max(w, 0));
                    out.height = static_cast<std::uint32_t>(std::max(h, 0));
                    break;
                }
                case SDL_WINDOWEVENT_EXPOSED:
                    // Several exposes in one drain only set the same flag and lead to a single
                    // redraw in the next pass.
                    if (window) window->request_redraw();
                    return;
                case SDL_WINDOWEVENT_CLOSE:
                    out.kind = Kind::CloseRequested;
                    break;
                default:
                    out.kind = Kind::Other;  // RESIZED comes with SIZE_CHANGED; the rest is not handled
                    break;
            }
            break;
        }
        case SDL_QUIT:
            // SDL_QUIT names no window, so window_id stays 0. It can follow the last window's own
            // CLOSE, which gives the handler CloseRequested twice.
            out.kind = Kind::CloseRequested;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out.kind = Kind::Keyboard;
            out.window_id = event.key.windowID;
            out.pressed = event.type == SDL_KEYDOWN;
            out.synthetic = !raw_key_before;
            break;
        case SDL_MOUSEMOTION: {
            out.kind = Kind::CursorMoved;
            out.window_id = event.motion.windowID;
            int x = 0;
            int y = 0;
            // Read at dispatch time and not from the event, so several queued motions can report
            // the same, latest position.
            SDL_GetGlobalMouseState(&x, &y);
            out.x = x;
            out.y = y;
            break;
        }
        case SDL_MOUSEWHEEL:
            out.kind = Kind::MouseWheel;
            out.window_id = event.wheel.windowID;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out.kind = Kind::MouseButton;
            out.window_id = event.button.windowID;
            out.pressed = event.type == SDL_MOUSEBUTTONDOWN;
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
            out.kind = Kind::Touch;
            out.window_id = event.tfinger.windowID;
            // SDL normalises finger positions, usually 0 to 1 across the window, so these are not
            // pixels as in CursorMoved.
            out.x = event.tfinger.x;
            out.y = event.tfinger.y;
            break;
        default:
            out.kind = Kind::Other;
            break;
    }
    deliver(handler, out);
}

std::expected<void, std::string> EventLoop::run(EventHandler& handler) {
    using clock = std::chrono::steady_clock;
    exiting_ = false;
    handler.resumed(*this);
    SDL_Event event;
    while (!exiting_) {
        for (const auto& weak : windows_) {
            if (exiting_) break;
            auto window = weak.lock();
            // The flag is cleared before the handler draws, so a request made while drawing
            // survives and brings another redraw in the next pass.
            if (window && window->take_redraw_request()) {
                deliver(handler, {.kind = WindowEvent::Kind::RedrawRequested, .window_id = window->id()});
            }
        }
        if (exiting_) break;
        deadline_.reset();
        handler.about_to_wait(*this);
        if (exiting_) break;

        const bool redraw_pending = std::any_of(windows_.begin(), windows_.end(), [](const std::weak_ptr<Window>& w) {
            auto window = w.lock();
            return window && window->redraw_requested();
        });
        int got = 0;
        if (redraw_pending) {
            got = SDL_PollEvent(&event);
        } else if (deadline_) {
            // SDL counts the wait in whole milliseconds of its own tick and may give up to one
            // early: wait again for what is left rather than wake the handler before its deadline.
            for (;;) {
                const int timeout = wait_timeout_ms(*deadline_ - clock::now());
                if (timeout == 0) {
                    got = SDL_PollEvent(&event);
                    break;
                }
                // Counts blocking waits, repeats for the same deadline included; polls do not
                // count.
                ++wake_ups_;
                got = SDL_WaitEventTimeout(&event, timeout);
                if (got == 1 || clock::now() >= *deadline_) break;
            }
        } else {
            ++wake_ups_;
            got = SDL_WaitEvent(&event);
        }
        while (got == 1 && !exiting_) {
            dispatch(handler, event);
            got = SDL_PollEvent(&event);
        }
    }
    return {};
}

}  // namespace tessavane::platform::window
