// PNG decoding into premultiplied RGBA and drawing one pixmap into another under a scale.
#include "core/src/svg/image.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace svg = tessavane::core::svg;
using tessavane::core::Pixmap;

namespace {

// A file that cannot be opened gives an empty vector and no error, so the caller has to check for
// that. Binary mode keeps the bytes from being changed as line ends.
std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// cairo hands over the PNG in pieces and passes back, as closure, the pointer given to the write
// call. The pieces are appended in the order they come, and returning success lets the writing go
// on.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A 4 x 2 PNG written by cairo: left half opaque red, right half green at alpha 128.
std::vector<std::uint8_t> two_colour_png() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 2, 2);
    cairo_fill(cr);
    // cairo stores this premultiplied, as green 128 at alpha 128. Its PNG writer divides the alpha
    // out again, so the file holds green 255 at alpha 128.
    cairo_set_source_rgba(cr, 0, 1, 0, 128.0 / 255.0);
    cairo_rectangle(cr, 2, 0, 2, 2);
    cairo_fill(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(surface, append_bytes, &png);
    // The PNG bytes are already in the vector. The context holds its own reference to the surface,
    // so both have to be released.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return png;
}

// The channels are read as the bytes red, green, blue, alpha. The tolerance applies to each
// channel and is meant for results that blending or scaling may round.
void expect_pixel(const Pixmap& p, std::uint32_t x, std::uint32_t y, int r, int g, int b, int a,
                  int tolerance = 0) {
    const std::uint8_t* px = p.pixel(x, y);
    EXPECT_NEAR(px[0], r, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(px[1], g, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(px[2], b, tolerance) << "blue at " << x << "," << y;
    EXPECT_NEAR(px[3], a, tolerance) << "alpha at " << x << "," << y;
}

Pixmap solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             std::uint8_t a) {
    // The result of create is opened without a check, so w and h must be a size it accepts.
    Pixmap p = *Pixmap::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = p.pixel(x, y);
            // The bytes are stored as given, without premultiplying, so a colour must not exceed
            // a.
            px[0] = r, px[1] = g, px[2] = b, px[3] = a;
        }
    }
    return p;
}

}  // namespace

TEST(DecodePng, GivesPremultipliedRgbaInByteOrder) {
    const auto png = two_colour_png();
    auto image = svg::decode_png(png);
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->width(), 4u);
    ASSERT_EQ(image->height(), 2u);
    // At full alpha, premultiplying changes nothing, so these pixels must match exactly.
    expect_pixel(*image, 0, 0, 255, 0, 0, 255);
    expect_pixel(*image, 1, 1, 255, 0, 0, 255);
    // Premultiplied: green 255 at alpha 128 is stored as 128.
    expect_pixel(*image, 3, 0, 0, 128, 0, 128, 1);
}

TEST(DecodePng, PaletteImageWithoutAlphaIsOpaque) {
    const auto png = read_file(TEST_SOURCE_DIR "/tests/fixtures/raster/blue.png");
    // This tells a missing or unreadable fixture apart from a failure to decode it.
    ASSERT_FALSE(png.empty());
    auto image = svg::decode_png(png);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width(), 8u);
    // The fixture is #2060c0 throughout.
    expect_pixel(*image, 0, 0, 0x20, 0x60, 0xc0, 255);
    expect_pixel(*image, 7, 7, 0x20, 0x60, 0xc0, 255);
}

TEST(DecodePng, RefusesWhatIsNotADecodablePng) {
    auto png = two_colour_png();
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::vector<std::uint8_t> huge = png;
    // A PNG begins with an 8-byte signature, then a 4-byte length and a 4-byte chunk type, so the
    // width starts at byte 16 and the height at byte 20, high byte first. Setting byte 16 turns
    // the width 4 into 0x7f000004.
    huge[16] = 0x7f;  // width 0x7f000004: refused from the header, before any allocation
    std::vector<std::uint8_t> zero = png;
    std::memset(zero.data() + 20, 0, 4);  // height 0
    const std::vector<std::uint8_t> text = {'<', 's', 'v', 'g', '>'};
    for (const auto& bad : {truncated, huge, zero, text, std::vector<std::uint8_t>{}}) {
        auto image = svg::decode_png(bad);
        EXPECT_FALSE(image.has_value());
        if (!image) {
            EXPECT_FALSE(image.error().empty());
        }
    }
    // Input without the PNG signature has a fixed message. For the others it is enough that there
    // is one.
    EXPECT_EQ(svg::decode_png(text).error(), "not a PNG image");
}

TEST(DrawPixmap, ScalesAndPlacesTheSource) {
    Pixmap target = *Pixmap::create(10, 10);
    const Pixmap source = solid(2, 2, 0, 0, 255, 255);
    // The last five arguments are the place, the two scales and the opacity. The 2 x 2 source
    // becomes 2 * 2 = 4 wide and 2 * 3 = 6 high.
    svg::draw_pixmap(target, source, 4, 2, 2.0f, 3.0f, 1.0f);
    // The source covers x 4..8, y 2..8.
    expect_pixel(target, 5, 4, 0, 0, 255, 255, 2);
    expect_pixel(target, 6, 6, 0, 0, 255, 255, 2);
    expect_pixel(target, 1, 1, 0, 0, 0, 0);
    expect_pixel(target, 9, 5, 0, 0, 0, 0);
    expect_pixel(target, 5, 9, 0, 0, 0, 0);
}

TEST(DrawPixmap, BlendsSourceOverWithOpacity) {
    Pixmap target = solid(4, 4, 255, 0, 0, 255);
    const Pixmap source = solid(4, 4, 0, 255, 0, 255);
    const Pixmap untouched = source;
    svg::draw_pixmap(target, source, 0, 0, 1.0f, 1.0f, 0.5f);
    // Half of the green goes over half of the red, about 128 each. The alpha stays at 255 because
    // the target was opaque.
    expect_pixel(target, 1, 1, 128, 127, 0, 255, 2);
    // The source is only read, so its bytes must equal those of the copy taken before the call.
    EXPECT_EQ(std::memcmp(source.data(), untouched.data(), source.size_bytes()), 0);
}

TEST(DrawPixmap, LeavesThePixelsOutsideTheScaledSourceAsTheyWere) {
    // A target with distinct bytes everywhere, so that a pixel sent through a layout change and
    // back, or painted over, would show.
    Pixmap target = *Pixmap::create(8, 6);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            std::uint8_t* px = target.pixel(x, y);
            // The largest values are 70, 100 and 12, so they fit a byte and stay below the alpha
            // of 255, as premultiplied colours must.
            px[0] = static_cast<std::uint8_t>(10 * x), px[1] = static_cast<std::uint8_t>(20 * y);
            px[2] = static_cast<std::uint8_t>(x + y), px[3] = 255;
        }
    }
    const Pixmap before = target;
    // Partly off the left edge: covers columns 0..2 and rows 2..4.
    svg::draw_pixmap(target, solid(2, 1, 0, 0, 255, 255), -1.0f, 2.0f, 2.0f, 2.0f, 1.0f);
    int changed_inside = 0;
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The 2 x 1 source at scale 2 is 4 wide and 2 high. Starting at x = -1 it ends at 3,
            // which leaves columns 0 to 2 in the target.
            const bool inside = x < 3 && y >= 2 && y < 4;
            const bool same = std::memcmp(target.pixel(x, y), before.pixel(x, y), 4) == 0;
            if (inside) {
                changed_inside += same ? 0 : 1;
            } else {
                EXPECT_TRUE(same) << "pixel " << x << "," << y;
            }
        }
    }
    // 3 columns times 2 rows: no pixel inside kept its old bytes.
    EXPECT_EQ(changed_inside, 6);
    // Blue over the target there (bicubic softens the source's edges, so not pure blue).
    EXPECT_GT(target.pixel(1, 3)[2], 200);
    EXPECT_LT(target.pixel(1, 3)[0], 20);
}

TEST(DrawPixmap, DegenerateArgumentsDrawNothing) {
    const Pixmap source = solid(2, 2, 0, 255, 0, 255);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float x, y, sx, sy, opacity; };
    // The first seven cases spoil one argument each: a scale of 0, below 0 or NaN, a place that is
    // NaN or infinite, an opacity of 0 or NaN. The last has good values but lies outside the 4 x 4
    // target.
    for (const Case c : {Case{0, 0, 0, 1, 1}, Case{0, 0, 1, -1, 1}, Case{nan, 0, 1, 1, 1},
                         Case{0, inf, 1, 1, 1}, Case{0, 0, nan, 1, 1}, Case{0, 0, 1, 1, 0},
                         Case{0, 0, 1, 1, nan}, Case{20, 20, 1, 1, 1}}) {
        // A new pixmap is fully transparent and the source is opaque, so an alpha of 0 afterwards
        // shows that nothing was drawn.
        Pixmap target = *Pixmap::create(4, 4);
        svg::draw_pixmap(target, source, c.x, c.y, c.sx, c.sy, c.opacity);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(target.pixel(x, y)[3], 0);
    }
}
