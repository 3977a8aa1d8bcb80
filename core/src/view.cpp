/*
 * Takes a clock face from its description to drawn frames. A native face comes ready from its
 * factory, while an SVG face starts as a preparation that update() polls until it yields a
 * renderer. From then on update() runs tick(), which decides whether to draw, works out the time
 * and the night brightness, and renders. tick() leaves behind the last frame, the brightness and
 * the fade, from which next_wakeup() finds the next fade step or renderer deadline. Without a GPU
 * a message is shown in place of the clock.
 */
#include "core/src/view.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/src/renderer/message.hpp"
#include "core/src/renderer/svg/renderer.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core {

namespace logging = platform::log;

namespace {

constexpr std::string_view VIEW = "tessavane_core::view";

// A clock file larger than this is refused rather than read whole (the built-in face is 80 KB).
constexpr std::size_t MAX_CLOCK_FILE_BYTES = std::size_t{64} << 20;

// The gap between frames while a fade runs, about 60 frames a second.
constexpr auto FRAME_STEP = std::chrono::milliseconds(16);

// A duration in whole milliseconds, saturated to the steady clock's range.
std::chrono::steady_clock::duration milliseconds_saturated(std::uint64_t ms) {
    using namespace std::chrono;
    // The limit is applied while still counting milliseconds, because converting a huge count to
    // the clock's finer unit first would overflow.
    constexpr auto max_ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::duration::max()).count());
    return duration_cast<steady_clock::duration>(milliseconds(static_cast<milliseconds::rep>(std::min(ms, max_ms))));
}

ClockView::Instant add_saturated(ClockView::Instant at, std::chrono::steady_clock::duration d) {
    // Compares d with the room left instead of adding first, since the sum itself could overflow.
    // The subtraction relies on at not lying before the clock's epoch.
    if (d > ClockView::Instant::max() - at) return ClockView::Instant::max();
    return at + d;
}

// The SVG clock's preparation as the view polls it.
class SvgPreparation final : public PendingRenderer {
public:
    explicit SvgPreparation(renderer::svg::PendingSvgClock pending) : pending_(std::move(pending)) {}
    // Maps the SVG states onto the view's own result types. The error or the clock is moved out,
    // so Failed and Ready are final; update() drops the preparation on either.
    Poll poll() override {
        auto result = pending_.poll();
        using State = renderer::svg::PendingSvgClock::PollResult::State;
        switch (result.state) {
            case State::NotReady:
                return NotReady{};
            case State::Failed:
                return Failed{std::move(result.error)};
            case State::Ready:
                return Ready{std::move(result.clock)};
        }
        return NotReady{};
    }
    std::optional<std::chrono::steady_clock::time_point> last_loading_frame() const override {
        return pending_.last_loading_frame();
    }

private:
    renderer::svg::PendingSvgClock pending_;
};

}  // namespace

std::string_view view_kind_name(ViewKind kind) {
    switch (kind) {
        case ViewKind::Svg:
            return "SVG Clock (metadata-driven)";
        case ViewKind::Swf:
            return "Flash SWF Animation (Ruffle)";
        case ViewKind::Lottie:
            return "Lottie JSON Animation";
        case ViewKind::Native:
            return "Native clock face";
    }
    return "";
}

// Goes by the suffix alone and does not open the file: "Dial.SVG" gives Svg, and so does a path
// that is just ".svg".
std::expected<ViewKind, std::string> detect_view_kind(std::string_view path) {
    // Lower case by code point; only ASCII letters can make one of the suffixes below.
    std::u32string lower = decode_utf8_all(path);
    for (char32_t& c : lower) {
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    }
    if (lower.size() >= 4) {
        if (lower.ends_with(U".svg")) return ViewKind::Svg;
        if (lower.ends_with(U".swf")) return ViewKind::Swf;
        if (lower.ends_with(U".json")) return ViewKind::Lottie;
        if (lower.ends_with(U".lottie")) return ViewKind::Lottie;
    }
    return std::unexpected(fmt::format("Unsupported file format: {}. Supported: .svg, .swf, .json", path));
}

std::expected<std::string, std::string> read_clock_file(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    // Closes the descriptor on every return below. The error strings are built before this
    // destructor runs, so close cannot change the errno they report.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // A directory can be opened read-only without an error, so it is caught here with the system's
    // usual message.
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(std::strerror(EISDIR)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        // Counts the bytes actually read rather than trusting the size from fstat, so a file that
        // grows during reading is caught too. Exactly 64 MiB still passes.
        if (text.size() + static_cast<std::size_t>(n) > MAX_CLOCK_FILE_BYTES) {
            return std::unexpected(std::string("the file is larger than 64 MiB"));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked on the whole text, because a multi-byte sequence may straddle two reads.
    if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

// Only the name is examined here. The file is read later in create_renderer, so a missing file
// shows up as an error of ClockView::create.
std::expected<ViewDescription, std::string> ViewDescription::from_path(std::string path) {
    auto kind = detect_view_kind(path);
    if (!kind) return std::unexpected(std::move(kind.error()));
    logging::info(VIEW, "Detected format: {}", view_kind_name(*kind));
    return ViewDescription{FileSource{std::move(path)}, *kind};
}

ViewDescription ViewDescription::from_svg_text(std::string text) {
    logging::info(VIEW, "Detected format: {}", view_kind_name(ViewKind::Svg));
    return ViewDescription{TextSource{std::move(text)}, ViewKind::Svg};
}

ClockView::ClockView(const SettingsMap& settings, std::uint64_t update_interval_ms,
                     std::shared_ptr<const TimeSource> time)
    : time_(time ? std::move(time) : system_time_source()),
      night_(read_night_settings(settings)),
      update_interval_ms_(update_interval_ms) {
    // One reading serves all four instants. With next_update_ equal to it, the first tick is
    // already due.
    const Instant now = time_->monotonic_now();
    next_update_ = now;
    start_ = now;
    last_frame_ = now;
    last_tick_ = now;
}

// The view has a renderer and no preparation, so its first update() goes straight to tick().
ClockView ClockView::with_renderer(std::unique_ptr<ClockRenderer> renderer, bool always_redraw,
                                   const SettingsMap& settings, std::uint64_t update_interval_ms,
                                   std::shared_ptr<const TimeSource> time) {
    ClockView view(settings, update_interval_ms, std::move(time));
    view.renderer_ = std::move(renderer);
    view.always_redraw_ = always_redraw;
    return view;
}

// The renderer stays empty until update() sees the preparation become ready; no frame is drawn
// before that.
ClockView ClockView::with_preparation(std::unique_ptr<PendingRenderer> pending, bool always_redraw,
                                      const SettingsMap& settings, std::uint64_t update_interval_ms,
                                      std::shared_ptr<const TimeSource> time) {
    ClockView view(settings, update_interval_ms, std::move(time));
    view.preparation_ = std::move(pending);
    view.always_redraw_ = always_redraw;
    return view;
}

std::expected<ClockView, RendererError> ClockView::create(const ViewDescription& description,
                                                          std::shared_ptr<ClockWindow> window,
                                                          const SettingsMap& settings,
                                                          std::uint64_t update_interval_ms,
                                                          std::shared_ptr<const TimeSource> time) {
    // The odd kinds (Swf, Native) draw on every tick.
    const bool always_redraw = (static_cast<unsigned>(description.kind) & 1u) != 0;
    RendererError error;
    if (const auto* native = std::get_if<NativeSource>(&description.source)) {
        std::expected<std::unique_ptr<ClockRenderer>, RendererError> renderer =
            native->factory ? (*native->factory)(window, settings)
                            : std::unexpected(RendererError::other("A native face has no factory"));
        // Both checks are needed: a factory may report success and still hand back a null pointer,
        // which gets its own error below.
        if (renderer && *renderer) {
            return with_renderer(std::move(*renderer), always_redraw, settings, update_interval_ms, time);
        }
        error = renderer ? RendererError::other("A native face has no renderer") : std::move(renderer.error());
    } else {
        // window and time are passed as copies because the message fallback further down still
        // needs them.
        auto pending = create_renderer(description, window, settings, time);
        if (pending) return with_preparation(std::move(*pending), always_redraw, settings, update_interval_ms, time);
        error = std::move(pending.error());
    }
    // Only a missing GPU is replaced by a message. Other errors, such as an unreadable file, go
    // back to the caller.
    if (error.kind != RendererErrorKind::NoGpu) return std::unexpected(std::move(error));
    logging::error(VIEW, "No GPU, showing a message instead of the clock: {}", error.message);
    auto message = MessageRenderer::create(std::move(window), NO_GPU_MESSAGE);
    if (!message) return std::unexpected(message.error());
    return with_renderer(std::move(*message), false, settings, update_interval_ms, time);
}

std::expected<std::unique_ptr<PendingRenderer>, RendererError> ClockView::create_renderer(
    const ViewDescription& description, std::shared_ptr<ClockWindow> window, const SettingsMap& settings,
    std::shared_ptr<const TimeSource> time) {
    // The kind is judged before the source, so nothing is read for a kind that cannot be drawn
    // here.
    switch (description.kind) {
        case ViewKind::Swf:
            return std::unexpected(RendererError::other("SWF support requires the `swf` feature"));
        case ViewKind::Lottie:
            return std::unexpected(RendererError::other("Lottie format not yet implemented"));
        case ViewKind::Native:
            return std::unexpected(RendererError::other("A native face is created before this point"));
        case ViewKind::Svg:
            break;
    }
    std::string text;
    if (const auto* file = std::get_if<FileSource>(&description.source)) {
        logging::info(SVG_RENDERER_TARGET, "Loading SVG file: {}", file->path);
        auto read = read_clock_file(file->path);
        if (!read) return std::unexpected(RendererError::other(fmt::format("Failed to load SVG: {}", read.error())));
        text = std::move(*read);
        logging::info(SVG_RENDERER_TARGET, "SVG loaded: {} bytes", text.size());
    } else if (const auto* svg = std::get_if<TextSource>(&description.source)) {
        // Copied, not moved, because the description is const and stays with the caller.
        text = svg->text;
    } else {
        return std::unexpected(RendererError::other("SVG content cannot be loaded from raw bytes"));
    }
    renderer::svg::SvgClockOptions options;
    // A null time source leaves the default of the options in place.
    if (time) options.time = std::move(time);
    auto pending = renderer::svg::SvgClock::create(std::move(text), std::move(window), settings, std::move(options));
    if (!pending) return std::unexpected(std::move(pending.error()));
    return std::make_unique<SvgPreparation>(std::move(*pending));
}

// Blends linearly from fade_from_ to fade_to_ over one second and then holds: from 1.0 to 0.4,
// half a second in gives 0.7. Before the first frame has set a fade, the result is full
// brightness.
float ClockView::fade_value(Instant now) const {
    if (!fade_start_) return 1.0f;
    float t = 0.0f;
    // A start later than now leaves t at 0, so the result is fade_from_ and not a value beyond it.
    if (*fade_start_ <= now) t = std::chrono::duration<float>(now - *fade_start_).count();
    return fade_from_ + (fade_to_ - fade_from_) * std::min(t, 1.0f);
}

float ClockView::night_target(const NightSettings& night, std::uint32_t hour) {
    switch (night.mode) {
        case NightMode::Off:
            return 1.0f;
        case NightMode::On:
            return night.brightness;
        case NightMode::Schedule: {
            // The start hour belongs to the night and the end hour does not. With 22 to 6 the
            // range wraps past midnight, so 23 and 5 are night and 6 is day. Equal hours take the
            // first branch and give no night at all.
            const bool at_night = night.start_hour <= night.end_hour
                                      ? night.start_hour <= hour && hour < night.end_hour
                                      : hour >= night.start_hour || hour < night.end_hour;
            return at_night ? night.brightness : 1.0f;
        }
    }
    return 1.0f;
}

// Aligns updates to multiples of the interval on the system clock, then carries the wait over to
// the steady clock, so a later change of the wall clock does not move an instant already set. With
// an interval of 1000 and 250 ms into the second, the wait is 750 + 5 = 755 ms.
ClockView::Instant ClockView::next_update_after(Instant now, std::chrono::system_clock::time_point system_now,
                                                std::uint64_t update_interval_ms) {
    using namespace std::chrono;
    // An interval of zero would make the remainder below divide by zero.
    const std::uint64_t interval = std::max<std::uint64_t>(update_interval_ms, 1);
    const auto since_epoch = duration_cast<milliseconds>(system_now.time_since_epoch()).count();
    const std::uint64_t u = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
    // Exactly on a boundary the remainder is 0 and the wait is a full interval, never zero.
    const std::uint64_t ahead = interval - u % interval;  // 1 .. interval
    // The extra 5 ms put the update just past the boundary. They are left off when adding them
    // would wrap around.
    const std::uint64_t total = ahead > std::numeric_limits<std::uint64_t>::max() - 5 ? ahead : ahead + 5;
    return add_saturated(now, milliseconds_saturated(total));
}

ClockTime ClockView::simulated_clock_time(const SimulatedTime& simulated) {
    using namespace std::chrono;
    constexpr std::uint64_t DAY = 86'400'000;
    const ClockTime& s = simulated.start;
    const auto elapsed_ms = duration_cast<milliseconds>(simulated.elapsed).count();
    // Reduced to less than a day before the addition, so the sum below cannot overflow however
    // long the simulation runs.
    const std::uint64_t elapsed = elapsed_ms < 0 ? 0 : static_cast<std::uint64_t>(elapsed_ms) % DAY;
    // The start's fields are at most 2^32 - 1 each: the sum stays far inside 64 bits.
    const std::uint64_t start_ms = std::uint64_t{s.hour} * 3'600'000 + std::uint64_t{s.minute} * 60'000 +
                                   std::uint64_t{s.second} * 1'000 + s.millisecond;
    // Wraps past midnight: 23:59:59.500 is 86,399,500 ms, and 1,500 ms later the sum 86,401,000
    // leaves 1,000, which is 00:00:01.000. A start hour of 24 or more wraps in the same way.
    const std::uint64_t t = (start_ms + elapsed) % DAY;
    return ClockTime{static_cast<std::uint32_t>(t / 3'600'000), static_cast<std::uint32_t>(t % 3'600'000 / 60'000),
                     static_cast<std::uint32_t>(t % 60'000 / 1'000), static_cast<std::uint32_t>(t % 1'000)};
}

void ClockView::set_simulated(ClockTime start) {
    simulated_ = SimulatedTime{start, {}};
    // Without this, the time since the last drawn frame would be added to the new simulation at
    // its next frame.
    last_tick_ = time_->monotonic_now();
}

std::expected<void, std::string> ClockView::update() {
    if (!preparation_) {
        tick();
        return {};
    }
    PendingRenderer::Poll result = preparation_->poll();
    // Still loading: the preparation is kept for the next call and nothing is drawn.
    if (std::holds_alternative<PendingRenderer::NotReady>(result)) return {};
    if (auto* failed = std::get_if<PendingRenderer::Failed>(&result)) {
        // After a failure the view has neither preparation nor renderer, so later calls reach
        // tick(), return at once and report success. The error is handed out only once. failed
        // points into the local result and outlives the reset.
        preparation_.reset();
        logging::error(VIEW, "Renderer preparation failed: {}", failed->message);
        return std::unexpected(std::move(failed->message));
    }
    auto& ready = std::get<PendingRenderer::Ready>(result);
    preparation_.reset();
    renderer_ = std::move(ready.renderer);
    // Takes the stored size and clears it, so it is applied once, and before the tick below so
    // that the first frame is drawn at that size.
    if (auto size = std::exchange(pending_resize_, std::nullopt); size && renderer_) {
        renderer_->resize(size->first, size->second);
    }
    tick();
    return {};
}

void ClockView::tick() {
    const Instant now = time_->monotonic_now();
    float v = fade_value(now);
    if (!renderer_) return;
    const bool due = now >= next_update_;
    const bool first = !first_frame_logged_;
    const std::optional<Instant> deadline = renderer_->next_deadline();
    const bool changed = !(v == brightness_);  // a NaN counts as changed
    // A frame is skipped only when no reason to draw holds: constant redraw, the regular update,
    // the first frame, a changed fade value or a renderer deadline that has passed. Skipping
    // leaves all state untouched, last_tick_ included.
    if (!always_redraw_ && !due && !first && !changed && !(deadline && now >= *deadline)) return;

    // A frame drawn only for the fade or a deadline keeps the regular schedule as it is.
    if (always_redraw_ || due || first) {
        next_update_ = next_update_after(now, time_->system_now(), update_interval_ms_);
    }

    ClockTime time;
    if (!simulated_) {
        last_tick_ = now;
        time = local_clock_time(time_->system_now());
    } else {
        // Adds the time since the last drawn frame, so the time of skipped ticks is counted here
        // too. The comparison keeps the simulated clock from running backwards.
        if (now > last_tick_) simulated_->elapsed += now - last_tick_;
        last_tick_ = now;
        time = simulated_clock_time(*simulated_);
    }
    logging::debug(VIEW, "Time: {:02}:{:02}:{:02}", time.hour, time.minute, time.second);

    const float target = night_target(night_, time.hour);
    // The first frame takes its target directly: both ends are equal, so a clock started at night
    // appears dimmed with no fade.
    if (!fade_start_) {
        fade_start_ = now;
        fade_from_ = target;
        fade_to_ = target;
    } else if (!(fade_to_ == target)) {
        // When the target changes during a fade, the new fade starts from the brightness reached
        // so far. This must be computed before fade_start_ and fade_to_ are overwritten, since
        // fade_value reads both; otherwise the brightness would jump.
        fade_from_ = fade_value(now);
        fade_start_ = now;
        fade_to_ = target;
    }
    // Computed again because the fade may just have been set or restarted.
    v = fade_value(now);

    // Kept as the value on screen; the next tick and next_wakeup() compare against it to see
    // whether the fade has moved.
    brightness_ = v;
    renderer_->set_brightness(v);
    renderer_->render(time);
    // Uses the instant from before rendering, so the time spent drawing counts toward the 16 ms
    // step.
    last_frame_ = now;

    if (!first_frame_logged_) {
        first_frame_logged_ = true;
        logging::info(VIEW, "First frame rendered {} after start",
                      format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_)));
    }
}

std::optional<ClockView::Instant> ClockView::next_wakeup() const {
    const std::optional<Instant> deadline = renderer_ ? renderer_->next_deadline() : std::nullopt;
    const Instant step = add_saturated(last_frame_, FRAME_STEP);
    // The fade is looked at where its next frame would be drawn, not only at this instant: right
    // after the tick that set the brightness, the value at now can still round to it (always for
    // no time passed, and for microseconds of a small fade such as 0.99 to 1.0), and the 16 ms
    // steps would not be asked for. The value only moves away from the brightness as time goes
    // on, so a step asked for always draws, and a wake-up in the past never spins.
    const Instant now = time_->monotonic_now();
    const float v = fade_value(std::max(now, step));
    // The fade asks for no further frame, so only the renderer's deadline remains; without one the
    // result is empty.
    if (v == brightness_) return deadline;
    // While the fade moves, the earlier of the two instants wins, so neither a deadline nor a fade
    // step is missed.
    return deadline ? std::min(*deadline, step) : step;
}

}  // namespace tessavane::core
