#pragma once
// The user's settings as one ordered map from option name to value, the reading of command-line
// overrides, and the steps with which the host assembles the settings of a running clock:
//   1. load the stored settings (registry store);
//   2. overrides = parse_option_arguments(arguments after the program path, CLOCK_OPTIONS);
//   3. stored.merge(std::move(overrides));
//   4. stored.insert_defaults(CLOCK_OPTIONS);
//   5. stored.resolve_auto_time_format();
// An ordinary owned value with no lock; used on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/settings/value.hpp"

namespace tessavane::core {

class SettingsMap {
public:
    using Entries = std::map<std::string, SettingValue, std::less<>>;

    SettingsMap() = default;

    // A copy of the value under the name, or none.
    std::optional<SettingValue> get(std::string_view name) const;
    // The payload when the value under the name is of that variant, else none (no conversion:
    // a TimeFormat gives none from get_number).
    std::optional<bool> get_boolean(std::string_view name) const;
    std::optional<Color> get_color(std::string_view name) const;
    std::optional<TimeFormat> get_time_format(std::string_view name) const;
    std::optional<std::int32_t> get_number(std::string_view name) const;
    // Borrowed from the map: valid until the entry is replaced or the map changes.
    std::optional<std::string_view> get_choice(std::string_view name) const;

    // Stores the value under the name, replacing any value already there.
    void set(std::string_view name, SettingValue value);

    // Moves every entry of the other map in; on equal names the other map's value wins.
    void merge(SettingsMap other);

    // For every option in list order whose name is absent, inserts its kind's default value;
    // present values stay, whatever their variant.
    void insert_defaults(std::span<const OptionSpec> options);

    // Replaces every TimeFormat Auto by the answer of system_time_format, asked once per value.
    void resolve_auto_time_format();
    // As above with another source of the answer (tests).
    void resolve_auto_time_format(const std::function<TimeFormat()>& system_format);

    bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The entries in the byte order of the names.
    const Entries& entries() const { return entries_; }
    Entries::const_iterator begin() const { return entries_.begin(); }
    Entries::const_iterator end() const { return entries_.end(); }

    friend bool operator==(const SettingsMap&, const SettingsMap&) = default;

private:
    Entries entries_;
};

// Reads the overrides "--name value" from the program's arguments after the program path.
// An argument "--" followed exactly by an option's name takes the next argument as its value,
// whatever it looks like; a value that reads for the option's kind is stored (a later override
// replaces an earlier one). A missing or unreadable value logs the warn record
// "{argument} needs {expected text}" under "tessavane_core::settings" and stores nothing. Every
// other argument is passed over.
SettingsMap parse_option_arguments(std::vector<std::string> arguments, std::span<const OptionSpec> options);

// The system's 12/24-hour format from the user's locale time pattern: Hours12 when the pattern
// holds the AM/PM designator letter 't', Hours24 otherwise or when the locale cannot be asked.
// Logs "System time format: 12 hours" (or 24) at info level under
// "tessavane_core::settings::system". Asks the system on every call.
TimeFormat system_time_format();

// The answer for a given time pattern (none: the locale could not be asked), with the same info
// record as system_time_format.
TimeFormat time_format_from_pattern(std::optional<std::string_view> pattern);

}  // namespace tessavane::core
