#pragma once
// The value of one user setting, the description of one option the host offers, and every text
// form of them: how a value is read from the registry, the command line and the dialog, how it
// is written back, and how it is described in warnings. Everything here is pure and may be
// called from any thread; readers give none for a text that does not read and leave the wording
// of the message to the caller.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/settings/color.hpp"

namespace tessavane::core {

// ---- TimeFormat ------------------------------------------------------------------------------

// The 12/24-hour choice. Auto is replaced by Hours12 or Hours24 (the system's answer) before a
// clock sees the settings.
enum class TimeFormat : std::uint8_t { Auto, Hours12, Hours24 };

// Trims the text; "auto", "12" and "24" read, anything else (other letter case too) gives none.
std::optional<TimeFormat> parse_time_format(std::string_view text);

// The text form: "auto", "12", "24" (what the registry stores).
std::string_view time_format_text(TimeFormat format);

// The diagnostic text: "Auto", "Hours12", "Hours24".
std::string_view fmt_debug(TimeFormat format);

// The settings dialog's label: "As in the system", "12-hour", "24-hour".
std::string_view time_format_label(TimeFormat format);

// ---- SettingValue ----------------------------------------------------------------------------

// One setting's value: a user setting (registry, command line, dialog) or the value a clock face
// declares for one of its options. An owned value, copied freely; equal when the same variant
// holds equal payloads.
class SettingValue {
public:
    // The variants, in this order.
    enum class Kind : std::uint8_t { Boolean, Color, TimeFormat, Number, Choice };
    using Storage = std::variant<bool, Color, TimeFormat, std::int32_t, std::string>;

    static SettingValue boolean(bool value) { return SettingValue(Storage(std::in_place_index<0>, value)); }
    static SettingValue color(Color value) { return SettingValue(Storage(std::in_place_index<1>, value)); }
    static SettingValue time_format(TimeFormat value) { return SettingValue(Storage(std::in_place_index<2>, value)); }
    static SettingValue number(std::int32_t value) { return SettingValue(Storage(std::in_place_index<3>, value)); }
    static SettingValue choice(std::string value) {
        return SettingValue(Storage(std::in_place_index<4>, std::move(value)));
    }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    const Storage& storage() const { return storage_; }

    // The payload when the value is of that variant, else none. No conversion between variants.
    std::optional<bool> boolean_value() const;
    std::optional<Color> color_value() const;
    std::optional<TimeFormat> time_format_value() const;
    std::optional<std::int32_t> number_value() const;
    // Borrowed from this value; none when it is not a Choice.
    std::optional<std::string_view> choice_value() const;

    // The number view: a Number gives its number, a TimeFormat Hours12 gives 12 and Hours24 gives
    // 24; every other value (TimeFormat Auto, Boolean, Color, Choice) gives none.
    std::optional<std::int32_t> as_number() const;

    // The diagnostic text: Boolean(true), Color((1, 46, 14)), TimeFormat(Hours12), Number(-5),
    // Choice("dim") (the text quoted by escape_debug of core/src/text.hpp).
    std::string fmt_debug() const;

    friend bool operator==(const SettingValue&, const SettingValue&) = default;

private:
    explicit SettingValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

// ---- text readers and writers ----------------------------------------------------------------

// Trims the text, skips every leading '#', then exactly six hexadecimal digits (either case):
// r, g, b. "#012E0E", "012e0e" and "  ##012e0e " give (1, 46, 14); five or seven digits, or a
// blank between the '#' and the digits, give none.
std::optional<Color> parse_color(std::string_view text);

// '#' and two lower-case hexadecimal digits for each of r, g, b: (1, 46, 14) gives "#012e0e".
std::string format_color(Color color);

// Trims the text; then an optional '+' or '-' and one or more decimal digits, nothing else,
// fitting a signed 32-bit number.
std::optional<std::int32_t> parse_whole_number(std::string_view text);

// Trims the text; a non-empty run of decimal digits, '_' and lower-case ASCII letters gives that
// trimmed text, anything else none.
std::optional<std::string> parse_word(std::string_view text);

// ---- option kinds and specs ------------------------------------------------------------------

// One entry of a choice option: `value` is stored and compared, `label` is what the dialog shows.
struct OptionChoice {
    std::string_view value;
    std::string_view label;
};

// The kinds of option, each with its default (`default_`) and limits.
struct BooleanOption {
    bool default_ = false;
};
struct ColorOption {
    Color default_;
};
struct TimeFormatOption {
    TimeFormat default_ = TimeFormat::Auto;
};
// Accepts min to max, both included.
struct NumberOption {
    std::int32_t default_ = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;
};
struct ChoiceOption {
    std::string_view default_;
    std::span<const OptionChoice> choices;
};

// The kind of an option with its default and limits. Option tables are compiled-in constants,
// so the texts a kind refers to live as long as the program.
class OptionKind {
public:
    // The variants, in this order (the same as SettingValue::Kind).
    using Kind = SettingValue::Kind;
    using Variant = std::variant<BooleanOption, ColorOption, TimeFormatOption, NumberOption, ChoiceOption>;

    constexpr OptionKind(BooleanOption option) : variant_(option) {}
    constexpr OptionKind(ColorOption option) : variant_(option) {}
    constexpr OptionKind(TimeFormatOption option) : variant_(option) {}
    constexpr OptionKind(NumberOption option) : variant_(option) {}
    constexpr OptionKind(ChoiceOption option) : variant_(option) {}

    constexpr Kind kind() const { return static_cast<Kind>(variant_.index()); }
    constexpr const Variant& variant() const { return variant_; }
    template <typename T>
    constexpr const T* get_if() const {
        return std::get_if<T>(&variant_);
    }

    // The default as a value of the variant of the same name (a Choice copies the default text).
    SettingValue default_value() const;

    // Reads a text for this kind:
    // - Boolean: exactly "true" or "false" (no trimming, case-sensitive);
    // - Color: parse_color; TimeFormat: parse_time_format;
    // - Number: parse_whole_number, then within min to max;
    // - Choice: trimmed, the first choice whose value equals it byte for byte (labels never match).
    std::optional<SettingValue> parse_value(std::string_view text) const;

    // What the kind accepts, for warnings: "true or false", "a color like #rrggbb",
    // "auto, 12 or 24", "a whole number from 50 to 100", "one of dim, bright" (the choice values
    // joined by ", "; nothing after "one of " when there are no choices).
    std::string expected_text() const;

private:
    Variant variant_;
};

// One option the host offers: its kind (default and limits), its name (the settings-map key,
// the registry value name and the command-line word after "--") and its dialog label.
struct OptionSpec {
    OptionKind kind;
    std::string_view name;
    std::string_view label;
};

}  // namespace tessavane::core
