// The glyph element on lavapipe: where a glyph is drawn for its marker, the fade between two
// glyphs, the glyph set shared by a pass, and sets too large to fade.
#include "core/src/renderer/svg/element/glyph.hpp"

#include <chrono>
#include <cmath>

#include "core/src/metadata/formula/formula.hpp"
#include "support/element_fixture.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
using core::metadata::ClockElement;
using core::metadata::ElementTransform;
using core::metadata::FadeDuration;
using core::metadata::GlyphPlacement;
using core::metadata::PointF;
using element::GlyphRenderer;

// The two fills are pure channels, so a mixed pixel shows the weight of each glyph directly: half
// of each reads as (128, 0, 128).
const Rgba RED{255, 0, 0, 255};
const Rgba BLUE{0, 0, 255, 255};
// Expected wherever no glyph is drawn; the checks against it allow no tolerance.
const Rgba BLACK{0, 0, 0, 255};

// Even seconds choose frame 0 and odd seconds frame 1, so a test changes the glyph through the
// clock time it passes. Without fade_ms the placement has no fade at all, which is a different
// case from a fade of 0 ms.
ClockElement glyph_element(std::string id, PointF at, std::optional<std::uint64_t> fade_ms, std::string prefix = "d") {
    auto value = core::ValueExpression::compile("$second % 2", core::FormulaOptions{});
    std::optional<FadeDuration> fade;
    if (fade_ms) fade = FadeDuration::from_milliseconds(*fade_ms);
    GlyphPlacement placement{prefix, "m", at, fade};
    return ClockElement{std::move(id), ElementTransform{ElementTransform::Sprite{*value, prefix, placement}}};
}

// Returns null after recording the failure, because EXPECT_TRUE does not end the test. The error
// is read only when the check fails, as the streamed part is evaluated only then.
std::unique_ptr<GlyphRenderer> make(ClockElement e) {
    auto r = GlyphRenderer::create(std::move(e));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? std::move(*r) : nullptr;
}

// 100 x 100 units; glyphs in one row: d_0 a red square at (0..20, 40..60), d_1 a blue one at
// (70..90, 40..60).
const std::string TWO_GLYPHS =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
    R"(<g id="d_0"><rect x="0" y="40" width="20" height="20" fill="#ff0000"/></g>)"
    R"(<g id="d_1"><rect x="70" y="40" width="20" height="20" fill="#0000ff"/></g></svg>)";

class GlyphTest : public ElementGpuTest {
protected:
    // The surface is made at the first draw, with the window size of that pass, and reused
    // afterwards. All draws of one test must therefore use one window size.
    gpu::Image draw(GlyphRenderer& r, const Pass& p) {
        if (!surface_) surface_ = offscreen(p.window.width, p.window.height, FORMAT);
        return frame(*surface_, p.fitted, p.window, {&r});
    }
    // Starts empty in each test, since every TEST_F gets its own fixture object.
    std::shared_ptr<gpu::Surface> surface_;
};

TEST(GlyphQuad, CentresTheGlyphOnTheMarker) {
    // The worked example: marker (100, 50), crop (90, 40, 110, 70), origin (85, 35), centre_y 55,
    // scale 2, offset (10, 20).
    element::GlyphImage g{{90, 40, 110, 70}, {85, 35}, {41, 61}, {}};
    element::GlyphSet set;
    set.centre_y = 55;
    set.scale = 2;
    set.offset[0] = 10;
    set.offset[1] = 20;
    // The crop's middle is x = 100, so x = 10 + 2 * (100 + 85 - 100) = 180. Vertically the set's
    // centre takes that role: y = 20 + 2 * (50 + 35 - 55) = 80. The size 41 x 61 is already in
    // pixels and is not scaled again.
    EXPECT_EQ(element::glyph_quad(g, set, {100, 50}), (element::PixelRect{180, 80, 41, 61}));
    // Halves round away from zero; a place beyond 32 bits saturates.
    set.offset[0] = 10.5f;
    // 10.5 + 170 = 180.5 gives 181; rounding halves to even would give 180.
    EXPECT_EQ(element::glyph_quad(g, set, {100, 50}).x, 181);
    set.offset[0] = -1e20f;
    // Converting a float outside the range of int to int is undefined in C++, so the limit has to
    // be applied before the cast.
    EXPECT_EQ(element::glyph_quad(g, set, {100, 50}).x, INT32_MIN);
}

TEST(GlyphQuad, PixelRectanglesMapToClipSpace) {
    // Pixel x 50 of 200 becomes 2 * 50 / 200 - 1 = -0.5. Pixel y runs down while clip y runs up,
    // so the top edge 25 of 100 becomes 1 - 2 * 25 / 100 = 0.5.
    const auto v = element::pixel_rect_vertices({50, 25, 100, 50}, {200, 100});
    // left -0.5, right 0.5, top 0.5, bottom -0.5; bottom-left first, counter-clockwise.
    const float want[4][4] = {{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 1, 1}, {0.5f, 0.5f, 1, 0}, {-0.5f, 0.5f, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].position[0], want[i][0]);
        EXPECT_FLOAT_EQ(v[i].position[1], want[i][1]);
        EXPECT_EQ(v[i].position[2], 0.0f);
        // The columns of a row are clip x, clip y, u and v. Texture rows start at the top, so the
        // two bottom corners carry v = 1.
        EXPECT_EQ(v[i].tex_coords[0], want[i][2]);
        EXPECT_EQ(v[i].tex_coords[1], want[i][3]);
    }
    // A window side of 0 counts as 1: no infinity reaches the GPU.
    for (const auto& vertex : element::pixel_rect_vertices({1, 1, 1, 1}, {0, 0})) {
        EXPECT_TRUE(std::isfinite(vertex.position[0]) && std::isfinite(vertex.position[1]));
    }
}

TEST_F(GlyphTest, AFadeMixesTheTwoGlyphsHalfwayThrough) {
    auto r = make(glyph_element("digit", {50, 50}, 400));
    ASSERT_TRUE(r);
    // 100 units fill 200 pixels, so the scale is 2: a 20-unit square is 40 pixels wide, and its
    // left edge lies at 100 - 20 = 80.
    auto p = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(r->prepare(context(*p)).has_value());
    // Both glyphs are 40 x 40 pixels centred on the marker at pixel (100, 100).
    ASSERT_EQ(r->quads().size(), 2u);
    EXPECT_EQ(r->quads()[0].x, 80);
    EXPECT_EQ(r->quads()[0].y, 80);

    // Time points are passed in rather than waited for, so the progress of the fade does not
    // depend on how fast the test runs.
    const auto t0 = std::chrono::steady_clock::now();
    // There is no earlier glyph to fade from, so the first update shows its glyph at once.
    r->update_at(*queue_, at_second(0), t0);  // the first glyph, without a fade
    EXPECT_FALSE(r->is_animating());
    gpu::Image first = draw(*r, *p);
    EXPECT_TRUE(near(at(first, 100, 100), RED, 2)) << at(first, 100, 100);

    r->update_at(*queue_, at_second(1), t0);  // the change starts the fade
    EXPECT_TRUE(r->is_animating());
    // The clock second is unchanged, so this update only moves the running fade on: 200 of 400 ms
    // is a progress of 0.5.
    r->update_at(*queue_, at_second(1), t0 + 200ms);
    gpu::Image half = draw(*r, *p);
    EXPECT_TRUE(near(at(half, 100, 100), Rgba{128, 0, 128, 255}, 4)) << at(half, 100, 100);
    // An exact count proves that both glyphs cover the same 40 x 40 pixels, although they stand at
    // different places in the drawing. A shifted glyph would leave a strip with only one colour.
    EXPECT_EQ(count_near(half, Rgba{128, 0, 128, 255}, 4), 40u * 40u);
    // Pixel 70 lies left of the quad's edge at 80.
    EXPECT_TRUE(near(at(half, 70, 100), BLACK, 0));

    r->update_at(*queue_, at_second(1), t0 + 400ms);  // the fade's end: the new glyph alone
    EXPECT_FALSE(r->is_animating());
    gpu::Image after = draw(*r, *p);
    EXPECT_TRUE(near(at(after, 100, 100), BLUE, 2)) << at(after, 100, 100);
    EXPECT_EQ(count_near(after, BLUE, 2), 40u * 40u);
}

TEST_F(GlyphTest, AChangeDuringAFadeRestartsItFromItsTarget) {
    auto r = make(glyph_element("digit", {50, 50}, 400));
    auto p = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(r->prepare(context(*p)).has_value());
    const auto t0 = std::chrono::steady_clock::now();
    r->update_at(*queue_, at_second(0), t0);
    r->update_at(*queue_, at_second(1), t0);        // 0 -> 1
    // The first fade is only a quarter done here, yet the new one starts from the full blue glyph
    // and not from the mixture on screen.
    r->update_at(*queue_, at_second(2), t0 + 100ms);  // back to 0: a new fade from 1
    // The new fade began at 100 ms, so its progress is 100 / 400 = 0.25: red 0.25 * 255 = 64, blue
    // 0.75 * 255 = 191.
    r->update_at(*queue_, at_second(2), t0 + 200ms);
    gpu::Image image = draw(*r, *p);
    // 100 ms into a fade from blue to red: three quarters blue.
    EXPECT_TRUE(near(at(image, 100, 100), Rgba{64, 0, 191, 255}, 4)) << at(image, 100, 100);
}

TEST_F(GlyphTest, AFadeOfZeroSwitchesAtOnce) {
    auto r = make(glyph_element("digit", {50, 50}, 0));
    auto p = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(r->prepare(context(*p)).has_value());
    const auto t0 = std::chrono::steady_clock::now();
    r->update_at(*queue_, at_second(0), t0);
    r->update_at(*queue_, at_second(1), t0);
    // The update that sees the change starts the fade, and a later update ends it. Even a fade of
    // 0 ms therefore counts as animating until the next update.
    EXPECT_TRUE(r->is_animating());
    gpu::Image image = draw(*r, *p);  // through the fade pipeline with progress 1
    EXPECT_TRUE(near(at(image, 100, 100), BLUE, 2)) << at(image, 100, 100);
    // No time has passed since the change, but a duration of 0 is already used up, so this update
    // ends the fade.
    r->update_at(*queue_, at_second(1), t0);
    EXPECT_FALSE(r->is_animating());
    image = draw(*r, *p);
    EXPECT_TRUE(near(at(image, 100, 100), BLUE, 2)) << at(image, 100, 100);
}

TEST_F(GlyphTest, WithoutAFadeAChangeReplacesTheGlyph) {
    auto r = make(glyph_element("digit", {50, 50}, std::nullopt));
    auto p = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(r->prepare(context(*p)).has_value());
    // A marker without a fade does not get the uniform that would hold the progress.
    EXPECT_EQ(counting_->created("digit Fade Uniform"), 0u);
    r->update(*queue_, at_second(0));
    r->update(*queue_, at_second(1));
    EXPECT_FALSE(r->is_animating());
    gpu::Image image = draw(*r, *p);
    EXPECT_TRUE(near(at(image, 100, 100), BLUE, 2)) << at(image, 100, 100);
}

TEST_F(GlyphTest, TwoMarkersOfOnePrefixShareOneGlyphSet) {
    auto left = make(glyph_element("tens", {30, 50}, 400));
    auto right = make(glyph_element("units", {70, 50}, 400));
    auto p = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(left->prepare(context(*p)).has_value());
    ASSERT_TRUE(right->prepare(context(*p)).has_value());
    // Both sides point to the same set, not merely to equal ones.
    EXPECT_EQ(left->glyph_set(), right->glyph_set());
    EXPECT_EQ(counting_->created("Glyph d 0 Texture"), 1u);
    EXPECT_EQ(counting_->created("Glyph d 1 Texture"), 1u);
    // The fade objects belong to the set and exist once per ordered pair of glyphs, so the second
    // marker adds none.
    EXPECT_EQ(counting_->created("d Fade 1 to 0"), 1u);
    // The vertices depend on the marker's position, so each renderer makes its own even though the
    // textures are shared.
    EXPECT_EQ(counting_->created("tens Glyph 1 Vertices"), 1u);
    EXPECT_EQ(counting_->created("units Glyph 1 Vertices"), 1u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(right->quads()[i].x - left->quads()[i].x, 80);  // 40 units apart at 2 pixels a unit
        EXPECT_EQ(right->quads()[i].y, left->quads()[i].y);
    }
    // A new pass builds its own set.
    auto again = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(left->prepare(context(*again)).has_value());
    // Only left was prepared again; right still holds the set of the first pass.
    EXPECT_NE(left->glyph_set(), right->glyph_set());
    // This counts creations, so one from each pass makes two.
    EXPECT_EQ(counting_->created("Glyph d 0 Texture"), 2u);
}

TEST_F(GlyphTest, GlyphsOfDifferentHeightsShareOneVerticalCentre) {
    // d_0 a short bar in the upper half of the row (40..50), d_1 a tall bar (30..70): the set's
    // band is 30..70, centred on the marker, so d_0 stays above the marker's centre.
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
        R"(<g id="d_0"><rect x="0" y="40" width="10" height="10" fill="#ff0000"/></g>)"
        R"(<g id="d_1"><rect x="70" y="30" width="20" height="40" fill="#0000ff"/></g></svg>)";
    auto r = make(glyph_element("digit", {50, 50}, std::nullopt));
    auto p = pass(svg, {200, 200});
    ASSERT_TRUE(r->prepare(context(*p)).has_value());
    // The band of all glyphs runs from 30 to 70, and (30 + 70) / 2 = 50.
    EXPECT_FLOAT_EQ(r->glyph_set()->centre_y, 50.0f);
    r->update(*queue_, at_second(0));
    gpu::Image short_glyph = draw(*r, *p);
    // Units 40..50 become pixel rows 80..100, so row 90 is red and row 110 is empty. Centred on
    // its own, the bar would fill rows 90..110 instead.
    EXPECT_TRUE(near(at(short_glyph, 100, 90), RED, 2)) << at(short_glyph, 100, 90);
    EXPECT_TRUE(near(at(short_glyph, 100, 110), BLACK, 0)) << at(short_glyph, 100, 110);
    EXPECT_EQ(count_near(short_glyph, RED, 2), 20u * 20u);
    r->update(*queue_, at_second(1));
    gpu::Image tall_glyph = draw(*r, *p);
    // The tall bar covers rows 60..140; 65 and 135 probe close to both ends.
    EXPECT_TRUE(near(at(tall_glyph, 100, 65), BLUE, 2)) << at(tall_glyph, 100, 65);
    EXPECT_TRUE(near(at(tall_glyph, 100, 135), BLUE, 2)) << at(tall_glyph, 100, 135);
    EXPECT_EQ(count_near(tall_glyph, BLUE, 2), 40u * 80u);
}

// Numbers the frames from 0 without gaps and gives each a small square, so that neither a missing
// frame nor an empty glyph can be the reason for a refusal.
std::string many_glyphs(int n) {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)";
    for (int i = 0; i < n; ++i) svg += "<g id=\"d_" + std::to_string(i) + "\"><rect width=\"2\" height=\"2\"/></g>";
    return svg + "</svg>";
}

TEST_F(GlyphTest, APrefixOfMoreThan256FramesIsRefused) {
    const std::size_t live = counting_->live();
    {
        auto r = make(glyph_element("digit", {5, 5}, 100));
        auto p = pass(many_glyphs(257), {20, 20});
        auto got = r->prepare(context(*p));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), "Glyph set 'd' has 257 frames: at most 256 glyphs can fade into one another");
        // Checked while the renderer and the pass still exist, so the refused prepare itself must
        // leave no GPU object behind; destructors cannot hide one.
        EXPECT_EQ(counting_->live(), live);
        EXPECT_TRUE(p->glyph_sets.sets.empty());
    }
    auto r = make(glyph_element("digit", {5, 5}, 100));
    auto p = pass(many_glyphs(256), {20, 20});
    auto got = r->prepare(context(*p));
    ASSERT_TRUE(got.has_value()) << got.error();
    // One bind group per ordered pair, a glyph with itself included: 256 * 256 = 65536.
    EXPECT_EQ(r->glyph_set()->fade_bind_groups.size(), 65536u);
    EXPECT_EQ(counting_->created("d Fade 255 to 255"), 1u);
}

TEST_F(GlyphTest, AFailedPrepareLeavesTheRendererAndTheCache) {
    auto r = make(glyph_element("digit", {50, 50}, 400));
    auto good = pass(TWO_GLYPHS, {200, 200});
    ASSERT_TRUE(r->prepare(context(*good)).has_value());
    // Kept so that the checks below can tell that the renderer still holds this very set after
    // each failure.
    const auto set = r->glyph_set();
    const std::string gap = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><g id="d_0"/><g id="d_2"/></svg>)";
    auto bad = pass(gap, {20, 20});
    auto got = r->prepare(context(*bad));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "frame d_1 is missing: frames are numbered from 0 without gaps");
    EXPECT_TRUE(bad->glyph_sets.sets.empty());
    EXPECT_EQ(r->glyph_set(), set);
    // A glyph without a visible pixel fails with the renderer's text.
    const std::string empty = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><g id="d_0"/></svg>)";
    auto blank = pass(empty, {20, 20});
    got = r->prepare(context(*blank));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Element 'd_0' has no visible area");
    // A poisoned cache refuses every later prepare of the pass.
    good->glyph_sets.poisoned = true;
    // The set for this prefix is already in the cache, so the refusal must come before the lookup
    // can succeed.
    got = r->prepare(context(*good));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Glyph set cache is poisoned");
    EXPECT_EQ(r->glyph_set(), set);
}

TEST(GlyphCreate, RefusesWhatIsNotAPlacedSprite) {
    auto rotate = ClockElement{"hand", ElementTransform{ElementTransform::Rotate{core::ValueExpression{"0", nullptr}, {}, {}}}};
    auto got = GlyphRenderer::create(rotate);
    ASSERT_FALSE(got.has_value());
    // Only the start is compared; the rest of the text describes the transform.
    EXPECT_TRUE(got.error().starts_with("GlyphRenderer requires Sprite transform with glyphs, got Rotate {")) << got.error();
    ClockElement unresolved = glyph_element("digit", {0, 0}, std::nullopt);
    // Without a position the marker counts as unresolved, and create must refuse it before
    // anything is drawn.
    unresolved.transform.sprite()->glyphs->position.reset();
    got = GlyphRenderer::create(unresolved);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Marker 'm' of element 'digit' was not resolved");
}

}  // namespace
}  // namespace tessavane::test
