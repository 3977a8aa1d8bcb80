#pragma once
// The colour functions of formulas: mix moves a colour toward another by a share, darken toward
// black and lighten toward white.

#include <span>

#include "core/src/settings/color.hpp"

namespace tessavane::core::formula {

enum class ColorFunction { Mix = 0, Darken = 1, Lighten = 2 };

// Applies the function to its colours (two for Mix, one for the others) and the share.
// The share is limited to [0, 1] (NaN stays NaN); each channel c moving toward its target t
// becomes round((t - c) * share + c), halves away from zero, limited to [0, 255], and 0 where
// that is not a number.
Color apply_color_function(ColorFunction function, std::span<const Color> colors, double share);

}  // namespace tessavane::core::formula
