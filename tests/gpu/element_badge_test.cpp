// The badge on lavapipe: its size and place in windows of several sizes, where its lettering
// shows, and what a PNG that does not load or a window too large for it give.
#include "core/src/renderer/svg/element/badge.hpp"

#include "support/element_fixture.hpp"

namespace tessavane::test {
namespace {

using element::BadgeRenderer;
using element::PixelRect;

// An empty drawing, so that lit pixels in a frame can come from the badge alone.
const std::string SQUARE = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";

TEST(BadgeRect, SizeAndPlaceInTheStripBelowTheClock) {
    struct Case {
        PixelSize window;
        std::uint32_t target_height;
        PixelRect want;
    };
    // The wanted numbers for an 804 by 112 image fit this path: the height is 0.019 of the smaller
    // side, 1080 giving 20.52, so 21; the width keeps the shape, 21 * 804 / 112 = 150.75, so 151;
    // x is (1920 - 151) / 2 = 884.5, so 885. The clock leaves a strip of (1080 - 972) / 2 = 54
    // below it, whose middle is 1053, and 1053 - 10.5 = 1042.5 gives y 1043. Halves round up.
    const Case cases[] = {
        {{1920, 1080}, 972, {885, 1043, 151, 21}},
        {{800, 600}, 540, {361, 580, 79, 11}},
        {{1920, 1080}, 1080, {885, 1070, 151, 21}},  // no strip: the centre on the bottom edge
        {{10, 10}, 9, {2, 9, 7, 1}},                  // 0.19 rounds to 0, raised to 1
        {{1080, 1920}, 1728, {465, 1862, 151, 21}},   // the smaller side sets the height
        {{100, 100}, 200, {43, 99, 14, 2}},            // a target taller than the window: no strip
    };
    for (const Case& c : cases) {
        EXPECT_EQ(element::badge_rect(c.window, c.target_height, 804, 112), c.want)
            << c.window.width << "x" << c.window.height << " target height " << c.target_height;
    }
}

class BadgeTest : public ElementGpuTest {};

TEST_F(BadgeTest, LetteringShowsOnlyInsideItsRectangle) {
    struct Case {
        PixelSize window;
        float scale;
        PixelRect want;
    };
    // A scale of 0.9 makes the targets 972 and 540 high, so the rectangles are those of the first
    // two rows in the test above.
    const Case cases[] = {{{1920, 1080}, 0.9f, {885, 1043, 151, 21}}, {{800, 600}, 0.9f, {361, 580, 79, 11}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width);
        BadgeRenderer badge;
        EXPECT_EQ(badge.pipeline_index(), 0);
        EXPECT_FALSE(badge.is_animating());
        auto p = pass(SQUARE, c.window, c.scale);
        auto prepared = badge.prepare(context(*p));
        ASSERT_TRUE(prepared.has_value()) << prepared.error();
        ASSERT_TRUE(badge.rect().has_value());
        EXPECT_EQ(*badge.rect(), c.want);
        // Compared with each other instead of with 1, since the same counting_ serves both rounds
        // of the loop.
        EXPECT_EQ(counting_->created("Badge Texture"), counting_->created("Badge Vertices"));
        auto surface = offscreen(c.window.width, c.window.height, FORMAT);
        gpu::Image image = frame(*surface, p->fitted, c.window, {&badge});
        std::size_t inside = 0, outside = 0;
        int brightest = 0;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const Rgba px = at(image, x, y);
                const bool lit = px.r > 0 || px.g > 0 || px.b > 0;
                // The rectangle's corner is signed and the pixel position is not, hence the casts.
                // The right and bottom edges are exclusive: x 885 with width 151 ends at pixel
                // 1035.
                const bool in = static_cast<std::int32_t>(x) >= c.want.x &&
                                x < static_cast<std::uint32_t>(c.want.x) + c.want.width &&
                                static_cast<std::int32_t>(y) >= c.want.y &&
                                y < static_cast<std::uint32_t>(c.want.y) + c.want.height;
                (in ? inside : outside) += lit ? 1 : 0;
                if (in) brightest = std::max(brightest, px.r);
                EXPECT_TRUE(px.r == px.g && px.g == px.b) << x << "," << y << " " << px;  // white lettering only
            }
        }
        EXPECT_EQ(outside, 0u);
        // For 151 by 21 the rectangle has 3171 pixels, so more than 317 and fewer than 3171 must
        // be lit.
        EXPECT_GT(inside, c.want.width * c.want.height / 10);
        EXPECT_LT(inside, c.want.width * c.want.height);  // lettering, not a filled box
        // Guards against lettering that is there but too faint to read; the lit count above takes
        // a value of 1 as lit.
        EXPECT_GT(brightest, 160);
    }
}

// One renderer is prepared three times: the second call must replace the first size, and the
// failing third must leave the rectangle and the GPU objects of the second in use.
TEST_F(BadgeTest, AResizeGivesANewSizeAndAFailureKeepsTheOld) {
    BadgeRenderer badge;
    auto big = pass(SQUARE, {1920, 1080}, 0.9f);
    ASSERT_TRUE(badge.prepare(context(*big)).has_value());
    auto small = pass(SQUARE, {800, 600}, 0.9f);
    ASSERT_TRUE(badge.prepare(context(*small)).has_value());
    EXPECT_EQ(*badge.rect(), (PixelRect{361, 580, 79, 11}));

    // A window so large that the badge cannot be made.
    auto huge = pass(SQUARE, {800, 600}, 0.9f);
    // The pass is made at an ordinary size and just its two size fields are overwritten, the
    // target again at 0.9 of the window.
    huge->window = {4'000'000'000u, 4'000'000'000u};
    huge->target = {3'600'000'000u, 3'600'000'000u};
    auto got = badge.prepare(context(*huge));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Badge has no size");
    EXPECT_EQ(*badge.rect(), (PixelRect{361, 580, 79, 11}));
    auto surface = offscreen(800, 600, FORMAT);
    // Drawn with the pass of the last success; lit pixels show that the failed call did not take
    // the texture away.
    gpu::Image image = frame(*surface, small->fitted, {800, 600}, {&badge});
    EXPECT_GT(count_not_clear(image, 0), 0u);
}

TEST_F(BadgeTest, DataThatIsNotAPngDoesNotLoad) {
    // The opening bytes of a GIF. They are static so that they outlive the renderer, whether it
    // copies them or keeps a view.
    static const std::uint8_t NOT_PNG[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    BadgeRenderer badge(NOT_PNG);
    auto p = pass(SQUARE, {100, 100});
    auto got = badge.prepare(context(*p));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("Badge does not load: ")) << got.error();
    // Nothing was prepared before, so unlike after a failed resize there is no rectangle to keep,
    // and drawing the badge must leave the frame clear.
    EXPECT_FALSE(badge.rect().has_value());
    auto surface = offscreen(100, 100, FORMAT);
    gpu::Image image = frame(*surface, p->fitted, {100, 100}, {&badge});
    EXPECT_EQ(count_not_clear(image, 0), 0u);
}

}  // namespace
}  // namespace tessavane::test
