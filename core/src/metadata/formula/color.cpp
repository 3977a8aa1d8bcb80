/*
 * Picks a target colour for the chosen function, then moves red, green and blue toward it
 * independently, all through one helper that rounds and limits the result.
 */
#include "core/src/metadata/formula/color.hpp"

#include <cmath>
#include <cstdint>

namespace tessavane::core::formula {

namespace {

std::uint8_t move_channel(std::uint8_t start, double target, double share) {
    const double value = std::round((target - static_cast<double>(start)) * share + static_cast<double>(start));
    // These tests come before the cast because converting NaN or an out-of-range double to an
    // integer is undefined.
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 255) return 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

Color apply_color_function(ColorFunction function, std::span<const Color> colors, double share) {
    if (colors.empty()) return Color{};
    if (share < 0) share = 0;
    if (share > 1) share = 1;
    const Color from = colors[0];
    Color target{};
    switch (function) {
        case ColorFunction::Mix:
            // Mix with a single colour moves toward itself, so it returns that colour for a
            // numeric share.
            target = colors.size() > 1 ? colors[1] : from;
            break;
        case ColorFunction::Darken:
            target = Color{0, 0, 0};
            break;
        case ColorFunction::Lighten:
            target = Color{255, 255, 255};
            break;
    }
    return Color{move_channel(from.r, target.r, share), move_channel(from.g, target.g, share),
                 move_channel(from.b, target.b, share)};
}

}  // namespace tessavane::core::formula
