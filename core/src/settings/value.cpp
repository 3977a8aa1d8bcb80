/*
 * Turns setting values and option descriptions into text and back. An OptionKind picks the reader
 * for its variant, and parse_value wraps the result in a SettingValue of the same variant, so a
 * value read for an option has the option's kind. Both classes derive their kind from the index of
 * a std::variant, which ties the order of the enumerators to the order of the variant's types. The
 * readers report failure as an empty optional, and expected_text supplies the wording for a
 * caller's warning.
 */
#include "core/src/settings/value.hpp"

#include <fmt/format.h>

#include "core/src/text.hpp"

namespace tessavane::core {

std::optional<TimeFormat> parse_time_format(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed == "auto") return TimeFormat::Auto;
    if (trimmed == "12") return TimeFormat::Hours12;
    if (trimmed == "24") return TimeFormat::Hours24;
    return std::nullopt;
}

std::string_view time_format_text(TimeFormat format) {
    switch (format) {
        case TimeFormat::Auto: return "auto";
        case TimeFormat::Hours12: return "12";
        case TimeFormat::Hours24: return "24";
    }
    // Reached just for a number cast to TimeFormat that matches no enumerator; the switch names
    // them all, so a compiler can point out a newly added one.
    return "auto";
}

std::string_view fmt_debug(TimeFormat format) {
    switch (format) {
        case TimeFormat::Auto: return "Auto";
        case TimeFormat::Hours12: return "Hours12";
        case TimeFormat::Hours24: return "Hours24";
    }
    return "Auto";
}

std::string_view time_format_label(TimeFormat format) {
    switch (format) {
        case TimeFormat::Auto: return "As in the system";
        case TimeFormat::Hours12: return "12-hour";
        case TimeFormat::Hours24: return "24-hour";
    }
    return "As in the system";
}

std::optional<bool> SettingValue::boolean_value() const {
    // std::get_if gives a null pointer when another variant is held, so a mismatch ends as none
    // rather than as an exception.
    if (const bool* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<Color> SettingValue::color_value() const {
    if (const Color* value = std::get_if<Color>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<TimeFormat> SettingValue::time_format_value() const {
    if (const TimeFormat* value = std::get_if<TimeFormat>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::int32_t> SettingValue::number_value() const {
    if (const std::int32_t* value = std::get_if<std::int32_t>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<std::string_view> SettingValue::choice_value() const {
    // The view is made from the stored string itself, not from a copy, so it dangles once this
    // value is changed or destroyed.
    if (const std::string* value = std::get_if<std::string>(&storage_)) return std::string_view(*value);
    return std::nullopt;
}

std::optional<std::int32_t> SettingValue::as_number() const {
    if (const auto number = number_value()) return number;
    if (const auto format = time_format_value()) {
        if (*format == TimeFormat::Hours12) return 12;
        if (*format == TimeFormat::Hours24) return 24;
    }
    // Auto ends here too: it has no number until it is resolved to 12 or 24 hours.
    return std::nullopt;
}

std::string SettingValue::fmt_debug() const {
    // kind() is the index of the variant held, so the optional dereferenced in each case is
    // filled. Reordering Kind without Storage would break this and dereference an empty one.
    switch (kind()) {
        case Kind::Boolean: return *boolean_value() ? "Boolean(true)" : "Boolean(false)";
        case Kind::Color: {
            const Color c = *color_value();
            return fmt::format("Color(({}, {}, {}))", c.r, c.g, c.b);
        }
        // The core:: prefix is needed, because inside the class the member fmt_debug hides the
        // free function of that name.
        case Kind::TimeFormat: return fmt::format("TimeFormat({})", core::fmt_debug(*time_format_value()));
        case Kind::Number: return fmt::format("Number({})", *number_value());
        case Kind::Choice: return fmt::format("Choice({})", escape_debug(*choice_value()));
    }
    return {};
}

namespace {

// Gives 0 to 15 for a digit of either case, such as 10 for 'a' and 15 for 'F', and -1 for any
// other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
    std::string_view rest = trim(text);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    // This check keeps the indexes 0 to 5 read below within the text.
    if (rest.size() != 6) return std::nullopt;
    std::uint8_t components[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hex_digit(rest[static_cast<std::size_t>(2 * i)]);
        const int low = hex_digit(rest[static_cast<std::size_t>(2 * i + 1)]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "012E0E" and i = 1 the digits are '2' and 'E', so 2 * 16 + 14 = 46. The largest
        // pair, "ff", gives 255, so the cast loses nothing.
        components[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Color{components[0], components[1], components[2]};
}

// The zero padding keeps the length at six digits, which parse_color needs to read the text back:
// 1 becomes "01", not "1".
std::string format_color(Color color) { return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b); }

std::optional<std::int32_t> parse_whole_number(std::string_view text) {
    return parse_integer<std::int32_t>(trim(text));
}

std::optional<std::string> parse_word(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    for (const char c : trimmed) {
        // Ranges are compared directly, so the result does not depend on the C locale: "dim_2"
        // passes, while "Dim", "a-b" and bytes outside ASCII do not.
        const bool fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
        if (!fits) return std::nullopt;
    }
    return std::string(trimmed);
}

// The default is handed out as the option states it, with no check against min and max or the list
// of choices; the option table has to keep them in agreement.
SettingValue OptionKind::default_value() const {
    switch (kind()) {
        case Kind::Boolean: return SettingValue::boolean(std::get<BooleanOption>(variant_).default_);
        case Kind::Color: return SettingValue::color(std::get<ColorOption>(variant_).default_);
        case Kind::TimeFormat: return SettingValue::time_format(std::get<TimeFormatOption>(variant_).default_);
        case Kind::Number: return SettingValue::number(std::get<NumberOption>(variant_).default_);
        case Kind::Choice: return SettingValue::choice(std::string(std::get<ChoiceOption>(variant_).default_));
    }
    return SettingValue::boolean(false);
}

std::optional<SettingValue> OptionKind::parse_value(std::string_view text) const {
    switch (kind()) {
        case Kind::Boolean:
            if (text == "true") return SettingValue::boolean(true);
            if (text == "false") return SettingValue::boolean(false);
            return std::nullopt;
        case Kind::Color:
            if (const auto color = parse_color(text)) return SettingValue::color(*color);
            return std::nullopt;
        case Kind::TimeFormat:
            if (const auto format = parse_time_format(text)) return SettingValue::time_format(*format);
            return std::nullopt;
        case Kind::Number: {
            const NumberOption& option = std::get<NumberOption>(variant_);
            const auto number = parse_whole_number(text);
            // The first test guards the dereferences after it. A number out of range is refused,
            // not clamped: with 50 to 100, both 50 and 100 read, but 49 and 101 give none.
            if (number && *number >= option.min && *number <= option.max) return SettingValue::number(*number);
            return std::nullopt;
        }
        case Kind::Choice: {
            const std::string_view trimmed = trim(text);
            for (const OptionChoice& choice : std::get<ChoiceOption>(variant_).choices) {
                // The stored text is an owned copy, so the value depends on neither the argument
                // nor the table. An empty list of choices matches nothing.
                if (choice.value == trimmed) return SettingValue::choice(std::string(choice.value));
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// These texts describe what parse_value accepts, so a change to the one needs the same change in
// the other.
std::string OptionKind::expected_text() const {
    switch (kind()) {
        case Kind::Boolean: return "true or false";
        case Kind::Color: return "a color like #rrggbb";
        case Kind::TimeFormat: return "auto, 12 or 24";
        case Kind::Number: {
            const NumberOption& option = std::get<NumberOption>(variant_);
            return fmt::format("a whole number from {} to {}", option.min, option.max);
        }
        case Kind::Choice: {
            std::string text = "one of ";
            bool first = true;
            for (const OptionChoice& choice : std::get<ChoiceOption>(variant_).choices) {
                // The separator goes before each choice but the first, so "dim" and "bright" give
                // "one of dim, bright" with no trailing comma.
                if (!first) text += ", ";
                text += choice.value;
                first = false;
            }
            return text;
        }
    }
    return {};
}

}  // namespace tessavane::core
