#pragma once
// Where the built-in face's hands are in a screenshot: its bright green against the dark dial,
// looked for along rays from the centre.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "support/screenshot.hpp"

namespace tessavane::test {

// The hands' colour (#33CC33 and its lighter and darker shades) against the dark green dial.
inline bool is_hand(std::array<int, 3> p) { return p[1] > 140 && p[1] >= p[0] + 40 && p[1] >= p[2] + 40; }

// The share of hand-coloured pixels on a ray from the centre at `degrees` (clockwise from 12),
// between the radii r0 and r1 (in pixels), with a little slack across the ray. Points outside
// the screenshot count as no hand.
inline double hand_share(const Screenshot& s, double cx, double cy, double degrees, double r0, double r1) {
    int hits = 0, total = 0;
    const double a = degrees * std::numbers::pi / 180.0;
    for (double r = r0; r <= r1; r += 2.0) {
        bool hit = false;
        for (double across = -3; across <= 3; across += 1.5) {
            const double x = cx + r * std::sin(a) + across * std::cos(a);
            const double y = cy - r * std::cos(a) + across * std::sin(a);
            if (x >= 0 && y >= 0 && x < s.width && y < s.height &&
                is_hand(s.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)))) {
                hit = true;
            }
        }
        hits += hit;
        ++total;
    }
    return total == 0 ? 0.0 : static_cast<double>(hits) / total;
}

// The angle between two directions in degrees, 0 to 180.
inline double angle_distance(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

}  // namespace tessavane::test
