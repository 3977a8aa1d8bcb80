// The loading indicator's eased angle and the logo text it rasterises.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/src/renderer/svg/loading.hpp"
#include "core/src/svg/raster.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
namespace rs = core::renderer::svg;

TEST(LoadingAngle, RestsDuringThePauseThenEasesThroughOneTurnPerCycle) {
    EXPECT_EQ(rs::loading_angle(0ms), 0.0f);
    EXPECT_EQ(rs::loading_angle(299ms), 0.0f);
    EXPECT_EQ(rs::loading_angle(-5s), 0.0f);
    EXPECT_NEAR(rs::loading_angle(300ms), 0.0f, 1e-3f);                  // p = 0
    EXPECT_NEAR(rs::loading_angle(300ms + 1100ms), 180.0f, 1e-3f);       // p = 0.5
    EXPECT_NEAR(rs::loading_angle(300ms + 2200ms + 1100ms), 180.0f, 1e-3f);  // the next cycle
    // Symmetric easing: the angle at p and at 1 - p add up to a full turn.
    EXPECT_NEAR(rs::loading_angle(300ms + 550ms) + rs::loading_angle(300ms + 1650ms), 360.0f, 1e-2f);
    // Slow at both ends, fastest in the middle.
    EXPECT_LT(rs::loading_angle(300ms + 110ms), 10.0f);
    EXPECT_GT(rs::loading_angle(300ms + 2090ms), 350.0f);
}

TEST(LoadingAngle, RisesMonotonicallyWithinACycle) {
    float previous = -1.0f;
    for (int ms = 0; ms < 2200; ms += 5) {
        float angle = rs::loading_angle(300ms + std::chrono::milliseconds(ms));
        EXPECT_GE(angle, previous) << ms << " ms into the cycle";
        EXPECT_LE(angle, 360.0f);
        previous = angle;
    }
    // A long wait keeps the phase: a whole number of cycles later the angle is the same.
    EXPECT_NEAR(rs::loading_angle(300ms + 1100ms + 10'000 * 2200ms), 180.0f, 1e-3f);
}

TEST(LoadingLogo, HasBothPlaceholdersAndItsStructure) {
    std::string_view logo = rs::loading_logo_template();
    ASSERT_FALSE(logo.empty());
    EXPECT_NE(logo.find("viewBox=\"0 0 1300 1300\""), std::string_view::npos);
    EXPECT_NE(logo.find("translate(447.92 475.03)"), std::string_view::npos);
    EXPECT_NE(logo.find("rotate({MIDDLE} 202.08 174.97)"), std::string_view::npos);
    EXPECT_NE(logo.find("rotate({OUTER} 202.08 174.97)"), std::string_view::npos);
    // Drawing order: the middle ring, the fixed arc, the outer ring.
    auto middle = logo.find("#0F98B7");
    auto arc = logo.find("#00C0E8");
    auto outer = logo.find("#1C7592");
    ASSERT_NE(outer, std::string_view::npos);
    EXPECT_LT(middle, arc);
    EXPECT_LT(arc, outer);
    EXPECT_EQ(logo.back(), '\n');
}

TEST(LoadingLogo, WritesTheAnglesWithOneDecimalEverywhere) {
    std::string at_rest = rs::loading_logo_text(0.0f);
    EXPECT_NE(at_rest.find("rotate(0.0 202.08 174.97)"), std::string::npos);
    EXPECT_NE(at_rest.find("rotate(-0.0 202.08 174.97)"), std::string::npos);
    std::string turned = rs::loading_logo_text(123.44f);
    EXPECT_NE(turned.find("rotate(123.4 202.08 174.97)"), std::string::npos);
    EXPECT_NE(turned.find("rotate(-123.4 202.08 174.97)"), std::string::npos);
    // The comment's placeholders are replaced too.
    EXPECT_EQ(turned.find("{MIDDLE}"), std::string::npos);
    EXPECT_EQ(turned.find("{OUTER}"), std::string::npos);
    EXPECT_NE(rs::loading_logo_text(359.96f).find("rotate(360.0 "), std::string::npos);
}

TEST(LoadingLogo, RasterisesToASquareOfTheSmallerSide) {
    auto picture = core::svg::rasterize_svg(rs::loading_logo_text(42.0f), 320, 180);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width(), 180u);
    EXPECT_EQ(picture->height(), 180u);
}

}  // namespace
}  // namespace tessavane::test
