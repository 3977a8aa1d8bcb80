// The colour functions mix, darken and lighten: their arithmetic and how formulas call them.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/src/metadata/formula/color.hpp"
#include "core/src/metadata/formula/formula.hpp"

namespace tessavane::core {
namespace {

using formula::ColorFunction;

// A channel moves from its start to its target by the share of the distance. Mix aims at the
// second color, darken at black and lighten at white.
TEST(ApplyColorFunction, MovesEachChannelTowardItsTarget) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With share 0.25, red to blue gives 255 * 0.75 = 191.25, so 191, and 255 * 0.25 = 63.75, so
    // 64. Black to white and white to black both give 128 at one half, so the resulting channel is
    // rounded, not the distance moved. Shares outside 0 to 1 are clamped, infinity included, but
    // NaN gives black instead of either input.
    const struct {
        ColorFunction function;
        // Mix takes two colors here and the other functions one.
        std::vector<Color> colors;
        double share;
        Color expected;
    } cases[] = {
        {ColorFunction::Mix, {{0, 0, 0}, {255, 255, 255}}, 0.5, {128, 128, 128}},  // 127.5 rounds up
        {ColorFunction::Mix, {{255, 0, 0}, {0, 0, 255}}, 0.25, {191, 0, 64}},
        {ColorFunction::Mix, {{10, 20, 30}, {200, 100, 0}}, 0.0, {10, 20, 30}},
        {ColorFunction::Mix, {{10, 20, 30}, {200, 100, 0}}, 1.0, {200, 100, 0}},
        {ColorFunction::Mix, {{10, 20, 30}, {200, 100, 0}}, 2.0, {200, 100, 0}},
        {ColorFunction::Mix, {{10, 20, 30}, {200, 100, 0}}, -1.0, {10, 20, 30}},
        {ColorFunction::Mix, {{10, 20, 30}, {200, 100, 0}}, nan, {0, 0, 0}},
        {ColorFunction::Mix, {{255, 255, 255}, {0, 0, 0}}, 0.5, {128, 128, 128}},  // 127.5 again
        {ColorFunction::Darken, {{255, 136, 0}}, 0.5, {128, 68, 0}},
        {ColorFunction::Darken, {{255, 136, 0}}, 1.0, {0, 0, 0}},
        {ColorFunction::Lighten, {{0, 0, 0}}, 0.25, {64, 64, 64}},
        {ColorFunction::Lighten, {{1, 46, 14}}, 0.0, {1, 46, 14}},
        {ColorFunction::Lighten, {{1, 46, 14}}, std::numeric_limits<double>::infinity(), {255, 255, 255}},
    };
    for (const auto& c : cases) {
        const Color got = formula::apply_color_function(c.function, c.colors, c.share);
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.function) << " share " << c.share << ": got "
                                   << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
}

TEST(ColorFormulas, CallTheColourFunctions) {
    // The color option is a plain text, so the formulas below also show that such a text is
    // accepted as a color. The mode serves both as a condition and as a text that is no color.
    FormulaOptions options;
    options.set("color", std::string("#33cc33"));
    options.set("mode", std::string("dim"));
    // Inside a formula a color is a text, which is why typeof says "text" and the result compares
    // equal to "#804400". In the nested call, 0x33cc33 mixed halfway with white is 153, 230, 153,
    // and darkening by 0.1 gives 138, 207, 138, or 8acf8a. The share must be a real number: "0.5"
    // in quotes and true are refused with the usage text. #fff is read as a name, so it gets the
    // error for unknown names instead.
    const struct {
        const char* source;
        std::expected<FormulaValue, std::string> expected;
    } cases[] = {
        {"mix(#000000, #ffffff, 0.5)", FormulaValue::color({0x80, 0x80, 0x80})},
        {"darken(#ff8800, 0.5)", FormulaValue::color({0x80, 0x44, 0x00})},
        {"lighten(#000000, 0.25)", FormulaValue::color({0x40, 0x40, 0x40})},
        {"mix(#ff0000, #0000ff, 0.25)", FormulaValue::color({0xbf, 0x00, 0x40})},
        {"mix(#000000, #ffffff, 2)", FormulaValue::color({0xff, 0xff, 0xff})},
        {"mix(#000000, #ffffff, -1)", FormulaValue::color({0, 0, 0})},
        {"darken(#ff8800, 1)", FormulaValue::color({0, 0, 0})},
        {"darken(mix($color, #ffffff, 0.5), 0.1)", FormulaValue::color({0x8a, 0xcf, 0x8a})},
        {"darken(\"ff8800\", 0.5)", FormulaValue::color({0x80, 0x44, 0x00})},
        {"darken(\" ##FF8800 \", 0.5)", FormulaValue::color({0x80, 0x44, 0x00})},
        {"darken(#ff8800, 0.5) == \"#804400\"", FormulaValue::boolean(true)},
        {"typeof(lighten($color, 0))", FormulaValue::text("text")},
        {"if($mode == \"dim\", darken($color, 0.5), $color)", FormulaValue::color({0x1a, 0x66, 0x1a})},
        {"mix(#000000, #ffffff)", std::unexpected("Error: write mix(color, color, share)")},
        {"mix(#000000, 0.5)", std::unexpected("Error: write mix(color, color, share)")},
        {"mix(#000000, #ffffff, 0.5, 1)", std::unexpected("Error: write mix(color, color, share)")},
        {"darken(#ff8800)", std::unexpected("Error: write darken(color, share)")},
        {"darken(#ff8800, \"0.5\")", std::unexpected("Error: write darken(color, share)")},
        {"darken(#ff8800, true)", std::unexpected("Error: write darken(color, share)")},
        {"darken(\"#ff88\", 0.5)", std::unexpected("Error: write darken(color, share)")},
        {"darken($mode, 0.5)", std::unexpected("Error: write darken(color, share)")},
        {"darken(1, 0.5)", std::unexpected("Error: write darken(color, share)")},
        {"lighten()", std::unexpected("Error: write lighten(color, share)")},
        {"lighten(#fff, 0.5)", std::unexpected("unknown name #fff: variables are written with $, such as $hour")},
    };
    for (const auto& c : cases) {
        const auto formula = compile_formula(c.source, options);
        // Even the formulas with an expected error must compile, because compile_formula only
        // parses them. A wrong argument comes to light when the formula is evaluated.
        ASSERT_TRUE(formula.has_value()) << c.source << ": " << formula.error();
        const auto got = (*formula)->evaluate(ClockTime{});
        EXPECT_EQ(got, c.expected) << c.source << ": got " << (got ? got->fmt_debug() : got.error());
    }
}

}  // namespace
}  // namespace tessavane::core
