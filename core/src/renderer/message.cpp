/*
 * Lays a short message and a logo out on the CPU and copies the finished image into a window's
 * framebuffer. A resize first fits the presenter to the new size, then rebuilds the cached pixels
 * through draw_message, which draws the logo and then a generated SVG document over black.
 * Rendering does no layout: it copies the cached pixels into the buffer the presenter lends and
 * presents it, so a resize that succeeds must come first. One layout calculation serves both logo
 * and text, which keeps them aligned. Failures while drawing or presenting are logged rather than
 * thrown, so a missing logo still leaves the text.
 */
#include "core/src/renderer/message.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/src/embedded.hpp"
#include "core/src/pixmap.hpp"
#include "core/src/svg/image.hpp"
#include "core/src/svg/raster.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core {

namespace {

constexpr std::string_view TARGET = "tessavane_core::renderer::message";
constexpr std::string_view LOGO_NAME = "message-logo.png";

// The x given here is the middle of the text, because the root element sets text-anchor to middle.
// Content is escaped, but fill goes into the attribute as it is and must not contain a quote.
void append_text_element(std::string& svg, float x, float y, float size, std::string_view fill,
                         std::string_view content) {
    svg += "<text x=\"";
    svg += format_shortest(x);
    svg += "\" y=\"";
    svg += format_shortest(y);
    svg += "\" font-size=\"";
    svg += format_shortest(size);
    svg += "\" fill=\"";
    svg += fill;
    svg += "\">";
    svg += escape_message_text(content);
    svg += "</text>";
}

void draw_logo(Pixmap& image, const MessageLayout& layout) {
    const auto data = embedded::find(LOGO_NAME);
    if (!data) {
        platform::log::warn(TARGET, "Could not decode the logo: {}", "the logo is not built into the program");
        return;
    }
    auto logo = svg::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
    if (!logo) {
        platform::log::warn(TARGET, "Could not decode the logo: {}", logo.error());
        return;
    }
    // The width alone sets the scale for both axes, so the aspect is kept: a logo 512 pixels wide
    // with a side of 216 is scaled by 0.421875. One that is not square would be taller or shorter
    // than logo_side.
    const float scale = layout.logo_side / static_cast<float>(logo->width());
    svg::draw_pixmap(image, *logo, layout.logo_left, layout.logo_top, scale, scale, 1.0f);
}

void draw_text(Pixmap& image, const ScreenMessage& message, const MessageLayout& layout) {
    auto tree = svg::parse_svg_tree(message_svg(message, image.width(), image.height()));
    if (!tree) {
        platform::log::warn(TARGET, "Could not lay out the message: {}", tree.error());
        return;
    }
    const auto box = tree->bounding_box();
    const float width = box ? box->width() : 0.0f;
    float s = 1.0f;
    // Text is shrunk but not enlarged. A box 2400 wide in a window of 1920 gives 1728 / 2400 =
    // 0.72. Without a box, or with an empty one, the width is 0 and s stays 1, which avoids a
    // division by zero.
    if (width > 0) s = std::min(0.9f * static_cast<float>(image.width()) / width, 1.0f);
    // Scale by s about the title's centre on its baseline.
    const double cx = layout.centre_x, cy = layout.title_y;
    // The translation keeps the anchor in place: with cx = 960 and s = 0.72 it is 268.8, and 0.72
    // * 960 + 268.8 is 960 again.
    const svg::Affine transform{s, 0, 0, s, cx - s * cx, cy - s * cy};
    auto drawn = svg::render_tree(*tree, image, transform);
    if (!drawn) platform::log::warn(TARGET, "Could not lay out the message: {}", drawn.error());
}

std::expected<std::unique_ptr<platform::window::FramebufferPresenter>, std::string> software_presenter(
    const ClockWindow& window) {
    // The pointer form of the cast yields null for another kind of ClockWindow, which becomes an
    // error text instead of an exception.
    const auto* platform_window = dynamic_cast<const PlatformClockWindow*>(&window);
    if (platform_window == nullptr) return std::unexpected(std::string("The window has no surface for software drawing"));
    auto presenter = platform::window::SoftwarePresenter::create(platform_window->window());
    if (!presenter) return std::unexpected(std::move(presenter.error()));
    return std::unique_ptr<platform::window::FramebufferPresenter>(std::move(*presenter));
}

}  // namespace

// For 1920 x 1080 the logo side is 216, its left 852 and its top 324; the title size is 34.56 and
// its baseline 616.032. Below a height of 375 the title stops shrinking at 12, so the text takes a
// growing share of the window.
MessageLayout message_layout(std::uint32_t width, std::uint32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    MessageLayout l;
    l.logo_side = 0.2f * std::min(w, h);
    l.logo_top = 0.5f * h - l.logo_side;
    l.logo_left = (w - l.logo_side) * 0.5f;
    l.title_size = std::max(0.032f * h, 12.0f);
    l.line_size = 0.7f * l.title_size;
    l.centre_x = 0.5f * w;
    l.title_y = l.logo_top + l.logo_side + 2.2f * l.title_size;
    return l;
}

// One pass over the input means that the "&" of an inserted entity is not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". Quotes are left alone, so the result suits element content but not
// attribute values.
std::string escape_message_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string message_svg(const ScreenMessage& message, std::uint32_t width, std::uint32_t height) {
    const MessageLayout l = message_layout(width, height);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" font-family=\"sans-serif\" text-anchor=\"middle\">";
    append_text_element(svg, l.centre_x, l.title_y, l.title_size, "#e0e0e0", message.title);
    // The first line lands 0.8 + 1.5 * 0.7 = 1.85 title sizes below the title, and later ones
    // follow 1.05 apart. At 1920 x 1080 the baselines are 616.032, 679.968 and 716.256.
    float y = l.title_y + 0.8f * l.title_size;
    for (const std::string_view line : message.lines) {
        y = y + 1.5f * l.line_size;
        append_text_element(svg, l.centre_x, y, l.line_size, "#a0a0a0", line);
    }
    svg += "</svg>";
    return svg;
}

std::vector<std::uint32_t> draw_message(const ScreenMessage& message, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> pixels;
    try {
        // Sides are checked against the pixmap's limit before anything is allocated, and every
        // count is taken in 64 bits: no size can overflow it.
        auto created = Pixmap::create(width, height);
        if (!created) return {};
        Pixmap& image = *created;
        // Making the background opaque before drawing lets the later packing drop alpha: over an
        // opaque ground, premultiplied and plain colour values are the same.
        for (std::size_t i = 0; i < image.size_bytes(); i += 4) image.data()[i + 3] = 255;

        const MessageLayout layout = message_layout(width, height);
        draw_logo(image, layout);
        draw_text(image, message, layout);

        const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
        pixels.resize(static_cast<std::size_t>(count));
        const std::uint8_t* p = image.data();
        for (std::size_t i = 0; i < pixels.size(); ++i, p += 4) {
            // The bytes 0x12, 0x34, 0x56 become 0x00123456; the alpha byte p[3] is left out.
            pixels[i] = (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return pixels;
}

std::expected<std::unique_ptr<MessageRenderer>, RendererError> MessageRenderer::create(std::shared_ptr<ClockWindow> window,
                                                                                       ScreenMessage message) {
    return create(std::move(window), message, software_presenter);
}

std::expected<std::unique_ptr<MessageRenderer>, RendererError> MessageRenderer::create(
    std::shared_ptr<ClockWindow> window, ScreenMessage message, const PresenterFactory& make_presenter) {
    if (window == nullptr) return std::unexpected(RendererError::other("Failed to create the drawing surface: there is no window"));
    auto presenter = make_presenter(*window);
    if (!presenter) {
        return std::unexpected(RendererError::other(fmt::format("Failed to create the drawing surface: {}", presenter.error())));
    }
    if (*presenter == nullptr) {
        return std::unexpected(RendererError::other("Failed to create the drawing surface: there is no presenter"));
    }
    // The size has to be read before the next statement moves the window pointer away.
    const auto [w, h] = window->inner_size();
    std::unique_ptr<MessageRenderer> renderer(new MessageRenderer(std::move(window), message, std::move(*presenter)));
    // The stored size is still 0 x 0, so any non-zero window size gets past the check in resize
    // and is laid out. A window with a zero side gives a renderer without pixels, which shows
    // nothing until a later resize.
    renderer->resize(w, h);
    return renderer;
}

void MessageRenderer::resize(std::uint32_t width, std::uint32_t height) {
    // A zero side keeps the last image. The size is recorded after the surface has accepted it, so
    // a refused size can be tried again by the same call.
    if (width == 0 || height == 0 || (width == width_ && height == height_)) return;
    auto resized = surface_->resize(width, height);
    if (!resized) {
        platform::log::warn(TARGET, "Could not resize the message surface: {}", resized.error());
        return;
    }
    width_ = width;
    height_ = height;
    pixels_ = draw_message(message_, width, height);
}

void MessageRenderer::render(const ClockTime&) {
    if (pixels_.empty()) return;
    auto buffer = surface_->buffer();
    if (!buffer) {
        platform::log::warn(TARGET, "Could not show the message: {}", buffer.error());
        return;
    }
    const platform::window::FrameBuffer& fb = *buffer;
    // The pitch counts pixels, not bytes, as it is added to a 32-bit pointer below. A pitch
    // smaller than the width would make rows overlap.
    if (fb.pixels == nullptr || fb.pitch < fb.width) {
        platform::log::warn(TARGET, "Could not show the message: {}", "the surface lent out no usable buffer");
        return;
    }
    // The surface can have another size than the layout (SDL may hand one over right after a
    // resize): copy row by row what both have, and leave the rest of the buffer black.
    const std::size_t cols = std::min(fb.width, width_);
    const std::uint32_t rows = std::min(fb.height, height_);
    for (std::uint32_t y = 0; y < fb.height; ++y) {
        std::uint32_t* row = fb.pixels + static_cast<std::size_t>(y) * fb.pitch;
        // Stays 0 for rows below the layout, so the fill blackens them whole. With a layout of 800
        // x 600 and a buffer of 1000 x 500, 500 rows of 800 pixels are copied and columns 800 to
        // 999 are cleared.
        std::size_t copied = 0;
        if (y < rows) {
            std::memcpy(row, pixels_.data() + static_cast<std::size_t>(y) * width_, cols * sizeof(std::uint32_t));
            copied = cols;
        }
        std::fill(row + copied, row + fb.width, 0u);
    }
    auto presented = surface_->present();
    if (!presented) platform::log::warn(TARGET, "Could not show the message: {}", presented.error());
}

}  // namespace tessavane::core
