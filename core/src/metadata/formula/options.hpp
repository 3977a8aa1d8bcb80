#pragma once
// The option values formulas read, from the face's option context (a settings map).

#include "core/src/metadata/formula/formula.hpp"
#include "core/src/settings/map.hpp"
#include "core/src/settings/value.hpp"

namespace tessavane::core {

// One setting value as formulas read it: Boolean b gives b; Color gives its text "#rrggbb"
// (lower case); TimeFormat gives 12 for Hours12 and 24 for any other value; Number n gives n;
// Choice gives its word.
FormulaOptionValue formula_option_value(const SettingValue& value);

// Every entry of the option context, converted as above, in the byte order of the names.
FormulaOptions formula_option_values(const SettingsMap& context);

}  // namespace tessavane::core
