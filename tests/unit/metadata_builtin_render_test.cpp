// The built-in face rendered with its hands turned: the hands are where the time puts them and the
// second hand stays inside its sub-dial.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/svg/raster.hpp"

namespace {

using tessavane::core::BUILTIN_CLOCK_SVG;
namespace svg = tessavane::core::svg;

constexpr double CENTRE = 3448.96;
constexpr double AXIS_X = 3440.32, AXIS_Y = 4965.22;
constexpr double VIEWBOX = 6897.92;
constexpr std::uint32_t SIDE = 1400;
constexpr double PI = 3.14159265358979323846;

// The face with each hand group turned as the renderer turns it.
std::string turned(double hour, double minute, double second) {
    std::string text(BUILTIN_CLOCK_SVG);
    auto turn = [&](const std::string& id, double degrees, double cx, double cy) {
        std::string tag = "<g id=\"" + id + "\">";
        auto at = text.find(tag);
        EXPECT_NE(at, std::string::npos) << id;
        if (at == std::string::npos) return;
        text.replace(at, tag.size(),
                     "<g id=\"" + id + "\" transform=\"rotate(" + std::to_string(degrees) + " " + std::to_string(cx) +
                         " " + std::to_string(cy) + ")\">");
    };
    turn("hour_hand", hour * 30 + minute * 0.5, CENTRE, CENTRE);
    turn("minute_hand", minute * 6 + second * 0.1, CENTRE, CENTRE);
    turn("second_hand", second * 6, AXIS_X, AXIS_Y);
    return text;
}

struct Probe {
    const tessavane::core::Pixmap& image;
    // A pixel of a hand: a strong green (the dial's greens are far darker).
    // `side` moves the point across the hand (to the right of it, in drawing units), off the
    // pale inlay along its middle.
    bool hand_at(double cx, double cy, double radius, double degrees, double side = 0) const {
        double a = degrees * PI / 180;
        double x = (cx + radius * std::sin(a) + side * std::cos(a)) * SIDE / VIEWBOX;
        double y = (cy - radius * std::cos(a) + side * std::sin(a)) * SIDE / VIEWBOX;
        const std::uint8_t* p = image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        return p[1] > 140 && p[1] > p[0] + 60 && p[1] > p[2] + 60 && p[3] == 255;
    }
    // Strong-green pixels in the ring between two radii around a point.
    int count_in_ring(double cx, double cy, double r0, double r1) const {
        int count = 0;
        for (std::uint32_t y = 0; y < image.height(); ++y) {
            for (std::uint32_t x = 0; x < image.width(); ++x) {
                double dx = (x + 0.5) * VIEWBOX / SIDE - cx, dy = (y + 0.5) * VIEWBOX / SIDE - cy;
                double r = std::hypot(dx, dy);
                if (r < r0 || r >= r1) continue;
                const std::uint8_t* p = image.pixel(x, y);
                if (p[1] > 140 && p[1] > p[0] + 60 && p[1] > p[2] + 60) ++count;
            }
        }
        return count;
    }
};

TEST(BuiltinFaceRender, HandsPointWhereTheTimePutsThem) {
    struct Case {
        double h, m, s;
    };
    for (Case t : {Case{10, 10, 30}, Case{4, 47, 12}}) {
        double hour_angle = t.h * 30 + t.m * 0.5, minute_angle = t.m * 6 + t.s * 0.1, second_angle = t.s * 6;
        auto image = svg::rasterize_svg(turned(t.h, t.m, t.s), SIDE, SIDE);
        ASSERT_TRUE(image.has_value()) << image.error();
        ASSERT_EQ(image->width(), SIDE);
        Probe probe{*image};
        std::string at = std::to_string(t.h) + ":" + std::to_string(t.m) + ":" + std::to_string(t.s);
        for (auto [r, side] : {std::pair{600.0, 75.0}, {1200.0, -75.0}, {1700.0, 45.0}}) {
            EXPECT_TRUE(probe.hand_at(CENTRE, CENTRE, r, hour_angle, side)) << at << " hour hand at " << r;
        }
        for (auto [r, side] : {std::pair{900.0, 60.0}, {1800.0, -55.0}, {2550.0, 25.0}}) {
            EXPECT_TRUE(probe.hand_at(CENTRE, CENTRE, r, minute_angle, side)) << at << " minute hand at " << r;
        }
        // The hour hand is shorter than the minute hand; neither points elsewhere.
        EXPECT_FALSE(probe.hand_at(CENTRE, CENTRE, 2300, hour_angle)) << at;
        EXPECT_FALSE(probe.hand_at(CENTRE, CENTRE, 1500, hour_angle + 90)) << at;
        EXPECT_FALSE(probe.hand_at(CENTRE, CENTRE, 1500, minute_angle + 180)) << at;
        for (double r : {150.0, 250.0, 340.0}) {
            EXPECT_TRUE(probe.hand_at(AXIS_X, AXIS_Y, r, second_angle)) << at << " second hand at " << r;
        }
        EXPECT_FALSE(probe.hand_at(AXIS_X, AXIS_Y, 300, second_angle + 90)) << at;
    }
}

TEST(BuiltinFaceRender, SecondHandStaysInsideItsSubDial) {
    // At 0:00:15 the hour and minute hands point at twelve, away from the sub-dial below the centre.
    auto image = svg::rasterize_svg(turned(0, 0, 15), SIDE, SIDE);
    ASSERT_TRUE(image.has_value()) << image.error();
    Probe probe{*image};
    EXPECT_GT(probe.count_in_ring(AXIS_X, AXIS_Y, 0, 600), 600);
    // Nothing of the second hand reaches past the sub-dial's ticks (the tails of the other two
    // hands begin about 1,000 units from the axis).
    EXPECT_EQ(probe.count_in_ring(AXIS_X, AXIS_Y, 600, 950), 0);
    // Pointing at 15 seconds: the right half of the sub-dial holds the needle, the left half only
    // the short tail and the counterweight.
    EXPECT_TRUE(probe.hand_at(AXIS_X, AXIS_Y, 300, 90));
    EXPECT_FALSE(probe.hand_at(AXIS_X, AXIS_Y, 300, 270));
}

}  // namespace
