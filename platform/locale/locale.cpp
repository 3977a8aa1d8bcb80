/*
 * Turns a C library time format, as strftime spells it, into Windows-style pattern letters. The
 * lookup loads a locale object, reads its time format and its 12-hour format as text and hands
 * both to the translator, which walks the format once and appends to a single output string.
 * Literal letters are quoted on the way, so an open quote has to be closed before a field is
 * written. The process's own locale is left untouched.
 */
#include "platform/locale/locale.hpp"

#include <langinfo.h>
#include <locale.h>

namespace tessavane::platform::locale {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends literal text: runs of letters go between single quotes (a quote itself is doubled),
// so that no literal letter reads as a pattern letter.
void append_literal(std::string& out, char c, bool& quoted) {
    // Anything that is neither a letter nor a quote ends an open quote and is copied bare, so "at
    // %H" becomes "'at' HH".
    const bool letter = is_ascii_letter(c) || c == '\'';
    if (letter && !quoted) {
        out.push_back('\'');
        quoted = true;
    } else if (!letter && quoted) {
        out.push_back('\'');
        quoted = false;
    }
    if (c == '\'') {
        out += "''";
    } else {
        out.push_back(c);
    }
}

void close_quote(std::string& out, bool& quoted) {
    if (quoted) {
        out.push_back('\'');
        quoted = false;
    }
}

void translate(std::string& out, std::string_view pattern, std::string_view ampm_pattern, int depth) {
    bool quoted = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i++];
        if (c != '%') {
            append_literal(out, c, quoted);
            continue;
        }
        // Flags, a field width and the E or O modifier of glibc's conversions.
        bool unpadded = false;
        while (i < pattern.size() && (pattern[i] == '-' || pattern[i] == '_' || pattern[i] == '0' ||
                                      pattern[i] == '^' || pattern[i] == '#')) {
            unpadded = unpadded || pattern[i] == '-' || pattern[i] == '_';
            ++i;
        }
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
        if (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O')) ++i;
        // A format that ends in the middle of a conversion, such as a lone trailing %, adds
        // nothing for it.
        if (i >= pattern.size()) break;
        const char conversion = pattern[i++];
        std::string_view field;
        switch (conversion) {
            case 'H': field = unpadded ? "H" : "HH"; break;
            case 'k': field = "H"; break;
            case 'I': field = unpadded ? "h" : "hh"; break;
            case 'l': field = "h"; break;
            case 'M': field = unpadded ? "m" : "mm"; break;
            case 'S': field = unpadded ? "s" : "ss"; break;
            case 'p': case 'P': field = "tt"; break;
            case 'T': field = "HH:mm:ss"; break;
            case 'R': field = "HH:mm"; break;
            case 'r':
                // Expanding only at depth 0 stops a 12-hour pattern that itself contains %r from
                // recursing without end. The nested call starts with its own unquoted state, so
                // the quote is closed first.
                if (depth == 0) {
                    close_quote(out, quoted);
                    translate(out, ampm_pattern, {}, depth + 1);
                }
                continue;
            case 'n': append_literal(out, '\n', quoted); continue;
            case 't': append_literal(out, '\t', quoted); continue;
            case '%': append_literal(out, '%', quoted); continue;
            default: continue;  // a date or zone field: not part of a time pattern
        }
        // Inside quotes the field's letters would be read as literal text.
        close_quote(out, quoted);
        out += field;
    }
    close_quote(out, quoted);
}

}  // namespace

std::string translate_time_pattern(std::string_view strftime_pattern, std::string_view ampm_pattern) {
    std::string out;
    translate(out, strftime_pattern, ampm_pattern, 0);
    return out;
}

std::optional<std::string> time_pattern_of(const char* locale_name) {
    // The zero base asks for a new locale object, with only its time category taken from the name.
    locale_t locale = newlocale(LC_TIME_MASK, locale_name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return std::nullopt;
    const char* time_format = nl_langinfo_l(T_FMT, locale);
    const char* ampm_format = nl_langinfo_l(T_FMT_AMPM, locale);
    std::optional<std::string> pattern;
    if (time_format != nullptr) {
        pattern = translate_time_pattern(time_format, ampm_format != nullptr ? ampm_format : "");
    }
    // The format strings may point into the locale's own data, so it is freed only once the
    // translated copy exists.
    freelocale(locale);
    return pattern;
}

std::optional<std::string> user_time_pattern() { return time_pattern_of(""); }

}  // namespace tessavane::platform::locale
