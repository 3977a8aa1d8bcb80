#pragma once
// The user's settings in the per-user registry: one value per option of the host's option table
// under HKEY_CURRENT_USER\Software\Tessavane\<product name>, read at every start and written
// when the settings dialog is confirmed. Main thread only; no lock (another process may change
// the key between a load and a save).
//
// How each kind is stored, and what is read back:
//   Boolean     REG_DWORD 1 or 0            a DWORD; any non-zero number is true
//   Number      REG_DWORD, two's complement  a DWORD as a signed number, kept within min to max
//   Color       REG_SZ "#rrggbb"             a string read by parse_color
//   TimeFormat  REG_SZ "auto", "12" or "24"  a string read by parse_time_format
//   Choice      REG_SZ, the value text       a string equal (trimmed) to one of the choice values
// A DWORD reads from REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN holding exactly 4 bytes.
// A string reads from REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ: UTF-16LE, an odd
// last byte ignored, an unpaired surrogate as U+FFFD, the NULs at its end removed, and in a
// REG_MULTI_SZ every other NUL turned into a line feed.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/settings/map.hpp"
#include "core/src/settings/value.hpp"
#include "platform/registry/registry.hpp"

namespace tessavane::host {

// The largest stored value that is read; a bigger one is absent.
inline constexpr std::uint32_t MAX_SETTING_VALUE_BYTES = 64 * 1024;

// "Software\Tessavane\" followed by the product name.
std::string settings_key_path(std::string_view product_name);

// The settings stored for the options, in list order: an entry for every option whose stored
// value reads. Never fails: a missing key, a key that cannot be opened or a value that does not
// read leaves the option absent, silently.
core::SettingsMap load_settings(std::string_view product_name, std::span<const core::OptionSpec> options);

// Reads one option's value from an open key: its name and value, or none.
std::optional<std::pair<std::string, core::SettingValue>> read_setting_value(platform::registry::HKey key,
                                                                              const core::OptionSpec& option);

// Writes the map for the options in list order: a value present in the map is written in the
// form of its variant, an absent one is deleted (a value that is not there counts as deleted).
// Names that no option declares are neither written nor deleted. Before anything is written, a
// value that would not read back for its option (another variant than the option's kind, a
// number outside min to max, a choice that is not one of the choices) refuses the save with an
// error. Otherwise the first failing registry call stops the save and its code and text are
// returned: the options before it are written, the ones after it are left as they were.
std::expected<void, std::string> save_settings(std::string_view product_name,
                                               std::span<const core::OptionSpec> options,
                                               const core::SettingsMap& settings);

// The text of a stored string value by the rules above; none for a type that holds no string.
std::optional<std::string> decode_registry_string(platform::registry::ValueType type,
                                                  std::span<const std::uint8_t> bytes);

}  // namespace tessavane::host
