#pragma once
// The application object that the window event loop drives: on the first resume it makes the
// window (hidden, 800 x 600; a borderless child of a given window; or borderless full screen) and
// the clock view, draws the first frame and shows the window; window events resize, redraw or end
// the loop (closing, and input when `exit_on_input` is set); before each wait it sets the loop's
// deadline from the view. Main thread only. Log target: "tessavane_core::app".
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/src/clock_time.hpp"
#include "core/src/renderer/clock_renderer.hpp"
#include "core/src/settings/map.hpp"
#include "core/src/view.hpp"
#include "platform/window/event_loop.hpp"

namespace tessavane::core {

// The parent window of the preview mode: its raw handle (an X11 window id) and its client size
// in physical pixels, each at least 1.
struct PreviewParent {
    std::uint64_t hwnd = 0;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
};

class App final : public platform::window::EventHandler {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // Logs "Update interval: {} ms" and an empty record.
    App(ViewDescription description, std::uint64_t update_interval_ms,
        std::shared_ptr<const TimeSource> time = system_time_source());
    // Released in this order (the members' order, reversed): the window reference, the view, the
    // description, the settings.
    ~App() override = default;
    App(App&&) = default;
    App& operator=(App&&) = default;

    // The built-in face (or any SVG text).
    static App svg_clock(std::string svg_text, std::uint64_t update_interval_ms);
    // A clock file; the error of ViewDescription::from_path for a kind that is not supported.
    static std::expected<App, std::string> from_file(std::string path, std::uint64_t update_interval_ms);

    void set_settings(SettingsMap settings) { settings_ = std::move(settings); }
    void show_window();

    // The event loop's entries.
    void resumed(platform::window::ActiveEventLoop& loop) override;
    void window_event(platform::window::ActiveEventLoop& loop, const platform::window::WindowEvent& event) override;
    void about_to_wait(platform::window::ActiveEventLoop& loop) override;

    // Set by the host before the loop runs.
    std::optional<PreviewParent> preview;
    bool fullscreen = false;
    bool exit_on_input = false;
    std::optional<ClockTime> simulated_start;

    const std::shared_ptr<platform::window::Window>& window() const { return window_; }
    ClockView* view() { return view_ ? &*view_ : nullptr; }
    bool window_shown() const { return window_shown_; }
    const std::optional<std::pair<double, double>>& cursor_origin() const { return cursor_origin_; }
    const SettingsMap& settings() const { return settings_; }

private:
    void exit_for_input(platform::window::ActiveEventLoop& loop, std::string_view what);

    // Destroyed from the last up: the window reference goes before the view.
    std::shared_ptr<const TimeSource> time_;
    std::optional<std::pair<double, double>> cursor_origin_;
    SettingsMap settings_;
    ViewDescription view_description_;
    std::optional<ClockView> view_;
    std::shared_ptr<platform::window::Window> window_;
    Instant start_;
    std::uint64_t update_interval_ms_ = 1000;
    bool window_shown_ = false;
};

}  // namespace tessavane::core
