/*
 * Runs the program's modes. The three clock modes follow one path: create the event loop, build
 * the App, give it the settings from assemble_settings, then hand both to run_clock, which owns
 * them until the end; the saver and the file view pass through run_full_screen on the way. The
 * file view also has its SVG checked before the loop exists. The settings mode uses no event loop
 * of its own: it loads the stored values, shows the dialog and saves what comes back.
 */
#include "windows/src/modes.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/app.hpp"
#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/text.hpp"
#include "core/src/view.hpp"
#include "platform/log/log.hpp"
#include "platform/window/cursor.hpp"
#include "platform/window/event_loop.hpp"
#include "platform/x11/window_query.hpp"
#include "windows/src/command_line.hpp"
#include "windows/src/config_dialog.hpp"
#include "windows/src/face_check.hpp"
#include "windows/src/options.hpp"
#include "windows/src/settings_store.hpp"

namespace tessavane::host {

namespace logging = platform::log;
using platform::window::EventLoop;

namespace {

constexpr std::string_view HOST = "tessavane_windows";

// "Error: " and the diagnostic text on standard error, the end of a mode with exit code 1.
int fail(std::string_view text) {
    const std::string line = "Error: " + core::to_valid_utf8(text) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

// Runs the loop with the object, then releases the loop before the object.
int run_clock(std::unique_ptr<EventLoop> loop, std::unique_ptr<core::App> app) {
    // The outcome outlives both objects, so an error is printed only after the loop and the
    // application are torn down.
    auto ran = loop->run(*app);
    loop.reset();
    app.reset();
    if (!ran) return fail(ran.error());
    return 0;
}

// The screen saver and the file viewer: full screen, no cursor, ended by any input.
int run_full_screen(std::unique_ptr<EventLoop> loop, std::unique_ptr<core::App> app) {
    platform::window::hide_cursor();
    app->fullscreen = true;
    app->exit_on_input = true;
    return run_clock(std::move(loop), std::move(app));
}

// A description whose renderer cannot be made, with this text: the view then fails as for any
// file that cannot be drawn, through the application object's record.
core::ViewDescription refused_description(std::string text) {
    auto factory = std::make_shared<const core::RendererFactory>(
        [text = std::move(text)](std::shared_ptr<core::ClockWindow>, const core::SettingsMap&)
            -> std::expected<std::unique_ptr<core::ClockRenderer>, core::RendererError> {
            // The text is copied, not moved, so the factory gives the same error each time it is
            // called.
            return std::unexpected(core::RendererError::other(text));
        });
    return core::ViewDescription{core::NativeSource{std::move(factory)}, core::ViewKind::Svg};
}

}  // namespace

core::SettingsMap assemble_settings(std::span<const std::string> arguments) {
    // The order decides who wins: arguments overwrite stored values, defaults fill only the names
    // still missing, and "auto" is resolved last because an earlier step may have supplied it. A
    // stored size of 80 with 70 on the command line gives 70; with neither, the default 90
    // applies.
    core::SettingsMap settings = load_settings(PRODUCT_NAME, CLOCK_OPTIONS);
    // The min keeps an empty argument list from stepping past its end. A clock path or window
    // handle stays in the list and is left to the parser.
    std::vector<std::string> after_program(arguments.begin() + std::min<std::size_t>(1, arguments.size()),
                                           arguments.end());
    settings.merge(core::parse_option_arguments(std::move(after_program), CLOCK_OPTIONS));
    settings.insert_defaults(CLOCK_OPTIONS);
    settings.resolve_auto_time_format();
    return settings;
}

int run_saver(std::span<const std::string> arguments) {
    auto loop = EventLoop::create();
    if (!loop) return fail(loop.error());
    auto app = std::make_unique<core::App>(core::App::svg_clock(std::string(core::BUILTIN_CLOCK_SVG), UPDATE_INTERVAL_MS));
    app->set_settings(assemble_settings(arguments));
    return run_full_screen(std::move(*loop), std::move(app));
}

int run_file(std::span<const std::string> arguments) {
    // The caller must pass at least two arguments, as this one is read unconditionally.
    const std::string& path = arguments[1];
    auto description = core::ViewDescription::from_path(path);
    if (!description) return fail(description.error());
    core::SettingsMap settings = assemble_settings(arguments);
    // The check forks: it runs while this process has a single thread, before the event loop
    // (SDL) and the renderer's workers exist.
    if (description->kind == core::ViewKind::Svg) {
        // A refusal swaps the description instead of returning, so the mode carries on and the
        // view itself fails with the text.
        if (auto refused = check_clock_file(path, settings)) description = refused_description(std::move(*refused));
    }
    auto loop = EventLoop::create();
    if (!loop) return fail(loop.error());
    auto app = std::make_unique<core::App>(std::move(*description), UPDATE_INTERVAL_MS);
    app->set_settings(std::move(settings));
    return run_full_screen(std::move(*loop), std::move(app));
}

int run_preview(std::span<const std::string> arguments) {
    if (arguments.size() < 3) {
        logging::error(HOST, "Preview mode requires window handle");
        return 1;
    }
    auto loop = EventLoop::create();
    if (!loop) return fail(loop.error());
    auto app = std::make_unique<core::App>(core::App::svg_clock(std::string(core::BUILTIN_CLOCK_SVG), UPDATE_INTERVAL_MS));
    app->set_settings(assemble_settings(arguments));
    const std::string& handle_text = arguments[2];
    const auto handle = read_window_handle(handle_text);
    std::optional<platform::x11::ClientSize> size;
    if (handle) {
        auto queried = platform::x11::window_client_size(*handle);
        if (queried) {
            size = *queried;
        } else {
            logging::debug(HOST, "Preview window {}: {}", *handle, queried.error());
        }
    }
    if (handle && size) {
        app->preview = core::PreviewParent{*handle, size->width, size->height};
    } else {
        // Reached both when the text is no handle and when the window gives no size. `preview` is
        // left unset and the clock still runs.
        logging::error(HOST, "Invalid preview window handle: {}", handle_text);
    }
    return run_clock(std::move(*loop), std::move(app));
}

int run_settings() {
    // Read straight from the store, not through assemble_settings: command-line overrides and
    // filled-in defaults would otherwise reach the dialog as if they were stored and be saved on
    // OK.
    const auto stored = load_settings(PRODUCT_NAME, CLOCK_OPTIONS);
    auto shown = show_settings_dialog(PRODUCT_NAME, PRODUCT_VERSION, COPYRIGHT_LINE, CLOCK_OPTIONS, stored);
    if (!shown) {
        logging::error(HOST, "Cannot show settings dialog: {}", shown.error());
        return 0;
    }
    // The outer level was a toolkit error; the inner one tells whether OK gave a map. Without one
    // nothing is written.
    if (!*shown) return 0;
    if (auto saved = save_settings(PRODUCT_NAME, CLOCK_OPTIONS, **shown); !saved) {
        logging::error(HOST, "Cannot save settings: {}", saved.error());
    }
    return 0;
}

}  // namespace tessavane::host
