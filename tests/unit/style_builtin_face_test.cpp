// The built-in face drawn with the user's colour, without seconds and without glass, against the
// face's own defaults.
#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/metadata/parser.hpp"
#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/svg/raster.hpp"
#include "support/builtin_face.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessavane::core;
using namespace tessavane::core::renderer::svg;

namespace {

// Second 37 lies past the limit of 30 used in the last test, so the glass starts out hidden there.
constexpr ClockTime TIME{10, 8, 37, 0};
// The pixel thresholds below, such as 200 for a hand and 10000 for the glass, belong to this image
// size and need another look if it changes.
constexpr std::uint32_t SIDE = 300;

using tessavane::test::restyled;

ClockFace builtin_face(const SettingsMap& settings) {
    auto face = tessavane::test::read_builtin_face(settings);
    // The streamed part is evaluated only when the check fails, so error() is not called on a face
    // that was read.
    EXPECT_TRUE(face.has_value()) << face.error();
    // The fallback carries no style actions. It lets the caller run on after the failure has been
    // recorded, without dereferencing an empty result.
    return face ? std::move(*face) : ClockFace{std::string(builtin_clock_svg()), metadata::ClockMetadata{}, std::nullopt};
}

// The face is taken by reference because drawing changes it: it remembers what was drawn, and a
// later draw with the same style gives no new drawing. The outcome thus has three forms: an error,
// a success without a drawing, and a drawing. The first two return an empty ClockDrawing here.
ClockDrawing draw(ClockFace& face) {
    DrawOutcome out = draw_clock_for_time(face, TIME);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    if (!out || !out->has_value()) return ClockDrawing{};
    return std::move(**out);
}

struct Hues {
    int red = 0;    // clearly red pixels: r well above g and b
    int green = 0;  // clearly green pixels: g well above r and b
};

Hues hues(const Pixmap& p) {
    Hues h;
    for (std::uint32_t y = 0; y < p.height(); ++y) {
        for (std::uint32_t x = 0; x < p.width(); ++x) {
            const std::uint8_t* px = p.pixel(x, y);
            if (px[3] < 128) continue;  // premultiplied: compare channels of mostly opaque pixels
            // The margin keeps greys and mixed edge pixels out. With red 200 and green 90 the test
            // is 200 > 2 * 90 + 20, which is false, so the pixel is not counted. A pixel cannot
            // count as both red and green.
            if (px[0] > 2 * px[1] + 20 && px[0] > 2 * px[2] + 20) ++h.red;
            if (px[1] > 2 * px[0] + 20 && px[1] > 2 * px[2] + 20) ++h.green;
        }
    }
    return h;
}

// Counts pixels that are at least faintly visible, not just fully opaque ones. With a mask, only
// places where the mask is visible count; the mask is read at the same coordinates and must be no
// smaller than the image.
int opaque_count(const Pixmap& p, const Pixmap* mask = nullptr) {
    int n = 0;
    for (std::uint32_t y = 0; y < p.height(); ++y) {
        for (std::uint32_t x = 0; x < p.width(); ++x) {
            if (mask && mask->pixel(x, y)[3] == 0) continue;
            if (p.pixel(x, y)[3] > 0) ++n;
        }
    }
    return n;
}

// Compares all four channels of each pixel. The loops use the size of the first image, so both
// must have the same size.
int differing_pixels(const Pixmap& a, const Pixmap& b) {
    int n = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            if (!std::equal(a.pixel(x, y), a.pixel(x, y) + 4, b.pixel(x, y))) ++n;
        }
    }
    return n;
}

bool has_id(const std::string& text, std::string_view id) {
    // The closing quote is part of the search, so "second_hand" does not match the id
    // second_hand_11.
    return text.find("id=\"" + std::string(id) + "\"") != std::string::npos;
}

std::vector<std::string> ids_of(const std::vector<metadata::ClockElement>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.id);
    return out;
}

}  // namespace

TEST(BuiltinFaceStyle, HandsTakeTheColour) {
    struct Case {
        const char* what;
        SettingsMap settings;
        bool red;
    };
    const Case cases[] = {{"defaults: green hands", SettingsMap{}, false}, {"color #ff0000: red hands", restyled(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClockFace face = builtin_face(c.settings);
        ClockDrawing drawing = draw(face);
        // Parses the drawn text, not the face's source, because the style has been applied to the
        // former. Each hand is then rendered alone, so colours elsewhere on the face cannot add to
        // the counts.
        auto tree = svg::parse_svg_tree(drawing.svg_text);
        ASSERT_TRUE(tree.has_value()) << tree.error();
        for (const char* hand : {"hour_hand", "minute_hand"}) {
            SCOPED_TRACE(hand);
            auto image = svg::render_element_full(*tree, hand, SIDE, SIDE);
            ASSERT_TRUE(image.has_value()) << image.error();
            Hues h = hues(*image);
            if (c.red) {
                EXPECT_GT(h.red, 200);
                EXPECT_EQ(h.green, 0);
            } else {
                EXPECT_GT(h.green, 200);
                EXPECT_EQ(h.red, 0);
            }
        }
    }
}

TEST(BuiltinFaceStyle, NoSecondHandWithoutSeconds) {
    ClockFace plain = builtin_face(SettingsMap{});
    ClockDrawing by_default = draw(plain);
    EXPECT_EQ(ids_of(by_default.elements), (std::vector<std::string>{"second_hand", "hour_hand", "minute_hand"}));

    ClockFace face = builtin_face(restyled());
    ClockDrawing drawing = draw(face);
    EXPECT_EQ(ids_of(drawing.elements), (std::vector<std::string>{"hour_hand", "minute_hand"}));
    // There is one layer more than there are hands, as the hands lie between the layers: two hands
    // give three layers, and the default three give four.
    EXPECT_EQ(drawing.layer_texts.size(), 3u);
    for (const auto& layer : drawing.layer_texts) {
        if (!layer) continue;
        EXPECT_FALSE(has_id(*layer, "second_hand"));
        // Each id needs its own check, since has_id matches whole ids and would not notice other
        // parts of the hand left behind.
        EXPECT_FALSE(has_id(*layer, "second_hand_11"));
        EXPECT_FALSE(has_id(*layer, "second_axis"));
    }
}

TEST(BuiltinFaceStyle, GlassOnlyWhenShown) {
    ClockFace plain = builtin_face(SettingsMap{});
    ClockDrawing by_default = draw(plain);
    ClockFace face = builtin_face(restyled());
    ClockDrawing drawing = draw(face);

    // The glass alone, where the whole default drawing shows it.
    auto tree = svg::parse_svg_tree(by_default.svg_text);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    auto glass = svg::render_element_full(*tree, "glass", SIDE, SIDE);
    ASSERT_TRUE(glass.has_value()) << glass.error();
    const int glass_pixels = opaque_count(*glass);
    // Guards the comparisons below: if the glass were rendered empty, equal counts of zero would
    // pass without proving anything.
    ASSERT_GT(glass_pixels, 10000);

    auto default_images = rasterise_layers(by_default.layer_texts, SIDE, SIDE);
    ASSERT_TRUE(default_images.has_value()) << default_images.error();
    auto images = rasterise_layers(drawing.layer_texts, SIDE, SIDE);
    ASSERT_TRUE(images.has_value()) << images.error();

    // By default the glass lies above the last hand: the top layer holds it, pixel for pixel.
    ASSERT_EQ(default_images->size(), 4u);
    ASSERT_TRUE(default_images->back().has_value());
    EXPECT_EQ(opaque_count(*default_images->back(), &*glass), glass_pixels);
    // The masked count above shows that the whole area of the glass is covered; this one, without
    // the mask, shows that nothing lies outside it.
    EXPECT_EQ(opaque_count(*default_images->back()), glass_pixels);

    // Without glass nothing is drawn above the dial: every layer over it is absent, and the dial's
    // layer is the same image as the default one (which holds no glass).
    ASSERT_EQ(images->size(), 3u);
    ASSERT_TRUE((*images)[0].has_value());
    for (std::size_t i = 1; i < images->size(); ++i) EXPECT_FALSE((*images)[i].has_value()) << i;
    ASSERT_TRUE((*default_images)[0].has_value());
    EXPECT_EQ(differing_pixels(*(*images)[0], *(*default_images)[0]), 0);
    EXPECT_FALSE(has_id(*drawing.layer_texts[0], "glass"));
    EXPECT_TRUE(has_id(*by_default.layer_texts.back(), "glass"));
}

TEST(BuiltinFaceStyle, StyleFollowsOptionsOnly) {
    ClockFace face = builtin_face(restyled());
    EXPECT_FALSE(metadata::follows_time(face.metadata));
    // The result is not needed, but the call is: it stores the drawn style in the face, without
    // which the next draw would return a full drawing.
    draw(face);
    DrawOutcome again = draw_clock_for_time(face, ClockTime{23, 59, 59, 999});
    ASSERT_TRUE(again.has_value());
    // A success without a drawing means that nothing has to be drawn again, although the time is a
    // different one.
    EXPECT_FALSE(again->has_value());
}

TEST(BuiltinFaceStyle, AShowOfTheSecondFollowsTheTime) {
    std::string svg(builtin_clock_svg());
    const std::string from = R"(<show id="glass" value="$glass"/>)";
    const std::size_t at = svg.find(from);
    // Stops here if the built-in face no longer holds this exact text, because replace would throw
    // for a position of npos.
    ASSERT_NE(at, std::string::npos);
    // The less-than sign is written as an entity because XML does not allow it bare in an
    // attribute value.
    svg.replace(at, from.size(), R"(<show id="glass" value="$second &lt; 30" fade="250"/>)");
    auto meta = metadata::parse_clock_metadata(svg, SettingsMap{});
    ASSERT_TRUE(meta.has_value()) << meta.error();
    ClockFace face{svg, std::move(*meta), std::nullopt};
    EXPECT_TRUE(metadata::follows_time(face.metadata));

    ClockDrawing early = draw(face);  // at second 37: no glass
    // The first drawing has no earlier values to compare with, so no fade is given even though the
    // action has one.
    EXPECT_FALSE(early.fade.has_value());
    EXPECT_FALSE(early.layer_texts.back().has_value());
    // Second 59 gives false just as second 37 did, so the style is unchanged and no drawing comes
    // back.
    DrawOutcome same = draw_clock_for_time(face, ClockTime{10, 9, 59, 0});
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(same->has_value());
    // At second 5 the show turns from false to true. That one change brings a new drawing and the
    // 250 ms fade of its action.
    DrawOutcome later = draw_clock_for_time(face, ClockTime{10, 10, 5, 0});
    ASSERT_TRUE(later.has_value() && later->has_value());
    const ClockDrawing& with_glass = **later;
    EXPECT_EQ(with_glass.fade, metadata::FadeDuration::from_milliseconds(250));
    ASSERT_TRUE(with_glass.layer_texts.back().has_value());
    EXPECT_TRUE(has_id(*with_glass.layer_texts.back(), "glass"));
}
