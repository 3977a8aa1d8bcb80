/*
 * Drives one clock window from the event loop's callbacks. The first resume builds a hidden window
 * and a view on it, and stores the two together, so code that finds a view may also use the
 * window. From then on a redraw event advances the view, and the step before each wait decides
 * between asking for a redraw now and sleeping until a deadline. A false result from the view's
 * update ends the loop. Times come from the shared time source's monotonic clock.
 */
#include "core/src/app.hpp"

#include <cmath>

#include "core/src/timing.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core {

namespace logging = platform::log;
using platform::window::WindowEvent;

namespace {

constexpr std::string_view APP = "tessavane_core::app";
// Counted from the construction of App, not from the creation of the window.
constexpr auto SHOW_AT_LATEST = std::chrono::seconds(3);
constexpr auto HIDDEN_STEP = std::chrono::milliseconds(100);
constexpr auto LOADING_STEP = std::chrono::milliseconds(16);
// In the units of the cursor events, measured as a straight line from the first position seen.
constexpr double CURSOR_SLACK = 10.0;

}  // namespace

// A null time source falls back to the system one. start_ reads time_, which works because time_
// is declared first in the class and so is initialised before it.
App::App(ViewDescription description, std::uint64_t update_interval_ms, std::shared_ptr<const TimeSource> time)
    : time_(time ? std::move(time) : system_time_source()),
      view_description_(std::move(description)),
      start_(time_->monotonic_now()),
      update_interval_ms_(update_interval_ms) {
    logging::info(APP, "Update interval: {} ms", update_interval_ms);
    logging::info(APP, "");
}

App App::svg_clock(std::string svg_text, std::uint64_t update_interval_ms) {
    return App(ViewDescription::from_svg_text(std::move(svg_text)), update_interval_ms);
}

std::expected<App, std::string> App::from_file(std::string path, std::uint64_t update_interval_ms) {
    auto description = ViewDescription::from_path(std::move(path));
    if (!description) return std::unexpected(std::move(description.error()));
    return App(std::move(*description), update_interval_ms);
}

// Safe to call repeatedly: the flag stays false while there is no window, so a later call can
// still show it.
void App::show_window() {
    if (window_shown_ || !window_) return;
    window_->show();
    window_shown_ = true;
}

void App::resumed(platform::window::ActiveEventLoop& loop) {
    if (window_) return;
    PhaseTimer timer("Resume");
    platform::window::WindowOptions options;
    options.title = "Tessavane";
    options.width = 800;
    options.height = 600;
    options.visible = false;
    // A handle of 0 counts as no preview and keeps the 800 x 600 window. A zero width or height is
    // raised to 1 for both the parent and the child.
    if (preview && preview->hwnd != 0) {
        options.parent = platform::window::ParentWindow{preview->hwnd, std::max(preview->width, 1u),
                                                        std::max(preview->height, 1u), 0, 0};
        options.width = options.parent->width;
        options.height = options.parent->height;
        options.decorations = false;
    }
    auto created = loop.create_window(options);
    if (!created) {
        logging::error(APP, "Failed to create the window: {}", created.error());
        loop.exit();
        return;
    }
    std::shared_ptr<platform::window::Window> window = std::move(*created);
    if (fullscreen) window->set_fullscreen();
    timer.mark("window creation");

    auto view = ClockView::create(view_description_, std::make_shared<PlatformClockWindow>(window), settings_,
                                  update_interval_ms_, time_);
    if (!view) {
        logging::error(APP, "Renderer creation failed: {}", view.error().message);
        loop.exit();
        return;
    }
    // Comes before the first update() so that the first frame already has the simulated time.
    if (simulated_start) view->set_simulated(*simulated_start);
    timer.mark("renderer setup");
    timer.total();

    // Stored after both creations succeeded; a failure above leaves both members empty.
    window_ = std::move(window);
    view_.emplace(std::move(*view));

    if (!view_->update()) {
        loop.exit();
        return;
    }
    show_window();
    window_->request_redraw();
}

void App::exit_for_input(platform::window::ActiveEventLoop& loop, std::string_view what) {
    logging::info(APP, "Exiting: {}", what);
    loop.exit();
}

void App::window_event(platform::window::ActiveEventLoop& loop, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::Resized:
            if (!view_) return;
            if (ClockRenderer* renderer = view_->renderer()) {
                renderer->resize(event.width, event.height);
            } else {
                // Without a renderer the size is kept in the view; a newer resize replaces an
                // older one.
                view_->pending_resize() = std::pair{event.width, event.height};
            }
            return;
        case WindowEvent::Kind::CloseRequested:
        case WindowEvent::Kind::Destroyed:
            logging::info(APP, "Window closed");
            loop.exit();
            return;
        case WindowEvent::Kind::Keyboard:
            if (event.synthetic || !exit_on_input) return;
            exit_for_input(loop, "key pressed");
            return;
        case WindowEvent::Kind::CursorMoved: {
            if (!exit_on_input) return;
            // The first move just records the origin, so a position reported at startup doesn't
            // end the loop.
            if (!cursor_origin_) {
                cursor_origin_ = std::pair{event.x, event.y};
                return;
            }
            const double dx = event.x - cursor_origin_->first;
            const double dy = event.y - cursor_origin_->second;
            // From (100, 100), a move to (106, 108) is exactly 10 away and is tolerated; (107,
            // 108) is about 10.6 away and exits.
            if (std::sqrt(dx * dx + dy * dy) > CURSOR_SLACK) exit_for_input(loop, "mouse moved");
            return;
        }
        case WindowEvent::Kind::MouseWheel:
        case WindowEvent::Kind::MouseButton:
        case WindowEvent::Kind::Touch:
            if (exit_on_input) exit_for_input(loop, "mouse or touch input");
            return;
        case WindowEvent::Kind::RedrawRequested:
            if (view_ && !view_->update()) loop.exit();
            show_window();
            return;
        case WindowEvent::Kind::Other:
            return;
    }
}

void App::about_to_wait(platform::window::ActiveEventLoop& loop) {
    const Instant now = time_->monotonic_now();
    if (window_ && !window_shown_) {
        // At exactly three seconds the window still waits; past that it is shown even if no frame
        // was drawn.
        if (now - start_ > SHOW_AT_LATEST) {
            show_window();
        } else {
            loop.set_deadline(now + HIDDEN_STEP);
        }
    }
    if (!view_) return;
    // While a renderer is being prepared, each pass requests a redraw and skips the normal
    // schedule. With no loading frame yet, the deadline is now.
    if (const PendingRenderer* preparation = view_->preparation()) {
        const auto last = preparation->last_loading_frame();
        loop.set_deadline(last ? *last + LOADING_STEP : now);
        window_->request_redraw();
        return;
    }
    // A wakeup given by the view takes precedence over next_update(). A time equal to now counts
    // as due in both cases.
    if (const auto wake = view_->next_wakeup()) {
        if (now < *wake) {
            loop.set_deadline(*wake);
        } else {
            window_->request_redraw();
        }
        return;
    }
    if (view_->next_update() > now) {
        loop.set_deadline(view_->next_update());
    } else {
        window_->request_redraw();
    }
}

}  // namespace tessavane::core
