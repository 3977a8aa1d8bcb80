#pragma once
// sRGB <-> OKLCH conversion with a gamut mapping back into sRGB, and the hue/chroma shift that
// the `tint` style action applies to the colours of its groups.
#include "core/src/settings/color.hpp"

namespace tessavane::core::svg {

// A colour in OKLCH, the polar form of OKLab.
struct Oklch {
    double L = 0.0;  // lightness, 0 (black) to 1 (white)
    double C = 0.0;  // chroma, 0 for greys
    double h = 0.0;  // hue angle in radians, from atan2, in [-pi, pi]
};

// A colour in OKLab (the rectangular form), exposed for checks against reference values.
struct Oklab {
    double L = 0.0;
    double a = 0.0;
    double b = 0.0;
};

// A colour in linear sRGB, channels nominally in [0, 1].
struct LinearRgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// The sRGB transfer function (IEC 61966-2-1) and its inverse, on one channel in [0, 1].
double srgb_decode(double encoded);
double srgb_encode(double linear);

// OKLab of a linear sRGB colour and back, with the published OKLab matrices.
Oklab linear_srgb_to_oklab(LinearRgb c);
LinearRgb oklab_to_linear_srgb(Oklab c);

// The OKLCH coordinates of an sRGB colour.
Oklch srgb_to_oklch(Color c);

// The sRGB colour of an OKLCH colour. L is clamped to [0, 1] and C to >= 0; a colour outside the
// sRGB gamut keeps its lightness and hue and has its chroma reduced by a 24-step bisection until
// every linear channel lies in [-0.000001, 1.000001].
Color oklch_to_srgb(Oklch c);

// The shift of a `tint`: moves colour `c` as `source` would move to `target`. Lightness is only
// ever lowered (in proportion to target/source), chroma is scaled and hue rotated; a grey source
// gives every colour the target's chroma and hue.
Color shift_color(Color c, const Oklch& source, const Oklch& target);

}  // namespace tessavane::core::svg
