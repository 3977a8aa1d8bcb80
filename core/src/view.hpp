#pragma once
// The clock view: what is shown (ViewDescription), the renderer that draws it, and the clock's
// time. On every redraw it installs a finished preparation, decides whether a frame is due, reads
// the time of day, aligns the next regular update to the system clock, fades the night brightness
// over a second and hands brightness and time to the renderer. Main thread only.
// Log target: "tessavane_core::view" (file loading: "tessavane_core::renderer::svg::renderer").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/src/clock_time.hpp"
#include "core/src/night.hpp"
#include "core/src/renderer/clock_renderer.hpp"
#include "core/src/settings/map.hpp"

namespace tessavane::core {

enum class ViewKind : std::uint8_t {
    Svg = 0,
    Swf = 1,
    Lottie = 2,
    Native = 3,
};

// "SVG Clock (metadata-driven)", "Lottie JSON Animation", ...
std::string_view view_kind_name(ViewKind kind);

// Makes a renderer for the window from the settings (a native clock face).
using RendererFactory = std::function<std::expected<std::unique_ptr<ClockRenderer>, RendererError>(
    std::shared_ptr<ClockWindow>, const SettingsMap&)>;

// Where the content comes from.
struct FileSource {
    std::string path;
};
struct TextSource {
    std::string text;
};
struct BytesSource {
    std::span<const std::byte> bytes;  // lives as long as the program
};
struct NativeSource {
    std::shared_ptr<const RendererFactory> factory;
};
using ViewSource = std::variant<FileSource, TextSource, BytesSource, NativeSource>;

struct ViewDescription {
    ViewSource source;
    ViewKind kind = ViewKind::Svg;

    // Detects the kind from the path's extension and logs "Detected format: {}"; the error is
    // detect_view_kind's.
    static std::expected<ViewDescription, std::string> from_path(std::string path);
    // SVG text in memory; logs "Detected format: SVG Clock (metadata-driven)".
    static ViewDescription from_svg_text(std::string text);
};

// The kind of a file by its extension, in any letter case: .svg, .swf, .json and .lottie.
// Error: "Unsupported file format: {path}. Supported: .svg, .swf, .json".
std::expected<ViewKind, std::string> detect_view_kind(std::string_view path);

// The whole clock file as UTF-8 text, or the reason it cannot be read (the system's text, "not a
// regular file", "the file is larger than 64 MiB", "stream did not contain valid UTF-8"). Only
// regular files are read (a folder gives "Is a directory"); the size is bounded.
std::expected<std::string, std::string> read_clock_file(const std::string& path);

// A renderer that is still being prepared while a loading indicator is shown (the SVG clock).
// `poll` is called on every redraw until it answers failed or ready.
class PendingRenderer {
public:
    struct NotReady {};
    struct Failed {
        std::string message;
    };
    struct Ready {
        std::unique_ptr<ClockRenderer> renderer;
    };
    using Poll = std::variant<NotReady, Failed, Ready>;

    virtual ~PendingRenderer() = default;
    virtual Poll poll() = 0;
    // When the loading indicator last presented a frame; none before the first.
    virtual std::optional<std::chrono::steady_clock::time_point> last_loading_frame() const = 0;
};

// The start time of a simulated clock and how much time has run on it.
struct SimulatedTime {
    ClockTime start;
    std::chrono::steady_clock::duration elapsed{};
};

class ClockView {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // The view for the window: a renderer from a native factory, an SVG clock under preparation,
    // or, when no GPU can serve the window, the message screen. Error: when no renderer at all can
    // be made.
    static std::expected<ClockView, RendererError> create(const ViewDescription& description,
                                                          std::shared_ptr<ClockWindow> window,
                                                          const SettingsMap& settings, std::uint64_t update_interval_ms,
                                                          std::shared_ptr<const TimeSource> time = system_time_source());

    // Starts the SVG clock's preparation for a description of kind Svg: reads a file source,
    // takes a text source. Errors (Other): the kinds without a renderer, "Failed to load SVG: {}",
    // "SVG content cannot be loaded from raw bytes", and those of the GPU clock's creation.
    static std::expected<std::unique_ptr<PendingRenderer>, RendererError> create_renderer(
        const ViewDescription& description, std::shared_ptr<ClockWindow> window, const SettingsMap& settings,
        std::shared_ptr<const TimeSource> time = system_time_source());

    // A view that draws with `renderer` from the start, or one that waits for `pending`.
    static ClockView with_renderer(std::unique_ptr<ClockRenderer> renderer, bool always_redraw,
                                   const SettingsMap& settings, std::uint64_t update_interval_ms,
                                   std::shared_ptr<const TimeSource> time = system_time_source());
    static ClockView with_preparation(std::unique_ptr<PendingRenderer> pending, bool always_redraw,
                                      const SettingsMap& settings, std::uint64_t update_interval_ms,
                                      std::shared_ptr<const TimeSource> time = system_time_source());

    // Installs a finished preparation and ticks; the error text of a failed preparation.
    std::expected<void, std::string> update();
    // Draws a frame when one is due (the regular update, the first frame, a brightness fade, the
    // renderer's own deadline, or every tick with always_redraw).
    void tick();
    // When the view next wants a frame of its own (renderer deadline, 16 ms steps of a fade);
    // none when it only waits for next_update.
    std::optional<Instant> next_wakeup() const;

    // Runs the clock from `start` on, with no time elapsed.
    void set_simulated(ClockTime start);

    PendingRenderer* preparation() const { return preparation_.get(); }
    ClockRenderer* renderer() const { return renderer_.get(); }
    std::optional<std::pair<std::uint32_t, std::uint32_t>>& pending_resize() { return pending_resize_; }
    Instant next_update() const { return next_update_; }
    float brightness() const { return brightness_; }
    bool always_redraw() const { return always_redraw_; }
    const NightSettings& night() const { return night_; }

    // The brightness target for an hour of the day: night mode, schedule and night brightness.
    static float night_target(const NightSettings& night, std::uint32_t hour);
    // The first regular update after `now`: (I - U mod I) + 5 ms ahead, I the interval (at least
    // 1 ms), U the system clock's milliseconds since the epoch (0 before it).
    static Instant next_update_after(Instant now, std::chrono::system_clock::time_point system_now,
                                     std::uint64_t update_interval_ms);
    // The simulated clock's time: its start plus its elapsed time, on a 24-hour dial.
    static ClockTime simulated_clock_time(const SimulatedTime& simulated);

private:
    ClockView(const SettingsMap& settings, std::uint64_t update_interval_ms, std::shared_ptr<const TimeSource> time);
    float fade_value(Instant now) const;

    std::shared_ptr<const TimeSource> time_;
    std::unique_ptr<PendingRenderer> preparation_;
    std::unique_ptr<ClockRenderer> renderer_;
    Instant next_update_;
    Instant start_;
    Instant last_frame_;
    Instant last_tick_;
    std::optional<Instant> fade_start_;
    float fade_from_ = 1.0f;
    float fade_to_ = 1.0f;
    std::optional<SimulatedTime> simulated_;
    NightSettings night_;
    std::uint64_t update_interval_ms_ = 1000;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_resize_;
    float brightness_ = 1.0f;
    bool always_redraw_ = false;
    bool first_frame_logged_ = false;
};

}  // namespace tessavane::core
