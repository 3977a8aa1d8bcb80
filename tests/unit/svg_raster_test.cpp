// Rasterising drawings with librsvg: sizes, the fit, pixels, groups in place and cut to their boxes,
// images, fonts and bad input.
//
// Sections, in order: drawing size and the fit; bad input; pixels; metadata never shadows the
// drawing; groups; images; fonts; the built-in face (and, last, paint measured finely beside a
// large invisible shape).
#include "core/src/svg/raster.hpp"

#include "core/src/embedded.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace svg = tessavane::core::svg;
using tessavane::core::Pixmap;

namespace {

// The size attributes go into the root tag verbatim, so a case can leave them out or pass a
// viewBox instead. The xlink prefix is declared here because the image tests write xlink:href, and
// a prefix without a declaration makes the text fail to parse.
std::string drawing(const std::string& size_attrs, const std::string& body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
           size_attrs + ">" + body + "</svg>";
}

// With 100 x 100 units, a render at 100 x 100 puts one unit on one pixel, so tests can compare a
// pixel count directly with a shape's area: a 20 x 50 rect must give 1000 pixels.
std::string square(const std::string& body) { return drawing("width='100' height='100'", body); }

// The channels are widened from bytes to int so that tolerances work on plain signed numbers and a
// failure prints digits, not characters.
struct Rgba {
    int r, g, b, a;
};

// The bytes are returned as stored: red first, with the colour already multiplied by alpha.
// Half-transparent white therefore reads as about 128 in all four channels, not as 255 with an
// alpha of 128.
Rgba at(const Pixmap& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = p.pixel(x, y);
    return {px[0], px[1], px[2], px[3]};
}

// Pixels whose alpha is above the threshold.
std::size_t count_alpha(const Pixmap& p, int above = 0) {
    // The comparison is strict. The default of 0 counts any pixel that holds paint, 254 counts
    // only fully opaque ones, and 15 leaves out the faint fringe of a blur.
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height(); ++y)
        for (std::uint32_t x = 0; x < p.width(); ++x)
            if (p.pixel(x, y)[3] > above) ++n;
    return n;
}

// This sums the ink instead of counting pixels. When an edge falls between two pixels its alpha is
// shared among them, which changes a count but hardly changes the sum, so a cut and a full render
// can be compared by the ratio of their sums.
double alpha_sum(const Pixmap& p) {
    double sum = 0;
    for (std::uint32_t y = 0; y < p.height(); ++y)
        for (std::uint32_t x = 0; x < p.width(); ++x) sum += p.pixel(x, y)[3];
    return sum;
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// emptiness before using the bytes.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string data_uri(const std::string& mime, const std::string& bytes) {
    // GLib allocates the encoded text and the caller owns it. It is copied into the string before
    // g_free releases it. The length is passed explicitly, so zero bytes inside an image do not
    // end it early.
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string uri = "data:" + mime + ";base64," + b64;
    g_free(b64);
    return uri;
}

const std::string FIXTURES = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/raster/";

}  // namespace

// ---- drawing size and the fit ---------------------------------------------------------------

TEST(SvgRasterSize, TreeSizeFromRootAttributes) {
    // Lengths resolve at 96 units an inch: 72pt is one inch and gives 96, 1pc gives 16. An em is
    // 12 units and an ex half of that, so 2em and 2ex give 24 and 12. A percentage is taken of the
    // viewBox side, or of 100 without one. A missing side takes the viewBox's own length and is
    // not scaled with the other: width 80 over a 40 x 30 viewBox gives 80 x 30, not 80 x 60.
    struct Case {
        const char* attrs;
        float w, h;
    } cases[] = {
        {"width='300' height='100'", 300, 100},
        {"width='210mm' height='297mm'", 210 * (96.0f / 25.4f), 297 * (96.0f / 25.4f)},
        {"width='1in' height='72pt'", 96, 96},
        {"width='2cm' height='1pc'", 2 * (96.0f / 2.54f), 16},
        {"width='2em' height='2ex'", 24, 12},
        {"viewBox='0 0 40 30'", 40, 30},
        {"width='50%' viewBox='0 0 40 30'", 20, 30},
        {"width='80' viewBox='0 0 40 30'", 80, 30},
        {"", 100, 100},
        {"width='50%'", 50, 100},
    };
    for (const auto& c : cases) {
        auto tree = svg::parse_svg_tree(drawing(c.attrs, ""));
        // GoogleTest evaluates what follows << only when the assertion fails, so error() is not
        // called on a tree that parsed. The same pattern is used throughout these tests.
        ASSERT_TRUE(tree) << c.attrs << ": " << tree.error();
        EXPECT_FLOAT_EQ(tree->size().width, c.w) << c.attrs;
        EXPECT_FLOAT_EQ(tree->size().height, c.h) << c.attrs;
    }
}

TEST(SvgRasterSize, FitKeepsAspectAndTruncates) {
    // The smaller of the two quotients max/size is the scale, and each side is then truncated. For
    // 300 x 100 in 200 x 200 the quotients are 0.667 and 2, so the height is 66.67 and becomes 66.
    // Very thin drawings can end with a side of 0: 1 x 100000 in 1920 x 1080 scales by 0.0108,
    // which leaves a width of 0.
    struct Case {
        float w, h;
        std::uint32_t max_w, max_h;
        std::uint32_t out_w, out_h;
    } cases[] = {
        {300, 100, 200, 200, 200, 66},
        {100, 100, 0, 50, 0, 0},
        {1000, 1, 100, 100, 100, 0},
        {1, 100000, 1920, 1080, 0, 1080},
        {100, 50, 1920, 1080, 1920, 960},
        {0, 100, 200, 200, 0, 200},  // infinite first quotient: the second one rules
        {0, 0, 0, 200, 0, 0},        // NaN first quotient
    };
    for (const auto& c : cases) {
        const svg::FittedSize fit = svg::fit_size({c.w, c.h}, c.max_w, c.max_h);
        EXPECT_EQ(fit.width, c.out_w) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
        EXPECT_EQ(fit.height, c.out_h) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
    }
    // This is an exact comparison on purpose: the scale has to be the float quotient itself, not
    // one worked back from the truncated 200 x 66, which would give 0.66 for the height.
    EXPECT_EQ(svg::fit_size({300, 100}, 200, 200).scale, 200.0f / 300.0f);
}

TEST(SvgRasterSize, RasterizedPixmapSizes) {
    // A side that truncates to 0 makes the whole call fail. For 1000 x 1 in 100 x 100 the scale is
    // 0.1, so the height is 0.1 and becomes 0. The last case has no size of its own: its 400 x 100
    // viewBox scales by 4.8 to 1920 x 480.
    struct Case {
        const char* attrs;
        std::uint32_t max_w, max_h;
        std::uint32_t w, h;  // 0: "Failed to create pixmap"
    } cases[] = {
        {"width='300' height='100'", 200, 200, 200, 66},
        {"width='100' height='100'", 0, 50, 0, 0},
        {"width='1000' height='1'", 100, 100, 0, 0},
        {"width='1' height='100000'", 1920, 1080, 0, 0},
        {"width='100' height='100'", 9000, 9000, 0, 0},  // over the GPU's side limit
        {"viewBox='0 0 400 100'", 1920, 1080, 1920, 480},
    };
    for (const auto& c : cases) {
        auto image = svg::rasterize_svg(drawing(c.attrs, "<rect width='10' height='10'/>"), c.max_w, c.max_h);
        // A width of 0 in the table marks an expected failure; those rows have no size to compare.
        if (c.w == 0) {
            ASSERT_FALSE(image) << c.attrs;
            EXPECT_EQ(image.error(), "Failed to create pixmap") << c.attrs;
        } else {
            ASSERT_TRUE(image) << c.attrs << ": " << image.error();
            EXPECT_EQ(image->width(), c.w) << c.attrs;
            EXPECT_EQ(image->height(), c.h) << c.attrs;
        }
    }
}

// ---- bad input ------------------------------------------------------------------------------

TEST(SvgRasterInput, BadTextGivesParseErrors) {
    // Each text breaks in a different way: nothing at all, no markup, a tag cut off in the middle,
    // an end tag that does not match, bytes that are not valid UTF-8, and a namespace prefix that
    // was never declared.
    const std::string cases[] = {
        "",
        "this is not xml",
        "<svg xmlns='http://www.w3.org/2000/svg'><rect",
        "<svg xmlns='http://www.w3.org/2000/svg'><g></svg>",
        std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xff\xfe</svg>"),
        "<svg xmlns='http://www.w3.org/2000/svg'><a:b/></svg>",
    };
    for (const auto& text : cases) {
        auto tree = svg::parse_svg_tree(text);
        ASSERT_FALSE(tree) << text;
        EXPECT_FALSE(tree.error().empty()) << text;
        // Both entry points must report the same cause. rasterize_svg only puts its own prefix in
        // front of the parser's text, so a change to one message without the other fails here.
        auto image = svg::rasterize_svg(text, 100, 100);
        ASSERT_FALSE(image) << text;
        EXPECT_EQ(image.error(), "Failed to parse SVG: " + tree.error()) << text;
    }
}

TEST(SvgRasterInput, MillionUnitElementIsRefusedWhenCutButDrawsWhole) {
    const std::string text = square("<g id='wide'><rect x='0' y='10' width='1000000' height='5' fill='red'/></g>");
    auto tree = svg::parse_svg_tree(text);
    ASSERT_TRUE(tree);
    // At one pixel a unit the box would need an image a million pixels wide, far over the limit of
    // 8192 a side, so the cut is refused with an error.
    auto cut = svg::render_element_cropped(*tree, "wide", 1.0f);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("Element 'wide' is too large at this scale"), std::string::npos) << cut.error();
    // The full render has the fixed size of the output, so the bar is simply clipped: 100 columns
    // by the 5 rows from y 10 to 15 remain, 500 pixels.
    auto full = svg::render_element_full(*tree, "wide", 100, 100);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(count_alpha(*full), 100u * 5u);
    auto image = svg::rasterize_svg(text, 100, 100);
    ASSERT_TRUE(image);
    EXPECT_EQ(count_alpha(*image), 100u * 5u);
}

TEST(SvgRasterInput, GroupCutToExactlyTheSideLimitFits) {
    // 80 units at 102.4 pixels a unit: exactly 8192 pixels; the pixels rendered past the box to
    // look for a blur's reach hold nothing here and are not kept.
    auto tree = svg::parse_svg_tree(square("<g id='bar'><rect x='10' y='10' width='80' height='1' fill='black'/></g>"));
    ASSERT_TRUE(tree);
    auto cut = svg::render_element_cropped(*tree, "bar", 102.4f);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->image.width(), Pixmap::MAX_SIDE);
    // One unit of height at this scale is 102.4 pixels, rounded up to 103 rows. The last row is
    // covered by only 0.4 and is not opaque, which is why the opaque count below uses 102 rows.
    EXPECT_EQ(cut->image.height(), 103u);
    EXPECT_FLOAT_EQ(cut->origin_x, 10);
    EXPECT_FLOAT_EQ(cut->origin_y, 10);
    EXPECT_EQ(count_alpha(cut->image, 254), 8192u * 102u);
    // A slightly larger scale crosses the limit: 80 units at 103 pixels a unit are 8240 pixels.
    // The message gives the size that would have been needed, so it is checked in full.
    auto over = svg::render_element_cropped(*tree, "bar", 103.0f);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Element 'bar' is too large at this scale: 8240 x 103 pixels, at most 8192 a side");
}

// ---- pixels ---------------------------------------------------------------------------------

TEST(SvgRasterPixels, ColourOrderPremultiplicationAndScale) {
    // A 100 x 100 drawing at 200 x 200: every unit is 2 pixels.
    auto image = svg::rasterize_svg(
        square("<rect x='10' y='10' width='10' height='10' fill='#ff8000'/>"
               "<rect x='50' y='50' width='20' height='20' fill='#ff8000' fill-opacity='0.5'/>"
               "<rect x='80' y='0' width='20' height='10' fill='#2040c0'/>"),
        200, 200);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width(), 200u);
    ASSERT_EQ(image->height(), 200u);

    // Units 10 to 20 cover pixels 20 to 39, so 20 and 39 are the outermost painted ones and 19 and
    // 40 must stay empty. For the half-transparent rect, 255 x 0.5 gives 128 for alpha and red,
    // and 128 x 0.5 gives 64 for green.
    struct Point {
        std::uint32_t x, y;
        Rgba want;
    } points[] = {
        {25, 25, {255, 128, 0, 255}},    // opaque orange, R first
        {20, 20, {255, 128, 0, 255}},    // first pixel of the rect
        {19, 19, {0, 0, 0, 0}},          // just outside
        {39, 39, {255, 128, 0, 255}},    // last pixel
        {40, 40, {0, 0, 0, 0}},
        {120, 120, {128, 64, 0, 128}},   // half alpha, premultiplied
        {170, 10, {0x20, 0x40, 0xc0, 255}},
        {150, 150, {0, 0, 0, 0}},
    };
    for (const auto& p : points) {
        // A difference of 1 is allowed because halves such as 127.5 may round either way when
        // opacity is applied.
        const Rgba got = at(*image, p.x, p.y);
        EXPECT_NEAR(got.r, p.want.r, 1) << p.x << "," << p.y;
        EXPECT_NEAR(got.g, p.want.g, 1) << p.x << "," << p.y;
        EXPECT_NEAR(got.b, p.want.b, 1) << p.x << "," << p.y;
        EXPECT_NEAR(got.a, p.want.a, 1) << p.x << "," << p.y;
    }
    // 20 x 20 + 40 x 40 + 40 x 20 pixels, nothing else.
    EXPECT_EQ(count_alpha(*image), 400u + 1600u + 800u);
}

TEST(SvgRasterPixels, ViewBoxIsFittedIntoTheDrawingSize) {
    // 200 x 100 units showing a viewBox of 0 0 100 100: centred, 100 units per 100 viewBox units.
    auto image = svg::rasterize_svg(
        drawing("width='200' height='100' viewBox='0 0 100 100'", "<rect width='100' height='100' fill='#00ff00'/>"),
        200, 100);
    ASSERT_TRUE(image) << image.error();
    // The square viewBox fills the height at scale 1 and leaves 100 units of width, 50 on each
    // side. The paint therefore runs from pixel 50 to 149, and its two neighbours must be empty.
    EXPECT_EQ(at(*image, 49, 50).a, 0);
    EXPECT_EQ(at(*image, 50, 50).g, 255);
    EXPECT_EQ(at(*image, 149, 50).g, 255);
    EXPECT_EQ(at(*image, 150, 50).a, 0);
    EXPECT_EQ(count_alpha(*image), 100u * 100u);
}

TEST(SvgRasterPixels, BuiltInStyleDrawingWithMillimetres) {
    // Sizes in millimetres with a viewBox, as drawing programs export them.
    auto image = svg::rasterize_svg(
        drawing("width='100mm' height='50mm' viewBox='0 0 100 50'",
                "<circle cx='25' cy='25' r='20' fill='#000080'/>"),
        1920, 1080);
    ASSERT_TRUE(image) << image.error();
    // The drawing is twice as wide as high, so the width limits the scale and 1920 gives a height
    // of 960. One viewBox unit is then 19.2 pixels, whatever the millimetres come to.
    EXPECT_EQ(image->width(), 1920u);
    EXPECT_EQ(image->height(), 960u);
    // The circle's centre at 25, 25 lands on pixel 480, 480. Its right edge is at 45 x 19.2 = 864,
    // so the point at 1440 below lies well outside it.
    const Rgba centre = at(*image, 480, 480);
    EXPECT_EQ(centre.b, 128);
    EXPECT_EQ(centre.a, 255);
    EXPECT_EQ(at(*image, 1440, 480).a, 0);
}

// ---- metadata never shadows the drawing -----------------------------------------------------

TEST(SvgRasterMetadata, MetadataAndClockElementsAreCutBeforeParsing) {
    // In each text the id "hand" occurs first on an element that draws nothing and only later on
    // the real group. A lookup that took the first match in the uncut text would find the wrong
    // one. The second form has no metadata element around it, so cutting only metadata would not
    // be enough.
    const std::string shadows[] = {
        "<metadata><tessavane><g id='hand'/><rect id='hand'/></tessavane></metadata>",
        "<tessavane><g id='hand'/></tessavane>",
        "<metadata><g id='hand'/></metadata>",
    };
    for (const auto& shadow : shadows) {
        const std::string text =
            square(shadow + "<g id='hand'><rect x='40' y='0' width='20' height='50' fill='red'/></g>");
        auto tree = svg::parse_svg_tree(text);
        ASSERT_TRUE(tree) << tree.error();
        auto node = tree->find_node("hand");
        ASSERT_TRUE(node) << shadow;
        EXPECT_TRUE(node->is_group);
        auto full = svg::render_element_full(*tree, "hand", 100, 100);
        ASSERT_TRUE(full) << shadow << ": " << full.error();
        // The count proves that the real group was found: its rect covers 20 x 50 pixels, while
        // the elements of the same name in front of it would paint nothing.
        EXPECT_EQ(count_alpha(*full), 20u * 50u) << shadow;
        auto box = tree->layer_bounding_box("hand");
        ASSERT_TRUE(box) << shadow;
        EXPECT_NEAR(box->left, 40, 0.01);
        EXPECT_NEAR(box->right, 60, 0.01);
    }
}

TEST(SvgRasterMetadata, TextSearchRunsOnTheUncutText) {
    // Only the metadata holds "<text": the fonts are still attached, the drawing still renders.
    const std::string text =
        square("<metadata><text>note</text></metadata><rect width='10' height='10' fill='red'/>");
    auto image = svg::rasterize_svg(text, 100, 100);
    ASSERT_TRUE(image) << image.error();
    // The 100 pixels are the 10 x 10 rect alone, so the text inside the metadata adds no ink
    // although it is what brings the fonts in.
    EXPECT_EQ(count_alpha(*image), 100u);
    EXPECT_TRUE(svg::font_database_loaded());
}

// ---- groups ---------------------------------------------------------------------------------

TEST(SvgRasterGroups, GroupDecisionAndLookupErrors) {
    // Each container paints one 5 x 5 square, at its own x, so a render that included a neighbour
    // would count more than 25 pixels. The square in defs is drawn only through the use element
    // that refers to it.
    const std::string text = square(
        "<defs><g id='sym'><rect width='5' height='5' fill='blue'/></g></defs>"
        "<g id='g'><rect width='5' height='5'/></g>"
        "<a id='a'><rect x='10' width='5' height='5'/></a>"
        "<switch id='switch'><rect x='20' width='5' height='5'/></switch>"
        "<use id='use' href='#sym' x='30'/>"
        "<svg id='svg' x='40' width='10' height='10'><rect width='5' height='5'/></svg>"
        "<path id='path' d='M0 50h5v5z'/>"
        "<rect id='rect' y='60' width='5' height='5'/>"
        "<text id='text' y='80'>x</text>"
        "<image id='image' y='90' width='5' height='5'/>");
    auto tree = svg::parse_svg_tree(text);
    ASSERT_TRUE(tree) << tree.error();
    // What counts as a group is wider than the g element: links, switches, uses and nested svg
    // elements hold or stand for content and are accepted too, although the error text names only
    // <g>.
    for (const char* id : {"g", "a", "switch", "use", "svg"}) {
        auto node = tree->find_node(id);
        ASSERT_TRUE(node) << id;
        EXPECT_TRUE(node->is_group) << id;
        auto full = svg::render_element_full(*tree, id, 100, 100);
        ASSERT_TRUE(full) << id << ": " << full.error();
        EXPECT_EQ(count_alpha(*full), 25u) << id;
    }
    // These ids exist but name single shapes, a text or an image. Both renders must refuse them
    // with the group message, which tells the user something different from an id that is not
    // there.
    for (const char* id : {"path", "rect", "text", "image"}) {
        auto full = svg::render_element_full(*tree, id, 100, 100);
        ASSERT_FALSE(full) << id;
        EXPECT_EQ(full.error(), std::string("Element '") + id + "' must be a group <g>");
        auto cut = svg::render_element_cropped(*tree, id, 1.0f);
        ASSERT_FALSE(cut) << id;
        EXPECT_EQ(cut.error(), std::string("Element '") + id + "' must be a group <g>");
    }
    // An empty id is treated as any unknown one and must not match elements that have no id. Its
    // message simply has nothing between the quotes.
    for (const char* id : {"missing", ""}) {
        EXPECT_FALSE(tree->find_node(id));
        auto full = svg::render_element_full(*tree, id, 100, 100);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), std::string("Element '") + id + "' not found in SVG");
        auto cut = svg::render_element_cropped(*tree, id, 1.0f);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error(), std::string("Element '") + id + "' not found in SVG");
    }
}

TEST(SvgRasterGroups, FullRenderLandsOnTheWholeDrawingsPixels) {
    // A group translated by 10 inside a parent scaled by 2: its translation applies once.
    const std::string text = drawing(
        "width='200' height='100'",
        "<rect x='0' y='0' width='200' height='10' fill='#ff0000'/>"
        "<g transform='scale(2)'><g id='moved' transform='translate(10,0)'>"
        "<rect x='0' y='20' width='15' height='10' fill='#0000ff'/></g></g>");
    // The whole drawing is the reference: the group on its own has to match it pixel for pixel, so
    // both are rendered at the same 400 x 200.
    auto whole = svg::rasterize_svg(text, 400, 200);
    auto tree = svg::parse_svg_tree(text);
    ASSERT_TRUE(whole && tree);
    auto full = svg::render_element_full(*tree, "moved", 400, 200);
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->width(), whole->width());
    ASSERT_EQ(full->height(), whole->height());
    std::size_t painted = 0, blue_in_whole = 0;
    for (std::uint32_t y = 0; y < full->height(); ++y) {
        for (std::uint32_t x = 0; x < full->width(); ++x) {
            const Rgba e = at(*full, x, y), w = at(*whole, x, y);
            // The band at the top is red and the group is the only blue thing in the drawing, so
            // this counts the group's pixels in the whole render without knowing where they are.
            if (w.b == 255 && w.a == 255) ++blue_in_whole;
            if (e.a > 0) {
                ++painted;
                EXPECT_EQ(e.b, w.b) << x << "," << y;
                EXPECT_EQ(e.r, 0) << x << "," << y;  // nothing of the red band
            }
        }
    }
    // (10 + 0) * 2 units .. (10 + 15) * 2 units, at 2 pixels a unit: x 40..100, y 80..120.
    EXPECT_EQ(painted, 60u * 40u);
    // Equal counts close the gap the loop leaves open: the loop checks only pixels the group
    // painted, and a group with a part missing would pass it. A translation applied twice would
    // move the paint from x 40..100 to 80..140.
    EXPECT_EQ(blue_in_whole, painted);
    EXPECT_EQ(at(*full, 40, 80).b, 255);
    EXPECT_EQ(at(*full, 39, 80).a, 0);
    EXPECT_EQ(at(*full, 99, 119).b, 255);
    EXPECT_EQ(at(*full, 100, 119).a, 0);
}

TEST(SvgRasterGroups, AncestorsOpacityAndClipApplyToASingleGroup) {
    const std::string text = square(
        "<clipPath id='c'><rect x='0' y='0' width='30' height='100'/></clipPath>"
        "<g opacity='0.5'><g clip-path='url(#c)'><g id='inner'>"
        "<rect x='0' y='0' width='60' height='10' fill='#ffffff'/></g></g></g>");
    auto tree = svg::parse_svg_tree(text);
    ASSERT_TRUE(tree);
    // The group itself has neither opacity nor a clip; both come from its parents. The clip cuts
    // its 60 units of width to 30, which leaves 300 pixels, and the opacity turns white into about
    // 128 in colour and alpha.
    auto full = svg::render_element_full(*tree, "inner", 100, 100);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(count_alpha(*full), 30u * 10u);
    EXPECT_NEAR(at(*full, 5, 5).a, 128, 1);
    EXPECT_NEAR(at(*full, 5, 5).r, 128, 1);
    // The crop follows what is visible, not the group's own geometry: its right edge is the clip's
    // 30, not the rect's 60.
    auto cut = svg::render_element_cropped(*tree, "inner", 1.0f);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_NEAR(cut->crop.right, 30, 0.01);
    EXPECT_NEAR(cut->crop.bottom, 10, 0.01);
}

TEST(SvgRasterGroups, CroppedRectGroupHasItsBoxAtTheScale) {
    auto tree = svg::parse_svg_tree(
        square("<g id='box'><rect x='10' y='20' width='20' height='5' fill='#00ff00'/></g>"));
    ASSERT_TRUE(tree);
    auto cut = svg::render_element_cropped(*tree, "box", 2.0f);
    ASSERT_TRUE(cut) << cut.error();
    // The image is measured in pixels, 20 x 5 units at 2 pixels a unit, while the origin and the
    // crop are in drawing units. The origin is thus 10, 20 and not 20, 40; code that places the
    // image has to apply the scale itself.
    EXPECT_EQ(cut->image.width(), 40u);
    EXPECT_EQ(cut->image.height(), 10u);
    EXPECT_FLOAT_EQ(cut->origin_x, 10);
    EXPECT_FLOAT_EQ(cut->origin_y, 20);
    EXPECT_FLOAT_EQ(cut->crop.left, 10);
    EXPECT_FLOAT_EQ(cut->crop.top, 20);
    EXPECT_FLOAT_EQ(cut->crop.right, 30);
    EXPECT_FLOAT_EQ(cut->crop.bottom, 25);
    EXPECT_EQ(count_alpha(cut->image), 400u);
    EXPECT_EQ(at(cut->image, 0, 0).g, 255);
    EXPECT_EQ(at(cut->image, 39, 9).g, 255);
}

TEST(SvgRasterGroups, InvisibleGroupsHaveNoVisibleArea) {
    const std::string text = square(
        "<g id='faint' opacity='0.05'><rect width='50' height='50' fill='black'/></g>"
        "<g id='empty'/>"
        "<g id='hidden' display='none'><rect width='50' height='50'/></g>"
        "<g id='transparent'><rect width='50' height='50' fill='none'/></g>");
    auto tree = svg::parse_svg_tree(text);
    ASSERT_TRUE(tree);
    // The faint group is in this list but not in the next one. At an opacity of 0.05 its alpha is
    // about 13, too little to count as visible when a box is cut, though it is still paint for a
    // full render.
    for (const char* id : {"faint", "empty", "hidden", "transparent"}) {
        auto cut = svg::render_element_cropped(*tree, id, 1.0f);
        ASSERT_FALSE(cut) << id;
        EXPECT_EQ(cut.error(), std::string("Element '") + id + "' has no visible area");
    }
    for (const char* id : {"empty", "hidden", "transparent"}) {
        auto full = svg::render_element_full(*tree, id, 100, 100);
        ASSERT_FALSE(full) << id;
        EXPECT_EQ(full.error(), std::string("Element '") + id + "' has no visible area");
        EXPECT_FALSE(tree->layer_bounding_box(id)) << id;
    }
    // A faint group still paints (alpha about 13): the full render keeps it.
    auto faint = svg::render_element_full(*tree, "faint", 100, 100);
    ASSERT_TRUE(faint) << faint.error();
    EXPECT_NEAR(at(*faint, 10, 10).a, 13, 1);
}

TEST(SvgRasterGroups, BoxesHoldStrokedLinesAndBlurs) {
    // librsvg's own ink rectangle stretches a stroked line to the origin and leaves filters out;
    // the layer box holds exactly what is painted.
    using Rect = svg::Rect;
    // Two boxes bracket the result, because the measured box may round outwards a little. The
    // first catches a box that cuts off ink, the second one that is stretched too far.
    struct Case {
        const char* id;
        const char* body;
        Rect min_box;  // the box must hold this
        Rect max_box;  // and lie inside this
    };
    // The line's stroke reaches 1 unit to each side of y 60, so 59 to 61. The open path's corner
    // points down to about 71.4, past its last point at 70. For the blur, the inner box reaches
    // two deviations out, 40 - 8 = 32, and the outer box is the filter region: the 20 unit rect
    // extended by its own size to 20..80.
    const Case cases[] = {
        {"line", "<g id='line'><line x1='60' y1='60' x2='80' y2='60' stroke='red' stroke-width='2'/></g>",
         {60, 59, 80, 61}, {59.5f, 58.5f, 80.01f, 61.01f}},
        {"open", "<g id='open'><path d='M50 50 L70 70 L90 50' fill='none' stroke='red' stroke-width='2'/></g>",
         {49.5f, 49.5f, 90.5f, 71}, {48, 48, 92, 73}},
        {"blur", "<defs><filter id='f' x='-1' y='-1' width='3' height='3'><feGaussianBlur stdDeviation='4'/></filter></defs>"
                 "<g id='blur' filter='url(#f)'><rect x='40' y='40' width='20' height='20' fill='blue'/></g>",
         {32, 32, 68, 68}, {20, 20, 80, 80}},
    };
    for (const auto& c : cases) {
        auto tree = svg::parse_svg_tree(square(c.body));
        ASSERT_TRUE(tree) << c.id;
        auto box = tree->layer_bounding_box(c.id);
        ASSERT_TRUE(box) << c.id;
        EXPECT_LE(box->left, c.min_box.left) << c.id;
        EXPECT_LE(box->top, c.min_box.top) << c.id;
        EXPECT_GE(box->right, c.min_box.right) << c.id;
        EXPECT_GE(box->bottom, c.min_box.bottom) << c.id;
        EXPECT_GE(box->left, c.max_box.left) << c.id;
        EXPECT_GE(box->top, c.max_box.top) << c.id;
        EXPECT_LE(box->right, c.max_box.right) << c.id;
        EXPECT_LE(box->bottom, c.max_box.bottom) << c.id;

        // Cut to its box at 4 pixels a unit, the group keeps all the ink it has in place.
        auto cut = svg::render_element_cropped(*tree, c.id, 4.0f);
        auto full = svg::render_element_full(*tree, c.id, 400, 400);
        ASSERT_TRUE(cut && full) << c.id;
        // The full render of 100 units at 400 pixels has the same 4 pixels a unit as the cut, so
        // the two sums of ink can be divided directly. Any ink outside the box would push the
        // ratio below 1.
        const double kept = alpha_sum(cut->image), whole = alpha_sum(*full);
        EXPECT_GT(whole, 0) << c.id;
        EXPECT_NEAR(kept / whole, 1.0, 0.01) << c.id;
        // The visible rectangle lies inside the image's box.
        EXPECT_GE(cut->crop.left, cut->origin_x) << c.id;
        // Dividing the width by the scale of 4 turns pixels back into drawing units, the unit of
        // the crop. The small extra amount absorbs float rounding.
        EXPECT_LE(cut->crop.right, cut->origin_x + cut->image.width() / 4.0f + 1e-3f) << c.id;
    }
}

TEST(SvgRasterGroups, SlightBlursKeepTheirEdgesWhenCutAtFineScales) {
    // A long bar blurred by less than a measuring pixel: its box snaps to the
    // bar's outline, yet at 2 to 8 pixels a unit the blur paints pixels past it. Cut to its box,
    // the group keeps every pixel it paints in place.
    struct Case {
        double deviation;
        float scale;
    } cases[] = {{0.05, 8}, {0.1, 4}, {0.15, 4}, {0.2, 8}, {0.25, 2}};
    for (const auto& c : cases) {
        // The filter region is three times the size of the bar, so the filter itself clips nothing
        // of these small blurs. If edge ink is missing, it was lost when the group was cut.
        const std::string text = drawing(
            "width='430' height='310'",
            "<defs><filter id='f' x='-1' y='-1' width='3' height='3'><feGaussianBlur stdDeviation='" +
                std::to_string(c.deviation) + "'/></filter></defs>"
                "<g id='bar' filter='url(#f)'><rect x='400' y='100' width='20' height='200' fill='black'/></g>");
        auto tree = svg::parse_svg_tree(text);
        ASSERT_TRUE(tree);
        // The scales are whole numbers, so 430 and 310 units come out as exact pixel sizes and the
        // full render has the same scale as the cut.
        auto full = svg::render_element_full(*tree, "bar", static_cast<std::uint32_t>(430 * c.scale),
                                             static_cast<std::uint32_t>(310 * c.scale));
        auto cut = svg::render_element_cropped(*tree, "bar", c.scale);
        ASSERT_TRUE(full && cut) << c.deviation << " at " << c.scale;
        // The cut's pixel grid may sit a fraction of a pixel off the whole drawing's, so its
        // faintest pixels do not match one for one; the visible ones and the total ink do.
        EXPECT_GE(count_alpha(cut->image, 15), count_alpha(*full, 15)) << c.deviation << " at " << c.scale;
        // The tolerance is tight enough to notice a lost edge. At scale 2 the bar is 40 x 400 =
        // 16000 pixels, so 0.0005 is the ink of 8 opaque ones; one missing column of 400 pixels
        // with an alpha of only 6 already exceeds that.
        EXPECT_NEAR(alpha_sum(cut->image) / alpha_sum(*full), 1.0, 0.0005) << c.deviation << " at " << c.scale;
    }
}

TEST(SvgRasterGroups, LogicalBoxesForMarkers) {
    auto tree = svg::parse_svg_tree(square(
        "<g id='dot' transform='translate(10 5)'><circle cx='20' cy='30' r='4' stroke='black' stroke-width='3'/></g>"
        "<line id='line' x1='60' y1='60' x2='80' y2='60' stroke='red' stroke-width='2'/>"
        "<g id='empty'/>"));
    ASSERT_TRUE(tree);
    // The logical box covers the geometry without its stroke, moved by the group's transform: 10 +
    // 20 - 4 = 26 on the left and 5 + 30 + 4 = 39 at the bottom. Counting the stroke of 3 would
    // put the left edge at 24.5.
    auto dot = tree->logical_bounding_box("dot");
    ASSERT_TRUE(dot);
    EXPECT_NEAR(dot->left, 26, 0.01);
    EXPECT_NEAR(dot->top, 31, 0.01);
    EXPECT_NEAR(dot->right, 34, 0.01);
    EXPECT_NEAR(dot->bottom, 39, 0.01);
    // Unlike the group renders, this lookup also accepts a single shape. The line's box starts at
    // its own y of 60, not at 59 where its stroke begins.
    auto line = tree->logical_bounding_box("line");
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->left, 60, 0.01);
    EXPECT_NEAR(line->right, 80, 0.01);
    EXPECT_NEAR(line->top, 60, 0.01);
    // An empty group has no geometry and therefore no box, the same answer as for an unknown or an
    // empty id. A caller cannot tell these cases apart from the result.
    EXPECT_FALSE(tree->logical_bounding_box("empty"));
    EXPECT_FALSE(tree->logical_bounding_box("missing"));
    EXPECT_FALSE(tree->logical_bounding_box(""));
}

TEST(SvgRasterGroups, WholeDrawingBoundingBoxAndRenderUnderATransform) {
    auto tree = svg::parse_svg_tree(square("<rect x='10' y='10' width='20' height='10' fill='#ff0000' fill-opacity='0.5'/>"));
    ASSERT_TRUE(tree);
    auto box = tree->bounding_box();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left, 10, 0.01);
    EXPECT_NEAR(box->right, 30, 0.01);
    EXPECT_NEAR(box->top, 10, 0.01);
    EXPECT_NEAR(box->bottom, 20, 0.01);

    // Over opaque blue, moved by (5, 0) and scaled by 2.
    auto target = Pixmap::create(100, 60);
    ASSERT_TRUE(target);
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            // The target is filled first because render_tree has to blend over what is already
            // there. A render that cleared the pixmap would lose the blue.
            std::uint8_t* p = target->pixel(x, y);
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    // The scale comes first and the shift is in target pixels: x becomes 2x + 5 and y becomes 2y.
    // The rect from 10 to 30 and 10 to 20 lands on x 25..65 and y 20..40, hence the checks at 24,
    // 25 and 65.
    ASSERT_TRUE(svg::render_tree(*tree, *target, svg::Affine{2, 0, 0, 2, 5, 0}));
    // Half-transparent red adds about 128 and lets half of the blue through, 255 x 0.5 or about
    // 127. The two alphas add up to 255 again, so the target stays opaque.
    const Rgba blended = at(*target, 30, 30);
    EXPECT_NEAR(blended.r, 128, 1);
    EXPECT_NEAR(blended.b, 127, 1);
    EXPECT_EQ(blended.a, 255);
    const Rgba outside = at(*target, 24, 30);
    EXPECT_EQ(outside.r, 0);
    EXPECT_EQ(outside.b, 255);
    EXPECT_NEAR(at(*target, 25, 20).r, 128, 1);
    EXPECT_EQ(at(*target, 65, 20).r, 0);
}

// ---- images ---------------------------------------------------------------------------------

TEST(SvgRasterImages, EmbeddedRasterImagesAreDrawn) {
    struct Case {
        const char* file;
        const char* mime;
    } cases[] = {{"blue.png", "image/png"}, {"blue.jpg", "image/jpeg"}, {"blue.gif", "image/gif"}, {"blue.webp", "image/webp"}};
    for (const auto& c : cases) {
        const std::string bytes = read_file(FIXTURES + c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        // With preserveAspectRatio set to none the picture fills all 40 x 20 units whatever its
        // own proportions are. Otherwise empty margins could appear and the count of 800 pixels
        // would not hold.
        const std::string text = square("<g id='pic'><image x='20' y='30' width='40' height='20' preserveAspectRatio='none' xlink:href='" +
                                        data_uri(c.mime, bytes) + "'/></g>");
        auto image = svg::rasterize_svg(text, 100, 100);
        ASSERT_TRUE(image) << c.file << ": " << image.error();
        const Rgba centre = at(*image, 40, 40);
        // The colour has a tolerance of 6 because one expectation serves all four formats, and a
        // lossy one such as JPEG does not return the exact values. The alpha has none: the picture
        // must be fully opaque.
        EXPECT_NEAR(centre.r, 0x20, 6) << c.file;
        EXPECT_NEAR(centre.g, 0x60, 6) << c.file;
        EXPECT_NEAR(centre.b, 0xc0, 6) << c.file;
        EXPECT_EQ(centre.a, 255) << c.file;
        EXPECT_EQ(count_alpha(*image), 40u * 20u) << c.file;

        // An image has no ink for librsvg; its box is still measured.
        auto tree = svg::parse_svg_tree(text);
        ASSERT_TRUE(tree);
        auto cut = svg::render_element_cropped(*tree, "pic", 1.0f);
        ASSERT_TRUE(cut) << c.file << ": " << cut.error();
        EXPECT_NEAR(cut->crop.left, 20, 0.01) << c.file;
        EXPECT_NEAR(cut->crop.top, 30, 0.01) << c.file;
        EXPECT_NEAR(cut->crop.right, 60, 0.01) << c.file;
        EXPECT_NEAR(cut->crop.bottom, 50, 0.01) << c.file;
    }
}

TEST(SvgRasterImages, NothingIsLoadedFromOutsideTheText) {
    const std::string path = FIXTURES + "blue.png";
    // The same existing file is named in four ways: as a file URL, as a plain path, and as two
    // relative paths.
    const std::string refs[] = {"file://" + path, path, "blue.png", "../raster/blue.png"};
    for (const auto& ref : refs) {
        const std::string text = square("<image width='100' height='100' xlink:href='" + ref + "'/>"
                                        "<rect width='1' height='1' fill='red'/>");
        auto image = svg::rasterize_svg(text, 100, 100);
        ASSERT_TRUE(image) << ref << ": " << image.error();
        // A reference that is not followed leaves the picture out and does not fail the drawing.
        // The red rect is the one pixel that proves the rest was drawn; a loaded image would have
        // painted the whole 100 x 100 area.
        EXPECT_EQ(count_alpha(*image), 1u) << ref;
    }
}

// ---- fonts ----------------------------------------------------------------------------------

namespace {

std::string family_for(const char* generic) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
    // Fontconfig expects both substitutions before a match: the first applies the configured
    // rules, which is where generic names get their real families, and the second fills in
    // properties left unset. A null config means the current one of the process.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string family;
    FcChar8* name = nullptr;
    // The returned name belongs to the matched pattern and is not a copy, so it is put into the
    // string before the pattern is destroyed. With no match the result stays empty and the
    // comparison in the test fails.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) family = reinterpret_cast<char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

TEST(SvgRasterFonts, GenericFamiliesAreTheNamedFaces) {
    auto db = svg::load_font_database();
    ASSERT_TRUE(db);
    // Debian's metric-compatible faces stand in for the named ones.
    struct Case {
        const char* generic;
        const char* family;
    } cases[] = {{"serif", "Liberation Serif"}, {"sans-serif", "Liberation Sans"}, {"monospace", "Liberation Mono"}};
    for (const auto& c : cases) EXPECT_EQ(family_for(c.generic), c.family) << c.generic;
}

TEST(SvgRasterFonts, UnstyledTextIsTimesNewRomanAtTwelve) {
    // Text with no font settings draws exactly as with the stated defaults, and not as other ones.
    auto with = [](const std::string& attrs) {
        auto image = svg::rasterize_svg(square("<text x='5' y='50' " + attrs + ">Hag</text>"), 100, 100);
        // This has to be EXPECT and not ASSERT: a fatal assertion returns without a value, which
        // does not compile in a lambda that returns a vector. A failed render gives an empty
        // vector, which the check on the plain text catches.
        EXPECT_TRUE(image) << attrs;
        return image ? std::vector<std::uint8_t>(image->data(), image->data() + image->size_bytes())
                     : std::vector<std::uint8_t>{};
    };
    const auto plain = with("");
    ASSERT_FALSE(plain.empty());
    // At least one byte must not be zero. Without this check a render that drew no glyphs would be
    // blank in each variant, and the equality below would hold without proving anything.
    EXPECT_NE(std::count(plain.begin(), plain.end(), 0), static_cast<long>(plain.size()));
    EXPECT_EQ(plain, with("font-family='Times New Roman' font-size='12'"));
    // These two show that size and family really change the pixels. If the attributes were
    // ignored, the equality above would pass for any defaults.
    EXPECT_NE(plain, with("font-family='Times New Roman' font-size='13'"));
    EXPECT_NE(plain, with("font-family='DejaVu Sans' font-size='12'"));
}

// ---- the built-in face ----------------------------------------------------------------------

TEST(SvgRasterBuiltInFace, HandsRenderInPlaceAndCutDespiteTheMetadataIds) {
    // The face's metadata names the hands before the drawing's own groups.
    auto text = tessavane::embedded::find("builtin-clock.svg");
    ASSERT_TRUE(text);
    auto whole = svg::rasterize_svg(*text, 540, 540);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width(), 540u);
    EXPECT_EQ(whole->height(), 540u);
    EXPECT_GT(count_alpha(*whole, 254), 540u * 540u / 2);  // an opaque dial

    auto tree = svg::parse_svg_tree(*text);
    ASSERT_TRUE(tree) << tree.error();
    for (const char* id : {"hour_hand", "minute_hand", "second_hand"}) {
        auto node = tree->find_node(id);
        ASSERT_TRUE(node) << id;
        EXPECT_TRUE(node->is_group) << id;
        auto full = svg::render_element_full(*tree, id, 540, 540);
        ASSERT_TRUE(full) << id << ": " << full.error();
        // The bounds are rough on purpose: over 100 pixels means that the hand was drawn, and
        // under a quarter of the image means that the dial did not come along with it.
        const std::size_t painted = count_alpha(*full);
        EXPECT_GT(painted, 100u) << id;
        EXPECT_LT(painted, 540u * 540u / 4) << id;
        // The scale is the output's width divided by the drawing's, the same one the full render
        // uses, so the ink of the two can be compared.
        auto cut = svg::render_element_cropped(*tree, id, 540.0f / tree->size().width);
        ASSERT_TRUE(cut) << id << ": " << cut.error();
        EXPECT_NEAR(alpha_sum(cut->image) / alpha_sum(*full), 1.0, 0.02) << id;
    }
}

TEST(SvgRasterGroups, SmallPaintBesideALargeInvisibleShapeIsMeasuredFinely) {
    // An invisible frame a hundred times the size of the digit it holds.
    auto tree = svg::parse_svg_tree(square(
        "<g id='digit'><rect x='-2000' y='-2000' width='4000' height='4000' fill='none'/>"
        "<rect x='40' y='40' width='3' height='7' fill='black'/></g>"));
    ASSERT_TRUE(tree);
    // At this scale the frame would need 40000 pixels a side, far over the limit, so a box that
    // included it would end in the error for a group that is too large. The digit alone needs 30 x
    // 70.
    auto cut = svg::render_element_cropped(*tree, "digit", 10.0f);
    ASSERT_TRUE(cut) << cut.error();
    // The box holds the digit within a pixel or two at this scale, not the frame.
    EXPECT_GE(cut->image.width(), 30u);
    EXPECT_LE(cut->image.width(), 33u);
    EXPECT_GE(cut->image.height(), 70u);
    EXPECT_LE(cut->image.height(), 73u);
    EXPECT_LE(cut->origin_x, 40.0f);
    // The origin may lie up to 0.2 units before the digit, 2 pixels at this scale, but not after
    // it, or the digit's left edge would be cut off.
    EXPECT_GE(cut->origin_x, 39.8f);
    EXPECT_NEAR(cut->crop.left, 40, 0.1);
    EXPECT_NEAR(cut->crop.top, 40, 0.1);
    EXPECT_NEAR(cut->crop.right, 43, 0.1);
    EXPECT_NEAR(cut->crop.bottom, 47, 0.1);
    // The pixel grid may be off by a fraction, so one row and one column may be only partly
    // covered. That leaves at least 29 x 69 opaque pixels and at most 31 x 71 painted ones around
    // the exact 30 x 70.
    EXPECT_GE(count_alpha(cut->image, 254), 29u * 69u);
    EXPECT_LE(count_alpha(cut->image), 31u * 71u);
}
