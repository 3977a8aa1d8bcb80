/*
 * Checks the way from an SVG text and its clock elements to images: the target and preview sizes,
 * the cutting of the drawing into layers around the visible elements, the fitting of a layer into
 * a box, and the rasterising. In these cases n visible elements give n + 1 layers, where an absent
 * text means that nothing is drawn at that place. Rasterising keeps the positions, so an absent
 * text becomes an absent image. A split that fails still returns the full number of layers and
 * logs a warning, while fitting and rasterising return an error.
 */
#include "core/src/renderer/svg/layers.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tessavane::core;
using namespace tessavane::core::renderer::svg;
using metadata::ClockElement;
using metadata::ElementTransform;
using metadata::GlyphPlacement;
namespace tlog = tessavane::platform::log;

namespace {

// The value is a bare "0" with a null second part. That is enough because these tests work with
// ids and do not ask for an angle.
ClockElement rotate(std::string id, std::optional<std::string> pivot = {}) {
    return ClockElement{std::move(id),
                        ElementTransform{ElementTransform::Rotate{ValueExpression{"0", nullptr}, {}, std::move(pivot)}}};
}

// frames is the part of the ids in front of the number: "digit" covers digit_0 and digit_12. A
// marker adds a placement that names the frames again, and without one glyphs stays empty.
ClockElement sprite(std::string id, std::string frames, std::optional<std::string> marker = {}) {
    std::optional<GlyphPlacement> glyphs;
    if (marker) glyphs = GlyphPlacement{frames, *marker, {}, {}};
    return ClockElement{std::move(id),
                        ElementTransform{ElementTransform::Sprite{ValueExpression{"0", nullptr}, frames, glyphs}}};
}

// A drawing with, in document order: a background, a hand with its pivot circle, a shape between,
// two numbered frames, a glyph marker and a shape on top. Every shape has an id of its own, so a
// layer's shapes can be read off its text (groups stay in every layer as empty groups unless cut).
const std::string FACE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">)"
    R"(<rect id="bg" width="100" height="100" fill="#000"/>)"
    R"(<g id="hand"><path id="hand_path" d="M50 50 L50 10" stroke="#fff"/></g>)"
    R"(<circle id="axis" cx="50" cy="50" r="1"/>)"
    R"(<rect id="mid" x="10" y="10" width="5" height="5"/>)"
    R"(<g id="digit_0"><rect id="d0" width="1" height="1"/></g>)"
    R"(<g id="digit_12"><rect id="d12" width="1" height="1"/></g>)"
    R"(<g id="mark"><rect id="mark_rect" x="80" y="80" width="4" height="4"/></g>)"
    R"(<rect id="top" x="90" y="90" width="5" height="5"/>)"
    R"(</svg>)";

bool has_id(const std::optional<std::string>& text, std::string_view id) {
    // An absent text holds no id, so the answer is false. The search includes both quotes, so
    // "mark" does not match mark_rect. The view is made a string first because it is joined to the
    // quotes with +.
    return text && text->find("id=\"" + std::string(id) + "\"") != std::string::npos;
}

// The shapes of FACE that a layer holds, in document order.
std::vector<std::string> shapes_in(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    // The result follows the order of this list, not the order in the text, so a comparison shows
    // which shapes are present and not whether they were moved.
    for (const char* id : {"bg", "hand_path", "axis", "mid", "d0", "d12", "mark_rect", "top"}) {
        if (has_id(text, id)) out.emplace_back(id);
    }
    return out;
}

using Ids = std::vector<std::string>;

}  // namespace

TEST(TargetAndPreviewSize, Table) {
    struct Case {
        PixelSize window;
        float scale;
        PixelSize target, preview;
    };
    const float nan = std::nanf("");
    // The target is the window times the scale, rounded, and the preview is a third of the target
    // in whole-number division; neither side goes below 1. 800 x 600 at 0.9 gives 720 x 540 and
    // then 240 x 180. In the last row 4294967295 times 2 does not fit 32 bits and stays at the
    // largest value, while 10 becomes 20 and its third 6.
    const Case cases[] = {
        {{800, 600}, 0.9f, {720, 540}, {240, 180}},
        {{1920, 1080}, 1.0f, {1920, 1080}, {640, 360}},
        {{2, 2}, 0.9f, {2, 2}, {1, 1}},      // 1.8 is rounded to 2; 2 / 3 is 0, raised to 1
        {{1, 1}, 0.9f, {1, 1}, {1, 1}},
        {{5, 3}, 0.5f, {3, 2}, {1, 1}},      // 2.5 and 1.5: halves away from zero
        {{800, 600}, 0.0f, {1, 1}, {1, 1}},  // 0 is raised to 1
        {{800, 600}, -0.5f, {1, 1}, {1, 1}}, // negative gives 0, raised to 1
        {{800, 600}, nan, {1, 1}, {1, 1}},
        {{4294967295u, 10}, 2.0f, {4294967295u, 20}, {1431655765u, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width << "x" << c.window.height << " at " << c.scale);
        PixelSize t = target_size(c.window, c.scale);
        EXPECT_EQ(t, c.target) << t.width << "x" << t.height;
        // The preview starts from the target, not from the window: 800 wide at 0.9 gives 720 / 3 =
        // 240, where the window itself would give 266.
        PixelSize p = preview_size(t);
        EXPECT_EQ(p, c.preview) << p.width << "x" << p.height;
    }
}

TEST(ElementIds, OwnIdThenPivotOrMarker) {
    struct Case {
        const char* what;
        ClockElement element;
        Ids ids;
    };
    // The element's own id comes first, and the order is part of the result. The frames name is
    // not among the ids: moon with the frames phase gives only moon.
    const Case cases[] = {
        {"rotate without pivot", rotate("hour_hand"), {"hour_hand"}},
        {"rotate with pivot", rotate("second_hand", "second_axis"), {"second_hand", "second_axis"}},
        {"sprite without placement", sprite("moon", "phase"), {"moon"}},
        {"sprite with placement", sprite("h1", "digit", "h1_at"), {"h1", "h1_at"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(element_ids(c.element), c.ids);
    }
}

// Read an expected list as the shapes of FACE in document order, split at each visible element and
// without the shapes that are cut.
TEST(BuildLayerTexts, LayersAroundTheVisibleElements) {
    struct Case {
        const char* what;
        std::vector<ClockElement> elements;
        Ids hidden;
        std::vector<Ids> layers;  // the shapes of each layer; {"-"} for an absent layer
        Ids gone;                 // ids that no layer may hold
    };
    // A glyph element splits the drawing at its marker, not at its frames: digit_0 and digit_12
    // come before mark, yet mid stands alone in the layer below and top in the one above. Hiding
    // hand also cuts its pivot axis when the element names one. In the second case no element
    // does, so hand goes and axis stays.
    const Case cases[] = {
        {"no clock elements: one layer, the whole drawing",
         {},
         {},
         {{"bg", "hand_path", "axis", "mid", "d0", "d12", "mark_rect", "top"}},
         {}},
        {"no clock elements, hidden groups are cut",
         {},
         {"mid", "top", "hand"},
         {{"bg", "axis", "d0", "d12", "mark_rect"}},
         {"hand", "mid", "top"}},
        {"a rotation with a pivot: the pivot is in no layer",
         {rotate("hand", "axis")},
         {},
         {{"bg"}, {"mid", "d0", "d12", "mark_rect", "top"}},
         {"hand", "axis"}},
        {"a glyph element: its group, marker and every frame are cut; its window is at the marker",
         {rotate("hand", "axis"), sprite("clock_digit", "digit", "mark")},
         {},
         {{"bg"}, {"mid"}, {"top"}},
         {"hand", "axis", "mark", "digit_0", "digit_12"}},
        {"a sprite without placement sits at its first frame",
         {sprite("clock_digit", "digit")},
         {},
         {{"bg", "hand_path", "axis", "mid"}, {"mark_rect", "top"}},
         {"digit_0", "digit_12"}},
        {"a hidden element gets no window and is cut everywhere",
         {rotate("hand", "axis"), sprite("clock_digit", "digit", "mark")},
         {"hand"},
         {{"bg", "mid"}, {"top"}},
         {"hand", "axis", "mark", "digit_0", "digit_12"}},
        {"nothing drawn between two elements: that layer is absent",
         {rotate("mid"), rotate("mark")},
         {"digit_0", "digit_12"},
         {{"bg", "hand_path", "axis"}, {"-"}, {"top"}},
         {"mid", "mark", "digit_0", "digit_12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayerTexts layers = build_layer_texts(FACE, c.elements, c.hidden);
        // The loop uses one index for both lists, so the test must stop here if their lengths
        // differ.
        ASSERT_EQ(layers.size(), c.layers.size());
        ASSERT_TRUE(layers[0].has_value());
        for (std::size_t i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE(i);
            // An absent layer needs a mark of its own, because an empty list would stand for a
            // layer that has a text but none of the shapes.
            if (c.layers[i] == Ids{"-"}) {
                EXPECT_FALSE(layers[i].has_value());
                continue;
            }
            ASSERT_TRUE(layers[i].has_value());
            EXPECT_EQ(shapes_in(layers[i]), c.layers[i]);
            // shapes_in looks only for the eight shapes, so the ids of groups such as hand or
            // digit_0 need this separate check.
            for (const std::string& id : c.gone) EXPECT_FALSE(has_id(layers[i], id)) << id;
            // Every layer keeps the root element's start tag as written.
            EXPECT_TRUE(layers[i]->starts_with(FACE.substr(0, FACE.find('>') + 1)));
        }
    }
}

TEST(BuildLayerTexts, AFailedSplitKeepsTheWholeDrawingInLayerZero) {
    const std::string broken = R"(<svg><g id="hand"></svg>)";
    // The capture has to be in place before the call whose warning it records.
    tlog::Capture capture("warn");
    LayerTexts layers = build_layer_texts(broken, std::vector{rotate("hand"), rotate("other")}, Ids{});
    // Two visible elements ask for three layers, and that number holds even when the text cannot
    // be parsed. The first layer takes the broken text unchanged and the others stay absent.
    ASSERT_EQ(layers.size(), 3u);
    ASSERT_TRUE(layers[0].has_value());
    EXPECT_EQ(*layers[0], broken);
    EXPECT_FALSE(layers[1].has_value());
    EXPECT_FALSE(layers[2].has_value());
    auto records = capture.records();
    // One warning covers the whole split, although two elements are affected.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, tlog::Level::Warn);
    EXPECT_EQ(records[0].target, "tessavane_core::renderer::svg::layers");
    EXPECT_TRUE(records[0].message.starts_with("Clock elements stay in the background: Failed to parse SVG: "))
        << records[0].message;
}

TEST(BuildLayerTexts, HiddenElementsDoNotCountForTheFallbackLayers) {
    tlog::Capture capture("warn");
    // b is hidden, so a and c count and the fallback has 2 + 1 layers.
    LayerTexts layers = build_layer_texts("not xml", std::vector{rotate("a"), rotate("b"), rotate("c")}, Ids{"b"});
    EXPECT_EQ(layers.size(), 3u);  // two visible elements
}

TEST(FittedLayerSize, Table) {
    struct Case {
        const char* what;
        std::string svg;
        std::uint32_t w, h;
        PixelSize expected;
    };
    auto drawing = [](int w, int h) {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
               std::to_string(h) + "\"/>";
    };
    // The scale is the smaller of the two ratios of box to drawing, and the sides are cut to whole
    // pixels. 10 x 40 in 720 x 540 takes 540 / 40 = 13.5 and becomes 135 x 540. Unlike the target
    // size, a side may end at 0: 1000 x 10 in 1 x 1 has a scale of 0.001, and a height of 0.01 is
    // cut to 0. In the last row only 20 / 10 = 2 is usable.
    const Case cases[] = {
        {"a square drawing", drawing(100, 100), 720, 540, {540, 540}},
        {"1000 x 10: 7.2 truncated", drawing(1000, 10), 720, 540, {720, 7}},
        {"a tall drawing", drawing(10, 40), 720, 540, {135, 540}},
        {"a wide drawing in a 1-pixel box", drawing(1000, 10), 1, 1, {1, 0}},
        // 0 / 0 is NaN: the other ratio gives the scale.
        {"a drawing 0 wide in a box 0 wide", drawing(0, 10), 0, 20, {0, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = fitted_layer_size(LayerTexts{c.svg}, c.w, c.h);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.expected) << got->width << "x" << got->height;
    }
    // The size comes from the layer's own text, so an unfinished start tag gives an error in place
    // of a size.
    auto bad = fitted_layer_size(LayerTexts{std::string("<svg")}, 100, 100);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Failed to parse SVG: ")) << bad.error();
}

TEST(RasteriseLayers, OneImagePerPresentText) {
    // Red fills the left half and blue the right half, so a swapped or shifted layer shows in the
    // pixels.
    const std::string red =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect x="0" y="0" width="5" height="10" fill="#ff0000"/></svg>)";
    const std::string blue =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect x="5" y="0" width="5" height="10" fill="#0000ff"/></svg>)";
    auto images = rasterise_layers(LayerTexts{red, std::nullopt, blue}, 40, 20);
    ASSERT_TRUE(images.has_value()) << images.error();
    // The absent middle text keeps its place as an absent image, so an index means the same layer
    // in both lists.
    ASSERT_EQ(images->size(), 3u);
    ASSERT_TRUE((*images)[0].has_value());
    EXPECT_FALSE((*images)[1].has_value());
    ASSERT_TRUE((*images)[2].has_value());
    // The first * after the sign opens the result, the index picks a layer and the outer * opens
    // its optional.
    const Pixmap& a = *(*images)[0];
    const Pixmap& b = *(*images)[2];
    // A 10 x 10 drawing fitted into 40 x 20 is 20 x 20.
    EXPECT_EQ(a.width(), 20u);
    EXPECT_EQ(a.height(), 20u);
    auto rgba = [](const Pixmap& p, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* px = p.pixel(x, y);
        return std::vector<int>{px[0], px[1], px[2], px[3]};
    };
    // At a scale of 2 the two halves meet at x = 10, so column 4 lies in the left one and column
    // 15 in the right one. Where a layer has no shape it is fully transparent, which lets lower
    // layers show through.
    EXPECT_EQ(rgba(a, 4, 10), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(rgba(a, 15, 10), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(rgba(b, 4, 10), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(rgba(b, 15, 10), (std::vector<int>{0, 0, 255, 255}));
}

TEST(RasteriseLayers, TheFirstFailureEndsTheWork) {
    const std::string ok = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
    // Good texts stand on both sides of the bad one, yet the whole result is an error and no
    // partial list comes back.
    auto bad_text = rasterise_layers(LayerTexts{ok, std::string("<svg"), ok}, 10, 10);
    ASSERT_FALSE(bad_text.has_value());
    EXPECT_TRUE(bad_text.error().starts_with("Failed to parse SVG: ")) << bad_text.error();
    // This text is readable, but a width of 0 makes the scale 0 and the fitted size 0 x 0, for
    // which no pixmap can be created.
    auto no_pixels = rasterise_layers(LayerTexts{ok}, 0, 10);
    ASSERT_FALSE(no_pixels.has_value());
    EXPECT_EQ(no_pixels.error(), "Failed to create pixmap");
}
