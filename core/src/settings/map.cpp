/*
 * Builds the settings in layers: stored values, command-line overrides merged over them, defaults
 * for names still absent, and last the system's answer in place of Auto. Resolving comes after the
 * defaults because a default can itself be Auto and would otherwise stay unresolved. The argument
 * reader collects its overrides in a separate map, so merge() can lay them over the stored values
 * in one step.
 */
#include "core/src/settings/map.hpp"

#include "platform/log/log.hpp"

namespace tessavane::core {

namespace log = platform::log;

std::optional<SettingValue> SettingsMap::get(std::string_view name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> SettingsMap::get_boolean(std::string_view name) const {
    const auto it = entries_.find(name);
    // None stands for an absent name as well as for a value of another variant; contains() tells
    // the two apart.
    return it == entries_.end() ? std::nullopt : it->second.boolean_value();
}

std::optional<Color> SettingsMap::get_color(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? std::nullopt : it->second.color_value();
}

std::optional<TimeFormat> SettingsMap::get_time_format(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? std::nullopt : it->second.time_format_value();
}

std::optional<std::int32_t> SettingsMap::get_number(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? std::nullopt : it->second.number_value();
}

std::optional<std::string_view> SettingsMap::get_choice(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? std::nullopt : it->second.choice_value();
}

void SettingsMap::set(std::string_view name, SettingValue value) {
    const auto it = entries_.find(name);
    if (it != entries_.end()) {
        it->second = std::move(value);
    } else {
        // The lookup above works on the view itself, as the map compares with std::less<>; a
        // std::string key is built just for a new name.
        entries_.emplace(std::string(name), std::move(value));
    }
}

void SettingsMap::merge(SettingsMap other) {
    // The values are moved but the names are copied, since the keys of a map are const.
    for (auto& [name, value] : other.entries_) entries_.insert_or_assign(name, std::move(value));
}

void SettingsMap::insert_defaults(std::span<const OptionSpec> options) {
    for (const OptionSpec& option : options) {
        if (!contains(option.name)) entries_.emplace(std::string(option.name), option.kind.default_value());
    }
}

void SettingsMap::resolve_auto_time_format() { resolve_auto_time_format([] { return system_time_format(); }); }

void SettingsMap::resolve_auto_time_format(const std::function<TimeFormat()>& system_format) {
    for (auto& [name, value] : entries_) {
        // An empty optional never equals Auto, so values of other variants stay as they are and
        // cause no call of system_format.
        if (value.time_format_value() == TimeFormat::Auto) value = SettingValue::time_format(system_format());
    }
}

SettingsMap parse_option_arguments(std::vector<std::string> arguments, std::span<const OptionSpec> options) {
    constexpr std::string_view target = "tessavane_core::settings";
    SettingsMap overrides;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument.size() < 2 || !argument.starts_with("--")) continue;
        const std::string_view name = argument.substr(2);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& candidate : options) {
            if (candidate.name == name) {
                option = &candidate;
                break;
            }
        }
        if (option == nullptr) continue;
        std::optional<SettingValue> value;
        if (i + 1 < arguments.size()) {
            // Stepping onto the value consumes it even when it does not read: with options a and
            // b, "--a --b 5" tries "--b" as the value of a and then passes over "5".
            ++i;
            value = option->kind.parse_value(arguments[i]);
        }
        if (value) {
            overrides.set(option->name, std::move(*value));
        } else if (log::enabled(log::Level::Warn, target)) {
            // The view in argument was taken before i moved on, so the warning names the option
            // word and not the rejected text.
            log::warn(target, "{} needs {}", argument, option->kind.expected_text());
        }
    }
    return overrides;
}

}  // namespace tessavane::core
