#pragma once
// What connects the clock view with whatever draws the clock window.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/src/clock_time.hpp"
#include "platform/gpu/gpu.hpp"

namespace tessavane::platform::window {
class Window;
}

namespace tessavane::core {

// The log target of the SVG clock renderer: its GPU set-up, jobs and frames, and the loading of
// its file.
inline constexpr std::string_view SVG_RENDERER_TARGET = "tessavane_core::renderer::svg::renderer";

enum class RendererErrorKind {
    NoGpu = 0,  // no GPU can serve the window: the view shows the message screen
    Other = 1,  // every other failure: the start fails
};

// The error of creating a renderer. Shown as its message alone.
struct RendererError {
    RendererErrorKind kind = RendererErrorKind::Other;
    std::string message;

    static RendererError no_gpu(std::string message) { return {RendererErrorKind::NoGpu, std::move(message)}; }
    static RendererError other(std::string message) { return {RendererErrorKind::Other, std::move(message)}; }
};

// Everything that draws the clock window. Created, driven and released on the main thread.
class ClockRenderer {
public:
    virtual ~ClockRenderer() = default;
    // Draws one frame for this time and presents it.
    virtual void render(const ClockTime& time) = 0;
    // The client area of the window changed (physical pixels).
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    // When the renderer next wants a frame on its own account; none while idle.
    virtual std::optional<std::chrono::steady_clock::time_point> next_deadline() const = 0;
    // Brightness for the following frames; 1.0 is full brightness.
    virtual void set_brightness(float brightness) = 0;
};

// The window as renderers see it, shared by reference counting. Its operations only read it.
class ClockWindow {
public:
    virtual ~ClockWindow() = default;
    // What the GPU surface (and a software framebuffer) is made from.
    virtual platform::gpu::SurfaceTarget window_handle() const = 0;
    // The X11 Display*, or null where there is none (offscreen).
    virtual void* display_handle() const = 0;
    // The client area in physical pixels.
    virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
};

// The ClockWindow of a platform window.
class PlatformClockWindow final : public ClockWindow {
public:
    explicit PlatformClockWindow(std::shared_ptr<platform::window::Window> window);
    platform::gpu::SurfaceTarget window_handle() const override;
    void* display_handle() const override;
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override;
    const std::shared_ptr<platform::window::Window>& window() const { return window_; }

private:
    std::shared_ptr<platform::window::Window> window_;
};

// A ClockWindow without a screen: its GPU surface is an offscreen target (tests, benchmarks).
class OffscreenClockWindow final : public ClockWindow {
public:
    explicit OffscreenClockWindow(platform::gpu::OffscreenTarget target) : target_(std::move(target)) {}
    platform::gpu::SurfaceTarget window_handle() const override { return target_; }
    void* display_handle() const override { return nullptr; }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {target_.width, target_.height}; }

private:
    platform::gpu::OffscreenTarget target_;
};

}  // namespace tessavane::core

template <>
struct fmt::formatter<tessavane::core::RendererError> : fmt::formatter<std::string> {
    auto format(const tessavane::core::RendererError& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(e.message, ctx);
    }
};
