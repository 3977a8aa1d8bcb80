// The turning element on lavapipe: where the hand is drawn for an angle, about which pivot, in a
// drawing that is not square, and what an angle or a centre that is not a finite number does.
#include "core/src/renderer/svg/element/rotate.hpp"

#include <cmath>
#include <limits>

#include "core/src/metadata/formula/formula.hpp"
#include "support/element_fixture.hpp"

namespace tessavane::test {
namespace {

using core::metadata::ClockElement;
using core::metadata::ElementTransform;
using core::metadata::PointF;
using element::RotateRenderer;

const Rgba RED{255, 0, 0, 255};
const Rgba BLACK{0, 0, 0, 255};

core::ValueExpression formula(const std::string& source) {
    auto e = core::ValueExpression::compile(source, core::FormulaOptions{});
    EXPECT_TRUE(e.has_value()) << e.error();
    return e ? *e : core::ValueExpression{};
}

ClockElement hand(core::ValueExpression angle, std::optional<PointF> center = {}) {
    return ClockElement{"hand", ElementTransform{ElementTransform::Rotate{std::move(angle), center, {}}}};
}

// A drawing of width x height units with a red hand 4 units wide pointing up from (px, py) for
// `length` units.
std::string hand_drawing(int width, int height, int px, int py, int length) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\"><g id=\"hand\"><rect x=\"" + std::to_string(px - 2) + "\" y=\"" +
           std::to_string(py - length) + "\" width=\"4\" height=\"" + std::to_string(length) +
           "\" fill=\"#ff0000\"/></g></svg>";
}

class RotateTest : public ElementGpuTest {
protected:
    // Prepares the renderer for the drawing in a window the size of the drawing times two.
    gpu::Image draw_at(RotateRenderer& r, const std::string& svg, PixelSize window, core::ClockTime time) {
        auto p = pass(svg, window);
        if (!p) return {};
        auto prepared = r.prepare(context(*p));
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        auto surface = offscreen(window.width, window.height, FORMAT);
        if (!surface) return {};
        r.update(*queue_, time);
        return frame(*surface, p->fitted, window, {&r}, time);
    }
};

TEST_F(RotateTest, SecondTimesSixAtSecondFifteenPointsRight) {
    RotateRenderer r(hand(formula("$second * 6")));
    EXPECT_EQ(r.pipeline_index(), 1);
    EXPECT_FALSE(r.is_animating());
    // 100 x 100 units in 200 x 200 pixels: the pivot (50, 50) is pixel (100, 100), the hand 80 long.
    gpu::Image image = draw_at(r, hand_drawing(100, 100, 50, 50, 40), {200, 200}, at_second(15));
    ASSERT_EQ(image.width, 200u);
    EXPECT_TRUE(near(at(image, 140, 100), RED, 8)) << at(image, 140, 100);
    EXPECT_TRUE(near(at(image, 170, 100), RED, 8)) << at(image, 170, 100);
    EXPECT_TRUE(near(at(image, 100, 60), BLACK, 8)) << at(image, 100, 60);  // no longer up
    EXPECT_TRUE(near(at(image, 60, 100), BLACK, 8)) << at(image, 60, 100);  // not left
    EXPECT_TRUE(near(at(image, 100, 140), BLACK, 8)) << at(image, 100, 140);
    EXPECT_TRUE(near(at(image, 190, 100), BLACK, 8)) << at(image, 190, 100);  // the hand keeps its length
}

TEST_F(RotateTest, TheCentreSetsThePivot) {
    // The hand stands at (25, 50) of a 100 x 100 drawing: a pivot of (0.25, 0.5).
    RotateRenderer r(hand(formula("90"), PointF{25, 50}));
    gpu::Image image = draw_at(r, hand_drawing(100, 100, 25, 50, 40), {200, 200}, at_second(0));
    EXPECT_FLOAT_EQ(r.pivot()[0], 0.25f);
    EXPECT_FLOAT_EQ(r.pivot()[1], 0.5f);
    EXPECT_TRUE(near(at(image, 70, 100), RED, 8)) << at(image, 70, 100);
    EXPECT_TRUE(near(at(image, 120, 100), RED, 8)) << at(image, 120, 100);
    EXPECT_TRUE(near(at(image, 50, 50), BLACK, 8)) << at(image, 50, 50);
    EXPECT_TRUE(near(at(image, 140, 100), BLACK, 8)) << at(image, 140, 100);
}

TEST_F(RotateTest, AWideDrawingKeepsTheHandsPixelLength) {
    // 200 x 100 units in 400 x 200 pixels: aspect 2; the hand of 40 units is 80 pixels long when
    // it points up and must stay 80 long when it points right.
    RotateRenderer r(hand(formula("90")));
    gpu::Image image = draw_at(r, hand_drawing(200, 100, 100, 50, 40), {400, 200}, at_second(0));
    EXPECT_FLOAT_EQ(r.aspect(), 2.0f);
    EXPECT_TRUE(near(at(image, 210, 100), RED, 8)) << at(image, 210, 100);
    EXPECT_TRUE(near(at(image, 270, 100), RED, 8)) << at(image, 270, 100);
    EXPECT_TRUE(near(at(image, 290, 100), BLACK, 8)) << at(image, 290, 100);
    // About 80 x 8 red pixels: neither sheared nor stretched.
    const std::size_t red = count_near(image, RED, 40);
    EXPECT_GT(red, 80u * 8 * 8 / 10);
    EXPECT_LT(red, 80u * 8 * 12 / 10);
}

TEST_F(RotateTest, AnAngleThatIsNotANumberDrawsTheHandUp) {
    for (const char* source : {"0.0 / 0.0", "1e300 * 1e300 * 1e300"}) {
        SCOPED_TRACE(source);
        RotateRenderer r(hand(formula(source)));
        gpu::Image image = draw_at(r, hand_drawing(100, 100, 50, 50, 40), {200, 200}, at_second(0));
        EXPECT_TRUE(near(at(image, 100, 40), RED, 8)) << at(image, 100, 40);
        EXPECT_TRUE(near(at(image, 140, 100), BLACK, 8)) << at(image, 140, 100);
    }
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const float pivot[2] = {0.5f, 0.5f};
        const core::TransformUniform u = RotateRenderer::transform_for(bad, pivot, 1.0f);
        EXPECT_EQ(u.matrix[0], 1.0f);
        EXPECT_EQ(u.matrix[1], -0.0f);
        EXPECT_EQ(u.matrix[5], 1.0f);
    }
}

TEST_F(RotateTest, ACentreThatIsNotFiniteTurnsAboutTheMiddle) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (PointF centre : {PointF{inf, 50}, PointF{50, nan}, PointF{-inf, -inf}}) {
        RotateRenderer r(hand(formula("90"), centre));
        gpu::Image image = draw_at(r, hand_drawing(100, 100, 50, 50, 40), {200, 200}, at_second(0));
        EXPECT_EQ(r.pivot()[0], 0.5f);
        EXPECT_EQ(r.pivot()[1], 0.5f);
        EXPECT_TRUE(near(at(image, 150, 100), RED, 8)) << at(image, 150, 100);
    }
}

TEST_F(RotateTest, TheUniformHoldsTheTurnAndThePivot) {
    const float pivot[2] = {0.25f, 0.75f};
    const core::TransformUniform u = RotateRenderer::transform_for(90.0f, pivot, 2.0f);
    EXPECT_NEAR(u.matrix[0], 0.0f, 1e-6f);   // c
    EXPECT_NEAR(u.matrix[1], 1.0f, 1e-6f);   // -s, s = -1
    EXPECT_NEAR(u.matrix[4], -1.0f, 1e-6f);  // s
    EXPECT_NEAR(u.matrix[5], 0.0f, 1e-6f);
    EXPECT_EQ(u.matrix[10], 1.0f);
    EXPECT_EQ(u.matrix[15], 1.0f);
    EXPECT_EQ(u.pivot[0], 0.25f);
    EXPECT_EQ(u.pivot[1], 0.75f);
    EXPECT_EQ(u.pivot[2], 2.0f);
    // 360 degrees looks like 0.
    const core::TransformUniform full = RotateRenderer::transform_for(360.0f, pivot, 1.0f);
    EXPECT_NEAR(full.matrix[0], 1.0f, 1e-6f);
    EXPECT_NEAR(full.matrix[1], 0.0f, 1e-6f);
}

TEST_F(RotateTest, BeforePrepareOnlyTheClearColourShows) {
    RotateRenderer r(hand(formula("$second * 6")));
    auto surface = offscreen(64, 64, FORMAT);
    ASSERT_TRUE(surface);
    r.update(*queue_, at_second(15));
    gpu::Image image = frame(*surface, {64, 64}, {64, 64}, {&r});
    EXPECT_EQ(count_near(image, BLACK, 0), 64u * 64u);
}

TEST_F(RotateTest, AFailedPrepareKeepsThePreviousImage) {
    RotateRenderer r(hand(formula("90")));
    auto good = pass(hand_drawing(100, 100, 50, 50, 40), {200, 200});
    ASSERT_TRUE(r.prepare(context(*good)).has_value());
    auto bad = pass("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"><path id=\"hand\" d=\"M0 0h9v9z\"/></svg>",
                    {100, 100});
    auto failed = r.prepare(context(*bad));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Element 'hand' must be a group <g>");
    auto surface = offscreen(200, 200, FORMAT);
    r.update(*queue_, at_second(0));
    gpu::Image image = frame(*surface, good->fitted, {200, 200}, {&r});
    EXPECT_TRUE(near(at(image, 150, 100), RED, 8)) << at(image, 150, 100);
}

TEST(RotateAnimation, OnlyAnAngleThatReadsMillisecondsAnimates) {
    auto compile = [](const char* s) { return *core::ValueExpression::compile(s, core::FormulaOptions{}); };
    EXPECT_TRUE(RotateRenderer(hand(compile("$second * 6 + $millisecond * 0.006"))).is_animating());
    EXPECT_FALSE(RotateRenderer(hand(compile("$second * 6"))).is_animating());
}

}  // namespace
}  // namespace tessavane::test
