#pragma once
// The loading indicator: while the clock is being prepared, every redraw shows our logo on a
// near-black background with its middle ring turning clockwise and its outer ring counter-clockwise,
// one eased turn every 2.2 s after a pause of 0.3 s. Each frame writes the two angles into the
// built-in logo SVG ("loading-logo.svg"), rasterises it to a square of the window's smaller side,
// draws it centred with the static pipeline and presents. At most one frame per 16 ms.
//
// Main thread only. Log target: "tessavane_core::renderer::svg::loading".
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/clock_time.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::core::renderer::svg {

// The clear colour around the logo: red 0.008, green 0.008, blue 0.01, opaque.
inline constexpr platform::gpu::Color LOADING_CLEAR_COLOR{0.008, 0.008, 0.01, 1.0};

// The least time between two presented frames.
inline constexpr std::chrono::milliseconds LOADING_FRAME_INTERVAL{16};

// The rings' angle in degrees, `since_start` after the indicator was made: 0 during the first
// 0.3 s (and for a negative time), then 360 * ease(p) with p the share of the current 2.2 s
// cycle and ease the cubic Bezier easing with control points (0.55, 0) and (0.45, 1), solved for
// its parameter by 30 bisection steps. Rises from 0 to 360 within each cycle; 180 at p = 0.5.
float loading_angle(std::chrono::nanoseconds since_start);

// The built-in logo with every "{MIDDLE}" replaced by the angle and then every "{OUTER}" by the
// negated angle, each written with exactly one digit after the point (0.0 and -0.0 at rest).
std::string loading_logo_text(float angle);

// The built-in logo text with its two placeholders; empty if the program was built without it.
std::string_view loading_logo_template();

class LoadingIndicator {
public:
    using Clock = std::chrono::steady_clock;

    // The indicator for a window of width x height physical pixels; its animation starts now
    // (as `time` tells it). `time` must not be null.
    LoadingIndicator(std::shared_ptr<platform::gpu::Device> device, std::shared_ptr<platform::gpu::Queue> queue,
                     std::shared_ptr<platform::gpu::Surface> surface, std::shared_ptr<ClockPipelines> pipelines,
                     std::uint32_t width, std::uint32_t height, std::shared_ptr<const TimeSource> time);

    // Draws and presents one frame. Does nothing when the last frame was presented less than
    // 16 ms ago, when the surface gives no texture (no reconfiguration: the next call tries again
    // at once), or while the window has a zero side (the rasteriser cannot make an empty picture).
    void draw_frame();

    // When the last frame was presented; none before the first.
    std::optional<Clock::time_point> last_frame() const { return last_frame_; }
    Clock::time_point start() const { return start_; }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // A window that had a zero side at set-up gets its first real size here (the animation's
    // origin stays).
    void set_size(std::uint32_t width, std::uint32_t height) {
        width_ = width;
        height_ = height;
    }

private:
    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<platform::gpu::Queue> queue_;
    std::shared_ptr<platform::gpu::Surface> surface_;
    std::shared_ptr<ClockPipelines> pipelines_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::shared_ptr<const TimeSource> time_;
    Clock::time_point start_;
    std::optional<Clock::time_point> last_frame_;
};

}  // namespace tessavane::core::renderer::svg
