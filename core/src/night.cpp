/*
 * Turns the user's settings into a NightSettings. Each value is read on its own, so one that is
 * missing or unreadable keeps its default without touching the others.
 */
#include "core/src/night.hpp"

#include <algorithm>

#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core {

namespace {

constexpr std::string_view TARGET = "tessavane_core::night";

std::uint32_t read_hour(const SettingsMap& settings, std::string_view name, std::uint32_t fallback) {
    auto value = settings.get(name);
    if (!value) return fallback;
    auto number = value->as_number();
    // Out of range means the default, not a wrap or a clamp: 24 for `nightstart` gives 21, not 0
    // or 23.
    if (!number || *number < 0 || *number > 23) return fallback;
    return static_cast<std::uint32_t>(*number);
}

}  // namespace

NightSettings read_night_settings(const SettingsMap& settings) {
    NightSettings night;
    if (auto word = settings.get_choice("nightmode")) {
        if (*word == "on") {
            night.mode = NightMode::On;
        } else if (*word == "schedule") {
            night.mode = NightMode::Schedule;
        } else if (*word == "off") {
            night.mode = NightMode::Off;
        } else {
            platform::log::warn(TARGET, "Night mode {} is unknown, the clock does not dim", escape_debug(*word));
        }
    }
    night.start_hour = read_hour(settings, "nightstart", 21);
    night.end_hour = read_hour(settings, "nightend", 7);
    if (auto value = settings.get("nightbrightness")) {
        if (auto percent = value->as_number()) {
            night.brightness = static_cast<float>(static_cast<double>(*percent) / 100.0);
        }
    }
    // Only brightness is clamped, as the hours fall back instead: a setting of 250 becomes 2.5 and
    // then 1.0.
    night.brightness = std::min(std::max(night.brightness, 0.0f), 1.0f);
    return night;
}

}  // namespace tessavane::core
