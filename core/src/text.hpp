#pragma once
// Text helpers shared by every module: UTF-8 decoding and encoding (platform/text/utf8, named
// here), trimming of Unicode white space, locale-independent reading and shortest printing of
// numbers, saturating conversion of floats to integers, rounding, and the text form of durations
// used in log messages.
//
// Every function here is pure and total: any byte sequence (empty, huge, invalid UTF-8, NUL
// bytes) is accepted without a throw, a crash or a read past the text.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace tessavane::core {

// ---- UTF-8 -----------------------------------------------------------------------------------

// The platform's UTF-8 module, under the names every core module already uses.
using platform::text::append_utf8;
using platform::text::decode_utf8;
using platform::text::decode_utf8_all;
using platform::text::is_valid_utf8;
using platform::text::REPLACEMENT_CHARACTER;
using platform::text::to_valid_utf8;

// ---- white space -----------------------------------------------------------------------------

// True for the characters of the Unicode White_Space property: tab, line feed, vertical tab,
// form feed, carriage return, space, next line (U+0085), no-break space (U+00A0), ogham space
// mark, the spaces U+2000 to U+200A, line and paragraph separators, narrow no-break space,
// medium mathematical space and ideographic space.
bool is_white_space(char32_t code_point);

// The text without white space at either end (a view into `text`). Ill-formed bytes are not
// white space and stop the trimming.
std::string_view trim(std::string_view text);

// ---- numbers ---------------------------------------------------------------------------------

// Reads a whole number of type I: an optional sign ('+', or '-' for signed types) and one or
// more decimal digits, nothing else (no trimming, no blanks). None when the text does not have
// that form or the value does not fit I.
template <std::integral I>
std::optional<I> parse_integer(std::string_view text);

// Reads a decimal floating-point number in the C locale's form, whatever the process locale:
// an optional sign, digits with an optional '.' and fraction (at least one digit in all, so
// "5.", ".5" and "5" read), and an optional exponent 'e' or 'E' with an optional sign and
// digits. No trimming, no hexadecimal form, no "inf" or "nan". A value too large for a double
// gives none; one too small gives zero of the same sign.
std::optional<double> parse_double(std::string_view text);

// The shortest decimal text that reads back as the same value, without exponent: 300, 0.5,
// -12.8, 0.0001, 1000000000000000000000. NaN is "NaN", infinities "inf" and "-inf", negative
// zero "-0".
std::string format_shortest(double value);
// As above for a 32-bit float: the shortest text that reads back as the same float.
std::string format_shortest(float value);

// ---- float to integer ------------------------------------------------------------------------

// Truncates toward zero and saturates at the limits of I; NaN gives 0.
template <std::integral I>
constexpr I saturating_cast(double value) {
    if (value != value) return 0;
    constexpr double low = static_cast<double>(std::numeric_limits<I>::min());
    // The maximum of a 64-bit type is not a double; 2^(digits) is, and is the first value above.
    constexpr double above = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (value <= low) return std::numeric_limits<I>::min();
    if (value >= above) return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

// Rounds to the nearest whole number, halves away from zero (2.5 gives 3, -2.5 gives -3).
// NaN and infinities come back unchanged.
double round_half_away(double value);

// Rounds as round_half_away, then converts as saturating_cast.
template <std::integral I>
I round_to(double value) {
    return saturating_cast<I>(round_half_away(value));
}

// ---- durations -------------------------------------------------------------------------------

// The text of a duration in log messages: the largest unit among s, ms, µs and ns in which the
// value is at least 1 (ns for zero), its whole number, then, when the rest is not zero, a point
// and the rest's digits without trailing zeros, then the unit: 2s, 1.5s, 312.25ms, 850µs, 0ns.
// A negative duration is written as 0ns.
std::string format_duration(std::chrono::nanoseconds duration);

// A duration from a float count of seconds or milliseconds, truncated to whole nanoseconds and
// saturating: NaN and negative values give zero, values beyond the range give the maximum.
std::chrono::nanoseconds saturating_seconds(double seconds);
std::chrono::nanoseconds saturating_milliseconds(double milliseconds);

// ---- diagnostic text -------------------------------------------------------------------------

// The text between double quotes with a double quote, a backslash and control characters
// escaped by a backslash: \" \\ \t \r \n \0, other control characters as \u{hex}; ill-formed
// bytes as \x{hex}. escape_debug("dim") gives "\"dim\"".
std::string escape_debug(std::string_view text);

// A name from untrusted input as a message quotes it: the text itself up to MESSAGE_NAME_CHARS
// characters, else its first MESSAGE_NAME_CHARS characters (cut between UTF-8 sequences)
// followed by "...", so that a huge identifier never lands whole in a message or a log line.
inline constexpr std::size_t MESSAGE_NAME_CHARS = 64;
std::string shorten_for_message(std::string_view name);

// ---- template definitions --------------------------------------------------------------------

template <std::integral I>
std::optional<I> parse_integer(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        if (negative && !std::numeric_limits<I>::is_signed) return std::nullopt;
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate toward the sign so that the minimum of a signed type reads.
    I value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const I digit = static_cast<I>(c - '0');
        if (negative) {
            if (value < (std::numeric_limits<I>::min() + digit) / 10) return std::nullopt;
            value = static_cast<I>(value * 10 - digit);
        } else {
            if (value > (std::numeric_limits<I>::max() - digit) / 10) return std::nullopt;
            value = static_cast<I>(value * 10 + digit);
        }
    }
    return value;
}

}  // namespace tessavane::core
