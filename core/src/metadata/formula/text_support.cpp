/*
 * Converts between decimal texts and doubles. parse_decimal deals with the sign and the special
 * words, then passes the rest to parse_unsigned_decimal, which checks the whole shape before
 * std::from_chars converts it. A number outside the double range is not an error: its decimal
 * magnitude decides between infinity and zero. format_float goes the other way, and parse_decimal
 * can read what it writes.
 */
#include "core/src/metadata/formula/text_support.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessavane::core::formula::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The second text must already be in lower case, as only the first is folded, and only its ASCII
// letters.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<double> parse_unsigned_decimal(std::string_view text) {
    // Check the shape first: digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t i = 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone does not.
    std::size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) {
            // Stops growing once it reaches 100000, so a long run of exponent digits cannot
            // overflow; the largest value possible is 999999. The remaining digits are still
            // consumed.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        // An exponent letter needs digits after it: "1e" and "1e+" are refused.
        if (i == exponent_start) return std::nullopt;
        if (negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    // from_chars would also take a minus sign, "inf" or "nan"; the shape check above has already
    // ruled those out.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                              std::chars_format::general);
    if (error == std::errc() && end == text.data() + text.size()) return value;
    if (error != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: decide between overflow and underflow by the decimal magnitude.
    long long magnitude = exponent;
    // Without a point, the point counts as standing right after the last mantissa digit.
    std::size_t point = text.find('.');
    if (point == std::string_view::npos || point > mantissa_end) point = mantissa_end;
    std::size_t first = 0;
    while (first < mantissa_end && (text[first] == '0' || text[first] == '.')) ++first;
    // A mantissa of zeros is zero whatever its exponent.
    if (first == mantissa_end) return 0.0;
    // Adds the position of the first nonzero digit relative to the point. "12e400" gives 400 + 2 =
    // 402, hence infinity; "0.001e-400" gives -400 - 3 + 1 = -402, hence zero.
    magnitude += first < point ? static_cast<long long>(point - first)
                               : -static_cast<long long>(first - point) + 1;
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    // Takes one sign at most: "+-5" fails, since the unsigned form accepts none.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::optional<double> value;
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(text, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        value = parse_unsigned_decimal(text);
    }
    // Applied to the finished value, so "-inf" gives negative infinity and "-0" a negative zero.
    if (value && negative) *value = -*value;
    return value;
}

std::string format_float(double value) {
    // The special values leave early, as they contain neither a point nor an "e" and would
    // otherwise gain ".0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, result.ptr);
    // 5 becomes "5.0", while "1e+20" already reads as a float and stays as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace tessavane::core::formula::detail
