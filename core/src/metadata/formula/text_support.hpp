#pragma once
// Small text helpers of the formula module: UTF-8 stepping, Unicode white space, colour texts,
// decimal numbers and quoted diagnostic texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/settings/color.hpp"

namespace tessavane::core::formula::detail {

// Decodes the character at `pos` and advances `pos` past it. A byte that does not start a
// well-formed UTF-8 sequence is read as U+FFFD and consumes one byte.
char32_t next_char(std::string_view text, std::size_t& pos);

// Unicode white space: tab to carriage return, space, next line, no-break space, the space
// separators, line and paragraph separators.
bool is_white_space(char32_t c);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// Trims, skips every leading '#', then reads exactly six hexadecimal digits as r, g, b.
std::optional<Color> parse_color(std::string_view text);

// "#rrggbb" in lower-case digits.
std::string format_color(Color color);

// Reads the whole of `text` (not trimmed) as a decimal floating-point number: an optional sign,
// digits with an optional point and fraction (at least one digit), an optional exponent; or inf,
// infinity or nan in any letter case after the optional sign. Magnitudes beyond the float range
// read as infinities, those below it as zero.
std::optional<double> parse_decimal(std::string_view text);

// The same without a sign and without the inf/nan words: the form of a numeral in a formula.
std::optional<double> parse_unsigned_decimal(std::string_view text);

// `text` between double quotes with \" \\ \n \r \t \0 and \u{..} for other control characters.
std::string quote_debug(std::string_view text);

// The shortest text that reads back as `value`, with ".0" added when it would otherwise look
// like an integer; inf, -inf and NaN for the special values.
std::string format_float(double value);

}  // namespace tessavane::core::formula::detail
