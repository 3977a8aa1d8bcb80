// The factory and create_element_renderers on lavapipe: which renderer an element gets, the badge
// always last, and a build that fails halfway releasing everything it made.
#include "core/src/renderer/svg/renderer.hpp"

#include "core/src/renderer/svg/element/badge.hpp"
#include "core/src/renderer/svg/element/glyph.hpp"
#include "core/src/renderer/svg/element/rotate.hpp"
#include "core/src/renderer/svg/element/sprite.hpp"
#include "support/element_fixture.hpp"

namespace tessavane::test {
namespace {

using core::metadata::ClockElement;
using core::metadata::ElementTransform;
using core::metadata::GlyphPlacement;
using core::metadata::PointF;
using core::renderer::svg::create_element_renderers;

// Dereferenced without a check, which holds because the constant "0" compiles without any options.
core::ValueExpression zero() { return *core::ValueExpression::compile("0", core::FormulaOptions{}); }

ClockElement rotate(std::string id) {
    return ClockElement{std::move(id), ElementTransform{ElementTransform::Rotate{zero(), {}, {}}}};
}
ClockElement sprite(std::string id, std::string frames) {
    return ClockElement{std::move(id), ElementTransform{ElementTransform::Sprite{zero(), std::move(frames), {}}}};
}
// Passing std::nullopt for the position makes a glyph whose marker "m" was not found, the case the
// factory has to refuse. The frames name goes into both the placement and the sprite, so it is
// copied, not moved.
ClockElement glyph(std::string id, std::string frames, std::optional<PointF> at = PointF{5, 5}) {
    GlyphPlacement placement{frames, "m", at, {}};
    return ClockElement{std::move(id), ElementTransform{ElementTransform::Sprite{zero(), frames, placement}}};
}

// The group "hand" is there for rotate elements, and d_0 and d_1 are the two frames that the name
// "d" stands for: a sprite or glyph adds _0, _1 and so on to its frames name.
const std::string FACE =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
    R"(<g id="hand"><rect x="4" y="1" width="2" height="4" fill="#fff"/></g>)"
    R"(<g id="d_0"><rect width="3" height="3" fill="#f00"/></g><g id="d_1"><rect width="3" height="3" fill="#0f0"/></g>)"
    R"(</svg>)";

class FactoryTest : public ElementGpuTest {
protected:
    // Takes the elements by value and moves them on, so a test can pass a const list and keep its
    // own copy. The device is counting_, which lets the tests ask what was created and what is
    // still alive.
    auto build(std::string_view svg, std::vector<ClockElement> elements) {
        return create_element_renderers(*counting_, *queue_, *pipelines_, svg, std::move(elements), {100, 100},
                                        {90, 90}, {90, 90});
    }
};

// The list keeps the order of the elements, and the badge takes the place after them: three
// elements give four renderers.
TEST_F(FactoryTest, EachElementGetsItsRendererAndTheBadgeComesLast) {
    auto list = build(FACE, {rotate("hand"), sprite("digits", "d"), glyph("units", "d")});
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 4u);
    EXPECT_NE(dynamic_cast<element::RotateRenderer*>((*list)[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<element::SpriteRenderer*>((*list)[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<element::GlyphRenderer*>((*list)[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<element::BadgeRenderer*>((*list)[3].get()), nullptr);
    // The rotating element uses pipeline 1; sprite, glyph and badge share pipeline 0.
    EXPECT_EQ((*list)[0]->pipeline_index(), 1);
    for (std::size_t i = 1; i < list->size(); ++i) EXPECT_EQ((*list)[i]->pipeline_index(), 0);
    // Everything was prepared: each has its GPU objects.
    EXPECT_EQ(counting_->created("hand Texture"), 1u);
    // Frames count from 0, so 1 is the texture of d_1, the last frame. The sprite's label starts
    // with the element id, the glyph's carries the frames name "d" instead.
    EXPECT_EQ(counting_->created("digits Sprite 1 Texture"), 1u);
    EXPECT_EQ(counting_->created("Glyph d 1 Texture"), 1u);
    EXPECT_EQ(counting_->created("Badge Texture"), 1u);
}

// No elements is not an error: the list then holds one renderer.
TEST_F(FactoryTest, AFaceWithoutElementsGetsTheBadgeAlone) {
    auto list = build(FACE, {});
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_NE(dynamic_cast<element::BadgeRenderer*>(list->front().get()), nullptr);
}

// Each case puts a good element first, so that there is something to release when a later one
// fails.
TEST_F(FactoryTest, AFailureReleasesEverythingMadeSoFar) {
    struct Case {
        const char* name;
        std::vector<ClockElement> elements;
        std::string error;
    };
    // The failures come from different places: a sprite whose frames are not in the drawing, a
    // glyph without a position, and a rotate element without its group. The first case has a good
    // element after the bad one as well, and the error must still be that of the bad one.
    const Case cases[] = {
        {"the second element cannot be prepared",
         {rotate("hand"), sprite("digits", "missing"), rotate("hand")},
         "no frames missing_0, missing_1 and on in the drawing"},
        {"the factory refuses the second element",
         {glyph("units", "d"), glyph("tens", "d", std::nullopt)},
         "Marker 'm' of element 'tens' was not resolved"},
        {"the last element has no group", {rotate("hand"), rotate("none")}, "Element 'none' not found in SVG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The queue is idle at both counts, so objects held by work still running cannot make them
        // differ.
        queue_->wait_idle();
        const std::size_t live = counting_->live();
        // The list lives on until the end of the round, but a failed one holds just the error
        // text, so whatever is still alive at the second count was left behind by the build.
        auto list = build(FACE, c.elements);
        ASSERT_FALSE(list.has_value());
        EXPECT_EQ(list.error(), c.error);
        queue_->wait_idle();
        EXPECT_EQ(counting_->live(), live);
        EXPECT_EQ(counting_->created("Badge Texture"), 0u);  // the build ended before the badge
    }
}

TEST_F(FactoryTest, TextThatDoesNotParseFailsTheWholeList) {
    // The tag is never closed. Just the start of the message is compared, as the rest is the XML
    // reader's own wording.
    auto list = build("<svg", {rotate("hand")});
    ASSERT_FALSE(list.has_value());
    EXPECT_TRUE(list.error().starts_with("Failed to parse SVG: ")) << list.error();
}

// Calls the factory directly and without the GPU fixture: choosing a renderer needs no device,
// since GPU objects are made later by prepare.
TEST(Factory, PicksTheRendererByTransform) {
    auto r = element::create_element_renderer(rotate("hand"));
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(dynamic_cast<element::RotateRenderer*>(r->get()), nullptr);
    auto s = element::create_element_renderer(sprite("digits", "d"));
    ASSERT_TRUE(s.has_value());
    EXPECT_NE(dynamic_cast<element::SpriteRenderer*>(s->get()), nullptr);
    auto g = element::create_element_renderer(glyph("units", "d"));
    ASSERT_TRUE(g.has_value());
    EXPECT_NE(dynamic_cast<element::GlyphRenderer*>(g->get()), nullptr);
    // The missing position is refused here already, before any prepare, and the message names both
    // the marker and the element.
    auto bad = element::create_element_renderer(glyph("units", "d", std::nullopt));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Marker 'm' of element 'units' was not resolved");
}

}  // namespace
}  // namespace tessavane::test
