#pragma once
// The message screen: a short message under the logo, drawn on the CPU and shown through a
// software framebuffer presenter, for windows that no GPU can serve.
// Main thread only. Log target: "tessavane_core::renderer::message".
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/renderer/clock_renderer.hpp"
#include "platform/window/software_presenter.hpp"

namespace tessavane::core {

// A title and the lines under it, all living as long as the program.
struct ScreenMessage {
    std::string_view title;
    std::span<const std::string_view> lines;
};

inline constexpr std::string_view NO_GPU_MESSAGE_LINES[] = {
    "No graphics card is available through Vulkan, Metal or Direct3D 12.",
    "This is usual in a virtual machine.",
};

// What the clock view shows when no GPU can serve the window.
inline constexpr ScreenMessage NO_GPU_MESSAGE{"The screensaver cannot run on this computer", NO_GPU_MESSAGE_LINES};

// Where the layout puts things in a window of w x h pixels, in 32-bit floats.
struct MessageLayout {
    float logo_side = 0;   // g = 0.2 min(w, h)
    float logo_left = 0;   // (w - g) / 2
    float logo_top = 0;    // h / 2 - g: the logo's bottom edge lies on the middle line
    float title_size = 0;  // e = max(0.032 h, 12)
    float line_size = 0;   // 0.7 e
    float centre_x = 0;    // w / 2
    float title_y = 0;     // the title's baseline, 2.2 e below the logo
};
MessageLayout message_layout(std::uint32_t width, std::uint32_t height);

// The text with "&", "<" and ">" written as entities, for the content of an SVG element.
std::string escape_message_text(std::string_view text);

// The SVG document of the message's text for a window of w x h pixels.
std::string message_svg(const ScreenMessage& message, std::uint32_t width, std::uint32_t height);

// The whole image for w x h: black, the logo, the text (scaled down to 90 % of the width when it
// is wider), one 0x00RRGGBB value per pixel, row by row. Empty when an image of that size cannot
// be made. Logs the warnings of a logo that does not decode and a text that cannot be laid out.
std::vector<std::uint32_t> draw_message(const ScreenMessage& message, std::uint32_t width, std::uint32_t height);

class MessageRenderer final : public ClockRenderer {
public:
    using PresenterFactory = std::function<
        std::expected<std::unique_ptr<platform::window::FramebufferPresenter>, std::string>(const ClockWindow&)>;

    // A renderer for the window, laid out at once for its size, presenting through SDL's window
    // surface. Error (Other): "Failed to create the drawing surface: {}".
    static std::expected<std::unique_ptr<MessageRenderer>, RendererError> create(std::shared_ptr<ClockWindow> window,
                                                                                 ScreenMessage message);
    // As above with the presenter that make_presenter gives for the window.
    static std::expected<std::unique_ptr<MessageRenderer>, RendererError> create(
        std::shared_ptr<ClockWindow> window, ScreenMessage message, const PresenterFactory& make_presenter);

    // Shows the laid-out image; the time is not looked at.
    void render(const ClockTime& time) override;
    // Lays the message out again for a new non-zero size.
    void resize(std::uint32_t width, std::uint32_t height) override;
    // Always none: the screen never asks for frames of its own.
    std::optional<std::chrono::steady_clock::time_point> next_deadline() const override { return std::nullopt; }
    // The message screen never dims.
    void set_brightness(float) override {}

    // The size of the last layout (0 x 0 at first) and its image (empty when none could be made).
    std::pair<std::uint32_t, std::uint32_t> size() const { return {width_, height_}; }
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }

private:
    MessageRenderer(std::shared_ptr<ClockWindow> window, ScreenMessage message,
                    std::unique_ptr<platform::window::FramebufferPresenter> presenter)
        : message_(message), window_(std::move(window)), surface_(std::move(presenter)) {}

    // Released in reverse: the surface first, then the window reference, then the pixels.
    std::vector<std::uint32_t> pixels_;
    ScreenMessage message_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::shared_ptr<ClockWindow> window_;
    std::unique_ptr<platform::window::FramebufferPresenter> surface_;
};

}  // namespace tessavane::core
