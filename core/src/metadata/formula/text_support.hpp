#pragma once
// Number texts of the formula language: reading numerals and decimal texts, and the text form
// of floats. Everything else textual comes from core/src/text.hpp and the settings values.

#include <optional>
#include <string>
#include <string_view>

#include "core/src/settings/value.hpp"
#include "core/src/text.hpp"

namespace tessavane::core::formula::detail {

// Reads the whole of `text` (not trimmed) as a decimal floating-point number: an optional sign,
// digits with an optional point and fraction (at least one digit), an optional exponent; or inf,
// infinity or nan in any letter case after the optional sign. Magnitudes beyond the float range
// read as infinities, those below it as zero.
std::optional<double> parse_decimal(std::string_view text);

// The same without a sign and without the inf/nan words: the form of a numeral in a formula.
std::optional<double> parse_unsigned_decimal(std::string_view text);

// The shortest text that reads back as `value`, with ".0" added when it would otherwise look
// like an integer; inf, -inf and NaN for the special values.
std::string format_float(double value);

}  // namespace tessavane::core::formula::detail
