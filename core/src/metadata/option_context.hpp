#pragma once
// The options a clock face declares with its `option` elements, and the option context: the
// declared options with the user's settings of a fitting kind in their place. Formulas of the face
// read exactly these values as `$name`; user settings the face does not declare stay invisible.
// Log target: "tessavane_core::metadata::parser".
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/metadata/model.hpp"
#include "core/src/settings/map.hpp"
#include "core/src/settings/value.hpp"
#include "core/src/svg/xml.hpp"

namespace tessavane::core::metadata {

// Reads one `option` element (`name` taken as written, `value` trimmed and read as true/false,
// #rrggbb, a whole number or a word, first match wins). Errors: "<option> has no name",
// "<option name=\"{}\"> has no value", "<option name=\"{}\">: value \"{}\" must be true, false,
// #rrggbb, a whole number or a word".
std::expected<ClockOption, std::string> parse_option_element(svg::xml::Node option);

// Every `option` child of every `tessavane` element, in document order. Error: the report
// "Errors in the clock metadata:\n" and every option error joined with "\n".
std::expected<std::vector<ClockOption>, std::string> collect_clock_options(const svg::xml::Document& document);

// The option-context entry of one declared option: the user's value when its kind fits the
// declaration (a Choice always fits; a 12/24 time format fits a Number), else the declared value,
// logging "Setting {} = {} ignored: the clock declares it as {}" or, for an `auto` time format,
// "Setting {} = auto ignored: the settings give the time format of the system in its place".
std::pair<std::string, SettingValue> apply_user_setting(const ClockOption& option, const SettingsMap& user);

// The option context: every declared option through apply_user_setting in document order; a name
// declared twice keeps its last declaration.
SettingsMap build_option_context(std::span<const ClockOption> options, const SettingsMap& user);

}  // namespace tessavane::core::metadata
