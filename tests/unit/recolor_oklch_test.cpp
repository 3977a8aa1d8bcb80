#include "core/src/svg/oklch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

using tessavane::core::Color;
using namespace tessavane::core::svg;

namespace {

std::string hex(Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

double deg(double rad) { return rad * 180.0 / std::numbers::pi; }
double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// Published OKLab / OKLCH coordinates of the sRGB primaries and secondaries (the reference values
// of the OKLab definition as listed in CSS Color 4), to five decimals; hue in degrees.
struct Reference {
    Color srgb;
    double L, a, b, C, h_deg;
};

const Reference REFERENCES[] = {
    {{255, 0, 0}, 0.62796, 0.22486, 0.12585, 0.25768, 29.2339},
    {{0, 255, 0}, 0.86644, -0.23389, 0.17950, 0.29483, 142.4953},
    {{0, 0, 255}, 0.45201, -0.03246, -0.31153, 0.31321, -95.9480},
    {{255, 255, 0}, 0.96798, -0.07137, 0.19857, 0.21101, 109.7692},
    {{0, 255, 255}, 0.90540, -0.14944, -0.03940, 0.15455, -165.2311},
    {{255, 0, 255}, 0.70167, 0.27457, -0.16916, 0.32249, -31.6366},
    {{255, 255, 255}, 1.00000, 0.0, 0.0, 0.0, 0.0},
    {{0, 0, 0}, 0.0, 0.0, 0.0, 0.0, 0.0},
    {{128, 128, 128}, 0.59987, 0.0, 0.0, 0.0, 0.0},
};

}  // namespace

TEST(Oklch, ForwardMatchesPublishedValues) {
    for (const auto& ref : REFERENCES) {
        SCOPED_TRACE(hex(ref.srgb));
        LinearRgb lin{srgb_decode(ref.srgb.r / 255.0), srgb_decode(ref.srgb.g / 255.0),
                      srgb_decode(ref.srgb.b / 255.0)};
        Oklab lab = linear_srgb_to_oklab(lin);
        EXPECT_NEAR(lab.L, ref.L, 1e-5);
        EXPECT_NEAR(lab.a, ref.a, 1e-5);
        EXPECT_NEAR(lab.b, ref.b, 1e-5);
        Oklch lch = srgb_to_oklch(ref.srgb);
        EXPECT_NEAR(lch.L, ref.L, 1e-5);
        EXPECT_NEAR(lch.C, ref.C, 1e-5);
        if (ref.C > 0.0) {
            EXPECT_NEAR(deg(lch.h), ref.h_deg, 1e-3);
        } else {
            EXPECT_LT(lch.C, 1e-6);  // greys carry (almost) no chroma
        }
    }
}

TEST(Oklch, BackwardFromPublishedValuesGivesTheColour) {
    for (const auto& ref : REFERENCES) {
        SCOPED_TRACE(hex(ref.srgb));
        EXPECT_EQ(hex(oklch_to_srgb(Oklch{ref.L, ref.C, rad(ref.h_deg)})), hex(ref.srgb));
        LinearRgb lin = oklab_to_linear_srgb(Oklab{ref.L, ref.a, ref.b});
        EXPECT_NEAR(lin.r, srgb_decode(ref.srgb.r / 255.0), 1e-4);
        EXPECT_NEAR(lin.g, srgb_decode(ref.srgb.g / 255.0), 1e-4);
        EXPECT_NEAR(lin.b, srgb_decode(ref.srgb.b / 255.0), 1e-4);
    }
}

TEST(Oklch, EveryByteValueSurvivesTheRoundTrip) {
    // Greys and pure channels over the whole byte range, and a coarse grid of mixed colours.
    for (int v = 0; v < 256; ++v) {
        auto u = static_cast<std::uint8_t>(v);
        for (Color c : {Color{u, u, u}, Color{u, 0, 0}, Color{0, u, 0}, Color{0, 0, u}}) {
            ASSERT_EQ(hex(oklch_to_srgb(srgb_to_oklch(c))), hex(c));
        }
    }
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                Color c{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                        static_cast<std::uint8_t>(b)};
                ASSERT_EQ(hex(oklch_to_srgb(srgb_to_oklch(c))), hex(c));
            }
        }
    }
}

TEST(Oklch, TransferFunctionBreakpoints) {
    struct Case {
        double in, decoded;
    };
    const Case cases[] = {{0.0, 0.0}, {0.04045, 0.04045 / 12.92}, {0.5, 0.21404114}, {1.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(srgb_decode(c.in), c.decoded, 1e-8);
        // The two branches of the standard curve meet only to about 3e-8 at the breakpoint.
        EXPECT_NEAR(srgb_encode(c.decoded), c.in, 1e-7);
    }
    EXPECT_DOUBLE_EQ(srgb_encode(0.0031308), 12.92 * 0.0031308);
}

TEST(Oklch, GamutSearchAtTheEdges) {
    struct Case {
        const char* what;
        Oklch in;
        const char* expected;
    };
    const Case cases[] = {
        // Lightness 1 and 0 leave no room for chroma, whatever the hue.
        {"white with chroma", {1.0, 0.3, rad(29.0)}, "#ffffff"},
        {"white with chroma, other hue", {1.0, 0.3, rad(-96.0)}, "#ffffff"},
        {"above white", {1.7, 0.1, 0.0}, "#ffffff"},
        {"black with chroma", {0.0, 0.3, rad(142.0)}, "#000000"},
        {"below black", {-0.5, 0.2, 0.0}, "#000000"},
        // Negative chroma counts as grey.
        {"negative chroma", {0.59987, -0.2, 1.0}, "#808080"},
        // Past the primaries' own chroma at their lightness and hue: the search lands on them.
        {"beyond red", {0.62796, 0.6, rad(29.2339)}, "#ff0000"},
        {"beyond green", {0.86644, 0.6, rad(142.4953)}, "#00ff00"},
        // (Blue is no such case: its constant-hue line in OKLab dips below zero in red by about
        // 0.0007 before it reaches pure blue, so the search stops short of it, at #0031e5.)
        {"beyond yellow", {0.96798, 0.5, rad(109.7692)}, "#ffff00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(oklch_to_srgb(c.in)), c.expected);
    }
}

TEST(Oklch, GamutMappedColoursKeepLightnessAndHueOnTheBoundary) {
    // Out-of-gamut colours at many hues and lightnesses: the result lies on the gamut's surface
    // (one channel at 0 or 255) and keeps hue and lightness within the byte rounding.
    for (double L : {0.3, 0.5, 0.7, 0.9}) {
        for (int hd = -180; hd < 180; hd += 30) {
            SCOPED_TRACE(fmt::format("L {} h {}", L, hd));
            Color out = oklch_to_srgb(Oklch{L, 0.5, rad(hd)});
            bool on_surface = out.r == 0 || out.g == 0 || out.b == 0 || out.r == 255 ||
                              out.g == 255 || out.b == 255;
            EXPECT_TRUE(on_surface) << hex(out);
            Oklch back = srgb_to_oklch(out);
            EXPECT_NEAR(back.L, L, 0.01);
            double dh = std::remainder(deg(back.h) - hd, 360.0);
            EXPECT_LT(std::fabs(dh), 3.0);
            EXPECT_LT(back.C, 0.5);
        }
    }
}

TEST(Oklch, NanCoordinatesGiveAColourNotGarbage) {
    const double nan = std::nan("");
    EXPECT_EQ(hex(oklch_to_srgb(Oklch{nan, 0.1, 0.0})), "#000000");
    EXPECT_EQ(hex(oklch_to_srgb(Oklch{1.0, nan, 0.0})), "#ffffff");
    EXPECT_EQ(hex(oklch_to_srgb(Oklch{1.0, 0.2, nan})), "#ffffff");
}

TEST(Oklch, TintShift) {
    struct Case {
        Color from, to, colour;
        const char* expected;
    };
    const Case cases[] = {
        // The source colour itself becomes the target when the target is not lighter.
        {{0x33, 0xcc, 0x33}, {0xff, 0x00, 0x00}, {0x33, 0xcc, 0x33}, "#ff0000"},
        // A darker shade keeps its distance.
        {{0x33, 0xcc, 0x33}, {0xff, 0x00, 0x00}, {0x1f, 0xa8, 0x1f}, "#d20001"},
        // A lighter target never raises the lightness.
        {{0x33, 0xcc, 0x33}, {0xff, 0xff, 0x00}, {0x33, 0xcc, 0x33}, "#b2b200"},
        // A grey source: white and black stay, since they leave no room for chroma.
        {{0x80, 0x80, 0x80}, {0xff, 0x00, 0x00}, {0xff, 0xff, 0xff}, "#ffffff"},
        {{0x80, 0x80, 0x80}, {0xff, 0x00, 0x00}, {0x00, 0x00, 0x00}, "#000000"},
        // A black source (lightness 0) leaves the lightness factor at 1.
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0xff}, {0x00, 0x00, 0x00}, "#000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.from) + " -> " + hex(c.to) + " on " + hex(c.colour));
        EXPECT_EQ(hex(shift_color(c.colour, srgb_to_oklch(c.from), srgb_to_oklch(c.to))),
                  c.expected);
    }
}

TEST(Oklch, GreySourceGivesEveryColourTheTargetsChromaAndHue) {
    Oklch grey = srgb_to_oklch({0x80, 0x80, 0x80});
    Oklch red = srgb_to_oklch({0xff, 0x00, 0x00});
    // Source grey and target red at lower lightness: the grey itself takes red's hue.
    Color shifted = shift_color({0x80, 0x80, 0x80}, grey, red);
    Oklch got = srgb_to_oklch(shifted);
    EXPECT_NEAR(deg(got.h), deg(red.h), 2.0);
    EXPECT_GT(got.C, 0.1);
    // Red is lighter than the grey, so the lightness stays the grey's.
    EXPECT_NEAR(got.L, grey.L, 0.005);
    // A darker target lowers the lightness in proportion: the grey lands at the target's own.
    Oklch dark_red = srgb_to_oklch({0x80, 0x00, 0x00});
    EXPECT_EQ(hex(shift_color({0x80, 0x80, 0x80}, grey, dark_red)), "#800000");
    // A blue colour under the same tint ends at red's hue too, not blue's shifted hue.
    Oklch blue_shifted = srgb_to_oklch(shift_color({0x20, 0x40, 0xc0}, grey, red));
    EXPECT_NEAR(deg(blue_shifted.h), deg(red.h), 3.0);
}
