#pragma once
// The user locale's time pattern, in the pattern letters of Windows time formats:
//   H / HH   hour 0-23 (without / with a leading zero)   h / hh   hour 1-12
//   m / mm   minute    s / ss   second                   t / tt   AM/PM designator
//   'text'   literal letters                              other characters stand for themselves
// so a 24-hour locale gives "HH:mm:ss" and a 12-hour one "hh:mm:ss tt" (or "h:mm:ss tt").
// Read from the C library's locale data for the user's LC_TIME (LC_ALL, LC_TIME, LANG).
#include <optional>
#include <string>
#include <string_view>

namespace tessavane::platform::locale {

// The user locale's time pattern; none when the locale data cannot be read.
std::optional<std::string> user_time_pattern();

// The pattern of the named locale ("" is the user's locale from the environment, "C" the C
// locale); none when the locale is not installed.
std::optional<std::string> time_pattern_of(const char* locale_name);

// Translates a strftime time pattern (such as "%H:%M:%S" or "%I:%M:%S %p") into the Windows
// pattern letters. `ampm_pattern` is what %r stands for (the locale's 12-hour pattern).
// Conversions that carry no time field (%n, %t, %%) become their characters; unknown ones are
// dropped.
std::string translate_time_pattern(std::string_view strftime_pattern, std::string_view ampm_pattern = "%I:%M:%S %p");

}  // namespace tessavane::platform::locale
