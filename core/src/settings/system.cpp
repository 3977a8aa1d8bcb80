// The system's 12/24-hour format, read from the user locale's time pattern.
#include "core/src/settings/map.hpp"
#include "platform/locale/locale.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core {

TimeFormat time_format_from_pattern(std::optional<std::string_view> pattern) {
    // 't' is the AM/PM designator of the pattern letters: only a pattern that shows it counts
    // as 12-hour, so a 12-hour 'h' without a designator gives 24 hours.
    const TimeFormat format =
        pattern && pattern->find('t') != std::string_view::npos ? TimeFormat::Hours12 : TimeFormat::Hours24;
    platform::log::info("tessavane_core::settings::system", "System time format: {} hours",
                        format == TimeFormat::Hours12 ? "12" : "24");
    return format;
}

TimeFormat system_time_format() {
    const std::optional<std::string> pattern = platform::locale::user_time_pattern();
    return time_format_from_pattern(pattern ? std::optional<std::string_view>(*pattern) : std::nullopt);
}

}  // namespace tessavane::core
