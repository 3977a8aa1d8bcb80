/*
 * Keeps the settings as values of one registry key under the current user, one value per option,
 * named after the option. Loading goes from query_value through the decoder that suits the
 * option's kind, and leaves out what is missing or does not fit, so the caller can fill in
 * defaults. Saving first tests the whole map with reads_back, then writes each value in the form
 * stored_form gives it. The encoders and decoders must stay inverse to each other, or saved
 * settings would be lost on the next load.
 */
#include "windows/src/settings_store.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/src/text.hpp"

namespace tessavane::host {
namespace reg = platform::registry;

namespace {

// The first buffer of a query, and the number of times it may grow when the value changes
// between the calls.
constexpr std::uint32_t FIRST_BUFFER_BYTES = 2048;
// Counts queries, not growths: a buffer grown after the fourth query is not used again, so three
// growths are usable.
constexpr int MAX_QUERY_ATTEMPTS = 4;

// The type and bytes of a value, or none when it is missing, too big or cannot be read.
std::optional<std::pair<reg::ValueType, std::vector<std::uint8_t>>> query_value(reg::HKey key,
                                                                                std::string_view name) {
    std::vector<std::uint8_t> buffer(FIRST_BUFFER_BYTES);
    for (int attempt = 0; attempt < MAX_QUERY_ATTEMPTS; ++attempt) {
        reg::ValueType type = reg::REG_NONE;
        auto size = static_cast<std::uint32_t>(buffer.size());
        const reg::Status status = reg::reg_query_value_ex(key, name, &type, buffer.data(), &size);
        if (status == reg::ERROR_SUCCESS) {
            buffer.resize(size);
            return std::pair{type, std::move(buffer)};
        }
        // Another try helps only when the call reports a size larger than the buffer. A value of
        // 3000 bytes, if within the limit, fails the first call, which reports 3000, and fits the
        // second.
        if (status != reg::ERROR_MORE_DATA || size > MAX_SETTING_VALUE_BYTES || size <= buffer.size()) {
            return std::nullopt;
        }
        buffer.resize(size);
    }
    return std::nullopt;
}

// Accepts exactly four bytes in either byte order: 5A 00 00 00 as REG_DWORD and 00 00 00 5A as
// REG_DWORD_BIG_ENDIAN both give 90. FF FF FF FF gives -1.
std::optional<std::int32_t> decode_dword(reg::ValueType type, std::span<const std::uint8_t> b) {
    if (b.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    if (type == reg::REG_DWORD) {
        // The top byte is widened to unsigned first, because as an int its shift by 24 could reach
        // the sign bit.
        v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    } else if (type == reg::REG_DWORD_BIG_ENDIAN) {
        v = b[3] | (b[2] << 8) | (b[1] << 16) | (static_cast<std::uint32_t>(b[0]) << 24);
    } else {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

// Encodes as UTF-16, low byte first, with a closing zero unit that counts in the stored size:
// seven ASCII characters give 16 bytes.
std::vector<std::uint8_t> encode_string(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2 + 2);
    const auto put = [&](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    for (const char32_t cp : core::decode_utf8_all(text)) {
        if (cp >= 0x10000) {
            // Code points above FFFF need a surrogate pair: U+1F550 leaves F550, whose upper bits
            // 3D give D83D and whose lower ten bits 150 give DD50.
            const char32_t v = cp - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(cp);
        }
    }
    put(0);
    return out;
}

std::vector<std::uint8_t> encode_dword(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// The stored form of a value: its registry type and bytes.
std::pair<reg::ValueType, std::vector<std::uint8_t>> stored_form(const core::SettingValue& value) {
    using Kind = core::SettingValue::Kind;
    switch (value.kind()) {
        case Kind::Boolean: return {reg::REG_DWORD, encode_dword(*value.boolean_value() ? 1 : 0)};
        case Kind::Number: return {reg::REG_DWORD, encode_dword(*value.number_value())};
        case Kind::Color: return {reg::REG_SZ, encode_string(core::format_color(*value.color_value()))};
        case Kind::TimeFormat:
            return {reg::REG_SZ, encode_string(core::time_format_text(*value.time_format_value()))};
        case Kind::Choice: return {reg::REG_SZ, encode_string(*value.choice_value())};
    }
    return {reg::REG_NONE, {}};
}

// True when the value, written, reads back for the option as the same value.
bool reads_back(const core::OptionSpec& option, const core::SettingValue& value) {
    // The kind must match before anything else, since the getters below are dereferenced without a
    // check.
    if (value.kind() != option.kind.kind()) return false;
    if (const auto* number = option.kind.get_if<core::NumberOption>()) {
        const std::int32_t n = *value.number_value();
        return n >= number->min && n <= number->max;
    }
    if (option.kind.get_if<core::ChoiceOption>() != nullptr) {
        // The reader trims the text, so a choice with outer spaces could not come back equal and
        // is refused here.
        const auto parsed = option.kind.parse_value(*value.choice_value());
        return parsed && *parsed == value;
    }
    return true;
}

}  // namespace

// Loading and saving both build the path here; a change to it leaves the values stored so far
// unread.
std::string settings_key_path(std::string_view product_name) {
    return fmt::format("Software\\Tessavane\\{}", product_name);
}

std::optional<std::string> decode_registry_string(reg::ValueType type, std::span<const std::uint8_t> bytes) {
    if (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ && type != reg::REG_MULTI_SZ) return std::nullopt;
    const std::size_t units = bytes.size() / 2;  // an odd last byte is ignored
    const auto unit = [&](std::size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    std::size_t end = units;
    while (end > 0 && unit(end - 1) == 0) --end;
    std::string out;
    out.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        const char32_t u = unit(i);
        // A high surrogate counts only with a low one right after it: D83D DD50 gives U+1F550 and
        // the index skips the second unit. A lone half falls to the next branch and becomes the
        // replacement character.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < end && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            core::append_utf8(out, core::REPLACEMENT_CHARACTER);
        } else if (u == 0 && type == reg::REG_MULTI_SZ) {
            // Zeros at the end are already cut off, so those left here separate strings: "a", 0,
            // "b", 0, 0 gives "a" and "b" on two lines.
            out += '\n';
        } else {
            core::append_utf8(out, u);
        }
    }
    return out;
}

std::optional<std::pair<std::string, core::SettingValue>> read_setting_value(reg::HKey key,
                                                                              const core::OptionSpec& option) {
    auto stored = query_value(key, option.name);
    if (!stored || stored->first >= 12) return std::nullopt;
    const auto& [type, bytes] = *stored;
    std::optional<core::SettingValue> value;
    if (const auto* number = option.kind.get_if<core::NumberOption>()) {
        // An out-of-range number is dropped, not clamped: with limits 50 to 100, a stored 120
        // counts as absent.
        if (const auto n = decode_dword(type, bytes); n && *n >= number->min && *n <= number->max) {
            value = core::SettingValue::number(*n);
        }
    } else if (option.kind.get_if<core::BooleanOption>() != nullptr) {
        if (const auto n = decode_dword(type, bytes)) value = core::SettingValue::boolean(*n != 0);
    } else if (const auto text = decode_registry_string(type, bytes)) {
        // Color, TimeFormat and Choice read through their text readers (which trim).
        value = option.kind.parse_value(*text);
    }
    if (!value) return std::nullopt;
    return std::pair{std::string(option.name), std::move(*value)};
}

core::SettingsMap load_settings(std::string_view product_name, std::span<const core::OptionSpec> options) {
    core::SettingsMap map;
    // A key that cannot be opened, for example because nothing was saved yet, gives an empty map
    // and no error.
    const auto key = reg::open_key(reg::HKEY_CURRENT_USER, settings_key_path(product_name), reg::KEY_READ);
    if (!key) return map;
    for (const auto& option : options) {
        if (auto entry = read_setting_value(key->get(), option)) map.set(entry->first, std::move(entry->second));
    }
    return map;
}

std::expected<void, std::string> save_settings(std::string_view product_name,
                                               std::span<const core::OptionSpec> options,
                                               const core::SettingsMap& settings) {
    // The whole map is checked before the key is created, so a value that does not fit leaves the
    // registry untouched.
    for (const auto& option : options) {
        if (const auto value = settings.get(option.name); value && !reads_back(option, *value)) {
            return std::unexpected(fmt::format("The value {} of {} does not fit the option, which takes {}",
                                               value->fmt_debug(), option.name, option.kind.expected_text()));
        }
    }
    const auto created = reg::create_key(reg::HKEY_CURRENT_USER, settings_key_path(product_name), reg::KEY_ALL_ACCESS);
    if (!created) return std::unexpected(reg::describe_status(created.error()));
    const reg::HKey key = created->get();
    for (const auto& option : options) {
        const auto value = settings.get(option.name);
        if (!value) {
            // An option absent from the map loses its stored value, so the next load finds none.
            // The statuses listed below count as already gone, not as failures.
            const reg::Status s = reg::reg_delete_value(key, option.name);
            if (s != reg::ERROR_SUCCESS && s != reg::ERROR_FILE_NOT_FOUND && s != reg::ERROR_PATH_NOT_FOUND &&
                s != reg::ERROR_INVALID_DRIVE && s != reg::ERROR_BAD_NETPATH && s != reg::ERROR_BAD_NET_NAME) {
                return std::unexpected(reg::describe_status(s));
            }
            continue;
        }
        const auto [type, bytes] = stored_form(*value);
        const reg::Status s = reg::reg_set_value_ex(key, option.name, type, bytes.data(),
                                                    static_cast<std::uint32_t>(bytes.size()));
        if (s != reg::ERROR_SUCCESS) return std::unexpected(reg::describe_status(s));
    }
    return {};
}

}  // namespace tessavane::host
