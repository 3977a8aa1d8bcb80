/*
 * Reads and writes the text forms of numbers and durations, and cleans, quotes or cuts strings.
 * The string functions walk UTF-8 one sequence at a time: decode_utf8 advances the position it is
 * given, and that position is then used for cutting, so a well-formed sequence is not split.
 * Number parsing and printing go through std::from_chars and std::to_chars, which ignore the
 * locale. No state is shared, so calls may come in any order.
 */
#include "core/src/text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tessavane::core {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // U+2000 to U+200A is one unbroken run. The zero width space U+200B that follows it is
            // not white space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const char32_t c = decode_utf8(text, next);
        if (!is_white_space(c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    // Stopping at begin means that text made only of white space ends as an empty view.
    while (end > begin) {
        // Step back to the start of the last sequence: at most three continuation bytes.
        std::size_t start = end - 1;
        // For U+3000 (bytes E3 80 80) start steps back twice, from end - 1 to end - 3, and stops
        // at the lead byte. It never goes below begin.
        while (start > begin && end - start < 4 &&
               platform::text::is_continuation_byte(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        std::size_t next = start;
        const char32_t c = decode_utf8(text, next);
        // The decoded sequence has to finish exactly at end. With a space followed by a stray
        // 0x80, start reaches the space but next stops one byte short, so the trimming ends there.
        if (next != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Checks the whole form by hand before converting, because from_chars would also take "inf" and
// "nan" and would stop quietly at trailing text. The same scan records the magnitude needed to
// tell overflow from underflow.
std::optional<double> parse_double(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign is left out of the range given to from_chars, which refuses a leading '+', and is
    // applied to the result instead.
    const std::size_t number_start = i;
    std::size_t digits = 0;
    // Decimal position of the first non-zero digit, relative to the point (for out-of-range).
    long long first_nonzero_magnitude = 0;
    bool seen_nonzero = false;
    long long integer_digits_after_first = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Tested before seen_nonzero is set, so the first non-zero digit does not count itself:
        // "0300" gives 2, the power of ten of its 3.
        if (seen_nonzero) ++integer_digits_after_first;
        if (!seen_nonzero && text[i] != '0') seen_nonzero = true;
        ++i;
        ++digits;
    }
    if (seen_nonzero) first_nonzero_magnitude = integer_digits_after_first;
    if (i < text.size() && text[i] == '.') {
        ++i;
        long long position = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            --position;
            // The first digit after the point has position -1, so "0.005" records -3. A non-zero
            // integer digit seen earlier takes precedence.
            if (!seen_nonzero && text[i] != '0') {
                seen_nonzero = true;
                first_nonzero_magnitude = position;
            }
            ++i;
            ++digits;
        }
    }
    // Refuses empty text, a lone sign, "." and ".e5".
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Growth stops once the exponent reaches 1,000,000,000, so a very long exponent cannot
            // overflow. Its remaining digits are still consumed and checked.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == exponent_start) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    // Zero is settled here whatever its exponent, so "-0e999" gives -0.0 and the magnitude used
    // below always belongs to a real digit.
    if (!seen_nonzero) return negative ? -0.0 : 0.0;

    double value = 0;
    const char* first = text.data() + number_start;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error, so the decimal magnitude
        // decides: "1e-400" gives -400 and reads as zero, "0.001e400" gives -3 + 400 = 397 and
        // reads as none.
        if (first_nonzero_magnitude + exponent < 0) return negative ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (error != std::errc() || end != last) return std::nullopt;
    return negative ? -value : value;
}

namespace {

// A template so that a float is printed from its own type: 0.1f gives "0.1", whereas widened to
// double it would need many more digits to read back.
template <typename F>
std::string shortest(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation of a double needs at most about 330 characters (denormals).
    char buffer[400];
    // Without a precision argument to_chars picks the fewest digits that round-trip, and the fixed
    // format rules out an exponent.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "NaN";
    return std::string(buffer, end);
}

}  // namespace

std::string format_shortest(double value) { return shortest(value); }
std::string format_shortest(float value) { return shortest(value); }

double round_half_away(double value) { return std::round(value); }

std::string format_duration(std::chrono::nanoseconds duration) {
    const long long ns = duration.count();
    if (ns <= 0) return "0ns";
    struct Unit {
        long long size;
        int digits;
        const char* name;
    };
    static constexpr Unit units[] = {
        {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
    for (const Unit& unit : units) {
        if (ns < unit.size) continue;
        std::string out = std::to_string(ns / unit.size);
        long long rest = ns % unit.size;
        if (rest != 0) {
            // Filled from the right at full unit width so that leading zeros survive: 1,050,000 ns
            // leaves a rest of 50,000, which becomes "050000" and, once trimmed, "1.05ms".
            std::string fraction(static_cast<std::size_t>(unit.digits), '0');
            for (int d = unit.digits - 1; d >= 0; --d) {
                fraction[static_cast<std::size_t>(d)] = static_cast<char>('0' + rest % 10);
                rest /= 10;
            }
            while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
            out += '.';
            out += fraction;
        }
        out += unit.name;
        return out;
    }
    return "0ns";
}

std::chrono::nanoseconds saturating_seconds(double seconds) {
    // Written as a negated comparison so that NaN also ends here.
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
    // The product may exceed the 64-bit range or become infinite; saturating_cast then gives the
    // maximum. 1e10 seconds is 1e19 ns and saturates.
    return std::chrono::nanoseconds(saturating_cast<std::int64_t>(seconds * 1e9));
}

std::chrono::nanoseconds saturating_milliseconds(double milliseconds) {
    if (!(milliseconds > 0)) return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(saturating_cast<std::int64_t>(milliseconds * 1e6));
}

std::string escape_debug(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = decode_utf8(text, pos);
        // A genuine U+FFFD in the text decodes to the same value as an ill-formed sequence.
        // Comparing the source bytes keeps the genuine one as it is.
        const bool ill_formed = c == REPLACEMENT_CHARACTER && text.substr(start, pos - start) != "\xEF\xBF\xBD";
        if (ill_formed) {
            for (std::size_t i = start; i < pos; ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                out += "\\x{";
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 0xF]);
                out.push_back('}');
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                    out.push_back('}');
                } else {
                    out.append(text.substr(start, pos - start));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string shorten_for_message(std::string_view name) {
    std::size_t pos = 0;
    std::size_t chars = 0;
    while (pos < name.size() && chars < MESSAGE_NAME_CHARS) {
        // Only the advance of pos matters; the decoded character is dropped.
        decode_utf8(name, pos);
        ++chars;
    }
    // Reaching the end within the limit returns the name whole, so exactly 64 characters get no
    // "...".
    if (pos >= name.size()) return std::string(name);
    return std::string(name.substr(0, pos)) + "...";
}

}  // namespace tessavane::core
