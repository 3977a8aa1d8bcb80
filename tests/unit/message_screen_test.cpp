// The message screen: its layout (the SVG text and the logo's square), its pixels, and the
// renderer over a presenter of the test's own that can hand over other sizes and fail on demand.
#include "core/src/renderer/message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/src/embedded.hpp"
#include "core/src/svg/image.hpp"
#include "core/src/svg/raster.hpp"
#include "platform/log/log.hpp"
#include "support/pixel_extent.hpp"

namespace tessavane::test {
namespace {

using core::MessageRenderer;
using core::ScreenMessage;
using platform::log::Level;
namespace window = platform::window;

// The log target that the renderer's records carry; count_warnings passes over records of other
// targets.
constexpr std::string_view TARGET = "tessavane_core::renderer::message";

// ---- helpers ---------------------------------------------------------------------------------

int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xff); }
int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xff); }
int blue(std::uint32_t p) { return static_cast<int>(p & 0xff); }

// An image of w x h 0x00RRGGBB pixels.
struct Image {
    // A view that doesn't own its pixels: the vector must outlive it. at() checks no bounds, and
    // it multiplies in size_t so that the index of a large image can't overflow 32 bits.
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint32_t>* pixels = nullptr;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return (*pixels)[static_cast<std::size_t>(y) * width + x]; }
};

// Pixels of the logo's three ring colours (#0F98B7, #1C7592, #00C0E8), within a small distance.
bool logo_colour(std::uint32_t p) {
    // Each channel may be off by 6. Pixels blended with black at the edges of the rings mostly
    // fall outside that, so the counts stay below the rings' full area.
    static constexpr std::array<std::array<int, 3>, 3> rings{{{0x0f, 0x98, 0xb7}, {0x1c, 0x75, 0x92}, {0x00, 0xc0, 0xe8}}};
    return std::any_of(rings.begin(), rings.end(), [p](const auto& c) {
        return std::abs(red(p) - c[0]) <= 6 && std::abs(green(p) - c[1]) <= 6 && std::abs(blue(p) - c[2]) <= 6;
    });
}
// Grey text pixels at least this light (the title is #e0e0e0, the lines #a0a0a0).
bool light(std::uint32_t p, int at_least) {
    // Red and blue must be nearly equal, which rules out the logo's colours, as their blue is far
    // above their red.
    return red(p) >= at_least && green(p) >= at_least && blue(p) >= at_least && std::abs(red(p) - blue(p)) <= 2;
}

template <typename Pred>
Extent extent(const Image& img, std::uint32_t y0, std::uint32_t y1, Pred pred) {
    // Covers the rows from y0 up to but not including y1. y1 is cut to the image's height, so a
    // caller may name a row beyond it.
    return extent_where(img.width, y0, std::min(y1, img.height), [&](std::uint32_t x, std::uint32_t y) { return pred(img.at(x, y)); });
}

std::size_t count_warnings(const platform::log::Capture& capture, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : capture.records())
        if (r.level == Level::Warn && r.target == TARGET && r.message.starts_with(prefix)) ++n;
    return n;
}

// A window with a size but nothing on a screen. Its target is an offscreen one, which is why the
// renderer can't make its own presenter for it and the tests hand one in.
class FakeWindow final : public core::ClockWindow {
public:
    std::pair<std::uint32_t, std::uint32_t> size{640, 480};
    platform::gpu::SurfaceTarget window_handle() const override { return platform::gpu::OffscreenTarget{size.first, size.second}; }
    void* display_handle() const override { return nullptr; }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return size; }
};

// What the fake presenter did and what it is told to do, shared with the test.
struct PresenterState {
    // Only the sizes that were accepted; one refused by the size check is not added.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
    // The buffer's size; none: the size last asked for.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_size;
    std::size_t pitch_padding = 0;  // pixels after each row, filled with a sentinel
    // An empty text means success; any other is returned as the error of that call.
    std::string fail_buffer, fail_present;
    // Count the calls, the failing ones included.
    std::size_t buffers = 0, presents = 0;
    std::vector<std::uint32_t> memory;  // rows of width + padding
    std::uint32_t width = 0, height = 0;
    // The last presented frame without the padding.
    std::vector<std::uint32_t> shown;
};
// Its top byte isn't zero, so no 0x00RRGGBB pixel can be mistaken for it.
constexpr std::uint32_t SENTINEL = 0xdeadbeef;

// Stands in for the screen. buffer() hands out memory of the state, the renderer fills it, and
// present() copies the visible part to shown, so present() relies on the size that the buffer()
// call before it has set.
class FakePresenter final : public window::FramebufferPresenter {
public:
    explicit FakePresenter(std::shared_ptr<PresenterState> state) : s_(std::move(state)) {}
    std::expected<void, std::string> resize(std::uint32_t w, std::uint32_t h) override {
        // Uses the window module's own size check, so the renderer meets its real limits and error
        // texts here.
        auto fits = window::check_presenter_size(w, h);
        if (!fits) return fits;
        s_->resizes.emplace_back(w, h);
        return {};
    }
    std::expected<window::FrameBuffer, std::string> buffer() override {
        ++s_->buffers;
        if (!s_->fail_buffer.empty()) return std::unexpected(s_->fail_buffer);
        // The size set by the test comes first, then the last one asked for, and 1 x 1 if none was
        // asked for yet.
        auto [w, h] = s_->buffer_size.value_or(s_->resizes.empty() ? std::pair(1u, 1u) : s_->resizes.back());
        s_->width = w, s_->height = h;
        // The pitch counts pixels, not bytes. At width 120 with a padding of 7, row 1 starts at
        // pixel 127.
        const std::size_t pitch = w + s_->pitch_padding;
        // Garbage where the frame goes, a sentinel in the padding.
        s_->memory.assign(pitch * h, 0x00123456);
        for (std::uint32_t y = 0; y < h; ++y)
            std::fill_n(s_->memory.begin() + static_cast<std::ptrdiff_t>(y * pitch + w), s_->pitch_padding, SENTINEL);
        // The pointer goes into the state's vector and holds until the next call of buffer(),
        // which assigns that vector anew.
        return window::FrameBuffer{s_->memory.data(), w, h, pitch};
    }
    std::expected<void, std::string> present() override {
        ++s_->presents;
        if (!s_->fail_present.empty()) return std::unexpected(s_->fail_present);
        const std::size_t pitch = s_->width + s_->pitch_padding;
        s_->shown.clear();
        for (std::uint32_t y = 0; y < s_->height; ++y) {
            auto row = s_->memory.begin() + static_cast<std::ptrdiff_t>(y * pitch);
            s_->shown.insert(s_->shown.end(), row, row + s_->width);
            // A renderer that writes past the width of a row changes the sentinel and is caught
            // here.
            for (std::size_t i = 0; i < s_->pitch_padding; ++i) EXPECT_EQ(row[s_->width + i], SENTINEL) << "row " << y;
        }
        return {};
    }

private:
    std::shared_ptr<PresenterState> s_;
};

// Joins a renderer to the fake window and presenter. The state is held by both the fixture and the
// presenter, so a test can read what happened and set failures while the renderer lives.
class MessageScreen : public ::testing::Test {
protected:
    std::unique_ptr<MessageRenderer> make(std::uint32_t w, std::uint32_t h, ScreenMessage message = core::NO_GPU_MESSAGE) {
        window_->size = {w, h};
        // The factory takes whatever state_ is at the time of the call. A test that wants a clean
        // record replaces state_ first and then calls make().
        auto made = MessageRenderer::create(window_, message, [this](const core::ClockWindow&) {
            return std::expected<std::unique_ptr<window::FramebufferPresenter>, std::string>(
                std::make_unique<FakePresenter>(state_));
        });
        EXPECT_TRUE(made.has_value()) << made.error().message;
        // A failed creation is already reported by the line above; the null pointer lets the test
        // stop at its own ASSERT_TRUE.
        return made ? std::move(*made) : nullptr;
    }
    // Points to the state's last frame, so the next successful present() changes what an earlier
    // result shows.
    Image shown() const { return {state_->width, state_->height, &state_->shown}; }

    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    std::shared_ptr<PresenterState> state_ = std::make_shared<PresenterState>();
    core::ClockTime time_{};
};

// ---- layout ----------------------------------------------------------------------------------

struct LayoutCase {
    std::uint32_t w, h;
    float side, left, top, title_size, line_size, title_y;
    std::string svg;
};

TEST(MessageLayout, NumbersAndSvgTextForTheNoGpuMessage) {
    // At 1920 x 1080 the logo's side is 1080 / 5 = 216, its left edge (1920 - 216) / 2 = 852 and
    // its top 540 - 216 = 324. The title's size is 0.032 of the height, 34.56, and the lines have
    // 0.7 of that. At height 150 the same share would be 4.8, and the title gets 12 instead, with
    // lines of 8.4. The title's baseline is 2.2 title sizes below the middle: 75 + 26.4 = 101.4.
    const LayoutCase cases[] = {
        {1920, 1080, 216, 852, 324, 34.56f, 24.192001f, 616.032f,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\" font-family=\"sans-serif\" "
         "text-anchor=\"middle\">"
         "<text x=\"960\" y=\"616.032\" font-size=\"34.56\" fill=\"#e0e0e0\">The screensaver cannot run on this "
         "computer</text>"
         "<text x=\"960\" y=\"679.968\" font-size=\"24.192001\" fill=\"#a0a0a0\">No graphics card is available "
         "through Vulkan, Metal or Direct3D 12.</text>"
         "<text x=\"960\" y=\"716.25604\" font-size=\"24.192001\" fill=\"#a0a0a0\">This is usual in a virtual "
         "machine.</text></svg>"},
        {200, 150, 30, 85, 45, 12, 8.4f, 101.4f,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"150\" font-family=\"sans-serif\" "
         "text-anchor=\"middle\">"
         "<text x=\"100\" y=\"101.4\" font-size=\"12\" fill=\"#e0e0e0\">The screensaver cannot run on this "
         "computer</text>"
         "<text x=\"100\" y=\"123.6\" font-size=\"8.4\" fill=\"#a0a0a0\">No graphics card is available "
         "through Vulkan, Metal or Direct3D 12.</text>"
         "<text x=\"100\" y=\"136.2\" font-size=\"8.4\" fill=\"#a0a0a0\">This is usual in a virtual "
         "machine.</text></svg>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const core::MessageLayout l = core::message_layout(c.w, c.h);
        EXPECT_EQ(l.logo_side, c.side);
        EXPECT_EQ(l.logo_left, c.left);
        EXPECT_EQ(l.logo_top, c.top);
        // The logo stands on the middle of the window at any of these sizes; the text has the
        // lower half.
        EXPECT_EQ(l.logo_top + l.logo_side, 0.5f * static_cast<float>(c.h));
        EXPECT_EQ(l.title_size, c.title_size);
        EXPECT_EQ(l.line_size, c.line_size);
        EXPECT_EQ(l.title_y, c.title_y);
        EXPECT_EQ(core::message_svg(core::NO_GPU_MESSAGE, c.w, c.h), c.svg);
    }
}

TEST(MessageLayout, EscapesAmpersandAndAngleBrackets) {
    EXPECT_EQ(core::escape_message_text("a & b < c > d"), "a &amp; b &lt; c &gt; d");
    // Text that already looks like an entity is escaped once more, so that it is shown as it was
    // typed.
    EXPECT_EQ(core::escape_message_text("&lt;"), "&amp;lt;");
    // Quotes can stay, as the text is placed between tags and not in an attribute.
    EXPECT_EQ(core::escape_message_text("\"quoted\" 'text'"), "\"quoted\" 'text'");
    constexpr std::string_view lines[] = {"x > y & z"};
    // Title and line are searched for with the tags around them, which shows that each is escaped
    // inside its own element.
    EXPECT_NE(core::message_svg({"<b>", lines}, 100, 100).find(">&lt;b&gt;</text><text "), std::string::npos);
    EXPECT_NE(core::message_svg({"<b>", lines}, 100, 100).find(">x &gt; y &amp; z</text></svg>"), std::string::npos);
}

TEST(MessageLogo, EmbeddedPngIsA512SquareOfRgbaWithTransparency) {
    const auto data = tessavane::embedded::find("message-logo.png");
    ASSERT_TRUE(data.has_value());
    // The PNG signature has 8 bytes and the header chunk 25, 33 together, so bytes 24 and 25 below
    // can be read.
    ASSERT_GT(data->size(), 33u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->data());
    EXPECT_EQ(bytes[24], 8) << "8 bits per channel";
    EXPECT_EQ(bytes[25], 6) << "RGB with alpha";
    auto logo = core::svg::decode_png(std::span(bytes, data->size()));
    ASSERT_TRUE(logo.has_value()) << logo.error();
    ASSERT_EQ(logo->width(), 512u);
    ASSERT_EQ(logo->height(), 512u);
    // Transparent corners and centre (inside the inner ring), opaque ring colours, and the rings
    // reach close to all four sides.
    for (auto [x, y] : {std::pair(0u, 0u), {511u, 0u}, {0u, 511u}, {511u, 511u}, {256u, 256u}}) EXPECT_EQ(logo->pixel(x, y)[3], 0);
    // Only fully opaque pixels count, so the soft edges of the rings don't widen the extent.
    const Extent opaque = extent_where(512, 0, 512, [&](std::uint32_t x, std::uint32_t y) { return logo->pixel(x, y)[3] == 255; });
    // The rings must cover between an eighth and a half of the square, 32768 to 131072 pixels. A
    // filled square or a nearly empty picture would fail.
    EXPECT_GT(opaque.count, 512u * 512u / 8);
    EXPECT_LT(opaque.count, 512u * 512u / 2);
    EXPECT_LT(opaque.left, 40u);
    EXPECT_GT(opaque.right, 472u);
    EXPECT_LT(opaque.top, 40u);
    EXPECT_GT(opaque.bottom, 472u);
}

// ---- pixels ----------------------------------------------------------------------------------

TEST_F(MessageScreen, ShowsTheLogoInItsSquareAndTheTextUnderIt) {
    auto r = make(1920, 1080);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), std::pair(1920u, 1080u));
    ASSERT_EQ(r->pixels().size(), 1920u * 1080u);
    r->render(time_);
    ASSERT_EQ(state_->presents, 1u);
    const Image img = shown();
    ASSERT_EQ(img.width, 1920u);
    // The frame reaches the presenter exactly as it was laid out.
    EXPECT_EQ(state_->shown, r->pixels());

    for (auto [x, y] : {std::pair(0u, 0u), {1919u, 0u}, {0u, 1079u}, {1919u, 1079u}, {960u, 5u}}) EXPECT_EQ(img.at(x, y), 0u);

    // The logo fills its square (216 at (852, 324)) and nothing of its colours lies outside it.
    const Extent logo = extent(img, 0, 1080, logo_colour);
    EXPECT_GT(logo.count, 216u * 216u / 4);
    EXPECT_GE(logo.left, 852u);
    EXPECT_LE(logo.right, 852u + 216u);
    EXPECT_GE(logo.top, 324u);
    EXPECT_LE(logo.bottom, 540u);
    EXPECT_GT(logo.right - logo.left, 190u);
    EXPECT_GT(logo.bottom - logo.top, 190u);
    // Above the logo the window is black.
    EXPECT_EQ(extent(img, 0, 324, [](std::uint32_t p) { return p != 0; }).count, 0u);

    // The title's light pixels sit on its baseline (616.032, size 34.56), centred on x 960.
    const Extent title = extent(img, 541, 630, [](std::uint32_t p) { return light(p, 0xd8); });
    // The bound 0xd8 lies just under the title's e0 and far above the a0 of the lines, so only the
    // title is measured.
    EXPECT_GT(title.count, 2000u);
    // One title size of about 35 above the baseline is the highest a letter may reach.
    EXPECT_GE(title.top, 616u - 35u);
    EXPECT_LE(title.bottom, 616u + 9u);  // descenders only
    EXPECT_NEAR((title.left + title.right) / 2.0, 960.0, 3.0);
    // The title takes less than 90% of the width, so this message is drawn at its full size.
    EXPECT_LT(title.right - title.left, 0.9 * 1920);
    // The two lines in the dimmer grey, under the title, none of the title's light grey there.
    const Extent lines = extent(img, 640, 730, [](std::uint32_t p) { return light(p, 0x98) && !light(p, 0xa8); });
    // The range from 0x98 to 0xa8 encloses the lines' a0. The blended edges of the letters fall
    // outside it for the most part.
    EXPECT_GT(lines.count, 1000u);
    EXPECT_GE(lines.top, 679u - 25u);
    EXPECT_LE(lines.bottom, 717u + 7u);
    EXPECT_NEAR((lines.left + lines.right) / 2.0, 960.0, 3.0);
    EXPECT_EQ(extent(img, 640, 1080, [](std::uint32_t p) { return light(p, 0xd8); }).count, 0u);
    EXPECT_EQ(extent(img, 730, 1080, [](std::uint32_t p) { return p != 0; }).count, 0u);
}

// The document drawn unscaled over black, as 0x00RRGGBB pixels.
std::vector<std::uint32_t> unscaled_text(const ScreenMessage& message, std::uint32_t w, std::uint32_t h) {
    // The reference for the shrinking test: the same SVG text without the logo and without any
    // fitting to the window.
    auto image = core::svg::rasterize_svg(core::message_svg(message, w, h), w, h);
    EXPECT_TRUE(image.has_value());
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = image->pixel(x, y);  // premultiplied: over black as it is
            pixels.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
        }
    return pixels;
}

TEST_F(MessageScreen, LongTextShrinksToNinetyPercentAboutTheTitleBaselineShortTextKeepsItsSize) {
    // An array can't have zero elements, so it has one that is not used; the span of length 0
    // makes a message without lines.
    constexpr std::string_view no_lines[1] = {};
    // About 2.5 times the window's width at its size: drawn at about 0.36 of it.
    const ScreenMessage long_title{"A title far too long for this window, it goes on and on beyond both of its sides, "
                                   "and then it goes on even farther, much farther than anyone would care to read",
                                   std::span(no_lines, 0)};
    const ScreenMessage short_title{"Short", std::span(no_lines, 0)};
    const core::MessageLayout l = core::message_layout(400, 300);
    // Lower than the bounds used for the large window, because small letters consist mostly of
    // blended pixels.
    auto text = [](std::uint32_t p) { return light(p, 0x70); };
    for (const auto& [message, shrinks] : {std::pair(long_title, true), std::pair(short_title, false)}) {
        SCOPED_TRACE(std::string(message.title));
        // A new state before make(), so that the second message starts without the calls of the
        // first.
        state_ = std::make_shared<PresenterState>();
        auto r = make(400, 300, message);
        ASSERT_TRUE(r);
        const Image img{400, 300, &r->pixels()};
        const auto plain_pixels = unscaled_text(message, 400, 300);
        const Image plain_img{400, 300, &plain_pixels};
        // At height 300 the logo ends at row 150, so only text is found from there on.
        const Extent drawn = extent(img, 150, 300, text);
        const Extent plain = extent(plain_img, 150, 300, text);
        ASSERT_GT(drawn.count, 0u);
        if (shrinks) {
            EXPECT_GT(plain.right - plain.left, 390u) << "the title must reach past both sides unscaled";
            // 90% of 400 is 360. The few pixels of leeway are for the blended edges, which may
            // fall on either side of the bound.
            EXPECT_LE(drawn.right - drawn.left + 1, 360u + 2u);
            EXPECT_GE(drawn.right - drawn.left + 1, 360u - 6u);
            EXPECT_NEAR((drawn.left + drawn.right) / 2.0, 200.0, 3.0);
            // Scaled about the baseline: the letters stay on it (their descenders shrink), their
            // tops come down.
            EXPECT_LE(drawn.bottom, plain.bottom);
            // The title has its smallest size of 12 here, so the baseline is 150 + 26.4 = 176.4.
            // The lowest pixel must be at about 175 or below it, and at most at 180.
            EXPECT_GE(drawn.bottom + 1.5, l.title_y);
            EXPECT_GT(drawn.top, plain.top);
            // The whole text is measured and drawn, not only what fits the window unscaled.
            EXPECT_LT(drawn.bottom - drawn.top, 0.6 * (plain.bottom - plain.top));
            EXPECT_LE(drawn.bottom, static_cast<std::uint32_t>(l.title_y) + 4);
        } else {
            // Exactly the unscaled text below the logo.
            for (std::uint32_t y = 151; y < 300; ++y)
                for (std::uint32_t x = 0; x < 400; ++x) ASSERT_EQ(img.at(x, y), plain_img.at(x, y)) << x << "," << y;
        }
    }
}

TEST_F(MessageScreen, EntitiesInTheTextShowAsTyped) {
    constexpr std::string_view no_lines[1] = {};
    auto ink = [&](std::string_view title) {
        // The capture comes before make(), because the text is laid out while the renderer is
        // created. The extent is returned by value, as the renderer and its pixels end with this
        // call.
        platform::log::Capture capture;
        state_ = std::make_shared<PresenterState>();
        auto r = make(600, 400, {title, std::span(no_lines, 0)});
        EXPECT_EQ(count_warnings(capture, "Could not lay out the message"), 0u) << title;
        const Image img{600, 400, &r->pixels()};
        return extent(img, 201, 400, [](std::uint32_t p) { return light(p, 0x60); });
    };
    // "&lt;" is four characters on the screen, not one "<".
    const Extent lt = ink("<");
    const Extent entity = ink("&lt;");
    const Extent markup = ink("a<b>&c");
    ASSERT_GT(lt.count, 0u);
    // If the entity were read as markup, both texts would show one "<" and be equally wide.
    EXPECT_GT(entity.right - entity.left, 3 * (lt.right - lt.left));
    EXPECT_GT(entity.count, 2 * lt.count);
    EXPECT_GT(markup.count, entity.count / 2);
}

TEST_F(MessageScreen, TextThatCannotBeLaidOutLeavesTheLogo) {
    constexpr std::string_view lines[] = {"fine"};
    platform::log::Capture capture;
    // XML doesn't allow the character 0x01, so the whole text document fails. The good line "fine"
    // is lost with it, and creation still succeeds.
    auto r = make(400, 300, {"bad \x01 control character", lines});
    ASSERT_TRUE(r);
    EXPECT_EQ(count_warnings(capture, "Could not lay out the message: "), 1u);
    const Image img{400, 300, &r->pixels()};
    // The logo's side is 300 / 5 = 60 here; an eighth of that square is enough to tell that it was
    // drawn.
    EXPECT_GT(extent(img, 0, 150, logo_colour).count, 60u * 60u / 8);
    EXPECT_EQ(extent(img, 151, 300, [](std::uint32_t p) { return p != 0; }).count, 0u);
}

TEST_F(MessageScreen, BrightnessChangesNothing) {
    auto r = make(320, 240);
    ASSERT_TRUE(r);
    r->render(time_);
    // A copy, since the next frame replaces shown.
    const auto before = state_->shown;
    ASSERT_FALSE(before.empty());
    r->set_brightness(0.3f);
    r->render(time_);
    EXPECT_EQ(state_->shown, before);
    EXPECT_EQ(r->pixels(), before);
    // A still picture asks for no next frame.
    EXPECT_FALSE(r->next_deadline().has_value());
}

// ---- sizes -----------------------------------------------------------------------------------

TEST_F(MessageScreen, SameSizeZeroSideAndHugeSideKeepTheImage) {
    auto r = make(320, 240);
    ASSERT_TRUE(r);
    // A copy to compare with, as pixels() gives the renderer's current image.
    const auto image = r->pixels();
    ASSERT_EQ(image.size(), 320u * 240u);
    ASSERT_EQ(state_->resizes.size(), 1u);
    platform::log::Capture capture;
    // The same size and sizes with a zero side are passed over without a warning and without a
    // call to the presenter.
    r->resize(320, 240);
    r->resize(0, 240);
    r->resize(320, 0);
    r->resize(0, 0);
    EXPECT_EQ(capture.records().size(), 0u);
    // Each of these has a side of at least 2 to the power of 31, which the size check refuses. The
    // renderer warns and keeps its old size and image.
    for (auto [w, h] : {std::pair(1u << 31, 240u), {320u, 1u << 31}, {UINT32_MAX, UINT32_MAX}}) {
        capture.clear();
        r->resize(w, h);
        EXPECT_EQ(count_warnings(capture, "Could not resize the message surface: The surface size "), 1u);
        EXPECT_EQ(r->size(), std::pair(320u, 240u));
        EXPECT_EQ(r->pixels(), image);
    }
    // Still the one call from the creation: the refused sizes were stopped by the check and the
    // others never got to the presenter.
    EXPECT_EQ(state_->resizes.size(), 1u);
    r->render(time_);
    EXPECT_EQ(state_->shown, image);

    // A real new size is laid out: the logo moves to its new square.
    r->resize(400, 200);
    EXPECT_EQ(r->size(), std::pair(400u, 200u));
    ASSERT_EQ(r->pixels().size(), 400u * 200u);
    const Extent logo = extent({400, 200, &r->pixels()}, 0, 200, logo_colour);
    // At 400 x 200 the side is 40, which puts the square at 180 to 220 across and 60 to 100 down.
    EXPECT_GE(logo.left, 180u);
    EXPECT_LE(logo.right, 220u);
    EXPECT_GE(logo.top, 60u);
    EXPECT_LE(logo.bottom, 100u);
}

TEST_F(MessageScreen, OnePixelWindow) {
    auto r = make(1, 1);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pixels().size(), 1u);
    r->render(time_);
    EXPECT_EQ(state_->presents, 1u);
    EXPECT_EQ(state_->shown, r->pixels());
}

TEST_F(MessageScreen, ImageTooLargeToMakeShowsNothingUntilTheNextSize) {
    auto r = make(640, 480);
    ASSERT_TRUE(r);
    platform::log::Capture capture;
    // The presenter accepts this size, but an image of it would take about 17 GB at four bytes a
    // pixel. The renderer takes on the size and is left without pixels.
    r->resize(65535, 65535);
    EXPECT_EQ(capture.records().size(), 0u);
    EXPECT_EQ(r->size(), std::pair(65535u, 65535u));
    EXPECT_TRUE(r->pixels().empty());
    ASSERT_EQ(state_->resizes.back(), std::pair(65535u, 65535u));
    // Should the renderer ask for a buffer all the same, the fake must not try to make one of
    // 65535 x 65535.
    state_->buffer_size = std::pair(64u, 64u);
    r->render(time_);
    // Without an image the frame ends before the presenter is asked for a buffer.
    EXPECT_EQ(state_->buffers, 0u);
    EXPECT_EQ(state_->presents, 0u);
    // The same size isn't tried a second time; the two calls are the one from the creation and the
    // first large one.
    r->resize(65535, 65535);
    EXPECT_EQ(state_->resizes.size(), 2u);
    r->resize(640, 480);
    EXPECT_EQ(r->pixels().size(), 640u * 480u);
    // Lets the fake follow the last size asked for again, 640 x 480.
    state_->buffer_size.reset();
    r->render(time_);
    EXPECT_EQ(state_->presents, 1u);
}

// The surface can have another size than the layout: only what both hold is copied, the rest of
// the buffer is black, the row padding stays untouched (the presenter checks its sentinel).
TEST_F(MessageScreen, SurfaceOfAnotherSizeIsNeverOverrun) {
    auto r = make(200, 150);
    ASSERT_TRUE(r);
    const Image layout{200, 150, &r->pixels()};
    // Makes the pitch differ from the width. Rows placed by width alone would shift against each
    // other and run into the sentinel.
    state_->pitch_padding = 7;
    // Smaller both ways, larger both ways, wider but lower, and a single pixel. The layout stays
    // at 200 x 150 throughout, as the renderer isn't told of any new size.
    for (auto [w, h] : {std::pair(120u, 90u), {260u, 170u}, {260u, 40u}, {1u, 1u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        state_->buffer_size = std::pair(w, h);
        r->render(time_);
        const Image img = shown();
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(state_->shown.size(), static_cast<std::size_t>(w) * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The buffer is handed out full of a colour that isn't black, so a pixel the
                // renderer leaves out outside the layout shows up here.
                const std::uint32_t want = x < 200 && y < 150 ? layout.at(x, y) : 0u;
                ASSERT_EQ(img.at(x, y), want) << x << "," << y;
            }
    }
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(MessageScreen, PresenterFailuresWarnAndTheNextFrameTriesAgain) {
    auto r = make(160, 120);
    ASSERT_TRUE(r);
    platform::log::Capture capture;
    // First no buffer can be had, then a filled buffer can't be presented.
    for (bool in_buffer : {true, false}) {
        SCOPED_TRACE(in_buffer ? "buffer" : "present");
        capture.clear();
        (in_buffer ? state_->fail_buffer : state_->fail_present) = "the display went away";
        const std::size_t buffers = state_->buffers;
        r->render(time_);
        r->render(time_);
        // The second frame asks for a buffer again, so one failure doesn't stop the drawing.
        EXPECT_EQ(state_->buffers, buffers + 2);
        const auto records = capture.records();
        // One warning for each failed frame.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], (platform::log::Record{Level::Warn, std::string(TARGET),
                                                     "Could not show the message: the display went away"}));
        state_->fail_buffer.clear();
        state_->fail_present.clear();
        // Without this the frame left from the round before could pass the comparison below even
        // if nothing new was shown.
        state_->shown.clear();
        capture.clear();
        r->render(time_);
        EXPECT_EQ(state_->shown, r->pixels());
        EXPECT_EQ(capture.records().size(), 0u);
    }
}

TEST(MessageRendererCreate, PresenterThatCannotBeMadeIsAnOtherError) {
    auto window = std::make_shared<FakeWindow>();
    auto failed = MessageRenderer::create(window, core::NO_GPU_MESSAGE, [](const core::ClockWindow&) {
        // The presenter's own text must come back at the end of the renderer's message.
        return std::expected<std::unique_ptr<window::FramebufferPresenter>, std::string>(
            std::unexpected(std::string("no X server")));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, core::RendererErrorKind::Other);
    EXPECT_EQ(failed.error().message, "Failed to create the drawing surface: no X server");
    // A window without an SDL window behind it has no software surface.
    auto offscreen = MessageRenderer::create(window, core::NO_GPU_MESSAGE);
    ASSERT_FALSE(offscreen.has_value());
    EXPECT_EQ(offscreen.error().kind, core::RendererErrorKind::Other);
    EXPECT_TRUE(offscreen.error().message.starts_with("Failed to create the drawing surface: ")) << offscreen.error().message;
}

TEST_F(MessageScreen, HiddenWindowOfZeroSizeWaitsForItsFirstSize) {
    // A zero size is no error at creation, unlike a presenter that can't be made.
    auto r = make(0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), std::pair(0u, 0u));
    EXPECT_TRUE(r->pixels().empty());
    r->render(time_);
    EXPECT_EQ(state_->presents, 0u);
    // The first real size makes the image, just as a later change of size does.
    r->resize(300, 200);
    EXPECT_EQ(r->pixels().size(), 300u * 200u);
}

}  // namespace
}  // namespace tessavane::test
