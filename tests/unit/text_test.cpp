/*
 * Checks text helpers at the edges of their input: trimming, strict number parsing, shortest
 * number text, clamping conversions, rounding, durations and debug quoting. The usual shape is a
 * table of inputs and expected outputs run through one function, and no state is shared, so the
 * tests can run in any order. Parsing answers malformed or out-of-range text with an empty
 * optional, while the casts and the conversions from floats to durations clamp to the nearest
 * limit and turn NaN into zero.
 */
#include "core/src/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tessavane::core;
using namespace std::chrono_literals;

namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceFromBothEnds) {
    // A hex escape takes as many hex digits as follow it, so literals such as "\xC2\x85" "a b" are
    // split to keep the letter a out of the escape. The NUL case passes a length because
    // construction from a plain literal would stop at the first NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  dim  ", "dim"},
        {"\xC2\x85" "a b\xC2\xA0", "a b"},                      // next line, no-break space
        {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},                     // ogham space mark, hair space
        {"\xE2\x80\xA8\xE2\x80\xA9y\xE2\x80\xAF", "y"},        // line/paragraph separator, narrow nbsp
        {"\xE2\x81\x9Fz\xE3\x80\x80", "z"},                     // medium mathematical space, ideographic space
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},              // zero width space is not white space
        {"\xC2" " a ", "\xC2" " a"},                            // an ill-formed byte stops the trimming
        {" a \x80", "a \x80"},
        {std::string(" \0 ", 3), std::string("\0", 1)},       // NUL is not white space
    };
    for (const auto& [text, trimmed] : cases) {
        // PrintToString keeps invisible and ill-formed bytes readable in a failure message.
        EXPECT_EQ(trim(text), trimmed) << testing::PrintToString(text);
    }
}

TEST(ParseInteger, ReadsSignAndDigitsWithinTheType) {
    EXPECT_EQ(parse_integer<std::int32_t>("2147483647"), 2147483647);
    EXPECT_EQ(parse_integer<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(parse_integer<std::int32_t>("+007"), 7);
    EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parse_integer<std::uint64_t>("+1"), 1u);
    // The two ten-digit numbers lie one past either end of int32, so they pin the exact limits.
    // White space is refused here, so callers must trim first.
    const char* rejected[] = {"", "+", "-", "2147483648", "-2147483649", " 1", "1 ", "1.0", "0x10", "1e3", "--1"};
    for (const char* text : rejected) EXPECT_EQ(parse_integer<std::int32_t>(text), std::nullopt) << text;
    // A minus sign is refused for an unsigned type instead of wrapping to the maximum.
    EXPECT_EQ(parse_integer<std::uint64_t>("-1"), std::nullopt);
    EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551616"), std::nullopt);
    // The string holds two bytes, and the trailing NUL counts as a stray character, not as the end
    // of the number.
    EXPECT_EQ(parse_integer<std::int32_t>(std::string("1\0", 2)), std::nullopt);
}

TEST(ParseDouble, ReadsDecimalFormsOnly) {
    // Underflow and overflow differ: 1e-400 is read as zero, while 1e400 in the rejected list
    // gives no value.
    const std::pair<const char*, double> read[] = {
        {"0", 0.0},       {"1.5", 1.5},      {"-2.25", -2.25}, {"+3", 3.0},      {".5", 0.5},
        {"5.", 5.0},      {"1e3", 1000.0},   {"2.5E-2", 0.025}, {"1e+2", 100.0}, {"0.1", 0.1},
        {"1e-400", 0.0},  {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const auto& [text, value] : read) {
        const auto got = parse_double(text);
        // The assertion ends the test before an empty optional could be dereferenced below.
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, value) << text;
    }
    // Since -0.0 == 0.0 holds, comparing values would not notice a lost sign, so the sign bit is
    // tested.
    EXPECT_TRUE(std::signbit(*parse_double("-0")));
    EXPECT_TRUE(std::signbit(*parse_double("-1e-400")));
    const char* rejected[] = {"", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "inf", "nan",
                              "0x1p3", "1,5", "1e400", "--1", "1f"};
    for (const char* text : rejected) EXPECT_EQ(parse_double(text), std::nullopt) << text;
}

TEST(FormatShortest, WritesShortestRoundTripWithoutExponent) {
    const std::pair<double, const char*> doubles[] = {
        {300.0, "300"}, {0.5, "0.5"}, {-12.8, "-12.8"}, {7.5, "7.5"}, {0.1, "0.1"},
        {1e21, "1000000000000000000000"}, {1e-5, "0.00001"}, {-0.0, "-0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : doubles) EXPECT_EQ(format_shortest(value), text);
    // A float prints the shortest text of the float, not of its widened double.
    EXPECT_EQ(format_shortest(12.8f), "12.8");
    EXPECT_EQ(format_shortest(312.5f), "312.5");
    // Widening keeps the float's rounding error, and the shortest text that identifies the
    // resulting double has to show it.
    EXPECT_EQ(format_shortest(static_cast<double>(12.8f)), "12.800000190734863");
    // The largest double has no exponent either.
    const std::string largest = format_shortest(std::numeric_limits<double>::max());
    // The largest double is about 1.8e308, which takes 309 digits before the decimal point.
    EXPECT_EQ(largest.size(), 309u);
    EXPECT_EQ(largest.find_first_not_of("0123456789"), std::string::npos);
}

TEST(SaturatingCast, TruncatesTowardZeroAndSaturatesWithNanAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The lower limit is written -2147483647 - 1 because 2147483648 does not fit in an int. The
    // values 2147483647.5 and -2147483648.9 truncate exactly onto the limits.
    const std::pair<double, std::int32_t> to_i32[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {nan, 0}, {inf, 2147483647}, {-inf, -2147483647 - 1},
        {3e9, 2147483647}, {-3e9, -2147483647 - 1}, {2147483647.5, 2147483647}, {-2147483648.9, -2147483647 - 1},
    };
    for (const auto& [value, expected] : to_i32) EXPECT_EQ(saturating_cast<std::int32_t>(value), expected) << value;
    EXPECT_EQ(saturating_cast<std::uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturating_cast<std::uint32_t>(5e9), 4294967295u);
    EXPECT_EQ(saturating_cast<std::int64_t>(1e19), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-1e19), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturating_cast<std::uint64_t>(1e20), std::numeric_limits<std::uint64_t>::max());
    // 255.9 reaches 255 by truncation, 256.0 by saturation.
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(256.0), 255);
}

TEST(Rounding, HalvesGoAwayFromZero) {
    // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 and taking the floor would
    // round the sum up to 1.0 and give 1 instead of 0.
    const std::pair<double, std::int32_t> cases[] = {
        {2.5, 3}, {-2.5, -3}, {0.5, 1}, {-0.5, -1}, {1.49, 1}, {-1.49, -1}, {0.49999999999999994, 0},
        {1e12, 2147483647}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(round_to<std::int32_t>(value), expected) << value;
    EXPECT_EQ(round_to<std::uint8_t>(254.5), 255);
}

TEST(Duration, LargestUnitWithExactFraction) {
    // The unit is the largest one that the duration fills at least once, so 999ns stays in
    // nanoseconds and 1000ns becomes 1µs. Seconds are the top unit, trailing zeros of the fraction
    // are dropped, and a negative duration prints as 0ns.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {2s, "2s"},
        {1500ms, "1.5s"},
        {312250us, "312.25ms"},
        {850us, "850\u00b5s"},
        {0ns, "0ns"},
        {999ns, "999ns"},
        {1000ns, "1\u00b5s"},
        {1001ns, "1.001\u00b5s"},
        {1000000001ns, "1.000000001s"},
        {3600s, "3600s"},
        {-5ms, "0ns"},
        {std::chrono::nanoseconds::max(), "9223372036.854775807s"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text);
}

TEST(Duration, FromFloatsSaturates) {
    EXPECT_EQ(saturating_seconds(1.5), 1500ms);
    EXPECT_EQ(saturating_milliseconds(250.0), 250ms);
    EXPECT_EQ(saturating_seconds(-1.0), 0ns);
    EXPECT_EQ(saturating_seconds(std::numeric_limits<double>::quiet_NaN()), 0ns);
    // 1e300 seconds is far beyond the 64-bit nanosecond count, so the result stops at its maximum.
    EXPECT_EQ(saturating_seconds(1e300), std::chrono::nanoseconds::max());
    EXPECT_EQ(saturating_milliseconds(std::numeric_limits<double>::infinity()), std::chrono::nanoseconds::max());
}

TEST(EscapeDebug, QuotesAndEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"dim", "\"dim\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\r\n", "\"\\t\\r\\n\""},
        {std::string("\0", 1), "\"\\0\""},
        {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
        {"\xC2\x85", "\"\\u{85}\""},
        {"gr\xC3\xBCn", "\"gr\xC3\xBCn\""},
        {"\xFF", "\"\\x{ff}\""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_debug(text), escaped);
}

}  // namespace
