#pragma once
// The text form of one registry key: the values of a key in the regedit ".reg" style.
// Pure functions over bytes; no file access. See registry.hpp for the format.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/registry/registry.hpp"

namespace tessavane::platform::registry {

struct StoredValue {
    std::string name;  // bytes as written (UTF-8 in practice, any bytes allowed)
    ValueType type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// One line of a key file that did not read as a value (a comment, a malformed or duplicate value
// line, a stray section line). It is kept byte for byte and written back.
struct KeptLine {
    std::string text;
};

struct KeyFile {
    std::vector<std::variant<StoredValue, KeptLine>> entries;

    // The value of that name, compared without regard to letter case; null when absent.
    const StoredValue* find(std::string_view name) const;
    // Replaces the value of that name (keeping the stored name's case) or appends a new one.
    void set(std::string_view name, ValueType type, std::vector<std::uint8_t> data);
    // Removes the value of that name; false when there was none.
    bool erase(std::string_view name);
};

// Reads a key file. Never fails: every line that does not read as a value is kept as a KeptLine
// (blank lines, the header line and the first section line are dropped). The first of several
// values with the same name wins; the later ones are kept as lines.
KeyFile parse_key_file(std::string_view text);

// Writes a key file: the header, the section line for `key_path` (the backslash path below
// HKEY_CURRENT_USER), then every entry in order. parse_key_file of the result gives the same entries.
std::string write_key_file(const KeyFile& file, std::string_view key_path);

// Value names compared the way the registry does: letter case folded, every other byte exact.
bool value_names_equal(std::string_view a, std::string_view b);

}  // namespace tessavane::platform::registry
