/*
 * Converts 8-bit sRGB colours to OKLCH and back, and recolours them in between. srgb_to_oklch
 * undoes the transfer curve, passes through OKLab and takes the polar form. oklch_to_srgb goes the
 * other way and lowers the chroma of colours that do not fit. shift_color joins both directions,
 * changing the coordinates between them.
 */
#include "core/src/svg/oklch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessavane::core::svg {

namespace {

// Leaves room for rounding in the matrices, so a colour on the edge of the gamut is not reduced;
// encode_channel clamps the small excess.
constexpr double GAMUT_EPSILON = 0.000001;
// Each step halves the interval, so 24 of them narrow it to the starting chroma divided by
// 16777216.
constexpr int GAMUT_STEPS = 24;
constexpr double GREY_CHROMA = 0.0001;

bool in_gamut(const LinearRgb& c) {
    auto inside = [](double x) { return x >= -GAMUT_EPSILON && x <= 1.0 + GAMUT_EPSILON; };
    return inside(c.r) && inside(c.g) && inside(c.b);
}

LinearRgb linear_at(double L, double C, double h) {
    return oklab_to_linear_srgb(Oklab{L, C * std::cos(h), C * std::sin(h)});
}

std::uint8_t encode_channel(double linear) {
    double x = std::clamp(linear, 0.0, 1.0);
    double v = srgb_encode(x) * 255.0;
    // std::round rounds halves away from zero; the clamp keeps the byte in range.
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

}  // namespace

double srgb_decode(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double srgb_encode(double x) {
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

Oklab linear_srgb_to_oklab(LinearRgb c) {
    double l = 0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b;
    double m = 0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b;
    double s = 0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b;
    // std::cbrt also takes negative values, for which std::pow with a fractional exponent gives
    // NaN.
    double l_ = std::cbrt(l);
    double m_ = std::cbrt(m);
    double s_ = std::cbrt(s);
    return Oklab{
        0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
        1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
        0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_,
    };
}

LinearRgb oklab_to_linear_srgb(Oklab c) {
    double l_ = c.L + 0.3963377774 * c.a + 0.2158037573 * c.b;
    double m_ = c.L - 0.1055613458 * c.a - 0.0638541728 * c.b;
    double s_ = c.L - 0.0894841775 * c.a - 1.2914855480 * c.b;
    double l = l_ * l_ * l_;
    double m = m_ * m_ * m_;
    double s = s_ * s_ * s_;
    return LinearRgb{
        4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
        -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
        -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
    };
}

Oklch srgb_to_oklch(Color c) {
    LinearRgb lin{srgb_decode(c.r / 255.0), srgb_decode(c.g / 255.0), srgb_decode(c.b / 255.0)};
    Oklab lab = linear_srgb_to_oklab(lin);
    return Oklch{lab.L, std::hypot(lab.a, lab.b), std::atan2(lab.b, lab.a)};
}

Color oklch_to_srgb(Oklch c) {
    // NaN coordinates (impossible from our own conversions) fall to black rather than to a
    // meaningless byte conversion.
    double L = std::isnan(c.L) ? 0.0 : std::clamp(c.L, 0.0, 1.0);
    double C = std::isnan(c.C) ? 0.0 : std::max(c.C, 0.0);
    double h = std::isfinite(c.h) ? c.h : 0.0;
    // An infinite chroma would keep every midpoint below infinite, so it becomes grey.
    if (!std::isfinite(C)) C = 0.0;

    LinearRgb lin = linear_at(L, C, h);
    if (!in_gamut(lin)) {
        // `lo` always fits, starting from the grey of this lightness, and `hi` does not. The
        // result uses `lo` because the last midpoint may have been refused.
        double lo = 0.0;
        double hi = C;
        for (int i = 0; i < GAMUT_STEPS; ++i) {
            double mid = (lo + hi) / 2.0;
            if (in_gamut(linear_at(L, mid, h))) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        lin = linear_at(L, lo, h);
    }
    return Color{encode_channel(lin.r), encode_channel(lin.g), encode_channel(lin.b)};
}

Color shift_color(Color c, const Oklch& source, const Oklch& target) {
    Oklch col = srgb_to_oklch(c);
    // The cap at 1 prevents lightening: from 0.5 to 0.25 gives 0.5, from 0.5 to 0.8 gives 1. A
    // black source has no ratio and leaves lightness alone.
    double k = source.L > 0.0 ? std::min(target.L / source.L, 1.0) : 1.0;
    double C2;
    double h2;
    // A nearly grey source has no meaningful hue and would be a tiny divisor.
    if (source.C < GREY_CHROMA) {
        C2 = target.C;
        h2 = target.h;
    } else {
        C2 = col.C * target.C / source.C;
        constexpr double TAU = 2.0 * std::numbers::pi;
        h2 = std::fmod(col.h + target.h - source.h, TAU);
        // std::fmod keeps the sign of its first argument, so -1 becomes about 5.28.
        if (h2 < 0.0) h2 += TAU;
    }
    return oklch_to_srgb(Oklch{col.L * k, C2, h2});
}

}  // namespace tessavane::core::svg
